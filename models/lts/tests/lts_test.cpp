// The shipped letter-to-sound model: it gives every lexicon word wamerican
// holds as the lexicon has it, generalises to held-out words, reads back the
// same in a new process, and the quick steps of its making, rerun from the
// Debian lexicon, give the committed files byte for byte.
#include <gtest/gtest.h>
#include <tcl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "glossaly_run.h"
#include "harness.h"
#include "mx_fixture.h"
#include "obj.h"
#include "pronunpkg.h"

namespace {

const char kLexicon[] = "/usr/share/festival/dicts/cmu/cmudict-0.4.out";
const char kWords[] = "/usr/share/dict/american-english";

// Empty fields between separators are kept, but a separator at the end adds none, and an empty
// string gives an empty vector: "a||b" gives three items, "a\n" split at newlines gives one.
std::vector<std::string> Split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

// prepare.py's outputs, made once for every test here.
struct Prepared {
  // Kept with the parsed lists because LtsRebuild reads more of prepare.py's files from this
  // folder.
  th::TempDir dir;
  std::vector<std::pair<std::string, std::vector<std::string>>> candidates;  // word, its entries
  std::vector<std::pair<std::string, std::vector<std::string>>> heldout;
  // Empty when prepare.py succeeded. Tests must check it before they use the lists.
  std::string error;
};

// The first call runs prepare.py and later calls return the same object. p is set before the run,
// so a failure is remembered as well and the script is not started again for each test.
Prepared &Lexicon() {
  static std::unique_ptr<Prepared> p;
  if (p) return *p;
  p = std::make_unique<Prepared>();
  th::RunResult r = th::Run(PYTHON3, {LTS_DIR "/prepare.py", kLexicon, LTS_DIR "/cmu_symbols.tsv", kWords,
                                      p->dir.path().string()},
                            p->dir.path());
  if (r.status != 0) {
    p->error = "prepare.py: " + r.err + " (festlex-cmu and wamerican are needed)";
    return *p;
  }
  for (const std::string &line : Split(th::ReadFile(p->dir.path() / "entries.txt"), '\n')) {
    std::vector<std::string> f = Split(line, '\t');
    // Starts a new candidate only when the word changes, so this relies on a word's lines being
    // adjacent. The entries keep the file's order, which matters because the lexicon test compares
    // with entries[0].
    if (p->candidates.empty() || p->candidates.back().first != f[0]) p->candidates.push_back({f[0], {}});
    p->candidates.back().second.push_back(f[2]);
  }
  for (const std::string &line : Split(th::ReadFile(p->dir.path() / "heldout.txt"), '\n')) {
    std::vector<std::string> f = Split(line, '\t');
    // The second field holds all accepted pronunciations, separated by '|'.
    p->heldout.push_back({f[0], Split(f[1], '|')});
  }
  return *p;
}

// Phones only: no syllable boundaries, no stress digits.
std::vector<std::string> Phones(const std::string &pron) {
  std::vector<std::string> out;
  for (std::string p : Split(pron, ' ')) {
    if (p.empty() || p == ".") continue;
    // "oU1" becomes "oU", while "3r" is untouched because its digit is not last. The size check
    // keeps a symbol that is a lone digit from becoming empty.
    if (p.size() > 1 && (p.back() == '1' || p.back() == '2')) p.pop_back();
    out.push_back(p);
  }
  return out;
}

// Levenshtein distance, each insertion, deletion or substitution costing 1, kept in a single row.
// For a = k & t and b = k t the row goes from 0 1 2 to 1 0 1, then 2 1 1, then 3 2 1, so the
// distance is 1.
size_t EditDistance(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // row[j] still holds the previous row's value here. It is saved before the overwrite because
      // the next column needs it as its diagonal.
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// What walk_model.py prints of a model, from the record itself.
std::string Summary(const Pronunx_Model *m) {
  // Gives the count and the sum modulo 2^32. The cast makes signed entries wrap the same way: -1
  // adds 4294967295.
  auto sum = [](const auto *v, size_t n) {
    uint32_t t = 0;
    for (size_t i = 0; i < n; ++i) t += static_cast<uint32_t>(v[i]);
    return std::to_string(n) + " " + std::to_string(t);
  };
  const char *pool = reinterpret_cast<const char *>(m->pool);
  std::ostringstream o;
  // The text is compared with walk_model.py's output as a whole, so labels, spacing and order here
  // have to change together with that script.
  o << "type pronunx/constant1\nreserved " << m->reserved0 << " " << m->reserved1 << "\ngraphemes "
    << int(m->ngraphemes) << "\nbuckets " << m->nbuckets << "\nrewrites " << m->nrewrites << "\nelements "
    << m->nelements << "\npseudo " << int(m->npseudo) << "\nsymbols " << int(m->nsymbols) << "\npool "
    << m->poolSize << "\ngrapheme codes";
  for (int g = 0; g < m->ngraphemes; ++g) o << " " << m->graphemes[g];
  o << "\nsymbol names";
  // names holds offsets into the pool, where each name is a NUL-terminated string.
  for (int s = 0; s < m->nsymbols; ++s) o << " " << pool + m->names[s];
  o << "\npseudo";
  for (int k = 0; k < m->npseudo; ++k) {
    o << " ";
    // A pseudo-phoneme is a run of symbol codes in the pool ended by 255, printed with commas:
    // bytes 4, 7, 255 give "4,7". Without the int cast the codes would print as characters.
    for (const uint8_t *e = m->pool + m->pseudo[k]; *e != 255; ++e) o << (e == m->pool + m->pseudo[k] ? "" : ",") << int(*e);
  }
  for (int g = 0; g < m->ngraphemes; ++g) {
    const Pronunx_Rules &r = m->rules[g];
    o << "\nrules " << g << " " << r.count << " " << r.poolSize << " " << sum(r.left, r.count) << " "
      << sum(r.length, r.count) << " " << sum(r.output, r.count) << " " << sum(r.context, r.count) << " "
      << sum(r.pool, r.poolSize);
  }
  long entries = 0;
  uint32_t heads = 0;
  for (int b = 0; b < m->nbuckets; ++b) {
    entries += m->buckets[b].count;
    for (int i = 0; i < m->buckets[b].count; ++i) heads += static_cast<uint32_t>(m->buckets[b].heads[i]);
  }
  o << "\nexception entries " << entries << " heads " << heads;
  long L = 0, R = 0, sets = 0, items = 0, members = 0;
  for (int i = 0; i < m->nrewrites; ++i) {
    const Pronunx_Rewrite &w = m->rewrites[i];
    L += w.left, R += w.right;
    for (int k = 0; k < w.left; ++k) sets += w.sets[k];
    for (int k = 0; k < w.right; ++k) items += w.items[k];
  }
  for (int i = 0; i < m->nelements; ++i) {
    // The count is added along with the members, so an element with members 2 and 5 contributes 2
    // + 2 + 5 = 9.
    members += m->elements[i].count;
    for (int k = 0; k < m->elements[i].count; ++k) members += m->elements[i].members[k];
  }
  o << "\nrewrite " << L << " " << R << " " << sets << " " << items << "\nelement members " << members
    << "\npool bytes " << sum(m->pool, m->poolSize) << "\n";
  return o.str();
}

// espeak-ng's phonemes in our symbols: the phone set's map of its mnemonics
// (models/phoneset/espeak.tsv), its phones renamed to the letter-to-sound symbols.
std::map<std::string, std::vector<std::string>> EspeakMap() {
  // Keys are single phones or whole two-phone strings. A value may hold two phones, as "& l" does,
  // and these are split apart at the end; the empty value for ".pau" makes it vanish.
  const std::map<std::string, std::string> rename = {
      {"&r", "3r"}, {"tc", "t"},   {"N", "ng"},  {">i", ">I"}, {"bc b", "b"},   {"dc d", "d"},  {"dZc dZ", "dZ"},
      {"ei", "eI"}, {"gc g", "g"}, {"i:", "i"},  {"kc kh", "k"}, {"pc ph", "p"}, {"9r", "9"},  {"tc th", "t"},
      {"d_(", "t"}, {"tSc tS", "tS"}, {"l=", "& l"}, {"n=", "& n"}, {".pau", ""}};
  std::map<std::string, std::vector<std::string>> map;
  for (const std::string &line : Split(th::ReadFile(ESPEAK_MAP), '\n')) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = Split(line, '\t');
    std::string ours;
    for (const std::string &part : Split(f[1], ' ')) {
      if (part.empty()) continue;
      auto it = rename.find(part);
      // Every part is added with a space before it; the first space is cut off when the line is
      // stored.
      ours += " " + (it != rename.end() ? it->second : part);
    }
    // Two-phone stops are renamed whole.
    auto whole = rename.find(f[1]);
    // Replaces the result built part by part, which would be wrong for stops: "tc th" would give
    // "t th" from its parts, but as a whole it gives "t".
    if (whole != rename.end()) ours = " " + whole->second;
    map[f[0]] = Split(ours.empty() ? "" : ours.substr(1), ' ');
  }
  // The lexicon writes the r of r-coloured vowels and syllabic l as phones of their own.
  const std::pair<const char *, std::vector<std::string>> lexiconForms[] = {
      {"@L", {"&", "l"}}, {"o@", {">", "9"}}, {"O@", {">", "9"}}, {"A@", {"A", "9"}}, {"e@", {"E", "9"}},
      {"U@", {"U", "9"}}};
  // Runs after the file has been read, so that these forms override whatever the map says for the
  // same mnemonics.
  for (const auto &[mnemonic, phones] : lexiconForms) map[mnemonic] = phones;
  return map;
}

// A line of espeak-ng -x in our symbols: longest mnemonic first, stress marks dropped.
std::vector<std::string> FromEspeak(const std::map<std::string, std::vector<std::string>> &map,
                                    const std::string &line) {
  std::vector<std::string> out;
  for (size_t i = 0; i < line.size();) {
    size_t best = 0;
    // Tries lengths from four bytes down to one and stops at the first hit, so "o@" is taken as
    // one mnemonic, giving > and 9, before a lone "o" is tried.
    for (size_t n = std::min<size_t>(4, line.size() - i); n > 0 && !best; --n)
      if (map.count(line.substr(i, n))) best = n;
    if (!best) {
      // Stress marks and spaces are skipped here, one byte at a time. So is a phoneme missing from
      // the map, which then counts as a deletion in the comparison.
      ++i;
      continue;
    }
    for (const std::string &p : map.at(line.substr(i, best)))
      if (!p.empty()) out.push_back(p);
    i += best;
  }
  return out;
}

class Lts : public MxTest {
 protected:
  void SetUp() override {
    MxTest::SetUp();
    ASSERT_EQ(Pronun_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    // A failed prepare.py stops every test of this fixture here with its message, before any test
    // indexes the lists.
    ASSERT_EQ(Lexicon().error, "");
    // The variables m, p and rt stay set in the interpreter, and the tests use them in their own
    // scripts. The script's result is the first seven characters of the runtime's handle, which
    // show its type.
    ASSERT_EQ(Eval("set f [obfile open {" LTS_MODEL "}]; set m [obfile read $f pronun]; "
                   "set p [obfile read $f phonology]; obfile close $f; set rt [pronun init $m]; string range $rt 0 6"),
              "pronunx");
    // The runtime behind $rt itself, so the C++ calls and the Tcl commands in these tests answer
    // from the same object.
    rt_ = static_cast<Pronunx_Runtime *>(Obj_GetData(interp_, "pronunx/variable0", Eval("set rt").c_str()));
    ASSERT_TRUE(rt_);
  }
  // Looks a word up without a part of speech and drops the empty slots. A failed lookup gives the
  // one item "<error>", which equals no pronunciation and so shows up as a mismatch.
  std::vector<std::string> Get(const std::string &word) {
    std::vector<std::string> slots, out;
    if (Pronunx_Lookup(rt_, word.data(), word.size(), nullptr, true, &slots) < 0) return {"<error>"};
    for (const std::string &s : slots)
      if (!s.empty()) out.push_back(s);
    return out;
  }
  Pronunx_Runtime *rt_ = nullptr;
};

TEST_F(Lts, EveryLexiconWordOfWamericanAsTheLexiconHasIt) {
  const Prepared &lex = Lexicon();
  // Without a lower bound, an empty list would let the loop below pass having checked nothing.
  ASSERT_GT(lex.candidates.size(), 30000u);
  size_t wrong = 0;
  std::string examples;
  for (const auto &[word, entries] : lex.candidates) {
    std::vector<std::string> got = Get(word);
    // Only the first pronunciation has to agree; the word's other entries are not compared here.
    if (got.empty() || got[0] != entries[0]) {
      // All mismatches are counted, but only the first five are spelled out.
      if (++wrong <= 5) examples += word + ": " + (got.empty() ? "" : got[0]) + " / " + entries[0] + "\n";
    }
  }
  EXPECT_EQ(wrong, 0u) << examples;
  // The inventory as shipped: 28 graphemes, the 73 symbols and 5 pseudo-phonemes.
  const Pronunx_Model *m = rt_->model;
  EXPECT_EQ(m->ngraphemes, 28);
  EXPECT_EQ(m->nsymbols, 78);
  EXPECT_EQ(m->npseudo, 5);
  EXPECT_STREQ(reinterpret_cast<const char *>(m->pool), "en-us");
  EXPECT_EQ(Eval("pronun get $rt a"), "{. & .}");
  EXPECT_EQ(Eval("pronun get $rt a -pos noun"), "{. eI1 .}");
  // Compares printed forms: the phonology stored in the model file against one built afresh from
  // its specification.
  EXPECT_EQ(Eval("pronun printphonology $p"), Eval("pronun printphonology [pronun createphonology [read [open {"
                                                    PHONOLOGY_SPEC "}]]]"));
}

TEST_F(Lts, HeldOutWords) {
  const Prepared &lex = Lexicon();
  ASSERT_EQ(lex.heldout.size(), 2110u);
  size_t right = 0, errors = 0, phones = 0, exceptions = 0;
  for (const auto &[word, entries] : lex.heldout) {
    // A held-out word found among the stored exceptions would be looked up instead of predicted
    // and would flatter the accuracy. The count has to be 0 at the end.
    if (Pronunx_PartsOfSpeech(rt_, word.data(), word.size(), true) != 0) ++exceptions;
    std::string first = Get(word)[0];
    std::vector<uint8_t> b;
    ASSERT_TRUE(Pronunx_ToGraphemes(rt_, word.data(), word.size(), true, &b));
    // Applies the rules directly to the graphemes and expects the same string as the normal
    // lookup, so the two paths cannot drift apart.
    EXPECT_EQ(Pronunx_ApplyRules(rt_->model, b), first) << word << ": trying every rule in turn differs";
    std::vector<std::string> got = Phones(first);
    size_t best = SIZE_MAX, length = 0;
    for (const std::string &e : entries) {
      std::vector<std::string> want = Phones(e);
      size_t d = EditDistance(got, want);
      // The nearest of the accepted pronunciations counts, and its length goes into the total; on
      // a tie the first one stays. A word one phone off a five-phone entry adds 1 to errors and 5
      // to phones.
      if (d < best) best = d, length = want.size();
    }
    right += best == 0;
    errors += best;
    phones += length;
  }
  double wordAccuracy = 100.0 * right / lex.heldout.size(), phoneError = 100.0 * errors / phones;
  printf("held-out words: %zu, word accuracy %.1f %%, phone error %.1f %%\n", lex.heldout.size(), wordAccuracy,
         phoneError);
  // espeak-ng on the same words, measured the same way, for comparison only.
  th::TempDir dir;
  std::string text;
  // The full stop makes each word a sentence of its own, so that espeak-ng prints one line for
  // each. The lines are matched to words by index below, hence the check on their number.
  for (const auto &h : lex.heldout) text += h.first + ".\n";
  dir.Write("words.txt", text);
  th::RunResult r = th::Run(th::RequireTool("espeak-ng", "espeak-ng"), {"-q", "-x", "-v", "en-us", "-f", "words.txt"},
                            dir.path());
  std::vector<std::string> lines = Split(r.out, '\n');
  ASSERT_EQ(lines.size(), lex.heldout.size()) << r.err;
  const auto map = EspeakMap();
  size_t eRight = 0, eErrors = 0, ePhones = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> got = FromEspeak(map, lines[i]);
    size_t best = SIZE_MAX, length = 0;
    for (const std::string &e : lex.heldout[i].second) {
      std::vector<std::string> want = Phones(e);
      size_t d = EditDistance(got, want);
      if (d < best) best = d, length = want.size();
    }
    eRight += best == 0;
    eErrors += best;
    ePhones += length;
  }
  printf("espeak-ng on the same words: word accuracy %.1f %%, phone error %.1f %%\n",
         100.0 * eRight / lex.heldout.size(), 100.0 * eErrors / ePhones);
  // The limits come after both printouts, so the figures can be read even when one of them fails.
  // They apply to the model alone, not to espeak-ng.
  EXPECT_EQ(exceptions, 0u);
  EXPECT_GE(wordAccuracy, 55.0);
  EXPECT_LE(phoneError, 12.0);
}

// Another process reads the file: the same answers and the same packed bytes.
TEST_F(Lts, ReadBackInANewProcess) {
  const Prepared &lex = Lexicon();
  th::TempDir dir;
  std::string words;
  // Every 7th held-out word, 302 of the 2110, exercises the rules; every 97th lexicon word is
  // added below.
  for (size_t i = 0; i < lex.heldout.size(); i += 7) words += lex.heldout[i].first + "\n";
  for (size_t i = 0; i < lex.candidates.size(); i += 97) words += lex.candidates[i].first + "\n";
  dir.Write("words.txt", words);
  // The script writes its answers as text, one line per word, and the packed model with binary
  // translation, since newline or encoding conversion would alter its bytes.
  dir.Write("t.tcl", R"tcl(
package require Rtcl
package require Pronun
set f [obfile open [lindex $argv 0]]
set m [obfile read $f pronun]
obfile close $f
set rt [pronun init $m]
set in [open words.txt]
set out [open answers.txt w]
foreach w [split [string trim [read $in]] \n] { puts $out [pronun get $rt $w] }
close $out
set out [open packed.bin w]
fconfigure $out -translation binary
raw write $out [object pack $m]
close $out
exit 0
)tcl");
  th::RunResult r = gt::Glossaly(dir, {"t.tcl", LTS_MODEL});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string answers;
  for (const std::string &w : Split(words, '\n')) {
    // The expected line is built as a Tcl list so that it is quoted just as the script's output
    // is: the single pronunciation ". & ." becomes "{. & .}". The reference is taken before the
    // string is read and dropped afterwards, which frees the list.
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const std::string &s : Get(w)) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s.c_str(), -1));
    Tcl_IncrRefCount(list);
    answers += std::string(Tcl_GetString(list)) + "\n";
    Tcl_DecrRefCount(list);
  }
  // Compared inside EXPECT_TRUE, so a mismatch does not print both texts in full.
  EXPECT_TRUE(th::ReadFile(dir.path() / "answers.txt") == answers);
  ASSERT_EQ(Eval("set out [open {" + (dir.path() / "here.bin").string() +
                 "} w]; fconfigure $out -translation binary; raw write $out [object pack $m]; close $out"),
            "");
  std::string here = th::ReadFile(dir.path() / "here.bin");
  // Two empty files would be equal too, so the size is checked first.
  EXPECT_GT(here.size(), 100000u);
  EXPECT_TRUE(th::ReadFile(dir.path() / "packed.bin") == here);
  // An independent reader of the bytes sees every field as the record holds it.
  r = th::Run(PYTHON3, {LTS_DIR "/tests/walk_model.py", (dir.path() / "packed.bin").string()}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Summary(rt_->model));
}

