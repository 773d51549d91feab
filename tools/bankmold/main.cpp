// bankmold: builds an instrument bank (chip assembler source) from zone files,
// optionally keeping only the zones a song's note usage lists need.
#include <strings.h>

#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "block4/block4.h"
#include "songstream/song.h"
#include "toolscommon/format.h"
#include "toolscommon/numbers.h"
#include "toolscommon/paths.h"
#include "toolscommon/riffwave.h"
#include "zones.h"

namespace {

using tc::Format;

/// Ends the run: the message, and status 1.
struct Failure {
  std::string message;
};

/// A path from a list line: leading blanks skipped, an optional opening quote,
/// then the text up to the next quote or the line's end, trailing blanks cut.
std::string ListPath(const std::string& line) {
  size_t b = line.find_first_not_of(" \t");
  // A blank line gives an empty path, which callers skip.
  if (b == std::string::npos) return "";
  if (line[b] == '"') ++b;
  // With no closing quote, find gives npos, and npos - b is still longer than the line, so substr
  // takes the rest.
  std::string p = line.substr(b, line.find('"', b) - b);
  p.erase(p.find_last_not_of(" \t") + 1);
  return p;
}

/// One zone kept, in processing order.
struct Zone {
  // Program 128 is the one whose zones are looked up by note. Kind 0 stores one byte per sample, 1
  // stores encoded blocks and 2 a wavetable. Loop mode 0 plays once, 1 starts the table at the
  // loop, and other values keep the samples before the loop.
  int program = 0, lo = 0, hi = 0, kind = 0, loop_mode = 0;
  // Filled for kind 2 only, and compared only between zones of that kind.
  int cycles = 0, harmonics = 0;
  double tilt = 0, limit = 0;
  std::string wave;
  int level = 0, attack = 0, decay = 0, release = 0;
  // Label of the sample table, which several zones may share.
  std::string table;
};

/// Notes each program uses and how many zones cover them.
class Usage {
 public:
  // Has to run before the first call of Needed, because Mark sets a note's count back to 1 and
  // would wipe out any coverage already counted.
  void ReadList(const std::string& path) {
    std::vector<std::string> lines;
    if (!tc::ReadTextLines(path, &lines)) throw Failure{Format("\nError: unable to open usage list file %s\n", path.c_str())};
    for (const std::string& line : lines) {
      std::string file = ListPath(line);
      if (!file.empty()) ReadFile(file);
    }
  }

  /// Counts the zone's notes; true when it is the first to cover some used note.
  bool Needed(int program, int lo, int hi) {
    // A count of 0 is an unused note, 1 a used note without a zone, and 2 or more a used note
    // covered by count - 1 zones. The loop runs to the end even after a hit, since the reports
    // need every note counted. With 60..64 used, a zone 48..65 takes those five from 1 to 2 and is
    // needed; a later zone 60..62 takes three of them to 3 and is not.
    bool needed = false;
    for (int n = lo; n <= hi; ++n)
      if (count_[size_t(program)][size_t(n)] > 0 && ++count_[size_t(program)][size_t(n)] == 2) needed = true;
    return needed;
  }

  // Meaningful once all zones have passed through Needed: a count still at 1 was never covered,
  // and 3 or more means at least two zones claimed the note.
  void WriteReports() const {
    Report([](int c) { return c == 1; }, "\n\n***** Some notes have no instrument data *****\n\n");
    Report([](int c) { return c >= 3; }, "\n\n***** Some notes are defined in more than one zone *****\n\n");
  }

