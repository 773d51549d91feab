// MIDI and voice-over encodings against the real music tools, the generated
// instrument library and MIDI files made by csvmidi.
#include "core/musicencode.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "compress_rig.h"
#include "core/compressrun.h"
#include "core/soundlabels.h"

namespace builder::testing {
namespace {

// A file that cannot be opened gives an empty string, not an error, so an expectation of "" also
// holds for a file that was not written.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits at '\n' and drops it. A final line end adds no empty last element, so "a\nb\n" and "a\nb"
// both give two lines; a '\r' would stay in the text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Reads one header value of a wave through soxi: "-r" the sample rate, "-c" the channels, "-D" the
// length in seconds. A failed run gives -1, which no real wave has, so the caller's comparison
// fails.
double Soxi(const std::string& opt, const std::string& wave) {
  th::RunResult r = th::Run("soxi", {opt, wave}, fs::temp_directory_path());
  return r.status == 0 ? std::atof(r.out.c_str()) : -1;
}

// Rig for both encoders. A test adds a sound with AddMusic, runs Encode, which works on sound 1,
// and then reads the tool runs of that encoding with Calls.
class MusicTest : public CompressRig {
 protected:
  void SetUp() override {
    CompressRig::SetUp();
    InstallMusicTools();
  }
  // Takes the rig's sound entry and then sets its type, which is what Encode uses to choose the
  // encoder. The returned reference lets a test watch the fields that the encoder changes.
  SoundEntry& AddMusic(int16_t type, const std::string& src, const std::string& cmpType = "") {
    SoundEntry& s = AddSound(cmpType, 8000, src, 0);
    s.Type = type;
    return s;
  }
  // Returns the status lines in the order the encoder reported them. The spy log is removed first,
  // so that Calls() shows the tools of this encoding and not those of an earlier one.
  std::vector<std::string> Encode() {
    std::vector<std::string> log;
    fs::remove(dir / "spy.log");
    const auto line = [&](const std::string& l) { log.push_back(l); };
    if (fb.b.st.Sounds[1].Type == kMidiSound) {
      EncodeMidiSound(fb.b, 1, line);
    } else {
      EncodeVoiceOverSound(fb.b, 1, line);
    }
    return log;
  }
  std::vector<toolspy::Call> Calls() { return toolspy::ReadLog((dir / "spy.log").string()); }
};

TEST_F(MusicTest, MidiWithTheRealToolsAndTheLibrary) {
  const std::string src = Song();
  SoundEntry& s = AddMusic(kMidiSound, src);
  fb.b.st.Instruments[4].Checked = false;  // flute: left out of the zone list
  const std::vector<std::string> status = Encode();
  EXPECT_EQ(status, (std::vector<std::string>{"Encoding MIDI file " + src + "...", "   ScoreCast ...", "   TuneList ...",
                                              "   BankMold ...", "   TuneRender ..."}));
  ASSERT_TRUE(s.CmpCurrent);
  // The count starts at 2, as the vanished source in MidiFailures shows, and an encoding raises it
  // by one before it names its files.
  EXPECT_EQ(s.Version, 3);
  EXPECT_EQ(s.LogName, LogFileName(fb.b.st, 1));
  // Cutting three characters removes "log" but keeps the dot, so "x_3.log" becomes "x_3.mca": log
  // and encoded source share one stem and one version number.
  EXPECT_EQ(s.CmpName, s.LogName.substr(0, s.LogName.size() - 3) + "mca");
  EXPECT_EQ(s.LogName.substr(s.LogName.size() - 6), "_3.log");
  EXPECT_EQ(s.SimName, SimFileName(fb.b.st, 1));
  EXPECT_TRUE(fb.b.st.Project.ProjectModified && fb.b.st.Project.BuildNeeded);

  // The tools, their folder and their argument files.
  const std::vector<toolspy::Call> calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  // The tools get short relative names, which work because each one is started in the tool folder.
  // "#label#" is passed as it stands, so the encoded source keeps a placeholder that can be
  // replaced by the real label later.
  const std::vector<std::vector<std::string>> argv = {{"_tmp.mid", "_tmp.mca", "#label#", "-v"},
                                                      {"_tmp.mca"},
                                                      {"_tmp.lst", "_tmp2", "#label#", "-u", "_tmp.use"},
                                                      {"@_tmp.cmd"}};
  const char* const tools[] = {"scorecast", "tunelist", "bankmold", "tunerender"};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(calls[k].tool, tools[k]);
    EXPECT_EQ(calls[k].args, argv[k]);
    EXPECT_EQ(fs::path(calls[k].cwd), bin);
  }
  ASSERT_EQ(calls[3].files.size(), 1u);
  // The renderer gets its options through "_tmp.cmd", one per line, and the spy has kept that
  // file's text. The two final output paths are in quotes; the intermediate files are relative to
  // the tool folder.
  EXPECT_EQ(calls[3].files[0].second, "-s _tmp.mca\n-i _tmp2.mca\n-o \"" + s.SimName + "\"\n-a _tmp.log\n-n \"" +
                                          s.CmpName + "\"\n-v 8\n");
  const std::string lib = std::string(CHIPLIB) + "/data/music/instruments/standard/";
  // One quoted path per line, in the order of the instrument table. The unchecked flute leaves no
  // gap between strings and drums.
  EXPECT_EQ(Slurp((bin / "_tmp.lst").string()), "\"" + lib + "piano.zon\"\n\"" + lib + "bass.zon\"\n\"" + lib +
                                                     "strings.zon\"\n\"" + lib + "drums.zon\"\n");
  // BankMold's "-u" file does not hold the usage itself but the name of the usage list,
  // "_tmp.txt".
  EXPECT_EQ(Slurp((bin / "_tmp.use").string()), "_tmp.txt\n");

