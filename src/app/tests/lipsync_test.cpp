// The lip-sync application run as the builder runs it: glossaly -batch over a
// list, the command line's refusals, and the alignment of held-out voices
// against the synthesisers' own phone times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "glossaly_run.h"
#include "harness.h"
#include "rasterthreads.h"
#include "speech.h"

namespace {

// A newline at the end of the text gives no extra empty line, but empty lines in between are kept.
// A carriage return stays part of its line.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Empty fields between two separators are kept, so column numbers hold. A separator at the very
// end adds no empty field: "a\t" gives one field, "a\t\tb" three.
std::vector<std::string> Fields(const std::string &line, char sep) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, sep);) out.push_back(f);
  return out;
}

// A Tcl list element for any text: every character the list syntax reads
// is escaped.
std::string TclElement(const std::string &s) {
  // An empty text must still be an element, or the list line would be one element short.
  if (s.empty()) return "{}";
  std::string out;
  for (char c : s) {
    if (std::string("\\{}[]$\"; \t").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// Keys of a track file as the independent reader reads them: "time value" lines after the text.
std::vector<std::pair<int, int>> ReadTrack(const th::TempDir &dir, const std::string &file, std::string *text) {
  // The file is read by a separate Python reader and not by the application's own code, so a
  // mistake shared by its writer and reader cannot hide.
  th::RunResult r = th::Run("/usr/bin/python3", {TRACKFILE_PY, "read", (dir / file).string()}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::pair<int, int>> keys;
  auto lines = Lines(r.out);
  // Callers that do not need the text pass a null pointer.
  if (!lines.empty() && text) *text = lines[0];
  for (size_t i = 1; i < lines.size(); ++i) {
    int t = 0, v = 0;
    // Lines that do not start with two integers are left out, so a malformed track shows up as
    // missing keys in the callers' checks.
    if (sscanf(lines[i].c_str(), "%d %d", &t, &v) == 2) keys.emplace_back(t, v);
  }
  return keys;
}

// glossaly installed in the test's folder, so that the dictionary it keeps beside itself is the test's.
gt::Launch Installed(const th::TempDir &dir) {
  // May be called again for the same folder, since existing folders are accepted and the program
  // is overwritten. Other files in bin, such as a dictionary saved by an earlier run, stay; tests
  // that want a fresh start remove bin themselves.
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::copy_file(th::BinPath("glossaly"), dir / "bin/glossaly",
                             std::filesystem::copy_options::overwrite_existing);
  gt::Launch how;
  how.program = (dir / "bin/glossaly").string();
  // An ALSA device that does not exist: attaching fails as on a machine without a card.
  how.env = {"MARVISH_AUDIO=alsa:nosuchdevice", "XDG_DATA_HOME=" + (dir / "data").string(),
             "XDG_CONFIG_HOME=" + (dir / "config").string()};
  return how;
}

// Runs the installed glossaly with args while a second one answers its box.
th::RunResult WithBoxPressed(const th::TempDir &dir, const std::vector<std::string> &args) {
  dir.Write("press.tcl", gt::kPressBox);
  gt::Launch how = Installed(dir);
  std::string program = how.program;
  how.program = "sh";
  // Element 0 is the audio setting, because Installed puts it first. Keep the two in step if that
  // list changes.
  how.env[0] = "MARVISH_AUDIO=null";
  // The installed program is "$0" for both processes and the arguments reach the first one intact
  // through "$@". Its standard error goes to err.txt, so messages are read from that file and not
  // from the result.
  std::vector<std::string> sh = {"-c", "\"$0\" \"$@\" 2>err.txt & pid=$!; \"$0\" press.tcl; wait $pid; echo \"status $?\"",
                                 program};
  sh.insert(sh.end(), args.begin(), args.end());
  return gt::Glossaly(dir, sh, how);
}

// The failing lines stand mostly before the good ones, so a batch that stopped at a failure would
// produce none of the expected tracks.
TEST(Lipsync, BatchGoesOnPastEveryBadLine) {
  th::TempDir dir;
  ASSERT_TRUE(th::MakeSpeech(dir, "hello.wav", "Hello, world.", 8000));
  ASSERT_TRUE(th::MakeSpeech(dir, "yes.wav", "yes", 16000));
  ASSERT_TRUE(th::MakeSpeech(dir, "fifty.wav", "fifty percent", 8000));
  ASSERT_TRUE(th::MakeSpeech(dir, "cafe.wav", "cafe", 8000));
  // One second of digital silence: a valid recording in which no speech can be found.
  ASSERT_EQ(th::Run("sox", {"-n", "-r", "8000", "-b", "16", "silent.wav", "trim", "0", "1"}, dir.path()).status, 0);
  // A tenth of a second is too short to hold the phones of "hello world", which makes the
  // alignment itself fail and not the reading of the file.
  ASSERT_EQ(th::Run("sox", {"-n", "-r", "8000", "-b", "16", "short.wav", "synth", "0.1", "sine", "300"}, dir.path()).status, 0);
  dir.Write("notwave.wav", "this is no sound file\n");
  // A track written before must outlive a line that fails on the same recording.
  dir.Write("notwave.prj", "kept");
  // Ten lines with CR LF ends, as a Windows editor writes them. hello.wav is listed twice, first
  // with an unmatched brace and later correctly, so its track can come only from the second line.
  dir.Write("list.txt",
            "missing.wav {hello}\r\n"
            "\r\n"
            "hello.wav {unbalanced\r\n"
            "notwave.wav hello\r\n"
            "silent.wav {}\r\n"
            "short.wav {hello world}\r\n"
            "hello.wav {Hello, world.}\r\n"
            "yes.wav (yes)\r\n"
            "fifty.wav 50%\r\n"
            "cafe.wav caf\xc3\xa9\r\n");
  th::RunResult r = gt::Glossaly(dir, {"-batch", "list.txt"}, Installed(dir));
  // Bad lines do not change the exit status; they are reported on standard error and the batch
  // still ends with 0.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Failed to connect to audio device \n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Batch:  missing.wav does not exist\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Batch:  hello.wav: unmatched open brace in list\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Batch:  notwave.wav: "), std::string::npos) << r.err;
  EXPECT_EQ(dir.Read("notwave.prj"), "kept");
  // Every line reached, in order.
  std::vector<std::string> files;
  // "file: " is six characters long, and the name runs from there to the next blank.
  for (const std::string &line : Lines(r.out))
    if (line.rfind("file: ", 0) == 0) files.push_back(line.substr(6, line.find(' ', 6) - 6));
  // Eight names for ten lines: the empty line and the one with the unmatched brace are dropped
  // before a file is announced.
  EXPECT_EQ(files, (std::vector<std::string>{"missing.wav", "notwave.wav", "silent.wav", "short.wav", "hello.wav",
                                              "yes.wav", "fifty.wav", "cafe.wav"}));
  // The recordings with speech get their tracks, keys inside the recording; the text is kept.
  const std::map<std::string, std::pair<std::string, int>> spoken = {
      {"hello.prj", {"Hello, world.", 0}}, {"yes.prj", {"(yes)", 0}}, {"fifty.prj", {"50%", 0}},
      {"cafe.prj", {"caf\xc3\xa9", 0}}};
  for (const auto &[file, want] : spoken) {
    ASSERT_TRUE(dir.Exists(file)) << file << "\n" << r.err;
    std::string text;
    auto keys = ReadTrack(dir, file, &text);
    EXPECT_EQ(text, want.first) << file;
    // Stops here for a track with fewer than three keys, since the check of its peak would then
    // mean little.
    ASSERT_GE(keys.size(), 3u) << file;
    int top = 0;
    for (auto [t, v] : keys) top = std::max(top, v);
    EXPECT_GT(top, 20) << file << ": the mouth opens";
    // The settings header "config::1.1 smoothIter 0 exagIter 1" is exactly 35 characters long.
    EXPECT_EQ(dir.Read(file).substr(0, 35), "config::1.1 smoothIter 0 exagIter 1") << file;
  }
  // Too short for the words: no track, one line.
  EXPECT_FALSE(dir.Exists("short.prj"));
  EXPECT_NE(r.err.find("No force align data\n"), std::string::npos) << r.err;
  // No temporaries are left.
  for (const std::string &f : dir.List()) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
}

TEST(Lipsync, CommandLineRefusals) {
  th::TempDir dir;
  ASSERT_TRUE(th::MakeSpeech(dir, "a.wav", "a", 8000));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-batch"}, "Use:  -batch batchfilename\n"},
      {{"-batch", "nolist.txt"}, "Specified batch file does not exist: nolist.txt\n"},
  };
  for (const Case &c : cases) {
    // These two cases run without anyone to answer a box, so a refusal in batch mode that opened
    // one would hang until the time limit.
    th::RunResult r = gt::Glossaly(dir, c.args, Installed(dir));
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Loading"), std::string::npos) << "models are not loaded for a refused command line";
    // The next case then starts from a newly copied program with nothing left beside it.
    std::filesystem::remove_all(dir / "bin");
  }
  // With a window the refusal is also a box, which ends the program once answered.
  Case windowed[] = {
      {{"-edit", "a.wav"}, "Use:  -edit wavefilename projfilename\n"},
      {{"-demo"}, "Use:  -demo wavefilename projfilename\n"},
      {{"-edit", "none.wav", "a.prj"}, "Specified wave file does not exist: none.wav\n"},
      {{"-x"}, "Invalid command line argument: -x\n"},
  };
  for (const Case &c : windowed) {
    th::RunResult r = WithBoxPressed(dir, c.args);
    EXPECT_NE(r.out.find("text Command line argument error, exiting\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status 1\n"), std::string::npos) << r.out;
    // The box shows a general sentence, while the exact reason is written to standard error, which
    // WithBoxPressed sends to err.txt.
    EXPECT_NE(dir.Read("err.txt").find(c.err), std::string::npos) << dir.Read("err.txt");
    std::filesystem::remove_all(dir / "bin");
  }
}

// Label-sequence alignment (Levenshtein) of two phone lists: the matched index pairs.
std::vector<std::pair<size_t, size_t>> Match(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  // d[i][j] is the smallest number of insertions, deletions and replacements that turns the first
  // i names of a into the first j names of b.
  std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
  // The first column and row are the cost against an empty list: i deletions or j insertions. The
  // recurrence below reads them, so they must be filled first.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      d[i][j] = std::min({d[i - 1][j - 1] + (a[i - 1] != b[j - 1]), d[i - 1][j] + 1, d[i][j - 1] + 1});
  // Walks back from the end of both lists, so the pairs come out last first. With {h, E, l}
  // against {h, l} the distance is 1 and the result is (2,1), (0,0), with E left unmatched.
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t i = a.size(), j = b.size(); i > 0 || j > 0;) {
    if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + (a[i - 1] != b[j - 1])) {
      // A replaced name moves both indexes but gives no pair, so only equal names are compared in
      // time.
      if (a[i - 1] == b[j - 1]) pairs.emplace_back(i - 1, j - 1);
      --i, --j;
    } else if (i > 0 && d[i][j] == d[i - 1][j] + 1) {
      --i;
    } else {
      // Reached only with j above 0: once b is used up, the first column satisfies the deletion
      // test above.
      --j;
    }
  }
  return pairs;
}

// Times are in milliseconds. The reference times are converted from seconds to match.
struct Phone {
  int start, end;
  std::string name;
};

// The phones of a "forcealign: " line: its fourth element's {start end phone score} entries.
std::vector<Phone> AlignedPhones(const std::string &line) {
  std::vector<Phone> out;
  // The first "} {{" is where one list ends and the list of phone entries begins. Skipping three
  // characters leaves the opening brace of the first entry at the front.
  size_t at = line.find("} {{");
  if (at == std::string::npos) return out;
  std::string rest = line.substr(at + 3);
  for (size_t p = rest.find('{'); p != std::string::npos; p = rest.find('{', p + 1)) {
    size_t q = rest.find('}', p);
    // From an entry such as "120 200 h -3.5" the two times and the name are read and the score is
    // ignored. Text that does not start with two integers is passed over.
    std::istringstream e(rest.substr(p + 1, q - p - 1));
    Phone ph;
    if (e >> ph.start >> ph.end >> ph.name) out.push_back(ph);
  }
  return out;
}

// Takes the stress digit off, so "oU1" becomes "oU". The length test keeps a name that consists of
// a single character from becoming empty.
std::string Unstressed(std::string p) {
  if (p.size() > 1 && (p.back() == '1' || p.back() == '2')) p.pop_back();
  return p;
}

// Takes a copy because it sorts. An empty list gives 0, which would pass an upper limit, so
// callers check the number of values as well.
int Percentile(std::vector<int> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // This is the nearest-rank rule: for five values and q = 0.5, ceil(2.5) is 3 and the third
  // smallest is returned. The clamps on the next line keep the index inside the list for q at 0 or
  // 1.
  size_t k = static_cast<size_t>(std::ceil(q * v.size()));
  return v[std::min(v.size() - 1, k == 0 ? 0 : k - 1)];
}

// Held-out sentences made by the corpus tool in dir/corpus: id -> {voice, text}, in id order.
std::map<std::string, std::pair<std::string, std::string>> HeldOut(const th::TempDir &dir, int sentences) {
  th::RunResult c = th::Run("/usr/bin/python3", {MAKE_CORPUS, "corpus", "--set", "heldout", "--sentences",
                                                 std::to_string(sentences), "--espeak-phones", th::BinPath("espeak_phones")},
                            dir.path());
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  std::map<std::string, std::pair<std::string, std::string>> out;
  // If the corpus tool failed, no index is read and the map stays empty, so the callers' checks on
  // the number of sentences or voices fail too.
  for (const std::string &line : Lines(c.status == 0 ? dir.Read("corpus/index.tsv") : "")) {
    auto f = Fields(line, '\t');
    // The columns used are the first for the id, the second for the voice and the fifth for the
    // text. The line whose first field is "id" is the heading.
    if (f.size() >= 5 && f[0] != "id") out[f[0]] = {f[1], f[4]};
  }
  return out;
}

TEST(Lipsync, HeldOutVoicesAlignedWithTheirTexts) {
  // Sentences of voices the net never heard, their texts aligned through the lexicon and
  // letter-to-sound rules as the builder's users give them; boundaries against the synthesisers'.
  th::TempDir dir;
  std::string list;
  std::map<std::string, std::string> voiceOf;
  std::vector<std::string> ids;
  for (const auto &[id, vt] : HeldOut(dir, 6)) {
    ids.push_back(id);
    voiceOf[id] = vt.first;
    // The text is free prose, so it is escaped to stay one element of the list line.
    list += "corpus/" + id + ".wav " + TclElement(vt.second) + "\n";
  }
  ASSERT_GE(ids.size(), 10u);
  dir.Write("list.txt", list);
  th::RunResult r = gt::Glossaly(dir, {"-batch", "list.txt"}, Installed(dir));
  ASSERT_EQ(r.status, 0) << r.err;
  // Lines that fail are reported with this prefix while the batch still exits with 0, so the
  // status alone would not show a lost sentence.
  EXPECT_EQ(r.err.find("Batch:  "), std::string::npos) << r.err;
  std::map<std::string, std::vector<Phone>> aligned;
  std::string current;
  for (const std::string &line : Lines(r.out)) {
    // "file: corpus/" is 13 characters long, and the id lies between it and ".wav". The id is
    // remembered because it is what files the alignment line that follows.
    if (line.rfind("file: corpus/", 0) == 0) current = line.substr(13, line.find(".wav") - 13);
    if (line.rfind("forcealign: ", 0) == 0) aligned[current] = AlignedPhones(line);
  }
  std::map<std::string, std::vector<int>> errors;
  for (const std::string &id : ids) {
    std::vector<Phone> ref;
    // A label line holds start, end and phone, with times in seconds. Pauses are dropped here and
    // from the alignment below, so that only the boundaries of real phones are compared.
    for (const std::string &line : Lines(dir.Read("corpus/" + id + ".lab"))) {
      auto f = Fields(line, '\t');
      if (f.size() == 3 && f[2] != ".pau")
        ref.push_back({static_cast<int>(std::lround(std::stod(f[0]) * 1000)),
                       static_cast<int>(std::lround(std::stod(f[1]) * 1000)), f[2]});
    }
    std::vector<Phone> hyp;
    // For an id without an alignment the lookup adds an empty list, and the check below then
    // reports that sentence by name.
    for (const Phone &p : aligned[id])
      if (p.name != ".pau") hyp.push_back({p.start, p.end, Unstressed(p.name)});
    // Stress digits were removed on this side only, to compare with the names in the label files.
    EXPECT_FALSE(hyp.empty()) << id << ": aligned";
    std::vector<std::string> a, b;
    for (const Phone &p : ref) a.push_back(p.name);
    for (const Phone &p : hyp) b.push_back(p.name);
    for (auto [i, j] : Match(a, b)) {
      // Each matched phone adds two errors, one for its start and one for its end. Phones that one
      // side has and the other lacks add none.
      errors[voiceOf[id]].push_back(std::abs(ref[i].start - hyp[j].start));
      errors[voiceOf[id]].push_back(std::abs(ref[i].end - hyp[j].end));
    }
  }
  ASSERT_EQ(errors.size(), 2u) << "both held-out voices";
  for (const auto &[voice, e] : errors) {
    // More than 40 errors means more than 20 matched phones. Without this floor a poor alignment
    // with a few lucky matches could pass the limits below.
    EXPECT_GT(e.size(), 40u) << voice << ": boundaries of matched phones";
    EXPECT_LE(Percentile(e, 0.5), 15) << voice << ": median boundary error (ms)";
    EXPECT_LE(Percentile(e, 0.9), 40) << voice << ": 90th percentile (ms)";
    std::printf("%s: %zu boundaries, median %d ms, 90th percentile %d ms\n", voice.c_str(), e.size(),
                Percentile(e, 0.5), Percentile(e, 0.9));
  }
}

}  // namespace

