// tunerender: renders a song with an instrument bank to a preview WAV through a
// model of the chip's music player, with a results log and, on request, a copy
// of the song whose scale record sets its loudness.
#include <strings.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "synth.h"
#include "toolscommon/argfile.h"
#include "toolscommon/le.h"
#include "toolscommon/options.h"
#include "toolscommon/format.h"
#include "toolscommon/numbers.h"
#include "toolscommon/paths.h"

namespace {

using tc::Format;

const char kVersion[] = "TuneRender version 1.0";
constexpr int kMaxVoices = 32;
// A song that is still playing after an hour is a runaway: it would fill the disk.
constexpr int64_t kMaxSamples = int64_t(8000) * 3600;

struct Failure {
  std::string message;
};

// The program runs in the "C" locale, where these are <cctype>'s classes; written out,
// they cost no call per character.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// Each character's hexadecimal digit value, or 16 for a character that is none.
constexpr std::array<uint8_t, 256> kHexValue = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[size_t(c)] = uint8_t(c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                           : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 16);
  return t;
}();

/// The values of one song line after ".DB1": each a decimal digit and the hex
/// digits after it (so 090h reads 0x90), up to a ";" or the line's end.
void SongLineValues(std::string_view text, std::vector<uint8_t>* out) {
  size_t i = 0;
  while (i < text.size() && text[i] != ';') {
    if (!IsDigit(text[i])) {
      ++i;
      continue;
    }
    uint32_t v = 0;
    for (uint32_t h; i < text.size() && (h = kHexValue[uint8_t(text[i])]) < 16; ++i) v = (v << 4 | h) & 0xFFFF;
    out->push_back(uint8_t(v & 0xFF));
  }
}

std::vector<uint8_t> ReadSongFile(const std::string& path) {
  std::string text;
  std::vector<std::string_view> lines;
  std::vector<uint8_t> song;
  if (tc::ReadTextLines(path, &text, &lines))
    for (std::string_view l : lines) {
      size_t at = l.find(".DB1");
      if (at != std::string::npos) SongLineValues(l.substr(at + 4), &song);
    }
  if (song.size() < 2 || song[song.size() - 2] != 0xFF || song.back() != 0x2F)
    throw Failure{Format("\nError loading song .mca file %s\n", path.c_str())};
  return song;
}

/// `s` in lower case into `*out`, whose storage is kept from line to line.
const std::string& Lower(std::string_view s, std::string* out) {
  out->resize(s.size());
  for (size_t i = 0; i < s.size(); ++i) (*out)[i] = LowerChar(s[i]);
  return *out;
}

