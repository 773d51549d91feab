// The built-in rules on utterances built by hand: each rule obligatory and optional, the merge, the tree after.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lookup.h"
#include "model.h"
#include "rules.h"
#include "xmalloc.h"

namespace {

// Runs the built-in pronunciation rules on small utterances and compares the resulting phones as
// text. MakeModel creates a model from the phoneme list below, Build turns a short spec into a
// linked tree of phrases, tokens, words, syllables, phonemes and phones, and
// Pronun_ApplyBuiltinRules changes that tree in place. Phones then prints the result and Broken
// checks the links and times. The fixture owns one model per test, while each utterance is freed
// by the code that built it. Hand-picked cases come first, and a seeded random run over mixed
// settings closes the set.
const std::vector<std::string> kPhonemes = {
    "A",  "ax", "&",  "i:", "tc th", "tc", "th", "dc d", "dc", "d", "kc kh", "kc", "kh", "pc", "ph", "n", "m", "l",
    "N",  "m=", "n=", "l=", "N=", "3r", "9r", "j", "s", "z", "S", "Z", "tS", "tSc", "tSc tS", "dZ", "dZc", "dZc dZ",
    "d_\\(", "th_\\(", "n_\\("};

// Without flaps, every name holding a backslash is left out, which drops just the last three of
// kPhonemes, so the other names keep their places in the list. The caller owns the result and
// releases it with Pronun_Free.
Pronun3_Constant *MakeModel(const char *language, bool flaps) {
  Pronun_Spec s;
  s.language = Pronun_LanguageCode(language);
  s.alphabet = "abcdefghijklmnopqrstuvwxyz";
  for (const std::string &p : kPhonemes)
    if (flaps || p.find('\\') == std::string::npos) s.phonemes.push_back(p);
  // The first number differs for each phoneme (40 for "A", 41 for "ax", 45 for "tc", 46 for "th"),
  // so a duration check can tell which phone was kept.
  for (size_t i = 0; i < s.phonemes.size(); ++i) s.durations.push_back({40 + static_cast<long>(i), 10});
  s.data = {{"#", "#"}, {"a", "A"}};
  s.whiteSpace = " ";
  int error = 0;
  Pronun3_Constant *m = Pronun_Create(s, &error);
  EXPECT_NE(m, nullptr) << error;
  return m;
}

template <typename T>
T *Copy(const std::vector<T> &v) {
  // An empty vector gives null rather than a block of no bytes. T has to be a plain record,
  // because the elements are assigned into raw memory and no constructor runs.
  if (v.empty()) return nullptr;
  T *p = static_cast<T *>(XMALLOC(v.size() * sizeof(T)));
  std::copy(v.begin(), v.end(), p);
  return p;
}

// Empty pieces are kept, and a string without the separator comes back whole, so the result has at
// least one element. The separator must not be empty: the search position would then stay where it
// is and the loop would not end.
std::vector<std::string> Split(const std::string &s, const std::string &sep) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    size_t k = s.find(sep, at);
    out.push_back(s.substr(at, k == std::string::npos ? std::string::npos : k - at));
    if (k == std::string::npos) return out;
    at = k + sep.size();
  }
}

// Phoneme names such as "tc th" contain a blank, yet blanks also separate phonemes in a spec. The
// spec therefore writes a joiner, and this turns it back: "tc~th" with '~' gives "tc th".
std::string Unblank(std::string s, char joiner) {
  for (char &c : s)
    if (c == joiner) c = ' ';
  return s;
}

/*
 * An utterance from "word / word", a word "syllable . syllable", a
 * syllable its phonemes ("'" first: stressed). "tc+th" is the phoneme
 * "tc th" as the two phones "tc" and "th"; "tc~th" the same phoneme as one
 * phone. Each word is a token; " // " separates Statement phrases; a
 * phone lasts its model mean. With names, phIndex values name the
 * utterance's own table.
 */