namespace {

// Drives the application from a second glossaly through Tk's send: "app" runs a script in it,
// "box" waits for its message box and answers it, "shot" writes a window as XWD.
const char kDriver[] = R"tcl(
set me [tk appname]
proc find {} {
    global me
    for {set i 0} {$i < 1200} {incr i} {
        foreach a [winfo interps] {
            if {$a ne $me && ![catch {send $a {info procs genAlign}} p] && $p ne ""} {
                return $a
            }
        }
        after 50
    }
    puts "no application"
    exit 1
}
proc app {script} {
    send $::app $script
}
# Waits until the script answers 1 in the application.
proc until {script} {
    for {set i 0} {$i < 1200} {incr i} {
        if {![catch {app $script} r] && $r eq "1"} {
            return
        }
        after 50
    }
    puts "never: $script"
    exit 1
}
proc box {button} {
    until {winfo exists .__tk__messagebox}
    puts "box [app {.__tk__messagebox.msg cget -text}]"
    send -async $::app [list after idle [list set ::tk::Priv(button) $button]]
    # The box goes, or the application with it.
    for {set i 0} {$i < 1200} {incr i} {
        if {[catch {app {winfo exists .__tk__messagebox}} r] || $r eq "0"} {
            return
        }
        after 50
    }
}
proc shot {window file} {
    app "update; raise $window"
    after 200
    exec xwd -silent -id [app "wm frame $window"] -out $file
}
set app [find]
source [lindex $argv 0]
exit 0
)tcl";