 private:
  void ReadFile(const std::string& path) {
    std::vector<std::string> lines;
    if (!tc::ReadTextLines(path, &lines)) throw Failure{Format("\nError: unable to open usage text file %s\n", path.c_str())};
    std::printf("Including usage file %s\n", path.c_str());
    // Notes ahead of the first INST line belong to no program and are ignored.
    int program = -1;
    for (const std::string& line : lines) {
      if (line.rfind("INST", 0) == 0) {
        // A number past every program's (even past int's) is no program either.
        if (line.size() <= 5 || !tc::LeadingInt(line.c_str() + 5, INT_MIN, INT_MAX, &program)) program = -1;
        continue;
      }
      // Program 128 is allowed, as count_ has 129 rows; the check also keeps the index in Mark
      // within them.
      if (program < 0 || program > 128) continue;
      size_t at = 0;
      while (at < line.size()) {
        size_t end = line.find_first_of(" ,\t", at);
        if (end == std::string::npos) end = line.size();
        // Neighbouring separators give end == at, so Mark never gets an empty piece and may read
        // its first character.
        if (end > at) Mark(line.substr(at, end - at), program);
        at = end + 1;
      }
    }
  }

  void Mark(const std::string& piece, int program) {
    // A piece with no number in front (stray text) marks nothing rather than note 0.
    if (!(std::isdigit(static_cast<unsigned char>(piece[0])) || piece[0] == '-')) return;
    int first = 0, last = 0;
    // The search starts at 1 so that a leading minus stays part of the first number instead of
    // splitting the piece.
    size_t dash = piece.find('-', 1);
    // Without a dash both ends are read from the same text, so "67" marks note 67 alone.
    bool read = tc::LeadingInt(piece.c_str(), 0, 127, &first) &&
                tc::LeadingInt(dash == std::string::npos ? piece.c_str() : piece.c_str() + dash + 1, 0, 127, &last);
    // A bad piece such as "64-60" is reported and dropped, and the run goes on with the next
    // piece.
    if (!read || last < first) {
      std::printf("Error: illegal note range for instrument %d: %s\n", program, piece.c_str());
      return;
    }
    // Assigning 1 rather than adding keeps a note named twice from looking covered.
    for (int n = first; n <= last; ++n) count_[size_t(program)][size_t(n)] = 1;
  }

  // Folds neighbouring notes that satisfy pick into runs, so 60, 61, 62 and 67 print as " 60-62
  // 67". Programs without a match are left out, and the heading appears only ahead of the first
  // program that has one.
  template <typename Pick>
  void Report(Pick pick, const char* heading) const {
    bool headed = false;
    for (int p = 0; p <= 128; ++p) {
      std::string runs;
      for (int n = 0; n < 128; ++n) {
        if (!pick(count_[size_t(p)][size_t(n)])) continue;
        int last = n;
        while (last + 1 < 128 && pick(count_[size_t(p)][size_t(last + 1)])) ++last;
        runs += Format(" %-d", n);
        if (last > n) runs += Format("-%-d", last);
        // Resumes after the run, so its notes are not listed again.
        n = last;
      }
      if (runs.empty()) continue;
      if (!headed) std::fputs(heading, stdout);
      headed = true;
      std::printf("INST %03d (%s)\n%s\n\n", p, song::ProgramName(p), runs.c_str());
    }
  }

  // Indexed by program, then note; starts at zero, meaning unused.
  std::array<std::array<int, 128>, 129> count_{};
};

/// The bank being built.
class Builder {
 public:
  // A null usage keeps every zone. The heads start at -1 because 0 is a valid index into zones_.
  explicit Builder(Usage* usage) : usage_(usage) { heads_.fill(-1); }

