// Every output of the coders and the song renderer on a fixed corpus (speech of
// two voices at each coder's rates, every option that changes coding, a MIDI
// song) hashed and compared with the table in hashes/. GOLDEN_UPDATE=1 rewrites
// the table from the build under test; do that only where bytes are meant to change.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// Runs the coders and the song renderer over synthesised inputs and sets of options, and hashes
// the files they leave. Each test collects its hashes in a local Table, and Check, called last,
// compares them with the stored table or rewrites it. Inputs are made in the test's temporary
// folder first, since the tools get bare file names and run there. Output names are reused from
// run to run, so a file must be added to the table before the next run replaces it. The fixed
// clock, one day after the epoch, keeps time stamps out of the hashes.
const th::Env kFixedClock = {{"SOURCE_DATE_EPOCH", "86400"}};

// `name` becomes part of file names and table keys, so renaming a voice orphans its stored
// entries.
struct Voice {
  const char* name;
  std::vector<std::string> espeak;  // voice and speed
  const char* text;
};

const Voice kVoices[] = {
    {"m", {"-v", "en", "-s", "160"}, "The quick brown fox jumps over the lazy dog."},
    {"f", {"-v", "en+f3", "-s", "230"}, "Seven silver ships sailed, sharply, toward the shore!"},
};

