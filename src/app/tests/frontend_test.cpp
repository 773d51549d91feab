// The front-end packages in the real glossaly: loaded from the archive's
// indexes, their record types from its containers folder, the lip-sync
// application's calls on a spoken sentence.
#include <gtest/gtest.h>

#include <string>

#include "glossaly_run.h"
#include "harness.h"
#include "speech.h"

namespace {

TEST(GlossalyFrontEnd, LipSyncCallsOnSpeech) {
  th::TempDir dir;
  ASSERT_TRUE(th::MakeSpeech(dir, "s.wav", "Seven green ships.", 16000));
  dir.Write("fe.tcl", R"tcl(
package require Wave
puts [package require Mfccdd]
set w [wave read s.wav]
set k [imfccdd create -rate 16000 -nfilts 28 -framesize 10 -windowsize 16]
set v [imfccdd initialize $k]
set f [imfccdd update $v $w -shortout]
set n [expr {([lindex [wave info -samples $w] 0] - 256) / 160 + 1 - 4}]
puts "[lindex [svec dim $f] 1] [expr {[lindex [svec dim $f] 0] == $n}]"
imfccdd reset $v
puts [imfccdd info $v]
package require Prep
set d [prep !dc initialize -rate 16000]
set clean [prep !dc $d [wave scale $w 1 -dcremove]]
puts [expr {[wave info -samples -rate $clean] eq [wave info -samples -rate $w]}]
package require Feature
package require Mx
set p [feature initialize {preemphasis hamming powerspec} -framesize 1.0 -windowsize 5.5 -preemphasis 0.0 -samplerate 16000]
puts [lindex [feature info $p] 0]
puts [lindex [mx dim [feature $p $clean]] 1]
exit 0
)tcl");
  th::RunResult r = gt::Glossaly(dir, {"fe.tcl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1.0\n39 1\nRAM 1378 ROM 3872 framesize 10 windowsize 16 samplerate 16000\n1\npreemphasis hamming powerspec\n64\n");
}

}  // namespace
