// usearch updateall in the real glossaly: the voice-activation front end over the shipped
// detectors and a seeded net, and the MFCC front end over the acoustic model's float net made
// 16-bit, fed as a stream block by block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <tcl.h>

#include "glossaly_run.h"
#include "harness.h"
#include "nn.h"
#include "nnpkg.h"
#include "obfile.h"
#include "speech.h"
#include "xmalloc.h"

namespace {

// A seeded float net on the detector's 36 values, with the acoustic model's outputs.
void WriteDetectorNet(const th::TempDir &dir, int outputs) {
  // Fatal assertions in a void helper return only from the helper, so a failure here goes back to
  // SetUp; googletest then skips the test body because SetUp recorded a fatal failure.
  GS_Result *r = GS_NewResult();
  Cntr *type = nullptr;
  ASSERT_EQ(Cntr_FindDecl(r, &kNnCDecl, &type), 0) << GS_GetResult(r);
  // Zeroed first, so each field not set below is 0. Neither net nor its weights are freed here
  // directly: once Cntr_NewObject has wrapped them, Cntr_FreeObject at the end is the only
  // release.
  auto *net = static_cast<NnC *>(XMALLOC(sizeof(NnC)));
  memset(net, 0, sizeof *net);
  // With 118 outputs the weight count is 37 * 8 + 8 * 118 = 296 + 944 = 1240, the first 296
  // belonging to the input layer. The scaling loop below splits the array at that same index.
  const int I = 37, H = 8, O = outputs;
  net->sizes[0] = I;
  net->sizes[1] = H;
  net->sizes[2] = uint16_t(O);
  net->nweights = uint32_t(I * H + H * O);
  net->weights = static_cast<float *>(XMALLOC(net->nweights * sizeof(float)));
  // The fixed seed makes the weights repeat from run to run, which the exact status strings
  // expected below rely on. The mt19937 sequence is set by the C++ standard, but how
  // uniform_real_distribution maps it to floats may differ between standard libraries.
  std::mt19937 rng(37);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // Hidden inputs arrive in Q12 of byte levels (about +-8): keep the first layer small.
  for (uint32_t k = 0; k < net->nweights; ++k) net->weights[k] = u(rng) * (k < uint32_t(I * H) ? 0.05f : 2.0f);
  ObjEntry *e = Cntr_NewObject(r, type, net);
  ASSERT_NE(e, nullptr) << GS_GetResult(r);
  ObFile *f = ObFile_Open(r, (dir.path() / "vanet.ob").c_str(), 1);
  ASSERT_NE(f, nullptr) << GS_GetResult(r);
  // The file name and the field name "net" must match the prelude, which loads this net with
  // "field vanet.ob net".
  ASSERT_EQ(ObFile_Write(r, f, "net", e), 0) << GS_GetResult(r);
  ASSERT_EQ(ObFile_Close(r, f), 0);
  Cntr_FreeObject(r, e);
  GS_FreeResult(r);
}

// Each test gets its own directory holding the unpacked detectors, the phonology and a freshly
// written seeded net. Tests differ only in the speech they synthesize and the Tcl they hand to
// Run, which puts the shared prelude in front; the checks then compare what the script printed.
class UpdateAll : public ::testing::Test {
 protected:
  // Runs once before the first test, because WriteDetectorNet uses the container functions inside
  // the test program itself. The variables are set before Cntr_MachineSetup and overwrite
  // inherited values, so a developer's own environment does not choose the container definitions.
  static void SetUpTestSuite() {
    Tcl_FindExecutable(nullptr);
    setenv("MARVISH_EXEC_PREFIX", "/nonexistent-prefix", 1);
    setenv("MARVISH_CONTAINER_PATH", CNTR_GENERATED, 1);
    GS_Result *r = GS_NewResult();
    ASSERT_EQ(Cntr_MachineSetup(r), 0);
    GS_FreeResult(r);
  }
  void SetUp() override {
    // The archive paths are kept under the test directory, since the scripts open data/va12.ob and
    // data/phonology_en_us.ob by relative path. With -o unzip overwrites without asking, so it
    // cannot wait for an answer.
    th::RunResult u =
        th::Run("unzip", {"-o", "-q", GLOSSALY_ZIP, "data/va12.ob", "data/phonology_en_us.ob", "-d", "."}, dir_.path());
    ASSERT_EQ(u.status, 0) << "unzip (package unzip): " << u.err;
    // The output count has to agree with the acoustic model's, because the searches are built from
    // that model's __names__ but are also fed by this net. A model with another number of outputs
    // needs this number changed too.
    WriteDetectorNet(dir_, 118);
  }
  // The closing "exit 0" is reached only if no command before it raised an uncaught error, which
  // is why each test checks the status before the output. ACOUSTIC_NET is the script's one
  // argument, and the prelude picks it up from argv as "float".
  th::RunResult Run(const std::string &script) {
    dir_.Write("t.tcl", kPrelude + script + "\nexit 0\n");
    return gt::Glossaly(dir_, {"t.tcl", ACOUSTIC_NET});
  }
  // The helpers shared by the scripts. stream cuts the wave into blocks and flushes with the last
  // one: 250 ms in steps of 100 gives 0-100, 100-200 and 200-250, the third flushed since 200 +
  // 100 >= 250, while 200 ms gives two blocks and no empty third. It keeps feeding after any
  // status and records one only when it differs from the previous, so the last entry is the status
  // after the whole wave. words keeps the start, end and label of each recognized word.
  static inline const std::string kPrelude = R"tcl(
package require Rtcl
package require Nn
package require Mfccdd
package require Wave
package require Usearch
lassign $argv float
proc field {file name} { set f [obfile open $file]; set o [obfile read $f $name]; obfile close $f; return $o }
set names [field $float __names__]
set words {{hello {. h & . l oU .}} {world {. w 3r l dc d .}} {*sil {. .pau .}}}
set grammar {demo=*sil%% (hello [*sil%%] world [*sil%%] hello [*sil%%] world) *sil%%;}
proc search {framesize {kind -fastsearch}} {
  global names words grammar
  set c [usearch create [list $grammar] $words $names [field data/phonology_en_us.ob phonology] $framesize \
      -crossmodel 0.5 -bestknownphonology {*}$kind]
  return [usearch init $c $names -pruning 1.0 -backtrace words+phonemes -beam 500]
}
# The wave in blocks of ms milliseconds through updateall; the statuses as they change.
proc stream {fe w net s ms args} {
  set len [expr {[lindex [wave info $w] 3]}]
  set seen {}
  for {set at 0} {$at < $len} {incr at $ms} {
    set b [wave extract -begin $at -end [expr {min($at + $ms, $len)}] $w]
    set flush [expr {$at + $ms >= $len ? "-flush" : ""}]
    set st [usearch updateall $fe $b $net $s {15 15 15} {*}$args {*}$flush]
    nuke $b
    if {[lindex $seen end] ne $st} { lappend seen $st }
  }
  return $seen
}
proc words {s} { lmap e [lindex [usearch getbest $s] 2] {lrange $e 0 2} }
set vanet [nn initialize [nn toshort [field vanet.ob net]]]
)tcl";
  th::TempDir dir_;
};