  void ReadZoneFile(const std::string& path) {
    std::vector<std::string> lines;
    if (!tc::ReadTextLines(path, &lines)) throw Failure{Format("\nError: unable to open .zon file %s\n", path.c_str())};
    std::printf("Process zone file %s\n", path.c_str());
    size_t cut = path.find_last_of("/\\");
    // The folder keeps its trailing separator so a wave name can be appended directly; it is empty
    // for a bare file name.
    std::string folder = cut == std::string::npos ? "" : path.substr(0, cut + 1);
    // Starts afresh for each file, so a program that continues in a second file begins a new list
    // there and draws the replacement warning.
    int previous = -1;
    size_t at = 0;
    while (true) {
      while (at < lines.size() && lines[at].rfind("ZONE", 0) != 0) ++at;
      if (at >= lines.size()) return;
      // A block is the ZONE line and eleven more, so the line at + 11 must exist before l[10] is
      // read.
      if (at + 11 >= lines.size()) Bad(path, "a zone block cut short");
      // l[0] is the program, l[1] the note range, l[2] the quoted wave, l[3] the kind, l[4] the
      // loop mode or wavetable values, l[5] the envelope switch, and l[6] to l[10] attack, decay,
      // an ignored value, release and level.
      const std::string* l = &lines[at + 1];
      // Advanced before the zone is judged, so the continue for an unneeded zone moves on to the
      // next block.
      at += 12;
      Zone z;
      double attack = 0, decay = 0, unused = 0, release = 0, level = 0;
      int env = 0;
      if (std::sscanf(l[0].c_str(), "%d", &z.program) != 1) Bad(path, "no program number");
      if (z.program < 0 || z.program > 128) Bad(path, "a program outside 0..128");
      if (std::sscanf(l[1].c_str(), "%d %d", &z.lo, &z.hi) != 2) Bad(path, "no note range");
      if (z.lo < 0 || z.lo > 127 || z.hi < 0 || z.hi > 127) Bad(path, "a note outside 0..127");
      size_t q1 = l[2].find('"'), q2 = q1 == std::string::npos ? q1 : l[2].find('"', q1 + 1);
      if (q2 == std::string::npos || q2 == q1 + 1) Bad(path, "no wave file name");
      z.wave = ResolveWave(folder, l[2].substr(q1 + 1, q2 - q1 - 1));
      if (std::sscanf(l[3].c_str(), "%d", &z.kind) != 1 || z.kind < 0 || z.kind > 2) Bad(path, "a kind outside 0..2");
      if (z.kind == 2) {
        if (std::sscanf(l[4].c_str(), "%d %d %lf %lf", &z.cycles, &z.harmonics, &z.tilt, &z.limit) != 4)
          Bad(path, "no wavetable values");
        // A wavetable is made from the loop alone, so it always takes the looping path in
        // MakeTable.
        z.loop_mode = 1;
        if (z.cycles <= 0) z.cycles = 1;
        if (z.harmonics <= 0) z.harmonics = 32;
        // The sign of the limit does not matter, and zero selects 96.
        z.limit = std::fabs(z.limit);
        if (z.limit == 0) z.limit = 96;
      } else if (std::sscanf(l[4].c_str(), "%d", &z.loop_mode) != 1) {
        Bad(path, "no loop mode");
      }
      // All six values must be present even when the envelope switch is 0 and the rates go unused.
      if (std::sscanf(l[5].c_str(), "%d", &env) != 1 || std::sscanf(l[6].c_str(), "%lf", &attack) != 1 ||
          std::sscanf(l[7].c_str(), "%lf", &decay) != 1 || std::sscanf(l[8].c_str(), "%lf", &unused) != 1 ||
          std::sscanf(l[9].c_str(), "%lf", &release) != 1 || std::sscanf(l[10].c_str(), "%lf", &level) != 1)
        Bad(path, "an envelope value missing");
      bool clamped = false;
      z.level = bankmold::LevelByte(level, &clamped);
      if (clamped)
        std::printf("\n***** Warning: negative level of a program %d zone in %s taken as 0 dB\n", z.program,
                    path.c_str());
      if (env == 0) {
        z.attack = 255, z.decay = 0, z.release = 0;
      } else {
        z.attack = bankmold::AttackRate(attack);
        z.decay = bankmold::DecayRate(decay);
        z.release = bankmold::ReleaseRate(release);
      }
      // Comes before MakeTable, so the wave of a dropped zone is not opened for it and adds no
      // bytes.
      if (usage_ && !usage_->Needed(z.program, z.lo, z.hi)) continue;
      if (z.program != 128) {
        // Finish reads a program's list from its head until the program changes, so only an
        // unbroken run of zones forms one list. With programs 5, 5, 6, 5 the head of 5 moves to
        // index 3 and the first two records are not written.
        if (z.program != previous) {
          if (heads_[size_t(z.program)] >= 0)
            std::printf("\n***** Warning: zones of program %d (%s) in %s replace its earlier zone list\n", z.program,
                        song::ProgramName(z.program), path.c_str());
          // The size before push_back is the index this zone is about to get.
          heads_[size_t(z.program)] = int(zones_.size());
        }
      } else {
        // Zones of program 128 are found by their low note, so note 36 takes entry 164.
        heads_[size_t(128 + z.lo)] = int(zones_.size());
      }
      // Set for program 128 too, since such a zone also breaks the run that Finish walks.
      previous = z.program;
      // Runs before the push, so the search for a table to share sees only earlier zones.
      MakeTable(&z);
      zones_.push_back(z);
    }
  }