  // The log: header, separators, both banners, the usage list with each
  // "INST" line followed by its notes, the results block read back.
  const std::string log = Slurp(s.LogName);
  const std::vector<std::string> lines = Lines(log);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Encoding MIDI file " + src);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], std::string(30, '-'));
  EXPECT_EQ(lines[3], "");
  size_t seps = 0, tunelist = 0, bankmold = 0, inst = 0;
  for (size_t k = 0; k < lines.size(); ++k) {
    seps += lines[k] == std::string(30, '-');
    if (lines[k].rfind("TUNELIST", 0) == 0) tunelist = k;
    if (lines[k].rfind("BANKMOLD", 0) == 0) bankmold = k;
    if (lines[k].rfind("INST", 0) == 0) {
      ++inst;
      // Stops the test before lines[k + 1] would read past the end when an "INST" line is the last
      // one.
      ASSERT_LT(k + 1, lines.size());
      EXPECT_NE(lines[k + 1].find_first_of("0123456789"), std::string::npos) << lines[k + 1];
    }
  }
  EXPECT_EQ(seps, 4u);
  EXPECT_GT(tunelist, 0u);
  EXPECT_GT(bankmold, tunelist);
  EXPECT_EQ(inst, 2u);  // programs 0 and 33
  const size_t at = log.find("bytes in encoded file");
  ASSERT_NE(at, std::string::npos);
  // Goes back from the phrase to the start of its line, where the number stands. If the phrase
  // were in the first line, rfind would give npos and the + 1 would wrap to 0, which is still
  // right. atoi then stops at the blank after the digits.
  const size_t start = log.rfind('\n', at) + 1;
  EXPECT_EQ(s.CmpSize, std::atoi(log.c_str() + start));
  EXPECT_GT(s.CmpSize, 0);
  EXPECT_GT(s.CmpSeconds, 3.5f);
  EXPECT_GT(s.CmpBPS, 0.f);