TEST_F(UpdateAll, DetectorStatusesOverAStream) {
  ASSERT_TRUE(th::MakeSpeech(dir_, "s.wav", "Hello world, hello world.", 18656));
  // The frame size given to search follows the third number of the detector's name: 13, 20 and 27.
  // The wave has 1000 ms added at each end, and the words must stay 500 ms clear of both ends, so
  // half the padding is tolerated. The length test comes first in the && chain, so an empty word
  // list prints 0.
  th::RunResult r = Run(R"tcl(
puts [wave info [wave read s.wav]]
set w [wave extend [wave read s.wav] 1000 1000]
foreach set {0_13_13_13 1_13_20_27 0_27_27_27} fs {13 20 27} {
  set va [field data/va12.ob $set]
  set s [search $fs]
  puts "$set [stream $va $w $vanet $s 100]"
  # the search ran over the speech only, and its words lie inside it
  set wl [words $s]
  puts [expr {[llength $wl] > 0 && [lindex $wl 0 0] >= 500 && [lindex $wl end 1] <= [lindex [wave info $w] 3] - 500}]
}
)tcl");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  std::istringstream out(r.out);
  std::string line;
  // The first line is the wave's description, printed only as an aid when the test fails, so it is
  // read and dropped.
  std::getline(out, line);
  // Two lines per detector, in the order of the script's foreach; the two lists must be changed
  // together.
  for (const char *set : {"0_13_13_13", "1_13_20_27", "0_27_27_27"}) {
    ASSERT_TRUE(std::getline(out, line));
    EXPECT_EQ(line, std::string(set) + " before speech done");
    ASSERT_TRUE(std::getline(out, line));
    EXPECT_EQ(line, "1") << set;
  }
}

