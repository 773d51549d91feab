// Winaudio on the file and null backends: what is played arrives in the
// output WAV (read back by sox), events and done commands come in order and,
// in real time, not early; recordings come in blocks of the input file's
// samples; the method messages; busy, u-law and mixer devices; deletion of
// handles and interpreters while devices are open.
#include <cstring>
#include <fstream>
#include <vector>

#include "audio_fixture.h"
#include "g711.h"
#include "sound.h"

namespace {

// Drives the Winaudio commands through Tcl scripts and checks what reaches the files of a
// temporary folder. SetUp loads these procs into the interpreter: mk makes a wave from a list of
// samples by way of a raw file, wavfile writes a 16-bit input WAV, and ramp makes samples that
// show up loss or reordering. Events and callbacks arrive from the Tcl event loop, so a script has
// to enter it: waitfor turns the loop until a global condition holds and fails after 20 s, settle
// runs it for a fixed time to let anything unexpected arrive.
const char kProcs[] = R"(
proc mk {samples {rate 8000}} {
  set f [open $::dir/in.raw wb]
  puts -nonewline $f [binary format s* $samples]
  close $f
  set f [open $::dir/in.raw rb]
  set w [wave readpipe -rate $rate $f]
  close $f
  return $w
}
proc wavfile {name rate channels samples} {
  set data [binary format s* $samples]
  set n [string length $data]
  set f [open [file join $::dir $name] wb]
  puts -nonewline $f [binary format a4ia4a4issiissa4i RIFF [expr {36 + $n}] WAVE {fmt } 16 1 $channels $rate \
      [expr {$rate * $channels * 2}] [expr {$channels * 2}] 16 data $n]
  puts -nonewline $f $data
  close $f
}
proc waitfor {cond {ms 20000}} {
  set end [expr {[clock milliseconds] + $ms}]
  while {![uplevel #0 [list expr $cond]]} {
    if {[clock milliseconds] > $end} { error "timed out waiting for $cond" }
    after 1 {set ::tick 1}
    vwait ::tick
  }
}
proc settle {ms} { after $ms {set ::settled 1}; vwait ::settled }
proc ramp {n {step 37}} {
  set s {}
  for {set i 0} {$i < $n} {incr i} { lappend s [expr {($i * $step) % 40000 - 20000}] }
  return $s
}
)";

// The C++ twin of the Tcl proc ramp; the two formulas must stay the same, as tests play one and
// compare with the other. With step 37 the samples run -20000, -19963 and so on up to 19997 at i =
// 1081, then wrap to -19966, well within 16 bits.
std::vector<int16_t> Ramp(int n, int step = 37) {
  std::vector<int16_t> s;
  for (int i = 0; i < n; i++) s.push_back((int16_t)((i * step) % 40000 - 20000));
  return s;
}

// Gives a test the file backend on its own temporary folder, without real-time pacing, and the
// procs above. Tests that need another backend replace it before they open a device.
class WinaudioTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    UseFiles(false);
    // The script ends with a proc command, whose result is empty, so any other text here is an
    // error in the procs.
    ASSERT_EQ(Eval(kProcs), "");
  }
  // Device numbers become file names in the folder: playback on device 0 goes to out0.wav and
  // recording on it reads in0.wav. With realtime set, buffers take as long as their samples last.
  void UseFiles(bool realtime) { Winaudio_SetBackend(snd::MakeFileBackend(dir_.path().string(), realtime)); }
  // The samples of a WAV file as sox decodes them.
  std::vector<int16_t> Sox(const std::string &name) {
    // An outside decoder checks the header as well as the data. The -D option turns off dither,
    // which could otherwise change samples and spoil the exact comparisons.
    std::string sox = th::RequireTool("sox", "sox");
    th::RunResult r = th::Run(sox, {"-D", (dir_ / name).string(), "-t", "raw", "-e", "signed", "-b", "16", "-"},
                              dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<int16_t> s(r.out.size() / 2);
    // The guard avoids a memcpy with the null pointer that an empty vector may return.
    if (!s.empty()) memcpy(s.data(), r.out.data(), s.size() * 2);
    return s;
  }
};

// An empty error text stands for success, and a backend must be made in exactly those cases. The
// folder of a file backend has to exist already: it is not created for the caller.
TEST(SoundBackends, MadeFromTheSetting) {
  th::TempDir dir;
  struct Case {
    std::string setting, error;
  } cases[] = {
      {"", ""},
      {"alsa", ""},
      {"alsa:null", ""},
      {"null", ""},
      {"file:" + dir.path().string(), ""},
      {"file:" + dir.path().string() + ",realtime", ""},
      {"file:" + (dir / "none").string(), "sound file folder \"" + (dir / "none").string() + "\" does not exist"},
      {"file:", "sound file folder \"\" does not exist"},
      {"pulse", "unknown sound backend \"pulse\": should be alsa, alsa:<pcm>, null or file:<folder>"},
  };
  for (const Case &c : cases) {
    std::unique_ptr<snd::Backend> b;
    EXPECT_EQ(snd::MakeBackend(c.setting, &b), c.error) << c.setting;
    EXPECT_EQ(b != nullptr, c.error.empty()) << c.setting;
  }
}

