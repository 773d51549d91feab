// Utterances on a small model: building from text and from phone strings,
// plosive splitting, syllables, durations with markup, the listings, rule
// sets rewriting phones, and damaged utterances.
#include <string>

#include "harness.h"
#include "obj.h"
#include "pronun_fixture.h"
#include "utt.h"

namespace {

// The expected times follow from the model's {mean deviation} pairs. In a syllable of stress 255
// the vowel lasts mean plus deviation and a consonant its mean; at stress 0 a phone lasts its mean
// less half the deviation. So ae {120 30} gives 150 or 105, and s {90 20} gives 90 or 80. The
// vowel ae1 is timed as its phone ae, and a boundary pause lasts 225 whatever its pair says.
class PronunUtt : public PronunCmd {
 protected:
  void SetUp() override {
    PronunCmd::SetUp();
    // #cat# spells a whole word and single letters give sounds, so cat has a second reading, k ae
    // tc th, and "at" is read from its letters. The stop {tc th} is one phoneme, while tc and th
    // are listed as well for when it is split.
    ASSERT_EQ(Eval(R"(
      set m [pronun create en_us abcdefghijklmnopqrstuvwxyz' {k ae ae1 s {tc th} tc th t n & ax .pau} \
          {{80 20} {120 30} {140 30} {90 20} {70 10} {30 10} {40 10} {60 10} {50 10} {40 10} {60 20} {1 1}} \
          " " abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ {[.?!]} {[.,?!]} {[a-z']+|[.,?!]} \
          {{} , {} {} {\.} ! {\?}} {} {} {} {a the} \
          {{# #} {#cat# {# k ae1 tc th #}} {a ae} {s s} {c k} {t {tc th}} {n n} {#an# {# & n #}}}]
      set rt [pronun init $m])"), "RT");
  }
};

// Comma phrase, its pause, closed and open words, a stop split in two, a
// pronunciation without a vowel, durations and end times at every level.
TEST_F(PronunUtt, BuildsTheTreeOfASentence) {
  ASSERT_EQ(Eval("pronun exception $rt st {s tc th}"), "s tc th");
  EXPECT_EQ(Eval("set u [pronun getutt $rt {A cat, st.} -splitplosives]; object container $u"), "pronun4/utt3");
  // Durations add up from the phones: cat is 80 + 150 + 30 + 40 = 300, its phrase 105 + 300 = 405,
  // the sentence 225 + 405 + 225 + 140 + 225 = 1220. The number after a duration is the end time.
  // A syllable shows its stress, then its nucleus as a phoneme index over the sentence: 3 for cat,
  // and for st, which has no vowel, its last phoneme, 7.
  EXPECT_EQ(Eval("pronun printutt $u $rt"),
            "{sentence {a cat , st .} 1220 "
            "{phrase Start {} 225 225 {token Hash {} 225 225 {word {} 0 225 225 {syllable .pau 0 0 225 225 "
            "{phoneme .pau 0 225 225 {phone .pau 225 225}}}}}} "
            "{phrase Comma {a cat } 405 630 {token Word a 105 330 {word a 0 105 330 {syllable ae 0 1 105 330 "
            "{phoneme ae 0 105 330 {phone ae 105 330}}}}} {token Word cat 300 630 {word cat 255 300 630 "
            "{syllable {k ae1 {tc th}} 255 3 300 630 {phoneme k 0 80 410 {phone k 80 410}} "
            "{phoneme ae1 1 150 560 {phone ae 150 560}} {phoneme {tc th} 2 70 630 {phone tc 30 590} "
            "{phone th 40 630}}}}}} "
            "{phrase Punctuation {} 225 855 {token Hash {} 225 855 {word {} 0 225 855 {syllable .pau 0 5 225 855 "
            "{phoneme .pau 0 225 855 {phone .pau 225 855}}}}}} "
            "{phrase Statement {st } 140 995 {token Word st 140 995 {word st 0 140 995 {syllable {s {tc th}} 0 7 "
            "140 995 {phoneme s 0 80 935 {phone s 80 935}} {phoneme {tc th} 1 60 995 {phone tc 25 960} "
            "{phone th 35 995}}}}}} "
            "{phrase End {} 225 1220 {token Hash {} 225 1220 {word {} 0 225 1220 {syllable .pau 0 8 225 1220 "
            "{phoneme .pau 0 225 1220 {phone .pau 225 1220}}}}}}}");
  // Without splitting the stop is one phone; the largest accent of a phrase becomes 255.
  EXPECT_EQ(Eval("pronun printutt [pronun getutt $rt {cat a cat at}] $rt -word -phone"),
            "{sentence {cat a cat at} 1271 {word {} 0 225 225} {phone .pau 225 225} {word cat 63 273 498} "
            "{phone k 80 305} {phone ae 123 428} {phone {tc th} 70 498} {word a 0 105 603} {phone ae 105 603} "
            "{word cat 63 273 876} {phone k 80 683} {phone ae 123 806} {phone {tc th} 70 876} "
            "{word at 255 170 1046} {phone ae 105 981} {phone {tc th} 65 1046} {word {} 0 225 1271} "
            "{phone .pau 225 1271}}");
  // Markup: durations and pitch points of the phones, a speaking rate over a word.
  EXPECT_EQ(Eval("set u [pronun getutt $rt {<pron x-dur=\"10 20.6 30\" x-pitch=\"0:100 50:120, 10:90\">cat</pron> "
                 "<rate speed=\"-50%\">cat</rate>}]; pronun printutt $u $rt -phone"),
            "{sentence {cat cat} 1111 {phone .pau 225 225} {phone k 10 235} {phone ae 21 256} {phone {tc th} 30 286} "
            "{phone k 160 446} {phone ae 300 746} {phone {tc th} 140 886} {phone .pau 225 1111}}");
  // Phone 0 is the opening pause, so the first cat has phones 1 to 3. In x-pitch a comma moves on
  // to the next phone and a blank to the next point of the same phone. The rate of -50% doubles
  // the second cat: 80, 150 and 70 become 160, 300 and 140.
  auto *u = static_cast<Pronun4_Utt *>(Obj_GetData(interp_, "pronun4/utt3", Tcl_GetVar(interp_, "u", 0)));
  ASSERT_NE(u, nullptr);
  // Stops the test unless both points exist, since index 1 is read next.
  ASSERT_EQ(u->phones[1].P, 2);
  EXPECT_EQ(u->phones[1].pitchTimes[1], 5);  // half of 10
  EXPECT_EQ(u->phones[1].pitchValues[1], 120);
  EXPECT_EQ(u->phones[2].P, 1);
  EXPECT_EQ(u->phones[3].P, 0);
}

// The rows share one runtime and must run in this order. The first getutt returns the first of two
// sentences, the call without text gives the second, and further calls give an empty result. $a
// still holds the first sentence. The -duration row changes the means in $m from there on.
TEST_F(PronunUtt, SentencesOneByOneAndTheirPhoneText) {
  // In "at" the stop lasts 65 and a tenth of that is 6.5, so 58.5 and 71.5 show as 58 and 72. With
  // means of 3000 and 4 the limits take over: 255,512 and 10,10. With no phones to print, the
  // result is .any, unless -end supplies a closing text.
  struct {
    const char *script, *want;
  } cases[] = {
      {"llength [set a [pronun getutt $rt {cat. a cat?}]]", "1"},
      {"pronun uttphones $rt [pronun getutt $rt]", "ae k ae tc th"},
      {"pronun getutt $rt", ""},
      {"pronun getutt $rt", ""},
      {"pronun uttphones $rt $a", "k ae tc th"},
      {"pronun getutt $rt {}", ""},
      {"pronun uttphones $rt [pronun getutt $rt {.}]", ".any"},
      {"pronun uttphones $rt [pronun getutt $rt {.}] -end E", " E"},
      {"pronun uttphones $rt {}", ".any"},
      {"pronun uttphones $rt [pronun getutt $rt {cat at} -nbest 2 -splitplosives] -withstress -between + -end E",
       "(k ae1 tc th | k ae tc th) + (ae tc th) E"},
      // Spread: a tenth of the mean at least, low within 10 to 255, high at most 512.
      {"pronun uttphones $rt [pronun getutt $rt {at}] -withdurations", "ae,94,116 tc th,58,72"},
      {"pronun configure $m -duration {{ae 3000 10} {{tc th} 4 0}}; "
       "pronun uttphones $rt [pronun getutt $rt {at}] -withdurations -withstress",
       "ae,255,512 tc th,10,10"},
      {"pronun getutt $rt cat -nbest 0", "ERR parameter error"},
      {"pronun getutt $rt cat -beam 0", "ERR parameter error"},
      {"pronun getutt $m cat", "ERR \"M\" is not a \"pronun3/variable\" object"},
  };
  for (auto &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
  // A build reports its own codes, not one left in the runtime before it.
  auto *rt = static_cast<Pronun3_Variable *>(Obj_GetData(interp_, "pronun3/variable", Tcl_GetVar(interp_, "rt", 0)));
  ASSERT_NE(rt, nullptr);
  rt->error = 5;
  EXPECT_EQ(Eval("pronun uttphones $rt [pronun getutt $rt at]"), "ae tc th");
}

TEST_F(PronunUtt, FromAPhoneString) {
  // Pauses given at the ends are not doubled: s is still phoneme 1, as the nucleus numbers show.
  // The \t is a tab, which separates & from the phoneme t. The symbols tc th are read as the one
  // phoneme {tc th}, so the first syllable lasts 90 + 70 + 150 = 310. An empty string still gives
  // a word, with no syllable and no duration.
  struct {
    const char *args, *want;
  } cases[] = {
      {"{k ae t} -word kat",
       "{sentence kat 740 {word {} 0 225 225} {syllable .pau 0 0 225 225} {word kat 255 290 515} "
       "{syllable {k ae t} 255 2 290 515} {word {} 0 225 740} {syllable .pau 0 4 225 740}}"},
      // Consonants before the first vowel stay in the word; a central vowel is unstressed.
      {"{.pau s tc th ae1 n &\tt .pau}",
       "{sentence {} 895 {word {} 0 225 225} {syllable .pau 0 0 225 225} {word {} 255 445 670} "
       "{syllable {s {tc th} ae1} 255 3 310 535} {syllable {n & t} 0 5 135 670} {word {} 0 225 895} "
       "{syllable .pau 0 7 225 895}}"},
      {"{s t}",
       "{sentence {} 585 {word {} 0 225 225} {syllable .pau 0 0 225 225} {word {} 255 135 360} "
       "{syllable {s t} 0 2 135 360} {word {} 0 225 585} {syllable .pau 0 3 225 585}}"},
      {"{}", "{sentence {} 450 {word {} 0 225 225} {syllable .pau 0 0 225 225} {word {} 255 0 225} "
             "{word {} 0 225 450} {syllable .pau 0 1 225 450}}"},
      {"{k zz}", "ERR undefined output phoneme symbol"},
  };
  for (auto &c : cases)
    EXPECT_EQ(Eval(std::string("pronun printutt [pronun getuttfromphones $rt ") + c.args + "] $rt -word -syllable"),
              c.want)
        << c.args;
  // This text reads the same whether the stop is split or whole. The tree checked next tells them
  // apart: tc 30 and th 40 instead of one phone of 70.
  EXPECT_EQ(Eval("pronun uttphones $rt [pronun getuttfromphones $rt {k ae tc th} -splitplosives]"), "k ae tc th");
  EXPECT_EQ(Eval("pronun printutt [pronun getuttfromphones $rt {k ae tc th} -splitplosives] $rt -phone"),
            "{sentence {} 750 {phone .pau 225 225} {phone k 80 305} {phone ae 150 455} {phone tc 30 485} "
            "{phone th 40 525} {phone .pau 225 750}}");
}

// Rule sets on utterances; a rule that changes the phone count keeps each new
// phone in the phoneme of the phones it replaces, and the times follow.
TEST_F(PronunUtt, RuleSetsRewritePhones) {
  // A rule has a name, a pattern, a replacement and a mode. A pattern element lists alternatives,
  // so {t k} takes either phone. Without options just the rewrite rules run. -ignorerules runs the
  // rules it does not name, whatever their mode; -applyrules runs those it names and passes over
  // an unknown zz. dx is not in the model and still prints. In "repeat" the pattern's $0 asks for
  // the phone matched first, and t t t shrinks to one t, so a result can be matched again.
  struct {
    const char *rules, *phones, *options, *want;
  } cases[] = {
      {"{stop {{t k}} {dx} rewrite}", "k ae t", "", "dx ae dx"},
      {"{swap {{ae} {t}} {$1 $0} rewrite}", "ae t", "", "t t"},
      {"{a {{ae}} {ax}} {b {{t}} {n} optional}", "ae t", "", "ae t"},
      {"{a {{ae}} {ax}} {b {{t}} {n} optional}", "ae t", "-ignorerules {}", "ax n"},
      {"{a {{ae}} {ax}} {b {{t}} {n} optional}", "ae t", "-ignorerules a", "ae n"},
      {"{a {{ae}} {ax}} {b {{t}} {n} optional}", "ae t", "-applyrules {a zz}", "ax t"},
      {"{repeat {{t} {$0}} {$0} rewrite}", "t t t ae", "", "t ae"},
      {"{unknown {{zz}} {t} rewrite}", "ae", "", "ae"},
  };
  for (auto &c : cases) {
    std::string script = std::string("set set [pronun createphonology {") + c.rules + "}]; set u [pronun " +
                         "getuttfromphones $rt {" + c.phones + "}]; pronun uttrewritephones $u $set " + c.options +
                         "; pronun uttphones $rt $u";
    EXPECT_EQ(Eval(script), c.want) << c.rules << " " << c.options;
  }
  // Phonemes stay while their phones change. Deleting k leaves its phoneme with no phone and
  // duration 0, so later end times drop by 80: t ends at 435 instead of 515, and the sentence
  // lasts 740 - 80 = 660.
  struct {
    const char *rules, *phones, *want;
  } trees[] = {
      // "t" is inserted into "n"'s phoneme with what that phoneme has left beyond its phone: nothing.
      {"{ins {{n} {s}} {$0 t $1} rewrite}", "ae n s",
       "sentence {} 740 {phoneme ae 0 150 375} {phone ae 150 375} {phoneme n 1 50 425} {phone n 50 425} "
       "{phone t 0 425} {phoneme s 2 90 515} {phone s 90 515}"},
      // Both new phones replace "ae" and share its duration.
      {"{two {{k} {ae} {t}} {$0 n s $2} rewrite}", "k ae t",
       "sentence {} 740 {phoneme k 0 80 305} {phone k 80 305} {phoneme ae 1 150 455} {phone n 75 380} "
       "{phone s 75 455} {phoneme t 2 60 515} {phone t 60 515}"},
      {"{del {{k} {ae}} {$1} rewrite}", "k ae t",
       "sentence {} 660 {phoneme k 0 0 225} {phoneme ae 1 150 375} {phone ae 150 375} {phoneme t 2 60 435} "
       "{phone t 60 435}"},
  };
  // In the printed list, items 0 to 2 are the word sentence, its text and its duration. The
  // opening pause fills items 3 and 4 and the closing one the last two, a phoneme and a phone
  // each.
  for (auto &c : trees) {
    Eval(std::string("set set [pronun createphonology {") + c.rules + "}]; set u [pronun getuttfromphones $rt {" +
         c.phones + "}]; pronun uttrewritephones $u $set");
    // The boundary pauses are left out of the comparison.
    EXPECT_EQ(Eval("set p [lindex [pronun printutt $u $rt -phoneme -phone] 0]; lreplace [lrange $p 0 end-2] 3 4"),
              c.want)
        << c.rules;
    auto *u = static_cast<Pronun4_Utt *>(Obj_GetData(interp_, "pronun4/utt3", Tcl_GetVar(interp_, "u", 0)));
    ASSERT_NE(u, nullptr);
    // Null means that no fault was found, even where a phoneme has lost its phone.
    EXPECT_EQ(Pronun_CheckUtt(u), nullptr) << c.rules;
  }
  // getutt with a rule set: the rules run on every n-best utterance, the built-in flags do nothing.
  EXPECT_EQ(Eval("set set [pronun createphonology {{t {{tc} {th}} {dx} rewrite}}]; "
                 "pronun uttphones $rt [pronun getutt $rt {cat at} -nbest 2 -phonology $set -flap]"),
            "(k ae dx | k ae dx) (ae dx)");
  EXPECT_EQ(Eval("pronun getutt $rt cat -phonology $rt"), "ERR \"RT\" is not a \"pronun4/phonrules\" object");
  EXPECT_EQ(Eval("pronun uttrewritephones $rt $set"), "ERR \"RT\" is not a \"pronun4/utt3\" object");
}

TEST_F(PronunUtt, FilesAndDamagedUtterances) {
  th::TempDir dir;
  const std::string file = (dir.path() / "u.txt").string();
  Tcl_SetVar(interp_, "file", file.c_str(), 0);
  ASSERT_EQ(Eval("set u [pronun getuttfromphones $rt {k ae} -word ka]; pronun dumputt $file $u"), "");
  // phIndex numbers the utterance's own names, .pau 0, k 1 and ae 2, although k comes first in the
  // model; both pauses share 0. Child ranges include their end, so phonemeStart=1 phonemeEnd=2
  // covers k and ae. The total is 225 + 80 + 150 + 225 = 680.
  EXPECT_EQ(th::ReadFile(file),
            "sentenceSz=3\nsentence=\"ka\" duration==680\nphraseSz=3\n"
            " Phrase0: type=8 sentStart=0 sentEnd=0 tokenStart=0 tokenEnd=0 duration=225 waveEndTime=225\n"
            " Phrase1: type=4 sentStart=0 sentEnd=2 tokenStart=1 tokenEnd=1 duration=230 waveEndTime=455\n"
            " Phrase2: type=9 sentStart=2 sentEnd=2 tokenStart=2 tokenEnd=2 duration=225 waveEndTime=680\n"
            "tokenSz=3\n"
            " Token0: phrase=0 type=11 sentStart=0 sentEnd=0 wordStart=0 wordEnd=0 duration=225 waveEndTime=225\n"
            " Token1: phrase=1 type=0 sentStart=0 sentEnd=1 wordStart=1 wordEnd=1 duration=230 waveEndTime=455\n"
            " Token2: phrase=2 type=11 sentStart=2 sentEnd=2 wordStart=2 wordEnd=2 duration=225 waveEndTime=680\n"
            "wordSz=3\n"
            " Word0: accent=0 token=0 sentStart=0 sentEnd=0 phonemeStart=0 phonemeEnd=0 syllableStart=0 "
            "syllableEnd=0 duration=225 waveEndTime=225\n"
            " Word1: accent=255 token=1 sentStart=0 sentEnd=1 phonemeStart=1 phonemeEnd=2 syllableStart=1 "
            "syllableEnd=1 duration=230 waveEndTime=455\n"
            " Word2: accent=0 token=2 sentStart=2 sentEnd=2 phonemeStart=3 phonemeEnd=3 syllableStart=2 "
            "syllableEnd=2 duration=225 waveEndTime=680\n"
            "syllableSz=3\n"
            " Syllable0: stress=0 nucleus=0 word=0 phonemeStart=0 phonemeEnd=0 duration=225 waveEndTime=225\n"
            " Syllable1: stress=255 nucleus=2 word=1 phonemeStart=1 phonemeEnd=2 duration=230 waveEndTime=455\n"
            " Syllable2: stress=0 nucleus=3 word=2 phonemeStart=3 phonemeEnd=3 duration=225 waveEndTime=680\n"
            "phonemeSz=4\n"
            " Phoneme0: phIndex=0 syllable=0 syllPos=0 phoneStart=0 phoneEnd=0 duration=225 waveEndTime=225\n"
            " Phoneme1: phIndex=1 syllable=1 syllPos=0 phoneStart=1 phoneEnd=1 duration=80 waveEndTime=305\n"
            " Phoneme2: phIndex=2 syllable=1 syllPos=1 phoneStart=2 phoneEnd=2 duration=150 waveEndTime=455\n"
            " Phoneme3: phIndex=0 syllable=2 syllPos=0 phoneStart=3 phoneEnd=3 duration=225 waveEndTime=680\n"
            "phoneSz=4\n"
            " Phone0: phIndex=0 flags=0 phoneme=0 duration=225 waveEndTime=225 P=0\n"
            " Phone1: phIndex=1 flags=0 phoneme=1 duration=80 waveEndTime=305 P=0\n"
            " Phone2: phIndex=2 flags=0 phoneme=2 duration=150 waveEndTime=455 P=0\n"
            " Phone3: phIndex=0 flags=0 phoneme=3 duration=225 waveEndTime=680 P=0\n");
  // The dump written above is a plain file, so a path below it cannot be opened.
  EXPECT_EQ(Eval("pronun dumputt " + file + "/no/x $u"),
            "ERR Error while opening \"" + file + "/no/x\"; Not a directory");
  // The object form keeps the utterance's own names: it reads without the model.
  EXPECT_EQ(Eval("set f [obfile open $file.ob w]; obfile write $f u $u; obfile close $f; "
                 "set f [obfile open $file.ob]; set v [obfile read $f u]; obfile close $f; "
                 "pronun uttphones $rt $v"),
            "k ae");
  auto *u = static_cast<Pronun4_Utt *>(Obj_GetData(interp_, "pronun4/utt3", Tcl_GetVar(interp_, "v", 0)));
  ASSERT_NE(u, nullptr);
  // This utterance has 3 each of phrases, tokens, words and syllables, and 4 each of phonemes and
  // phones. Phrase 3, phoneme 4 and nucleus 4 are therefore the first indexes past the end. The
  // text "ka" takes 3 bytes, and sentence[2] is its terminator.
  struct {
    void (*damage)(Pronun4_Utt *);
    const char *what;
  } cases[] = {
      {[](Pronun4_Utt *x) { x->phonemes[1].phoneEnd = 9; }, "phoneme phones out of range"},
      {[](Pronun4_Utt *x) { x->words[1].syllableStart = 7; }, "word children out of range"},
      {[](Pronun4_Utt *x) { x->phones[2].phoneme = 4; }, "phone phoneme out of range"},
      {[](Pronun4_Utt *x) { x->tokens[0].phrase = 3; }, "token phrase out of range"},
      {[](Pronun4_Utt *x) { x->syllables[0].nucleus = 4; }, "syllable word or nucleus out of range"},
      {[](Pronun4_Utt *x) { x->nameOffsets[0] = 99; }, "name outside the pool"},
      {[](Pronun4_Utt *x) { x->sentence[2] = 'x'; }, "sentence is not terminated"},
  };
  for (auto &c : cases) {
    // A new clone for each row keeps one row's damage out of the next and leaves $v whole.
    Eval("set w [object clone $v]");
    auto *w = static_cast<Pronun4_Utt *>(Obj_GetData(interp_, "pronun4/utt3", Tcl_GetVar(interp_, "w", 0)));
    ASSERT_NE(w, nullptr);
    c.damage(w);
    // Eval does not replace the name held in w, so the message carries the object's real name.
    const std::string msg = std::string("ERR Malformed utterance \"") + Tcl_GetVar(interp_, "w", 0) + "\": " + c.what;
    // Each command must refuse the object before it follows a damaged index. The rule set is
    // empty, so even a rewrite with no rules has to check.
    for (const char *cmd : {"pronun uttphones $rt $w", "pronun printutt $w $rt", "pronun dumputt $file.2 $w",
                            "pronun uttrewritephones $w [pronun createphonology {}]"})
      EXPECT_EQ(Eval(cmd), msg) << cmd;
    Eval("object nuke $w");
  }
}

}  // namespace