TEST_F(UpdateAll, BlocksEqualOneFlushedCallAndDetectorsKeepApart) {
  ASSERT_TRUE(th::MakeSpeech(dir_, "s.wav", "Hello world, hello world.", 18656));
  ASSERT_TRUE(th::MakeSpeech(dir_, "t.wav", "Seven ships.", 18656));
  // Results are compared as whole getbest strings, so scores and times must agree exactly, not
  // just the words. In the interleaved loop each wave is flushed on its own last block, and the
  // shorter one is skipped from then on while the longer continues. State leaking from one
  // detector or search to the other would change one of the two results.
  th::RunResult r = Run(R"tcl(
set w [wave extend [wave read s.wav] 1000 1000]
set w2 [wave extend [wave read t.wav] 700 1500]
# one call with -flush
set va [field data/va12.ob 0_13_20_20]; set s [search 20]
puts [usearch updateall $va $w $vanet $s {15 15 15} -flush]
set one [usearch getbest $s]
# the same in blocks of 130 ms
set va [field data/va12.ob 0_13_20_20]; set s [search 20]
puts [stream $va $w $vanet $s 130]
puts [expr {[usearch getbest $s] eq $one}]
# two detectors and searches fed in turn give what each gives alone
set va2 [field data/va12.ob 0_13_20_20]; set s2 [search 20]
stream $va2 $w2 $vanet $s2 100
set alone [usearch getbest $s2]
set a [field data/va12.ob 0_13_20_20]; set sa [search 20]
set b [field data/va12.ob 0_13_20_20]; set sb [search 20]
set len [lindex [wave info $w] 3]; set len2 [lindex [wave info $w2] 3]
for {set at 0} {$at < max($len, $len2)} {incr at 100} {
  foreach fe [list $a $b] s [list $sa $sb] wave [list $w $w2] n [list $len $len2] {
    if {$at >= $n} continue
    set blk [wave extract -begin $at -end [expr {min($at + 100, $n)}] $wave]
    usearch updateall $fe $blk $vanet $s {15 15 15} {*}[expr {$at + 100 >= $n ? "-flush" : ""}]
    nuke $blk
  }
}
puts [expr {[usearch getbest $sa] eq $one}]
puts [expr {[usearch getbest $sb] eq $alone}]
)tcl");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // The single call shows only its final status, "done", while the 130 ms blocks show the whole
  // sequence. The three 1s are blocks against one call, then the first and the second interleaved
  // stream against their separate runs.
  EXPECT_EQ(r.out, "done\nbefore speech done\n1\n1\n1\n");
}