// Covers both sides of the choice: a bad setting fails in whichever command asks first, and a good
// one holds even if the variable changes later.
TEST_F(WinaudioTest, ChoosesTheBackendOnceFromTheSetting) {
  // Drops the backend that SetUp installed, so that the next command has to read the variable.
  Winaudio_SetBackend(nullptr);
  setenv("MARVISH_AUDIO", "pulse", 1);
  EXPECT_EQ(Eval("Winaudio outdevs"),
            "ERR sound backend \"pulse\": unknown sound backend \"pulse\": should be alsa, alsa:<pcm>, null or "
            "file:<folder>");
  EXPECT_EQ(Eval("Winaudio outopen 0 8000 1"), "ERR sound backend \"pulse\": unknown sound backend \"pulse\": "
                                                "should be alsa, alsa:<pcm>, null or file:<folder>");
  // Forgets the failed choice before the variable is given a good value.
  Winaudio_SetBackend(nullptr);
  setenv("MARVISH_AUDIO", "null", 1);
  EXPECT_EQ(Eval("lindex [Winaudio outdevs] 0"),
            "devid 0 mid 0 pid 0 version 1.0 name Bitbucket channels 2 formats {1m08 1m16 1s08 1s16 2m08 2m16 "
            "2s08 2s16 4m08 4m16 4s08 4s16} support {lrvolume volume}");
  setenv("MARVISH_AUDIO", "pulse", 1);  // chosen already
  EXPECT_EQ(Eval("dict get [lindex [Winaudio indevs] 0] name"), "Bitbucket");
  // The null backend's recording entry has no support key, unlike its playback entry above.
  EXPECT_EQ(Eval("dict exists [lindex [Winaudio indevs] 0] support"), "0");
  // The environment belongs to the whole process, so the variable must not be left for later
  // tests.
  unsetenv("MARVISH_AUDIO");
}