  /// The whole bank text after its first line; fills the byte counts.
  std::string Finish(const std::string& label) {
    std::string out = tables_;
    if (wavetables_ > 0) {
      out += "\t.RSEG WTSEG_BANK1, const\n";
      out += "\t.LNKCMD '-S CONST(WTSEG_BANK1>10000H%65536,WTSEG_BANK1<1FFFFH)'\n";
      out += "\t.ALIGN 8\n";
      out += wavetable_text_;
      out += "\n.DB2 0\n";
      // Each wavetable is 128 two-byte points, 256 bytes, and the closing zero adds 2.
      bank1_ = 256 * wavetables_ + 2;
    }
    out += Format("\t.PUBLIC %s\n", label.c_str()) + Format("\t.TYPE %s (.NOCHECK)\n", label.c_str()) +
           Format("\t.RSEG WTSEG_%s, const\n", label.c_str()) +
           Format(".LNKCMD  '-S CONST(WTSEG_%s<10000h)'\n", label.c_str()) + Format("%s:\n", label.c_str());
    // Entries 0..127 belong to programs and 128..255 to the notes of program 128; zero marks an
    // entry without zones.
    for (int e = 0; e < 256; ++e) out += heads_[size_t(e)] >= 0 ? Format(" .DB2 ZONELIST%03d\n", e) : " .DB2 0\n";
    // 256 entries of two bytes each.
    bank0_ = 512;
    for (int e = 0; e < 256; ++e) {
      int first = heads_[size_t(e)];
      if (first < 0) continue;
      out += Format("\nZONELIST%03d:\n", e);
      for (size_t i = size_t(first); i < zones_.size(); ++i) {
        // Zones lie in reading order, so a change of program ends the list.
        if (e < 128 && zones_[i].program != e) break;
        out += Record(zones_[i]);
        // Three bytes for range and kind, three for the table address and four for level and
        // rates.
        bank0_ += 10;
        // A note entry holds one record, so it needs no end mark.
        if (e >= 128) break;
      }
      if (e < 128) {
        // 255 can't be mistaken for another record, whose first byte is a note of at most 127.
        out += ".DB1 255\n";
        bank0_ += 1;
      }
    }
    out += ".END\n";
    return out;
  }

  // bank0_ and bank1_ are filled in by Finish, while unrestricted_ grows as ReadZoneFile writes
  // tables, so the totals are read after Finish.
  int bank0() const { return bank0_; }
  int bank1() const { return bank1_; }
  int unrestricted() const { return unrestricted_; }

 private:
  [[noreturn]] static void Bad(const std::string& path, const char* what) {
    throw Failure{Format("\nError: %s in .zon file %s\n", what, path.c_str())};
  }

  // A name with a separator is used as it stands and not joined to the zone file's folder. "t"
  // becomes "t.wav", and "a.b" becomes "a.b.wav" because its extension is not wav.
  static std::string ResolveWave(const std::string& folder, std::string name) {
    bool separator = name.find_first_of("/\\") != std::string::npos;
    std::string path = separator ? name : folder + name;
    std::string ext = tc::ExtensionOf(path);
    if (ext != "wav") path += ".wav";
    return path;
  }