TEST_F(UpdateAll, ASpottedWordStopsTheStream) {
  ASSERT_TRUE(th::MakeSpeech(dir_, "s.wav", "Hello world, hello world.", 18656));
  // Both runs use the same wave and detector and differ only in the threshold, so the changed
  // ending comes from word spotting.
  th::RunResult r = Run(R"tcl(
set w [wave extend [wave read s.wav] 1000 1000]
set va [field data/va12.ob 1_13_13_13]; set s [search 13]
puts [stream $va $w $vanet $s 100 -wordspotThreshold 1e-9]
# a threshold no score reaches never stops it
set va [field data/va12.ob 1_13_13_13]; set s [search 13]
puts [stream $va $w $vanet $s 100 -wordspotThreshold 1e9]
)tcl");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // Because stream goes on feeding blocks after a spot, "earlystop" as the last entry also shows
  // that no later block, nor the flush, turned the status into "done".
  EXPECT_EQ(r.out, "before speech earlystop\nbefore speech done\n");
}

TEST_F(UpdateAll, EveryEngineKind) {
  ASSERT_TRUE(th::MakeSpeech(dir_, "s.wav", "Hello world, hello world.", 18656));
  // The same sentence is made twice because the front ends take different rates: 18656 for the
  // detectors, and 8000 to match the -rate given to imfccdd create.
  ASSERT_TRUE(th::MakeSpeech(dir_, "m.wav", "Hello world, hello world.", 8000));
  // Each printed line starts with the engine's name, cut from the search object's name by dropping
  // what follows the first colon and what precedes the last slash. An empty kind expands to no
  // option at all, so it replaces the default -fastsearch with the plain search. The two spotting
  // runs print only their final status: "earlystop" with the detector, "maybe speech" with the
  // MFCC front end.
  th::RunResult r = Run(R"tcl(
set w [wave extend [wave read s.wav] 1000 1000]
set m [wave read m.wav]
set net [nn initialize [nn toshort [field $float __nnet__]]]
foreach kind {-fastsearch {} {-collapsestates 3} {-collapsestates 3 -fastsearch}} {
  set va [field data/va12.ob 0_13_13_13]
  set s [search 13 $kind]
  set line "[lindex [split [lindex [split $s :] 0] /] end] [stream $va $w $vanet $s 100]"
  # the words lie inside the speech
  set wl [words $s]
  append line " [expr {[llength $wl] > 0 && [lindex $wl 0 0] >= 500}]"
  set va [field data/va12.ob 0_13_13_13]
  append line " / [lindex [stream $va $w $vanet [search 13 $kind] 100 -wordspotThreshold 1e-9] end]"
  set fe [imfccdd initialize [imfccdd create -rate 8000 -nfilts 22 -framesize 10 -windowsize 16]]
  append line " / [lindex [stream $fe $m $net [search 10 $kind] 100 -wordspotThreshold 1e-9] end]"
  puts $line
}
)tcl");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // a collapsed fast search never spots a word: its score is always 0
  EXPECT_EQ(r.out,
            "searchfV3 before speech done 1 / earlystop / maybe speech\n"
            "searchV before speech done 1 / earlystop / maybe speech\n"
            "csearchV before speech done 1 / earlystop / maybe speech\n"
            "csearchfV3 before speech done 1 / done / before\n");
}

