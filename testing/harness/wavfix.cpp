/*
 * Builds, edits and reads RIFF files as byte strings. The Put and Get helpers fix the byte order
 * to low byte first whatever the host's own is, and the numbers in the files go through them.
 * MakeWav lays out a new file from a shape; the two editing functions walk an existing file chunk
 * by chunk, copy it with additions and write the RIFF size last, once the new length is known.
 * ReadWav16 has a chunk walk of its own and reports failure through the ok flag.
 */
#include "wavfix.h"

#include <cmath>
#include <cstring>

namespace th {
namespace {

void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<uint16_t>(v >> 16));
}
uint16_t Get16(const std::string& s, size_t at) {
  // char may be signed, so each byte goes through uint8_t first; otherwise a low byte of 0x80
  // would be sign-extended and set the high bits as well.
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
uint32_t Get32(const std::string& s, size_t at) { return Get16(s, at) | static_cast<uint32_t>(Get16(s, at + 2)) << 16; }

std::string ListChunk(bool odd) {
  std::string info = "INFOISFT";
  // With its final zero the odd text takes 9 bytes, so the LIST body is 8 + 4 + 9 = 21; the other
  // text takes 10 and gives 22, which needs no pad.
  std::string text = odd ? "test kit" : "test kit!";  // 8 or 9 bytes with the zero
  std::string body = info;
  Put32(body, static_cast<uint32_t>(text.size() + 1));
  body += text;
  body.push_back('\0');
  if ((text.size() + 1) & 1) body.push_back('\0');
  // An odd LIST size: drop the inner pad and let the chunk's own pad byte follow.
  std::string chunk = "LIST";
  if (odd) {
    body.pop_back();
    Put32(chunk, static_cast<uint32_t>(body.size()));
    chunk += body;
    chunk.push_back('\0');
  } else {
    Put32(chunk, static_cast<uint32_t>(body.size()));
    chunk += body;
  }
  return chunk;
}

}  // namespace

std::string MakeWav(const WavShape& w, const std::string& data) {
  std::string fmt;
  uint16_t block = static_cast<uint16_t>(w.channels * ((w.bits + 7) / 8));
  Put16(fmt, w.format);
  Put16(fmt, w.channels);
  Put32(fmt, w.rate);
  Put32(fmt, w.rate * block);
  Put16(fmt, block);
  Put16(fmt, w.bits);
  // The extension length counts what follows this field: 0 for a size of 18, 22 for 40.
  if (w.fmt_size >= 18) Put16(fmt, static_cast<uint16_t>(w.fmt_size - 18));
  if (w.fmt_size >= 40) {
    Put16(fmt, w.bits);         // valid bits
    Put32(fmt, w.channels == 1 ? 4u : 3u);  // channel mask
    // Sub-format GUID of PCM.
    static const uint8_t guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    fmt.append(reinterpret_cast<const char*>(guid), 16);
  }
  // A size of 14 loses the bits field here; 16, 18 and 40 already have their full length.
  fmt.resize(w.fmt_size, '\0');

  std::string body = "WAVE";
  if (w.list_before_fmt) body += ListChunk(w.odd_list);
  body += "fmt ";
  Put32(body, w.fmt_size);
  body += fmt;
  if (w.fmt_size & 1) body.push_back('\0');
  if (w.list_before_data) body += ListChunk(w.odd_list);
  body += "data";
  // A stated size changes only this number; the bytes that follow stay the same.
  Put32(body, w.data_size.value_or(static_cast<uint32_t>(data.size())));
  body += data;
  std::string file = "RIFF";
  Put32(file, w.riff_size.value_or(static_cast<uint32_t>(body.size())));
  file += body;
  if (w.truncate_to && w.truncate_to < file.size()) file.resize(w.truncate_to);
  return file;
}

