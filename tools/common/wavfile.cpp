/*
 * Converts 16-bit mono PCM WAV files to headerless samples and writes WAV files with a fixed
 * header. Reading walks the RIFF chunks in file order, checks the format, then copies the data in
 * blocks while tracking the largest magnitude. Writing takes three steps: WriteWaveHeader leaves
 * the sizes at zero, WriteSamples appends, and UpdateWaveHeader reads the header back and fills
 * them in, so the stream must be open for both reading and writing. ReadSamples and WriteSamples
 * keep the file form little-endian whatever the host's byte order.
 */
#include "toolscommon/wavfile.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "toolscommon/le.h"
#include "toolscommon/paths.h"

namespace tc {
namespace {

constexpr size_t kCopyBlock = 32768;  // samples per copy block

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool ReadExact(FILE* f, uint8_t* buf, size_t n) { return std::fread(buf, 1, n, f) == n; }

// Moves past the rest of a chunk and its pad byte when the size is odd.
bool SkipBytes(FILE* f, uint64_t n) {
  // Goes in steps of at most 2^30 because a chunk size can exceed a 32-bit long. Seeking past the
  // end of a file usually succeeds, so a cut-short chunk shows up at the next read.
  while (n > 0) {
    long step = n > 0x40000000 ? 0x40000000 : static_cast<long>(n);
    if (std::fseek(f, step, SEEK_CUR) != 0) return false;
    n -= static_cast<uint64_t>(step);
  }
  return true;
}

// Reads chunk headers until `id`, skipping the others. Gives back its size.
bool FindChunk(FILE* f, const char* id, uint32_t* size) {
  uint8_t h[8];
  for (;;) {
    if (!ReadExact(f, h, 8)) return false;
    uint32_t n = Get32LE(h + 4);
    if (std::memcmp(h, id, 4) == 0) {
      *size = n;
      return true;
    }
    // Added in 64 bits: a size of 0xFFFFFFFF plus its pad byte would wrap to 0 in 32.
    if (!SkipBytes(f, static_cast<uint64_t>(n) + (n & 1))) return false;
  }
}

}  // namespace

int64_t WaveToRaw(const std::string& wav_path, const std::string& raw_path, uint32_t* rate, uint32_t* peak) {
  *rate = 0;
  *peak = 0;
  File in(OpenFile(wav_path, "rb"));
  if (!in) return -1;
  uint8_t head[12];
  if (!ReadExact(in.get(), head, 12) || std::memcmp(head, "RIFF", 4) || std::memcmp(head + 8, "WAVE", 4)) return -2;

  uint32_t fmt_size = 0;
  if (!FindChunk(in.get(), "fmt ", &fmt_size)) return -3;
  uint8_t fmt[18] = {};
  size_t want = fmt_size < 18 ? fmt_size : 18;
  if (!ReadExact(in.get(), fmt, want)) return -3;
  if (want < 16 && fmt_size != 14) return -3;  // too short to hold rate and layout
  if (Get16LE(fmt) != 1) return -6;
  if (Get16LE(fmt + 2) != 1) return -4;
  // A 14-byte fmt chunk ends before the bit depth, so the width comes from the block align: 2
  // bytes a frame is 16 bits, but only because stereo has already been refused above.
  if (fmt_size == 14 ? Get16LE(fmt + 12) != 2 : Get16LE(fmt + 14) != 16) return -5;
  *rate = Get32LE(fmt + 4);
  // At most 18 bytes were read. The rest and the pad byte are passed over so that the next search
  // starts on a chunk header.
  if (fmt_size > 18 && !SkipBytes(in.get(), fmt_size - 18)) return -3;
  if ((fmt_size & 1) && !SkipBytes(in.get(), 1)) return -3;

  uint32_t data_size = 0;
  if (!FindChunk(in.get(), "data", &data_size)) return -3;
  uint32_t n = data_size / 2;  // an odd last byte is not a sample

  std::unique_ptr<int16_t[]> buf(new (std::nothrow) int16_t[kCopyBlock]);
  if (!buf) return -7;
  // Opened only after the header checks, so a refused input leaves an existing output file
  // untouched.
  File out(OpenFile(raw_path, "wb"));
  if (!out) return -8;

  uint32_t left = n, top = 0;
  while (left > 0) {
    size_t block = left < kCopyBlock ? left : kCopyBlock;
    if (ReadSamples(in.get(), buf.get(), block) != block) {
      out.reset();
      RemovePartialOutput(raw_path);
      return -3;
    }
    for (size_t i = 0; i < block; ++i) {
      // Widened first, so that -32768 can be negated to 32768.
      int32_t v = buf[i];
      uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
      if (a > top) top = a;
    }
    if (!WriteSamples(out.get(), buf.get(), block)) {
      out.reset();
      RemovePartialOutput(raw_path);
      return -8;
    }
    left -= static_cast<uint32_t>(block);
  }
  // Buffered data may fail to reach the disk only at this point. FileCloser ignores the result of
  // fclose, so the file is released and closed by hand.
  if (std::fclose(out.release()) != 0) {
    RemovePartialOutput(raw_path);
    return -8;
  }
  *peak = top;
  return n;
}

std::string WaveToRawMessage(int64_t code, const std::string& wav, const std::string& raw, WavCaller caller) {
  switch (code) {
    case 0: return "\nError: no data:\n" + wav + "\n";
    case -1: return "\nError: file not found:\n" + wav + "\n";
    case -2:
    case -3: return "\nError: not a valid wave file:\n" + wav + "\n";
    case -4: return "\nError: input file not mono:\n" + wav + "\n";
    case -5: return "\nError: input file not 16-bit samples:\n" + wav + "\n";
    case -6: return "\nError: input file not PCM format:\n" + wav + "\n";
    case -7:
      return caller == WavCaller::kRawpak ? "\nError: unable to allocate memory for encoding\n"
                                          : "\nError: out of memory\n";
    case -8: return "\nError: unable to open file " + raw + " for output.\n";
    default: return "\nError: format error or null input file\n";
  }
}

void WriteWaveHeader(FILE* f, uint32_t rate) {
  // Offsets 4, 16 and 42 stay zero until UpdateWaveHeader fills them. The two bytes at 36, the
  // extension length of an 18-byte fmt chunk, stay zero for good.
  uint8_t h[kWavHeaderSize] = {};
  std::memcpy(h, "RIFF", 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put16LE(h + 20, 1);
  Put16LE(h + 22, 1);
  Put32LE(h + 24, rate);
  Put32LE(h + 28, rate * 2);
  Put16LE(h + 32, 2);
  Put16LE(h + 34, 16);
  std::memcpy(h + 38, "data", 4);
  std::rewind(f);
  std::fwrite(h, 1, sizeof h, f);
}

// Fills in the sizes for n samples, keeps the other fields as written and leaves the stream at its
// end. If the header cannot be read back, nothing is changed.
void UpdateWaveHeader(FILE* f, uint32_t n) {
  uint8_t h[kWavHeaderSize] = {};
  std::rewind(f);
  if (std::fread(h, 1, sizeof h, f) != sizeof h) {
    std::fseek(f, 0, SEEK_END);
    return;
  }
  // For 1234 samples this is 2468 data bytes plus the 38 header bytes after this field, 2506.
  Put32LE(h + 4, 2 * n + 38);
  Put32LE(h + 16, 18);
  Put32LE(h + 42, 2 * n);
  std::rewind(f);
  std::fwrite(h, 1, sizeof h, f);
  std::fseek(f, 0, SEEK_END);
}

bool WriteWaveFile(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate) {
  FILE* f = OpenFile(path, "w+b");
  if (!f) return false;
  WriteWaveHeader(f, rate);
  bool ok = WriteSamples(f, samples.data(), samples.size());
  UpdateWaveHeader(f, static_cast<uint32_t>(samples.size()));
  // The call stands before the && so that flushing and closing happen even after an earlier
  // failure.
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) RemovePartialOutput(path);
  return ok;
}

// The check for 0 keeps the null pointer of an empty vector away from fwrite.
bool WriteSamples(FILE* f, const int16_t* samples, size_t count) {
  // There the samples' own bytes are their file form.
  if constexpr (std::endian::native == std::endian::little)
    return count == 0 || std::fwrite(samples, 2, count, f) == count;
  uint8_t buf[4096];
  while (count > 0) {
    size_t k = count < sizeof buf / 2 ? count : sizeof buf / 2;
    for (size_t i = 0; i < k; ++i) Put16LE(buf + 2 * i, static_cast<uint16_t>(samples[i]));
    if (std::fwrite(buf, 2, k, f) != k) return false;
    samples += k;
    count -= k;
  }
  return true;
}

size_t ReadSamples(FILE* f, int16_t* samples, size_t count) {
  if constexpr (std::endian::native == std::endian::little) return count == 0 ? 0 : std::fread(samples, 2, count, f);
  uint8_t buf[4096];
  size_t done = 0;
  while (done < count) {
    size_t k = count - done < sizeof buf / 2 ? count - done : sizeof buf / 2;
    // Counted in two-byte items, so a lone last byte is not taken for a sample.
    size_t got = std::fread(buf, 2, k, f);
    for (size_t i = 0; i < got; ++i) samples[done + i] = static_cast<int16_t>(Get16LE(buf + 2 * i));
    done += got;
    if (got < k) break;
  }
  return done;
}

}  // namespace tc