/// Whether `s` holds the lower-case `word` at `at`, in either case.
bool HasNoCase(std::string_view s, size_t at, std::string_view word) {
  if (at > s.size() || s.size() - at < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (LowerChar(s[at + k]) != word[k]) return false;
  return true;
}

/// Whether `s` holds the lower-case `word` (which begins with '.') anywhere, in either case.
bool ContainsNoCase(std::string_view s, std::string_view word) {
  for (size_t at = s.find('.'); at != std::string_view::npos; at = s.find('.', at + 1))
    if (HasNoCase(s, at, word)) return true;
  return false;
}

/// A table's label: "wt", four digits and ':'; "WT" too when `any_case`.
bool IsTableLabel(std::string_view l, bool any_case) {
  return l.size() >= 7 && (any_case ? HasNoCase(l, 0, "wt") : l.compare(0, 2, "wt") == 0) && l[6] == ':' &&
         std::all_of(l.begin() + 2, l.begin() + 6, IsDigit);
}

/// Numbers in `text`, split at blanks, commas and tabs, of the tokens that begin with a digit or "-",
/// appended to `*v`; one outside 16 bits is `bad`.
void Numbers(std::string_view text, const Failure& bad, std::vector<int>* v) {
  auto separator = [](char c) { return c == ',' || IsSpace(c); };
  std::string w;
  for (size_t i = 0, n = text.size(); i < n;) {
    while (i < n && separator(text[i])) ++i;
    if (i == n) break;
    const size_t a = i;
    // Nearly every token is a plain number of a few digits, read as it is scanned; any
    // other goes the long way.
    const bool minus = text[a] == '-';
    const size_t d = a + minus;
    int x = 0;
    for (i = d; i < n && i - d < 6 && IsDigit(text[i]); ++i) x = x * 10 + (text[i] - '0');
    if (i > d && i - d <= 5 && (i == n || separator(text[i]))) {
      if (minus) x = -x;
      if (x >= -32768 && x <= 32767) {
        v->push_back(x);
        continue;
      }
    }
    while (i < n && !separator(text[i])) ++i;
    if (!IsDigit(text[a]) && !minus) continue;
    w.assign(text, a, i - a);
    if (!tc::LeadingInt(w.c_str(), -32768, 32767, &x)) throw bad;
    v->push_back(x);
  }
}

std::vector<int> Numbers(std::string_view text, const Failure& bad) {
  std::vector<int> v;
  Numbers(text, bad, &v);
  return v;
}

tunerender::Bank ReadInstrumentFile(const std::string& path) {
  std::string text;
  std::vector<std::string_view> lines;
  if (!tc::ReadTextLines(path, &text, &lines)) throw Failure{Format("\nError: unable to open instrument file %s\n", path.c_str())};
  const Failure bad{Format("\nError loading instrument file %s\n", path.c_str())};
  const Failure bad_index{Format("\nError: illegal wave table index in file %s\n", path.c_str())};
  size_t labels = 0;
  // Counted in lower case only, though the walk below takes them in either.
  for (std::string_view l : lines) labels += IsTableLabel(l, false);
  if (labels == 0) throw Failure{Format("\nError: no tables found in instrument file %s\n", path.c_str())};
  tunerender::Bank bank;
  bank.tables.resize(labels);
  size_t i = 0;
  int current = -1;
  std::string lower;
  // The lines are read in either case, without a lower-case copy: numbers read the same in both.
  for (; i < lines.size(); ++i) {
    const std::string_view l = lines[i];
    if (ContainsNoCase(l, ".public")) break;
    if (IsTableLabel(l, true)) {
      size_t index = size_t(std::atoi(std::string(l.substr(2, 4)).c_str()));
      if (index >= labels) throw bad_index;
      current = int(index);
      continue;
    }
    if (current < 0) continue;
    tunerender::Table& t = bank.tables[size_t(current)];
    if (l.size() >= 11 && HasNoCase(l, 0, "wt") && HasNoCase(l, 6, "_ls_:")) {
      t.loop = t.values.size();
    } else if (HasNoCase(l, 0, "loop") && l.find('+') != std::string_view::npos) {
      const std::string rest(l.substr(l.find('+') + 1));
      int loop = 0;
      if (!tc::LeadingInt(rest.c_str(), INT_MIN, INT_MAX, &loop)) throw bad;
      t.loop = size_t(std::max(0, loop));
    } else if (HasNoCase(l, 0, ".db") && l.size() > 4) {
      Numbers(l.substr(4), bad, &t.values);
    }
  }
  for (; i < lines.size(); ++i) {
    const std::string l = Lower(lines[i], &lower);
    if (l.compare(0, 8, "zonelist") != 0) continue;
    if (l.size() < 11 || !std::all_of(l.begin() + 8, l.begin() + 11, IsDigit))
      throw bad;
    size_t list = size_t(std::atoi(l.substr(8, 3).c_str()));
    if (list > 255) throw bad;
    auto& records = bank.lists[list];
    records.clear();
    while (i + 1 < lines.size()) {
      std::string r = Lower(lines[i + 1], &lower);
      if (r.compare(0, 4, ".db1") != 0) break;
      ++i;
      std::vector<int> head = Numbers(r.substr(4, r.find(".low") == std::string::npos ? std::string::npos : r.find(".low") - 4), bad);
      if (head.empty()) throw bad;
      tunerender::Record rec;
      rec.lo = head[0];
      if (rec.lo == 255) {
        records.push_back(rec);
        break;
      }
      size_t b3 = r.find(".byte3");
      if (b3 == std::string::npos || head.size() < 3) throw bad;
      size_t wt = r.find("wt", b3);
      if (wt == std::string::npos || r.size() < wt + 6) throw bad;
      rec.hi = head[1];
      rec.kind = head[2];
      rec.table = std::atoi(r.substr(wt + 2, 4).c_str());
      if (rec.table < 0 || size_t(rec.table) >= labels) throw bad_index;
      std::vector<int> tail = Numbers(r.substr(wt + 6), bad);
      if (tail.size() < 4 || rec.lo < 0 || rec.lo > 127 || rec.hi < 0 || rec.hi > 127) throw bad;
      rec.level = tail[0] & 255, rec.attack = tail[1] & 255, rec.decay = tail[2] & 255, rec.release = tail[3] & 255;
      records.push_back(rec);
    }
  }
  return bank;
}

/// What one rendering pass gave.
struct Pass {
  int64_t samples = 0;
  int overflows = 0, clipped = 0, initial = 0, trailing = 0, after_stop = 0;
  int64_t top[8] = {};
  int errors = 0, warnings = 0;
  std::string log;
  bool heard = false;

  /// Counts `n` (at most 256) written samples, `stopped` of them after the song's stop, and
  /// turns them into the preview's samples, 16-bit little-endian at `out`.
  void Take(const int32_t* s, int n, int stopped, uint8_t* out);
};

namespace {

/// What Take counts of a run of samples.
struct Counts {
  uint32_t peak = 0;
  int over = 0, clips = 0;
};

// A multiple of the widest vector's count of 16-bit lanes: runs of it leave no scalar tail.
constexpr int kRun = 32;

/// Counts `n` samples (a multiple of kRun) into `*c` and makes their preview samples.
inline void TakeRun(const int32_t* s, int16_t* w, int n, Counts* c) {
  uint32_t peak = c->peak;
  int over = c->over, clips = c->clips;
  // Without a branch per sample, so that the loop runs in vector registers.
  for (int j = 0; j < n; ++j) {
    const int32_t v = s[j];
    const uint32_t mag = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
    peak = std::max(peak, mag);
    over += (v < -32768) | (v > 32767);
    int t = int16_t(uint16_t(uint32_t(v) & 0xFFFF));
    clips += (t < -14336) | (t > 14335);
    t = std::clamp(t, -14336, 14335);
    w[j] = int16_t(2 * t);
  }
  *c = {peak, over, clips};
}

}  // namespace

__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) void Pass::Take(const int32_t* s, int n, int stopped,
                                                                                     uint8_t* out) {
  if (n == 0) return;
  samples += n;
  after_stop += stopped;
  int lead = 0;
  while (lead < n && s[lead] == 0) ++lead;
  if (lead == n) {
    (heard ? trailing : initial) += n;
  } else {
    if (!heard) initial += lead;
    heard = true;
    int tail = 0;
    while (s[n - 1 - tail] == 0) ++tail;
    trailing = tail;
  }
  Counts c;
  int16_t w[256 + kRun];
  const int full = n / kRun * kRun;
  TakeRun(s, w, full, &c);
  if (full < n) {
    // The rest padded with silence, which adds to no count.
    int32_t rest[kRun] = {};
    std::copy(s + full, s + n, rest);
    TakeRun(rest, w + full, kRun, &c);
  }
  if constexpr (std::endian::native == std::endian::little) std::memcpy(out, w, 2 * size_t(n));
  else for (int j = 0; j < n; ++j) tc::Put16LE(out + 2 * j, uint16_t(w[j]));
  overflows += c.over;
  clipped += c.clips;
  if (int64_t(c.peak) <= top[7]) return;
  for (int j = 0; j < n; ++j) {
    const int64_t mag = s[j] < 0 ? -int64_t(s[j]) : s[j];
    if (mag > top[7])
      for (int k = 0; k < 8; ++k)
        if (mag > top[k]) {
          for (int i = 7; i > k; --i) top[i] = top[i - 1];
          top[k] = mag;
          break;
        }
  }
}