TEST_F(UpdateAll, ProfileCountsFeaturesNetAndSearch) {
  ASSERT_TRUE(th::MakeSpeech(dir_, "s.wav", "Hello world.", 18656));
  ASSERT_TRUE(th::MakeSpeech(dir_, "m.wav", "Hello world.", 8000));
  // The silence and the speech join into one stream: the first wave stops at 5900 of the 6000 ms
  // put before the recording, and the second begins with the remaining 100 ms. The first call is
  // not flushed, so the detector is still waiting for speech when the second arrives. The limit of
  // 100.001 leaves room for rounding when the three percentages are added.
  th::RunResult r = Run(R"tcl(
set net [nn initialize [nn toshort [field $float __nnet__]]]
# the parts are shares of the total and never more than all of it
proc parts {s} {
  set p [usearch profile $s]
  set f [dict get $p Features]; set a [dict get $p {Acoustic Model}]; set q [dict get $p Search]
  return [list [expr {$f > 0}] [expr {$a > 0}] [expr {$q > 0}] [expr {$f + $a + $q <= 100.001}] \
      [expr {[dict get $p {Search Total}] > 0}] [expr {[dict get $p {%RT}] > 0}]]
}
# a long silence first, then the speech: the counters run on when the speech restarts the search
set quiet [wave extend [wave read s.wav] 6000 0]
set quiet [wave extract -begin 0 -end 5900 $quiet]
set va [field data/va12.ob 0_13_13_13]; set s [search 13]
usearch updateall $va $quiet $vanet $s {15 15 15}
set p [usearch profile $s]
puts "[expr {[dict get $p Features] > 0}] [dict get $p {Search Total}] [dict get $p {Acoustic Model}]"
set total [dict get $p Total]
puts [usearch updateall $va [wave extend [wave read s.wav] 100 800] $vanet $s {15 15 15} -flush]
puts "[parts $s] [expr {[dict get [usearch profile $s] Total] >= $total}]"
# the MFCC drivers, fast and byte-coded
foreach kind {-fastsearch {}} {
  set fe [imfccdd initialize [imfccdd create -rate 8000 -nfilts 22 -framesize 10 -windowsize 16]]
  set s [search 10 $kind]
  usearch updateall $fe [wave read m.wav] $net $s {15 15 15} -flush
  puts [parts $s]
  usearch reset $s
  puts [dict get [usearch profile $s] Total]
}
)tcl");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // "1 0 0" means silence costs feature time but no search or net time. The seventh 1 after "done"
  // shows that the total did not drop when speech began. Each later pair is one engine kind: six
  // 1s from parts, then the 0 total after usearch reset.
  EXPECT_EQ(r.out, "1 0 0\ndone\n1 1 1 1 1 1 1\n1 1 1 1 1 1\n0\n1 1 1 1 1 1\n0\n");
}

TEST_F(UpdateAll, MfccFrontEndWithAKeptMeanFollowsTheTwoStepRoad) {
  ASSERT_TRUE(th::MakeSpeech(dir_, "warm.wav", "Seven tall ships sailed home at night.", 8000));
  ASSERT_TRUE(th::MakeSpeech(dir_, "s.wav", "Hello world, hello world.", 8000));
  // Both roads start from a front end that has heard warm.wav and was reset with -keepmean, so
  // they begin with the same mean. Words match if the labels agree and both ends lie within 50 ms.
  // The lists must be equally long with at least 90% matching: of 4 words all must match, as 3 is
  // below 3.6, while of 10 words 9 are enough.
  th::RunResult r = Run(R"tcl(
set net [nn initialize [nn toshort [field $float __nnet__]]]
set w [wave read s.wav]
proc frontend {} {
  set fe [imfccdd initialize [imfccdd create -rate 8000 -nfilts 22 -framesize 10 -windowsize 16]]
  imfccdd update $fe [wave read warm.wav] -shortout
  imfccdd reset $fe -keepmean
  return $fe
}
# the two-step road
set s1 [search 10]
set feats [imfccdd update [frontend] $w -shortout -flush]
usearch updatefromifeats $s1 $net {15 15 15} $feats
# the stream
set s2 [search 10]
puts [stream [frontend] $w $net $s2 100]
puts [words $s1]
puts [words $s2]
set a [words $s1]; set b [words $s2]
set near 0
foreach x $a y $b {
  if {[lindex $x 2] eq [lindex $y 2] && abs([lindex $x 0] - [lindex $y 0]) <= 50 && abs([lindex $x 1] - [lindex $y 1]) <= 50} {
    incr near
  }
}
puts [expr {[llength $a] == [llength $b] && $near >= 0.9 * [llength $a]}]
# a spotted word is reported as "maybe speech"
set s3 [search 10]
puts [stream [frontend] $w $net $s3 100 -wordspotThreshold 1e-9]
)tcl");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  std::istringstream out(r.out);
  std::string line, a, b;
  std::getline(out, line);
  EXPECT_EQ(line, "before");
  std::getline(out, a);
  std::getline(out, b);
  // Needed besides the comparison below: two empty word lists have equal length and 0 >= 0.9 * 0,
  // so they would also print 1.
  EXPECT_NE(a.find("hello"), std::string::npos) << a;
  std::getline(out, line);
  EXPECT_EQ(line, "1") << "two-step: " << a << "\nstream:   " << b;
  std::getline(out, line);
  // The braces are Tcl's list quoting around a status that contains a space; this is a list of two
  // statuses.
  EXPECT_EQ(line, "before {maybe speech}");
}

