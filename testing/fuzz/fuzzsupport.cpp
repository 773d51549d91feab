#include "fuzzsupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace fz {
namespace {

std::string scratch;

void RemoveScratch() {
  std::error_code ec;
  if (!scratch.empty()) std::filesystem::remove_all(scratch, ec);
}

}  // namespace

std::string BytesFile(const uint8_t* data, size_t size, int slot) {
  static std::map<int, int> fds;
  auto it = fds.find(slot);
  if (it == fds.end()) {
    int fd = memfd_create("fuzzinput", 0);
    if (fd < 0) std::abort();
    it = fds.emplace(slot, fd).first;
  }
  int fd = it->second;
  if (ftruncate(fd, 0) != 0) std::abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

std::string ScratchPath(const std::string& name) {
  if (scratch.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    scratch = tmpl;
    std::atexit(RemoveScratch);
  }
  return scratch + "/" + name;
}

std::string ScratchFile(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = ScratchPath(name);
  FILE* f = std::fopen(path.c_str(), "wb");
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
  at[0] = uint8_t(digits[v >> 4 & 15]);
  at[1] = uint8_t(digits[v & 15]);
}

}  // namespace

void FixIntelHex(uint8_t* data, size_t size) {
  size_t pos = 0;
  while (pos < size) {
    size_t end = pos;
    while (end < size && data[end] != '\n' && data[end] != '\r') ++end;
    size_t digits = end - pos - (end > pos ? 1 : 0);
    bool hex = end > pos && data[pos] == ':' && digits >= 10 && digits % 2 == 0;
    for (size_t i = pos + 1; hex && i < end; ++i) hex = HexValue(data[i]) >= 0;
    if (hex) {
      size_t bytes = digits / 2;
      PutHexByte(data + pos + 1, unsigned(bytes - 5));
      unsigned sum = 0;
      for (size_t i = 0; i + 1 < bytes; ++i)
        sum += unsigned(HexValue(data[pos + 1 + 2 * i]) << 4 | HexValue(data[pos + 2 + 2 * i]));
      PutHexByte(data + pos + 1 + 2 * (bytes - 1), (0x100 - (sum & 0xFF)) & 0xFF);
    }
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
  if (table[1] == 0) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? r << 1 ^ 0x04C11DB7u : r << 1;
      table[i] = r;
    }
  }
  size_t pos = 0;
  while (pos + 27 <= size && std::memcmp(data + pos, "OggS", 4) == 0) {
    size_t segments = data[pos + 26], length = 27 + segments;
    if (pos + length > size) return;
    for (size_t i = 0; i < segments; ++i) length += data[pos + 27 + i];
    if (pos + length > size) return;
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

}  // namespace fz