  // The simulation: 8 kHz mono, as long as timidity's render within a beat.
  EXPECT_EQ(Soxi("-r", s.SimName), 8000);
  EXPECT_EQ(Soxi("-c", s.SimName), 1);
  const std::string ref = (dir / "ref.wav").string();
  // An independent render of the same MIDI file gives the length that the simulation is measured
  // against.
  ASSERT_EQ(th::Run("timidity", {"-c", "/etc/timidity/freepats.cfg", "-Ow", "-o", ref, src}, dir.path()).status, 0);
  // timidity pads its render with seconds of silence.
  const std::string trimmed = (dir / "ref_trimmed.wav").string();
  // The silence effect trims at the beginning, so the wave is reversed, trimmed up to the first
  // 0.01 seconds above 0.1 percent, and reversed back. What goes is the silence at the end.
  ASSERT_EQ(th::Run("sox", {ref, trimmed, "reverse", "silence", "1", "0.01", "0.1%", "reverse"}, dir.path()).status, 0);
  EXPECT_NEAR(Soxi("-D", s.SimName), Soxi("-D", trimmed), 0.5);

  // The encoded song assembles once its label is set.
  std::string source = Slurp(s.CmpName);
  // Each round searches from the start again; the loop ends because the new text does not contain
  // the placeholder.
  for (size_t p; (p = source.find("#label#")) != std::string::npos;) source.replace(p, 7, "MID_SONG");
  std::ofstream(dir / "song.mca", std::ios::binary) << source;
  th::RunResult as = th::Run(th::BinPath("asmolder"), {"song.mca"}, dir.path());
  EXPECT_EQ(as.status, 0) << as.out << as.err;