TEST_F(UpdateAll, RefusalsLeaveTheSearchAsItWas) {
  // The object name in $names is replaced by NAMES so the expected text does not depend on it. In
  // the random part, srand fixes the sequence and one byte is changed per round at an offset from
  // 23 to the last: for a length of 123 that is 23 to 122. Objects that fail to unpack are
  // skipped, and each remaining one gets a new search, so damage cannot carry over. A damaged
  // detector may still be accepted; only at least one refusal is required.
  th::RunResult r = Run(R"tcl(
set net [nn initialize [nn toshort [field $float __nnet__]]]
set fe [imfccdd initialize [imfccdd create -rate 8000 -nfilts 22 -framesize 10 -windowsize 16]]
set va [field data/va12.ob 0_13_13_13]
set s [search 10]
set w [wave zero -rate 8000 500]
set long [wave zero -rate 8000 660000]
set longer [wave zero -rate 18656 900000]
foreach cmd [list \
    [list usearch updateall $va $w $vanet $s {15 15}] \
    [list usearch updateall $va $w $vanet $s {15 15 15 15}] \
    [list usearch updateall $va $w $vanet $s {15 x 15}] \
    [list usearch updateall $va $w $net $s {15 15 15}] \
    [list usearch updateall $fe $w $vanet $s {15 15 15}] \
    [list usearch updateall $fe $w $net $names {15 15 15}] \
    [list usearch updateall $fe $long $net $s {15 15 15}] \
    [list usearch updateall $va $longer $vanet $s {15 15 15}]] {
  puts [catch $cmd m]:[string map [list $names NAMES] $m]
}
puts [lindex [usearch getbest $s] 0]
# damaged detectors: refused with what is wrong; seeded byte damage never crashes or hangs
set good [field data/va12.ob 0_13_13_13]
foreach {at value} {57 0 55 0 52 27 46 9 30 255} {
  set q [object pack $good]
  raw char $q $at $value
  set bad [object unpack $q]
  puts [catch {usearch updateall $bad $w $vanet $s {15 15 15}} m]:$m
}
expr {srand(39)}
set refused 0
for {set k 0} {$k < 200} {incr k} {
  set q [object pack $good]
  raw char $q [expr {23 + int(rand() * ([raw length $q] - 23))}] [expr {int(rand() * 256)}]
  if {[catch {object unpack $q} bad]} continue
  if {[catch {usearch updateall $bad $w $vanet [search 13] {15 15 15} -flush}]} { incr refused }
}
puts [expr {$refused > 0}]
)tcl");
  // This also serves as the crash check for the 200 damaged detectors, since the script must
  // survive them all to reach its exit 0.
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // The lines follow the order of the command list and then of the byte offsets. The net mismatch
  // message ends in a newline of its own, hence the blank line after it. The "0.0" between the two
  // groups is the search's score, read after all eight refusals to show that none of them advanced
  // it.
  EXPECT_EQ(r.out,
            "1:Wrong number of extras for search\n"
            "1:Wrong number of extras for search\n"
            "1:expected floating-point number but got \"x\"\n"
            "1:Incompatible net and input object\n\n"
            "1:Incompatible net and input object\n\n"
            "1:Expecting a usearch object, not \"NAMES\"\n"
            "1:Input too large\n"
            "1:Input too large\n"
            "0.0\n"
            "1:Malformed detector object: block length in samples is not 128, 160, 256 or 512\n"
            "1:Malformed detector object: frame or window length in samples is not positive\n"
            "1:Malformed detector object: unsupported block, frame and window lengths\n"
            "1:Malformed detector object: unknown mode\n"
            "1:Malformed detector object: negative frame count\n"
            "1\n");
}

}  // namespace