/// The 44-byte header of a 16-bit mono 8000 Hz WAV of `n` samples.
std::string WaveHeader(uint32_t n) {
  std::string out(44, '\0');
  auto* h = reinterpret_cast<uint8_t*>(out.data());
  std::copy_n("RIFF", 4, out.begin());
  tc::Put32LE(h + 4, 36 + 2 * n);
  std::copy_n("WAVEfmt ", 8, out.begin() + 8);
  tc::Put32LE(h + 16, 16);
  tc::Put16LE(h + 20, 1);
  tc::Put16LE(h + 22, 1);
  tc::Put32LE(h + 24, 8000);
  tc::Put32LE(h + 28, 16000);
  tc::Put16LE(h + 32, 2);
  tc::Put16LE(h + 34, 16);
  std::copy_n("data", 4, out.begin() + 36);
  tc::Put32LE(h + 40, 2 * n);
  return out;
}

/// The preview written while the last pass renders, its header once the count is known:
/// the song's samples are never held whole. An output that cannot seek (a pipe) is
/// collected and written at the end instead.
class WaveWriter {
 public:
  // An earlier preview is written over in place and cut to length at the end, not
  // truncated first: truncating frees its cached pages only for the file system to
  // allocate them again, and some (ext4) then force the new ones out on close.
  explicit WaveWriter(const std::string& path) : f_(tc::OpenForRewrite(path)) {
    if (!f_) return;
    // The chunks below are the buffer: each goes out in one write.
    std::setvbuf(f_, nullptr, _IONBF, 0);
    seekable_ = std::fseek(f_, 0, SEEK_CUR) == 0;
    const std::string head = WaveHeader(0);
    if (seekable_) {
      // At once: a run that is stopped leaves a preview of no samples, not the last one.
      ok_ = std::fwrite(head.data(), 1, head.size(), f_) == head.size();
    } else {
      std::copy(head.begin(), head.end(), held_.begin());
      used_ = head.size();
    }
  }
  ~WaveWriter() {
    if (f_) std::fclose(f_);
  }
  WaveWriter(const WaveWriter&) = delete;
  WaveWriter& operator=(const WaveWriter&) = delete;

