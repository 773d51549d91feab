/*
 * Gives fuzz targets two things: files to hand to readers that want a path, and mutators that
 * repair a format's lengths and checksums after mutation. The mutators let libFuzzer change the
 * bytes and then rewrite the derived fields in place, so that inputs get past a reader's first
 * checks more often. File contents go either to reusable memory files or to a scratch directory
 * removed at exit. Static state is shared between calls without locking, and setup failures abort.
 */
#include "fuzzsupport.h"

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

// Supplied by libFuzzer's runtime; it mutates in place and returns the new size, at most max_size.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace fz {
namespace {

std::string scratch;

void RemoveScratch() {
  // With an error code, a failed removal does not throw during exit.
  std::error_code ec;
  if (!scratch.empty()) std::filesystem::remove_all(scratch, ec);
}

}  // namespace

// Each slot keeps one descriptor for the life of the process, so a later call with the same slot
// overwrites the file behind the earlier path. Inputs needed at the same time need different
// slots. The path holds only inside this process.
std::string BytesFile(const uint8_t* data, size_t size, int slot) {
  static std::map<int, int> fds;
  auto it = fds.find(slot);
  if (it == fds.end()) {
    int fd = memfd_create("fuzzinput", 0);
    if (fd < 0) std::abort();
    it = fds.emplace(slot, fd).first;
  }
  int fd = it->second;
  // Cuts off the previous input first, as a shorter one would otherwise keep its tail.
  if (ftruncate(fd, 0) != 0) std::abort();
  size_t done = 0;
  while (done < size) {
    // Writes at explicit offsets, so the descriptor's own position does not matter, and the loop
    // covers short writes.
    ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

std::string ScratchPath(const std::string& name) {
  if (scratch.empty()) {
    // In memory where the system has a place for it: on a disk, every rewrite of a
    // truncated file is flushed when it is closed, and that costs more than the readers.
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "fuzz-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable string.
    if (!mkdtemp(tmpl.data())) std::abort();
    scratch = tmpl;
    std::atexit(RemoveScratch);
  }
  return scratch + "/" + name;
}

std::string ScratchFile(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = ScratchPath(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  // fclose is checked too, since buffered bytes may only be written there.
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  return path;
}

void QuietStdout() {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

void QuietStderr() {
  // Only the stream is replaced: libFuzzer took its own copy of it when it started, and
  // the sanitizers write to descriptor 2 itself.
  FILE* null = std::fopen("/dev/null", "w");
  if (!null) std::abort();
  stderr = null;
}

namespace {

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void PutHexByte(uint8_t* at, unsigned v) {
  static const char digits[] = "0123456789ABCDEF";
  // The shift binds before the mask, so 0x1A gives '1' and 'A'; bits above the low byte are
  // dropped.
  at[0] = uint8_t(digits[v >> 4 & 15]);
  at[1] = uint8_t(digits[v & 15]);
}

}  // namespace

// Repairs each line that starts with ':' and holds an even number of at least 10 hex digits; other
// lines stay as they are. The size never changes.
void FixIntelHex(uint8_t* data, size_t size) {
  size_t pos = 0;
  while (pos < size) {
    size_t end = pos;
    while (end < size && data[end] != '\n' && data[end] != '\r') ++end;
    // Leaves out the colon. Ten digits are the smallest record: count, two address bytes, type and
    // checksum.
    size_t digits = end - pos - (end > pos ? 1 : 0);
    bool hex = end > pos && data[pos] == ':' && digits >= 10 && digits % 2 == 0;
    for (size_t i = pos + 1; hex && i < end; ++i) hex = HexValue(data[i]) >= 0;
    if (hex) {
      size_t bytes = digits / 2;
      // The count must be written before the sum, which includes it. For ":00000001FF" there are 5
      // bytes, so the count is 00, the sum is 1 and the checksum FF.
      PutHexByte(data + pos + 1, unsigned(bytes - 5));
      unsigned sum = 0;
      for (size_t i = 0; i + 1 < bytes; ++i)
        sum += unsigned(HexValue(data[pos + 1 + 2 * i]) << 4 | HexValue(data[pos + 2 + 2 * i]));
      PutHexByte(data + pos + 1 + 2 * (bytes - 1), (0x100 - (sum & 0xFF)) & 0xFF);
    }
    // Skips one terminator; the empty line this yields between CR and LF fails the test for a
    // record.
    pos = end + 1;
  }
}

size_t MutateIntelHex(uint8_t* data, size_t size, size_t max_size) {
  size = LLVMFuzzerMutate(data, size, max_size);
  FixIntelHex(data, size);
  return size;
}

void FixOggPages(uint8_t* data, size_t size) {
  static uint32_t table[256];
  // Entry 1 is nonzero once the table is filled, so it serves as the mark that this has been done.
  if (table[1] == 0) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? r << 1 ^ 0x04C11DB7u : r << 1;
      table[i] = r;
    }
  }
  size_t pos = 0;
  while (pos + 27 <= size && std::memcmp(data + pos, "OggS", 4) == 0) {
    // The byte at 26 counts the lacing values after the 27-byte header, and their sum is the
    // body's length. The bound is tested before they are read and again before the body is.
    size_t segments = data[pos + 26], length = 27 + segments;
    if (pos + length > size) return;
    for (size_t i = 0; i < segments; ++i) length += data[pos + 27 + i];
    if (pos + length > size) return;
    // The checksum is computed with its own field zeroed, then stored low byte first.
    std::memset(data + pos + 22, 0, 4);
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) crc = crc << 8 ^ table[(crc >> 24 ^ data[pos + i]) & 0xFF];
    for (int k = 0; k < 4; ++k) data[pos + 22 + k] = uint8_t(crc >> 8 * k);
    pos += length;
  }
}

size_t MutateOgg(uint8_t* data, size_t size, size_t max_size) {
  size = LLVMFuzzerMutate(data, size, max_size);
  FixOggPages(data, size);
  return size;
}

namespace {

uint32_t GetBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void PutBE32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (24 - 8 * k));
}

}  // namespace