// glossaly carries the model in its archive, where the lip-sync application loads it.
TEST(LtsInGlossaly, TheArchiveHoldsTheModel) {
  th::TempDir dir;
  // The path starts at the executable itself, since the archive is reached beneath it. The field
  // names are fetched while the file is open and printed first.
  dir.Write("t.tcl", R"tcl(
package require Rtcl
package require Pronun
set f [obfile open [file join [info nameofexecutable] apps lts_en_us_8.8.ob]]
set rt [pronun init [obfile read $f pronun]]
set fields [obfile fields $f]
obfile close $f
puts "$fields: [pronun get $rt hello] [pronun get $rt record -pos verb] [pronun get $rt record] [pronun getpos $rt record]"
exit 0
)tcl");
  th::RunResult r = gt::Glossaly(dir, {"t.tcl"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Homographs by part of speech, plain lookup giving the lexicon's first entry; parts of speech
  // in the order stored (noun, verb, then the plain copy).
  EXPECT_NE(r.out.find("pronun phonology: {. h & . l oU1 .} {. 9 & . k >1 9 d .} {. 9 E1 . k 3r d .} noun verb {}\n"),
            std::string::npos)
      << r.out;
}

// The quick steps again from the Debian lexicon: every committed file comes out
// the same; three rare graphemes learn their committed rules again.
TEST(LtsRebuild, CommittedFilesComeOutTheSame) {
  const Prepared &lex = Lexicon();
  // These are plain tests without the Lts fixture, so the check made in its SetUp has to be
  // repeated.
  ASSERT_EQ(lex.error, "");
  const std::string work = lex.dir.path().string();
  th::TempDir dir;
  th::RunResult r = th::Run(PYTHON3, {LTS_DIR "/make_rewrite.py", work + "/onsets.txt", "lts_rewrite.tcl"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(th::ReadFile(dir.path() / "lts_rewrite.tcl") == th::ReadFile(LTS_DIR "/lts_rewrite.tcl"));
  // aligned.tcl is not compared with anything; it stays in dir as the input for the training runs
  // at the end.
  r = gt::Glossaly(dir, {LTS_DIR "/align.tcl", work + "/train.tcl", "aligned.tcl"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Works from the committed rules, since only three graphemes are trained again below. The
  // entries come from the shared prepared folder, while the output goes to this test's own.
  r = gt::Glossaly(dir, {LTS_DIR "/exceptions.tcl", LTS_DIR "/lts_rules.tcl", LTS_DIR "/lts_rewrite.tcl",
                         work + "/entries.txt", "lts_exceptions.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(th::ReadFile(dir.path() / "lts_exceptions.txt") == th::ReadFile(LTS_DIR "/lts_exceptions.txt"));
  r = gt::Glossaly(dir, {LTS_DIR "/assemble.tcl", LTS_DIR "/lts_rules.tcl", LTS_DIR "/lts_rewrite.tcl",
                         LTS_DIR "/lts_exceptions.txt", PHONOLOGY_SPEC, "lts.ob"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(th::ReadFile(dir.path() / "lts.ob") == th::ReadFile(LTS_MODEL))
      << "archive/apps/lts_en_us_8.8.ob differs from what assemble.tcl makes of the committed sources";
  // Lines of lts_rules.tcl by grapheme: q, x and z (indices 18, 25, 27).
  std::map<std::string, std::string> committed;
  // A grapheme's line begins with '{', one character and a space, and is stored under that
  // character.
  for (const std::string &line : Split(th::ReadFile(LTS_DIR "/lts_rules.tcl"), '\n'))
    if (line.size() > 3 && line[0] == '{' && line[2] == ' ') committed[line.substr(1, 1)] = line;
  for (const char *g : {"18", "25", "27"}) {
    r = gt::Glossaly(dir, {LTS_DIR "/train.tcl", "aligned.tcl", g, "8", std::string("rules") + g});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string got = th::ReadFile(dir.path() / (std::string("rules") + g));
    // Has to stop the test here, because substr(1, 1) on an empty string throws.
    ASSERT_FALSE(got.empty());
    // Split removed the newline, so it is put back. A grapheme without a committed line yields an
    // empty string from the map, and the comparison fails.
    EXPECT_TRUE(got == committed[got.substr(1, 1)] + "\n") << "grapheme " << got.substr(1, 1);
  }
}

}  // namespace