  bool opened() const { return f_ != nullptr; }
  /// Room for `n` samples' bytes; Commit(n) keeps them.
  uint8_t* Space(int n) {
    if (held_.size() < used_ + 2 * size_t(n)) held_.resize(std::max(used_ + 2 * size_t(n), 2 * held_.size()));
    return held_.data() + used_;
  }
  void Commit(int n) {
    used_ += 2 * size_t(n);
    // Large writes: the file system's cost is per call as much as per byte.
    if (seekable_ && used_ >= kChunk) Flush();
  }
  /// Completes the file with `n` samples; false when it could not be written.
  bool Finish(uint32_t n) {
    if (!f_) return false;
    const std::string head = WaveHeader(n);
    if (seekable_) {
      Flush();
      const long end = std::ftell(f_);
      ok_ = ok_ && end >= 0 && std::fseek(f_, 0, SEEK_SET) == 0 &&
            std::fwrite(head.data(), 1, head.size(), f_) == head.size() && std::fseek(f_, end, SEEK_SET) == 0;
    } else {
      std::copy(head.begin(), head.end(), held_.begin());
      Flush();
    }
    // Closed where the samples end: what an earlier, longer preview left past it is cut.
    ok_ = tc::CloseRewritten(f_) && ok_;
    f_ = nullptr;
    return ok_;
  }

 private:
  static constexpr size_t kChunk = size_t(1) << 16;
  void Flush() {
    ok_ = ok_ && std::fwrite(held_.data(), 1, used_, f_) == used_;
    used_ = 0;
  }
  FILE* f_ = nullptr;
  bool seekable_ = true, ok_ = true;
  std::vector<uint8_t> held_ = std::vector<uint8_t>(kChunk + 1024);  ///< bytes not yet written: all of them when the output cannot seek
  size_t used_ = 0;
};

/// One pass over the song; its samples go to `out` when there is one.
Pass Render(const tunerender::Bank& bank, const std::vector<uint8_t>& song, int scale, int voices, int log_level,
            const std::string& song_path, WaveWriter* out) {
  tunerender::Synth synth(bank, voices, log_level);
  synth.StartSong(song, scale);
  Pass p;
  int status = 0;
  int32_t block[256];
  uint8_t scratch[2 * 256];
  for (bool more = true; more;) {
    uint8_t* wave = out ? out->Space(256) : scratch;
    const int before = status;
    const int got = synth.RenderBlock(block, 256, &status);
    // The samples before the block's last carry the status from before the block.
    int keep = got - 1;
    if (p.samples + keep > kMaxSamples)
      throw Failure{Format("\nError: song %s renders longer than one hour\n", song_path.c_str())};
    if (synth.stalled())
      throw Failure{Format("\nError: tempo 0 in song %s: it would never end\n", song_path.c_str())};
    // The block's last sample is not kept when the song ended on it.
    if (status & (tunerender::kTimedOut | tunerender::kSilent)) {
      more = false;
    } else {
      if (p.samples + keep >= kMaxSamples)
        throw Failure{Format("\nError: song %s renders longer than one hour\n", song_path.c_str())};
      ++keep;
    }
    const int stopped = (before & tunerender::kStopped ? got - 1 : 0) + (more && (status & tunerender::kStopped));
    p.Take(block, keep, stopped, wave);
    if (out) out->Commit(keep);
  }
  p.errors = synth.errors();
  p.warnings = synth.warnings();
  p.log = synth.log();
  return p;
}

