// Matrix words: literals, objects, pairs, modifiers, ranges and outputs.
#include "mx_fixture.h"

namespace {

using MxParse = MxTest;

// Each word goes through mx puts, which shows what the parser made of it or its error. The objects
// are only read here, so the order of the rows does not matter.
TEST_F(MxParse, InputWords) {
  // Element (r,c) of a is 4 * r + c, so a wrong row or column shows in the value: (1:2,0:0) must
  // give 4 and 8. v is a single row, the shape that accepts a range without a comma.
  Eval("set a [mx set {{0 1 2 3} {4 5 6 7} {8 9 10 11} {12 13 14 15}}]; set v [mx set {{0 1 2 3 4}}]");
  Eval("set s [mx set {{1 2 3} {4 5 6} {7 8 9}}]");
  struct Case {
    // Placed between double quotes in the script: variables and brackets are substituted, while
    // inner braces stay as text, so {1 2} {3 4} arrives as one argument.
    const char* word;
    // A trailing blank marks a message that goes on with the word itself, which contains object
    // names made at run time; only the part up to that blank is compared.
    const char* shown;
  } cases[] = {
      {"2.5", "2.5"},
      {"{1 2} {3 4}", "{1.0 2.0} {3.0 4.0}"},
      {"1 2 3", "1.0 2.0 3.0"},
      {"{1 2 3}", "{1.0 2.0 3.0}"},
      {"{1 2} {3}", "ERR row 1 not a valid length"},
      {"{}", "ERR empty matrix"},
      {"{1 x}", "ERR expected floating-point number but got \"x\""},
      {"$a.(1:2,0:0)", "4.0 8.0"},
      {"$a.(1:2,0:0)'", "{4.0 8.0}"},
      {"$a.(1:2,1:3).(0:0,1:2)", "{6.0 7.0}"},
      {"$v.(2:1)", "ERR for negative steps or reverse indicing \"(2:1)\" use the \"cut\" command"},
      {"$a.(2:1)", "ERR bad range specifier 2:1 should be of the form a:b:c,d:e:f"},
      {"$a.(1:2", "ERR no closing \")\" bracket for range specifier \"(1:2\" should be of the form (a:b:c) or "
                  "(a:b:c,d:e:f)"},
      {"$a.(0:2:2,:)'", "ERR for negative steps or reverse indicing \"(0:2:2,:)'\" use the \"cut\" command"},
      {"$a.(0:4,:)", "ERR mx cut: out of range row index 0:1:4 for vector -- should be in range (0:3)"},
      {"$a.(:,-1:2)", "ERR mx cut: out of range column index -1:1:2 for vector -- should be in range (0:3)"},
      {"$a.(0x1:0x2,01:02)", "{5.0 6.0} {9.0 10.0}"},
      {"$a.(1:2,)", "ERR bad range specifier 1:2, should be of the form a:b:c,d:e:f"},
      {"$a.(1:z,0)", "ERR bad character 'z' in row range specifier"},
      {"$a.(1,0:y)", "ERR bad character 'y' in column range specifier"},
      {"$v.(1:3)", "{1.0 2.0 3.0}"},
      {"$v.(3:q)", "ERR bad character 'q' in range specifier"},
      {"$v.(2:)", "{2.0 3.0 4.0}"},
      {"$s.(1:2)", "ERR bad range specifier 1:2 should be of the form a:b:c,d:e:f"},
      {"$s.(:)", "{1.0 2.0 3.0} {4.0 5.0 6.0} {7.0 8.0 9.0}"},
      {"$s.x", "ERR don't know what to do with \"x\""},
      {"arrayF:999999", "ERR \"arrayF\" object \"arrayF:999999\" does not exist"
                        "expecting a list or 1-D or 2-D arrayf object, not this: \"arrayF:999999\""},
      {"$a $a $a", "ERR input must be an object or a 2 element object list (real and imaginary) but 3 `thing(s)' "
                   "given "},
      {"", "ERR input must be an object or a 2 element object list (real and imaginary) but 0 `thing(s)' given "},
      {"[list $a $v]", "ERR inconsistent size for real and imaginary components of 2 element object input list "},
      {"[list $s $a]", "ERR inconsistent size for real and imaginary components of 2 element object input "
                                 "list "},
  };
  for (const Case& c : cases) {
    std::string got = Eval(std::string("mx puts \"") + c.word + "\"");
    std::string want = c.shown;
    // Messages that end with the word: compare the part before it.
    if (want.size() > 5 && want.back() == ' ') got = got.substr(0, want.size());
    EXPECT_EQ(got, want) << c.word;
  }
  // A pair takes the imaginary element's modifiers; the transpose conjugates.
  EXPECT_EQ(Show("[list $s $s.(0:1,1:2)']"), "{{2.0 5.0} {3.0 6.0}} {{-2.0 -5.0} {-3.0 -6.0}}");
  // A blank inside a range is refused by the cut command as well, not skipped.
  EXPECT_EQ(Eval("mx cut $a {1:2, 0}"), "ERR bad range specifier 1:2, 0 should be of the form a:b:c,d:e:f");
  EXPECT_EQ(Show("[list $s $s.']"), "{{1.0 4.0 7.0} {2.0 5.0 8.0} {3.0 6.0 9.0}} "
                                    "{{-1.0 -4.0 -7.0} {-2.0 -5.0 -8.0} {-3.0 -6.0 -9.0}}");
  // The real element's own range has no effect: both halves show row 1, the one chosen on the
  // imaginary element.
  EXPECT_EQ(Show("[list $s.(0:0,:) $s.(1:1,:)]"), "{{4.0 5.0 6.0}} {{4.0 5.0 6.0}}");
  EXPECT_EQ(Eval("mx puts [list $s {{1 1 1} {2 2 2} {3 3 3}}] -text"),
            "\" {{1.0 2.0 3.0} {4.0 5.0 6.0} {7.0 8.0 9.0}} {{1.0 1.0 1.0} {2.0 2.0 2.0} {3.0 3.0 3.0}} \"");
}

TEST_F(MxParse, OutputsByObjectVariableAndRange) {
  Eval("set a [mx set {{1 2} {3 4}}]");
  // A variable holding an object of the right shape: written in place, left as it was.
  EXPECT_EQ(Eval("set h $a; mx add {{10 20} {30 40}} 1 h"), Eval("set a"));
  // The variable still holds the same object name, so the result went into the existing object,
  // and $a, which names it too, shows the new values below.
  EXPECT_EQ(Eval("set h"), Eval("set a"));
  EXPECT_EQ(Show("$a"), "{11.0 21.0} {31.0 41.0}");
  // An object of another shape: a new object, named in a variable spelled like the old name.
  std::string old = Eval("set a");
  // The output word is the object's name itself, and a 1 x 3 result does not fit its 2 x 2 shape.
  std::string made = Eval("mx set {{1 2 3}} " + old);
  EXPECT_NE(made, old);
  EXPECT_EQ(Eval("set " + old), made);
  // The replaced object is gone, so a and h now hold a name without an object.
  EXPECT_EQ(Eval("object list"), made);
  // A range writes a block in place; a wrong shape or a transpose is refused.
  Eval("set b [mx zeros 3 3]");
  // Rows 0 to 1 and columns 1 to 2 are overwritten. The command returns the plain object name,
  // without the range.
  EXPECT_EQ(Eval("mx set {{1 2} {3 4}} $b.(0:1,1:2)"), Eval("set b"));
  EXPECT_EQ(Show("$b"), "{0.0 1.0 2.0} {0.0 3.0 4.0} {0.0 0.0 0.0}");
  EXPECT_EQ(Eval("mx set {1 2 3} $b.(0:1,1:2)"),
            "ERR range specification inconsistent with operator result for object " + Eval("set b") + ".(0:1,1:2)");
  EXPECT_EQ(Eval("mx set {{1 2 3}} $b.'"), "ERR cannot write into a transposed output " + Eval("set b") + ".'");
  // Both refused writes must leave the target untouched, so the shapes are checked before anything
  // is stored.
  EXPECT_EQ(Show("$b"), "{0.0 1.0 2.0} {0.0 3.0 4.0} {0.0 0.0 0.0}");
  EXPECT_EQ(Eval("mx set 1 {x y}"), "ERR output must be a 1 element object (real) but 2 `thing(s)' given x y");
  EXPECT_EQ(Eval("mx fft {{1 2}} x"),
            "ERR output must be a 2 element object list (real and imaginary) but 1 `thing(s)' given x");
  // A new variable gets the name; both parts of a complex output in the current scope.
  EXPECT_EQ(Eval("proc f {} {mx fft {{1 0 0 0}} {re im}; list [info exists re] [info exists im]}; f"), "1 1");
  // The names were created inside the procedure, so no global variable may be left behind.
  EXPECT_EQ(Eval("info exists ::im"), "0");
  std::string pair = Eval("set r [mx zeros 2 2]; set i [mx zeros 2 3]; list $r $i");
  EXPECT_EQ(Eval("mx fft {{1 0}} [list $r $i]"), "ERR real and imaginary parts must have the same size for object " + pair);
}

TEST_F(MxParse, AliasedAndReplacedOutputs) {
  // The output names an input of another shape: the input is read before it goes.
  Eval("set a [mx set {{1 2 3} {4 5 6}}]; set b [mx set {{1 0} {0 1} {1 1}}]");
  // Kept because the product below replaces the object: a is 2 x 3 but the result is 2 x 2.
  std::string old = Eval("set a");
  EXPECT_EQ(Eval("set p [mx prod $a $b $a]; mx puts $p"), "{4.0 5.0} {10.0 11.0}");
  // Only b and the result remain. Both lists are sorted, so the check does not depend on the order
  // of object list.
  EXPECT_EQ(Eval("lsort [object list]"), Eval("lsort [list $b $p]"));
  EXPECT_EQ(Eval("set " + old), Eval("set p"));
  // Same shape: computed through a temporary.
  Eval("set s [mx set {{1 2} {3 4}}]");
  // Each line starts from the s left by the one before, so their order matters. Writing straight
  // into s would overwrite elements that are still to be read.
  EXPECT_EQ(Eval("mx tr $s $s; mx puts $s"), "{1.0 3.0} {2.0 4.0}");
  EXPECT_EQ(Eval("mx prod $s $s $s; mx puts $s"), "{7.0 15.0} {10.0 22.0}");
  EXPECT_EQ(Eval("mx fliplr $s $s; mx flipud $s $s; mx puts $s"), "{22.0 10.0} {15.0 7.0}");
  EXPECT_EQ(Eval("mx qsort $s $s; mx puts $s"), "{10.0 22.0} {7.0 15.0}");
  EXPECT_EQ(Eval("mx cut $s 1:-1:0,: $s; mx puts $s"), "{7.0 15.0} {10.0 22.0}");
  // Only the lower triangle is written, so the 2 above the diagonal is the input's own value; with
  // a new output that place is 0.
  EXPECT_EQ(Eval("set t [mx set {{4 2} {2 3}}]; mx chol $t $t; mx puts $t"), "{2.0 2.0} {1.0 1.4142135381698608}");
  EXPECT_EQ(Eval("set j [mx set {{1 2}}]; mx join row [list $j $j] j; mx puts $j"), "{1.0 2.0} {1.0 2.0}");
  // The target, row 1, is also part of the right operand: 1 * 1 + 2 * 3 = 7 and 1 * 2 + 2 * 4 = 10
  // need its old values.
  EXPECT_EQ(Eval("set q [mx set {{1 2} {3 4}}]; mx prod $q.(0:0,:) $q $q.(1:1,:); mx puts $q"),
            "{1.0 2.0} {7.0 10.0}");
  // The outputs are the inputs swapped, so storing the real result first would destroy the
  // imaginary input.
  EXPECT_EQ(Eval("set re [mx set {{1 0 0 0}}]; set im [mx set {{0 0 0 0}}]; mx fft [list $re $im] [list $im $re];"
                 "list [mx puts $im] [mx puts $re]"),
            "{{1.0 1.0 1.0 1.0}} {{0.0 0.0 0.0 0.0}}");
}

}  // namespace
