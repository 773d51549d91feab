// The pronun commands on a small hand-made model: their texts and messages,
// object kinds, lifetimes, object files, damaged models, rule sets and the
// lexicon tools.
#include <string>

#include "pronun_fixture.h"

namespace {

// A letter rule is written as left context, letters and right context between commas, then the
// phoneme, with "#" for the word's edge. The rewrite rule "double" turns two equal phonemes out of
// b, k and s into one, while "off" has no flag and stays inactive. The letter ' has no rules and
// yields nothing. The pseudo-phoneme ks lets the single letter x stand for two phonemes.
const char kModel[] = R"(
set set [pronun createphonology {{double {{b k s} {$0}} {$0} rewrite} {off {{A}} {b}}}]
set rules {
  {' {}} {- {{,-, _}}} {a {{,a, A} {#,a,# @}}} {b {{,b, b}}}
  {c {{,c, k} {,c,k _}}} {k {{,k, k}}} {s {{,s, s}}} {x {{,x, ks}}}
}
set m [pronun createg2p en-us ASCII {' - a b c k s x} {A . b k s @} $rules [list $set] -pseudophonemes {{ks {k s}}}]
set rt [pronun init $m]
)";

// The cases share one runtime and run in order, so exceptions stored by earlier cases are found by
// later ones.
TEST_F(PronunCmd, TableOfCases) {
  ASSERT_EQ(Eval(kModel), "RT");
  // "a" alone gives @ because the rule with both word edges wins over the plain one. "abb" becomes
  // A b b and "double" leaves one b. In "axe" -nocomplain skips the unknown e, and x is expanded
  // to k s.
  struct Case {
    const char *script, *want;
  } cases[] = {
      {"pronun get $rt back", "{. b A k .}"},
      {"pronun get $rt a", "{. @ .}"},
      {"pronun get $rt abb", "{. A b .}"},
      {"pronun get $rt axe", "ERR Grapheme \"e\" does not exist in the pronunciation model"},
      {"pronun get $rt axe -nocomplain", "{. A k s .}"},
      {"pronun get $rt ''", "."},
      {"pronun get $m a", "ERR Expecting an initialized pronun object, not \"M\""},
      {"pronun get $set a", "ERR Expecting a pronun object, not \"SET\""},
      {"pronun get nothing:1 a", "ERR Expecting a pronun object, not \"nothing:1\""},
      {"pronun exception $rt ab {. A . b .} -pos noun", ". A . b ."},
      {"pronun exception $rt ab {. A . b .} -pos noun", "ERR exception for: \"ab\"  is already inthe table for that p-o-s and order"},
      {"pronun exception $rt ab {. b .} -pos noun -order 9", ". b ."},
      {"pronun get $rt ab -pos noun", "{. A . b .} {. b .}"},
      {"pronun get $rt ab", "{. A b .}"},
      {"pronun exception $rt ab {. A .} -pos verb", ". A ."},
      {"pronun getpos $rt ab", "noun verb"},
      {"pronun getpos $rt ba", ""},
      {"pronun getpos $rt az", "ERR Grapheme \"z\" does not exist in the pronunciation model"},
      {"pronun getpos $rt az -nocomplain", ""},
      {"pronun exception $rt ab", ""},
      {"pronun exception $rt b {. b A .}", ". b A ."},
      {"pronun getpos $rt b", "{}"},
      {"pronun exception $rt a {A .}", "ERR pronunciation has to be framed by syllable boundaries, not: \"A .\""},
      {"pronun exception $rt a {. Q .}", "ERR Phoneme at start of \"Q .\" does not exist in the pronunciation model"},
      {"pronun get $rt a", "{. @ .}"},
      {"pronun delete $rt ab x", "Command not implemented\n"},
      {"pronun delete $m ab x", "ERR Expecting an initialized pronun object, not \"M\""},
      {"pronun getpos $m ab", "ERR Expecting an initialized pronun object, not \"M\""},
      {"pronun exception $m ab", "ERR Expecting an initialized pronun object, not \"M\""},
      {"pronun get $rt", "ERR wrong # args: should be \"pronun get ?-nbest int? ?-beam int? ?-between string? "
                         "?-end string? ?-nophonologyrules? ?-nocomplain? ?-withstress? ?-pos string? pronunob text\""},
      {"pronun printphonology $set", "double off"},
      {"pronun printphonology $set all", "{double {{b k s} {$0}} {{$0}} rewrite} {off A b inactive}"},
      {"pronun printphonology $set off", "{off A b inactive}"},
      {"pronun printphonology $set none", ""},
      {"pronun printphonology $m", "ERR \"M\" is not a \"pronun4/phonrules\" object"},
      {"pronun printphonology [pronun createphonology {{o {{a} {b c}} {$1 $0 d} optional} {o {{a}} {} rewrite}}] o",
       "{o {a {b c}} {{$1} {$0} d} optional} {o a {} rewrite}"},
      {"pronun createphonology {{a {{x}} {y} bogus}}", "ERR Only known flags are active and optional. Unknown flag \"bogus\""},
      {"pronun createphonology {{a {{x}}}}", "ERR Expecting name, from and to patterns, and optional flags, not: \"a {{x}}\""},
  };
  // An exception is keyed by spelling, part of speech and order: a second noun entry for "ab" is
  // refused, but one with order 9 is kept, and asking for the noun returns both. Without -pos the
  // noun entries are passed over and the rules answer. An exception stored without a part of
  // speech is listed by getpos as an empty one. The refused exceptions for "a" change nothing,
  // since it still gives @.
  for (const Case &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

// The small model is made first because one case needs its rule set: that set mentions b, which
// the one-phoneme model being created there does not have.
TEST_F(PronunCmd, CreateG2PMessages) {
  ASSERT_EQ(Eval(kModel), "RT");
  const std::string g = "{' - a b c k s x}", p = "{A . b k s @}";
  // Most cases use one letter and one phoneme besides the boundary ".", so that just the argument
  // under test is wrong. Two letters with rules for one are refused, as even a letter without
  // rules needs its entry, such as "{a {}}".
  struct Case {
    std::string script;
    const char *want;
  } cases[] = {
      {"pronun createg2p en ASCII {' - ab} {.} {} {}", "ERR Error decoding UTF-8 grapheme: \"ab\""},
      {"pronun createg2p en ASCII {a} {A} {{a {}}} {}", "ERR No syllable boundary symbol provided"},
      {"pronun createg2p en ASCII {a} {. A} {{a {}}} {} -pseudophonemes {ks}",
       "ERR Expecting name and phoneme list, not: \"ks\""},
      {"pronun createg2p en ASCII {a} {. A} {{a {}}} {} -pseudophonemes {{ks {k s}}}",
       "ERR Phoneme: \"k\" in pseudo-phoneme specification \"ks {k s}\" does not exist."},
      {"pronun createg2p en ASCII {a b} {. A} {{a {}}} {}", "ERR There should be rules for each grapheme"},
      {"pronun createg2p en ASCII {a} {. A} {a} {}", "ERR Expecting a grapheme and a list of rules, not: \"a\""},
      {"pronun createg2p en ASCII {a} {. A} {{z {}}} {}", "ERR No such grapheme: \"z\""},
      {"pronun createg2p en ASCII {a} {. A} {{a {,a,}}} {}", "ERR Expecting grapheme-string phoneme pair, butgot: \",a,\""},
      {"pronun createg2p en ASCII {a} {. A} {{a {{,b, A}}}} {}", "ERR A grapheme in: \",b,\" does not exist"},
      {"pronun createg2p en ASCII {a} {. A} {{a {{,a, B}}}} {}", "ERR The phoneme: \"B\" does not exist"},
      {"pronun createg2p en ASCII {a} {. A} {{a {{,a, A}}}} {nothing:3}",
       "ERR \"pronun4/phonrules\" object \"nothing:3\" does not exist"},
      {"pronun createg2p en ASCII {a} {. A} {{a {{,a, A}}}} [list $set]",
       "ERR Rewrite symbol \"b\" does not exist in phoneme set!"},
      {"pronun createg2p en ASCII [string repeat {a } 300] {. A} {} {}", "ERR Too many graphemes"},
      {"pronun createg2p en ASCII {a} [concat . [lrepeat 300 A]] {{a {}}} {}", "ERR Too many phonemes"},
      {"lsort [object list]", "SET M RT"},
      {"pronun get [pronun init [pronun createg2p en ASCII {a} {. A} {{a {{a A}}}} {}]] aaa", "."},
  };
  // The last case creates a model whose only rule has no commas. It is accepted, yet "aaa" comes
  // out as the bare boundary.
  for (const Case &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

// A runtime keeps its model when the model's name is deleted first; a
// runtime stands for its model at init.
TEST_F(PronunCmd, Lifetimes) {
  ASSERT_EQ(Eval(kModel), "RT");
  // The exception is added through one runtime and read through the other. Both share the model's
  // exception table, which outlives the model's name.
  EXPECT_EQ(Eval("set rt2 [pronun init $rt]; nuke $m; pronun exception $rt2 ab {. b .}; pronun get $rt ab"),
            "{. b .}");
  EXPECT_EQ(Eval("nuke $rt; pronun get $rt2 back"), "{. b A k .}");
  // The model's name went earlier, so once the last runtime and the rule set are nuked the table
  // must be empty.
  EXPECT_EQ(Eval("nuke $rt2 $set; object list"), "");
}

// Through an object file, and damaged copies refused at init.
TEST_F(PronunCmd, ObjectFilesAndDamage) {
  ASSERT_EQ(Eval(kModel), "RT");
  // Two exceptions for one spelling give a chain of two records with the verb as the newest; the
  // damage cases below depend on that order.
  ASSERT_EQ(Eval("pronun exception $rt ab {. A . b .} -pos noun; pronun exception $rt ab {. b .} -pos verb"),
            ". b .");
  // Both objects are used after the file is closed, so they must not lean on the open file. The
  // fields come back in the order written, the copy packs to the same bytes, and 818 fixes the
  // length of the encoded text, so a change of layout shows up here.
  EXPECT_EQ(Eval("set f [obfile open $dir/t.ob w]; obfile write $f pronun $m; obfile write $f phonology $set; "
                 "obfile close $f; set f [obfile open $dir/t.ob]; set fields [obfile fields $f]; "
                 "set m2 [obfile read $f pronun]; set s2 [obfile read $f phonology]; obfile close $f; "
                 "set rt2 [pronun init $m2]; list $fields [pronun get $rt2 ab -pos verb] [pronun get $rt2 back] "
                 "[pronun getpos $rt2 ab] [pronun printphonology $s2 all] [string equal [raw encode [object pack $m]] "
                 "[raw encode [object pack $m2]]] [string length [raw encode [object pack $m]]]"),
            "{pronun phonology} {{. b .}} {{. b A k .}} {noun verb} {{double {{b k s} {$0}} {{$0}} rewrite} {off A b "
            "inactive}} 1 818");
  // The pool is the last field: its last four bytes are the newest record's
  // link to the one before, five bytes before it.
  struct Case {
    // The link normally points five bytes back, so adding 5 makes the newest record point to
    // itself and the chain never ends. 100000 lies far outside the pool. The byte just before the
    // link is a symbol of the record, and 200 is beyond the symbols of this model.
    const char *damage, *want;
  } cases[] = {
      {"raw int $r $at [expr {[raw int $r $at] + 5}]",
       "ERR Malformed letter-to-sound model \"BAD\": exception chain does not end"},
      {"raw int $r $at 100000", "ERR Malformed letter-to-sound model \"BAD\": exception record outside the pool"},
      {"raw char $r [expr {$at - 1}] 200",
       "ERR Malformed letter-to-sound model \"BAD\": exception record holds no symbol"},
  };
  // The damage goes into the packed bytes. Unpacking does not look inside the pool and succeeds,
  // so the message has to come from init.
  for (const Case &c : cases) {
    EXPECT_EQ(Eval(std::string("set r [object pack $m]; set at [expr {[raw length $r] - 4}]; ") + c.damage +
                   "; set bad [object unpack $r]; pronun init $bad"),
              c.want)
        << c.damage;
  }
  EXPECT_EQ(Eval("object pack $rt"),
            "ERR objects of container \"pronunx/variable0\" hold native handles and cannot be copied or serialised");
  // A shortened object is refused earlier, by unpack itself, because the length word still says
  // 600 when three bytes have been cut off.
  EXPECT_EQ(Eval("set r [raw cut [object pack $m] 0 [expr {[raw length [object pack $m]] - 3}]]; object unpack $r"),
            "ERR corrupt object: length word says 600 bytes, 597 left");
}

// Arrays grow with room to spare, but only the stored sizes are packed:
// 30,000 exceptions, half of them added to a copy unpacked from the first
// half (its arrays exactly their sizes), give the model made in one go.
TEST_F(PronunCmd, ManyExceptionsThroughAnUnpackedCopy) {
  ASSERT_EQ(Eval(kModel), "RT");
  // Words count in base 7 without a zero digit, so no two numbers share a spelling and no
  // exception is refused as a duplicate: 0 gives "a", 6 gives "'" and 7 gives "aa". For 7, pron
  // gives ". k b .". Asking for a verb falls back to the entry without a part of speech where no
  // verb was stored, which is why $want serves as the default. The result lists the numbers that
  // fail on either runtime, so an empty string means that all agreed.
  ASSERT_EQ(Eval(R"(
    set letters {a b c k s x '}
    set symbols {A b k s @}
    # Word i: its digits in base 7 (one to six letters), a pronunciation of
    # two symbols, and every seventh word a verb as well.
    proc word {i} {
      global letters
      set w ""
      for {incr i} {$i > 0} {set i [expr {($i - 1) / 7}]} { append w [lindex $letters [expr {($i - 1) % 7}]] }
      return $w
    }
    proc pron {i} {
      global symbols
      return ". [lindex $symbols [expr {$i % 5}]] [lindex $symbols [expr {$i / 5 % 5}]] ."
    }
    proc add {rt from to} {
      for {set i $from} {$i < $to} {incr i} {
        pronun exception $rt [word $i] [pron $i]
        if {$i % 7 == 0} { pronun exception $rt [word $i] [pron [expr {$i + 1}]] -pos verb }
      }
    }
    add $rt 0 15000
    set m2 [object unpack [object pack $m]]
    set rt2 [pronun init $m2]
    add $rt 15000 30000
    add $rt2 15000 30000
    set bad {}
    for {set i 0} {$i < 30000} {incr i} {
      set want [list [pron $i]]
      set verb [expr {$i % 7 == 0 ? [list [pron [expr {$i + 1}]]] : $want}]
      foreach r [list $rt $rt2] {
        if {[pronun get $r [word $i]] ne $want || [pronun get $r [word $i] -pos verb] ne $verb} { lappend bad $i }
      }
    }
    set bad
  )"),
            "");
  // Word 29999 has six letters because the shorter spellings end after 19607 words. Word 7 has
  // both entries, listed in the order added. Equal packs show that spare room in the grown arrays
  // does not reach the packed bytes.
  EXPECT_EQ(Eval("list [string length [word 29999]] [pronun getpos $rt2 [word 7]] "
                 "[string equal [raw encode [object pack $m]] [raw encode [object pack $m2]]]"),
            "6 {{} verb} 1");
  // The same pack once more from a copy of the copy, which grows nothing.
  EXPECT_EQ(Eval("string equal [raw encode [object pack $m]] [raw encode [object pack [object unpack [object "
                 "pack $m2]]]]"),
            "1");
}

// Lexicons are known by numbers handed out from 1. Refused loads use none up, so the third
// successful load returns 3, and the last cases rely on that. Statistics have to be gathered
// before aligning, as the second lexicon shows.
TEST_F(PronunCmd, LexiconTools) {
  // The statistics are natural logarithms: -0.405465 is ln(2/3), 0 is ln 1 and -3.4012 is
  // ln(1/30).
  struct Case {
    // Training for c starts with "c gives k", right for cat and cot but wrong for cent, and then
    // adds "c before e gives s", which settles all three. Starting from "c gives s" instead, the
    // word-start rule "#,c, k" mends cat and cot but breaks cent, and the added ",c,e s" overrides
    // it there. An error raised by the update command ends the training and becomes its result.
    const char *script, *want;
  } cases[] = {
      {"set l [pronun lexiconload {ox {A k s} cat {k @ t} cot {k A t} cent {s E n t}} -pseudophonemes {{ks {k s}}}]",
       "1"},
      {"pronun lexicondump $l lex; lsort [array get lex]", "{A ks} cat cent cot {k @ t} {k A t} ox {s E n t}"},
      {"pronun lexiconstats $l; pronun lexicondump $l lex stats; list $stats(c | k) $stats(x | ks) $stats(c | A)",
       "-0.405465 0 -3.4012"},
      {"pronun lexiconalign $l", "-0.477386"},
      {"pronun traing2p $l c", "0 3 {{,c, k} {,c,e s}}"},
      {"set u {}; pronun traing2p $l c -updatecmd {lappend u}; set u",
       "1 2 1 2 {{,c, k}} 2 1 0 3 {{,c, k} {,c,e s}}"},
      {"proc stop args {error stop}; pronun traing2p $l c -updatecmd stop", "ERR stop"},
      {"pronun traing2p $l c -initrules {{,c, s}} -maxsz 2", "0 3 {{,c, s} {#,c, k} {,c,e s}}"},
      {"pronun traing2p $l c -initrules {x}", "ERR Expecting grapheme-string phoneme pair, butgot: \"x\""},
      {"pronun traing2p $l q", "ERR Grapheme \"q\" not found in lexicon"},
      {"pronun lexiconload {a}", "ERR Not a proper list"},
      {"pronun lexiconload {a { }}", "ERR Empty pronunciation for a: \" \""},
      {"pronun lexiconload {a b} -pseudophonemes {x}", "ERR Expecting name and phoneme list, not: \"x\""},
      {"pronun lexiconload {a b} -pseudophonemes {{x {q}}}", "ERR Phoneme: \"q\" does not exist"},
      {"pronun lexiconstats 99", "ERR Error decoding lexicon object address"},
      {"pronun lexiconalign x1", "ERR Error decoding lexicon object address"},
      {"set l2 [pronun lexiconload {bed {b E d} b {b}}]; pronun lexiconalign $l2", "ERR No stats to align with"},
      {"pronun lexiconstats $l2; pronun lexiconload {abcdefgh x}", "3"},
      {"pronun lexiconstats 3; pronun lexiconalign 3", "ERR abcdefgh -> No solution i=-1 Ng=8 Np=1\n"},
      {"pronun lexicondump 3 lex3; array get lex3", "abcdefgh x"},
  };
  // The final alignment fails because eight letters cannot be matched to one phoneme, but the
  // lexicon stays loaded and can still be dumped.
  for (const Case &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

}  // namespace