/// Writes `<voice>_<rate>.wav` in `dir` for every voice: espeak-ng, then sox
/// to 16-bit mono at `rate` without dither, so that the bytes never vary.
void MakeCorpus(const th::TempDir& dir, int rate) {
  // RequireTool has already recorded a failure when it returns "", so the assertion only stops an
  // empty program name from being run.
  std::string espeak = th::RequireTool("espeak-ng", "espeak-ng");
  std::string sox = th::RequireTool("sox", "sox");
  ASSERT_FALSE(espeak.empty() || sox.empty());
  for (const Voice& v : kVoices) {
    std::vector<std::string> args = v.espeak;
    // Every voice goes through the same said.wav, so sox has to convert it before the next voice
    // is spoken.
    args.insert(args.end(), {"-w", "said.wav", v.text});
    th::RunResult r = th::Run(espeak, args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = std::string(v.name) + "_" + std::to_string(rate) + ".wav";
    r = th::Run(sox, {"-D", "said.wav", "-r", std::to_string(rate), "-c", "1", "-b", "16", out}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// 64-bit FNV-1a: xor the byte in, then multiply, wrapping modulo 2^64. The loop variable is
// unsigned so that bytes from 0x80 up are not sign-extended into the high bits. An empty string
// gives the starting constant, which looks like any other hash, so Add tests for emptiness itself.
uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

/// Hashes of the files a test made, compared at the end with hashes/<table>.txt.
class Table {
 public:
  explicit Table(std::string name) : path_(std::string(GOLDEN_DIR) + "/" + name + ".txt") {}

  // The file is read at once, so its name is free for the next run. Keys must be unique within a
  // table, since a second Add with the same key replaces the first hash, and must hold no white
  // space, because Check splits the stored lines at it.
  void Add(const th::TempDir& dir, const std::string& file, const std::string& key) {
    const std::string bytes = th::ReadFile(dir / file);
    // ReadFile returns "" for a missing file as well as an empty one, so this catches both. The
    // test carries on and can report further files.
    EXPECT_FALSE(bytes.empty()) << key << ": no " << file;
    // Sixteen digits and the terminating NUL; the zero padding makes a hash of 0xabc come out as
    // 0000000000000abc.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(bytes)));
    got_[key] = hex;
  }

  // Compares in both directions: a stored key that was not made, a changed hash and a new key that
  // is not stored each fail separately, so one run lists all the differences. The map writes the
  // keys in sorted order, which keeps a rewritten table easy to compare with the old one.
  void Check() const {
    const char* update = std::getenv("GOLDEN_UPDATE");
    // Unset, empty and "0" all mean compare; any other value rewrites the table and returns
    // without checking anything.
    if (update && *update && std::string(update) != "0") {
      std::ofstream out(path_);
      for (const auto& [k, h] : got_) out << k << " " << h << "\n";
      return;
    }
    std::map<std::string, std::string> want;
    std::istringstream in(th::ReadFile(path_));
    std::string k, h;
    while (in >> k >> h) want[k] = h;
    // A missing table reads as empty; stopping here gives one message instead of one for each key
    // made.
    ASSERT_FALSE(want.empty()) << "no table " << path_;
    for (const auto& [key, hash] : want) {
      auto it = got_.find(key);
      if (it == got_.end())
        ADD_FAILURE() << key << ": not made";
      else
        EXPECT_EQ(it->second, hash) << key << ": bytes changed";
    }
    for (const auto& [key, hash] : got_) EXPECT_TRUE(want.count(key)) << key << ": not in the table";
  }

 private:
  std::string path_;
  std::map<std::string, std::string> got_;
};

// `name` ends the table key, and `args` are the options under test, to which each test adds its
// file names.
struct Mode {
  const char* name;
  std::vector<std::string> args;
};

// Encodes each voice in each mode, then plays the coded file back. Three files are hashed per
// pair: the container, the raw synthesis written during encoding and the decoded WAV. With 23
// modes and two voices that makes 138 entries.
TEST(Golden, QuadrelAndQuadplay) {
  Table table("quadrel");
  th::TempDir dir;
  MakeCorpus(dir, 8000);
  MakeCorpus(dir, 9321);
  const Mode modes[] = {
      {"qz6", {}},
      {"qz4", {"-h4"}},
      {"qz1", {"-h1"}},
      {"qz2", {"-h2"}},
      {"qz12", {"-h12"}},
      {"celp", {"-h0"}},
      {"celp_l0", {"-h0", "-l0"}},
      {"qz6_l0", {"-l0"}},
      {"qz6_k1", {"-k1"}},
      {"qz6_k2", {"-k2"}},
      {"qz6_t0", {"-t0"}},
      {"qz6_p1", {"-p1"}},
      {"qz6_p2", {"-p2"}},
      {"qz6_f1", {"-f1"}},
      {"qz6_g", {"-g", "0.5"}},
      {"qz4_z1", {"-h4", "-z1"}},
      {"celp_z1", {"-h0", "-z1"}},
      {"adpcm", {"-c0"}},
      {"adpcm_p1d2", {"-c0", "-p1", "-d2"}},
      {"pcm2", {"-c2"}},
      {"pcm3", {"-c3", "-d1"}},
      {"pcm4", {"-c4"}},
      {"pcm8", {"-c8", "-p2", "-d1"}},
  };
  for (const Voice& v : kVoices) {
    for (const Mode& m : modes) {
      // Only the last option is looked at, so a mode that needs the 9321 Hz input must end in -z1:
      // {"-h4", "-z1"} takes m_9321.wav. The emptiness test comes first because back() on the
      // empty list of "qz6" would be undefined.
      const bool z1 = !m.args.empty() && m.args.back() == "-z1";
      const std::string in = std::string(v.name) + (z1 ? "_9321.wav" : "_8000.wav");
      const std::string key = std::string("quadrel_") + v.name + "_" + m.name;
      std::vector<std::string> args = m.args;
      args.insert(args.end(), {"-q", "syn.raw", in, "out.mca"});
      th::RunResult r = th::RunTool("quadrel", args, dir, "", kFixedClock);
      // A failed run leaves the test here, before Check, so an update never replaces the table
      // with a partial one.
      ASSERT_EQ(r.status, 0) << key << r.out;
      table.Add(dir, "out.mca", key + ".mca");
      table.Add(dir, "syn.raw", key + ".raw");
      r = th::RunTool("quadplay", {"-i0", "out.mca", "play.wav"}, dir);
      ASSERT_EQ(r.status, 0) << key << r.out;
      table.Add(dir, "play.wav", key + ".play.wav");
    }
  }
  table.Check();
}

/// `tone_<rate>.wav`: a loud sine from the first sample, so that the coder's
/// first subframe is not silent (speech starts after a pause).
void MakeTone(const th::TempDir& dir, int rate) {
  // sox's -n stands for no input file; the synth effect makes the samples itself, one second of
  // 440 Hz, which is 16000 samples at a rate of 16000.
  std::string sox = th::RequireTool("sox", "sox");
  ASSERT_FALSE(sox.empty());
  const std::string out = "tone_" + std::to_string(rate) + ".wav";
  th::RunResult r = th::Run(sox, {"-D", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", out, "synth", "1",
                                  "sine", "440", "vol", "0.6"},
                            dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
}

/// pulvex and the second family's build of it: encode to every output kind,
/// then decode each coded file again.
void PulvexCorpus(const std::string& program, const std::string& table_name,
                  const std::vector<std::string>& coded) {
  // `table_name` names the table file and also begins every key, while `coded` lists the
  // extensions of the coded formats. One key, for example, is tolvar_pulvex_tone_l.qzb.dec.wav.
  Table table(table_name);
  th::TempDir dir;
  MakeCorpus(dir, 16000);
  MakeCorpus(dir, 8000);
  MakeTone(dir, 16000);
  MakeTone(dir, 8000);
  const Mode modes[] = {
      {"default", {}},       {"h1", {"-h", "1"}},   {"h3", {"-h", "3"}},   {"h5", {"-h", "5"}},
      {"k1", {"-k", "1"}},   {"k2", {"-k", "2"}},   {"t0", {"-t", "0"}},   {"p1", {"-p", "1"}},
      {"l_p1e1", {"-l", "-p", "1", "-e", "1"}},     {"l", {"-l"}},        {"l_h2", {"-l", "-h", "2"}},
  };
  // The tone can join the voices by name alone, because MakeTone follows the same
  // <name>_<rate>.wav pattern as MakeCorpus.
  std::vector<std::string> inputs;
  for (const Voice& v : kVoices) inputs.push_back(v.name);
  inputs.push_back("tone");
  for (const std::string& name : inputs) {
    for (const Mode& m : modes) {
      // -l selects the 8000 Hz input and must stand first in a mode's options, as only front() is
      // tested: {"-l", "-h", "2"} reads m_8000.wav, {"-h", "3"} reads m_16000.wav.
      const bool narrow = !m.args.empty() && m.args.front() == "-l";
      const std::string in = name + (narrow ? "_8000.wav" : "_16000.wav");
      const std::string key = table_name + "_" + name + "_" + m.name;
      std::vector<std::string> args = m.args;
      args.insert(args.end(), {"-i", in});
      // One encoding run writes all the formats: {"s", "qzb"} becomes -o out.s -o out.qzb,
      // followed by -o out.wav.
      for (const std::string& c : coded) args.insert(args.end(), {"-o", "out." + c});
      args.insert(args.end(), {"-o", "out.wav"});
      th::RunResult r = th::RunTool(program, args, dir, "", kFixedClock);
      ASSERT_EQ(r.status, 0) << key << r.out;
      for (const std::string& c : coded) table.Add(dir, "out." + c, key + "." + c);
      table.Add(dir, "out.wav", key + ".wav");
      // This file is not named on the command line; the program has to leave it in its working
      // folder. It is hashed here, ahead of the decoding runs in the same folder.
      table.Add(dir, "_tmp3.raw", key + "._tmp3.raw");
      // Decoding repeats the mode's own options. dec.wav is shared by all formats, so it is hashed
      // inside the loop, under a key that holds the extension.
      for (const std::string& c : coded) {
        args = m.args;
        args.insert(args.end(), {"-i", "out." + c, "-o", "dec.wav"});
        r = th::RunTool(program, args, dir, "", kFixedClock);
        ASSERT_EQ(r.status, 0) << key << r.out;
        table.Add(dir, "dec.wav", key + "." + c + ".dec.wav");
      }
    }
  }
  table.Check();
}

TEST(Golden, Pulvex) { PulvexCorpus("pulvex", "pulvex", {"mca"}); }
// The slash in the program name leads to a subfolder of the build's programs; the table name has
// an underscore instead because it becomes a file name.
TEST(Golden, TolvarPulvex) { PulvexCorpus("tolvar/pulvex", "tolvar_pulvex", {"s", "qzb"}); }

// Takes each voice through three routes: WAV to all outputs, the .par file to a container, and the
// container back to WAV. Five files in five modes for two voices give 50 entries.
TEST(Golden, Lintrel) {
  Table table("lintrel");
  th::TempDir dir;
  MakeCorpus(dir, 8000);
  const Mode modes[] = {
      {"default", {}}, {"k1", {"-k", "1"}}, {"k2", {"-k", "2"}}, {"t0", {"-t", "0"}}, {"p1", {"-p", "1"}},
  };
  for (const Voice& v : kVoices) {
    for (const Mode& m : modes) {
      const std::string in = std::string(v.name) + "_8000.wav";
      const std::string key = std::string("lintrel_") + v.name + "_" + m.name;
      std::vector<std::string> args = m.args;
      args.insert(args.end(), {"-i", in, "-o", "out.par", "-o", "out.mca", "-o", "out.wav"});
      th::RunResult r = th::RunTool("lintrel", args, dir, "", kFixedClock);
      ASSERT_EQ(r.status, 0) << key << r.out;
      table.Add(dir, "out.par", key + ".par");
      table.Add(dir, "out.mca", key + ".mca");
      table.Add(dir, "out.wav", key + ".wav");
      args = m.args;
      // The container made from out.par has its own key and is not compared with out.mca, so the
      // two need not be equal.
      args.insert(args.end(), {"-i", "out.par", "-o", "par.mca"});
      r = th::RunTool("lintrel", args, dir, "", kFixedClock);
      ASSERT_EQ(r.status, 0) << key << r.out;
      table.Add(dir, "par.mca", key + ".par.mca");
      args = m.args;
      args.insert(args.end(), {"-i", "out.mca", "-o", "dec.wav"});
      r = th::RunTool("lintrel", args, dir, "", kFixedClock);
      ASSERT_EQ(r.status, 0) << key << r.out;
      table.Add(dir, "dec.wav", key + ".dec.wav");
    }
  }
  table.Check();
}

/// A song of four parts (piano chords, bass, flute, drums) over `bars` bars,
/// as midicsv text; the notes come from a fixed generator.
std::string SongCsv(int bars) {
  std::ostringstream csv;
  uint32_t seed = 2024;
  auto next = [&](uint32_t n) {
    // A linear congruential generator that relies on uint32_t wrapping modulo 2^32. The low eight
    // bits are dropped because they repeat with short periods. The result lies in 0 to n-1, and n
    // must not be zero.
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  // Ticks per quarter note. At 500000 microseconds a quarter, a bar is 1920 ticks or two seconds,
  // so six bars are 11520 ticks or 12 seconds.
  const int q = 480;
  csv << "0, 0, Header, 1, 5, " << q << "\n1, 0, Start_track\n1, 0, Tempo, 500000\n1, " << bars * 4 * q
      << ", End_track\n";
  struct Part {
    // `step` is the ticks between onsets, `low` and `span` bound the pitch, and `notes` is how
    // many are drawn per onset. Drums draw from 35 to 46. A program of -1 writes no program
    // change, as channel 9, counted from zero, is MIDI's percussion channel.
    int channel, program, step, low, span, notes;
  } parts[] = {{0, 0, 2 * q, 48, 24, 3}, {1, 33, q, 36, 12, 1}, {2, 73, q / 2, 67, 14, 1}, {9, -1, q / 4, 35, 12, 2}};
  int track = 2;
  for (const Part& p : parts) {
    csv << track << ", 0, Start_track\n";
    if (p.program >= 0) csv << track << ", 0, Program_c, " << p.channel << ", " << p.program << "\n";
    for (long t = 0; t < long(bars) * 4 * q; t += p.step) {
      std::vector<int> notes;
      for (int k = 0; k < p.notes; ++k) {
        int n = p.low + int(next(uint32_t(p.span)));
        bool seen = false;
        // A pitch drawn twice is kept once, so a piano chord may have one to three notes and no
        // note is started twice at the same tick. The number of draws stays the same either way.
        for (int o : notes) seen |= o == n;
        if (!seen) notes.push_back(n);
      }
      // One velocity, 40 to 119, for the whole chord. It is drawn after the pitches; changing the
      // order of the draws would change every later note.
      const int velocity = 40 + int(next(80));
      for (int n : notes) csv << track << ", " << t << ", Note_on_c, " << p.channel << ", " << n << ", " << velocity << "\n";
      // Notes end 10 ticks before the next onset, so a repeated pitch is released before it starts
      // again: a bass note at 0 ends at 470 and the next begins at 480.
      for (int n : notes) csv << track << ", " << t + p.step - 10 << ", Note_off_c, " << p.channel << ", " << n << ", 0\n";
    }
    csv << track << ", " << long(bars) * 4 * q << ", End_track\n";
    ++track;
  }
  csv << "0, 0, End_of_file\n";
  return csv.str();
}

// Builds the song (text, MIDI, container) and the instrument bank once, then renders them in each
// mode. Only the renderer's files are hashed, twelve in all, but a change in the earlier tools can
// show through them.
TEST(Golden, Tunerender) {
  Table table("tunerender");
  th::TempDir dir;
  const std::string csvmidi = th::RequireTool("csvmidi", "midicsv");
  ASSERT_FALSE(csvmidi.empty());
  dir.Write("song.csv", SongCsv(6));
  ASSERT_EQ(th::Run(csvmidi, {"song.csv", "song.mid"}, dir.path()).status, 0);
  th::RunResult r = th::RunTool("scorecast", {"song.mid", "song.mca", "SONG"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string lib = std::string(CHIPLIB_DIR) + "/data/music/instruments/standard/";
  std::string zones;
  for (const char* f : {"piano", "bass", "flute", "drums"}) zones += "\"" + lib + f + ".zon\"\n";
  dir.Write("zones.lst", zones);
  r = th::RunTool("bankmold", {"zones.lst", "bank", "BANK"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  const Mode modes[] = {{"v8", {}}, {"v1", {"-v", "1"}}, {"v4", {"-v", "4"}}, {"v32", {"-v", "32"}}};
  for (const Mode& m : modes) {
    const std::string key = std::string("tunerender_") + m.name;
    std::vector<std::string> args = {"-s", "song.mca", "-i", "bank.mca", "-o", "out.wav", "-n", "norm.mca"};
    args.insert(args.end(), m.args.begin(), m.args.end());
    r = th::RunTool("tunerender", args, dir, "", kFixedClock);
    ASSERT_EQ(r.status, 0) << key << r.out;
    table.Add(dir, "out.wav", key + ".wav");
    table.Add(dir, "norm.mca", key + ".norm.mca");
    // The same render without -n, hashed under its own key, so that both ways of calling the
    // program are covered.
    args = {"-s", "song.mca", "-i", "bank.mca", "-o", "plain.wav"};
    args.insert(args.end(), m.args.begin(), m.args.end());
    r = th::RunTool("tunerender", args, dir, "", kFixedClock);
    ASSERT_EQ(r.status, 0) << key << r.out;
    table.Add(dir, "plain.wav", key + ".plain.wav");
  }
  table.Check();
}

}  // namespace