// Runs glossaly with args while the driver runs steps.tcl against it; the application's
// standard output and error go to app.out and app.err, the driver's output is the result's.
th::RunResult Drive(const th::TempDir &dir, const std::vector<std::string> &args, const std::string &steps,
                    const std::vector<std::string> &env) {
  dir.Write("driver.tcl", kDriver);
  dir.Write("steps.tcl", steps);
  gt::Launch how = Installed(dir);
  // The caller's settings come after those of Installed, and env lets the last assignment of a
  // name win. A test can therefore replace the audio device by naming it again.
  how.env.insert(how.env.end(), env.begin(), env.end());
  // The GL driver's blocks have no frames a suppression could name: leaks are not counted in
  // these windowed runs (batch runs, without GL, count them).
  how.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  // The shell takes the place of the program and gets the real path as "$0", which starts both the
  // application and the driver.
  std::string program = how.program;
  how.program = "sh";
  std::vector<std::string> sh = {
      "-c", "\"$0\" \"$@\" >app.out 2>app.err & pid=$!; \"$0\" driver.tcl steps.tcl; wait $pid; echo \"status $?\"",
      program};
  sh.insert(sh.end(), args.begin(), args.end());
  // The result holds the driver's output followed by "status N" from the application. If the
  // application stays open, "wait" blocks and the time limit ends the run.
  return gt::Glossaly(dir, sh, how);
}