std::string InsertListChunks(const std::string& wav, bool odd) {
  if (wav.size() < 12) return wav;
  std::string list = ListChunk(odd);
  std::string out = wav.substr(0, 12) + list;
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    uint32_t size = Get32(wav, at + 4);
    if (wav.compare(at, 4, "data") == 0) {
      out += list;
      // The position stays on the data header, so the copy after the loop brings over that chunk
      // and whatever follows it unchanged.
      break;
    }
    // A size that runs past the end is clamped, so the copy takes what is there and the loop ends.
    // Odd sizes also step over a pad byte: 21 moves on by 8 + 21 + 1 = 30.
    size_t end = std::min(wav.size(), at + 8 + size + (size & 1));
    out += wav.substr(at, end - at);
    at = end;
  }
  out += wav.substr(std::min(at, wav.size()));
  std::string riff;
  // The RIFF size leaves out the id and the size field itself, 8 bytes together.
  Put32(riff, static_cast<uint32_t>(out.size() - 8));
  out.replace(4, 4, riff);
  return out;
}

std::string AddSmplChunk(const std::string& wav, uint32_t start, uint32_t end, bool before_data, uint32_t loops) {
  if (wav.size() < 12) return wav;
  std::string body;
  for (int i = 0; i < 7; ++i) Put32(body, i == 3 ? 60 : 0);  // unity note 60
  Put32(body, loops);
  Put32(body, 0);
  // Each loop record is six fields, 24 bytes, so one loop makes the body 36 + 24 = 60 bytes.
  for (uint32_t l = 0; l < loops; ++l) {
    for (uint32_t v : {l, 0u, start, end, 0u, 0u}) Put32(body, v);
  }
  std::string chunk = "smpl";
  Put32(chunk, static_cast<uint32_t>(body.size()));
  chunk += body;
  std::string out = wav.substr(0, 12);
  size_t at = 12;
  bool placed = false;
  while (at + 8 <= wav.size()) {
    uint32_t size = Get32(wav, at + 4);
    size_t end_at = std::min(wav.size(), at + 8 + size + (size & 1));
    if (before_data && !placed && wav.compare(at, 4, "data") == 0) {
      out += chunk;
      placed = true;
    }
    out += wav.substr(at, end_at - at);
    at = end_at;
  }
  // Also reached with before_data set when the file has no data chunk; the new chunk then goes at
  // the end.
  if (!placed) out += chunk;
  std::string riff;
  Put32(riff, static_cast<uint32_t>(out.size() - 8));
  out.replace(4, 4, riff);
  return out;
}

std::string Pcm16(const std::vector<int16_t>& samples) {
  std::string s;
  s.reserve(samples.size() * 2);
  for (int16_t v : samples) Put16(s, static_cast<uint16_t>(v));
  return s;
}

std::vector<int16_t> ReadPcm16(const std::string& bytes) {
  std::vector<int16_t> v(bytes.size() / 2);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(Get16(bytes, 2 * i));
  return v;
}

std::vector<int16_t> Sine(double freq, double rate, size_t count, double amplitude) {
  std::vector<int16_t> v(count);
  for (size_t i = 0; i < count; ++i)
    v[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * freq * static_cast<double>(i) / rate)));
  return v;
}

WavContents ReadWav16(const std::string& b) {
  WavContents c;
  if (b.size() < 12 || b.compare(0, 4, "RIFF") || b.compare(8, 4, "WAVE")) return c;
  size_t at = 12;
  bool have_fmt = false;
  while (at + 8 <= b.size()) {
    std::string id = b.substr(at, 4);
    uint32_t size = Get32(b, at + 4);
    size_t body = at + 8;
    if (id == "fmt " && size >= 16 && body + 16 <= b.size()) {
      // ok is still false here, so the caller sees a refusal. An extensible header is refused too,
      // even when it describes 16-bit PCM.
      if (Get16(b, body) != 1 || Get16(b, body + 14) != 16) return c;
      c.channels = Get16(b, body + 2);
      c.rate = Get32(b, body + 4);
      have_fmt = true;
    } else if (id == "data" && have_fmt) {
      // The stated size may exceed the bytes present, so only whole samples that exist are read.
      size_t n = std::min<size_t>(size, b.size() - body) / 2;
      c.samples.resize(n);
      for (size_t i = 0; i < n; ++i) c.samples[i] = static_cast<int16_t>(Get16(b, body + 2 * i));
      c.ok = true;
      return c;
    }
    at = body + size + (size & 1);
  }
  return c;
}

}  // namespace th