// The rows run in order and share the handles o, o2 and i, so a row cannot be moved ahead of the
// one that sets its variable. Some values follow from integer arithmetic: a volume of 0.5 is held
// as 32767 of 65535, and a block of 1 ms at 999 Hz comes to 0 samples, which is refused.
TEST_F(WinaudioTest, MethodMessages) {
  struct Case {
    const char *script;
    const char *want;
  } cases[] = {
      {"Winaudio outopen 0 8000 0", "ERR channels must be 1 to 4"},
      {"Winaudio outopen 0 8000 5", "ERR channels must be 1 to 4"},
      {"Winaudio inopen 0 8000 5", "ERR channels must be 1 to 4"},
      {"Winaudio outopen 0 0 1", "ERR rate must be positive"},
      {"Winaudio inopen -- 0 -8000 1", "ERR rate must be positive"},
      {"Winaudio outopen 2 8000 1", "ERR The specified device ID is out of range."},
      {"string match {wrong # args: should be *outopen devid rate channels ?command?\"} "
       "[catch {Winaudio outopen 0} m; set m]",
       "1"},
      {"set o [Winaudio outopen 0 8000 1]; string match winaudio/out:* $o", "1"},
      {"set o2 [Winaudio outopen -- -1 8000 2]; string match winaudio/out:* $o2", "1"},
      {"Winaudio write $o [mk {1 2}] [mk {3 4}]", "ERR wrong # wave args: needs 1"},
      {"Winaudio write $o2 [mk {1 2}]", "ERR wrong # wave args: needs 2"},
      {"Winaudio write $o2 [mk {1 2}] [mk {3 4} 16000]", "ERR wave sample rates must be the same"},
      {"Winaudio write $o2 [mk {1 2}] [mk {3 4 5}]", "ERR waves must be of the same length"},
      {"Winaudio write $o wave:nothing", "ERR \"wave\" object \"wave:nothing\" does not exist"},
      {"Winaudio write winaudio/out:999999 [mk {1}]", "ERR \"winaudio/out\" object \"winaudio/out:999999\" does not exist"},
      {"Winaudio volume $o 1.5", "ERR volume out of range: should be [0..1]"},
      {"Winaudio volume $o -- -0.25", "ERR volume out of range: should be [0..1]"},
      {"Winaudio volume $o", "1.0"},
      {"expr {[Winaudio volume $o 0.5] == 32767 / 65535.0}", "1"},
      {"Winaudio volume $o 1", "1.0"},
      // An event with nothing queued runs at once, from the loop.
      {"set ::r {}; Winaudio event $o {lappend ::r {$x [y]}}; set a $::r; settle 10; list $a $::r",
       "{} {{$x [y]}}"},
      {"Winaudio restart $o", ""},
      {"wavfile in0.wav 8000 1 {1 2 3}; set i [Winaudio inopen 0 8000 1]; string match winaudio/in:* $i", "1"},
      {"Winaudio write $i [mk {1}]", "ERR \"winaudio/in:*\" is not a \"winaudio/out\" object"},
      {"Winaudio start $i cb -blocksize 0", "ERR blocksize must be positive"},
      {"Winaudio start $i cb -buffers 0", "ERR buffers must be positive"},
      {"Winaudio start $i cb -blocksize -5", "ERR blocksize must be positive"},
      {"Winaudio start [Winaudio inopen 0 999 1] cb -blocksize 1", "ERR blocksize holds no samples"},
      {"Winaudio start [Winaudio inopen 0 48000 1] cb -blocksize 2000000000", "ERR recording buffers too large"},
      {"wavfile in1.wav 48000 4 {0 0 0 0}; Winaudio start [Winaudio inopen 1 48000 4] cb -blocksize 100000 -buffers 1000",
       "ERR recording buffers too large"},
      {"Winaudio inopen 0 8000 2", "ERR in0.wav has 1 channels, not 2"},
      {"file delete $::dir/in1.wav; Winaudio inopen 1 8000 1", "ERR could not open \"*/in1.wav\": No such file or directory"},
      {"set f [open $::dir/in1.wav wb]; puts -nonewline $f RIFFxxxxWAVEjunk; close $f; Winaudio inopen 1 8000 1",
       "ERR in1.wav is not a 16-bit PCM WAV file"},
      {"Winaudio mixer $i", "ERR no mixer found"},
      {"Winaudio mixerVolume $i", "ERR no mixer found"},
      {"Winaudio mixer $o", "ERR \"winaudio/out:*\" is not a \"winaudio/in\" object"},
      {"Winaudio stop $i", ""},
      {"Winaudio reset $i", ""},
      {"Winaudio reset $o", ""},
      {"Winaudio reset [mk {1}]", "ERR \"wave:*\" is not a \"winaudio/out\" or \"winaudio/in\" object"},
      {"Winaudio duplex $i $o", "full"},
      {"Winaudio duplex $o $i", "ERR \"winaudio/out:*\" is not a \"winaudio/in\" object"},
      {"Winaudio post 1125 0 12345", "ERR message 1125 is reserved for the sound devices"},
      {"Winaudio post -- 1124 1 -1", "ERR message 1124 is reserved for the sound devices"},
      {"Winaudio post 1126 0 0", "ERR message 1126 is reserved for the sound devices"},
      {"Winaudio post 1127 7 7", "ERR message 1127 is reserved for the sound devices"},
      {"Winaudio post 957 0 4096", "ERR message 957 is reserved for the sound devices"},
      {"Winaudio post 960 0 4096", "ERR message 960 is reserved for the sound devices"},
      {"Winaudio post 1000 0 12345; settle 5", ""},
      {"Winaudio post x 0 0", "ERR expected integer but got \"x\""},
      {"string match {wrong # args: should be *outdevs\"} [catch {Winaudio outdevs 1} m; set m]", "1"},
      {"llength [Winaudio outdevs]", "2"},
      {"lmap d [Winaudio indevs] {dict get $d name}", "{File input 0} {File input 1}"},
  };
  // Equality is tried before the pattern because some expected texts, such as the range [0..1],
  // contain characters that a Tcl pattern would treat as special. The patterns are for handle
  // numbers and folder paths, which differ from run to run.
  for (const auto &c : cases) {
    std::string got = Eval(c.script);
    EXPECT_TRUE(got == c.want || Tcl_StringMatch(got.c_str(), c.want))
        << c.script << "\n  got: " << got << "\n want: " << c.want;
  }
}