Pronun4_Utt *Build(const Pronun3_Constant *m, const std::string &spec, bool names = false) {
  // Takes the model's spelling of a name, blanks included, and fails the test by name when the
  // model lacks it.
  auto find = [&](const std::string &name) {
    int i = Pronun_FindPhoneme(m, name);
    EXPECT_GE(i, 0) << name;
    return i;
  };
  std::vector<Pronun4_Phrase> phrases;
  std::vector<Pronun4_Token> tokens;
  std::vector<Pronun4_Word> words;
  std::vector<Pronun4_Syllable> syllables;
  std::vector<Pronun4_Phoneme> phonemes;
  std::vector<Pronun4_Phone> phones;
  // Children are appended to flat vectors as they are met, so a parent's start is the vector's
  // size before its children and its end is the size after them minus one. Ends are inclusive,
  // hence a syllable in a spec needs at least one phoneme.
  for (const std::string &phr : Split(spec, " // ")) {
  Pronun4_Phrase phrase{};
  phrase.type = PRONUN4_STATEMENT;
  phrase.tokenStart = static_cast<uint16_t>(tokens.size());
  for (const std::string &w : Split(phr, " / ")) {
    Pronun4_Word word{};
    word.accent = 255;
    // One token is made per word, so the next word's index serves as its token's index too.
    word.token = static_cast<uint16_t>(words.size());
    word.syllableStart = static_cast<uint16_t>(syllables.size());
    word.phonemeStart = static_cast<uint16_t>(phonemes.size());
    for (std::string sy : Split(w, " . ")) {
      Pronun4_Syllable syl{};
      syl.word = static_cast<uint16_t>(words.size());
      // The mark is cut off before the phonemes are read; left in place it would become part of
      // the first name, and "'A" is no phoneme.
      if (sy[0] == '\'') syl.stress = PRONUN4_STRESSED, sy = sy.substr(1);
      syl.phonemeStart = static_cast<uint16_t>(phonemes.size());
      int nucleus = -1;
      std::istringstream in(sy);
      std::string ph;
      for (int pos = 0; in >> ph; ++pos) {
        Pronun4_Phoneme pe{};
        pe.syllable = static_cast<uint16_t>(syllables.size());
        pe.syllPos = static_cast<uint16_t>(pos);
        pe.phoneStart = static_cast<uint16_t>(phones.size());
        // Only "+" splits into phones. "tc+th" gives the parts "tc" and "th", while "tc~th" stays
        // one part. The phoneme is looked up as "tc th" in both cases, which is why both joiners
        // are replaced in the next step.
        std::vector<std::string> parts = Split(ph, "+");
        pe.phIndex = static_cast<uint16_t>(find(Unblank(Unblank(ph, '+'), '~')));
        for (const std::string &part : parts) {
          Pronun4_Phone phone{};
          phone.phIndex = static_cast<uint16_t>(find(Unblank(part, '~')));
          phone.phoneme = static_cast<uint16_t>(phonemes.size());
          phone.duration = m->means[phone.phIndex];
          phones.push_back(phone);
        }
        pe.phoneEnd = static_cast<uint16_t>(phones.size() - 1);
        // The first phoneme that can be a nucleus wins; later ones in the same syllable are
        // ignored.
        if (nucleus < 0 && Pronun_IsNucleus(m, pe.phIndex)) nucleus = static_cast<int>(phonemes.size());
        phonemes.push_back(pe);
      }
      syl.phonemeEnd = static_cast<uint16_t>(phonemes.size() - 1);
      // A syllable with no nucleus, such as a lone "s", points at its last phoneme, so the index
      // still falls inside the syllable as Broken demands.
      syl.nucleus = static_cast<uint16_t>(nucleus >= 0 ? nucleus : syl.phonemeEnd);
      syllables.push_back(syl);
    }
    word.syllableEnd = static_cast<uint16_t>(syllables.size() - 1);
    word.phonemeEnd = static_cast<uint16_t>(phonemes.size() - 1);
    Pronun4_Token tok{};
    tok.phrase = static_cast<uint16_t>(phrases.size());
    tok.wordStart = tok.wordEnd = static_cast<uint16_t>(words.size());
    tokens.push_back(tok);
    words.push_back(word);
  }
  phrase.tokenEnd = static_cast<uint16_t>(tokens.size() - 1);
  phrases.push_back(phrase);
  }
  // The record and its arrays come from the library's allocator because Pronun_FreeUtt releases
  // them. Assigning an empty record next clears the fields that are not set below.
  auto *u = static_cast<Pronun4_Utt *>(XMALLOC(sizeof(Pronun4_Utt)));
  *u = Pronun4_Utt{};
  u->sentenceSz = 1;
  u->sentence = static_cast<char *>(XMALLOC(1));
  u->sentence[0] = 0;
  u->phraseSz = static_cast<uint16_t>(phrases.size());
  u->phrases = Copy(phrases);
  u->tokenSz = static_cast<uint16_t>(tokens.size());
  u->tokens = Copy(tokens);
  u->wordSz = static_cast<uint16_t>(words.size());
  u->words = Copy(words);
  u->syllableSz = static_cast<uint16_t>(syllables.size());
  u->syllables = Copy(syllables);
  u->phonemeSz = static_cast<uint16_t>(phonemes.size());
  u->phonemes = Copy(phonemes);
  u->phoneSz = static_cast<uint16_t>(phones.size());
  u->phones = Copy(phones);
  // This has to come last. The durations and nuclei above were looked up by model index, and after
  // this step phIndex counts in the utterance's own name table instead.
  if (names) {
    for (int i = 0; i < u->phonemeSz; ++i)
      u->phonemes[i].phIndex = static_cast<uint16_t>(Pronun_UttNameIndex(u, Pronun_PhonemeName(m, u->phonemes[i].phIndex)));
    for (int i = 0; i < u->phoneSz; ++i)
      u->phones[i].phIndex = static_cast<uint16_t>(Pronun_UttNameIndex(u, Pronun_PhonemeName(m, u->phones[i].phIndex)));
  }
  // Only phones were given durations so far; the phoneme, phrase and utterance times that Broken
  // compares come from this call.
  Pronun_UttTimes(u);
  return u;
}

