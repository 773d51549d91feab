#include "core/compressone.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cmath>
#include <filesystem>
#include <set>

#include "compress_rig.h"
#include "core/volume.h"
#include "trackfix.h"
#include "wavfix.h"

namespace fs = std::filesystem;

namespace builder {
namespace {

using CompressOneTest = testing::CompressRig;
using testing::DecodeSyncBlock;

// One case of the table test: the project's family and the sound's settings go in, and the option
// file, the tool calls and the rate of the simulation are what must come out.
struct Row {
  bool second;
  std::string type;
  int rate, srcRate;
  int dyn, pre, de;
  bool silence, normalize, post;
  std::vector<std::string> options;  ///< temp.cmd; "<src>" the quoted source; empty: no option file
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;  ///< tools and arguments, in order
  // Rate in Hz that soxi must report for the simulation. It follows the sound's compression rate,
  // even in the QZH-2 row, where the resampler is given 4000 and the result still plays at 8000.
  unsigned simRate;
};

TEST_F(CompressOneTest, OptionFilesAndToolsOfBothFamilies) {
  const std::string soxi = th::RequireTool("soxi", "sox");
  th::RequireTool("speexenc", "speex");
  // Option lines shared by a family's coders. The names between # signs are passed on literally
  // and end up in the compressed source, where the assembly test below replaces them with real
  // ones.
  const std::vector<std::string> t0tail = {"-a", "const", "-s", "#segment#", "-n", "#label#"};
  const std::vector<std::string> t1tail = {"-a", "#flags#", "-s", "#section#", "-n", "#label#", "-z"};
  // Joins the options before the tail, the tail and those after it. The first list is taken by
  // value, so appending to it changes no shared list.
  auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b, std::vector<std::string> c) {
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
  };
  const std::vector<std::string> quadplay = {"-i0", "temp2.mca", "temp.wav"};
  // Each option string is one line of temp.cmd, so "-i" and the source share a line for QZL but
  // take two for QZW-3. The 44100 Hz source of QZH-2 is announced to the resampler as 22050 with a
  // target of 4000 instead of 8000: both pairs have the ratio 5.5125. In the second family "-l"
  // goes with the 8000 Hz rows, and for QZ-5 and QZM the post-filter flag is inverted: on gives
  // "-p0", off gives "-p1".
  const Row rows[] = {
      {false, "QZ-4", 9300, 22050, 1, 0, 0, true, false, true,
       cat({"-r", "temp.txt", "-c1", "-h4", "-z1", "-k1", "-t1"}, t0tail, {"temp.raw", "temp.mca"}),
       {{"resample", {"temp.raw", "temp", "22050", "9300"}}, {"quadrel", {"@temp.cmd"}}, {"quadplay", quadplay}},
       9300},
      {false, "QZH-2", 8000, 44100, 0, 0, 0, false, false, true,
       cat({"-r", "temp.txt", "-c1", "-h2", "-k0", "-t0"}, t0tail, {"temp.raw", "temp.mca"}),
       {{"resample", {"temp.raw", "temp", "22050", "4000"}}, {"quadrel", {"@temp.cmd"}}, {"quadplay", quadplay}},
       8000},
      {false, "QZM", 8000, 8000, 2, 0, 0, true, false, true,
       cat({"-r", "temp.txt", "-c1", "-h0", "-k2", "-t1"}, t0tail, {"temp.raw", "temp.mca"}),
       {{"resample", {"temp.raw", "temp", "8000", "8000"}}, {"quadrel", {"@temp.cmd"}}, {"quadplay", quadplay}},
       8000},
      {false, "8-BIT", 9300, 16000, 0, 2, 1, false, false, true,
       cat({"-r", "temp.txt", "-c8", "-z1", "-p2", "-d1", "-k0", "-t0"}, t0tail, {"temp.raw", "temp.mca"}),
       {{"resample", {"temp.raw", "temp", "16000", "9300"}}, {"quadrel", {"@temp.cmd"}}, {"quadplay", quadplay}},
       9300},
      {false, "4-BIT", 8000, 8000, 0, 1, 0, false, false, true,
       cat({"-r", "temp.txt", "-c0", "-p1", "-d0", "-k0", "-t0"}, t0tail, {"temp.raw", "temp.mca"}),
       {{"resample", {"temp.raw", "temp", "8000", "8000"}}, {"quadrel", {"@temp.cmd"}}, {"quadplay", quadplay}},
       8000},
      {false, "QZL", 8000, 8000, 0, 0, 0, true, false, true,
       cat({"-r", "temp.txt", "-i \"<src>\"", "-k0", "-t1"}, t0tail, {"-o temp.mca"}),
       {{"lintrel", {"@temp.cmd"}}, {"lintrel", {"-i", "temp2.mca", "-o", "temp.wav"}}},
       8000},
      {false, "QZW-3", 16000, 16000, 1, 0, 0, false, false, true,
       cat({"-r", "temp.txt", "-i", "\"<src>\"", "-h3", "-k1", "-t0"}, t0tail, {"-o temp.mca"}),
       {{"pulvex", {"@temp.cmd"}}, {"pulvex", {"-i", "temp2.mca", "-o", "temp.wav"}}},
       16000},
      // No post-filter line for the PCM coder: it would override "-p2".
      {true, "8-BIT", 16000, 16000, 0, 2, 1, true, false, true,
       cat({"-r", "temp.txt", "-i", "\"<src>\"", "-c8 -u", "-h", "-p2", "-d1", "-k0", "-t1"}, t1tail, {"-o temp.s"}),
       {{"rawpak", {"@temp.cmd"}}, {"rawpak", {"-i", "temp2.s", "-o", "temp.wav"}}},
       16000},
      {true, "4-BIT", 8000, 16000, 1, 0, 2, false, false, false,
       cat({"-r", "temp.txt", "-l", "-i", "\"<src>\"", "-c4", "-p0", "-d2", "-k1", "-t0"}, t1tail, {"-o temp.s"}),
       {{"rawpak", {"@temp.cmd"}}, {"rawpak", {"-i", "temp2.s", "-o", "temp.wav"}}},
       8000},
      {true, "QZ-5", 8000, 16000, 0, 0, 0, false, false, true,
       cat({"-r", "temp.txt", "-l", "-i", "\"<src>\"", "-h5", "-k0", "-t0"}, t1tail, {"-p0", "-o temp.s"}),
       {{"pulvex", {"@temp.cmd"}}, {"pulvex", {"-i", "temp2.s", "-o", "temp.wav"}}},
       8000},
      {true, "QZM", 8000, 16000, 0, 0, 0, false, false, false,
       cat({"-r", "temp.txt", "-l", "-i", "\"<src>\"", "-h0", "-k0", "-t0"}, t1tail, {"-p1", "-o temp.s"}),
       {{"pulvex", {"@temp.cmd"}}, {"pulvex", {"-i", "temp2.s", "-o", "temp.wav"}}},
       8000},
      {true, "QZP-7", 16000, 22050, 2, 0, 0, false, true, true, {},
       {{"levelgate", {"<src>", "temp.raw", "-k", "2", "-n"}},
        {"spexwrap", {"-i", "temp.spx", "-o", "temp.s", "-r", "temp.txt", "-a", "#flags#", "-s", "#section#", "-n",
                      "#label#", "-z", "-g", "125"}},
        {"spexplay", {"temp2.s", "temp.wav"}}},
       16000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE((row.second ? "second " : "first ") + row.type + " " + std::to_string(row.rate));
    fb.b.st.Project.Target = row.second ? kOstrel : kKelvane;
    Run("pulvex", row.second ? (realTolvar / "pulvex").string() : th::BinPath("pulvex"));
    const std::string src = Speech(row.srcRate);
    // Replaces the project's sound, so each row starts from version 2 with no earlier files. The
    // settings below are written through the reference into the project's own entry.
    SoundEntry& s = AddSound(row.type, row.rate, src, row.srcRate);
    s.DynRangeCmp = static_cast<int16_t>(row.dyn);
    s.Preemphasis = static_cast<int16_t>(row.pre);
    s.Deemphasis = static_cast<int16_t>(row.de);
    s.SilThresholding = row.silence;
    s.Normalize = row.normalize;
    s.PostFilterEnable = row.post;
    const std::vector<std::string> log = Compress();

    const std::vector<toolspy::Call> calls = toolspy::ReadLog((dir / "spy.log").string());
    ASSERT_EQ(calls.size(), row.calls.size());
    for (size_t k = 0; k < calls.size(); ++k) {
      EXPECT_EQ(calls[k].tool, row.calls[k].first);
      // A copy, because the table keeps the placeholder. Here it stands as a whole argument,
      // whereas in the option lines further down it sits inside quotes.
      std::vector<std::string> args = row.calls[k].second;
      for (std::string& a : args)
        if (a == "<src>") a = src;
      EXPECT_EQ(calls[k].args, args) << calls[k].tool;
      // The folder is resolved first, so that a symbolic link in the temporary path does not make
      // equal folders compare as different.
      EXPECT_EQ(fs::path(calls[k].cwd), fs::canonical(bin));
      EXPECT_EQ(calls[k].status, "0") << calls[k].tool;
    }
    // The encoder is recognised by its option file argument. The QZP-7 row has no such call, and
    // its empty option list asks for exactly that.
    const auto encoder = std::find_if(calls.begin(), calls.end(), [](const toolspy::Call& c) {
      return !c.args.empty() && c.args[0] == "@temp.cmd";
    });
    if (row.options.empty()) {
      EXPECT_EQ(encoder, calls.end());
    } else {
      ASSERT_NE(encoder, calls.end());
      std::string text;
      for (std::string line : row.options) {
        const size_t at = line.find("<src>");
        if (at != std::string::npos) line.replace(at, 5, src);
        text += line + "\n";
      }
      // The text comes from the spy's record of the call, since the chain has removed temp.cmd
      // from the work folder by now.
      ASSERT_EQ(encoder->files.size(), 1u);
      EXPECT_EQ(encoder->files[0].second, text);
    }

    // Rebuilds the expected status lines from the row. The raw file and resampling steps belong to
    // the first family, except for QZL and the 16000 Hz row, whose encoders read the source
    // themselves.
    std::vector<std::string> expectLog = {"Compressing file " + src + "..."};
    if (row.second && row.type == "QZP-7") expectLog.push_back("   ...preprocessing");
    if (!row.second && row.type != "QZL" && row.rate != 16000)
      expectLog.insert(expectLog.end(), {"   ...making temporary raw file", "   ...resampling "});
    expectLog.insert(expectLog.end(), {"   ...compressing ", "   ...decompressing to simulation file"});
    EXPECT_EQ(log, expectLog);

    EXPECT_TRUE(s.CmpCurrent);
    // The sound starts at version 2 and one compression makes it 3. Both file names carry the
    // handle and this new version, hence 14_3.
    EXPECT_EQ(s.Version, 3);
    EXPECT_EQ(s.CmpName, (dir / "proj/demo_cmp").string() + (row.second ? "/14_3.src" : "/14_3.mca"));
    EXPECT_EQ(s.SimName, (dir / "proj/demo_sim").string() + "/'hello'_14_3.wav");
    EXPECT_GT(s.CmpSize, 0);
    EXPECT_GT(s.CmpSeconds, 0.2f);
    EXPECT_GT(s.CmpBPS, 0.f);
    // The source stays as encoded; the volume went into the simulation only.
    const std::string cmp = th::ReadFile(s.CmpName);
    EXPECT_NE(cmp.find(row.second ? ".word" : ".db1"), std::string::npos);
    EXPECT_EQ(cmp.find("PL volume factor"), std::string::npos);
    const th::RunResult rate = th::Run(soxi, {"-r", s.SimName}, dir.path());
    EXPECT_EQ(rate.out, std::to_string(row.simRate) + "\n") << rate.err;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(fb.b.st.Project.ProjectModified);
  }

  // QZL in a second-family project: nothing runs, nothing changes.
  fb.b.st.Project.Target = kOstrel;
  // The rows above left this flag set; it is cleared so that the check below can show that nothing
  // changed.
  fb.b.st.Project.ProjectModified = false;
  SoundEntry& s = AddSound("QZL", 8000, Speech(8000), 8000);
  EXPECT_EQ(Compress(), std::vector<std::string>{});
  EXPECT_EQ(s.Version, 2);
  EXPECT_FALSE(fb.b.st.Project.ProjectModified);
  // The helper deleted the log before the run, so a missing log means that no tool was started.
  EXPECT_FALSE(fs::exists(dir / "spy.log"));
}

TEST_F(CompressOneTest, FailuresAndAbort) {
  fb.b.st.Project.Target = kKelvane;
  const std::string src = Speech(8000);
  const std::string cmpFolder = (dir / "proj/demo_cmp").string();
  // The status lines of a full first-family run. A failure is expected either as these lines plus
  // one error or, where the chain stops early, as the first few of them.
  const std::vector<std::string> head = {"Compressing file " + src + "...", "   ...making temporary raw file",
                                         "   ...resampling ", "   ...compressing ",
                                         "   ...decompressing to simulation file"};
  auto with = [&](std::string last) {
    std::vector<std::string> l = head;
    l.push_back(last);
    return l;
  };

  // An encoder that writes nothing: reported, and the sound is not current.
  Set("TOOLSPY_QUADREL", "exit:0");
  // The entry is replaced for each case, so the pointer is taken anew each time.
  SoundEntry* s = &AddSound("QZ-6", 8000, src, 8000);
  EXPECT_EQ(Compress(), with("Error: compression failed"));
  EXPECT_FALSE(s->CmpCurrent);
  // The version goes up for a failed attempt too.
  EXPECT_EQ(s->Version, 3);
  EXPECT_TRUE(fs::is_empty(cmpFolder));

  // A decoder that writes nothing: compressed all the same, and said so.
  Run("quadrel", th::BinPath("quadrel"));
  Set("TOOLSPY_QUADPLAY", "exit:0");
  s = &AddSound("QZ-6", 8000, src, 8000);
  EXPECT_EQ(Compress(), with("Error: unable to create simulation file"));
  EXPECT_TRUE(s->CmpCurrent);
  EXPECT_TRUE(fs::exists(s->CmpName));
  EXPECT_FALSE(fs::exists(s->SimName));
  Run("quadplay", th::BinPath("quadplay"));

  // A decoder that cannot be started: the same, with the encoder's figures.
  const fs::path decoder = bin / "quadplay";
  fs::rename(decoder, dir / "quadplay.spy");
  dir.Write("app/bin/quadplay", "not a program");
  fs::permissions(decoder, fs::perms::owner_all);
  s = &AddSound("QZ-6", 8000, src, 8000);
  EXPECT_EQ(Compress(), with("Error: unable to create simulation file"));
  EXPECT_TRUE(s->CmpCurrent);
  EXPECT_TRUE(fs::exists(s->CmpName));
  EXPECT_FALSE(fs::exists(s->SimName));
  EXPECT_GT(s->CmpSize, 0);
  EXPECT_GT(s->CmpBPS, 0.f);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  fs::rename(dir / "quadplay.spy", decoder);

  // An empty results file: current with figures of 0. Compressing a current
  // sound again removes its old files.
  dir.Write("empty.txt", "");
  // Runs the real encoder first and then puts an empty file over its results, so the compressed
  // source is good and just the figures are missing.
  Set("TOOLSPY_QUADREL", "run:" + th::BinPath("quadrel") + ";copy:" + (dir / "empty.txt").string() + ">temp.txt");
  // Copied now, because the next run gives the sound a new name. The sound is still current at
  // version 3 from the case above, which is why version 4 follows.
  const std::string oldCmp = s->CmpName;
  EXPECT_EQ(Compress(), std::vector<std::string>(head.begin(), head.end()));
  EXPECT_TRUE(s->CmpCurrent);
  EXPECT_EQ(s->Version, 4);
  EXPECT_EQ(s->CmpSize, 0);
  EXPECT_EQ(s->CmpSeconds, 0.f);
  EXPECT_EQ(s->CmpBPS, 0.f);
  EXPECT_FALSE(fs::exists(oldCmp));
  EXPECT_TRUE(fs::exists(s->CmpName) && fs::exists(s->SimName));
  Run("quadrel", th::BinPath("quadrel"));

  // No wave: nothing runs.
  dir.Write("not.wav", "RIFF....WAVEdata");
  // The text starts like a wave file but has no usable chunks, so the chain gives up while making
  // the raw file, before any tool starts.
  s = &AddSound("QZ-6", 8000, (dir / "not.wav").string(), 8000);
  EXPECT_EQ(Compress(), (std::vector<std::string>{"Compressing file " + (dir / "not.wav").string() + "...",
                                                  "   ...making temporary raw file", "Error: aborting"}));
  EXPECT_FALSE(s->CmpCurrent);
  EXPECT_FALSE(fs::exists(dir / "spy.log"));

  // An abort while the resampler runs ends the sound at the next tool.
  Set("TOOLSPY_RESAMPLE", "sleep:100;run:" + th::BinPath("resample"));
  fb.ui.onPump = [&] { fb.b.st.AbortRequested = true; };
  s = &AddSound("QZ-6", 8000, src, 8000);
  // The first three lines end with the resampling one; the encoder is neither announced nor
  // started.
  EXPECT_EQ(Compress(), std::vector<std::string>(head.begin(), head.begin() + 3));
  EXPECT_FALSE(s->CmpCurrent);
  EXPECT_EQ(toolspy::ReadLog((dir / "spy.log").string()).size(), 1u);
  // The abort flag is still set from the run before, so this one ends before its first status
  // line.
  EXPECT_EQ(Compress(), std::vector<std::string>{});
  fb.ui.onPump = nullptr;
  fb.b.st.AbortRequested = false;
}

// Reads a wave's loudness from sox, which prints its statistics to the error stream. The label is
// 18 characters long, and the number after it is turned into decibels: an amplitude of 0.1 gives
// 20 * log10(0.1) = -20.
double RmsDb(const std::string& sox, const std::string& wav) {
  const th::RunResult r = th::Run(sox, {wav, "-n", "stat"}, fs::path(wav).parent_path());
  const size_t at = r.err.find("RMS     amplitude:");
  EXPECT_NE(at, std::string::npos) << r.err;
  return at == std::string::npos ? 0 : 20 * std::log10(std::stod(r.err.substr(at + 18)));
}

// The simulation follows the volume: louder and quieter by what was asked.
TEST_F(CompressOneTest, ReSimulationAtNewVolumes) {
  const std::string sox = th::RequireTool("sox", "sox");
  for (const auto& [type, rate] : {std::pair<std::string, int>{"QZ-6", 8000}, {"8-BIT", 8000}, {"QZL", 8000}}) {
    SCOPED_TRACE(type);
    fb.b.st.Project.Target = kKelvane;
    SoundEntry* s = &AddSound(type, rate, Speech(8000), 8000);
    // Half of unity gain leaves headroom in the base simulation, which can then be doubled without
    // clipping.
    s->Volume = 50;
    Compress();
    ASSERT_TRUE(s->CmpCurrent);
    // The coders fill the range at unity gain, so past it the simulation
    // clips; sox scaling the base simulation clips the same way.
    const std::string base = (dir / "base.wav").string();
    fs::copy_file(s->SimName, base, fs::copy_options::overwrite_existing);
    const std::string cmp = s->CmpName;
    const int32_t size = s->CmpSize;
    for (int volume : {25, 100, 150, 200}) {
      SCOPED_TRACE(volume);
      // Name and version are read before the call, since a re-simulation writes a new file under
      // the next version and deletes this one. The compressed source must keep its name and size
      // throughout.
      const std::string old = s->SimName;
      const int version = s->Version;
      s->Volume = static_cast<int16_t>(volume);
      ReSimulateSound(fb.b, 1);
      ASSERT_TRUE(s->CmpCurrent);
      EXPECT_EQ(s->Version, version + 1);
      EXPECT_FALSE(fs::exists(old));
      EXPECT_EQ(s->CmpName, cmp);
      EXPECT_EQ(s->CmpSize, size);
      const std::string scaled = (dir / "scaled.wav").string();
      // The factor is relative to the base volume of 50: 25 gives 0.5 and 200 gives 4. The -D
      // option turns off sox's dither, which would add noise to the comparison.
      ASSERT_EQ(th::Run(sox, {"-D", base, scaled, "vol", std::to_string(volume / 50.0)}, dir.path()).status, 0);
      EXPECT_NEAR(RmsDb(sox, s->SimName), RmsDb(sox, scaled), 0.5);
      // Up to volume 100 nothing clips, so the level must move by the plain ratio: 25 against 50
      // is about -6 dB, and 100 against 50 about +6 dB. Beyond that clipping takes energy away,
      // and the scaled file is the sole reference.
      if (volume <= 100) {
        EXPECT_NEAR(RmsDb(sox, s->SimName) - RmsDb(sox, base), 20 * std::log10(volume / 50.0), 0.5);
      }
    }
  }
  // Not current: nothing. Second family: its sources have no ".db1" row, so
  // the sound is left for the next compression.
  SoundEntry& s = fb.b.st.Sounds[1];
  // The last sound of the loop is still in the project and current; clearing its flag is enough to
  // make the call do nothing.
  s.CmpCurrent = false;
  const int version = s.Version;
  ReSimulateSound(fb.b, 1);
  EXPECT_EQ(s.Version, version);
  fb.b.st.Project.Target = kOstrel;
  Run("pulvex", (realTolvar / "pulvex").string());
  AddSound("QZ-5", 8000, Speech(16000), 16000);
  Compress();
  SoundEntry& t1 = fb.b.st.Sounds[1];
  ASSERT_TRUE(t1.CmpCurrent);
  // The name is copied first, so the old simulation can still be looked up after the call. It must
  // be gone, because the sound no longer counts as compressed.
  const std::string sim = t1.SimName;
  ReSimulateSound(fb.b, 1);
  EXPECT_FALSE(t1.CmpCurrent);
  EXPECT_FALSE(fs::exists(sim));
}

// Replaces each name until none is left. The search restarts at the beginning after each step, so
// a replacement must not contain the name it stands for, or the loop would not end.
std::string Replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& names) {
  for (const auto& [from, to] : names) {
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  }
  return text;
}

// Gives the bytes from an offset on as values from 0 to 255. The cast matters where char is
// signed: 0xFF would otherwise become -1. An offset at or past the end gives an empty list.
std::vector<int> Bytes(const std::string& data, size_t from = 0) {
  std::vector<int> out;
  for (size_t i = from; i < data.size(); ++i) out.push_back(static_cast<unsigned char>(data[i]));
  return out;
}

// What the chips' tool chains make of a scaled source: asmolder assembles a
// first-family one with its lip-sync block, GNU as a second-family one.
TEST_F(CompressOneTest, ScaledSourcesAssemble) {
  using trackfile::KeyWord;
  const fs::path work = dir / "asm";
  fs::create_directories(work);
  {
    SCOPED_TRACE("first family");
    const SoundEntry& s = AddSound("QZ-6", 8000, Speech(8000), 8000);
    Compress();
    ASSERT_TRUE(s.CmpCurrent);
    // A track with six keys, whose times run up to 511 and percentages from 0 to 101, in no order
    // of time. The times above 255 need the high byte of a key as well.
    dir.Write("t.prj", testing::Track("config:: 1.0 2 3\n\n", {KeyWord(0, 50), KeyWord(300, 90), KeyWord(511, 101),
                                                                KeyWord(40, 10), KeyWord(7, 100), KeyWord(90, 0)}));
    // Seven values for six keys: the first is not part of the block, and the comparison with the
    // decoded block below starts at the second.
    const std::vector<int32_t> keys = ReadSyncKeys((dir / "t.prj").string());
    ASSERT_EQ(keys.size(), 7u);
    const std::string scaled = (dir / "scaled.mca").string();
    ASSERT_TRUE(ScaleDb1Volume(s.CmpName, scaled, 150, (dir / "t.prj").string()));
    EXPECT_NE(th::ReadFile(scaled).find(", -"), std::string::npos) << "no key byte written negative";
    // The sound linked at 100h on its own: the image from there is its stream.
    auto link = [&](const std::string& source) {
      // The compressed source still has its placeholder names, which must become real symbols
      // before the assembler can take it.
      th::WriteFile(work / "snd.mca", Replaced(th::ReadFile(source), {{"#label#", "SND"}, {"#segment#", "SEG_SND"}}));
      th::RunResult r = th::Run(th::BinPath("asmolder"), {"snd.mca"}, work);
      EXPECT_EQ(r.status, 0) << r.out;
      r = th::Run(th::BinPath("imagesmith"), {"-p", "100h", "-a", "snd.mco", "-b", "snd.bin"}, work);
      EXPECT_EQ(r.status, 0) << r.out;
      return Bytes(th::ReadFile(work / "snd.bin"), 0x100);
    };
    const std::vector<int> plain = link(s.CmpName), image = link(scaled);
    ASSERT_GT(plain.size(), 4u);
    // The gain sits in bytes 1 and 2, low byte first. Volume 150 multiplies it by 1.5, rounded to
    // the nearest: 0x4000, or 16384, becomes 24576, or 0x6000.
    const int gain = static_cast<int>(1.5 * (plain[1] | plain[2] << 8) + 0.5) & 0xFFFF;
    // The block adds its head and three bytes per key, here at least 3 + 3 * 6 = 21 bytes.
    ASSERT_GE(image.size(), plain.size() + 3 + 3 * (keys.size() - 1));
    // The scaled stream is checked in three parts: the first byte unchanged with the new gain
    // after it, then the lip-sync block from byte 3, and last the rest of the plain stream, which
    // must be moved but not altered.
    EXPECT_EQ(std::vector<int>(image.begin(), image.begin() + 3),
              (std::vector<int>{plain[0], gain & 0xFF, gain >> 8}));
    EXPECT_EQ(DecodeSyncBlock(image, 3), std::vector<int32_t>(keys.begin() + 1, keys.end()));
    EXPECT_EQ(std::vector<int>(image.end() - static_cast<long>(plain.size() - 3), image.end()),
              std::vector<int>(plain.begin() + 3, plain.end()));
  }

  const std::string as = th::RequireTool("as", "binutils"), objcopy = th::RequireTool("objcopy", "binutils");
  th::RequireTool("speexenc", "speex");
  fb.b.st.Project.Target = kOstrel;
  Run("pulvex", (realTolvar / "pulvex").string());
  for (const auto& [type, rate] : {std::pair<std::string, int>{"QZ-5", 8000}, {"8-BIT", 16000}, {"QZP-7", 16000}}) {
    SCOPED_TRACE("second family " + type);
    const SoundEntry& s = AddSound(type, rate, Speech(16000), 16000);
    Compress();
    ASSERT_TRUE(s.CmpCurrent);
    const std::string scaled = (dir / "scaled.s").string();
    ASSERT_TRUE(ScaleWordVolume(s.CmpName, scaled, 150, ""));
    // The placeholders become the standard data section with its usual flags, allocated and
    // writable, so GNU as has nothing to warn about and its error stream can be required to be
    // empty.
    const std::string text = Replaced(th::ReadFile(scaled), {{"#section#", ".data"}, {"#flags#", "aw"}, {"#label#", "QZ_HELLO"}});
    th::WriteFile(work / "snd.s", text);
    th::RunResult r = th::Run(as, {"snd.s", "-o", "snd.o"}, work);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Takes the bare bytes of the data section out of the object file, without headers or symbols.
    r = th::Run(objcopy, {"-O", "binary", "-j", ".data", "snd.o", "snd.bin"}, work);
    ASSERT_EQ(r.status, 0) << r.err;
    // The words the rows spell, little-endian, are the section's bytes.
    std::vector<int> words;
    // Collects the numbers of each .word row. Parsing begins 5 characters on, past the directive;
    // stoi skips blanks and stops at the comma, from where the next number is read.
    for (size_t p = 0, lf; (lf = text.find('\n', p)) != std::string::npos; p = lf + 1) {
      const std::string line = text.substr(p, lf - p);
      const size_t at = line.find(".word");
      if (at == std::string::npos) continue;
      for (size_t q = at + 5; q < line.size();) {
        words.push_back(std::stoi(line.substr(q)));
        const size_t c = line.find(',', q);
        q = c == std::string::npos ? line.size() : c + 1;
      }
    }
    ASSERT_GT(words.size(), 2u);
    std::vector<int> expect;
    // Each word gives its low byte and then its high byte: 4660, or 0x1234, becomes 0x34, 0x12.
    for (int w : words) expect.insert(expect.end(), {w & 0xFF, w >> 8});
    EXPECT_EQ(Bytes(th::ReadFile(work / "snd.bin")), expect);
    const std::string plain = th::ReadFile(s.CmpName);
    const size_t row = plain.find(".word");
    ASSERT_NE(row, std::string::npos);
    const int w1 = std::stoi(plain.substr(row + 5)), w2 = std::stoi(plain.substr(plain.find(',', row) + 1));
    // The gain is split over two words: its low byte is the low byte of the first, its high byte
    // the high byte of the second. With 0x34 and 0x12 there it is 4660, and volume 150 makes it
    // 6990. The result is capped at 65535, and the other halves of the two words play no part in
    // it.
    const int gain = std::min(65535, static_cast<int>(1.5 * ((w2 & 0xFF00) + (w1 & 0xFF)) + 0.5));
    EXPECT_EQ((words[1] & 0xFF00) + (words[0] & 0xFF), gain);
  }
}

// While another builder holds the work folder, a re-simulation works in a
// folder of its own and leaves the other's temporary files alone.
TEST_F(CompressOneTest, ReSimulationBesideAnotherBuildersRun) {
  SoundEntry& s = AddSound("QZ-6", 8000, Speech(8000), 8000);
  Compress();
  ASSERT_TRUE(s.CmpCurrent);
  // A flock lock belongs to the open file rather than to the process, so holding it through this
  // descriptor can play the other builder within one test. O_CLOEXEC keeps the descriptor from the
  // tools started meanwhile; a copy there would hold the lock beyond the close below.
  const int other = open((bin / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  // Marker texts under the names the chain itself uses for its temporary files, so any use of the
  // shared folder would overwrite or remove them.
  dir.Write("app/bin/temp.mca", "the other's");
  dir.Write("app/bin/temp.wav", "the other's");
  // Cleared by hand, because the re-simulation is called directly and not through the helper that
  // does it.
  fs::remove(dir / "spy.log");
  s.Volume = 150;
  ReSimulateSound(fb.b, 1);
  close(other);
  EXPECT_TRUE(s.CmpCurrent);
  EXPECT_TRUE(fs::exists(s.SimName));
  EXPECT_EQ(dir.Read("app/bin/temp.mca"), "the other's");
  EXPECT_EQ(dir.Read("app/bin/temp.wav"), "the other's");
  const std::vector<toolspy::Call> calls = toolspy::ReadLog((dir / "spy.log").string());
  // A re-simulation needs just the decoder, which must have run in a subfolder named after the
  // process id. That folder is gone again at the end.
  ASSERT_EQ(calls.size(), 1u);
  const fs::path own = fs::canonical(bin) / std::to_string(getpid());
  EXPECT_EQ(fs::path(calls[0].cwd), own);
  EXPECT_FALSE(fs::exists(own));
}

// A chain of a run with a side thread, busy at first: its old files are gone
// when it returns, its results (read there beside the decoder) are on it,
// the files it is done with and the tools' scratch files (one left by the
// last chain included) are out of the folder by then, wait in the run's kept
// folder beside what it keeps for the next chain, and go with the run.
TEST_F(CompressOneTest, ChainWithASideThread) {
  SoundEntry& s = AddSound("QZ-6", 8000, Speech(8000), 8000);
  Compress();
  ASSERT_TRUE(s.CmpCurrent);
  ASSERT_GT(s.CmpSize, 0);
  // Names and figures of the first run are copied, because the second run must delete these files
  // yet arrive at the same size and length.
  const std::vector<std::string> old = {s.CmpName, s.SimName};
  const int32_t size = s.CmpSize;
  const float seconds = s.CmpSeconds;
  // Stands for a scratch file that an earlier chain left behind; this chain has to move it out of
  // the work folder along with its own.
  dir.Write("app/bin/_tmp2.raw", "the last chain's");
  fs::remove(dir / "spy.log");
  SideWork side;
  int64_t cleared = 0;
  // Keeps the side thread busy at first, so the work the chain posts there has to queue. The time
  // stored at the end shows later that the chain did not return before this task was done.
  side.Post([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cleared = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count();
  });
  std::vector<std::string> log;
  const auto status = [&](const std::string& line) { log.push_back(line); };
  // The job is planned and run by hand here, as the threads and the kept folder are set through
  // the job and its hooks.
  std::optional<CompressJob> job = PlanCompression(fb.b, 1, bin.string(), status);
  ASSERT_TRUE(job);
  job->keepTemp = true;
  ChainHooks hooks{status, [] { return false; }, [] {}};
  hooks.side = &side;
  hooks.besideOnSide = true;
  const CompressResult r = RunCompressJob(*job, hooks);
  EXPECT_GT(cleared, 0);
  for (const std::string& f : old) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(r.compressed);
  EXPECT_EQ(r.size, size);  // the results, read beside the decoder
  EXPECT_EQ(r.seconds, seconds);
  EXPECT_TRUE(fs::exists(job->cmpName));
  EXPECT_TRUE(fs::exists(job->simName));
  // Resampler, encoder and decoder, one start each.
  EXPECT_EQ(toolspy::ReadLog((dir / "spy.log").string()).size(), 3u);
  const auto names = [](const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  };
  for (const std::string& n : names(bin)) {
    EXPECT_NE(n.rfind("_tmp", 0), 0u) << n;
    EXPECT_NE(n, "temp.txt");
    EXPECT_NE(n, "temp.raw");
  }
  // Waits for everything posted so far, so that no file is still on its way into the kept folder
  // when it is listed.
  side.WaitFor(side.Posted());
  std::set<std::string> kept;
  // Kept files other than temp.raw have a prefix that ends at the first dot, and it is cut off for
  // the comparison. temp.raw keeps its own name and is taken as it is, since the cut would leave
  // just "raw".
  for (std::string n : names(bin / "temp")) kept.insert(n == "temp.raw" ? n : n.substr(n.find('.') + 1));
  EXPECT_EQ(kept, (std::set<std::string>{"temp.raw", "temp.txt", "_tmp2.raw"}));
  RemoveKeptFiles(bin.string());
  // The helper looks for names that begin with "temp", so this also shows that the kept folder
  // itself is gone.
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// Old files deleted on a sweeping thread are waited for only when a new name
// is an old one; the others may still be there as the chain ends.
TEST_F(CompressOneTest, ChainWithASweepingThread) {
  for (const bool clash : {false, true}) {
    SCOPED_TRACE(clash);
    fb.b.st.Sounds.Clear();
    SoundEntry& s = AddSound("QZ-6", 8000, Speech(8000), 8000);
    Compress();
    ASSERT_TRUE(s.CmpCurrent);
    std::vector<std::string> log;
    const auto status = [&](const std::string& line) { log.push_back(line); };
    std::optional<CompressJob> job = PlanCompression(fb.b, 1, bin.string(), status);
    ASSERT_TRUE(job);
    // The old compressed source and the old simulation. The new version gives both successors
    // other names, so there is no clash until one is made below.
    ASSERT_EQ(job->stale.size(), 2u);
    EXPECT_FALSE(StaleClash(*job));
    if (clash) {
      // Makes the new simulation's name one of the files to delete, and puts a file there. If the
      // sweep came late it would delete the new result, so the chain has to wait for it.
      job->stale[1] = job->simName;
      th::WriteFile(job->simName, "old");
      ASSERT_TRUE(StaleClash(*job));
    }
    const std::vector<std::string> old = job->stale;
    job->keepTemp = true;
    SideWork side, sweep;
    std::mutex m;
    std::condition_variable cv;
    bool chainDone = false, sweepHeld = false;
    // Blocks the sweeping thread until the chain is done or the time is up. With a clash the chain
    // waits for the sweep, so the 200 ms run out and the flag becomes true. Without one the chain
    // ends first and wakes the thread, and the flag is false; the 10 seconds are then just an
    // upper limit.
    sweep.Post([&] {
      std::unique_lock<std::mutex> l(m);
      sweepHeld = !cv.wait_for(l, std::chrono::milliseconds(clash ? 200 : 10000), [&] { return chainDone; });
    });
    ChainHooks hooks{status, [] { return false; }, [] {}};
    hooks.side = &side;
    hooks.sweep = &sweep;
    hooks.besideOnSide = true;
    const CompressResult r = RunCompressJob(*job, hooks);
    {
      // Set under the mutex, so the waiting thread cannot miss the change between testing the
      // condition and going to sleep.
      std::lock_guard<std::mutex> l(m);
      chainDone = true;
    }
    cv.notify_all();
    EXPECT_TRUE(r.compressed);
    // The sweep must be finished before its flag is read and before the old files are looked for.
    sweep.WaitFor(sweep.Posted());
    EXPECT_EQ(sweepHeld, clash);  // with a clash the chain waited for the sweep; else it ended first
    for (const std::string& f : old) {
      // In the clash case this name belongs to the new simulation, which has to exist.
      if (f != job->simName) {
        EXPECT_FALSE(fs::exists(f)) << f;
      }
    }
    // A plain wave header takes 44 bytes, so a larger file holds samples and cannot be the
    // three-byte text written above.
    EXPECT_GT(fs::file_size(job->simName), 44u);
    EXPECT_TRUE(fs::exists(job->cmpName));
    side.WaitFor(side.Posted());
    RemoveKeptFiles(bin.string());
  }
  // By the file's name, whatever the folder's spelling and the case.
  CompressJob job;
  job.cmpName = "/p/_cmp/7_3.mca";
  job.simName = "/p/_sim/'a'_7_3.wav";
  // The folder does not count, nor does upper or lower case, but the name must match to its end:
  // "7_3.mca.old" is a different file from "7_3.mca".
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{}, false},
      {{"/p/_cmp/7_2.mca", "/p/_sim/'a'_7_2.wav", "/p/_cmp/7_2.log"}, false},
      {{"/p/_cmp/7_2.mca", "/p/./_sim/'a'_7_3.wav"}, true},
      {{"/q/_CMP/7_3.MCA"}, true},
      {{"/p/_cmp/7_3.mca.old"}, false},
  };
  for (const auto& [stale, clashes] : cases) {
    job.stale = stale;
    EXPECT_EQ(StaleClash(job), clashes) << ::testing::PrintToString(stale);
  }
}

// A tool of the chain that cannot be started is named in the log.
TEST_F(CompressOneTest, ToolThatCannotStart) {
  fb.b.st.Project.Target = kOstrel;
  fs::remove(bin / "tolvar/levelgate");
  const std::string src = Speech(16000);
  SoundEntry& s = AddSound("QZP-6", 16000, src, 16000);
  const std::vector<std::string> log = Compress();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "   ...preprocessing");
  // Compared up to the colon, because the reason after it comes from outside the test. The chain
  // ends here with no encoder line, but the version has still gone up.
  EXPECT_EQ(log[2].rfind("Error: unable to run levelgate: ", 0), 0u) << log[2];
  EXPECT_FALSE(s.CmpCurrent);
  EXPECT_EQ(s.Version, 3);
}

// A source name that an option file cannot carry reaches the encoder as a
// link in the work folder; the link goes with the chain.
TEST_F(CompressOneTest, SourceNameThatBreaksOptionFiles) {
  fb.b.st.Project.Target = kKelvane;
  fs::path deep = dir.path();
  // Six folder names of 50 letters take the path past 300 characters, while each single name stays
  // within the usual limit of 255 bytes.
  for (int k = 0; k < 6; ++k) deep /= std::string(50, static_cast<char>('a' + k));
  fs::create_directories(deep);
  // Written as it is into an option file, the quotes would end the name early, and the line break
  // would turn the rest into an "-o" line of its own.
  const std::string src = (deep / "my \"take\"\n-o evil.mca.wav").string();
  ASSERT_GT(src.size(), 300u);
  fs::copy_file(Speech(8000), src);
  SoundEntry& s = AddSound("QZL", 8000, src, 8000);
  Compress();
  const std::vector<toolspy::Call> calls = toolspy::ReadLog((dir / "spy.log").string());
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[0].files.size(), 1u);
  // The encoder gets the short link name on a line of its own, with no part of the real path.
  EXPECT_NE(calls[0].files[0].second.find("\n-i \"source.wav\"\n"), std::string::npos);
  EXPECT_TRUE(s.CmpCurrent);
  EXPECT_TRUE(fs::exists(s.SimName));
  // Neither the link nor a file named by the rest of the source's name may be left in the work
  // folder.
  EXPECT_FALSE(fs::exists(bin / "source.wav"));
  EXPECT_FALSE(fs::exists(bin / "evil.mca"));
}

}  // namespace
}  // namespace builder

