// The built-in rules through the commands: getutt's rule flags, get's
// optional rules, pronun phonology on finished utterances, and its refusals.
#include <string>

#include "obj.h"
#include "pronun_fixture.h"
#include "utt.h"

namespace {

// Words whose phones meet each rule; "tc th", "kc kh" split into their closures and releases.
const char kModel[] = R"(
  proc model {language} {
    pronun create $language abcdefghijklmnopqrstuvwxyz' \
        {b ^ ^1 {tc th} tc th {kc kh} kc kh {dc d} th_( d_( n_( n 3r & A A1 I I1 w j u g s S {tSc tS} tSc tS 9r n= .pau} \
        {{60 10} {90 20} {120 20} {70 20} {40 10} {30 10} {80 20} {50 10} {30 10} {60 10} {25 6} {25 6} {50 10}
         {50 10} {100 20} {60 10} {110 20} {130 20} {80 10} {100 10} {60 10} {50 10} {90 20} {60 10} {90 10}
         {100 10} {90 20} {50 10} {40 10} {70 10} {80 20} {1 1}} \
        " " abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ {[.?!]} {[.,?!]} {[a-z']+|[.,?!]} \
        {{} , {} {} {\.} ! {\?}} {} {} {} {a the} \
        {{# #} {#butter# {# b ^1 tc th 3r #}} {#winter# {# w I1 n tc th 3r #}} {#at# {# A1 tc th #}}
         {#you# {# j u #}} {#car# {# kc kh A1 9r #}} {#button# {# b ^1 tc th & n #}} {#act# {# A1 kc kh tc th #}}
         {#us# {# ^ s #}} {#sun# {# s ^1 n #}}}
  }
  set m [model en_us]
  set rt [pronun init $m])";

// Each test gets a fresh en_us model and runtime in the Tcl globals $m and $rt. The proc model
// stays defined, so a test can rebuild the same words under another language.
class PronunRules : public PronunCmd {
 protected:
  void SetUp() override {
    PronunCmd::SetUp();
    ASSERT_EQ(Eval(kModel), "RT");
  }
  // The text is pasted inside braces, so its own braces must balance and Tcl substitutes nothing
  // in it. The flags stand bare and split into words, and an empty string adds no argument.
  std::string Phones(const std::string &text, const std::string &flags) {
    return Eval("pronun uttphones $rt [pronun getutt $rt {" + text + "} " + flags + "]");
  }
};

// In the wanted strings (a | b) is a choice and [a] a phone that may be left out. A plain flag
// replaces the phones, its -optional form keeps both readings, and -phonologyoptional makes the
// plain -flap optional too.
TEST_F(PronunRules, GetuttAppliesEachRuleObligatoryOrOptional) {
  struct {
    const char *text, *flags, *want;
  } cases[] = {
      {"butter", "", "b ^ tc th 3r"},
      {"butter", "-flap", "b ^ th_( 3r"},
      {"butter", "-optionalflap", "b ^ (tc th | th_() 3r"},
      {"butter", "-flap -phonologyoptional", "b ^ (tc th | th_() 3r"},
      {"butter", "-flap -splitplosives", "b ^ th_( 3r"},
      {"butter", "-retroflexredux", "b ^ tc th &"},
      {"butter", "-optionalretroflexredux", "b ^ tc th (& | 3r)"},
      {"winter", "-nasaltap", "w I n_( 3r"},
      {"winter", "-optionalnasaltap", "w I (n tc th | n_() 3r"},
      {"button", "-syllabify", "b ^ tc th n="},
      {"button", "-optionalsyllabify", "b ^ tc th (& n | n=)"},
      {"at you", "-palatalization", "A tSc tS u"},
      {"at you", "-optionalpalatalization", "A (tSc tS | tc th) [j] u"},
      {"car", "-glideredux", "kc kh A"},
      {"car", "-optionalglideredux", "kc kh A [9r]"},
      {"act", "-stopredux -splitplosives", "A kc th"},
      {"act", "-optionalstopredux -splitplosives", "A [kc kh] tc th"},
      {"act", "-stopredux", "A tc th"},
      {"act", "-finalrelease -splitplosives", "A kc kh tc"},
      {"act", "-optionalfinalrelease -splitplosives", "A kc kh tc [th]"},
      // The merge always runs: "us sun" says one "s".
      {"us sun", "", "^ s ^ n"},
  };
  for (const auto &c : cases) EXPECT_EQ(Phones(c.text, c.flags), c.want) << c.text << " " << c.flags;
  // Another language keeps its phones.
  ASSERT_EQ(Eval("set rt [pronun init [model fr]]"), "RT");
  // Under en_us the same flags would change "butter" and the merge would drop an s from "us sun";
  // under fr the flags are accepted and change nothing.
  EXPECT_EQ(Phones("butter us sun", "-flap -retroflexredux"), "b ^ tc th 3r ^ s s ^ n");
}

TEST_F(PronunRules, GetHasEveryRuleOptionalUnlessTold) {
  // Plosives split: the nasal's closure inside the tap's alternative may go too.
  EXPECT_EQ(Eval("pronun get $rt {butter, winter.}"),
            "b ^ (tc th | th_() (& | 3r) .pau w I (n [tc] th | n_() (& | 3r)");
  EXPECT_EQ(Eval("pronun get $rt {butter, winter.} -nophonologyrules"), "b ^ tc th 3r .pau w I n tc th 3r");
}

// Times in the tree: a pause lasts 225, b its mean 60, the stressed ^ mean plus deviation, 90 + 20
// = 110, th_( 25 - 6 / 2 = 22 and 3r 100 - 20 / 2 = 90. End times add up from the left: 225, 285,
// 395, 417, 507, 732.
TEST_F(PronunRules, PhonologyRewritesFinishedUtterancesAndTimesThemAgain) {
  ASSERT_EQ(Eval("set u [pronun getutt $rt butter]; set v [pronun getutt $rt winter]; llength $u$v"), "1");
  // The command changes the utterances in place and returns nothing. Both flags go to both of
  // them, but "butter" has no n for the nasal tap and takes just the flap.
  EXPECT_EQ(Eval("pronun phonology $rt [list $u $v] -flap -nasaltap"), "");
  EXPECT_EQ(Eval("pronun uttphones $rt $u"), "b ^ th_( 3r");
  EXPECT_EQ(Eval("pronun uttphones $rt $v"), "w I n_( 3r");
  // The flap lasts its own mean less half its deviation (an unstressed syllable), the tree sums it.
  EXPECT_EQ(Eval("pronun printutt $u $rt -phone"),
            "{sentence butter 732 {phone .pau 225 225} {phone b 60 285} {phone ^ 110 395} {phone th_( 22 417} "
            "{phone 3r 90 507} {phone .pau 225 732}}");
  // Optional rules on the result keep the flap and add the r-colouring's alternatives.
  EXPECT_EQ(Eval("pronun phonology $rt $u -optionalretroflexredux; pronun uttphones $rt $u"), "b ^ th_( (& | 3r)");
}

TEST_F(PronunRules, PhonologyRefusesWhatIsNoUtteranceAndChangesNothingThen) {
  // Packing and unpacking makes $bad an object of its own, so the damage below does not reach $u.
  ASSERT_EQ(Eval("set u [pronun getutt $rt butter]; set bad [object unpack [object pack $u]]; llength $bad"), "1");
  auto *b = static_cast<Pronun4_Utt *>(Obj_GetData(interp_, "pronun4/utt3", Tcl_GetVar(interp_, "bad", TCL_GLOBAL_ONLY)));
  ASSERT_NE(b, nullptr);
  b->phones[2].phoneme = 999;
  // The good $u comes first in the list. If utterances were checked and rewritten one at a time,
  // it would be flapped before $bad is refused; its unchanged phones below show that this does not
  // happen.
  EXPECT_EQ(Eval("pronun phonology $rt [list $u $bad] -flap"), "ERR Malformed utterance \"BAD\": phone phoneme out of range");
  EXPECT_EQ(Eval("pronun phonology $rt [list $u nosuch] -flap"), "ERR \"pronun4/utt3\" object \"nosuch\" does not exist");
  EXPECT_EQ(Eval("pronun uttphones $rt $u"), "b ^ tc th 3r");
  EXPECT_EQ(Eval("pronun phonology $m $u -flap"), "ERR \"M\" is not a \"pronun3/variable\" object");
  // The first 20 characters end with the quote after -flop, so the rest of the message is not
  // compared.
  EXPECT_EQ(Eval("pronun phonology $rt $u -flop").substr(0, 20), "ERR bad flag \"-flop\"");
  EXPECT_EQ(Eval("pronun uttphones $rt $u"), "b ^ tc th 3r");
}

}  // namespace