// The same phIndex means different things in the two kinds of utterance, and a non-empty name
// table is what tells them apart. Reading names through here lets one expected string serve both.
const char *Name(const Pronun3_Constant *m, const Pronun4_Utt *u, int phIndex) {
  return u->nameCount ? Pronun_UttName(u, phIndex) : Pronun_PhonemeName(m, phIndex);
}

// The phones by name, " / " between words.
std::string Phones(const Pronun3_Constant *m, const Pronun4_Utt *u) {
  std::string out;
  int word = -1;
  for (int i = 0; i < u->phoneSz; ++i) {
    // A phone knows only its phoneme, so its word is reached by way of phoneme and syllable.
    // Phrase breaks also print as " / ", since a new phrase starts a new word. Syllable breaks and
    // stress do not show, and "tc th" reads the same whether it is one phone or two.
    const int w = u->syllables[u->phonemes[u->phones[i].phoneme].syllable].word;
    if (i) out += w != word ? " / " : " ";
    word = w;
    out += Name(m, u, u->phones[i].phIndex);
  }
  return out;
}

// What breaks the tree's links, ranges, positions or times; empty when nothing.
std::string Broken(const Pronun4_Utt *u) {
  std::ostringstream why;
  // Checks one level of the tree: the parents' ranges must follow each other without gap or
  // overlap, cover the children exactly, and each child must link back to its parent. The
  // accessors are passed in, so the same code serves all five levels.
  auto ranges = [&](const char *what, int nparent, auto start, auto end, int nchild, auto link) {
    int at = 0;
    for (int j = 0; j < nparent; ++j) {
      // An empty range at the very start has the end 0 - 1, which an unsigned 16-bit field stores
      // as 65535. It is read back as -1 here, so that it is reported as a parent without children
      // and not as a huge range.
      const int s = start(j), e = static_cast<int16_t>(end(j)) == -1 && s == 0 ? -1 : end(j);
      if (e < s) {
        why << what << " " << j << " has no children; ";
        continue;
      }
      if (s != at) why << what << " " << j << " starts at " << s << ", not " << at << "; ";
      // Stopping at nchild keeps a wrong end from reading past the child array; the wrong end is
      // still reported, because the count covered then differs from nchild.
      for (int c = s; c <= e && c < nchild; ++c)
        if (link(c) != j) why << what << " " << j << " holds a child of " << link(c) << "; ";
      at = e + 1;
    }
    if (at != nchild) why << what << "s cover " << at << " of " << nchild << "; ";
  };
  ranges("phrase", u->phraseSz, [&](int j) { return u->phrases[j].tokenStart; },
         [&](int j) { return u->phrases[j].tokenEnd; }, u->tokenSz, [&](int c) { return u->tokens[c].phrase; });
  ranges("token", u->tokenSz, [&](int j) { return u->tokens[j].wordStart; }, [&](int j) { return u->tokens[j].wordEnd; },
         u->wordSz, [&](int c) { return u->words[c].token; });
  ranges("word", u->wordSz, [&](int j) { return u->words[j].syllableStart; },
         [&](int j) { return u->words[j].syllableEnd; }, u->syllableSz, [&](int c) { return u->syllables[c].word; });
  ranges("syllable", u->syllableSz, [&](int j) { return u->syllables[j].phonemeStart; },
         [&](int j) { return u->syllables[j].phonemeEnd; }, u->phonemeSz,
         [&](int c) { return u->phonemes[c].syllable; });
  ranges("phoneme", u->phonemeSz, [&](int j) { return u->phonemes[j].phoneStart; },
         [&](int j) { return u->phonemes[j].phoneEnd; }, u->phoneSz, [&](int c) { return u->phones[c].phoneme; });
  for (int w = 0; w < u->wordSz; ++w) {
    const Pronun4_Word &wd = u->words[w];
    // A word stores its phoneme range as well as its syllable range, so an edit that moves one
    // must move the other.
    if (wd.phonemeStart != u->syllables[wd.syllableStart].phonemeStart ||
        wd.phonemeEnd != u->syllables[wd.syllableEnd].phonemeEnd)
      why << "word " << w << " phonemes are not its syllables'; ";
  }
  for (int s = 0; s < u->syllableSz; ++s)
    if (u->syllables[s].nucleus < u->syllables[s].phonemeStart || u->syllables[s].nucleus > u->syllables[s].phonemeEnd)
      why << "syllable " << s << " nucleus outside; ";
  // End times run on through the whole utterance and do not restart at a word or phrase. Phonemes
  // lasting 40, 91 and 41 must end at 40, 131 and 172.
  int32_t end = 0;
  for (int i = 0; i < u->phonemeSz; ++i) {
    const Pronun4_Phoneme &p = u->phonemes[i];
    if (p.syllPos != i - u->syllables[p.syllable].phonemeStart) why << "phoneme " << i << " syllPos; ";
    int32_t sum = 0;
    for (int k = p.phoneStart; k <= p.phoneEnd; ++k) sum += u->phones[k].duration;
    if (sum != p.duration) why << "phoneme " << i << " lasts " << p.duration << ", its phones " << sum << "; ";
    end += p.duration;
    if (p.waveEndTime != end) why << "phoneme " << i << " ends at " << p.waveEndTime << "; ";
  }
  int32_t total = 0;
  for (int i = 0; i < u->phoneSz; ++i) total += u->phones[i].duration;
  if (u->duration != total) why << "utterance lasts " << u->duration << ", its phones " << total << "; ";
  // Only the last phrase's end is compared, and it must equal the sum of all phones.
  if (u->phraseSz && u->phrases[u->phraseSz - 1].waveEndTime != total) why << "last phrase end; ";
  return why.str();
}