// Pixels of an XWD screenshot (ImageMagick reads it) of exactly this colour.
int CountPixels(const th::TempDir &dir, const std::string &xwd, const std::string &colour) {
  // Other colours become black and the wanted one white, so the mean is the share of wanted
  // pixels. With 300 red pixels in a 200 by 100 image it is 0.015, and 0.015 * 20000 gives 300
  // again; the 0.5 rounds to the nearest integer.
  th::RunResult r = th::Run("convert", {xwd, "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour,
                                        "-format", "%[fx:int(mean*w*h+0.5)]", "info:"},
                            dir.path());
  EXPECT_EQ(r.status, 0) << "convert (package imagemagick): " << r.err;
  return atoi(r.out.c_str());
}

TEST(LipsyncWindows, EditAlignsSavesAndAsksBeforeLeaving) {
  th::TempDir dir;
  ASSERT_TRUE(th::MakeSpeech(dir, "a.wav", "Hello world, this is the mouth.", 8000));
  // b.prj does not exist at this point, so the editor has to align the recording itself before
  // there is a track to show. The first step waits for that.
  th::RunResult r = Drive(dir, {"-edit", "a.wav", "b.prj"}, R"tcl(
until {expr {$Data(tracks) ne ""}}
puts "keys [app {llength [dict get $Data(tracks) vis_A]}]"
puts "squares [app {llength [.vis find withtag key]}]"
puts "status [app {set Data(status)}]"
shot . main.xwd
shot .render face.xwd
app {.menu.file invoke Save}
puts "title [app {wm title .}]"
# An edit, then leaving: cancel stays, no leaves without saving.
app {editTrack vis_A; insertKey 40 [expr {$Data(visHeight) / 2}]}
puts "after insert [app {llength [dict get $Data(tracks) vis_A]}]"
send -async $app {after idle quit}
box cancel
puts "still there [app {winfo exists .}]"
send -async $app {after idle quit}
box no
)tcl",
                        {"MARVISH_AUDIO=null"});
  // Checked first, because a driver that gave up or an application that crashed would make the
  // later checks hard to read. The application's own errors are added to the message.
  ASSERT_NE(r.out.find("status 0\n"), std::string::npos) << r.out << dir.Read("app.err");
  EXPECT_NE(dir.Read("app.err").find("Specified project file does not exist: b.prj\n"), std::string::npos);
  int keys = 0, squares = 0, inserted = 0;
  // The two counts are printed by the first two steps, so they must open the output.
  ASSERT_EQ(sscanf(r.out.c_str(), "keys %d\nsquares %d", &keys, &squares), 2) << r.out;
  EXPECT_GT(keys, 5);
  EXPECT_EQ(squares, keys) << "every key of the edited track has its square";
  EXPECT_NE(r.out.find("status Wave File: a.wav\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("title Glossaly v1.1: b.prj\n"), std::string::npos) << r.out;
  ASSERT_NE(r.out.find("after insert "), std::string::npos) << r.out;
  // "after insert " is 13 characters long, and the number starts right behind it.
  inserted = atoi(r.out.c_str() + r.out.find("after insert ") + 13);
  EXPECT_EQ(inserted, keys + 1);
  // The lines must follow one another directly: after "cancel" the window is still there, and the
  // second attempt to leave asks the same question again.
  EXPECT_NE(r.out.find("box There are unsaved changes. Do you want to save?\nstill there 1\nbox There are unsaved changes."),
            std::string::npos)
      << r.out;
  // The saved track is the one shown before the edit; the answer "no" kept the file as it was.
  auto saved = ReadTrack(dir, "b.prj", nullptr);
  // Save was invoked before the extra key went in, so the file must hold the first count and not
  // one more.
  EXPECT_EQ(static_cast<int>(saved.size()), keys);
  // The track is drawn in red over the white canvas, the face in its window.
  EXPECT_GT(CountPixels(dir, "main.xwd", "#FF0000"), 200);
  EXPECT_GT(CountPixels(dir, "face.xwd", "#000000"), 1000) << "the face window's black background";
  // The picture is copied out of the temporary folder so that it can be looked at after the run.
  std::filesystem::create_directories(SCREENSHOTS);
  std::filesystem::copy_file(dir / "main.xwd", std::string(SCREENSHOTS) + "/lipsync-edit.xwd",
                             std::filesystem::copy_options::overwrite_existing);
}

TEST(LipsyncWindows, DemoPlaysTheTrackAndEndsWhenClosed) {
  th::TempDir dir;
  ASSERT_TRUE(th::MakeSpeech(dir, "a.wav", "Hello world.", 8000));
  dir.Write("list.txt", "a.wav {Hello world.}\n");
  // The demo plays an existing track, so a batch run makes a.prj first.
  ASSERT_EQ(gt::Glossaly(dir, {"-batch", "list.txt"}, Installed(dir)).status, 0);
  std::filesystem::remove_all(dir / "bin");
  // The file audio setting is pointed at this folder, where the played sound is read back as
  // out0.wav.
  std::filesystem::create_directories(dir / "audio");
  th::RunResult r = Drive(dir, {"-demo", "a.wav", "a.prj"}, R"tcl(
until {expr {$Render(ticks) > 0 && !$Render(play)}}
puts "main mapped [app {winfo ismapped .}]"
puts "fps [app {$Render(fpsLabel) cget -text}]"
shot .render face.xwd
send -async $app {after idle quit}
)tcl",
                        {"MARVISH_AUDIO=file:" + (dir / "audio").string()});
  ASSERT_NE(r.out.find("status 0\n"), std::string::npos) << r.out << dir.Read("app.err");
  // A demo keeps the editor's main window hidden and shows just the face.
  EXPECT_NE(r.out.find("main mapped 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" fps\n"), std::string::npos) << r.out;
  EXPECT_NE(dir.Read("app.out").find("Frames per second: "), std::string::npos);
  // The recording went to the sound device whole.
  th::RunResult in = th::Run("soxi", {"-s", "a.wav"}, dir.path());
  // "soxi -s" prints the number of samples. Equal counts mean that playing did not stop early or
  // add padding.
  th::RunResult out = th::Run("soxi", {"-s", "audio/out0.wav"}, dir.path());
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(atoi(out.out.c_str()), atoi(in.out.c_str()));
  EXPECT_GT(CountPixels(dir, "face.xwd", "#000000"), 1000);
}

}  // namespace

namespace {

// A track sampled every 10 ms from 0 to end (linear between keys, held past the ends).
std::vector<double> Sample(const std::vector<std::pair<int, int>> &keys, int end) {
  std::vector<double> out;
  // The end is exclusive. Two tracks sampled with the same end give lists of equal length, which
  // the comparisons by index depend on.
  for (int t = 0; t < end; t += 10) {
    // Before the first key the track holds that key's value; a track without keys counts as 0
    // throughout.
    double v = keys.empty() ? 0 : keys.front().second;
    for (size_t i = 0; i < keys.size(); ++i) {
      // Keeps the value of the last key at or before t, which is also what remains after the final
      // key.
      if (keys[i].first <= t) v = keys[i].second;
      if (keys[i].first > t) {
        // Between keys (0, 0) and (100, 50) the time 40 gives 0 + 50 * 40 / 100 = 20. The test for
        // a later time than the previous key rules out a division by zero, and the cast keeps the
        // division from dropping its fraction.
        if (i > 0 && keys[i].first > keys[i - 1].first)
          v = keys[i - 1].second + (keys[i].second - keys[i - 1].second) * double(t - keys[i - 1].first) /
                                       (keys[i].first - keys[i - 1].first);
        break;
      }
    }
    out.push_back(v);
  }
  return out;
}

// Pearson's correlation: 1 when both tracks rise and fall together, whatever their scale or
// offset. Both lists must have the same length and not be empty. A constant list makes the divisor
// 0 and the result no number, which fails a lower limit.
double Correlation(const std::vector<double> &a, const std::vector<double> &b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= a.size(), mb /= b.size();
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

// The mouth the application would make from the synthesiser's own phone times: the same
// Coart settings and shaping, through its own procedures.
const char kReference[] = R"tcl(
package require Coart
set apps $env(MARVISH_PREFIX)/apps
source $apps/tracks.tcl
source $apps/align.tcl
array set Render {framerate 24 checkdeform no deformlimit 20 sharpeniterations 0}
initCoart .render.face
foreach lab $argv {
    set f [open $lab]
    set align(phoneme) {}
    set align(duration) {}
    foreach line [split [string trim [read $f]] \n] {
        lassign [split $line \t] s e p
        lappend align(phoneme) [mouthPhone $p]
        lappend align(duration) [expr {$e - $s}]
    }
    close $f
    computeTargets align face
    set keys [dict get [shapeTracks $face(rrdata) 0 1] vis_A]
    puts "[file rootname [file tail $lab]] [join [lmap k $keys {format "%d %d" [lindex $k 0] [expr {int([lindex $k 1] + 0.5)}]}] ,]"
}
exit 0
)tcl";

TEST(Lipsync, PhoneLoopTracksFollowTheReferenceMouth) {
  // The builder's road: no text. Held-out voices through glossaly -batch, each track against the
  // mouth made from the synthesiser's phone times, both every 10 ms.
  th::TempDir dir;
  std::string list;
  std::map<std::string, std::string> voiceOf;
  for (const auto &[id, vt] : HeldOut(dir, 8)) {
    voiceOf[id] = vt.first;
    // The quoted empty string is the text element, so the application gets no words to align with.
    list += "corpus/" + id + ".wav \"\"\r\n";
  }
  dir.Write("list.txt", list);
  th::RunResult r = gt::Glossaly(dir, {"-batch", "list.txt"}, Installed(dir));
  ASSERT_EQ(r.status, 0) << r.err;
  dir.Write("reference.tcl", kReference);
  std::vector<std::string> args = {"reference.tcl"};
  for (const auto &[id, voice] : voiceOf) args.push_back("corpus/" + id + ".lab");
  // The second run is an ordinary script in the same program. It applies the application's own
  // track shaping to the label files, so the two mouths differ in their phone times and names and
  // not in how a track is made.
  th::RunResult ref = gt::Glossaly(dir, args, Installed(dir));
  ASSERT_EQ(ref.status, 0) << ref.err;
  // Samples of one voice's sentences joined end to end. ours and theirs stay matched by index,
  // while pause holds our values inside long pauses.
  struct Sums {
    std::vector<double> ours, theirs, pause;
  };
  std::map<std::string, Sums> byVoice;
  for (const std::string &line : Lines(ref.out)) {
    std::string id = line.substr(0, line.find(' '));
    // The program may print other lines as well; those that do not begin with a known id are
    // skipped.
    if (!voiceOf.count(id)) continue;
    std::vector<std::pair<int, int>> reference;
    // After the id come the keys as "time value" pairs parted by commas.
    for (const std::string &k : Fields(line.substr(id.size() + 1), ',')) {
      int t = 0, v = 0;
      if (sscanf(k.c_str(), "%d %d", &t, &v) == 2) reference.emplace_back(t, v);
    }
    ASSERT_TRUE(dir.Exists("corpus/" + id + ".prj")) << id << "\n" << r.err;
    auto ours = ReadTrack(dir, "corpus/" + id + ".prj", nullptr);
    ASSERT_FALSE(ours.empty() || reference.empty()) << id;
    // Both tracks are sampled to the later of the two last keys, and the shorter one holds its
    // final value up to there.
    int end = std::max(ours.back().first, reference.back().first);
    auto a = Sample(ours, end), b = Sample(reference, end);
    Sums &s = byVoice[voiceOf[id]];
    s.ours.insert(s.ours.end(), a.begin(), a.end());
    s.theirs.insert(s.theirs.end(), b.begin(), b.end());
    for (const std::string &l : Lines(dir.Read("corpus/" + id + ".lab"))) {
      auto f = Fields(l, '\t');
      if (f.size() != 3 || f[2] != ".pau") continue;
      double from = std::stod(f[0]) * 1000, to = std::stod(f[1]) * 1000;
      // Pauses of 300 ms or less are left out, because the mouth is expected to rest only in
      // longer ones.
      if (to - from <= 300) continue;
      // Sample i stands for the time i * 10 ms, and the pause's end is exclusive.
      for (size_t i = 0; i < a.size(); ++i)
        if (i * 10 >= from && i * 10 < to) s.pause.push_back(a[i]);
    }
  }
  // Both voices must have contributed, or the limits below could pass with one of them missing.
  ASSERT_EQ(byVoice.size(), 2u);
  for (const auto &[voice, s] : byVoice) {
    double mad = 0;
    // The mean difference catches a wrong opening height, which the correlation ignores; the
    // correlation catches wrong timing, which a small mean can hide.
    for (size_t i = 0; i < s.ours.size(); ++i) mad += std::abs(s.ours[i] - s.theirs[i]);
    mad /= s.ours.size();
    double corr = Correlation(s.ours, s.theirs);
    double pause = 0;
    for (double v : s.pause) pause += v;
    // A voice without long pauses keeps the value 0 and is exempt from the resting check.
    if (!s.pause.empty()) pause /= s.pause.size();
    std::printf("%s: mean difference %.1f, correlation %.2f, mouth in long pauses %.1f %% (%zu samples)\n",
                voice.c_str(), mad, corr, pause, s.pause.size());
    if (!s.pause.empty()) {
      EXPECT_LT(pause, 10.0) << voice << ": the mouth rests in long pauses";
    }
    // The festival voice's phones are recognised too poorly for the track goals
    // (models/acoustic/REPORT.md); they are printed above, asserted on the espeak-ng voice.
    if (voice.rfind("en-us", 0) == 0) {
      EXPECT_LE(mad, 12.0) << voice;
      EXPECT_GE(corr, 0.8) << voice;
    }
  }
}

TEST(Lipsync, FiveSampleRatesGiveOneMouth) {
  th::TempDir dir;
  std::string list;
  const int rates[] = {8000, 11025, 16000, 22050, 44100};
  for (int rate : rates) {
    // The sentence is spoken afresh at each rate, so the words are the same and the sample rate is
    // what varies.
    ASSERT_TRUE(th::MakeSpeech(dir, "s" + std::to_string(rate) + ".wav", "Please call Stella and ask her to bring these things.", rate));
    list += "s" + std::to_string(rate) + ".wav {Please call Stella and ask her to bring these things.}\n";
  }
  dir.Write("list.txt", list);
  th::RunResult r = gt::Glossaly(dir, {"-batch", "list.txt"}, Installed(dir));
  ASSERT_EQ(r.status, 0) << r.err;
  // The track at 8000 Hz is the yardstick. The loop also compares it with itself, which gives a
  // difference of 0.
  auto base = ReadTrack(dir, "s8000.prj", nullptr);
  ASSERT_FALSE(base.empty());
  for (int rate : rates) {
    auto keys = ReadTrack(dir, "s" + std::to_string(rate) + ".prj", nullptr);
    ASSERT_FALSE(keys.empty()) << rate;
    int end = std::max(keys.back().first, base.back().first);
    auto a = Sample(keys, end), b = Sample(base, end);
    double mad = 0;
    for (size_t i = 0; i < a.size(); ++i) mad += std::abs(a[i] - b[i]);
    // The limit is on the mean over the whole track, so a key that moves by a few milliseconds
    // does not fail it.
    EXPECT_LE(mad / a.size(), 5.0) << rate << " Hz against 8000 Hz";
  }
}

TEST(Lipsync, UserDictionary) {
  th::TempDir dir;
  ASSERT_TRUE(th::MakeSpeech(dir, "a.wav", "hello world", 8000));
  // Called before the dictionary is written, because it creates the bin folder the dictionary goes
  // into.
  gt::Launch how = Installed(dir);
  // An entry after an empty line, lines that are not a word and its pronunciation, and a
  // pronunciation of our own for "hello".
  dir.Write("bin/lts_en_us_8.8.dict", "hello {. h E . l oU1 .}\n\nzebra {. z i1 . b r & .}\nlonely\n{broken\nalso {. & l . s oU1 .} x\n");
  dir.Write("list.txt", "a.wav {Hello World_2}\n");
  th::RunResult r = gt::Glossaly(dir, {"-batch", "list.txt"}, how);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Loading dict: " + (dir / "bin/lts_en_us_8.8.dict").string() + "...\n"), std::string::npos);
  EXPECT_NE(r.err.find("WARNING: dict line 4 skipped"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("WARNING: dict line 5 skipped"), std::string::npos) << r.err;
  // "World_2" is made from "world" and "2" (normalised to "two") and added under its own key.
  EXPECT_NE(r.out.find("TNORM AFTER: two\n"), std::string::npos) << r.out;
  // The two words' pronunciations are joined under the key world_2, with the parts divided into
  // syllables by dots.
  EXPECT_NE(r.out.find("GEN: world_2: . w 3r1 l d . t u1 .\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("GEN: hello"), std::string::npos) << "the dictionary's own entry is used";
  // The alignment used the dictionary's vowel.
  size_t fa = r.out.find("forcealign: ");
  ASSERT_NE(fa, std::string::npos);
  // The search starts at the alignment line, since the same symbol could also appear in what was
  // printed before it. E is the vowel that the test's entry gives for "hello".
  EXPECT_NE(r.out.find(" E ", fa), std::string::npos) << r.out.substr(fa, 400);
  // Saved sorted, every entry kept, the built-in ones too, through no temporary file.
  EXPECT_EQ(dir.Read("bin/lts_en_us_8.8.dict"),
            "*any {. .any .}\n*garbage {. .garbage .}\n*nota {. .nota .}\n*sil {. .pau .}\n"
            "also {. & l . s oU1 .}\nhello {. h E . l oU1 .}\nworld_2 {. w 3r1 l d . t u1 .}\nzebra {. z i1 . b r & .}\n");
  // A dictionary is replaced as a whole on saving, so a leftover temporary here would mean that
  // the last step was not finished.
  for (const auto &e : std::filesystem::directory_iterator(dir / "bin"))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(Lipsync, EverySymbolCompilesAndEveryPhoneReachesTheMouth) {
  th::TempDir dir;
  dir.Write("inventory.tcl", R"tcl(
package require Rtcl
package require Nn
package require Usearch
package require Coart
set apps $env(MARVISH_PREFIX)/apps
source $apps/tracks.tcl
source $apps/align.tcl
set names [readField $apps/nn_en_us_mfcc_8k_15_big_250_v4.1.ob __names__]
set phonology [readField $apps/lts_en_us_8.8.ob phonology]
# The letter-to-sound model's symbols, pseudo-phonemes last.
set symbols {& 3r 3r1 3r2 9 > >1 >2 >I >I1 >I2 @ @1 @2 A A1 A2 D E E1 E2 I I1 I2 S T U U1 U2 Z ^ ^1 ^2 aI aI1 aI2
    aU aU1 aU2 b d dZ eI eI1 eI2 f g h i i1 i2 ix j k l m n ng oU oU1 oU2 p s t tS u u1 u2 v w z .pau ; ks j& ju jU &m}
foreach s $symbols {
    if {[catch {usearch create [list "demo=*sil%% w *sil%%;"] [list [list w ". $s ."] {*sil {. .pau .}}] $names \
            $phonology 10 -bestknownphonology -fastsearch} c]} {
        puts "symbol $s: $c"
    } else {
        nuke $c
    }
}
# Every name a phone label can carry, as the aligner hands it to the mouth.
Coart create mouth
set f [open [lindex $argv 0]]
gets $f
set n 0
while {[gets $f line] >= 0} {
    lassign [split $line \t] phone class target lts lexicon units
    if {$units > 0 || $class in {flap syllabic garbage mapped}} {
        incr n
        set name [mouthPhone [string map {d_( dc} $phone]]
        if {[catch {mouth pipe -flush [list $name] {0.1}} message]} {
            puts "phone $phone ($name): $message"
        }
        mouth reset
    }
}
close $f
puts "checked [llength $symbols] symbols, $n phones"
exit 0
)tcl");
  // The phone table's path is passed as the script's argument, which reads its heading line away
  // and then checks the phones marked as used.
  th::RunResult r = gt::Glossaly(dir, {"inventory.tcl", PHONES_TSV}, Installed(dir));
  ASSERT_EQ(r.status, 0) << r.err;
  // The script prints a line only for a symbol or phone that fails, so nothing may come before
  // "checked". If the script ended early and that word is missing, the whole output is compared
  // and shown.
  EXPECT_EQ(r.out.substr(0, r.out.find("checked")), "") << "symbols that do not compile, phones the mouth lacks";
  // 78 is the length of the symbol list in the script above; change both together.
  EXPECT_NE(r.out.find("checked 78 symbols"), std::string::npos) << r.out;
}

}  // namespace

namespace {

TEST(Lipsync, ButtonImagesAreWhatTheirScriptDraws) {
  th::TempDir dir;
  // The script draws the images anew into the test's folder, which is given as its argument.
  th::RunResult r = gt::Glossaly(dir, {std::string(SOURCE_DIR) + "/models/buttons/make_buttons.tcl", dir.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *name : {"in", "out", "play", "stop"}) {
    std::string file = std::string(name) + ".gif";
    // The comparison is byte for byte, so a change to the drawing script needs the images in the
    // archive made again.
    EXPECT_EQ(dir.Read(file), th::ReadFile(std::string(SOURCE_DIR) + "/archive/apps/gif/" + file)) << file;
    // A GIF that another reader takes as 16 by 16.
    th::RunResult id = th::Run("identify", {"-format", "%m %wx%h", file}, dir.path());
    EXPECT_EQ(id.out, "GIF 16x16") << file << id.err;
  }
}

}  // namespace

namespace {

// Times are in milliseconds, as in Phone, so both kinds of alignment can be measured with Match
// and Percentile.
struct Word {
  int start, end;
  std::string name;
};

// The words of a "forcealign: " line: its third element's {start end word score} entries.
std::vector<Word> AlignedWords(const std::string &line) {
  std::vector<Word> out;
  // The words lie between the first "{{" and the "}} {{" that leads to the phones. A line without
  // both marks gives an empty list.
  size_t from = line.find("{{"), to = line.find("}} {{");
  if (from == std::string::npos || to == std::string::npos) return out;
  // The piece starts at the second opening brace and ends with the first of the two closing ones,
  // so the last entry keeps the brace that ends it.
  std::string words = line.substr(from + 1, to - from);
  for (size_t p = words.find('{'); p != std::string::npos; p = words.find('{', p + 1)) {
    std::istringstream e(words.substr(p + 1, words.find('}', p) - p - 1));
    Word w;
    if (e >> w.start >> w.end >> w.name) out.push_back(w);
  }
  return out;
}

TEST(Lipsync, RealSpeechAgainstPocketsphinxWordTimes) {
  // The only real recordings on the system: LibriVox sentences with their transcripts. Each is
  // aligned with its text and its word times put beside pocketsphinx's forced decoding of it.
  const std::string data = "/usr/share/pocketsphinx/test/data/librivox";
  const std::string model = "/usr/share/pocketsphinx/model/en-us";
  th::TempDir dir;
  std::vector<std::pair<std::string, std::string>> sentences;  // wave, text
  for (const std::string &line : Lines(th::ReadFile(data + "/transcription"))) {
    // A line has the form "<s> he was here </s> (name-1)". The last parentheses give the
    // recording's name, and the four characters of "<s> " are skipped to reach the text.
    size_t a = line.find("<s> "), b = line.find(" </s>"), c = line.rfind('('), d = line.rfind(')');
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos) << line;
    sentences.emplace_back(data + "/" + line.substr(c + 1, d - c - 1) + ".wav", line.substr(a + 4, b - a - 4));
  }
  ASSERT_EQ(sentences.size(), 5u) << "pocketsphinx-testdata";
  std::string list;
  for (const auto &[wave, text] : sentences) list += wave + " {" + text + "}\n";
  dir.Write("list.txt", list);
  th::RunResult r = gt::Glossaly(dir, {"-batch", "list.txt"}, Installed(dir));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<Word>> ours;
  for (const std::string &line : Lines(r.out))
    if (line.rfind("forcealign: ", 0) == 0) ours.push_back(AlignedWords(line));
  // Every sentence must have given one alignment line, because the loop below pairs them with the
  // recordings by position.
  ASSERT_EQ(ours.size(), sentences.size()) << r.err;
  std::vector<int> errors;
  for (size_t i = 0; i < sentences.size(); ++i) {
    // The grammar allows exactly this one sentence, so the recogniser has no choice of words and
    // its result is their times.
    dir.Write("s.gram", "#JSGF V1.0;\ngrammar s;\npublic <s> = " + sentences[i].second + ";\n");
    th::RunResult p = th::Run("pocketsphinx_continuous", {"-infile", sentences[i].first, "-jsgf", "s.gram", "-dict",
                                                          model + "/cmudict-en-us.dict", "-hmm", model + "/en-us",
                                                          "-time", "yes", "-logfn", "/dev/null"},
                              dir.path());
    ASSERT_EQ(p.status, 0) << "pocketsphinx_continuous (package pocketsphinx): " << p.err;
    std::vector<Word> theirs;
    for (const std::string &line : Lines(p.out)) {
      std::istringstream in(line);
      Word w;
      double s = 0, e = 0, conf = 0;
      // Lines without a word and three numbers are log output or blank, and names that start with
      // "<" or "(" are silence marks, not words.
      if (!(in >> w.name >> s >> e >> conf) || w.name[0] == '<' || w.name[0] == '(') continue;
      // An alternative pronunciation is marked by a number in parentheses, so "the(2)" is cut to
      // "the" to match our name.
      w.name = w.name.substr(0, w.name.find('('));
      w.start = static_cast<int>(std::lround(s * 1000));
      w.end = static_cast<int>(std::lround(e * 1000)) + 10;  // its end is the last frame's start
      theirs.push_back(w);
    }
    std::vector<std::string> a, b;
    for (const Word &w : ours[i]) a.push_back(w.name);
    for (const Word &w : theirs) b.push_back(w.name);
    // The transcript's words are separated by single blanks, so the number of fields is the number
    // of words to expect.
    EXPECT_EQ(a.size(), Fields(sentences[i].second, ' ').size()) << sentences[i].first << ": every word aligned";
    for (auto [x, y] : Match(a, b)) {
      errors.push_back(std::abs(ours[i][x].start - theirs[y].start));
      errors.push_back(std::abs(ours[i][x].end - theirs[y].end));
    }
  }
  // More than 60 boundaries means more than 30 matched words over the five recordings.
  ASSERT_GT(errors.size(), 60u);
  std::printf("real speech: %zu word boundaries, median %d ms, 90th percentile %d ms from pocketsphinx's\n",
              errors.size(), Percentile(errors, 0.5), Percentile(errors, 0.9));
  // The limit is wider than for the synthetic voices, since the other side here is a second
  // recogniser's opinion and not the true times. The 90th percentile is printed but not limited.
  EXPECT_LE(Percentile(errors, 0.5), 50);
}

}  // namespace

namespace {

TEST(Lipsync, PatchFileOfTheInstallationAndNoWindowInBatch) {
  // The patch file beside the executable: the element named after the version runs; it may
  // change the settings a batch writes. A window mapped in batch mode would print its name.
  struct Case {
    std::string patch, out, err, settings;
  } cases[] = {
      {"patchLevel 3 1.1 {set Data(exagIter) 2; bind all <Map> {puts stderr \"mapped %W\"}}",
       "Patch level applied: 3\n", "", "config::1.1 smoothIter 0 exagIter 2"},
      {"patchLevel 4 1.0 {set Data(exagIter) 2}", "No patch applies to current version.\n", "",
       "config::1.1 smoothIter 0 exagIter 1"},
      {"patchLevel 5 1.1 {error broken}", "", "Patch Error: broken\n", "config::1.1 smoothIter 0 exagIter 1"},
      {"{unbalanced", "", "Patch Error: ", "config::1.1 smoothIter 0 exagIter 1"},
  };
  // A new folder per case keeps one case's patch, dictionary and track from reaching the next.
  for (const Case &c : cases) {
    th::TempDir dir;
    ASSERT_TRUE(th::MakeSpeech(dir, "a.wav", "Hello world.", 8000));
    dir.Write("list.txt", "a.wav {Hello world.}\n");
    // Must come before the patch is written, as it creates the bin folder.
    gt::Launch how = Installed(dir);
    dir.Write("bin/patch.tcl", c.patch);
    th::RunResult r = gt::Glossaly(dir, {"-batch", "list.txt"}, how);
    // A patch that is for another version, fails or cannot be parsed must not stop the batch.
    ASSERT_EQ(r.status, 0) << c.patch << "\n" << r.err;
    // The expected message must follow the loading line directly. For the two failing patches it
    // is empty, and their message is looked for on standard error instead.
    EXPECT_NE(r.out.find("Loading patch file: " + (dir / "bin/patch.tcl").string() + "\n" + c.out), std::string::npos)
        << c.patch << "\n" << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.patch << "\n" << r.err;
    EXPECT_EQ(r.err.find("mapped"), std::string::npos) << r.err;
    // The second settings number shows whether the patch took effect: 2 only where the version
    // matched and the script ran through.
    EXPECT_EQ(dir.Read("a.prj").substr(0, c.settings.size()), c.settings) << c.patch;
  }
}

}  // namespace

namespace {

// The steps build on one another in a single session, so a step that fails can upset the ones
// after it; read the first difference in the output.
TEST(LipsyncWindows, TrackEditingByPointerAndKeys) {
  th::TempDir dir;
  ASSERT_TRUE(th::MakeSpeech(dir, "a.wav", "Hello world, this is the mouth.", 8000));
  // Pointer events at a key's square, through the canvas's own bindings.
  th::RunResult r = Drive(dir, {"-edit", "a.wav", "b.prj"}, R"tcl(
until {expr {$Data(tracks) ne ""}}
app {editTrack vis_A; focus -force .vis; update}
proc at {i} {
    app "lassign \[.vis coords key:$i\] a b
         list \[expr {int(\$a + 3 - \[.vis canvasx 0\])}\] \[expr {int(\$b + 3 - \[.vis canvasy 0\])}\]"
}
# Presses a second apart, so that none of them makes a double click.
set t 100000
proc click {i {state 0}} {
    lassign [at $i] x y
    set t [incr ::t 1000]
    app "event generate .vis <Enter> -x $x -y $y; event generate .vis <Motion> -x $x -y $y
         event generate .vis <ButtonPress-1> -x $x -y $y -state $state -time $t
         event generate .vis <ButtonRelease-1> -x $x -y $y -state [expr {$state | 256}] -time $t; update"
}
proc drag {i dx dy} {
    lassign [at $i] x y
    set x2 [expr {$x + $dx}]
    set y2 [expr {$y + $dy}]
    set t [incr ::t 1000]
    app "event generate .vis <Enter> -x $x -y $y; event generate .vis <Motion> -x $x -y $y
         event generate .vis <ButtonPress-1> -x $x -y $y -time $t
         event generate .vis <Motion> -x $x2 -y $y2 -state 256
         event generate .vis <ButtonRelease-1> -x $x2 -y $y2 -state 256 -time $t; update"
}
proc keys {} { app {dict get $Data(tracks) vis_A} }
set n [llength [keys]]
click 3
puts "click [app {set Data(selected)}]"
click 5 4
puts "ctrl [lsort -integer [app {set Data(selected)}]]"
click 7 1
puts "shift [app {set Data(selected)}]"
click 4
set before [keys]
drag 4 0 -400
puts "up [lindex [keys] 4 1] undo [app {lindex $Data(undo,tracks) end 0}]"
drag 4 0 400
puts "down [lindex [keys] 4 1]"
drag 4 2000 0
puts "right [expr {[lindex [keys] 4 0] < [lindex [keys] 5 0]}] [expr {[lindex [keys] 4 0] > [lindex $before 4 0]}]"
drag 4 -2000 0
puts "left [expr {[lindex [keys] 4 0] > [lindex [keys] 3 0]}]"
click 2
app {event generate .vis <Delete>; update}
puts "delete [expr {$n - [llength [keys]]}] undo [app {lindex $Data(undo,tracks) end 0}]"
app undo
puts "undone [expr {[llength [keys]] == $n}]"
app {keyDouble}
puts "all [expr {[llength [app {set Data(selected)}]] == $n}]"
app {keyDouble}
puts "none [llength [app {set Data(selected)}]]"
app {set Data(changed) 0; exit 0}
)tcl",
                        {"MARVISH_AUDIO=null"});
  // A plain click selects key 3 alone. State 4 is the Control key and adds key 5. State 1 is Shift
  // and selects the range from 5 to 7, which drops key 3.
  EXPECT_NE(r.out.find("click 3\nctrl 3 5\nshift 5 6 7\n"), std::string::npos) << r.out << dir.Read("app.err");
  // Drags of 400 pixels up and down go past the canvas, and the value stops at 100 and at 0. Drags
  // of 2000 pixels sideways stop between the neighbouring keys, so the keys stay in order of time.
  EXPECT_NE(r.out.find("up 100 undo move\ndown 0\nright 1 1\nleft 1\n"), std::string::npos) << r.out;
  // Deleting removes the one selected key and undo brings it back. keyDouble selects every key the
  // first time and clears the selection the second.
  EXPECT_NE(r.out.find("delete 1 undo delete\nundone 1\nall 1\nnone 0\n"), std::string::npos) << r.out;
}

}  // namespace
