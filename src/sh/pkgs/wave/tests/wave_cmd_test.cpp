// The wave commands: one table of cases with their exact texts, files
// through sox, channels, arrays and raw buffers.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "mx_fixture.h"
#include "wavepkg.h"

namespace {

// The matrix tests' interpreter, with the Wave package as well.
class WaveCmd : public MxTest {
 protected:
  // Sets up the base fixture first, because that is where interp_ comes from. The assertion prints
  // the interpreter's result, which holds the package's own message if its set-up fails, and a
  // fatal failure here keeps the test body from running.
  void SetUp() override {
    MxTest::SetUp();
    ASSERT_EQ(Wave_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }
};

// Helpers defined in the interpreter: a wave from a list of samples at a rate.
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
proc show {w} { wave print $w }
)";

// Runs the cases in one interpreter, from top to bottom, so variables such as w, d and old and the
// files in $dir carry over from one script to the next. Expected texts are exact results: "wave
// zero -rate 16000 10.5" must report 168 samples because 10.5 ms * 16000 / 1000 is 168. A case
// that sets its own w or d does so before using it, which keeps it independent of its neighbours.
TEST_F(WaveCmd, TableOfCases) {
  // Defines mk and show before the table runs. A proc definition gives an empty result, so another
  // text here means that the helper script failed.
  ASSERT_EQ(Eval(kProcs), "");
  struct Case {
    // Tcl text evaluated as it stands. It may use mk, show and the variable dir, and a script of
    // several commands is judged by the result of its last one.
    const char *script;
    // The whole result, compared character by character, so "4 5.0" and "4 5" differ. A script
    // that fails is expected as "ERR " followed by its message; a bare "ERR " stands for a failure
    // with an empty message.
    const char *want;
  } cases[] = {
      {"wave info [wave zero 1000]", "8000 linear-16 8000.0 1000.0 {0 0 0.0} 0.0 0.0"},
      {"wave info -samples -rate [wave zero -rate 16000 10.5]", "168 16000.0"},
      {"wave zero 0", "ERR length must be positive"},
      {"wave info -max -ave -dcoffset [mk {1 -4 4 3}]", "{4 1 0.125} 10.5 1.0"},
      {"show [lindex [wave eatzeroes [mk {0 0 5 6 0 7 0}]] 0]", "5 6 0 7"},
      {"lrange [wave eatzeroes [mk {0 0 5 6 0 7 0}]] 1 end", "2 5"},
      {"wave eatzeroes [mk {0 0 0 0 0 0 0 3}]", "{} 7 7"},
      {"wave eatzeroes [mk {0 0}]", "{} 2 -1"},
      {"show [wave extract -begin 1 -end 2 [mk {0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17} 4000]]", "4 5 6 7"},
      {"wave extract -begin -1 [mk {1 2}]", "ERR begin value out of bound"},
      {"wave extract -end 10 [mk {1 2}]", "ERR end value out of bound"},
      {"wave extract -begin 0.25 -end 0.25 [mk {1 2 3 4} 8000]", "ERR end must be after begin"},
      {"set w [wave zero -rate 16000 3000]; llength [wave chop -begin 0 -end 1000 $w]", "1"},
      {"set w [wave zero -rate 16000 3000]; lmap c [wave chop -begin 0 -end 1000 -interval 300 $w] "
       "{lindex [wave info -samples $c] 0}",
       "4800 4800 4800 1600"},
      {"wave chop -begin 500 -end 500 [wave zero 1000]", "ERR interval must be positive"},
      {"wave chop -begin 0 -end 100 -interval 200 [wave zero 1000]",
       "ERR interval value out of bound (must be <= end - begin)"},
      {"wave chop -begin 2000 [wave zero 1000]", "ERR begin value out of bound"},
      {"lmap c [wave chop -samples -begin 1 -end 5 -interval 3 [mk {0 1 2 3 4 5 6}]] {show $c}", "{1 2 3} 4"},
      {"show [wave add [list [mk {1 2 3}] [mk {10 20 30}]]]", "11 22 33"},
      {"show [wave add -scalefac 0.5 [mk {1 2 3}] [mk {10 20 30}]]", "6 11 17"},
      {"wave add [list [mk {1 2 3}] [mk {10 20}]]", "ERR waves incompatible"},
      {"show [wave concat [list [mk {1 2}] [mk {3}]]]", "1 2 3"},
      {"wave concat [list [mk {1 2}] [mk {3} 16000]]", "ERR waves incompatible"},
      {"show [wave scale [mk {1 2 3}] 2]", "2 4 6"},
      {"show [wave scale [mk {1 2 3}] 10 -dcremove]", "-10 0 10"},
      {"show [wave scale [mk {20000}] 2]", "-25536"},
      {"wave print [mk {1 2 3 4 5 6 7 8} 1000] 2 5", "3 4 5"},
      {"show [wave derv [mk {1 4 9 16}] 3]", "3 5"},
      {"wave derv [mk {1}] 3", "ERR wave too short"},
      {"set w [mk {1 2 3}]; wave reverse $w; show $w", "3 2 1"},
      {"set w [mk {1 2 6}]; wave zeromean $w; show $w", "-2 -1 3"},
      {"wave zerorun [mk {0 1 0 0 1 0 0 0 0 2 0 0 0 0} 1000]", "4 5.0"},
      {"show [wave extend [mk {7 8} 1000] 2 1]", "0 0 7 8 0"},
      {"set w [mk {1 2 3 4}]; wave insert $w [mk {32767 5}] 0.25; list [wave insert $w [mk {32767 5}] 0.25] [show "
       "$w]",
       "25.000000 {1 2 32767 14}"},
      {"wave insert [wave readpipe [open /dev/null rb]] [mk {1}] 0", "ERR cannot insert into an empty wave"},
      {"set d [mk {1 2 3 4}]; wave addat $d [mk {10 20}] -begin 0.25; show $d", "1 2 13 24"},
      {"set d [mk {1 32767 3}]; list [catch {wave addat $d [mk {10 20}]} m] $m [show $d]",
       "1 {clip 1 1 32787\n} {11 32767 3}"},
      {"show [wave fir [mk {1 2 3 4}] {1 1 1} 3]", "1 2 3 2"},
      {"show [wave fir -initial 0.25 [mk {1 2 3 4}] {1 1 1} 3]", "1 2 3 4"},
      {"wave fir [mk {1 2}] {1 40000} 1", "ERR Coefficient 40000 is out of short integer range"},
      {"wave fir [mk {1 2}] {1 1} 0", "ERR denominator must not be 0"},
      {"show [wave filter [mk {100 0 0 0}]]", "100 25 -57 -5"},
      {"show [wave beep 2000 1]", "0 10000 0 -10000 0 10000 0 -10000"},
      {"show [wave beep 4000 0.5]", "10000 -10000 10000 -10000"},
      {"show [wave beep 1000 0.5 -shaped -amplitude 100]", "0 50 100 50"},
      {"wave beep 1000 0", "ERR duration must be positive"},
      {"set w [mk {0 0 0}]; wave addwhitenoise $w 0", "ERR amplitude must be positive"},
      {"set a [mk {0 0 0 0}]; set b [mk {0 0 0 0}]; wave addwhitenoise $a 100 -seed 5; wave addwhitenoise $b 100 "
       "-seed 5; expr {[show $a] eq [show $b]}",
       "1"},
      {"lmap v [wave dba [mk {0 0 0 0}]] {set v}", "-200.0 0 0"},
      {"lrange [wave dba [mk {5 -9 3 2}]] 1 2", "-9 5"},
      {"show [wave fromvec [wave tovec [mk {3 -4 5}]]]", "3 -4 5"},
      {"mx puts [wave tovec [mk {3 -4 5}]]", "{3.0 -4.0 5.0}"},
      {"wave tovec -dimension 0 [mk {3}]", "ERR dimension must be between 1 and 16"},
      {"show [wave fromvec [mx cut {{1.5 -1.5 2.49}} 0:2]]", "2 -1 2"},
      {"wave info [wave fromvec -rate 16000 [mx cut {{1 2}} 0:1]]", "2 linear-16 16000.0 0.125 {2 1 0.0625} 2.5 1.5"},
      {"set r [wave adpcm [mk {100 200 300}]]; raw length $r", "4"},
      {"wave info -samples -rate [wave adpcm [wave adpcm [mk {100 200 300} 16000]]]", "4 16000.0"},
      {"wave info -samples [wave sampleconvert [wave zero -rate 16000 1000] 8000]", "8000"},
      {"wave sampleconvert [wave zero -rate 96000 10] 8000", "ERR I'm stumped by that conversion. Sorry!"},
      {"wave sampleconvert [wave zero 10] 0", "ERR sample rates must be positive"},
      {"wave info -samples [wave sampleconvert [wave zero -rate 2147483647 0.001] 2147483646]", "2147"},
      {"wave sampleconvert [wave fromvec -rate Inf [wave tovec [wave zero 10]]] 8000",
       "ERR I'm stumped by that conversion. Sorry!"},
      {"wave chopsil [wave zero 1000]", "{} 0.0 0.0 0.0 0.0"},
      {"set r [wave chopsil [wave concat [list [wave zero 500] [wave beep 500 500] [wave zero 1500]]]]; list "
       "[llength $r] [expr {abs([lindex $r 1] - 400) < 10}] [expr {abs([lindex $r 2] - 1400) < 60}] "
       "[expr {abs([lindex [wave info -time [lindex $r 0]] 0] - ([lindex $r 2] - [lindex $r 1])) < 0.01}]",
       "5 1 1 1"},
      {"set r [wave chopsil -pipelined [wave concat [list [wave zero 500] [wave beep 500 500] [wave zero 1500]]]]; "
       "expr {abs([lindex $r 1] - 400) < 10}",
       "1"},
      {"wave info -samples [wave makenoisy [wave beep 300 100] [wave beep 1000 50 -rate 8400] -snr 2 -frame 10]",
       "880"},
      {"wave makenoisy [wave beep 300 100] [wave beep 1000 50 -rate 8600]",
       "ERR wave objects are zero length or have different sampling rates"},
      {"wave makenoisy [wave beep 300 100] [wave zero 50]",
       "ERR wave objects are zero length or have different sampling rates"},
      {"set n [wave beep 1000 100 -amplitude 1000]; set r [wave slantednoise $n 200 707 1414]; list [llength $r] "
       "[lindex $r 1] [lindex [wave info -samples [lindex $r 0]] 0]",
       "2 0.000000 1600"},
      {"set n [wave beep 1000 100 -amplitude 1000]; set s [lindex [wave slantednoise $n 200 707 1414] 0]; "
       "set a [lindex [wave info -ave [wave extract -end 20 $s]] 0]; "
       "set b [lindex [wave info -ave [wave extract -begin 180 $s]] 0]; expr {round(sqrt($b / $a) * 10)}",
       "19"},
      {"show [wave msequence 1]", "-10000 10000 -10000 -10000 10000 10000 10000 -10000"},
      {"wave msequence 0.25", "ERR "},
      {"set t [mk {100 -200 300} 1000]; wave corrmatch [mk {0 0 0 0 100 -200 300 0 0 0 0} 1000] $t", "7.0"},
      {"wave corrmatch [mk {0 0 0 0 0 0} 1000] [mk {100 -200 300} 1000]", "-1.0"},
      {"wave corrmatch [mk {0 0}] [mk {1 2 3}]", "ERR wave too short"},
      {"wave corrlast [mk {0 0 0 0}] [mk {1} 16000]", "ERR mismatched rates"},
      {"wave info -samples [lindex [wave halfspeed [wave zero 37.5]] 0]", "0"},
      {"expr {[wave info -samples [lindex [wave halfspeed [wave beep 200 1000]] 0]] > 12000}", "1"},
      {"set old [pwd]; cd $dir; set t [mk {0 1000 0 -1000 0} 1000]; set w [wave concat [list [wave zero -rate 1000 20] $t "
       "[wave zero -rate 1000 20] $t [wave zero -rate 1000 20]]]; set r [wave corrall $w $t 0.001 4 1]; "
       "set res [list $r [file exists match.wav] [wave info -samples [wave read match.wav]]]; cd $old; set res",
       "{6400 20.0 80.0 45.0} 1 64"},
      {"wave corrall [mk {0 1 2 3 4}] [mk {5 5}]", "ERR template has no slope"},
      {"wave corrall [mk {0 1 2 3 4}] [mk {1 5}] 0.25 4 0", "ERR nsmooth must be positive"},
      {"wave corrall [mk {0 1}] [mk {1 5}]", "ERR wave too short"},
      {"set old [pwd]; cd $dir; set r [wave corrall [mk {0 1 2 3 4 5 6 7}] [mk {1 5}]]; cd $old; set r", "0 -0.125"},
      {"wave readpipe -mulaw -alaw stdin", "ERR specify only one of -mulaw, -alaw, -adpcm or -linear"},
      {"wave readpipe -mulaw -byteswap stdin", "ERR byteswapping only applies to linear data"},
      {"wave readpipe -maxsize -1 stdin", "ERR maxsize must not be negative"},
      {"wave writepipe -mulaw -linear x stdout", "ERR specify either -mulaw or -linear, not both"},
      {"wave writepipe [wave readpipe [open /dev/null rb]] stdout", "ERR No data to write"},
      {"wave info nosuch", "ERR \"wave\" object \"nosuch\" does not exist"},
      {"string match {bad option \"bogus\": should be *} [lindex [list [catch {wave bogus} m] $m] 1]", "1"},
      {"wave info", "ERR wrong # args: should be \"wave info ?-samples? ?-encoding? ?-rate? ?-time? ?-max? ?-ave? "
                    "?-dcoffset? waveob\""},
      {"string match {bad option \"import\": should be *} [lindex [list [catch {wave import 1 2 3} m] $m] 1]", "1"},
      {"wave write [wave readpipe [open /dev/null rb]] $dir/x.wav", "ERR zero length wave"},
      {"wave write -encoding gsm [mk {1}] $dir/x.wav", "ERR valid RIFF encodings are linear, mulaw and adpcm"},
      {"wave write -nist -encoding adpcm [mk {1}] $dir/x.wav",
       "ERR valid NIST encodings are linear, mulaw and shortpacked"},
      {"wave read $dir/none.wav", "ERR No such file or directory"},
  };
  // EXPECT rather than ASSERT, so one failing case does not hide those after it. The script is
  // printed with the failure because the line number is the same for the whole table.
  for (const auto &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

// Sends one set of samples through files and then through channels. The variable w set by one Eval
// is used by the later ones, so the order of the steps matters: the linear channel write changes
// the samples of w that the u-law write then encodes.
TEST_F(WaveCmd, FilesAndChannels) {
  ASSERT_EQ(Eval(kProcs), "");
  // sox serves as an independent reader: a mistake made alike by the package's writer and reader
  // would cancel out in a plain round trip, but not here.
  std::string sox = th::RequireTool("sox", "sox");
  // The samples include both ends of the 16-bit range, 32767 and -32768, so a sign or clipping
  // error in the linear file path shows up.
  EXPECT_EQ(Eval("set w [mk {1 -2 3 32767 -32768}]; wave write $w $dir/a.wav; show [wave read $dir/a.wav]"),
            "1 -2 3 32767 -32768");
  // -D turns off dithering, which could otherwise alter low bits, and -L fixes the byte order, so
  // that the output can be compared byte for byte on any host.
  auto res = th::Run(sox, {"-D", "a.wav", "-t", "raw", "-e", "signed", "-b", "16", "-L", "a.raw"}, dir_.path());
  ASSERT_EQ(res.status, 0) << res.err;
  // Five little-endian samples: 1 is 01 00, -2 is fe ff, 3 is 03 00, 32767 is ff 7f and -32768 is
  // 00 80. The length 10 is given because the literal contains zero bytes, at which a plain C
  // string would end.
  EXPECT_EQ(dir_.Read("a.raw"), std::string("\x01\x00\xfe\xff\x03\x00\xff\x7f\x00\x80", 10));
  // A file without header text still gets its second element, as an empty string. The length check
  // that follows tells this apart from a missing element, for which lindex would also give an
  // empty string.
  EXPECT_EQ(Eval("lindex [wave read -header $dir/a.wav] 1"), "");
  EXPECT_EQ(Eval("llength [wave read -header $dir/a.wav]"), "2");
  // A header with an unbalanced brace stays one list element.
  EXPECT_EQ(Eval("wave write -nist -comment \"note -s1 \\{\" $w $dir/b.sph; set r [wave read -header $dir/b.sph]; "
                 "list [llength $r] [string match *\\{\\nend_head\\n [lindex $r 1]]"),
            "2 1");
  // Shortpack must be lossless, so the same five samples come back, extremes included.
  EXPECT_EQ(Eval("wave write -nist -encoding shortpack $w $dir/c.sph; show [wave read $dir/c.sph]"),
            "1 -2 3 32767 -32768");
  // Five samples come back as six: ADPCM codes take four bits, so two samples share a byte and an
  // odd count is rounded up, from 5 samples to 3 bytes to 6 samples.
  EXPECT_EQ(Eval("wave write -encoding adpcm $w $dir/d.wav; wave info -samples [wave read $dir/d.wav]"), "6");
  // Begin and end are milliseconds. At 1000 Hz they equal sample indexes, and the end is excluded,
  // so 2 to 5 selects the samples at 2, 3 and 4, whose values are 3, 4 and 5.
  EXPECT_EQ(Eval("set w [mk {1 2 3 4 5 6 7 8} 1000]; wave write $w $dir/e.wav 2 5; show [wave read $dir/e.wav]"),
            "3 4 5");
  // Channels: the end-of-pipe mark, 0x7FFF kept out of the data, byte swaps and u-law.
  EXPECT_EQ(Eval("set f [open $dir/p.raw wb]; wave writepipe eop $f; set w [mk {32767 1}]; wave writepipe -byteswap "
                 "$w $f; wave writepipe -mulaw $w $f; close $f; show $w"),
            "32766 1");
  // In order: the mark 0x7FFF as ff 7f, then 32766 and 1 byte-swapped as 7f fe and 00 01, then the
  // same two samples in u-law as 80 and ff. The first sample is no longer 32767 because the linear
  // write lowered it in the wave itself.
  EXPECT_EQ(dir_.Read("p.raw"), std::string("\xff\x7f\x7f\xfe\x00\x01\x80\xff", 8));
  // The seek steps over the two-byte mark. A maxsize of 2 counts samples, so the linear read takes
  // 4 bytes and leaves the last two for the u-law read, where 80 decodes to 32124 and ff to 0; the
  // loss against 32766 and 1 is that of u-law.
  EXPECT_EQ(Eval("set f [open $dir/p.raw rb]; seek $f 2; set w [wave readpipe -byteswap -maxsize 2 $f]; set u "
                 "[wave readpipe -mulaw $f]; close $f; list [show $w] [show $u]"),
            "{32766 1} {32124 0}");
}

// Checks both sides of the restriction: the file sub-commands are absent from the ensemble, and
// the rest of it still works on waves made inside the safe interpreter.
TEST_F(WaveCmd, SafeInterpreterHasNoFileCommands) {
  // The last argument 1 makes the child interpreter safe. It belongs to interp_ and is deleted
  // together with it.
  Tcl_Interp *safe = Tcl_CreateSlave(interp_, "s", 1);
  ASSERT_EQ(Wave_SafeInit(safe), TCL_OK) << Tcl_GetStringResult(safe);
  // Fails while the option is looked up, before a file name could matter, since the sub-command
  // was not registered at all.
  EXPECT_NE(Tcl_Eval(safe, "wave read x"), TCL_OK);
  std::string msg = Tcl_GetStringResult(safe);
  // rfind with start position 0 can match only at the front, so this is a test for a prefix; the
  // message goes on with the list of options.
  EXPECT_EQ(msg.rfind("bad option \"read\": should be ", 0), 0u) << msg;
  // The space and the comma keep the search from matching "writepipe", which works on channels and
  // stays available.
  EXPECT_EQ(msg.find(" write,"), std::string::npos) << msg;
  // 10 ms at the default 8000 Hz are 80 samples. The call also shows that wave objects can be
  // created and looked up in this interpreter.
  EXPECT_EQ(Tcl_Eval(safe, "wave info -samples [wave zero 10]"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(safe), "80");
}

// The error list follows a string-keyed hash table filled with the
// sub-commands in the order the command set lists them.
TEST_F(WaveCmd, ErrorListsTheSubCommandsInTheirTablesOrder) {
  // Must name the same sub-commands in the same order as kCommands in wcmd.cpp. A command added,
  // moved or renamed there needs the same change here, as insertion order can affect the order of
  // the walk below.
  const char *const kListed[] = {
      "read",      "write",        "info",      "chop",          "chopsil",   "eatzeroes", "extract", "add",
      "zero",      "concat",       "scale",     "readpipe",      "writepipe", "print",     "tovec",   "fromvec",
      "sampleconvert", "makenoisy", "slantednoise", "insert",    "beep",      "addwhitenoise", "adpcm", "dba",
      "addat",     "fir",          "filter",    "zeromean",      "extend",    "corrmatch", "msequence", "corrlast",
      "corrall",   "derv",         "halfspeed", "reverse",       "zerorun",
  };
  // Builds the expected order with Tcl's own hash table instead of writing it out, so the test
  // does not depend on how the linked Tcl hashes its strings.
  Tcl_HashTable table;
  Tcl_InitHashTable(&table, TCL_STRING_KEYS);
  int isNew = 0;
  for (const char *name : kListed) Tcl_CreateHashEntry(&table, name, &isNew);
  std::vector<std::string> names;
  Tcl_HashSearch search;
  // The names are copied into strings because the keys live inside the table's entries and go away
  // when the table is deleted.
  for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&table, &search); e; e = Tcl_NextHashEntry(&search))
    names.push_back(static_cast<const char *>(Tcl_GetHashKey(&table, e)));
  Tcl_DeleteHashTable(&table);
  std::string want = "ERR bad option \"?\": should be ";
  // Nothing goes before the first name, ", or " before the last and ", " before the others, so
  // three names read "a, b, or c".
  for (size_t i = 0; i < names.size(); ++i) want += (i == 0 ? "" : i + 1 == names.size() ? ", or " : ", ") + names[i];
  EXPECT_EQ(Eval("wave ?"), want);
}

}  // namespace