// Each test gets a fresh English model with the flap phonemes; tests that need another model make
// and free it themselves.
struct Rules : ::testing::Test {
  Pronun3_Constant *m = nullptr;
  void SetUp() override { m = MakeModel("en_us", true); }
  void TearDown() override { Pronun_Free(m); }

  // The phones after the rules with one rule set to mode.
  std::string Apply(const Pronun3_Constant *model, const std::string &spec, int rule, int mode, bool names = false) {
    Pronun4_Utt *u = Build(model, spec, names);
    // Zero leaves a rule off, so only the rule under test can act. A negative rule number sets
    // none, which leaves just the merging of repeated phones.
    uint8_t settings[PRONUN4_RULES] = {};
    if (rule >= 0) settings[rule] = static_cast<uint8_t>(mode);
    Pronun_ApplyBuiltinRules(model, u, settings);
    // Both strings are taken before the utterance is freed. A damaged tree is added to the
    // returned text, so a plain comparison with the expected phones fails and shows the reason.
    std::string out = Phones(model, u), broken = Broken(u);
    Pronun_FreeUtt(u);
    return broken.empty() ? out : out + " BROKEN: " + broken;
  }
};

const int kOb = PRONUN_RULE_OBLIGATORY, kOpt = PRONUN_RULE_OPTIONAL;

