// The raw ensemble against Tcl's own binary format, Python's base64 and
// binascii, and the CRC check values of "123456789".
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <string>

#include "enginetest.h"
#include "harness.h"
#include "rtcl.h"

namespace {

// Gives each test an interpreter with the package loaded and three Tcl helpers. They pass buffers
// through the file b in the test directory, so contents are compared as Tcl byte strings or hex,
// independently of the item commands being tested.
class Raw : public th::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A failed load ends SetUp here, before the helpers that call raw are defined.
    ASSERT_EQ(Rtcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    // bytes r: the buffer's bytes as a Tcl byte string, through a binary channel.
    Eval(R"tcl(
      proc bytes {r} {
        set f [open $::dir/b wb]; raw write $f $r; close $f
        set f [open $::dir/b rb]; set b [read $f]; close $f; return $b
      }
      proc fromBytes {b} {
        set f [open $::dir/b wb]; puts -nonewline $f $b; close $f
        set f [open $::dir/b rb]; set r [raw read $f]; close $f; return $r
      }
      proc hex {r} { binary scan [bytes $r] H* h; return $h }
    )tcl");
  }
  // Runs the code in the test directory and returns its standard output. A non-zero exit is
  // reported with the error output, but the test goes on.
  std::string Python(const std::string& code) {
    th::RunResult r = th::Run(PYTHON3, {"-c", code}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

TEST_F(Raw, CreateSetLengthCutCat) {
  // -value stores the terminating NUL as well, so abc takes four bytes.
  EXPECT_EQ(Eval("set r [raw create -value abc]; raw length $r"), "4");
  EXPECT_EQ(Eval("hex $r"), "61626300");
  EXPECT_EQ(Eval("raw set $r"), "abc");
  EXPECT_EQ(Eval("raw create"), "ERR specify either -length or -value");
  EXPECT_EQ(Eval("raw create -length 2 -value x"), "ERR specify either -length or -value");
  EXPECT_EQ(Eval("raw create -length -1"), "ERR length must not be negative");
  EXPECT_EQ(Eval("hex [raw create -length 3]"), "000000");
  EXPECT_EQ(Eval("raw set $r hello; list [raw length $r] [raw set $r]"), "6 hello");
  // Growing clears the new bytes; shrinking to nothing and growing again works.
  EXPECT_EQ(Eval("raw length $r 8; hex $r"), "68656c6c6f000000");
  EXPECT_EQ(Eval("raw length $r 0; raw length $r 2; hex $r"), "0000");
  EXPECT_EQ(Eval("raw length $r -- -1"), "ERR negative lengths do not work in this universe");
  // A count past the end is clipped: hello with its NUL holds six bytes, so a cut from 1 yields
  // the remaining five. A start of 6 is already out of range.
  EXPECT_EQ(Eval("set h [raw create -value hello]; hex [raw cut $h 1 100]"), "656c6c6f00");
  EXPECT_EQ(Eval("hex [raw cut $h 0 0]"), "");
  EXPECT_EQ(Eval("raw cut $h 6 1"), "ERR start value out of range");
  // The -- ends the options, so that -1 arrives as a number.
  EXPECT_EQ(Eval("raw cut $h -- -1 1"), "ERR start value out of range");
  EXPECT_EQ(Eval("raw cut $h -- 0 -1"), "ERR negative length");
  // cat joins the buffers whole, inner NULs included: 6 + 3 + 6 = 15 bytes.
  EXPECT_EQ(Eval("hex [raw cat $h [raw create -value ab] $h]"), "68656c6c6f0061620068656c6c6f00");
  EXPECT_EQ(Eval("raw set nosuch"), "ERR \"raw\" object \"nosuch\" does not exist");
}

TEST_F(Raw, ItemsAgainstBinaryFormat) {
  Eval("set r [raw create -length 16]");
  // 258 is 0x0102, so the default order puts 02 first and -msb puts it last.
  EXPECT_EQ(Eval("raw int $r 0 258; string range [hex $r] 0 7"), "02010000");
  EXPECT_EQ(Eval("raw int $r 0 258 -msb; list [string range [hex $r] 0 7] [raw int $r 0 -msb]"), "00000102 258");
  // A short reads back signed, so 65535 gives -1. A char keeps the low eight bits and reads back
  // unsigned: 511 is 0x1ff and gives 255.
  EXPECT_EQ(Eval("raw short $r 0 65535"), "-1");
  EXPECT_EQ(Eval("raw char $r 3 511"), "255");
  // Every item in both orders, byte for byte as binary format writes it.
  struct Case {
    const char* cmd;
    const char* value;
    const char* le;
    const char* be;
  } cases[] = {
      {"short", "-12345", "s", "S"},      {"int", "-123456789", "i", "I"}, {"int", "2147483647", "i", "I"},
      {"float", "3.25", "r", "R"},        {"float", "-1e-20", "r", "R"},   {"double", "-2.5e300", "q", "Q"},
      {"double", "0.1", "q", "Q"},
  };
  for (const Case& c : cases) {
    for (int msb = 0; msb < 2; ++msb) {
      std::string fmt = msb ? c.be : c.le;
      std::string flag = msb ? " -msb" : "";
      // The item is written at the odd offset 3 of a 12-byte buffer. Both sides are then cut to
      // bytes 3 to 10, just enough for a double; x12 pads the expected string far enough for the
      // shorter items, which also checks that the bytes behind them stay zero.
      std::string script = std::string("set r [raw create -length 12]; set back [raw ") + c.cmd + " $r" + flag + " -- 3 " +
                           c.value + "]; expr {[string range [bytes $r] 3 end-1] eq [string range [binary format x3" +
                           fmt + "x12 " + c.value + "] 3 [expr {[string length [bytes $r]] - 2}]]}";
      EXPECT_EQ(Eval(script), "1") << c.cmd << " " << c.value << flag;
      // Reading back gives what binary scan reads from the same bytes.
      EXPECT_EQ(Eval(std::string("binary scan [bytes $r] x3") + fmt + " v; expr {$v == $back}"), "1") << c.cmd;
    }
  }
  // Index checks never wrap, at the end and far beyond it.
  for (const char* cmd : {"raw int $r 9 1", "raw int $r 2147483646 5", "raw double $r 5", "raw char $r 12",
                          "raw short $r -- -1", "raw string $r 12", "raw string -length 2147483647 $r 1 x",
                          "raw string -length -1 $r 0"})
    EXPECT_EQ(Eval(cmd), "ERR index value out of range") << cmd;
  // The buffer left by the loop has 12 bytes, so 8 is the last index for a four-byte int; index 9
  // above needs one byte too many.
  EXPECT_EQ(Eval("raw int $r 8 7"), "7");
}

TEST_F(Raw, Strings) {
  Eval("set r [raw create -value abcdefgh]");
  EXPECT_EQ(Eval("raw string $r 2"), "cdefgh");
  // -length 3 writes X, Y and a NUL over bytes 1 to 3, leaving efgh alone. The reads that follow
  // without a length stop at that NUL, which is why index 1 gives XY and the whole buffer aXY.
  EXPECT_EQ(Eval("raw string -length 3 $r 1 XY; hex $r"), "615859006566676800");
  EXPECT_EQ(Eval("raw string $r 1"), "XY");
  EXPECT_EQ(Eval("raw string $r 4 QQ; raw string -length 2 $r 4"), "QQ");
  // Index 8 itself is valid, being the last of nine bytes, but the text does not fit there.
  EXPECT_EQ(Eval("raw string $r 8 toolong"), "ERR index value out of range");
  EXPECT_EQ(Eval("raw set $r"), "aXY");
}

TEST_F(Raw, CrcCheckValuesAndPython) {
  // The cut drops the terminating NUL, so the sum covers exactly the nine digits.
  Eval("set d [raw cut [raw create -value 123456789] 0 9]");
  EXPECT_EQ(Eval("raw crc $d 65535"), "10673");
  EXPECT_EQ(Eval("raw crc $d 0"), "12739");
  EXPECT_EQ(Eval("raw crc $d 0 -reverse"), "8585");
  // 65535 has all sixteen bits set and reads the same in either bit order, so the call with -init
  // must give the same number.
  EXPECT_EQ(Eval("raw crc $d 65535 -reverse"), "28561");
  // -init keeps the start unreversed: the reflected CRC from register 0x8408's image.
  EXPECT_EQ(Eval("raw crc $d 65535 -reverse -init"), "28561");
  // Seeded buffers against binascii.crc_hqx (most significant bit first).
  std::string script = "import binascii, random\nrandom.seed(7)\n";
  // The fixed seed yields the same buffers on every run. Each printed line has three words, which
  // the foreach over {h a b} takes as one round; 0x1d0f is the 7439 passed to raw crc.
  script += "for n in (1, 2, 17, 300):\n  b = bytes(random.randrange(256) for _ in range(n))\n"
            "  print(b.hex(), binascii.crc_hqx(b, 0), binascii.crc_hqx(b, 0x1d0f))\n";
  std::string out = Python(script);
  Tcl_SetVar(interp_, "py", out.c_str(), TCL_GLOBAL_ONLY);
  // Collects the hex of each mismatching buffer, so a failure shows the inputs and not just a
  // count.
  EXPECT_EQ(Eval("set bad {}; foreach {h a b} $py {set r [fromBytes [binary format H* $h]];"
                 "if {[raw crc $r 0] != $a || [raw crc $r 7439] != $b} {lappend bad $h}}; set bad"),
            "");
}

TEST_F(Raw, Base64AgainstPython) {
  // Three bytes fill one group of four characters exactly, so no = appears; the two-byte case
  // below needs one.
  EXPECT_EQ(Eval("raw encode [raw cut [raw create -value abc] 0 3]"), "YWJj");
  EXPECT_EQ(Eval("hex [raw decode YWJj]"), "616263");
  EXPECT_EQ(Eval("hex [raw decode YWI=]"), "6162");
  // Blanks, newlines and tabs are skipped, and decoding stops at the first =, so the text after it
  // does no harm.
  EXPECT_EQ(Eval("hex [raw decode \" YW\\nI\\t=ignored\"]"), "6162");
  EXPECT_EQ(Eval("raw decode YW*j"), "ERR bad character in base64 string");
  // Lines: a newline before a group once the line holds -width characters, -pad blanks at each start.
  std::string out = Python(
      "import base64, random\nrandom.seed(3)\n"
      "for n in (0, 1, 2, 3, 44, 57, 58, 200):\n  b = bytes(random.randrange(256) for _ in range(n))\n"
      "  print(b.hex() or '-', base64.b64encode(b).decode() or '-')\n");
  Tcl_SetVar(interp_, "py", out.c_str(), TCL_GLOBAL_ONLY);
  // A dash stands for the empty buffer, as an empty word would vanish from the list and shift the
  // pairs. The encoded text must equal Python's once newlines and blanks are removed, and must
  // decode to the same bytes. The bound of 26 allows for two pad blanks, 20 characters and one
  // more group of four.
  EXPECT_EQ(Eval("set bad {}; foreach {h e} $py {if {$h eq {-}} {set h {}; set e {}};"
                 "set r [fromBytes [binary format H* $h]];"
                 "set lines [raw encode $r -width 20 -pad 2];"
                 "if {[string map {\\n {} { } {}} $lines] ne $e || [hex [raw decode $lines]] ne $h} {lappend bad $h};"
                 "foreach l [split $lines \\n] {if {[string length $l] > 26 || [string range $l 0 1] ne {  }} "
                 "{lappend bad $l}}}; set bad"),
            "");
  EXPECT_EQ(Eval("raw encode [raw create -length 6] -width 4"), "AAAA\nAAAA");
  // At width 0 even an empty line counts as full, so a newline comes before the first group too.
  EXPECT_EQ(Eval("raw encode [raw create -length 3] -width 0"), "\nAAAA");
}

TEST_F(Raw, Channels) {
  // The last line has no newline, which the reads below rely on.
  Eval("set f [open $dir/t w]; puts $f one; puts -nonewline $f two; close $f");
  // -keepnewline returns a 0a after two although the file ends without one. The third call finds
  // nothing left and fails.
  EXPECT_EQ(Eval("set f [open $dir/t r]; set a [raw gets $f]; set b [raw gets -keepnewline $f];"
                 "list [hex $a] [hex $b] [catch {raw gets $f} m] $m"),
            "6f6e65 74776f0a 1 {eof in input}");
  // Asking for far more than the file holds returns just its seven bytes.
  EXPECT_EQ(Eval("close $f; set f [open $dir/t r]; set x [raw read $f 2000000000]; close $f; hex $x"),
            "6f6e650a74776f");
  EXPECT_EQ(Eval("set f [open $dir/t r]; set x [raw read $f 2]; close $f; hex $x"), "6f6e");
  EXPECT_EQ(Eval("set f [open $dir/t r]; catch {raw read $f -- -1} m; close $f; set m"),
            "can't read a negative number of bytes");
  EXPECT_EQ(Eval("set f [open $dir/t r]; catch {raw write $f $x} m; close $f; set m"),
            "\"" + Eval("set f") + "\" was not opened for writing");
  EXPECT_EQ(Eval("set f [open $dir/u w]; catch {raw gets $f} m; close $f; set m"),
            "\"" + Eval("set f") + "\" was not opened for reading");
  // A safe interpreter has the buffers but no channel commands.
  Tcl_Interp* safe = Tcl_CreateSlave(interp_, "s", 1);
  ASSERT_EQ(Rtcl_SafeInit(safe), TCL_OK);
  EXPECT_EQ(Eval("s eval {raw length [raw create -length 5]}"), "5");
  // rfind with position 0 tests only the start of the message, so the list of options behind it
  // may change.
  EXPECT_EQ(Eval("s eval {catch {raw read stdin} m; set m}").rfind("bad option \"read\"", 0), 0u)
      << Eval("s eval {catch {raw read stdin} m; set m}");
}

}  // namespace