// Follows one output device through play, close, reopen, volume, pause and reset. The files are
// compared sample by sample, and the log shows the order of events against the done command.
TEST_F(WinaudioTest, PlaybackReachesTheFileInOrder) {
  // Two buffers with an event after each; the done command after both.
  ASSERT_EQ(Eval("set ::log {}; set o [Winaudio outopen 0 8000 1 {lappend ::log done}]\n"
                 "Winaudio write $o [mk [ramp 1000]]; Winaudio event $o {lappend ::log e1}\n"
                 "Winaudio write $o [mk [ramp 500 11]]; Winaudio event $o {lappend ::log e2}\n"
                 "waitfor {[llength $::log] == 3}; settle 20; set ::log"),
            "e1 e2 done");
  // The file must hold both buffers back to back: 1000 samples of the first ramp, then 500 of the
  // second with its smaller step.
  std::vector<int16_t> want = Ramp(1000), second = Ramp(500, 11);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(Sox("out0.wav"), want);
  // The device opens again for more and the file grows; half volume stays
  // with the handle across the opens.
  ASSERT_EQ(Eval("Winaudio volume $o 0.5; settle 10; set ::log {}\n"
                 "Winaudio write $o [mk {20000 -20000 7 -7}]; waitfor {$::log eq {done}}"),
            "");
  // Half volume is the factor 32767 / 65535 in integers, cut towards zero: 20000 becomes 9999 and
  // 7 becomes 3, with the same sizes for the negative samples. They are added to want because the
  // reopened device extends the file.
  for (int16_t s : {20000, -20000, 7, -7}) want.push_back((int16_t)(s * 32767 / 65535));
  EXPECT_EQ(Sox("out0.wav"), want);

  // Two channels interleaved; paused playback waits for restart.
  ASSERT_EQ(Eval("set ::log {}; set s [Winaudio outopen 1 16000 2 {lappend ::log done}]\n"
                 "Winaudio pause $s; Winaudio write $s [mk {1 2 3} 16000] [mk {-1 -2 -3} 16000]\n"
                 "Winaudio event $s {lappend ::log played}; settle 30; set ::log"),
            "");
  // The log was still empty after 30 ms of running the loop, so it is restart that releases the
  // buffer; the event then comes before the done command.
  ASSERT_EQ(Eval("Winaudio restart $s; waitfor {[llength $::log] == 2}; set ::log"), "played done");
  // The two mono waves are woven into frames of left and right: 1 with -1, 2 with -2, 3 with -3.
  EXPECT_EQ(Sox("out1.wav"), (std::vector<int16_t>{1, -1, 2, -2, 3, -3}));

  // Reset drops what is queued; its events still run and the device closes.
  ASSERT_EQ(Eval("set ::log {}; Winaudio pause $s; Winaudio write $s [mk {9 9} 16000] [mk {9 9} 16000]\n"
                 "Winaudio event $s {lappend ::log dropped}; Winaudio reset $s\n"
                 "waitfor {[llength $::log] == 2}; set ::log"),
            "dropped done");
  // Still the three frames of two samples from before: the buffer dropped by reset left no trace
  // in the file.
  EXPECT_EQ(Sox("out1.wav").size(), 6u);
}

// Checks lower limits only, since a busy machine may deliver late but must not deliver early. The
// limits are 5 ms below the nominal time to allow for clock rounding.
TEST_F(WinaudioTest, RealTimeIsNeverEarly) {
  // Must precede the opens, as SetUp installed the backend that does not wait.
  UseFiles(true);
  // Two 0.3 s buffers: each event no earlier than its buffer's end.
  ASSERT_EQ(Eval("set ::log {}; set o [Winaudio outopen 0 8000 1 {lappend ::log [list done [clock milliseconds]]}]\n"
                 "set t0 [clock milliseconds]\n"
                 "Winaudio write $o [mk [ramp 2400]]; Winaudio event $o {lappend ::log [list e1 [clock milliseconds]]}\n"
                 "Winaudio write $o [mk [ramp 2400]]; Winaudio event $o {lappend ::log [list e2 [clock milliseconds]]}\n"
                 "waitfor {[llength $::log] == 3}\n"
                 "lmap e $::log {list [lindex $e 0] [expr {[lindex $e 1] - $t0 >= 295}]}"),
            "{e1 1} {e2 1} {done 1}");
  // The second buffer ends at 2 x 2400 / 8000 s = 600 ms, so 595 is its limit. The done command
  // may not come before the last event.
  EXPECT_EQ(Eval("expr {[lindex $::log 1 1] - $t0 >= 595 && [lindex $::log 2 1] >= [lindex $::log 1 1]}"), "1");
  // Pacing must not cost samples: two buffers of 2400 make 4800.
  EXPECT_EQ(Sox("out0.wav").size(), 4800u);

  // Recording: the third block of 100 ms comes no earlier than 300 ms.
  ASSERT_EQ(Eval("wavfile in0.wav 8000 1 [ramp 4000]; set ::times {}\n"
                 "proc rec {a b c d} { lappend ::times [clock milliseconds]\n"
                 "  if {[llength $::times] == 3} { Winaudio stop $::i } }\n"
                 "set i [Winaudio inopen 0 8000 1 {set ::closed 1}]; set t0 [clock milliseconds]\n"
                 "Winaudio start $i rec -blocksize 100 -buffers 2; waitfor {[info exists ::closed]}\n"
                 "expr {[lindex $::times 2] - $t0 >= 295}"),
            "1");
  // A stop keeps what the buffer being recorded holds so far.
  ASSERT_EQ(Eval("set ::blocks {}; proc rec2 {a b c d} { lappend ::blocks [wave print $a] }\n"
                 "set j [Winaudio inopen 0 8000 1 {set ::closed2 1}]\n"
                 "Winaudio start $j rec2 -blocksize 100 -buffers 2; after 150 [list Winaudio stop $j]\n"
                 "waitfor {[info exists ::closed2]}; set n [llength $::blocks]\n"
                 "list [expr {$n >= 1}] [lsort -unique [lmap b [lrange $::blocks 0 end-1] {llength $b}]] "
                 "[expr {[llength [lindex $::blocks end]] <= 800}] "
                 "[expr {[join $::blocks] eq [lrange [ramp 4000] 0 [llength [join $::blocks]]-1]}]"),
            "1 800 1 1");
}