// An obligatory rule replaces or drops phones outright. An optional one keeps both readings: "( x
// | y )" for a choice and "[ x ]" for phones that may be left out. For "A kc+kh / tc+th A" stop
// reduction thus gives "A kc / th A" when obligatory, where the first release and the second
// closure go, but "A [ kc kh ] / tc th A" when optional.
TEST_F(Rules, EachRuleObligatoryAndOptional) {
  // The input uses Build's notation and the output that of Phones, so stress marks, syllable
  // points and joiners appear on the left only. A case can therefore differ from another in its
  // input alone, as "tc~th" and "tc+th" do under the nasal tap.
  struct Case {
    int rule, mode;
    const char *in, *out;
  } cases[] = {
      // Flap: one stop phone, a split stop, a lone release; after a vowel only.
      {PRONUN_FLAP, kOb, "'A tc~th ax", "A th_\\( ax"},
      {PRONUN_FLAP, kOb, "'A dc~d ax", "A d_\\( ax"},
      {PRONUN_FLAP, kOb, "'A / tc+th ax", "A / th_\\( ax"},
      {PRONUN_FLAP, kOb, "'A d . ax", "A d_\\( ax"},
      {PRONUN_FLAP, kOb, "s tc~th ax", "s tc th ax"},
      {PRONUN_FLAP, kOpt, "'A tc~th ax", "A ( tc th | th_\\( ) ax"},
      {PRONUN_FLAP, kOpt, "'A dc+d ax", "A ( dc d | d_\\( ) ax"},
      // Syllabic consonants: "&" and m, n, l, N before a pause, "*" or a vowel.
      {PRONUN_SYLLABIFY, kOb, "& n / .pau", "n= / .pau"},
      {PRONUN_SYLLABIFY, kOb, "s & l A", "s l= A"},
      {PRONUN_SYLLABIFY, kOb, "s & 9r A", "s & 9r A"},
      {PRONUN_SYLLABIFY, kOpt, "& n / .pau", "( & n | n= ) / .pau"},
      {PRONUN_SYLLABIFY, kOpt, "s & m A", "s ( & m | m= ) A"},
      // The opening mark joins the phoneme before the "&", here the word before.
      {PRONUN_SYLLABIFY, kOpt, "'A s / & n / .pau", "A s ( / & n | n= ) / .pau"},
      // Nasal tap: stressed vowel, "n", a "th" stop, unstressed vowel.
      {PRONUN_NASALTAP, kOb, "'A n . tc~th ax", "A n_\\( ax"},
      {PRONUN_NASALTAP, kOb, "'A n . tc+th ax", "A n_\\( ax"},
      {PRONUN_NASALTAP, kOb, "A n . tc~th ax", "A n tc th ax"},
      {PRONUN_NASALTAP, kOb, "'A n . 'tc~th ax", "A n tc th ax"},
      {PRONUN_NASALTAP, kOpt, "'A n . tc+th ax", "A ( n tc th | n_\\( ) ax"},
      // Stop reduction: two closure-release pairs, two stops, nasal closure release.
      {PRONUN_STOPREDUX, kOb, "A kc+kh / tc+th A", "A kc / th A"},
      {PRONUN_STOPREDUX, kOpt, "A kc+kh / tc+th A", "A [ kc kh ] / tc th A"},
      {PRONUN_STOPREDUX, kOb, "A kc~kh tc~th dc~d A", "A dc d A"},
      {PRONUN_STOPREDUX, kOpt, "A kc~kh tc~th A", "A [ kc kh ] tc th A"},
      {PRONUN_STOPREDUX, kOb, "A n tc+th A", "A n th A"},
      {PRONUN_STOPREDUX, kOpt, "A n tc+th A", "A n [ tc ] th A"},
      // Final release: the last phone, or before ".pau".
      {PRONUN_FINALRELEASE, kOb, "A tc+th / .pau", "A tc / .pau"},
      {PRONUN_FINALRELEASE, kOb, "A kc+kh", "A kc"},
      {PRONUN_FINALRELEASE, kOb, "A tc+th A", "A tc th A"},
      {PRONUN_FINALRELEASE, kOpt, "A tc+th / .pau", "A tc [ th ] / .pau"},
      // Palatalization before "j"; an unstressed "j" before another phone goes.
      {PRONUN_PALATALIZATION, kOb, "'A tc~th / j ax", "A tSc tS / ax"},
      {PRONUN_PALATALIZATION, kOb, "'A dc+d / j ax", "A dZc dZ / ax"},
      {PRONUN_PALATALIZATION, kOb, "'A s / 'j A", "A S / j A"},
      {PRONUN_PALATALIZATION, kOb, "'A z / j", "A Z / j"},
      {PRONUN_PALATALIZATION, kOpt, "'A tc~th / j ax", "A ( tSc tS | tc th ) / [ j ] ax"},
      {PRONUN_PALATALIZATION, kOpt, "'A tc+th / 'j A", "A ( tSc tS | tc th ) / j A"},
      // R-colouring: an unstressed "3r" not before "&".
      {PRONUN_RETROFLEXREDUX, kOb, "'A . 3r / .pau", "A & / .pau"},
      {PRONUN_RETROFLEXREDUX, kOb, "'A . 3r &", "A 3r &"},
      {PRONUN_RETROFLEXREDUX, kOb, "A . '3r", "A 3r"},
      {PRONUN_RETROFLEXREDUX, kOpt, "'A . 3r / .pau", "A ( & | 3r ) / .pau"},
      // Glide reduction: "9r" after a vowel, not before a vowel or syllabic.
      {PRONUN_GLIDEREDUX, kOb, "'A 9r / .pau", "A / .pau"},
      {PRONUN_GLIDEREDUX, kOb, "'A 9r", "A"},
      {PRONUN_GLIDEREDUX, kOb, "'A 9r / A", "A 9r / A"},
      {PRONUN_GLIDEREDUX, kOb, "'A 9r n=", "A 9r n="},
      {PRONUN_GLIDEREDUX, kOpt, "'A 9r / .pau", "A [ 9r ] / .pau"},
  };
  // Every case runs on a newly built utterance both times, since the rules change the tree in
  // place.
  for (const Case &c : cases) {
    EXPECT_EQ(Apply(m, c.in, c.rule, c.mode), c.out) << "rule " << c.rule << " mode " << c.mode << ": " << c.in;
    // The same on a finished utterance, whose phones name its own table.
    EXPECT_EQ(Apply(m, c.in, c.rule, c.mode, true), c.out) << "named: " << c.in;
  }
}