  // A second encoding: new names, the current set of the first one gone.
  const std::string oldLog = s.LogName, oldSim = s.SimName, oldCmp = s.CmpName;
  Encode();
  EXPECT_TRUE(s.CmpCurrent);
  EXPECT_EQ(s.Version, 4);
  EXPECT_FALSE(fs::exists(oldLog) || fs::exists(oldSim) || fs::exists(oldCmp));
  EXPECT_TRUE(fs::exists(s.LogName) && fs::exists(s.SimName) && fs::exists(s.CmpName));
}

// Each case breaks one stage of the chain and checks where it stops: the last two status lines,
// the message box if there is one, and how many tools were started. In each of them the sound must
// lose its current state and none of its three files may remain.
TEST_F(MusicTest, MidiFailures) {
  const std::string src = Song();
  struct Case {
    const char* what;
    std::function<void()> set;
    std::vector<std::string> lastStatus;
    std::string box;  // "" none; else its first line
    // The number of tools the spy saw. 1 means the chain ended after scorecast, 2 after tunelist
    // while the instrument list was made, 4 that tunerender ran without a result. 3 means
    // tunerender could not be started and so left no record.
    size_t tools;
  };
  const std::vector<Case> cases = {
      {"no instruments", [this] { fb.b.st.Instruments.Clear(); },
       {"   TuneList ...", "Error: no instruments selected!"}, "Error encoding MIDI file:", 2},
      {"no library, a custom one present",
       [this] {
         // The custom instrument has a full path of its own and stands first in the table, yet the
         // empty library path still ends the encoding, because the other instruments depend on it.
         const std::string custom = std::string(CHIPLIB) + "/data/music/instruments/standard/flute.zon";
         fb.b.st.Instruments.Insert(1, InstrumentEntry{custom, true, false});
         fb.b.st.TechLibraryPath = "";
       },
       {"   TuneList ...", "Cant find Tarnwick library!"}, "Error: path to Tarnwick library missing or incorrect.", 2},
      {"a missing custom instrument",
       [this] { fb.b.st.Instruments.Append(InstrumentEntry{(dir / "gone.zon").string(), true, false}); },
       {"   TuneList ...", "Cannot find instrument!"}, "Error: cannot find instrument file:", 2},
      {"a custom path with a line break",
       [this] {
         // The instrument list holds one path per line, so a path with a line break would turn
         // into two lines. It has to be refused with the same message as a file that is not there.
         fb.b.st.Instruments.Append(InstrumentEntry{std::string(CHIPLIB) + "/x\n-o evil.mca", true, false});
       },
       {"   TuneList ...", "Cannot find instrument!"}, "Error: cannot find instrument file:", 2},
      {"scorecast writes nothing", [this] { Set("TOOLSPY_SCORECAST", "exit:0"); },
       {"   ScoreCast ...", "ScoreCast failed!"}, "", 1},
      {"tunerender writes nothing", [this] { Set("TOOLSPY_TUNERENDER", "exit:1"); },
       {"   TuneRender ...", "TuneRender failed!"}, "", 4},
      {"tunerender missing", [this] { fs::remove(bin / "tunerender");
         // Taking the tool out of the tool folder is not enough if another copy can be found
         // through PATH, so the search path is pointed at a folder that does not exist.
         setenv("PATH", "/nonexistent", 1); },
       {"   TuneRender ...", "TuneRender failed!"}, "", 3},
  };
  // getenv may return null, and its pointer may not survive setenv, so the value is copied into a
  // string before the first case changes it.
  const char* path = std::getenv("PATH");
  const std::string savedPath = path ? path : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework sets the rig up once per test. Doing it by hand for each case gives fresh
    // tools, settings and folders, so that a removed tool or a changed instrument table does not
    // reach the next case.
    TearDown();
    SetUp();
    setenv("PATH", savedPath.c_str(), 1);
    SoundEntry& s = AddMusic(kMidiSound, src);
    // Set to true beforehand, so that the later expectation of false proves the failed encoding
    // cleared it.
    s.CmpCurrent = true;
    c.set();
    fb.ui.messages.clear();
    const std::vector<std::string> status = Encode();
    // Restored right after the encoding and before any ASSERT, because a failing ASSERT leaves the
    // function and would leave the broken PATH to later tests.
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_GE(status.size(), 2u);
    // Only the last two lines are compared: the stage that was running and the reason it ended.
    // The number of lines before them differs from case to case.
    EXPECT_EQ(std::vector<std::string>(status.end() - 2, status.end()), c.lastStatus);
    EXPECT_FALSE(s.CmpCurrent);
    EXPECT_EQ(s.Version, 3);
    EXPECT_EQ(Calls().size(), c.tools);
    EXPECT_FALSE(fs::exists(s.LogName) || fs::exists(s.CmpName) || fs::exists(s.SimName));
    if (c.box.empty()) {
      EXPECT_TRUE(fb.ui.messages.empty());
    } else {
      ASSERT_EQ(fb.ui.messages.size(), 1u);
      EXPECT_EQ(fb.ui.messages[0].title, kMidiBoxTitle);
      EXPECT_EQ(fb.ui.messages[0].icon, MsgIcon::Stop);
      EXPECT_EQ(fb.ui.messages[0].text.substr(0, c.box.size()), c.box);
      // scorecast's and tunelist's outputs stay in the work folder.
      EXPECT_TRUE(fs::exists(bin / "_tmp.mca") && fs::exists(bin / "_tmp.txt"));
    }
  }
  // A vanished source: one line more, the sound untouched.
  TearDown();
  SetUp();
  // This sound was not current before, so there is nothing to delete and the version stays at 2.
  // VoiceOverOptionsByLoopCode ends with the opposite case, where a current sound loses its files
  // and its version still goes up.
  SoundEntry& s = AddMusic(kMidiSound, (dir / "gone.mid").string());
  const std::vector<std::string> status = Encode();
  EXPECT_EQ(status.back(), "Error: source file not found! Encoding failed.");
  EXPECT_EQ(s.Version, 2);
  EXPECT_TRUE(s.LogName.empty());
  EXPECT_TRUE(Calls().empty());
}