// A mono recording is checked for block size, order, lifetime of the waves and silence after stop;
// then come two channels and a callback that fails.
TEST_F(WinaudioTest, RecordingComesInBlocksOfTheInputFile) {
  // The callback stops the recording at its second block, but buffers already filled may still be
  // delivered, so 2 to 5 blocks are accepted. The input holds six blocks of 4000, more than can
  // arrive.
  ASSERT_EQ(Eval("wavfile in0.wav 16000 1 [ramp 24000]; set ::blocks {}; set ::names {}; set ::rest {}\n"
                 "proc rec {a b c d} {\n"
                 "  lappend ::blocks [wave print $a]; lappend ::names $a; lappend ::rest [list $b $c $d]\n"
                 "  lappend ::rates [wave info -rate $a]\n"
                 "  if {[llength $::blocks] == 2} { Winaudio stop $::i } }\n"
                 "set i [Winaudio inopen 0 16000 1 {set ::closed 1}]\n"
                 "Winaudio start $i rec -blocksize 250 -buffers 4; waitfor {[info exists ::closed]}; settle 20\n"
                 "set n [llength $::blocks]; expr {$n >= 2 && $n <= 5}"),
            "1");
  // Blocks of rate x blocksize / 1000 samples, in the file's order; the
  // waves are gone once the callback has returned; stop ends the calls.
  EXPECT_EQ(Eval("lsort -unique [lmap b $::blocks {llength $b}]"), "4000");
  // Joined together, the blocks must equal the start of the input, which rules out gaps, repeats
  // and swapped blocks at once.
  EXPECT_EQ(Eval("expr {[join $::blocks] eq [lrange [ramp 24000] 0 [expr {4000 * [llength $::blocks] - 1}]]}"), "1");
  // Each lookup must fail, so the sorted list of distinct catch codes is just 1.
  EXPECT_EQ(Eval("lsort -unique [lmap n $::names {catch {wave info $n}}]"), "1");
  // The callback gets four words whatever the channel count; with one channel the last three are
  // empty.
  EXPECT_EQ(Eval("lsort -unique $::rest"), "{{} {} {}}");
  EXPECT_EQ(Eval("lsort -unique $::rates"), "16000.0");
  // Another 50 ms of the loop brings no more calls.
  EXPECT_EQ(Eval("set n [llength $::blocks]; settle 50; expr {[llength $::blocks] == $n}"), "1");

  // Two channels: one wave each, then two empty words; a callback that
  // keeps a wave copies it, and one that deletes a wave itself does no harm.
  ASSERT_EQ(Eval("wavfile in1.wav 8000 2 [ramp 3200]; set ::got {}\n"
                 "proc rec2 {a b c d} {\n"
                 "  lappend ::got [list [wave print $a] [wave print $b] $c $d]; nuke $b\n"
                 "  if {[llength $::got] == 1} { Winaudio stop $::j } }\n"
                 "set j [Winaudio inopen 1 8000 2 {set ::closed2 1}]\n"
                 "Winaudio start $j rec2 -blocksize 100 -buffers 1; waitfor {[info exists ::closed2]}\n"
                 "llength $::got"),
            "1");
  // A block of 100 ms at 8000 Hz is 800 frames, which is 1600 samples of the interleaved input.
  // Even places go to the first wave and odd places to the second.
  EXPECT_EQ(Eval("set r [ramp 3200]; set l {}; set rr {}\n"
                 "foreach {x y} [lrange $r 0 1599] { lappend l $x; lappend rr $y }\n"
                 "expr {[lindex $::got 0] eq [list $l $rr {} {}]}"),
            "1");
  // An error in the callback is a background error; recording goes on.
  ASSERT_EQ(Eval("set ::bg {}; proc bgerror {m} { lappend ::bg $m }; set ::n 0\n"
                 "proc bad {a b c d} { incr ::n; if {$::n == 2} { Winaudio stop $::k }; error oops }\n"
                 "set k [Winaudio inopen 0 16000 1 {set ::closed3 1}]\n"
                 "Winaudio start $k bad -blocksize 10 -buffers 1\n"
                 // Background errors are reported when the loop is idle: wait for them too.
                 "waitfor {[info exists ::closed3] && [llength $::bg] == 2}\n"
                 "list $::n $::bg"),
            "2 {oops oops}");
}