/// The song source with a scale record put before its first data row (replacing an earlier one).
std::string NormalizedSong(const std::string& song_path, int scale) {
  std::ifstream in(tc::NativePath(song_path), std::ios::binary);
  if (!in) throw Failure{Format("\nError: unable to open input song file %s\n", song_path.c_str())};
  std::string out, line;
  bool placed = false;
  while (std::getline(in, line)) {
    std::string body = line;
    bool had_cr = !body.empty() && body.back() == '\r';
    if (had_cr) body.pop_back();
    size_t dot = body.find('.');
    if (!placed && dot != std::string::npos && strncasecmp(body.c_str() + dot, ".db1", 4) == 0) {
      placed = true;
      out += "; The following line is a scale factor. It must be the first line\n";
      out += "; of data in a song.\n";
      out += "; There must be exactly 3 hexadecimal bytes on this line.\n";
      out += Format(".DB1 0feh, %03xh, %03xh   ; scale factor = %d\n", scale & 255, scale >> 8, scale);
      std::vector<uint8_t> first;
      SongLineValues(body.substr(dot + 4), &first);
      if (!first.empty() && first[0] == 0xFE) continue;
    }
    out += line + "\n";
  }
  return out;
}

int Run(int argc, char** argv) {
  std::printf("\n%s\n", kVersion);
  std::vector<std::string> args = tc::ProgramArgs(argc, argv);
  if (args.empty()) {
    std::fputs("\ntunerender -s file  -i file -o file [-r file] [-n file2] ...\n", stdout);
    std::fputs("\n-s file   specify name of song .mca file\n", stdout);
    std::fputs("-i file     specify name of instrument .mca file\n", stdout);
    std::fputs("-o file     specify name of output .wav file\n", stdout);
    std::fputs("-r file     specify name of results log file\n", stdout);
    std::fputs("-a file     append results to log file\n", stdout);
    std::fputs("-n file     specify name of normalized .mca file to write\n", stdout);
    std::fputs("-l 1|2|3\tspecify level of logging detail (3=default)\n", stdout);
    std::fputs("-v 1..32\tspecify number of voices (8=default)\n", stdout);
    return 1;
  }
  std::string song_path, bank_path, wave_path, log_path, norm_path;
  bool append = false, have_log = false;
  int level = 3, voices = 8;
  char awaiting = 0;
  for (const std::string& a : args) {
    if (!a.empty() && a[0] == '-') {
      char letter = a.size() > 1 ? char(std::tolower(static_cast<unsigned char>(a[1]))) : 0;
      if (awaiting) return tc::Fail(Format("\nError: expected argument after switch: -%c\n", awaiting));
      std::string rest = a.size() > 2 ? a.substr(2) : "";
      switch (letter) {
        case 's': case 'i': case 'o': case 'r': case 'a': case 'n': awaiting = letter; break;
        case 'l':
          if (rest.empty()) awaiting = 'l';
          else if (rest == "1" || rest == "2" || rest == "3") level = rest[0] - '0';
          else return tc::Fail("\nError: expected 1,2 or 3 after -l switch\n");
          break;
        case 'v':
          if (rest.empty()) awaiting = 'v';
          else if (!std::isdigit(static_cast<unsigned char>(rest[0])))
            return tc::Fail("\nError: expected numeric value after -v switch\n");
          else voices = int(std::min(std::strtol(rest.c_str(), nullptr, 10), 1000L));
          break;
        default: return tc::Fail(tc::UnknownArgument(a));
      }
      continue;
    }
    switch (awaiting) {
      case 's': song_path = a; break;
      case 'i': bank_path = a; break;
      case 'o': wave_path = a; break;
      case 'r': case 'a': log_path = a, append = awaiting == 'a', have_log = true; break;
      case 'n': norm_path = a; break;
      case 'l':
        if (a != "0" && a != "1" && a != "2" && a != "3") return tc::Fail("\nError: -l argument must be 1, 2 or 3.\n");
        level = a[0] - '0';
        break;
      case 'v':
        if (!std::isdigit(static_cast<unsigned char>(a[0]))) return tc::Fail("\nError: expected numeric value after -v switch\n");
        voices = int(std::min(std::strtol(a.c_str(), nullptr, 10), 1000L));
        break;
      default: return tc::Fail(tc::UnknownArgument(a));
    }
    awaiting = 0;
  }
  if (awaiting) return tc::Fail(Format("\nError: expected argument after switch: -%c\n", awaiting));
  if (song_path.empty()) return tc::Fail("\nError: no song file specified\n");
  if (bank_path.empty()) return tc::Fail("\nError: no instrument file specified\n");
  if (wave_path.empty()) return tc::Fail("\nError: no wave file specified\n");
  if (voices < 1 || voices > kMaxVoices)
    return tc::Fail(Format("\nError: illegal number of voices, must be between 1 and %d\n", kMaxVoices));
  if (!have_log) level = 0;

  try {
    std::vector<uint8_t> song = ReadSongFile(song_path);
    tunerender::Bank bank = ReadInstrumentFile(bank_path);
    const bool scaled = song.size() > 3 && song[0] == 0xFE;
    std::vector<uint8_t> stream(song.begin() + (scaled ? 3 : 0), song.end());
    int scale = scaled ? song[1] + 256 * song[2] : 256;
    const bool normalize = !norm_path.empty();
    if (normalize) scale = 256;
    Pass pass;
    if (normalize) {
      pass = Render(bank, stream, scale, voices, level, song_path, nullptr);
      scale = tunerender::NormalScale(pass.top[0], pass.top[7]);
    }
    {
      WaveWriter wave(wave_path);
      pass = Render(bank, stream, scale, voices, level, song_path, wave.opened() ? &wave : nullptr);
      if (!wave.Finish(uint32_t(pass.samples)))
        throw Failure{Format("\nError: unable to open wave file for output: %s\n", wave_path.c_str())};
    }
    const double seconds = pass.samples / 8000.0;
    size_t size = song.size();
    if (normalize) {
      if (!scaled) size += 3;
      if (!tc::WriteWholeFile(norm_path, NormalizedSong(song_path, scale)))
        throw Failure{Format("\nError: unable to open normalized output file %s\n", norm_path.c_str())};
    }
    if (level > 0) {
      FILE* f = tc::OpenFile(log_path, append ? "ab" : "wb");
      if (!f)
        throw Failure{Format(append ? "\nError: unable to open log file for append: %s\n"
                                    : "\nError: unable to open log file for output: %s\n",
                             log_path.c_str())};
      std::string r = Format("%s\n\n", kVersion) + Format("%d bytes in encoded file\n", int(size)) +
                      Format("%.3f seconds\n", seconds) +
                      Format("%.0f bits per second\n", seconds > 0 ? std::floor(size * 8 / seconds) : 0.0) +
                      Format("%d errors during synthesis\n", pass.errors) +
                      Format("%d warnings during synthesis\n", pass.warnings) +
                      Format("%d overflows detected\n", pass.overflows) +
                      Format("%d clipped samples detected\n", pass.clipped) +
                      Format("%d samples of initial silence\n", pass.initial) +
                      Format("%d samples of trailing silence\n", pass.trailing) +
                      Format("%d samples added to wave file after stop command\n", pass.after_stop);
      if (level >= 2) r += "\n" + pass.log;
      bool ok = std::fwrite(r.data(), 1, r.size(), f) == r.size();
      if (std::fclose(f) != 0 || !ok)
        throw Failure{Format("\nError: unable to open log file for output: %s\n", log_path.c_str())};
    }
    return 0;
  } catch (const Failure& f) {
    // No preview, normalized song or fresh results log may pass for this run's: the
    // builder judges a run by the files it finds.
    tc::RemovePartialOutput(wave_path);
    if (!norm_path.empty()) tc::RemovePartialOutput(norm_path);
    if (level > 0 && !append) tc::RemovePartialOutput(log_path);
    return tc::Fail(f.message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    return tc::Fail(std::string("\nError: ") + e.what() + "\n");
  }
}