// Mutates only the given range, letting it grow into the free room, and returns the new total
// size. An impossible range falls back to mutating the whole input.
size_t MutateRecord(uint8_t* data, size_t size, size_t max_size, size_t at, size_t length) {
  if (at > size || length > size - at || max_size < size) return LLVMFuzzerMutate(data, size, max_size);
  size_t room = max_size - size;
  if (length + room == 0) return size;
  // Works on a copy, because growth in place would overwrite the bytes after the record.
  std::vector<uint8_t> body(data + at, data + at + length);
  body.resize(length + room);
  size_t n = LLVMFuzzerMutate(body.data(), length, length + room);
  // The tail must move before the body is copied back. With size 20, at 4, length 6 and a new
  // length of 9, ten bytes move from 10 to 13 and the result is 23.
  std::memmove(data + at + n, data + at + length, size - at - length);
  std::memcpy(data + at, body.data(), n);
  return size - length + n;
}

size_t MutateLengthPrefixed(uint8_t* data, size_t size, size_t max_size, unsigned seed, size_t start) {
  std::vector<std::pair<size_t, size_t>> records;  // the length word's offset, the bytes after it
  for (size_t pos = start; pos + 4 <= size && pos + 4 <= max_size;) {
    // A length beyond the input's end is clamped to what is left, so the walk stays inside the
    // data.
    size_t n = std::min<size_t>(GetBE32(data + pos), size - pos - 4);
    records.emplace_back(pos, n);
    pos += 4 + n;
  }
  if (records.empty() || seed % 8 == 0) return LLVMFuzzerMutate(data, size, max_size);
  // The seed's low three bits were used above, so the rest picks the record: seed 17 with 3
  // records gives 2, the third.
  auto [at, n] = records[seed / 8 % records.size()];
  size_t mutated = MutateRecord(data, size, max_size, at + 4, n);
  // Makes the length word match the mutated record: 6 bytes that shrink the total from 20 to 17
  // are now 3.
  PutBE32(data + at, uint32_t(n + mutated - size));
  return mutated;
}

