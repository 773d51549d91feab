/*
 * Loads 16-bit mono samples from a WAV file or a headerless one. `ReadWav` checks the RIFF header
 * and walks the chunks forward, first to the format and from there to the data, so the format
 * chunk has to come first. `ReadRaw` takes a regular file in one large read and then drains what
 * is left through a block loop, which also serves pipes. Values are put together low byte first,
 * whatever the machine's byte order.
 */
#include "wav_input.h"

#include <sys/stat.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qz {

namespace {

// Closes the file on every return path. `unique_ptr` does not call its deleter for a null pointer,
// so a failed `fopen` needs no special case.
struct Closer {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, Closer>;

// The top byte is widened before the shift, as a value of 128 or more would otherwise reach the
// sign bit of `int`.
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

/// Moves to the body of the next chunk called `id`; false at the end of the file.
bool FindChunk(FILE* f, const char* id, uint32_t* size) {
  unsigned char h[8];
  while (std::fread(h, 1, 8, f) == 8) {
    *size = Le32(h + 4);
    if (std::memcmp(h, id, 4) == 0) return true;
    if (std::fseek(f, *size, SEEK_CUR) != 0) return false;
  }
  return false;
}

bool ReadSamples(FILE* f, size_t n, std::vector<int16_t>* samples) {
  samples->clear();
  samples->reserve(n);
  unsigned char buf[65536];
  while (n > 0) {
    // 32768 samples of two bytes fill the buffer exactly. A short read fails the whole call,
    // though `samples` keeps the blocks read before it.
    size_t want = n < 32768 ? n : 32768;
    if (std::fread(buf, 2, want, f) != want) return false;
    for (size_t i = 0; i < want; ++i) samples->push_back(static_cast<int16_t>(Le16(buf + 2 * i)));
    n -= want;
  }
  return true;
}

}  // namespace

bool ReadWav(const std::string& path, std::vector<int16_t>* samples, int* rate, std::string* err) {
  File f(std::fopen(path.c_str(), "rb"));
  const char* bad = "bad or unsupported .wav file format: ";
  unsigned char head[12];
  if (!f || std::fread(head, 1, 12, f.get()) != 12 || std::memcmp(head, "RIFF", 4) || std::memcmp(head + 8, "WAVE", 4)) {
    *err = "input file does not appear to be a .wav file: ";
    return false;
  }
  uint32_t size = 0;
  if (!FindChunk(f.get(), "fmt ", &size)) {
    *err = bad;
    return false;
  }
  unsigned char fmt[20] = {};
  // Only the first 20 bytes of the format body are kept. With a shorter body the zeroed array
  // makes the absent fields read as 0.
  size_t take = size < 20 ? size : 20;
  if (std::fread(fmt, 1, take, f.get()) != take) {
    *err = bad;
    return false;
  }
  if (Le16(fmt) != 1) {
    *err = ".wav file format does not appear to be PCM: ";
    return false;
  }
  if (Le16(fmt + 2) != 1) {
    *err = ".wav file format does not appear to be MONO: ";
    return false;
  }
  *rate = static_cast<int>(Le32(fmt + 4));
  // A 16-byte body is judged by its block size, 2 bytes for one mono sample; other sizes are
  // judged by the bits-per-sample field.
  if (size == 16 ? Le16(fmt + 12) != 2 : Le16(fmt + 14) != 16) {
    *err = ".wav file format does not appear to be 16-bit samples: ";
    return false;
  }
  // Skips the rest of a long format body, so that the next search starts on a chunk header: a
  // 40-byte body leaves 20 to skip.
  if (size > 20 && std::fseek(f.get(), size - 20, SEEK_CUR) != 0) {
    *err = bad;
    return false;
  }
  if (!FindChunk(f.get(), "data", &size) || !ReadSamples(f.get(), size / 2, samples)) {
    *err = bad;
    return false;
  }
  return true;
}

bool ReadRaw(const std::string& path, std::vector<int16_t>* samples) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  samples->clear();
  // A regular file's samples straight into room for them all, as they lie in
  // memory on a little-endian machine; then whatever follows, as from a pipe.
  struct stat st;
  // Pipes, and files too short for one sample, go straight to the block loop.
  if (fstat(fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 2) {
    const size_t want = static_cast<size_t>(st.st_size) / 2;
    samples->resize(want);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(samples->data());
    const size_t got = std::fread(bytes, 1, 2 * want, f.get());
    // On a big-endian machine each sample is rebuilt in place; both of its bytes are read before
    // the result is stored over them.
    if constexpr (std::endian::native != std::endian::little)
      for (size_t i = 0; i < got / 2; ++i) (*samples)[i] = static_cast<int16_t>(Le16(bytes + 2 * i));
    // The read may return less than `fstat` promised, so the vector is cut back to the whole
    // samples that arrived.
    samples->resize(got / 2);
    if (got % 2) return true;  // an odd count comes only at the end
  }
  // For a regular file this picks up what the first read left. With 7 bytes, 6 were read above,
  // and the last one arrives here alone and adds no sample.
  unsigned char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    for (size_t i = 0; i + 1 < got; i += 2) samples->push_back(static_cast<int16_t>(Le16(buf + i)));
    if (got % 2) break;  // an odd count comes only at the end
  }
  return true;
}

}  // namespace qz