TEST_F(Rules, WithoutTheFlapPhonemesOrInOtherLanguagesNothingChanges) {
  // The model lacks the three tap phonemes, so the rules have nothing to put in the stop's place.
  // The phones must come out as they went in, for the optional mode too, where no half-made group
  // may be left behind.
  Pronun3_Constant *plain = MakeModel("en_us", false);
  EXPECT_EQ(Apply(plain, "'A tc~th ax", PRONUN_FLAP, kOb), "A tc th ax");
  EXPECT_EQ(Apply(plain, "'A dc~d ax", PRONUN_FLAP, kOpt), "A dc d ax");
  EXPECT_EQ(Apply(plain, "'A n . tc~th ax", PRONUN_NASALTAP, kOb), "A n tc th ax");
  Pronun_Free(plain);
  // Language 1: no rule and no merge, only the times.
  Pronun3_Constant *french = MakeModel("fr", true);
  // Each pair holds an input that the English model would change and the phones expected here. The
  // last one, "A s / s A", is there for the merge, which gives "A / s A" in English.
  const char *unchanged[][2] = {{"'A tc~th ax", "A tc th ax"},
                                {"& n / .pau", "& n / .pau"},
                                {"A kc+kh / tc+th A", "A kc kh / tc th A"},
                                {"'A tc~th / j ax", "A tc th / j ax"},
                                {"A s / s A", "A s / s A"}};
  // Every input is tried with every rule, not just the one it was written for.
  for (auto &c : unchanged)
    for (int rule = 0; rule < PRONUN4_RULES; ++rule) EXPECT_EQ(Apply(french, c[0], rule, kOb), c[1]) << c[0];
  Pronun_Free(french);
  // German runs the rules.
  Pronun3_Constant *german = MakeModel("de", true);
  EXPECT_EQ(Apply(german, "'A tc~th ax", PRONUN_FLAP, kOb), "A th_\\( ax");
  Pronun_Free(german);
}

// Of two equal neighbours the earlier one goes, also across a word break: "A s / s A" keeps the
// "s" of the second word. Vowels and syllabic consonants stay doubled, as each carries a syllable
// of its own.
TEST_F(Rules, RepeatedPhonesMergeExceptNuclei) {
  EXPECT_EQ(Apply(m, "A s / s A", -1, 0), "A / s A");
  EXPECT_EQ(Apply(m, "A s s s A", -1, 0), "A s A");
  EXPECT_EQ(Apply(m, "A . A / n= n=", -1, 0), "A A / n= n=");
}