namespace {

uint32_t GetLE(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = v << 8 | p[k];
  return v;
}

void PutLE(uint8_t* p, int bytes, uint32_t v) {
  for (int k = 0; k < bytes; ++k) p[k] = uint8_t(v >> 8 * k);
}

/// CRC and size of a member's data: stored as it is, deflated through zlib (at most 1 MiB
/// out); false for other methods and data that does not inflate.
bool MemberSum(const uint8_t* data, size_t size, int method, uint32_t* crc, uint32_t* length) {
  if (method == 0) {
    *crc = uint32_t(crc32(0, data, uInt(size)));
    *length = uint32_t(size);
    return true;
  }
  if (method != 8) return false;
  // Kept between calls to spare an allocation; a member that inflates to more than this does not
  // reach the stream's end and gives false.
  static std::vector<uint8_t> out(1 << 20);
  z_stream z{};
  // Negative window bits select raw deflate data without a zlib header, which is how zip stores
  // it.
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(size);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int e = inflate(&z, Z_FINISH);
  *length = uint32_t(z.total_out);
  inflateEnd(&z);
  if (e != Z_STREAM_END) return false;
  *crc = uint32_t(crc32(0, out.data(), uInt(*length)));
  return true;
}

}  // namespace

// Walks the local members first and collects their values, then copies these into the central
// directory and finally into the end record. Each stage starts where the last one stopped, so a
// broken member leaves the later stages nothing to match.
void FixZip(uint8_t* data, size_t size) {
  struct Local {
    size_t at;
    uint32_t method, crc, compressed, length;
  };
  std::vector<Local> locals;
  size_t pos = 0;
  while (pos + 30 <= size && std::memcmp(data + pos, "PK\3\4", 4) == 0) {
    uint8_t* h = data + pos;
    // The name and extra field, whose lengths are at 26 and 28, lie between the 30-byte header and
    // the data.
    size_t start = pos + 30 + GetLE(h + 26, 2) + GetLE(h + 28, 2);
    uint32_t compressed = GetLE(h + 18, 4);
    // Sizes in a descriptor after the data cannot be walked.
    if ((GetLE(h + 6, 2) & 8) || start > size || compressed > size - start) break;
    Local l{pos, GetLE(h + 8, 2), GetLE(h + 14, 4), compressed, GetLE(h + 22, 4)};
    if (MemberSum(data + start, compressed, int(l.method), &l.crc, &l.length)) {
      PutLE(h + 14, 4, l.crc);
      PutLE(h + 22, 4, l.length);
    }
    locals.push_back(l);
    pos = start + compressed;
  }
  const size_t directory = pos;
  size_t k = 0;
  while (pos + 46 <= size && std::memcmp(data + pos, "PK\1\2", 4) == 0) {
    uint8_t* c = data + pos;
    // Entries are paired with members by position, not by name; surplus entries keep their values
    // but are still counted.
    if (k < locals.size()) {
      PutLE(c + 10, 2, locals[k].method);
      PutLE(c + 16, 4, locals[k].crc);
      PutLE(c + 20, 4, locals[k].compressed);
      PutLE(c + 24, 4, locals[k].length);
      PutLE(c + 42, 4, uint32_t(locals[k].at));
    }
    ++k;
    pos += 46 + GetLE(c + 28, 2) + GetLE(c + 30, 2) + GetLE(c + 32, 2);
  }
  if (pos + 22 <= size && std::memcmp(data + pos, "PK\5\6", 4) == 0) {
    // Both entry counts get the same number, followed by the directory's size and its offset.
    PutLE(data + pos + 8, 2, uint32_t(k));
    PutLE(data + pos + 10, 2, uint32_t(k));
    PutLE(data + pos + 12, 4, uint32_t(pos - directory));
    PutLE(data + pos + 16, 4, uint32_t(directory));
  }
}

size_t MutateZip(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
  size = LLVMFuzzerMutate(data, size, max_size);
  // Seeds divisible by 8 skip the repair, so inconsistent archives reach the reader as well.
  if (seed % 8 != 0) FixZip(data, size);
  return size;
}

}  // namespace fz