TEST_F(MusicTest, RendererCountsBecomeStatusLines) {
  // A renderer whose results block counts two errors.
  const fs::path fake = dir / "render.sh";
  // The script picks the paths after "-o" and "-n" out of "_tmp.cmd", puts a ready wave and a
  // one-line source there, and appends a results block to "_tmp.log". The numbers agree with each
  // other: 123 bytes are 984 bits, and 984 / 1.5 seconds is 656 bits per second.
  std::ofstream(fake) << "#!/bin/sh\n"
                         "o=$(sed -n 's/^-o \"\\(.*\\)\"$/\\1/p' _tmp.cmd); n=$(sed -n 's/^-n \"\\(.*\\)\"$/\\1/p' _tmp.cmd)\n"
                         "cp \"" << LoopedWave() << "\" \"$o\"; echo x > \"$n\"\n"
                         "printf 'TUNERENDER\\n\\n123 bytes in encoded file\\n1.5 seconds\\n656 bps\\n2 errors\\n0 "
                         "warnings\\n0 overflows\\n' >> _tmp.log\n";
  fs::permissions(fake, fs::perms::owner_all);
  Run("tunerender", fake.string());
  AddMusic(kMidiSound, Song());
  const std::vector<std::string> status = Encode();
  // A count of errors adds a status line after the renderer's own, but does not make the encoding
  // fail: both output files exist, so the sound is current and takes its figures from the block.
  EXPECT_EQ(status.back(), "2 errors: see log file");
  EXPECT_EQ(status[status.size() - 2], "   TuneRender ...");
  const SoundEntry& s = fb.b.st.Sounds[1];
  EXPECT_TRUE(s.CmpCurrent);
  EXPECT_EQ(s.CmpSize, 123);
  EXPECT_FLOAT_EQ(s.CmpSeconds, 1.5f);
  EXPECT_FLOAT_EQ(s.CmpBPS, 656.f);
}

TEST_F(MusicTest, OutputsThatTheArgumentFileCannotCarryAreRenderedHereThenCopied) {
  // A folder name that makes the derived paths too long, and one with a quote.
  for (const std::string& folder : {std::string(240, 'p'), std::string("a \"quoted\" folder")}) {
    SCOPED_TRACE(folder.substr(0, 20));
    fs::create_directories(dir / folder);
    // The output paths are derived from the project file, so moving the project is enough to give
    // the simulation, the source and the log such a path.
    fb.b.st.Project.ProjectFile = (dir / folder / "demo.qxp").string();
    SoundEntry& s = AddMusic(kMidiSound, Song());
    Encode();
    ASSERT_TRUE(s.CmpCurrent);
    ASSERT_GT(s.SimName.size(), 0u);
    const std::vector<toolspy::Call> calls = Calls();
    ASSERT_EQ(calls.size(), 4u);
    ASSERT_EQ(calls[3].files.size(), 1u);
    // For these paths the renderer is told to write "sim.wav" and "song.mca" in its own folder,
    // and the encoder copies them to the real names afterwards.
    EXPECT_EQ(calls[3].files[0].second, "-s _tmp.mca\n-i _tmp2.mca\n-o \"sim.wav\"\n-a _tmp.log\n-n \"song.mca\"\n-v 8\n");
    // Equal contents alone could also mean that both files are missing, since Slurp gives "" for
    // those. The sample rate read below shows that the copied wave is real.
    EXPECT_EQ(Slurp(s.SimName), Slurp((bin / "sim.wav").string()));
    EXPECT_EQ(Slurp(s.CmpName), Slurp((bin / "song.mca").string()));
    EXPECT_EQ(Soxi("-r", s.SimName), 8000);
    EXPECT_GT(s.CmpSize, 0);
  }
}