  static std::string Record(const Zone& z) {
    const char* t = z.table.c_str();
    return Format(".DB1 %03d,%03d,", z.lo, z.hi) + Format("%1d,", z.kind) +
           Format(".LOW %s, .HIGH %s, .BYTE3 %s,", t, t, t) +
           Format("%03d,%03d,%03d,%03d\n", z.level, z.attack, z.decay, z.release);
  }

  // Points the zone at an existing table when an earlier zone has the same wave, kind and loop
  // mode, and otherwise writes a new one. The label goes out ahead of the data, so a wave fault
  // found later must end the run, which the Failure does.
  void MakeTable(Zone* z) {
    for (const Zone& o : zones_) {
      if (strcasecmp(o.wave.c_str(), z->wave.c_str()) == 0 && o.kind == z->kind && o.loop_mode == z->loop_mode &&
          (z->kind != 2 || (o.cycles == z->cycles && o.harmonics == z->harmonics && o.tilt == z->tilt &&
                            o.limit == z->limit))) {
        z->table = o.table;
        return;
      }
    }
    z->table = Format("wt%04d", next_table_++);
    if (z->kind == 2) {
      wavetable_text_ += z->table + ":\n";
      ++wavetables_;
    } else {
      // next_table_ has already moved on, so subtracting 1 gives the segment the same number as
      // its label.
      tables_ += Format(".RSEG WTSEG_%04d,const\n", next_table_ - 1);
      if (z->kind == 1) tables_ += ".ALIGN 3\n";
      tables_ += z->table + ":\n";
    }
    std::printf("Opening %s\n", z->wave.c_str());
    tc::RiffWave w;
    const char* path = z->wave.c_str();
    switch (tc::ReadRiffWave(z->wave, &w)) {
      case tc::RiffFault::kNone: break;
      case tc::RiffFault::kCannotOpen: throw Failure{Format("\nError: unable to open wave file %s\n", path)};
      case tc::RiffFault::kShortRiff: throw Failure{Format("\nError 1: bad wave file %s\n", path)};
      case tc::RiffFault::kNotRiff: throw Failure{Format("\nError 2: bad wave file %s\n", path)};
      case tc::RiffFault::kShortForm: throw Failure{Format("\nError 3: bad wave file %s\n", path)};
      case tc::RiffFault::kNotWave:
      case tc::RiffFault::kNoFmt: throw Failure{Format("\nError 4: bad wave file %s\n", path)};
      case tc::RiffFault::kNoData: throw Failure{Format("\nError 5: bad wave file %s\n", path)};
      case tc::RiffFault::kShortSmpl: throw Failure{Format("\nError 6: bad wave file %s\n", path)};
    }
    if (w.format != 1 || w.channels != 1 || w.bits != 16)
      throw Failure{Format("\nError 7: wave file %s is not 16-bit mono PCM\n", path)};
    const std::vector<int16_t> x = w.Samples16();
    int64_t n = int64_t(x.size()), s = 0, e = n;
    if (z->loop_mode != 0) {
      if (w.has_loop) {
        s = w.loop_start;
        // The chunk's loop end is the last sample played, while e is one past it: a loop of
        // 48..191 gives s = 48 and e = 192, or 144 samples. Widening first keeps the addition from
        // overflowing.
        e = int64_t(w.loop_end) + 1;
      } else {
        // Without a smpl chunk the whole wave is the loop.
        std::printf("no smpl chunk\n");
      }
      std::printf("loop_start = %6lld   loop_end = %6lld\n", (long long)s, (long long)e);
      // Also stops a looped zone with no samples, where s and e are both 0; the writers rely on s
      // < e <= n.
      if (e <= s || e > n) throw Failure{Format("\nError: loop points outside the samples of wave file %s\n", path)};
    }
    if (z->kind == 0) WriteZone8(*z, x, s, e);
    else if (z->kind == 1) WriteZone4(*z, x, s, e);
    else WriteWavetable(*z, x, s, e);
  }