TEST_F(Rules, RemovedPhonesTakeEmptiedRecordsAndKeepTheirDurations) {
  // The merge empties the middle phrase's pause: its phoneme, syllable, word, token and phrase go.
  Pronun4_Utt *u = Build(m, ".pau // 'A s // .pau // .pau");
  // Null settings are accepted and the merge still runs, which the two pauses at the end show.
  Pronun_ApplyBuiltinRules(m, u, nullptr);
  EXPECT_EQ(Phones(m, u), ".pau / A s / .pau");
  // Four phrases went in. The counts at each level must drop together, or a parent without
  // children would remain.
  EXPECT_EQ(u->phraseSz, 3);
  EXPECT_EQ(u->tokenSz, 3);
  EXPECT_EQ(u->wordSz, 3);
  EXPECT_EQ(Broken(u), "");
  Pronun_FreeUtt(u);
  // A flap keeps the stop's first phone and its duration; what is put in lasts nothing.
  const int A = Pronun_FindPhoneme(m, "A"), tc = Pronun_FindPhoneme(m, "tc"), ax = Pronun_FindPhoneme(m, "ax");
  uint8_t settings[PRONUN4_RULES] = {};
  for (int mode : {kOb, kOpt}) {
    settings[PRONUN_FLAP] = static_cast<uint8_t>(mode);
    u = Build(m, "'A / tc+th / ax");
    // The total is read before the rules run, because they rewrite the times along with the
    // phones.
    const int32_t before = u->duration, th = m->means[Pronun_FindPhoneme(m, "th")];
    Pronun_ApplyBuiltinRules(m, u, settings);
    // Obligatory, the release "th" is removed and its time goes with it: phones of 40, 45, 46 and
    // 41 add up to 172 before and 126 after. Optional, all the old phones remain and the total is
    // unchanged.
    EXPECT_EQ(u->duration, mode == kOb ? before - th : before);
    // The closure's duration sits at index 1 in "A th_\( ax", where the flap took its place, and
    // at index 2 in "A ( tc th | th_\( ) ax", behind the opening mark.
    EXPECT_EQ(u->phones[mode == kOb ? 1 : 2].duration, m->means[tc]);
    EXPECT_EQ(u->duration, m->means[A] + m->means[tc] + m->means[ax] + (mode == kOb ? 0 : th));
    EXPECT_EQ(Broken(u), "");
    // The group stays in the stop's word, the flap included.
    EXPECT_EQ(Phones(m, u), mode == kOb ? "A / th_\\( / ax" : "A / ( tc th | th_\\( ) / ax");
    // Marks are known by their flags. The flap counts as added only in the optional mode; in the
    // obligatory one it stands for the closure and keeps that duration.
    for (int i = 0; i < u->phoneSz; ++i) {
      const bool added = u->phones[i].flags != PRONUN4_SOUND ||
                         (mode == kOpt && Pronun_FindPhoneme(m, "th_\\(") == u->phones[i].phIndex);
      if (added) {
        EXPECT_EQ(u->phones[i].duration, 0) << i;
      }
    }
    Pronun_FreeUtt(u);
  }
}

TEST_F(Rules, InsertAndDeleteOnePhone) {
  Pronun4_Utt *u = Build(m, ".pau / 'A s / .pau");
  const int j = Pronun_FindPhoneme(m, "j");
  // The fourth argument chooses the owner when the new phone lies between two words: 1 gives it to
  // the phone before, 0 to the phone now at that index.
  ASSERT_EQ(Pronun_InsertPhone(m, u, 1, 1, j, 0), 0);  // joins the phone before
  EXPECT_EQ(Phones(m, u), ".pau j / A s / .pau");
  ASSERT_EQ(Pronun_InsertPhone(m, u, 0, 1, j, 0), 0);  // nothing before: joins the phone there
  ASSERT_EQ(Pronun_InsertPhone(m, u, 3, 0, j, 0), 0);
  EXPECT_EQ(Phones(m, u), "j .pau j / j A s / .pau");
  // An index equal to phoneSz appends. No phone stands there to join, so the last one's phoneme
  // takes it although the argument is 0.
  ASSERT_EQ(Pronun_InsertPhone(m, u, u->phoneSz, 0, j, 0), 0);
  EXPECT_EQ(Phones(m, u), "j .pau j / j A s / .pau j");
  // Inserting widens an existing phoneme and makes no new one. Phoneme 0 holds phones 0 to 2 ("j
  // .pau j"), so "A" now covers 3 and 4.
  EXPECT_EQ(u->phonemes[1].phoneStart, 3);
  EXPECT_EQ(u->phonemes[1].phoneEnd, 4);
  // One past the append position and any negative index are refused with -1, and the tree check
  // below must still pass.
  EXPECT_EQ(Pronun_InsertPhone(m, u, u->phoneSz + 1, 0, j, 0), -1);
  EXPECT_EQ(Pronun_InsertPhone(m, u, -1, 0, j, 0), -1);
  // The times are worked out anew before the check, since Broken compares them with the phones.
  Pronun_UttTimes(u);
  EXPECT_EQ(Broken(u), "");
  // Deleting the last phone of a word takes its phoneme, syllable, word and token.
  for (int k = 0; k < 3; ++k) Pronun_DeletePhone(m, u, 0);
  // Index 0 was deleted three times because the rest moves down after each call; "j", ".pau" and
  // "j" are gone.
  EXPECT_EQ(Phones(m, u), "j A s / .pau j");
  EXPECT_EQ(u->wordSz, 2);
  EXPECT_EQ(u->tokenSz, 2);
  // Removing a phoneme shifts the ones behind it, so the stored nucleus has to move too: "A" was
  // phoneme 1 and is now phoneme 0.
  EXPECT_STREQ(Pronun_PhonemeName(m, u->phonemes[u->syllables[0].nucleus].phIndex), "A");
  // An index past the last phone must leave the tree whole.
  Pronun_DeletePhone(m, u, 99);
  Pronun_UttTimes(u);
  EXPECT_EQ(Broken(u), "");
  Pronun_FreeUtt(u);
}

