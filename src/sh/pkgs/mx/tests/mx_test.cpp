// The mx commands: the documented cases and errors, files, safe
// interpreters, and every numerical command against numpy on seeded data.
#include <string>

#include "mx_fixture.h"

namespace {

using Mx = MxTest;

// Each row is one script evaluated in the fixture's single interpreter, so variables that a row
// sets (x, f, d) stay set for the rows after it. A new row must not rely on a name being unused.
TEST_F(Mx, OperatorsAndTheirMessages) {
  // Shapes follow list nesting: {1 2} is a 2 x 1 column and {{1 2}} a 1 x 2 row, so mx mul refuses
  // the pair while mx prod gives a 2 x 2 result. Ranges read start:step:end with both ends
  // included: 1:-1:0,0:2:2 takes rows 1 and 0 and columns 0 and 2, turning {1 2 3} {4 5 6} into {4
  // 6} {1 3}.
  struct Case {
    // Some results need working out by hand. The remainder takes the divisor's sign: -7 -
    // floor(-3.5) * 2 is 1, and 7.5 - floor(-3.75) * -2 is -0.5. The transform pads a row with
    // zeros to a power of two, so {1 2 3} is handled as 1 2 3 0 and gives four values. mx norm
    // averages over rows: lengths 5 and 0 give 2.5. mx corr divides by the number of rows without
    // removing the mean: (1 * 1 + 3 * 3) / 2 is 5.
    const char* script;
    // Errors are expected as "ERR " followed by the message. Numbers are single precision values
    // printed in full, which is why pi appears as 3.1415927410125732 and 0.6 as
    // 0.6000000238418579.
    const char* want;
  } cases[] = {
      {"mx add 2 3", "5.0"},
      {"mx add 2 3 x; set x", "5.0"},
      {"mx div 1 {}", "Inf"},
      {"mx mul {1 2} {{1 2}}", "ERR mx mul: 1 2 (2 1) and {1 2} (1 2) has incompatible dimensions"},
      {"mx puts [mx prod {1 2} {{1 2}}]", "{1.0 2.0} {2.0 4.0}"},
      {"mx rem 7 {2 3}", "ERR not a scalar operator"},
      {"mx puts [mx rem {7} {2}]", "1.0"},
      {"mx puts [mx rem {{-7 7.5}} {{2 -2}}]", "{1.0 -0.5}"},
      {"mx puts [mx div 2 {{4 8}}]", "{0.5 0.25}"},
      {"mx puts [mx subtr 1 {{4 8}}]", "{-3.0 -7.0}"},
      {"mx prod a", "ERR wrong # of args: should be \"mx prod inobjA inobjB ?outobj?\""},
      {"mx puts [mx min col {{3 1} {1 5}}]", "{1.0 0.0}"},
      {"mx puts [mx max row {{3 1 3} {1 5 5}}]", "0.0 1.0"},
      {"mx puts [mx std row {{1 2 3}}]", "1.0"},
      {"mx puts [mx std col {{1 2 3}}]", "{0.0 0.0 0.0}"},
      {"mx puts [mx mean col {{1 2} {3 5}}]", "{2.0 3.5}"},
      {"mx sum diag {1}", "ERR invalid subcommand diag: should be \"mx sum row\" or \"mx sum col\""},
      {"mx sum row", "ERR wrong # of args: should be \"mx sum row inobjA ?outobj?\" or  \"mx sum col inobjA ?outobj?\""},
      {"mx puts [mx size {{1 2 3} {4 5 6}}]", "{2.0 3.0}"},
      {"mx puts [mx diag {{1 2 3}}]", "{1.0 0.0 0.0} {0.0 2.0 0.0} {0.0 0.0 3.0}"},
      {"mx puts [mx diag {{1 2 3} {4 5 6}}]", "{1.0 5.0}"},
      {"mx puts [mx trace {{1 2 3} {4 5 6}}]", "6.0"},
      {"mx puts [mx unwrap {{1 2} {3 4}}]", "{1.0 2.0 3.0 4.0}"},
      {"mx puts [mx zerodiag {{1 2} {3 4}}]", "{0.0 2.0} {3.0 0.0}"},
      {"mx puts [mx zeromean {{1 2} {3 6}}]", "{-1.0 -2.0} {1.0 2.0}"},
      {"mx puts [mx angle {{1 -1 0}}]", "{0.0 3.1415927410125732 0.0}"},
      {"mx puts [mx sign {{-2 0 3}}]", "{-1.0 1.0 1.0}"},
      {"mx puts [mx log10 {{100 1000}}]", "{2.0 3.0}"},
      {"mx abc 1", "ERR bad option \"abc\""},
      {"mx puts [mx cut {{1 2 3}} {2:-1:0}]", "{3.0 2.0 1.0}"},
      {"mx puts [mx cut {{1 2 3} {4 5 6}} 1:-1:0,0:2:2]", "{4.0 6.0} {1.0 3.0}"},
      {"mx cut {{1 2 3}} {0:0:2}", "ERR mx cut: step 0 in range specifier 0:0:2"},
      {"mx cut {{1 2 3}} 0:3", "ERR mx cut: out of range column index 0:1:3 for vector {1 2 3} -- should be in range 0:2"},
      {"mx cut {1 2 3} 3:1", "ERR mx cut: out of range row index 3:1:1 for vector 1 2 3 -- should be in range 0:2"},
      {"mx cut {1 2 3} 2:1", "ERR result has no elements"},
      {"mx zeros 0 3", "ERR mx zeros: matrix cannot have negative or zero sizes"},
      {"llength [mx fft {{1 2 3}}]", "2"},
      {"mx puts [lindex [mx fft {{1 2 3}}] 0]", "{6.0 -2.0 2.0 -2.0}"},
      {"mx puts [mx fft {{1 0 0 0}}]", "{{1.0 1.0 1.0 1.0}} {{0.0 0.0 0.0 0.0}}"},
      {"mx puts [mx ifft [mx fft {{1 0 0 0}}]]", "{{1.0 0.0 0.0 0.0}} {{0.0 0.0 0.0 0.0}}"},
      {"mx puts [mx qsort {{3 1 2}} -decreasing]", "{3.0 2.0 1.0}"},
      {"mx qsort {{3 1 2}} -decreasing -increasing", "ERR mx qsort: conflicting sorting options"},
      {"mx puts [mx chol {{4 2} {2 3}}]", "{2.0 0.0} {1.0 1.4142135381698608}"},
      {"mx chol {{1 2} {2 1}}", "ERR mx chol: {1 2} {2 1} must be positive definite"},
      {"mx cholinv {{1 2 3}}", "ERR mx chol: {1 2 3} (1 x 3) must be square"},
      {"mx puts [mx cholinv {{4 2} {2 3}}]", "{0.375 -0.25} {-0.25 0.5}"},
      {"mx puts [mx cholsolve {{4 2} {2 3}} {8 7}]", "1.25 1.5"},
      {"mx cholsolve {{4 2} {2 3}} {{1 2}}", "ERR mx cholsolve: {4 2} {2 3} (2) and {1 2} (1) must have the same row "
                                             "dimension"},
      {"mx puts [mx normalize {{3 4}}]", "{0.6000000238418579 0.800000011920929}"},
      {"mx puts [mx normalize {{3 4} {0 0}} -l 1]", "{0.4285714328289032 0.5714285969734192} {0.0 0.0}"},
      {"mx normalize {{3 4}} -l 0", "ERR mx normalize: use l>0"},
      {"mx norm {{3 4} {0 0}}", "2.500000"},
      {"mx norm {{3 -4}} -l inf", "4.000000"},
      {"mx norm {{3 -4}} -l mininf", "3.000000"},
      {"mx norm {{3 4}} {{0 0 0}}", "ERR mx norm: incompatible dimensions."},
      {"mx norm {{3 4}} {{1 1}} -l x", "ERR mx norm: use l>0"},
      {"mx puts [mx cov {{1 2} {3 4} {5 9}}]", "{4.0 7.0} {7.0 13.0}"},
      {"mx puts [mx cov {{1 2 3 4}}]", "1.6666666269302368"},
      {"mx puts [mx corr {{1 2} {3 4}}]", "{5.0 7.0} {7.0 10.0}"},
      {"mx find max {{1 5} {5 2}}", "0 1 5.000000"},
      {"mx find {{1 2}}", "ERR mx find: specify \"max\" or \"min\""},
      {"mx find min {{1 5} {-5 2}} f; mx puts $f", "{1.0 0.0 -5.0}"},
      {"mx dim {{1 2 3} {4 5 6}}", "2 3"},
      {"mx dim -row {{1 2 3} {4 5 6}} -last", "1"},
      {"mx dim {{1 2 3} {4 5 6}} d -col; mx puts $d", "3.0"},
      {"mx value {{1 2 3}} 2", "3.00000"},
      {"mx value {{1.5 2} {3 4}} 1 0 -precision 2 -int", "3"},
      {"mx value {{1 2} {3 4}} 1", "ERR mx value: specify row and col indices in range 0:1 0:1 for vector {1 2} {3 4}"},
      {"mx value {{1 2} {3 4}} 0 2", "ERR mx value: out of range column index 2 for vector {1 2} {3 4} -- should be in "
                                     "range 0:1"},
      {"mx value {1} 0 -precision -1", "ERR mx value: cannot use negative precision"},
      {"mx puts {{1.5 2}} -raw -precision 2", "1.5  \t2.0  \t\n"},
      {"mx puts {{1.5 -2}} -raw -int -text", "\"\n1         \t-2        \t\n\""},
      {"mx puts {{1.5 2}} -int -text", "\" {1 2} \""},
      {"string length [mx value {1} 0 -precision 100000]", "101"},
      {"mx puts [mx join col {{{1} {2}} {{3 4} {5 6}}}]", "{1.0 3.0 4.0} {2.0 5.0 6.0}"},
      {"mx join row {{{1 2}} {{1 2 3}}}", "ERR mx join: input vectors must have same column dimension"},
      {"mx join col {}", "ERR mx join: cannot join 0 `things'"},
      {"mx join diag {1}", "ERR mx join: specify join row or join col"},
      {"mx puts [mx scale row {{1 2} {3 4}} {{2 3}}]", "{2.0 4.0} {9.0 12.0}"},
      {"mx scale col {{1 2} {3 4}} {{2 3} {4 5}}", "ERR mx scale: scaling vector {2 3} {4 5} (2 x 2) must be "
                                                 "1-dimensional"},
      {"mx scale col {{1 2} {3 4}} {{2 3 4}}", "ERR mx scale: scaling vector {2 3 4} (3) must be same length as number "
                                             "of columns of input {1 2} {3 4} (2)"},
      {"mx puts [mx weigh {{1 1 1}} -exp 2]", "{1.0 4.0 9.0}"},
      {"mx puts [mx eye 2 3]", "{1.0 0.0 0.0} {0.0 1.0 0.0}"},
      {"mx load nothing", "ERR mx load: must specify utility (one of \"constants\")"},
      {"expr {[mx puts [mx random 2 3 -seed 5]] eq [mx puts [mx random 2 3 -seed 5]]}", "1"},
      {"mx puts [mx random 1 3 -seed 1 -int -range 0 100]", "{0.0 56.0 19.0}"},
  };
  // A mismatch is reported with its script and the loop goes on, so one run shows all the failing
  // rows.
  for (const Case& c : cases) {
    std::string got = Eval(c.script);
    std::string want = c.want;
    // For an unknown subcommand only the start of the message is compared, so the text that
    // follows the quoted name may change. If the result is shorter than the expected text, substr
    // returns it whole and the comparison below fails normally.
    if (want.rfind("ERR bad option", 0) == 0) got = got.substr(0, want.size());
    EXPECT_EQ(got, want) << c.script;
  }
}

// A complex matrix is a two-element list of a real and an imaginary object. Here z holds 3+4i,
// 0+1i and -1+0i: a general value, one with no real part and one with no imaginary part.
TEST_F(Mx, ComplexAndPolarOperators) {
  Eval("set re [mx set {{3 0 -1}}]; set im [mx set {{4 1 0}}]; set z [list $re $im]");
  EXPECT_EQ(Show("[mx abs $z]"), "{5.0 1.0 1.0}");
  // The angles are atan2(4, 3) = 0.927, then 0 for the element whose real part is 0, then pi for
  // -1.
  EXPECT_EQ(Show("[mx c2p $z]"), "{{5.0 1.0 1.0}} {{0.9272952079772949 0.0 3.1415927410125732}}");
  // The round trip is not exact: single precision pi lies slightly above the true value, so its
  // sine is about -8.7e-8 and that is left in the imaginary part of -1.
  EXPECT_EQ(Show("[mx p2c [mx c2p [list [mx set {{3 -1}}] [mx set {{4 0}}]]]]"), "{{3.0 -1.0}} {{4.0 -8.742277657347586e-8}}");
  // (3+4i) squared is 9 - 16 = -7 and 2 * 12 = 24. The last imaginary part is -1 * 0 added twice,
  // which is -0.0, and the text comparison tells it apart from 0.0.
  EXPECT_EQ(Show("[mx mul $z $z]"), "{{-7.0 -1.0 1.0}} {{24.0 0.0 -0.0}}");
  EXPECT_EQ(Show("[mx div $z $z]"), "{{1.0 1.0 1.0}} {{0.0 0.0 0.0}}");
  // The real scalar is added to the real part only: 3 0 -1 becomes 4 1 0. The imaginary part was
  // already 4 1 0, so the two halves merely look alike.
  EXPECT_EQ(Show("[mx add $z 1]"), "{{4.0 1.0 0.0}} {{4.0 1.0 0.0}}");
  // With the complex operand on the right, the imaginary part has to be negated as well, down to
  // the -0.0 of its last element.
  EXPECT_EQ(Show("[mx subtr 1 $z]"), "{{-2.0 1.0 2.0}} {{-4.0 -1.0 -0.0}}");
  EXPECT_EQ(Show("[mx conj $z]"), "{{3.0 0.0 -1.0}} {{-4.0 -1.0 -0.0}}");
  EXPECT_EQ(Show("[mx sqr $z]"), "{{-7.0 -1.0 1.0}} {{24.0 0.0 -0.0}}");
  // The transpose of a complex matrix also conjugates it, so the imaginary column comes out
  // negated.
  EXPECT_EQ(Show("[mx tr $z]"), "{3.0 0.0 -1.0} {-4.0 -1.0 -0.0}");
  // Because of that conjugation this product is the sum of squared magnitudes, 25 + 1 + 1 = 27,
  // with no imaginary part.
  EXPECT_EQ(Show("[mx prod $z [mx tr $z]]"), "27.0 0.0");
  // The message quotes the argument as it was given, which is the pair of object names. These are
  // made at run time, so the expected text is built by reading z back.
  EXPECT_EQ(Eval("mx rem $z $z"), "ERR mx rem: " + Eval("set z") + " must be real");
  EXPECT_EQ(Eval("mx sqrt $z"), "ERR mx sqrt: " + Eval("set z") + " must be real");
  EXPECT_EQ(Eval("mx min row $z"), "ERR mx min: " + Eval("set z") + " must be real");
  EXPECT_EQ(Eval("mx value $z 0"), "ERR expecting " + Eval("set z") + " to be real");
  // Polar: magnitudes multiply and angles add; a real operand scales the magnitude.
  Eval("set m [mx set {{2 3}}]; set a [mx set {{0.5 1}}]; set p [list $m $a]");
  EXPECT_EQ(Show("[mx pmul $p $p]"), "{{4.0 9.0}} {{1.0 2.0}}");
  EXPECT_EQ(Show("[mx pmul $p {{2 2}}]"), "{{4.0 6.0}} {{0.5 1.0}}");
  // Dividing a real matrix by a polar one divides the magnitudes, 4 / 2 and 6 / 3, and negates the
  // angles, since the real operand counts as angle 0.
  EXPECT_EQ(Show("[mx pdiv {{4 6}} $p]"), "{{2.0 2.0}} {{-0.5 -1.0}}");
  // The same with a scalar on the left, which is applied to each element: 6 / 2 = 3 and 6 / 3 = 2.
  EXPECT_EQ(Show("[mx pdiv 6 $p]"), "{{3.0 2.0}} {{-0.5 -1.0}}");
  EXPECT_EQ(Show("[mx psqr $p]"), "{{4.0 9.0}} {{1.0 2.0}}");
  EXPECT_EQ(Show("[mx preal [mx psubtr $p $p]]"), "{0.0 0.0}");
  EXPECT_EQ(Show("[mx padd [list [mx set {{1}}] [mx set {{0}}]] 1]"), "2.0 0.0");
  // The angle is 0 where the real part is exactly 0.
  EXPECT_EQ(Show("[mx padd [list [mx set {{1}}] [mx set {{0}}]] -1]"), "0.0 0.0");
  // The value i has a real part of exactly 0, so the rule above gives angle 0 here too, not pi /
  // 2.
  EXPECT_EQ(Show("[mx c2p [list [mx set {{0}}] [mx set {{1}}]]]"), "1.0 0.0");
}

// The interpreter's $dir and the C++ dir_ are used for the same directory, so files written by
// commands can be checked byte for byte, and hand-made files can be read by commands.
TEST_F(Mx, FilesAndSafeInterpreters) {
  // mx fwrite returns the number of elements written, here 2 * 5. Without -header the file holds
  // no shape, so the reads that follow have to supply one.
  EXPECT_EQ(Eval("set a [mx set {{1 2 3 4 5} {6 7 8 9 10}}]; mx fwrite $dir/a.bin $a"), "10");
  // With only the columns given, the rows follow from the file's size: 10 / 5 = 2.
  EXPECT_EQ(Eval("mx puts [mx fread $dir/a.bin -c 5]"), "{1.0 2.0 3.0 4.0 5.0} {6.0 7.0 8.0 9.0 10.0}");
  // A column count equal to the whole element count is refused, although the same file reads as
  // one row of 10 when no size is given.
  EXPECT_EQ(Eval("mx fread $dir/a.bin -c 10"), "ERR mx fread: invalid size for file " + dir_.path().string() + "/a.bin");
  // Zero for both sizes is accepted. If the first read failed, the whole script would return an
  // error and not the dimensions.
  EXPECT_EQ(Eval("mx fread $dir/a.bin -c 0 -r 0; mx dim [mx fread $dir/a.bin]"), "1 10");
  EXPECT_EQ(Eval("mx puts [mx fread $dir/a.bin -r 2]"), "{1.0 2.0 3.0 4.0 5.0} {6.0 7.0 8.0 9.0 10.0}");
  // A header in the file takes precedence over -c 2: the result has the 2 x 5 shape that was
  // written.
  EXPECT_EQ(Eval("mx fwrite $dir/h.bin $a -header; mx puts [mx fread $dir/h.bin -c 2]"),
            "{1.0 2.0 3.0 4.0 5.0} {6.0 7.0 8.0 9.0 10.0}");
  // The text header is 8 bytes long and the elements follow at once as little-endian floats; 00 00
  // 80 3f is 1.0. The expected string needs its explicit length because it contains zero bytes.
  EXPECT_EQ(dir_.Read("h.bin").substr(0, 12), std::string("<2> <5>\n\0\0\x80\x3f", 12));
  // Appending adds elements but leaves the header as it was, so the file then holds 12 values
  // where <2> <5> promises 10.
  EXPECT_EQ(Eval("mx fwrite $dir/h.bin {{11 12}} -append; mx dim [mx fread $dir/h.bin]"),
            "ERR mx fread: invalid size for file " + dir_.path().string() + "/h.bin");
  EXPECT_EQ(Eval("close [open $dir/e.bin w]; mx fread $dir/e.bin"),
            "ERR mx fread: empty file " + dir_.path().string() + "/e.bin.");
  EXPECT_EQ(Eval("mx fread $dir/none.bin"), "ERR mx fread: cannot open " + dir_.path().string() + "/none.bin for reading.");
  // Text: the format takes one float conversion; tokens of any length, runs of blanks.
  EXPECT_EQ(Eval("mx fprintf $dir/t.txt {{1 2} {3 4}} -header -format {%.1f;} -pre P\\n -postline |"), "2 2");
  // Pins the order of the parts: the header, the -pre text once, then each row closed by the
  // -postline text and a newline. Tcl itself turns the \n of the unquoted word into a newline.
  EXPECT_EQ(dir_.Read("t.txt"), "<2> <2>\nP\n1.0;2.0;|\n3.0;4.0;|\n");
  // The header promises four numbers but the first token after it is P, so the data run out before
  // the matrix is filled.
  EXPECT_EQ(Eval("mx puts [mx fscanf $dir/t.txt]"), "ERR mx fscanf: insufficient data in file " +
                                                        dir_.path().string() + "/t.txt.");
  // In C's printf family each of these would do something other than print one double: %n stores a
  // count, %s takes a pointer, %*f takes an extra integer, and two conversions need two values.
  // The ones with a huge width or precision are refused with the same message.
  for (const char* bad : {"%n", "%d", "%f %f", "%*f", "%lf", "%s", "%.1000f", "none", "%f%", "%99999999f"})
    EXPECT_EQ(Eval(std::string("mx fprintf $dir/x.txt {1} -format {") + bad + "}"),
              std::string("ERR mx fprintf: format \"") + bad + "\" must hold exactly one floating-point conversion")
        << bad;
  // Doubled percent signs are literal text and do not count as conversions. The number +1.000e+00
  // already has 10 characters, so the width of 8 adds no padding.
  EXPECT_EQ(Eval("mx fprintf $dir/x.txt {1} -format {%%%+08.3e%%}"), "1 1");
  EXPECT_EQ(dir_.Read("x.txt"), "%+1.000e+00%\n");
  // A token of 302 characters, so a reader with a short fixed limit would split it and return
  // extra numbers.
  std::string longNumber = "1." + std::string(300, '5');
  // Six numbers separated by mixed blanks, tabs and empty lines, then an x that ends the numeric
  // part; the 7 after it must not be read.
  dir_.Write("n.txt", "  " + longNumber + " \t\n\n 2   3\n4\t5 6 x 7");
  EXPECT_EQ(Eval("mx puts [mx fscanf $dir/n.txt -c 3]"), "{1.5555555820465088 2.0 3.0} {4.0 5.0 6.0}");
  // Asking for 1 x 7 needs one number more than the six before the x, so this must fail and not
  // return a partly filled row.
  EXPECT_EQ(Eval("mx puts [mx fscanf $dir/n.txt -r 1 -c 7]"),
            "ERR mx fscanf: insufficient data in file " + dir_.path().string() + "/n.txt.");
  dir_.Write("w.txt", "x 1 2");
  // No size is known and the first token is not a number, which gives a different message from
  // running out of data.
  EXPECT_EQ(Eval("mx fscanf $dir/w.txt"), "ERR mx fscanf: file " + dir_.path().string() + "/w.txt should contain float "
                                                                                         "numbers.");
  // As with mx fread, a column count equal to the number of values found, here 6, is refused.
  EXPECT_EQ(Eval("mx fscanf $dir/n.txt -c 6"), "ERR mx fscanf: invalid size for file " + dir_.path().string() + "/n.txt");
  // A safe interpreter computes but opens no files.
  Tcl_Interp* safe = Tcl_CreateSlave(interp_, "s", 1);
  // The safe entry points are called in the order the fixture uses for the normal ones, Rtcl
  // before Mx.
  ASSERT_EQ(Rtcl_SafeInit(safe), TCL_OK);
  ASSERT_EQ(Mx_SafeInit(safe), TCL_OK);
  EXPECT_EQ(Eval("s eval {mx add 1 2}"), "3.0");
  // These subcommands are absent in the safe interpreter, so they fail as unknown options before a
  // file name matters. Characters 0 to 11 are exactly the text bad option and the opening quote.
  for (const char* cmd : {"fread", "fwrite", "fscanf"})
    EXPECT_EQ(Eval(std::string("s eval {catch {mx ") + cmd + " a b} m; string range $m 0 11}"), "bad option \"")
        << cmd;
  // mx fprintf stays available because it can also write to a channel that is already open, as the
  // next check does with stdout; a path is refused.
  EXPECT_EQ(Eval("s eval {catch {mx fprintf /tmp/x {1}} m; set m}"), "mx fprintf: cannot open /tmp/x for writing");
  EXPECT_EQ(Eval("s eval {mx fprintf stdout {1} -format %g}"), "1 1");
}

// Values are 1 to 5, with 0 marking a NaN, and x * x / x gives back x exactly for such small
// integers. Both the input and the output row are sorted as text before comparing, so this checks
// that no value is lost, duplicated or moved to another row, not that the order is right. The
// fixed srand seed makes a failure repeatable.
TEST_F(Mx, SortWithNaNsStaysInItsRow) {
  // Rows of every small length with NaNs anywhere: each row keeps its own values.
  std::string script = R"tcl(
    set bad {}
    expr {srand(11)}
    for {set t 0} {$t < 300} {incr t} {
      set n [expr {1 + int(rand() * 12)}]
      set rows {}
      for {set i 0} {$i < 3} {incr i} {
        set row {}
        for {set j 0} {$j < $n} {incr j} {lappend row [expr {rand() < 0.3 ? 0 : 1 + int(rand() * 5)}]}
        lappend rows $row
      }
      foreach flag {-increasing -decreasing} {
        # 0 / 0 puts a NaN (shown as -NaN) where the row holds 0.
        set s [mx puts [mx qsort [mx div [mx mul $rows $rows] $rows] $flag]]
        foreach in $rows out $s {
          set want [lsort [lmap x $in {if {$x == 0} {string cat -NaN} {string cat $x.0}}]]
          set got [lsort $out]
          if {$want ne $got} {lappend bad [list $in $out]}
        }
      }
    }
    set bad
  )tcl";
  // The script returns the offending input and output rows, so a failure shows the data that
  // caused it.
  EXPECT_EQ(Eval(script), "");
}