namespace builder {
namespace {

// Halves to the nearest, a half to the even one; a data chunk that claims
// more than the file holds, or an odd byte, gives the whole samples present.
TEST(MakeHalfRawFile, HalvesTheSamplesPresent) {
  th::TempDir dir;
  // The samples include exact halves of both signs: 3 gives 1.5 and becomes 2, 5 gives 2.5 and
  // also becomes 2, 7 gives 3.5 and becomes 4. At the top of the range 32767 gives 16383.5, which
  // becomes 16384.
  const std::string samples = th::Pcm16({3, 5, -3, -5, 1, -1, 7, -7, 100, -32768, 32767});
  // The extra byte is half a sample and must not appear in the output.
  std::string wav = th::MakeWav(th::WavShape{}, samples + "\x01");
  const size_t data = wav.find("data");
  ASSERT_NE(data, std::string::npos);
  // The chunk's size follows its four-letter name, low byte first. These bytes make it 0xFFFFFF11,
  // far more than the file holds, so the reader has to go by what is there.
  wav[data + 4] = '\x11';
  wav[data + 5] = wav[data + 6] = wav[data + 7] = '\xff';
  dir.Write("in.wav", wav);
  ASSERT_TRUE(MakeHalfRawFile((dir / "in.wav").string(), (dir / "out.raw").string()));
  EXPECT_EQ(th::ReadPcm16(dir.Read("out.raw")), (std::vector<int16_t>{2, 2, -2, -2, 0, 0, 4, -4, 50, -16384, 16384}));
  // Over the longer file of the last call.
  dir.Write("short.wav", th::MakeWav(th::WavShape{}, th::Pcm16({9, -9})));
  ASSERT_TRUE(MakeHalfRawFile((dir / "short.wav").string(), (dir / "out.raw").string()));
  // Exactly two samples: nothing of the eleven written before may remain after them.
  EXPECT_EQ(th::ReadPcm16(dir.Read("out.raw")), (std::vector<int16_t>{4, -4}));
  // No chunks at all, a wrong file mark, and a data chunk without samples. The lengths are given
  // because the texts contain zero bytes, at which a plain C string would end.
  for (const std::string& bad : {std::string("RIFF\x04\0\0\0WAVE", 12), std::string("RIFX\x04\0\0\0WAVEfmt ", 16),
                                th::MakeWav(th::WavShape{}, "")}) {
    dir.Write("bad.wav", bad);
    EXPECT_FALSE(MakeHalfRawFile((dir / "bad.wav").string(), (dir / "out.raw").string()));
    // The first bad input finds the output of the good call before it, so a failure must also
    // remove an older file and not leave it to be taken for a new one.
    EXPECT_FALSE(fs::exists(dir / "out.raw"));
  }
}

}  // namespace
}  // namespace builder