// Sends samples through a device that offers 8-bit formats only and compares them with the same
// samples passed through the G.711 functions. Step 251 spreads the 300 samples over the whole
// range of the ramp, loud and quiet.
TEST_F(WinaudioTest, DeviceThatRefusesPcmTakesUlaw) {
  // An empty file of this name in the folder switches device 0 to u-law; it has to be there before
  // the device is looked at.
  dir_.Write("ulaw0", "");
  // Element 13 is the value after the formats key in the flat list of names and values. The
  // entries ending in 16 are missing.
  ASSERT_EQ(Eval("lindex [Winaudio outdevs] 0 13"), "1m08 1s08 2m08 2s08 4m08 4s08");
  ASSERT_EQ(Eval("set ::log {}; set o [Winaudio outopen 0 8000 1 {lappend ::log done}]\n"
                 "Winaudio write $o [mk [ramp 300 251]]; waitfor {$::log eq {done}}"),
            "");
  // Sox alone would not show the encoding, because it decodes to 16 bits whatever the file holds;
  // soxi prints what the header says.
  std::string soxi = th::RequireTool("soxi", "sox");
  th::RunResult r = th::Run(soxi, {"-e", (dir_ / "out0.wav").string()}, dir_.path());
  EXPECT_EQ(r.out, "u-law\n");
  std::vector<int16_t> want;
  // u-law loses precision, so the expected samples make the same trip of encoding and decoding
  // instead of being compared with the originals.
  for (int16_t s : Ramp(300, 251)) want.push_back(G711_UlawDecode(G711_UlawEncode(s)));
  EXPECT_EQ(Sox("out0.wav"), want);
  // Recording from it: the file's samples through u-law.
  ASSERT_EQ(Eval("wavfile in0.wav 8000 1 [ramp 800 251]\n"
                 "proc rec {a b c d} { set ::got [wave print $a]; Winaudio stop $::i }\n"
                 "set i [Winaudio inopen 0 8000 1 {set ::closed 1}]\n"
                 "Winaudio start $i rec -blocksize 50 -buffers 1; waitfor {[info exists ::closed]}; llength $::got"),
            "800");  // a u-law buffer of 2 bytes a frame holds two blocks
  std::string got = Eval("set ::got");
  std::string expect;
  // Builds the text that wave print gives, numbers parted by single spaces, so that the two can be
  // compared as strings.
  for (int16_t s : Ramp(800, 251)) expect += (expect.empty() ? "" : " ") + std::to_string(G711_UlawDecode(G711_UlawEncode(s)));
  EXPECT_EQ(got, expect);
}

// Shows that a second open of an exclusive device fails at once, that the _t commands try again
// only for a busy device, and that trying again works because the wait lets the loop run.
TEST_F(WinaudioTest, BusyDeviceAndTheRetryingOpen) {
  // An empty file of this name makes device 0 refuse a second open while the first lasts.
  dir_.Write("exclusive0", "");
  ASSERT_EQ(Eval("set o [Winaudio outopen 0 8000 1 {set ::done1 1}]; Winaudio write $o [mk [ramp 100]]\n"
                 "Winaudio outopen 0 8000 1"),
            "ERR The specified device is already in use.");
  // The two last words are the number of tries and the wait between them in milliseconds. The loop
  // has not run since the write, so the first handle still holds the device. A count of 1 or 0
  // gives up with the error of a plain open.
  EXPECT_EQ(Eval("Winaudio outopen_t 0 8000 1 {} 1 0"), "ERR The specified device is already in use.");
  EXPECT_EQ(Eval("Winaudio outopen_t 0 8000 1 {} 0"), "ERR The specified device is already in use.");
  // The wait between tries runs the loop: the first handle's buffer is
  // played, its device closes and a later try gets the device.
  EXPECT_EQ(Eval("string match winaudio/out:* [Winaudio outopen_t 0 8000 1 {} 5 10]"), "1");
  // Its done command runs on a later turn of the loop.
  EXPECT_EQ(Eval("waitfor {[info exists ::done1]}; set ::done1"), "1");
  // Other errors are not retried.
  EXPECT_EQ(Eval("set t [clock milliseconds]; catch {Winaudio inopen_t 0 8000 1 {} 10 1000} m\n"
                 "list $m [expr {[clock milliseconds] - $t < 1000}]"),
            "{could not open \"" + (dir_ / "in0.wav").string() + "\": No such file or directory} 1");
  // A thing made from Winaudio inherits the methods.
  EXPECT_EQ(Eval("Winaudio create card; string match winaudio/out:* [card outopen_t 1 8000 1]"), "1");
}