  // Stores the upper byte of each sample. The value 128 opens the closing row, so a sample byte of
  // 128 is written as 129 to keep it from ending the sound early.
  void WriteZone8(const Zone& z, const std::vector<int16_t>& x, int64_t s, int64_t e) {
    size_t from = 0;
    // Rebases to the loop: s = 20 and e = 80 become from = 20, e = 60 and s = 0.
    if (z.loop_mode == 1) from = size_t(s), e -= s, s = 0;
    tc::ValueRows rows{&tables_, 8, "\n.DB1 %3d", ",%3d"};
    for (int64_t i = 0; i < e; ++i) {
      // Going through uint16_t makes the shift work on the raw bits, so -256 gives 255.
      int b = (uint16_t(x[from + size_t(i)]) >> 8) & 0xFF;
      rows.Add(b == 128 ? 129 : b);
    }
    unrestricted_ += int(e);
    if (z.loop_mode != 0) {
      // With one byte per sample, the sample number of the loop start is also its byte offset.
      tables_ += Format("\nLOOP = %s+%lld\n", z.table.c_str(), (long long)s);
      tables_ += "\n.DB1 128, 1, .LOW LOOP, .HIGH LOOP, .BYTE3 LOOP\n";
      unrestricted_ += 5;
    } else {
      tables_ += "\n.DB1 128, 0\n";
      unrestricted_ += 2;
    }
  }

  // Encodes blocks of up to 15 samples and pads the first so that the loop starts on a block
  // boundary, since its label can only stand between blocks.
  void WriteZone4(const Zone& z, const std::vector<int16_t>& x, int64_t s, int64_t e) {
    size_t from = 0;
    if (z.loop_mode == 1) from = size_t(s), e -= s, s = 0;
    // For s = 20 the pad is 10: the first block holds 10 fillers and 5 samples, the second 15, and
    // the loop opens the third. The outer remainder turns a pad of 15 into 0 when s is already a
    // multiple of 15.
    int64_t pad = (15 - s % 15) % 15, remaining = e;
    size_t next = from;
    int last = 0;
    while (remaining > 0) {
      int64_t n = std::min<int64_t>(remaining, 15 - pad);
      // s counts the samples left before the loop. The padding makes it reach exactly 0, and it is
      // negative from then on, so the label is written once.
      if (s == 0 && z.loop_mode != 0) tables_ += Format("\n%s_LS_:\n", z.table.c_str());
      uint8_t block[15];
      int count = 0;
      // 128 stands for a zero sample in the offset form built on the next line.
      for (int64_t i = 0; i < pad; ++i) block[count++] = 128;
      for (int64_t i = 0; i < n; ++i) block[count++] = uint8_t(((uint16_t(x[next++]) >> 8) + 128) & 0xFF);
      uint8_t bytes[block4::kBlockBytes];
      int nb = block4::EncodeBlock4(block, count, bytes);
      // The huge row length keeps a block's bytes on one row.
      tc::ValueRows rows{&tables_, 1 << 30, "\n.DB1 %3d", ",%3d"};
      for (int k = 0; k < nb; ++k) rows.Add(bytes[k]);
      unrestricted_ += nb;
      last = count;
      s -= n, remaining -= n, pad = 0;
    }
    // Goes by the sample count of the final block: 16 samples split into 15 and 1, so a zero byte
    // follows, while 17 end in a block of 2 and need none.
    if (last % 2) {
      tables_ += "\n.DB1 0\n";
      unrestricted_ += 1;
    }
    if (z.loop_mode != 0) {
      tables_ += Format("\nLOOP = %s_LS_\n", z.table.c_str());
      tables_ += "\n.DB1  1, .LOW LOOP, .HIGH LOOP, .BYTE3 LOOP\n";
      unrestricted_ += 4;
    } else {
      tables_ += "\n.DB1  0\n";
      unrestricted_ += 1;
    }
  }