// Marks come as ( … | … ) and [ … ], never nested across each other.
bool Balanced(const Pronun3_Constant *m, const Pronun4_Utt *u) {
  // Serves as a stack of the marks still open. "|" needs a "(" on top but does not close it, and a
  // closing mark must match the top one, so "( [ ) ]" is refused.
  std::string open;
  for (int i = 0; i < u->phoneSz; ++i) {
    const std::string n = Name(m, u, u->phones[i].phIndex);
    if (n == "(" || n == "[") open += n;
    else if (n == "|" && (open.empty() || open.back() != '(')) return false;
    else if (n == ")" && (open.empty() || open.back() != '(')) return false;
    else if (n == "]" && (open.empty() || open.back() != '[')) return false;
    // The checks above have returned already if the stack was empty or the mark did not match, so
    // there is an element to remove.
    if (n == ")" || n == "]") open.pop_back();
  }
  return open.empty();
}

TEST_F(Rules, SeededPhoneStringsUnderAllSettingsKeepTheTreeWhole) {
  // Whatever runs, the tree stays consistent, the marks balanced, and a finished
  // utterance comes out as the one being built.
  const std::vector<std::string> pick = {"A", "ax", "&", "tc~th", "tc+th", "dc+d", "d", "th", "kc+kh", "n", "m",
                                         "l", "N", "3r", "9r", "j", "s", "z", ".pau", "n=", "pc", "ph"};
  // The fixed seed makes a failure repeatable. Plain remainders are used below because the
  // standard fixes the numbers mt19937 yields, but not those of its distribution classes.
  std::mt19937 rng(44);
  int changed = 0;
  for (int run = 0; run < 400; ++run) {
    std::string spec;
    const int words = 1 + static_cast<int>(rng() % 4);
    for (int w = 0; w < words; ++w) {
      // Two breaks in three are word breaks, the rest start a new phrase.
      if (w) spec += rng() % 3 ? " / " : " // ";
      const int syllables = 1 + static_cast<int>(rng() % 2);
      for (int s = 0; s < syllables; ++s) {
        if (s) spec += " . ";
        if (rng() % 2) spec += "'";
        const int n = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < n; ++k) spec += (k ? " " : "") + pick[rng() % pick.size()];
      }
    }
    uint8_t settings[PRONUN4_RULES];
    // Each rule is independently set to 0, 1 or 2, so rules also meet the marks and phones that
    // others have left.
    for (uint8_t &v : settings) v = static_cast<uint8_t>(rng() % 3);
    std::string out[2];
    // The first pass uses model indices, the second the utterance's own names; both start from the
    // same spec and settings.
    for (int named = 0; named < 2; ++named) {
      Pronun4_Utt *u = Build(m, spec, named == 1);
      const std::string before = Phones(m, u);
      Pronun_ApplyBuiltinRules(m, u, settings);
      EXPECT_EQ(Broken(u), "") << spec;
      if (named) {
        // Pronun_CheckUtt returns null when it has no complaint; it is asked only about the
        // utterance with its own name table.
        EXPECT_EQ(Pronun_CheckUtt(u), nullptr) << spec;
      }
      EXPECT_TRUE(Balanced(m, u)) << spec << " -> " << Phones(m, u);
      out[named] = Phones(m, u);
      // Counted in the first pass alone, so that a run adds at most one.
      changed += named == 0 && out[0] != before;
      Pronun_FreeUtt(u);
    }
    EXPECT_EQ(out[0], out[1]) << spec;
  }
  // Guards against an empty success: if the rules hardly ever fired, all the checks above would
  // pass without testing much. More than half of the 400 runs must change their phones.
  EXPECT_GT(changed, 200);
}
}  // namespace
