// The corpus's utterances as the frame tools read them: a 16-bit mono WAV at a
// known rate and its labels ("<start s>\t<end s>\t<phone>" a line).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace corpus {

struct Label {
  double start, end;
  std::string phone;
};

// Little-endian whatever the host. The uint8_t casts keep a byte above 0x7F from sign-extending
// over the higher bytes. The caller must know that b holds at + 3.
inline uint32_t U32(const std::string &b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

/// The samples of a rate-Hz 16-bit mono PCM WAV; false with what is wrong.
inline bool ReadWave(const std::string &path, uint32_t rate, std::vector<int16_t> *x, std::string *err) {
  std::ifstream in(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || b.compare(0, 4, "RIFF") || b.compare(8, 4, "WAVE")) return *err = path + " is not a WAV file", false;
  bool fmt = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t len = U32(b, at + 4);
    // The loop condition guarantees at + 8 <= b.size(), so this subtraction cannot wrap, while a
    // sum with a huge len could.
    if (len > b.size() - at - 8) return *err = path + ": a chunk runs past the end", false;
    std::string id = b.substr(at, 4);
    if (id == "fmt ") {
      // One word covers format tag 1 and channel count 1; the upper half of the word at + 20 is
      // the bits per sample. len >= 16 keeps these reads inside the chunk.
      if (len < 16 || U32(b, at + 8) != (1u | 1u << 16) || U32(b, at + 12) != rate || (U32(b, at + 20) >> 16) != 16)
        return *err = path + " is not " + (rate % 1000 ? std::to_string(rate) + " Hz" : std::to_string(rate / 1000) + " kHz") +
                      " 16-bit mono PCM",
               false;
      fmt = true;
    } else if (id == "data") {
      if (!fmt) return *err = path + ": data before its format", false;
      // An odd last byte is dropped: len 7 gives 3 samples.
      x->resize(len / 2);
      memcpy(x->data(), b.data() + at + 8, x->size() * 2);
      return true;
    }
    // Chunks are padded to even length, so len 5 advances by 8 + 5 + 1 = 14.
    at += 8 + len + (len & 1);
  }
  return *err = path + " holds no samples", false;
}

inline bool ReadLabels(const std::string &path, std::vector<Label> *labels, std::string *err) {
  std::ifstream in(path);
  if (!in) return *err = "cannot read " + path, false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    Label l;
    // A blank line fails too. A label of zero length passes, and text after the phone is ignored.
    if (!(f >> l.start >> l.end >> l.phone) || l.end < l.start) return *err = path + ": bad line \"" + line + "\"", false;
    labels->push_back(l);
  }
  if (labels->empty()) return *err = path + " holds no labels", false;
  return true;
}

}  // namespace corpus