TEST_F(MusicTest, VoiceOverWithoutItsSimulationIsNotCurrent) {
  // A voice-over tool that leaves its encoded source but no simulation wave.
  dir.Write("made.mca", "#label#:\n  .DB 1\n");
  // Makes the LoopForge spy copy the prepared source to "_tmp.mca" and write nothing to
  // "_tmp2.wav", the file its "-s" option names for the simulation.
  Set("TOOLSPY_LOOPFORGE", "copy:" + (dir / "made.mca").string() + ">_tmp.mca");
  SoundEntry& s = AddMusic(kVoiceOverSound, LoopedWave(), "8-BIT LA");
  const std::vector<std::string> status = Encode();
  // No failure line follows here, unlike "ScoreCast failed!" for MIDI. What shows the failure is
  // that the sound is not current.
  EXPECT_EQ(status.back(), "   LoopForge ...");
  EXPECT_FALSE(s.CmpCurrent);
  EXPECT_EQ(s.Version, 3);
  for (const std::string* f : {&s.CmpName, &s.SimName, &s.LogName}) EXPECT_FALSE(fs::exists(*f)) << *f;
}

TEST_F(MusicTest, VoiceOverOptionsByLoopCode) {
  const std::string src = LoopedWave();
  struct Case {
    std::string type;
    std::vector<std::string> options;
  };
  // The digit of the type selects "-4" or "-8", and an empty type counts as 8 bit. The two letters
  // select the rest: NL gives "-i -u", LO gives "-a", LE gives "-i" and LA adds nothing.
  const std::vector<Case> cases = {{"4-BIT NL", {"-4", "-i", "-u"}},
                                   {"8-BIT LA", {"-8"}},
                                   {"4-BIT LO", {"-4", "-a"}},
                                   {"8-BIT LE", {"-8", "-i"}},
                                   {"", {"-8"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SoundEntry& s = AddMusic(kVoiceOverSound, src, c.type);
    const std::vector<std::string> status = Encode();
    EXPECT_EQ(status, (std::vector<std::string>{"Encoding Voice-Over file " + src + "...", "   LoopForge ..."}));
    const std::vector<toolspy::Call> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    // These five arguments are the same for all types and come first; the options of the case
    // follow them in the order listed above.
    std::vector<std::string> argv = {"_tmp.wav", "_tmp.mca", "#label#", "-s", "_tmp2.wav"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(calls[0].args, argv);
    ASSERT_TRUE(s.CmpCurrent);
    EXPECT_EQ(s.Version, 3);
    EXPECT_GT(s.CmpSize, 0);
    EXPECT_GT(s.CmpSize, 0);
    EXPECT_GT(s.CmpBPS, 0.f);
    EXPECT_EQ(Soxi("-r", s.SimName), 8000);
    const std::vector<std::string> lines = Lines(Slurp(s.LogName));
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Encoding Voice-Over file " + src);
    EXPECT_EQ(lines[2], std::string(30, '-'));
    // One more line follows the closing separator, which is why it is the last but one.
    EXPECT_EQ(lines[lines.size() - 2], std::string(30, '-'));
    EXPECT_TRUE(Slurp(s.LogName).find("bytes in encoded file") != std::string::npos);
  }
  // Current before: the old files go; a vanished source says so.
  SoundEntry& s = fb.b.st.Sounds[1];
  // Copied before Encode, which gives the entry new names. The sound is still current at version 3
  // from the last round of the loop, so this encoding has old files to delete.
  const std::string oldCmp = s.CmpName, oldSim = s.SimName, oldLog = s.LogName;
  fs::remove(src);
  const std::vector<std::string> status = Encode();
  EXPECT_EQ(status.back(), "Error: source file not found! Encoding failed.");
  EXPECT_FALSE(s.CmpCurrent);
  EXPECT_EQ(s.Version, 4);
  EXPECT_FALSE(fs::exists(oldCmp) || fs::exists(oldSim) || fs::exists(oldLog));
  EXPECT_TRUE(Calls().empty());
}

TEST(AppendTest, LinesAndFiles) {
  th::TempDir dir;
  const std::string log = (dir / "a.log").string(), src = (dir / "b.txt").string();
  ASSERT_TRUE(AppendLine("one\n", log));
  std::ofstream(src, std::ios::binary) << "x\r\ny";
  ASSERT_TRUE(AppendFile(src, log));
  // The text appended as a line already ends with '\n' and still gets a line end of its own. Two
  // empty lines then stand before the file's text, its "\r\n" becomes "\n", and its unfinished
  // last line "y" is completed.
  EXPECT_EQ(Slurp(log), "one\n\n\nx\ny\n");
  EXPECT_FALSE(AppendFile((dir / "none").string(), log));
}

TEST(ScanMusicLogTest, UsageOfTheCheckedMidiSounds) {
  th::TempDir dir;
  BuilderState st;
  // Appends a sound with the given log. An empty text writes no file, so the speech sound's log
  // does not exist, and the scan must succeed without it.
  const auto add = [&](int16_t type, bool checked, const std::string& log, const std::string& text) {
    SoundEntry s;
    s.Type = type;
    s.Checked = checked;
    s.LogName = (dir / log).string();
    if (!text.empty()) std::ofstream(s.LogName, std::ios::binary) << text;
    st.Sounds.Append(s);
  };
  const std::string list = (dir / "_tmp.txt").string();
  add(kSpeechSound, true, "speech.log", "");
  EXPECT_TRUE(ScanMusicLog(st, list));
  EXPECT_EQ(Slurp(list), "");
  // "INST 9" stands before the TUNELIST banner and "INST 5" after BANKMOLD, so neither is taken.
  // Between the banners an "INST" line is copied together with the line after it, while "skip" and
  // "other" are dropped.
  add(kMidiSound, true, "a.log", "INST 9\nskip\nTUNELIST v1\n\nINST 0\n60 62\nother\nINST 33\nINST 34\nBANKMOLD\nINST 5\n5\n");
  // This log has no banner and would make the scan fail; it does not, because the sound is not
  // check-marked.
  add(kMidiSound, false, "bad.log", "nothing");
  // Here the usage runs to the end of the file without a BANKMOLD line. The last line lacks its
  // line end and gets one in the list.
  add(kMidiSound, true, "b.log", "TUNELIST\nINST 1\n70");
  EXPECT_TRUE(ScanMusicLog(st, list));
  EXPECT_EQ(Slurp(list), "INST 0\n60 62\nINST 33\nINST 34\nINST 1\n70\n");
  // Two ways to be unusable: no TUNELIST banner at all, or a banner with nothing after it. "a.log"
  // is still good, so one bad log is enough to fail the whole scan.
  for (const char* bad : {"no banner\nINST 0\n1\n", "x\nTUNELIST"}) {
    SCOPED_TRACE(bad);
    std::ofstream(dir / "b.log", std::ios::binary) << bad;
    EXPECT_FALSE(ScanMusicLog(st, list));
  }
  fs::remove(dir / "b.log");
  EXPECT_FALSE(ScanMusicLog(st, list));
}

}  // namespace
}  // namespace builder::testing

namespace builder::testing {
namespace {

// Rig for the two commands that open a music sound's log or encoded source. The text viewer is a
// spy, so a test can tell which file it was started with.
class ViewFileTest : public CompressRig {
 protected:
  // Speech sound 1, voice-over 2, MIDI 3, all with files of their own.
  void SetUp() override {
    CompressRig::SetUp();
    std::string err;
    ASSERT_TRUE(toolspy::Install(dir.path().string(), "viewer", &err)) << err;
    fb.b.st.TextViewer = (dir / "viewer").string();
    fb.b.st.Sounds.Clear();
    for (int16_t type : {kSpeechSound, kVoiceOverSound, kMidiSound}) {
      SoundEntry s;
      s.Type = type;
      s.CmpCurrent = true;
      s.LogName = (dir / ("log" + std::to_string(type) + ".log")).string();
      s.CmpName = (dir / ("cmp" + std::to_string(type) + ".mca")).string();
      th::WriteFile(s.LogName, "log");
      th::WriteFile(s.CmpName, "source");
      fb.b.st.Sounds.Append(s);
    }
    // The sounds were replaced after the base rig was set up, so the list is filled again; its
    // rows 1 to 3 then stand for sounds 1 to 3.
    fb.soundList.FillSoundList();
  }
  // All three rows are cleared first, so the selection is exactly the rows given and nothing is
  // left from an earlier call.
  void Select(std::initializer_list<int> rows) {
    for (int r = 1; r <= 3; ++r) fb.ui.fileList.SetSelected(r, false);
    for (int r : rows) fb.ui.fileList.SetSelected(r, true);
  }
  // The viewer's arguments once it has started (it is not waited for).
  std::vector<std::string> Viewed() {
    for (int k = 0; k < 500; ++k) {
      const std::vector<toolspy::Call> calls = toolspy::ReadLog((dir / "spy.log").string());
      if (!calls.empty() && calls[0].end_ns >= 0) {
        fs::remove(dir / "spy.log");
        return calls[0].args;
      }
      usleep(10000);
    }
    return {};
  }
};

TEST_F(ViewFileTest, FirstSelectedMusicSound) {
  // Row 1 is a speech sound, which has no log to show, so the command passes over it and takes row
  // 3. In the next selection the voice-over in row 2 comes first.
  Select({1, 3});
  ShowLogFile(fb.b);
  EXPECT_EQ(Viewed(), std::vector<std::string>{fb.b.st.Sounds[3].LogName});
  Select({1, 2, 3});
  ShowEncodedFile(fb.b);
  EXPECT_EQ(Viewed(), std::vector<std::string>{fb.b.st.Sounds[2].CmpName});
  EXPECT_TRUE(fb.ui.messages.empty());

  struct Case {
    std::function<void()> set;
    std::string text;
    MsgIcon icon;
  };
  // The cases run in this order on one state: the second makes sound 3 out of date, and the third
  // must make it current again to get as far as starting the viewer.
  const std::vector<Case> cases = {
      {[this] { Select({1}); }, "No MIDI or Voice-Over sound selected", MsgIcon::Exclamation},
      {[this] { Select({3}); fb.b.st.Sounds[3].CmpCurrent = false; }, "Encoding of the selected MIDI or Voice-Over file is not current",
       MsgIcon::Information},
      {[this] {
         Select({3});
         fb.b.st.Sounds[3].CmpCurrent = true;
         fb.b.st.TextViewer = (dir / "none").string();
       },
       "Error: unable to start the text viewer: ",
       MsgIcon::Exclamation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fb.ui.messages.clear();
    c.set();
    ShowLogFile(fb.b);
    ASSERT_EQ(fb.ui.messages.size(), 1u);
    EXPECT_EQ(fb.ui.messages[0].text.substr(0, c.text.size()), c.text);
    EXPECT_EQ(fb.ui.messages[0].title, "View Log File");
    EXPECT_EQ(fb.ui.messages[0].icon, c.icon);
  }
  // A log that is gone: nothing happens.
  fb.ui.messages.clear();
  // The viewer works again and the sound is current, so the missing log is the one thing that can
  // keep the viewer from starting.
  fb.b.st.TextViewer = (dir / "viewer").string();
  fb.b.st.Sounds[3].CmpCurrent = true;
  fs::remove(fb.b.st.Sounds[3].LogName);
  ShowLogFile(fb.b);
  EXPECT_TRUE(fb.ui.messages.empty());
  // The command does not wait for the viewer, so one started by mistake needs a moment to leave
  // its record before the check.
  usleep(100000);
  EXPECT_FALSE(fs::exists(dir / "spy.log"));
}

}  // namespace
}  // namespace builder::testing