  void WriteWavetable(const Zone& z, const std::vector<int16_t>& x, int64_t s, int64_t e) {
    int64_t n = e - s;
    if (n > 32767)
      throw Failure{Format("\nError: loop size in file %s larger than maximum (%d)\n", z.wave.c_str(), 32767)};
    if (n < 2) throw Failure{Format("\nError: loop size in file %s too small for a wavetable\n", z.wave.c_str())};
    // Kind 2 forces loop mode 1, so MakeTable has already checked that s and e lie inside x.
    std::vector<int16_t> loop(x.begin() + s, x.begin() + e);
    bool silent = false;
    std::vector<int> points = bankmold::WavetablePoints(loop, z.cycles, z.harmonics, z.tilt, z.limit, &silent);
    if (silent) std::printf("\n***** Warning: silent wavetable loop in file %s\n", z.wave.c_str());
    tc::ValueRows rows{&wavetable_text_, 8, "\n.DB2  %d", ",%d"};
    for (int p : points) rows.Add(p);
    wavetable_text_ += "\n\n";
  }

  // Not owned, and null when no usage list was given; it must outlive the builder.
  Usage* usage_;
  // Only appended to, because heads_ holds indices into it.
  std::vector<Zone> zones_;
  std::array<int, 256> heads_;
  // Kinds 0 and 1 go to tables_, each in its own segment; wavetables are gathered apart because
  // Finish puts them all into one segment.
  std::string tables_, wavetable_text_;
  int next_table_ = 0, wavetables_ = 0;
  int bank0_ = 0, bank1_ = 0, unrestricted_ = 0;
};

void PrintUsage() {
  std::fputs("\nbankmold <zone list file> <.mca file> <label> [-u <usage list file>]\n\n", stdout);
  std::fputs("<zone list file>          input text file with a series of lines containing\n", stdout);
  std::fputs("                          the names/paths of .zon files\n", stdout);
  std::fputs("<.mca file>               output name of assembly source file to create\n", stdout);
  std::fputs("<label>                   label of public name of instrument table\n", stdout);
  std::fputs("[-u <usage list file>]    optional list of .txt files with TUNELIST data\n", stdout);
  std::fputs("\n", stdout);
}

int Run(int argc, char** argv) {
  std::printf("\nBANKMOLD version %s\n", "1.6");
  // A wrong number of arguments prints the help and still returns 0.
  if (argc != 4 && argc != 6) {
    PrintUsage();
    return 0;
  }
  if (argc == 6 && strcasecmp(argv[4], "-u") != 0) {
    std::printf("\nUnknown option: %s\n", argv[4]);
    return 1;
  }
  std::string bank = argv[2];
  if (tc::ExtensionOf(bank) != "mca") bank += ".mca";
  // Declared outside the try so the handler can close it.
  FILE* out = nullptr;
  try {
    Usage usage;
    // Usage is read before any zone, as Needed depends on the marks.
    if (argc == 6) usage.ReadList(argv[5]);
    std::vector<std::string> list;
    if (!tc::ReadTextLines(argv[1], &list)) throw Failure{Format("\nError: unable to open input file %s\n", argv[1])};
    out = tc::OpenFile(bank, "wb");
    if (!out) throw Failure{Format("\nError: unable to open output file %s\n", bank.c_str())};
    std::printf("\ncreating output file %s...\n", bank.c_str());
    Builder builder(argc == 6 ? &usage : nullptr);
    for (const std::string& line : list) {
      std::string zon = ListPath(line);
      if (!zon.empty()) builder.ReadZoneFile(zon);
    }
    std::string text = ";[INSTRUMENTS V1.0]\n" + builder.Finish(argv[3]);
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
      out = nullptr;
      throw Failure{Format("\nError: unable to open output file %s\n", bank.c_str())};
    }
    // Already closed, so the handler must not close it again.
    out = nullptr;
    std::printf("\n%d bytes restricted to bank 0\n", builder.bank0());
    std::printf("%d bytes restricted to bank 1\n", builder.bank1());
    std::printf("%d unrestricted bytes\n", builder.unrestricted());
    if (argc == 6) usage.WriteReports();
    return 0;
  } catch (const Failure& f) {
    // Closed before the removal, since some systems refuse to delete an open file.
    if (out) std::fclose(out);
    // A bank cut short must not pass for one: the builder judges by the file.
    tc::RemovePartialOutput(bank);
    std::fputs(f.message.c_str(), stdout);
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
