// The fsdet commands in the real glossaly: the package from its archive, the built-in net over a
// padded spoken sentence, and the messages a script sees.
#include <gtest/gtest.h>

#include "glossaly_run.h"
#include "harness.h"
#include "speech.h"

namespace {

TEST(FsdetGlossaly, TheBuiltInNetFindsASentence) {
  th::TempDir dir;
  ASSERT_TRUE(th::MakeSpeech(dir, "s.wav", "Seven tall ships sailed home.", 8000));
  dir.Write("t.tcl", R"tcl(
puts [package require Fsdet]
package require Mfccdd
package require Wave
set k [imfccdd create -rate 8000 -nfilts 22 -framesize 10 -windowsize 16]
set w [wave extend [wave read s.wav] 2000 2000]
set rows [imfccdd update [imfccdd initialize $k] $w -shortout]
set d [fsdet create $k]
lassign [fsdet update $d $rows] state passed
puts $state
set s [fsdet state $d]
set len [lindex [wave info $w] 3]
puts [expr {[dict get $s -start] > 1500 && [dict get $s -stop] < $len - 1500 && [dict get $s -stop] > [dict get $s -start]}]
puts [expr {[lindex [svec dim $passed] 0] > ([dict get $s -stop] - [dict get $s -start]) / 10}]
puts [lindex [nn configure [fsdet getnet $d]] 0]
puts [catch {fsdet create $k -energy -net x} m]:$m
exit 0
)tcl");
  th::RunResult r = gt::Glossaly(dir, {"t.tcl"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.out,
            "1.0\ndone\n1\n1\n40 5 2\n"
            "1:Incompatible arguments, specify either energy or imfccdd speech detector parameters, not both\n");
}

}  // namespace