// Runs against the file backend's imitation of a mixer, with three sources: Mic, Line In and CD
// Audio. CD Audio appears among the original lines and the switches but has no volume.
TEST_F(WinaudioTest, RecordingMixer) {
  // An empty file of this name gives device 0 a mixer; without it the mixer methods answer that
  // none was found.
  dir_.Write("mixer0", "");
  ASSERT_EQ(Eval("wavfile in0.wav 8000 1 {0}; set i [Winaudio inopen 0 8000 1]; string match winaudio/in:* $i"),
            "1");
  // The rows build on one another: selecting a line with a trailing 1 moves the choice away from
  // Mic, and the following row reads that back. The last row sees the volume of 0.25 and the mute
  // that earlier rows set.
  struct Case {
    const char *script;
    const char *want;
  } cases[] = {
      {"Winaudio mixer $i",
       "recordmute 1 muted 0 volume 0.500000 muxtype mux shortname {Recording Source} name {Recording Source} "
       "mux_Mic 1 {mux_Line In} 0 {mux_CD Audio} 0"},
      {"Winaudio mixerSelect $i",
       "mixertype mux lines {Mic {Line In}} lines_orig {Mic {Line In} {CD Audio}}"},
      {"Winaudio mixerSelect $i {Line In}", "0"},
      {"Winaudio mixerSelect $i Speaker", "ERR \"Speaker\" is not a valid line name"},
      {"Winaudio mixerSelect $i {Line In} 1", ""},
      {"list [Winaudio mixerSelect $i Mic] [Winaudio mixerSelect $i {Line In}]", "0 1"},
      {"Winaudio mixerVolume $i", "Mic {Line In}"},
      {"Winaudio mixerVolume $i Mic", "volume 0.500000"},
      {"Winaudio mixerVolume $i Mic 0.25", "volume 0.250000"},
      {"Winaudio mixerVolume $i {Recording Volume} 1", "volume 1.000000"},
      {"Winaudio mixerVolume $i {CD Audio}", "ERR mixer line \"CD Audio\" not found"},
      {"Winaudio mixerVolume $i Nowhere", "ERR mixer line \"Nowhere\" not found"},
      {"Winaudio mixerSwitch $i", "Mic {Line In} {CD Audio}"},
      {"Winaudio mixerSwitch $i Mic", "{mute {Mic Mute}} {onoff {Mic Boost}}"},
      {"Winaudio mixerSwitch $i Aux", "ERR mixer line \"Aux\" not found"},
      {"Winaudio mixerSwitch $i Mic mute", "ERR control parameter should be a list with two elements"},
      {"Winaudio mixerSwitch $i Mic {fader {Mic Volume}}", "ERR \"fader\" is not a valid switch control type"},
      {"Winaudio mixerSwitch $i Mic {mute Boost}", "ERR mixer line \"Mic\" does not have a \"Boost\" control"},
      {"Winaudio mixerSwitch $i Mic {onoff {Mic Boost}}", "0 {Mic Boost}"},
      {"Winaudio mixerSwitch $i Mic {mute {Mic Mute}} 1", ""},
      {"Winaudio mixerSwitch $i Mic {mute {Mic Mute}}", "1 {Mic Mute}"},
      {"lrange [Winaudio mixer $i] 0 5", "recordmute 1 muted 1 volume 0.250000"},
  };
  for (const auto &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

// Deletes handles at awkward moments: with a paused buffer queued, from inside the recording
// callback, and by removing the interpreter. Devices close through the event loop, so the closing
// command may still run after its handle is gone.
TEST_F(WinaudioTest, DeletingHandlesWhileDevicesAreOpen) {
  // Playback: the queued buffer is dropped, the done command still runs.
  ASSERT_EQ(Eval("set ::log {}; set o [Winaudio outopen 0 8000 1 {lappend ::log done}]\n"
                 "Winaudio pause $o; Winaudio write $o [mk [ramp 100]]; Winaudio event $o {lappend ::log ev}\n"
                 "nuke $o; waitfor {[llength $::log] == 2}; settle 10; list $::log [catch {Winaudio volume $o}]"),
            "{ev done} 1");
  // The device was paused from the start, so not one sample of the dropped buffer may be in the
  // file. The file itself is still readable.
  EXPECT_EQ(Sox("out0.wav").size(), 0u);
  // Recording: deleted from its own callback.
  ASSERT_EQ(Eval("wavfile in0.wav 8000 1 [ramp 4000]; set ::n 0\n"
                 "proc rec {a b c d} { incr ::n; nuke $::i }\n"
                 "set i [Winaudio inopen 0 8000 1 {set ::closed 1}]\n"
                 "Winaudio start $i rec -blocksize 10 -buffers 3; waitfor {[info exists ::closed]}; settle 20\n"
                 "list [expr {$::n >= 1 && $::n <= 3}] [catch {Winaudio stop $i}]"),
            "1 1");
  // The interpreter goes with devices playing and recording (TearDown
  // deletes it and runs the loop until the devices have closed).
  ASSERT_EQ(Eval("set o [Winaudio outopen 0 8000 1 {puts never}]; Winaudio write $o [mk [ramp 100]]\n"
                 "set i [Winaudio inopen 0 8000 1 {puts never}]; Winaudio start $i {puts never}"),
            "");
}

// A safe interpreter goes through the package's other init function, which leaves out methods such
// as post and lib but keeps the playing and listing of devices.
TEST_F(WinaudioTest, SafeInterpretersHaveNoPost) {
  // The package brings Thing into the safe interpreter itself.
  Tcl_StaticPackage(nullptr, "Windows_Audio", Windows_Audio_Init, Windows_Audio_SafeInit);
  // The empty file name makes load look among the statically registered packages. Thing must show
  // up in the list although the script never asks for it.
  ASSERT_EQ(Eval("interp create -safe safe; load {} Windows_Audio safe; lsort [info loaded safe]"),
            "{{} Thing} {{} Windows_Audio}");
  // The method is absent rather than refused, so the message is the one for an unknown name.
  EXPECT_EQ(Eval("safe eval {catch {Winaudio post 1000 0 0} m; set m}"), "\"::Winaudio\" has no method \"post\"");
  EXPECT_EQ(Eval("safe eval {catch {TapiLine lib libc.so.6 strlen} m; set m}"), "\"::TapiLine\" has no method \"lib\"");
  // The two devices are those of the file backend that SetUp installed, so the setting holds for
  // interpreters made later as well.
  EXPECT_EQ(Eval("safe eval {llength [Winaudio outdevs]}"), "2");
  EXPECT_EQ(Eval("safe eval {string match winaudio/out:* [Winaudio outopen_t 0 8000 1]}"), "1");
}

// The null device discards what is played and records silence, yet keeps the pace of the samples,
// so scripts that rely on timing still work with it.
TEST_F(WinaudioTest, NullDeviceTakesRealTime) {
  Winaudio_SetBackend(snd::MakeNullBackend());
  // One device in each direction, both under the same name.
  EXPECT_EQ(Eval("lmap d [concat [Winaudio outdevs] [Winaudio indevs]] {dict get $d name}"), "Bitbucket Bitbucket");
  // 2000 samples at 8000 Hz last 250 ms; 245 leaves a little room for clock rounding. Device -1
  // needs the -- before it, or it would look like an option.
  EXPECT_EQ(Eval("set ::log {}; set o [Winaudio outopen -- -1 8000 1 {set ::t1 [clock milliseconds]}]\n"
                 "set t0 [clock milliseconds]; Winaudio write $o [mk [ramp 2000]]; waitfor {[info exists ::t1]}\n"
                 "expr {$::t1 - $t0 >= 245}"),
            "1");
  // The distinct values of the recorded block come down to a single 0.
  EXPECT_EQ(Eval("proc rec {a b c d} { set ::got [lsort -unique [wave print $a]]; Winaudio stop $::i }\n"
                 "set i [Winaudio inopen 0 8000 1 {set ::closed 1}]\n"
                 "Winaudio start $i rec -blocksize 20; waitfor {[info exists ::closed]}; set ::got"),
            "0");
}

// The default backend's own code, on ALSA's null device.
TEST_F(WinaudioTest, PlaysOnAlsasNullDevice) {
  Winaudio_SetBackend(snd::MakeAlsaBackend("null"));
  // Plays 1600 frames, 100 ms at 16000 Hz, on two channels. Nothing can be read back from this
  // device, so the test settles for the order of the event and the done command.
  EXPECT_EQ(Eval("set ::log {}; set o [Winaudio outopen -- -1 16000 2 {lappend ::log done}]\n"
                 "Winaudio write $o [mk [ramp 1600] 16000] [mk [ramp 1600 3] 16000]\n"
                 "Winaudio event $o {lappend ::log played}; waitfor {[llength $::log] == 2}; set ::log"),
            "played done");
}

}  // namespace
