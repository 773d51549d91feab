#include "volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "syncblock.h"
#include "trackfile.h"

namespace builder {

namespace {

// In as few reads as the file's size allows: the compression run makes a
// scaled copy between two tools of every chain.
bool ReadBytes(const std::string& path, std::string* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  size_t chunk = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536;
  bytes->clear();
  for (;;) {
    const size_t at = bytes->size();
    bytes->resize(at + chunk);
    const ssize_t n = read(fd, bytes->data() + at, chunk);
    if (n < 0 && errno == EINTR) {
      bytes->resize(at);
      continue;
    }
    if (n < 0) {  // a source cut short by a read error must not be scaled as if whole
      close(fd);
      return false;
    }
    bytes->resize(at + static_cast<size_t>(n));
    if (n == 0) break;
    chunk = 65536;
  }
  close(fd);
  return true;
}

// The leading number of a text, as the sources' rows write them; 0 when
// there is none.
long LeadingNumber(const std::string& text, size_t from) {
  while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
  long v = 0;
  std::sscanf(text.c_str() + from, "%ld", &v);
  return v;
}

// The first data row split at its commas: the numbers before the third comma
// and what follows it.
struct DataRow {
  long v[3] = {0, 0, 0};
  std::string rest;
};

bool SplitDataRow(const std::string& text, size_t start, int values, DataRow* row) {
  size_t pos = start;
  for (int k = 0; k < values; ++k) {
    row->v[k] = LeadingNumber(text, pos);
    const size_t comma = text.find(',', pos);
    if (comma == std::string::npos) return false;
    pos = comma + 1;
  }
  row->rest = text.substr(pos);
  return true;
}

// `src` up to its first row holding `marker`, the rows `middle` writes in
// its place (ending them with the first row's line end), then the rest,
// into `out`.
template <typename Middle>
bool RewriteFirstRow(const std::string& src, std::string* out, const std::string& marker, Middle middle) {
  std::string bytes;
  if (!ReadBytes(src, &bytes)) return false;
  const size_t firstEnd = bytes.find('\n');
  std::string eol = "\n";
  if (firstEnd == std::string::npos) {
    if (!bytes.empty() && bytes.back() == '\r') eol = "\r";
  } else if (firstEnd > 0 && bytes[firstEnd - 1] == '\r') {
    eol = "\r\n";
  }
  const size_t at = bytes.find(marker);
  if (at == std::string::npos) {
    *out += bytes;
    return false;
  }
  const size_t lineFeed = bytes.rfind('\n', at);
  const size_t start = lineFeed == std::string::npos ? 0 : lineFeed + 1;
  const size_t end = std::min(bytes.find('\n', at), bytes.size());
  std::string text = bytes.substr(start, end - start);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  out->reserve(out->size() + bytes.size() + 1024);
  out->append(bytes, 0, start);
  std::string rows;
  if (!middle(text, at - start + marker.size(), eol, &rows)) return false;
  *out += rows;
  if (end < bytes.size()) out->append(bytes, end + 1, std::string::npos);
  return true;
}

// The same into the file `dst`, which holds what was made so far when a row fails.
template <typename Middle>
bool RewriteFirstRow(const std::string& src, const std::string& dst, const std::string& marker, Middle middle) {
  if (!std::ifstream(src, std::ios::binary)) return false;
  std::string text;
  const bool ok = RewriteFirstRow(src, &text, marker, middle);
  std::ofstream out(dst, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << text;
  out.close();
  return ok && static_cast<bool>(out);
}

int ClampVolume(int volume) { return volume < 0 ? 0 : volume > 200 ? 200 : volume; }

// The block's rows: the command and count, then the scrambled key bytes four
// to a row, a byte of 128 or more written negative where the parity flag says.
bool SyncBlockRows(const std::vector<int32_t>& keys, const std::string& eol, std::string* rows) {
  const size_t n = keys.size() - 1;
  if (n == 0) return true;
  const size_t count = 3 * n - 1;
  if (count > 65535) return false;
  *rows += "    .db1 " + std::to_string(kSyncBlockCommand) + ", " + std::to_string(count % 256) + ", " +
           std::to_string(count / 256) + eol;
  std::vector<int> values;
  bool flag = (count & 1) != 0;
  for (size_t k = 1; k <= n; ++k) {
    const uint32_t key = static_cast<uint32_t>(keys[k]);
    const uint8_t bytes[3] = {static_cast<uint8_t>(key & 0xFF), static_cast<uint8_t>((key >> 8) & 0xFF),
                              static_cast<uint8_t>((key >> 16) & 0xFF)};
    flag = !flag;
    for (int pos = 0; pos < 3; ++pos) {
      int v = ScrambleSyncByte(bytes[pos], pos);
      if (v >= 128 && flag) {
        v -= 256;
        flag = false;
      }
      values.push_back(v);
    }
  }
  for (size_t k = 0; k < values.size(); k += 4) {
    *rows += "    .db1 ";
    for (size_t j = k; j < values.size() && j < k + 4; ++j) *rows += (j > k ? ", " : "") + std::to_string(values[j]);
    *rows += eol;
  }
  return true;
}

std::vector<int32_t> TrackKeys(const std::string& track) {
  if (track.empty()) return {0};
  std::ifstream probe(track, std::ios::binary);
  if (!probe) return {0};
  return ReadSyncKeys(track);
}

}  // namespace

namespace {

template <typename Out>
bool ScaleDb1(const std::string& src, Out dst, int volume, const std::string& track) {
  volume = ClampVolume(volume);
  const std::vector<int32_t> keys = TrackKeys(track);
  return RewriteFirstRow(src, dst, ".db1", [&](const std::string& text, size_t at, const std::string& eol,
                                               std::string* rows) {
    DataRow row;
    if (!SplitDataRow(text, at, 3, &row)) return false;
    // In doubles: a row's numbers can be as long as a long, and past 16 bits all gains clamp.
    const double gain = static_cast<double>(row.v[2]) * 256 + static_cast<double>(row.v[1]);
    // In the order the volume has always been applied: 29 % of 50 gives 14.
    double scaled = std::floor(static_cast<double>(volume) / 100 * gain + 0.5);
    // A gain past 16 bits would wrap to a quiet one.
    const long next = scaled > 65535 ? 65535 : scaled < -65535 ? -65535 : static_cast<long>(scaled);
    *rows += "; PL volume factor = " + std::to_string(volume) + eol + eol;
    *rows += "    .db1  " + std::to_string(row.v[0]) + ", " + std::to_string(next % 256) + ", " +
             std::to_string((next / 256) % 256) + eol;
    if (!SyncBlockRows(keys, eol, rows)) return false;
    *rows += "    .db1" + row.rest + eol;
    return true;
  });
}

}  // namespace

bool ScaleDb1Volume(const std::string& src, const std::string& dst, int volume, const std::string& track) {
  return ScaleDb1(src, dst, volume, track);
}

bool ScaleDb1VolumeText(const std::string& src, std::string* text, int volume, const std::string& track) {
  text->clear();
  return ScaleDb1(src, text, volume, track);
}

namespace {

template <typename Out>
bool ScaleWord(const std::string& src, Out dst, int volume, const std::string& track) {
  volume = ClampVolume(volume);
  TrackKeys(track);  // read as the first family reads it; no block here
  return RewriteFirstRow(src, dst, ".word", [&](const std::string& text, size_t at, const std::string& eol,
                                                std::string* rows) {
    DataRow row;
    if (!SplitDataRow(text, at, 2, &row)) return false;
    const long w1 = row.v[0], w2 = row.v[1];
    // In doubles, as the first family: numbers as long as a long would overflow the sum and the cast.
    const double gain = static_cast<double>(w2 & ~0xFFL) + w1 % 256;
    const double scaled = std::floor(gain * volume / 100 + 0.5);
    const long next = scaled > 65535 ? 65535 : scaled < -65535 ? -65535 : static_cast<long>(scaled);
    const long n1 = (w1 / 256) * 256 + next % 256;
    const long n2 = (next / 256) * 256 + w2 % 256;
    *rows += "// PL volume factor = " + std::to_string(volume) + eol + eol;
    *rows += "    .word " + std::to_string(n1) + ", " + std::to_string(n2) + eol;
    *rows += "    .word " + row.rest + eol;
    return true;
  });
}

}  // namespace

bool ScaleWordVolume(const std::string& src, const std::string& dst, int volume, const std::string& track) {
  return ScaleWord(src, dst, volume, track);
}

bool ScaleWordVolumeText(const std::string& src, std::string* text, int volume, const std::string& track) {
  text->clear();
  return ScaleWord(src, text, volume, track);
}

void AddSyncKey(std::vector<int32_t>& keys, int32_t& time, int percent) {
  if (time > 65535) time = 65535;
  keys.push_back(percent * 65536 + time);
}

std::vector<int32_t> ReadSyncKeys(const std::string& path) {
  std::vector<int32_t> keys = {0};
  std::ifstream in(path, std::ios::binary);
  if (!in) return keys;
  auto skipLine = [&](std::string* first8) {
    int c;
    while ((c = in.get()) != EOF && c != '\n')
      if (first8 && first8->size() < 8) first8->push_back(static_cast<char>(c));
    return c != EOF;
  };
  std::string head;
  if (!skipLine(&head)) return keys;
  if (head == "config::" && !skipLine(nullptr)) return keys;
  uint16_t mask = trackfile::kSeed;
  int32_t time = 0;
  for (;;) {
    const int lo = in.get();
    const int hi = in.get();
    if (lo == EOF || hi == EOF) return keys;
    const uint16_t word = static_cast<uint16_t>((lo | (hi << 8)) ^ mask);
    if (word == trackfile::kEndWord) {
      int32_t end = 65535;
      AddSyncKey(keys, end, 127);
      continue;
    }
    mask = trackfile::NextMask(mask);
    const int percent = word >> 9;
    time += word & trackfile::kMaxStep;
    if (percent <= 100) AddSyncKey(keys, time, percent);
  }
}

}  // namespace builder
