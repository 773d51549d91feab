// pronun create, init and configure on pronunciation models (and configure on
// letter-to-sound models): messages, reports, lifetimes, damaged records.
#include <string>

#include "model.h"
#include "obj.h"
#include "pronun_fixture.h"

namespace {

using Pronun3Cmd = PronunCmd;

// create's sixteen words from an array, so that a case changes one of them.
const char kCreate[] = R"(
array set a {
  language en_us alphabet abcdefghijklmnopqrstuvwxyz' phonemes {k ae ae1 s {tc th}}
  durations {{80 20} {120 30} {140 30} {90 20} {70 10}} whiteSpace { } lowercase abc uppercase ABC
  sentenceExp {[.?!]} phraseExp {[.,?!]} wordExp {[a-z']+} punctExp {{\.} ,} standardExps {}
  textData {minus point} userExps {} closedWords {a the} data {{#cat# {k ae1 tc th}} {a ae} {s s}}
}
proc make {args} {
  global a
  array set b [array get a]
  array set b $args
  pronun create $b(language) $b(alphabet) $b(phonemes) $b(durations) $b(whiteSpace) $b(lowercase) $b(uppercase) \
      $b(sentenceExp) $b(phraseExp) $b(wordExp) $b(punctExp) $b(standardExps) $b(textData) $b(userExps) \
      $b(closedWords) $b(data)
}
)";

// Each case replaces one or two of the default arguments through make, so the message comes from
// that change alone.
TEST_F(Pronun3Cmd, CreateMessages) {
  ASSERT_EQ(Eval(kCreate), "");
  std::string many;
  // This is one more than the 256 the message allows. The list no longer matches the five
  // durations either, so the case also shows that the count is checked before the lengths.
  for (int i = 0; i < 257; ++i) many += "k ";
  struct {
    std::string args, want;
  } cases[] = {
      {"language xx", "ERR Unknown language \"xx\" "},
      {"phonemes {" + many + "}", "ERR Cannot deal with languages that have more than 256 phonemes"},
      {"durations {{1 2}}", "ERR different lengths for phoneme and duration strings"},
      {"durations {{1 2} 3 {1 2} {1 2} {1 2}}", "ERR Expecting mean stdv pair, not \"3\""},
      {"durations {{1 2} {x 3} {1 2} {1 2} {1 2}}", "ERR expected integer but got \"x\""},
      {"data {{a ae} b}", "ERR Expecting string pronunciation pair, not \"b\""},
      {"data {{a9 ae}}", "ERR undefined input alphabet symbol"},
      {"data {{a ee}}", "ERR undefined output phoneme symbol"},
      {"data {{a {* ae}}}", "ERR undefined output phoneme symbol"},
      {"data {}", "ERR parameter error"},
      {"phonemes {k ae ae1 s qq}", "ERR unknown phoneme"},
      {"phonemes {k O1 ae1 s {tc th}}", "ERR unknown phoneme"},
      {"lowercase ab uppercase {A\u00c9}", "ERR parameter error"},
      {"phonemes \\{k", "ERR unmatched open brace in list"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(Eval("make " + c.args), c.want) << c.args;
    // A refused create must leave no object registered, whichever check stopped it.
    EXPECT_EQ(Eval("object list"), "") << c.args;
  }
  EXPECT_EQ(Eval("set m [make]; object container $m"), "pronun3/constant");
  // A second language name is accepted, which shows that "xx" fails for being unknown and not for
  // differing from en_us.
  EXPECT_EQ(Eval("set m2 [make language spanish]; object container $m2"), "pronun3/constant");
  EXPECT_EQ(Eval("pronun create"),
            "ERR wrong # args: should be \"pronun create language alphabet phonemes durations whiteSpace lowercase "
            "uppercase sentenceExp phraseExp wordExp punctExp standardExps textData userExps closedWords data\"");
}

TEST_F(Pronun3Cmd, InitAndLifetimes) {
  ASSERT_EQ(Eval(kCreate), "");
  ASSERT_EQ(Eval("set m [make]; set rt [pronun init $m -speakingRate 1.5]; object container $rt"), "pronun3/variable");
  // The Tcl variable holds only the object's name. Looking it up under its container gives the
  // native struct, whose field can then be read directly.
  auto *rt = static_cast<Pronun3_Variable *>(Obj_GetData(interp_, "pronun3/variable",
                                                         Tcl_GetVar(interp_, "rt", TCL_GLOBAL_ONLY)));
  ASSERT_NE(rt, nullptr);
  EXPECT_FLOAT_EQ(rt->speakingRate, 1.5f);
  // A runtime stands for its model; the model's name can go first.
  EXPECT_EQ(Eval("set rt2 [pronun init $rt]; nuke $m; lindex [pronun configure $rt2 -phonemes] 1"), ".pau .any k ae ae1 s {tc th}");
  // The second runtime was made from the first but does not depend on it: it still reaches the
  // phonemes after both the model's name and the first runtime are gone.
  EXPECT_EQ(Eval("nuke $rt; lindex [pronun configure $rt2 -phonemes] 1"), ".pau .any k ae ae1 s {tc th}");
  // With the last runtime nuked, nothing may stay in the object table.
  EXPECT_EQ(Eval("nuke $rt2; object list"), "");
  EXPECT_EQ(Eval("set m [make]; set rt [pronun init $m]; object pack $rt"),
            "ERR objects of container \"pronun3/variable\" hold native handles and cannot be copied or serialised");
  // Lookups need a runtime, so a bare model is refused; init has to come first.
  EXPECT_EQ(Eval("pronun get $m a"), "ERR Expecting an initialized pronun object, not \"M\"");
  EXPECT_EQ(Eval("pronun delete $rt a b"), "");
}

TEST_F(Pronun3Cmd, ObjectFormAndDamagedRecords) {
  ASSERT_EQ(Eval(kCreate), "");
  // Packing, unpacking and packing again must give the same bytes. They are compared in encoded
  // form, as text.
  ASSERT_EQ(Eval("set m [make]; set m2 [object unpack [object pack $m]]; "
                 "string equal [raw encode [object pack $m]] [raw encode [object pack $m2]]"),
            "1");
  EXPECT_EQ(Eval("object container [pronun init $m2]"), "pronun3/variable");
  // Each case breaks one field that init checks. Raising stats.count by 50 runs past the stored
  // bytes, and lowering it by 1 cuts off the end of the last entry. Setting bits to 3 leaves eight
  // values, while the alphabet alone has 27 symbols. Writing 'x' over a final byte removes the NUL
  // that ends the pool or the text. The lambdas capture nothing, which lets them convert to plain
  // function pointers.
  struct {
    const char *what;
    void (*damage)(Pronun3_Constant *);
    const char *want;
  } cases[] = {
      {"name offset", [](Pronun3_Constant *m) { m->names[9] = 60000; }, "phoneme name outside the pool"},
      {"class member", [](Pronun3_Constant *m) { m->classes[PRONUN3_DIPHTHONG][0] = 200; }, "class member out of range"},
      {"base", [](Pronun3_Constant *m) { m->base[11] = 100; }, "base phoneme out of range"},
      {"list count", [](Pronun3_Constant *m) { m->stats.count += 50; }, "packed list longer than its bytes"},
      {"list end", [](Pronun3_Constant *m) { m->stats.count -= 1; }, "packed list does not end an entry"},
      {"list symbol", [](Pronun3_Constant *m) { m->stats.bytes[0] = 0xFE; }, "packed list symbol out of range"},
      {"bits", [](Pronun3_Constant *m) { m->bits = 3; }, "symbol width does not fit the symbols"},
      {"pool", [](Pronun3_Constant *m) { m->pool[m->poolSize - 1] = 'x'; }, "name pool is not terminated"},
      {"text", [](Pronun3_Constant *m) { m->texts[0][m->textSize[0] - 1] = 'x'; }, "expression text is not terminated"},
  };
  // A fresh copy is unpacked for each case, so damage never adds up and $m stays intact as the
  // source.
  for (auto &c : cases) {
    ASSERT_EQ(Eval("set bad [object unpack [object pack $m]]; object container $bad"), "pronun3/constant");
    auto *b = static_cast<Pronun3_Constant *>(Obj_GetData(interp_, "pronun3/constant",
                                                          Tcl_GetVar(interp_, "bad", TCL_GLOBAL_ONLY)));
    ASSERT_NE(b, nullptr);
    // The damage is done in memory after unpacking has succeeded, so init is the step that has to
    // catch it.
    c.damage(b);
    EXPECT_EQ(Eval("pronun init $bad"), std::string("ERR Malformed pronunciation model \"BAD\": ") + c.want) << c.what;
    Eval("nuke $bad");
  }
}

// The cases run in order on one model, and later ones see earlier changes: s is renamed to S, and
// k keeps its new duration in the full reports further down.
TEST_F(Pronun3Cmd, ConfigureAModel) {
  ASSERT_EQ(Eval(kCreate), "");
  ASSERT_EQ(Eval("set m [make]; set rt [pronun init $m]"), "RT");
  // Durations are clamped to 0..65535, so "-3 70000" is stored as "0 65535". Setting durations
  // reports just the phonemes named, in the order given. A base phoneme may come from the same
  // list if it stands earlier, as E does for E1. The refused additions of y leave no trace: the
  // last report does not list it.
  struct {
    const char *script, *want;
  } cases[] = {
      {"pronun configure $m",
       "-duration {{.pau 250 50} {.any 250 50} {k 80 20} {ae 120 30} {ae1 140 30} {s 90 20} {{tc th} 70 10}} "
       "-phonemes {.pau .any k ae ae1 s {tc th}}"},
      {"pronun configure $rt -phonemes", "-phonemes {.pau .any k ae ae1 s {tc th}}"},
      {"pronun configure $m -duration {{s 95 25} {k -3 70000}}", "-duration {{s 95 25} {k 0 65535}}"},
      {"pronun configure $m -duration {{zz 1 1}}", "ERR Phoneme \"zz\", not found"},
      {"pronun configure $m -duration {{# 1 1}}", "ERR Phoneme \"#\", not found"},
      {"pronun configure $m -phonemes {{s S}}", "-phonemes S"},
      {"pronun configure $m -phonemes {{s z}}", "ERR Phoneme \"s\", not found"},
      {"pronun configure $m -phonemes {s}", "ERR Expecting current-name new-name pair, not: \"s\"."},
      {"pronun configure $m -addphonemes {{z 100 20 {} fricative} {E 90 10 {} {vowel centralvowel}} {E1 95 10 E vowel}}",
       "-duration {{.pau 250 50} {.any 250 50} {k 0 65535} {ae 120 30} {ae1 140 30} {S 95 25} {{tc th} 70 10} "
       "{z 100 20} {E 90 10} {E1 95 10}} -phonemes {.pau .any k ae ae1 S {tc th} z E E1}"},
      {"pronun configure $m -addphonemes {{z 1 1 {} vowel}}", "ERR Phoneme \"z\", already exists"},
      {"pronun configure $m -addphonemes {{y 1 1 Q vowel}}", "ERR Unknown base phoneme \"Q\""},
      {"pronun configure $m -addphonemes {{y 1 1 {} vowels}}", "ERR Unknown type \"vowels\""},
      {"pronun configure $m -addphonemes {{y 1 1 {}}}",
       "ERR Expecting name durationMean durationStdv basePhoneme typespec, not: \"y 1 1 {}\"."},
      {"pronun configure $m -pseudophonemes -rewriterules", "-duration {{.pau 250 50} {.any 250 50} {k 0 65535} "
       "{ae 120 30} {ae1 140 30} {S 95 25} {{tc th} 70 10} {z 100 20} {E 90 10} {E1 95 10}} "
       "-phonemes {.pau .any k ae ae1 S {tc th} z E E1}"},
  };
  for (auto &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
  // Base phonemes and class membership do not appear in configure's reports, so they are read from
  // the record itself.
  auto *m = static_cast<Pronun3_Constant *>(Obj_GetData(interp_, "pronun3/constant",
                                                        Tcl_GetVar(interp_, "m", TCL_GLOBAL_ONLY)));
  ASSERT_NE(m, nullptr);
  int e = Pronun_FindPhoneme(m, "E"), e1 = Pronun_FindPhoneme(m, "E1");
  EXPECT_EQ(m->base[e1], e);
  // Only the first classSize[k] entries of a class are in use, so the search stops there.
  auto member = [&](int k, int p) {
    for (int i = 0; i < m->classSize[k]; ++i)
      if (m->classes[k][i] == p) return true;
    return false;
  };
  EXPECT_TRUE(member(PRONUN3_CENTRALVOWEL, e));
  // E1 names E as its base but was given only the vowel type. A base does not pass its other
  // classes on.
  EXPECT_FALSE(member(PRONUN3_CENTRALVOWEL, e1));
  EXPECT_TRUE(member(PRONUN3_VOWEL, e1));
  // The runtime made before the changes reports the new names, because it shares the model and
  // holds no copy of the phoneme list.
  EXPECT_EQ(Eval("pronun init $m; lindex [pronun configure $rt -phonemes] 1"), ".pau .any k ae ae1 S {tc th} z E E1");
  // 2^b - 1 ends packed entries: 31 symbols of 5 bits fill the model.
  EXPECT_EQ(m->bits, 5);
  std::string add;
  // The numbering starts at nphonemes, which keeps the new names distinct and makes the list
  // exactly long enough to reach 31.
  for (int i = m->nphonemes; i < 31; ++i) add += "{p" + std::to_string(i) + " 1 1 {} vowel} ";
  // With the extra entry the list is one too long and is refused as a whole. The next command adds
  // the same names again without an "already exists" error, so none of them were kept.
  EXPECT_EQ(Eval("pronun configure $m -addphonemes {" + add + "{extra 1 1 {} vowel}}"), "ERR There is no room to add.");
  // Element 3 of the result is the phoneme list. It held 10 names before, so 24 means 14 were
  // added and nphonemes stood at 17: it also counts symbols that the report leaves out.
  EXPECT_EQ(Eval("llength [lindex [pronun configure $m -addphonemes {" + add + "}] 3]"), "24");
  EXPECT_EQ(Eval("pronun configure $m -addphonemes {{one 1 1 {} vowel}}"), "ERR There is no room to add.");
}

TEST_F(Pronun3Cmd, ConfigureALetterToSoundModel) {
  // The script returns its last value, the runtime's name, so "RT" means that the rule set, the
  // model and the runtime were all made.
  ASSERT_EQ(Eval(R"(
    set set [pronun createphonology {{double {{b k s} {$0}} {$0} rewrite} {off {{A}} {b}}}]
    set rules {{' {}} {- {}} {a {{,a, A}}} {b {{,b, b}}} {c {{,c, k}}} {k {{,k, k}}} {s {{,s, s}}} {x {{,x, ks}}}}
    set m [pronun createg2p en-us ASCII {' - a b c k s x} {A A1 . b k s} $rules [list $set] -pseudophonemes {{ks {k s}}}]
    set rt [pronun init $m]
  )"),
            "RT");
  // The same configure command answers by kind of model. Here phonemes can be read but not renamed
  // or added, even with an empty list, and there are no durations. The report leaves out A1, and
  // it lists just the active rewrite rule, under the name s0 and without the flagless "off".
  struct {
    const char *script, *want;
  } cases[] = {
      {"pronun configure $m", "-phonemes {. A b k s} -pseudophonemes {ks {k s}}"},
      {"pronun configure $rt -phonemes", "-phonemes {. A b k s}"},
      {"pronun configure $m -rewriterules", "-rewriterules {{s0 {{b k s} {$0}} {{$0}} rewrite}}"},
      {"pronun configure $m -addphonemes {}", "ERR No way to currently add phonemes."},
      {"pronun configure $m -duration", "ERR Duration model not available."},
      {"pronun configure $m -phonemes {{A B}}", "ERR No way to currently change phoneme names."},
  };
  for (auto &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

}  // namespace