TEST_F(Mx, Constants) {
  // The precision counts significant digits, not decimals: 8 gives 3.1415927. That is about all a
  // single precision value can hold.
  EXPECT_EQ(Eval("mx load constants; list [mx value $mxpi 0 -precision 8] [mx value $mxpi2 0 -precision 8] "
                 "[mx value $mxpi_2 0 -precision 8] [mx value $mxsqrt2 0 -precision 8]"),
            "3.1415927 6.2831855 1.5707964 1.4142135");
  // The count is taken before unloading. The four constants are the only objects in this
  // interpreter, so unloading must bring the list to 0 and remove the variables too.
  EXPECT_EQ(Eval("set n [llength [object list]]; mx unload constants; list $n [llength [object list]] "
                 "[info exists mxpi]"),
            "4 0 0");
}

// Seeded matrices through every numerical command, checked by numpy.
TEST_F(Mx, AgainstNumpy) {
  // Writes inputs and results to files with headers, so the checker learns the shapes from them.
  // The eight shapes include a single element, a single row, a single column and widths such as 33
  // that are not powers of two. b stays at 0.5 or above so that division, roots and logarithms are
  // defined. Adding c times the identity to x * x' keeps spd positive definite, and spd is saved
  // as well so that numpy factors the very same rounded matrix.
  ASSERT_EQ(Eval(R"tcl(
    proc save {name m} { mx fwrite $::dir/$name.bin $m -header }
    proc savec {name z} { save ${name}_re [lindex $z 0]; save ${name}_im [lindex $z 1] }
    set seed 0
    set k 0
    foreach s {{1 1} {1 7} {5 1} {3 4} {8 8} {13 6} {17 33} {40 40}} {
      lassign $s r c
      incr k
      set a [mx random $r $c -seed [incr seed] -range -10 10]
      set b [mx random $r $c -seed [incr seed] -range 0.5 10]
      set q [mx random $c 5 -seed [incr seed] -range -3 3]
      save a$k $a; save b$k $b; save q$k $q
      foreach op {add subtr mul div rem} { save $op$k [mx $op $a $b] }
      save sc$k [mx div $a 3.5]; save cs$k [mx div 3.5 $b]
      save prod$k [mx prod $a $q]
      foreach f {sqrt log log10} { save $f$k [mx $f $b] }
      foreach f {exp sin cos tan atan tanh abs floor ceil} { save $f$k [mx $f $a] }
      foreach f {sum mean std} { save ${f}r$k [mx $f row $a]; save ${f}c$k [mx $f col $a] }
      save sort$k [mx qsort $a]; save sortd$k [mx qsort $a -decreasing]
      save tr$k [mx tr $a]; save flip$k [mx flipud [mx fliplr $a]]
      save cut$k [mx cut $a [expr {$r - 1}]:-2:0,0:2:[expr {$c - 1}]]
      save normz$k [mx normalize $a]; save normz1$k [mx normalize $a -l 1]
      save cov$k [mx cov $a]; save corr$k [mx corr $a]
      savec fft$k [mx fft $a]; savec ifft$k [mx ifft [list $a $b]]; savec cfft$k [mx fft [list $a $b]]
      savec cmul$k [mx mul [list $a $b] [list $b $a]]
      savec cprod$k [mx prod [list $a $b] [list $q $q]]
      # A well-conditioned positive definite matrix of c x c.
      set x [mx random $c $c -seed [incr seed] -range -1 1]
      set spd [mx add [mx prod $x [mx tr $x]] [mx mul [mx eye $c $c] $c]]
      save spd$k $spd
      save chol$k [mx chol $spd]; save cholinv$k [mx cholinv $spd]
      save cholsolve$k [mx cholsolve $spd $q]
    }
    set k
  )tcl"),
            "8");
  // Operations with one correct rounding must match bit for bit; the others may differ by a few
  // float32 steps, measured against the largest magnitude in the row so that values near zero do
  // not fail. The references follow the commands' own rules: dividing by 3.5 is multiplying by 1 /
  // 3.5, a single row's covariance is the variance of its elements, and transforms are padded to 1
  // << (c - 1).bit_length(), which turns 33 into 64 and leaves 8 as it is.
  const char* script = R"py(
import sys, numpy as np
D = sys.argv[1]
def rd(n):
    data = open(f"{D}/{n}.bin", "rb").read()
    nl = data.index(b"\n")
    r, c = (int(x.strip("<>")) for x in data[:nl].decode().split())
    return np.frombuffer(data[nl + 1:], dtype="<f4").reshape(r, c)
def rc(n): return rd(n + "_re").astype(np.float64) + 1j * rd(n + "_im").astype(np.float64)
bad, checked = [], 0
def exact(name, got, want):
    global checked
    checked += 1
    want = np.asarray(want, dtype=np.float32)
    if got.shape != want.shape or not np.array_equal(got, want):
        bad.append(f"{name}: {got.tolist()} != {want.tolist()}")
def close(name, got, want, ulps):
    # Within ulps float32 ulps of the largest magnitude of each row of the reference.
    global checked
    checked += 1
    want = np.atleast_2d(np.asarray(want))
    if got.shape != want.shape:
        bad.append(f"{name}: shape {got.shape} != {want.shape}"); return
    scale = np.maximum(np.max(np.abs(want), axis=1, keepdims=True), 1e-30)
    err = np.abs(got.astype(np.complex128 if np.iscomplexobj(want) else np.float64) - want) / scale
    if np.max(err) > ulps * 2.0 ** -23:
        bad.append(f"{name}: {np.max(err) / 2.0 ** -23:.1f} ulps")
for k in range(1, 9):
    a, b, q = rd(f"a{k}"), rd(f"b{k}"), rd(f"q{k}")
    A, B, Q = a.astype(np.float64), b.astype(np.float64), q.astype(np.float64)
    exact(f"add{k}", rd(f"add{k}"), a + b)
    exact(f"subtr{k}", rd(f"subtr{k}"), a - b)
    exact(f"mul{k}", rd(f"mul{k}"), a * b)
    exact(f"div{k}", rd(f"div{k}"), a / b)
    exact(f"rem{k}", rd(f"rem{k}"), A - np.floor(A / B) * B)
    exact(f"sc{k}", rd(f"sc{k}"), A * (1 / 3.5))
    exact(f"cs{k}", rd(f"cs{k}"), 3.5 / B)
    close(f"prod{k}", rd(f"prod{k}"), A @ Q, 1)
    for f in ("sqrt", "log", "log10"): close(f"{f}{k}", rd(f"{f}{k}"), getattr(np, f)(B), 1)
    for f in ("exp", "sin", "cos", "tan", "arctan", "tanh"):
        n = {"arctan": "atan"}.get(f, f)
        close(f"{n}{k}", rd(f"{n}{k}"), getattr(np, f)(A), 1)
    exact(f"abs{k}", rd(f"abs{k}"), np.abs(a)); exact(f"floor{k}", rd(f"floor{k}"), np.floor(a))
    exact(f"ceil{k}", rd(f"ceil{k}"), np.ceil(a))
    exact(f"sumr{k}", rd(f"sumr{k}"), A.sum(axis=1, keepdims=True))
    exact(f"sumc{k}", rd(f"sumc{k}"), A.sum(axis=0, keepdims=True))
    close(f"meanr{k}", rd(f"meanr{k}"), A.mean(axis=1, keepdims=True), 1)
    close(f"meanc{k}", rd(f"meanc{k}"), A.mean(axis=0, keepdims=True), 1)
    sd = lambda x, ax: np.std(x, axis=ax, ddof=1, keepdims=True) if x.shape[ax] > 1 else np.zeros_like(x.sum(axis=ax, keepdims=True))
    close(f"stdr{k}", rd(f"stdr{k}"), sd(A, 1), 2)
    close(f"stdc{k}", rd(f"stdc{k}"), sd(A, 0), 2)
    exact(f"sort{k}", rd(f"sort{k}"), np.sort(a, axis=1))
    exact(f"sortd{k}", rd(f"sortd{k}"), -np.sort(-a, axis=1))
    exact(f"tr{k}", rd(f"tr{k}"), a.T); exact(f"flip{k}", rd(f"flip{k}"), a[::-1, ::-1])
    exact(f"cut{k}", rd(f"cut{k}"), a[::-2, ::2])
    close(f"normz{k}", rd(f"normz{k}"), A / np.linalg.norm(A, axis=1, keepdims=True), 1)
    close(f"normz1{k}", rd(f"normz1{k}"), A / np.abs(A).sum(axis=1, keepdims=True), 1)
    r, c = a.shape
    if r == 1:
        close(f"cov{k}", rd(f"cov{k}"), [[np.var(A, ddof=1) if c > 1 else 0.0]], 4)
    else:
        close(f"cov{k}", rd(f"cov{k}"), np.cov(A, rowvar=False, ddof=1).reshape(c, c), 8)
    close(f"corr{k}", rd(f"corr{k}"), A.T @ A / r, 1)
    n = 1 << (c - 1).bit_length()
    pad = lambda x: np.pad(x, ((0, 0), (0, n - c)))
    close(f"fft{k}", rc(f"fft{k}"), np.fft.fft(pad(A), axis=1), 8)
    close(f"cfft{k}", rc(f"cfft{k}"), np.fft.fft(pad(A + 1j * B), axis=1), 8)
    close(f"ifft{k}", rc(f"ifft{k}"), np.fft.ifft(pad(A + 1j * B), axis=1), 8)
    close(f"cmul{k}", rc(f"cmul{k}"), (A + 1j * B) * (B + 1j * A), 1)
    close(f"cprod{k}", rc(f"cprod{k}"), (A + 1j * B) @ (Q + 1j * Q), 2)
    S = rd(f"spd{k}").astype(np.float64)
    close(f"chol{k}", rd(f"chol{k}"), np.linalg.cholesky(S), 8)
    close(f"cholinv{k}", rd(f"cholinv{k}"), np.linalg.inv(S), 32)
    close(f"cholsolve{k}", rd(f"cholsolve{k}"), np.linalg.solve(S, Q), 32)
print(checked)
for line in bad: print(line)
)py";
  dir_.Write("check.py", script);
  th::RunResult r = th::Run(PYTHON3, {"check.py", dir_.path().string()}, dir_.path());
  // A Python exception, such as a missing result file, ends the run with a non-zero status, and
  // its traceback is shown here.
  ASSERT_EQ(r.status, 0) << r.err;
  // Each of the 8 shapes makes 43 checks, so 344 proves that none was skipped. Failed checks are
  // printed after the count, so comparing the whole output also requires that there are none.
  // Adding a check changes this number by 8.
  EXPECT_EQ(r.out, "344\n");
}

}  // namespace
