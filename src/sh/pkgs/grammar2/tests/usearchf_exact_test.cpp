// The fast decoder against an independent Viterbi (viterbi_model.py) that reads the compiled network
// from its serial form: same score, words, phones and boundaries on seeded scores, with neutral
// penalties and with the duration penalties on. States read back within a frame are where the two
// rules of holding new tokens apart differ; both answers are recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "compile.h"
#include "enginetest.h"
#include "obj.h"
#include "usearchf.h"
#include "usearchpkg.h"

namespace {

// The object layer goes on top of the base fixture's interpreter because both tests serialise
// constants. A fatal failure in SetUp keeps the test body from running on a half-made interpreter.
class UsearchFExact : public th::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(Obj_Init(interp_), TCL_OK);
  }
  // The constant's serial form, as object pack writes it.
  std::string Serial(UsSearchFC3 *c) {
    // The entry is a local that merely points at c, so the caller still owns the constant and has
    // to free it. The size is asked first because the bytes are then written into a buffer of
    // exactly that length.
    Cntr *t = nullptr;
    GS_Result *r = Obj_Result(interp_);
    EXPECT_EQ(Cntr_FindDecl(r, &kUsSearchFC3Decl, &t), 0) << GS_GetResult(r);
    ObjEntry e{};
    e.type = t;
    e.data = c;
    uint64_t size = 0;
    EXPECT_EQ(Cntr_SerialSize(r, &e, &size), 0) << GS_GetResult(r);
    std::string bytes(size, '\0');
    size_t pos = 0;
    EXPECT_EQ(Cntr_Serialize(r, &e, reinterpret_cast<unsigned char *>(bytes.data()), &pos), 0) << GS_GetResult(r);
    return bytes;
  }
};

// Renders the best path as the text the model prints, so a whole answer is compared as one string:
// "none", or a score line, then W lines for words and P lines for phones. An empty name becomes
// "-" so that a line keeps its five fields.
std::string Result(UsearchF *s) {
  UsfResult r;
  int32_t score = 0, conf = 0;
  if (UsearchF_GetBest(s, &r, &score, &conf, 0) == 0) return "none\n";
  std::ostringstream out;
  out << "score " << score << "\n";
  for (int k = 0; k < 2; ++k) {
    if (!r.present[k]) continue;
    for (auto &e : r.lists[k])
      out << (k ? "P " : "W ") << (e.name.empty() ? "-" : e.name) << " " << e.start << " " << e.end << " " << e.score
          << "\n";
  }
  return out.str();
}

struct Case {
  const char *name;
  std::string grammar;
  WordList words;
};

TEST_F(UsearchFExact, AgreesWithAnIndependentViterbi) {
  const WordList lexicon = {{"x", ". a b ."}, {"y", ". c ."}, {"z", ". d a ."}, {"*sil", ". .pau ."},
                            {"a", ". a ."},   {"b", ". b ."}, {"c", ". c ."},   {"d", ". d ."}};
  const std::vector<Case> cases = {
      {"chain", "g=*sil%% x y z *sil%%;", lexicon},
      {"optional", "g=*sil%% x [y] [*sil%%] z *sil%%;", lexicon},
      {"alternatives", "g=*sil%% (x | y | z) (y | z) *sil%%;", lexicon},
      {"loop", "g=*sil%% <x | y> *sil%%;", lexicon},
      {"phone loop", "loop=*sil%% <(a|b|c|d) [*sil%%]> *sil%%;", lexicon},
  };
  struct Penalties {
    int16_t shortPen, longPen;
  };
  // The penalties are natural logs in 1/32 units, rounded by floor(v + 0.5): log(0.0025) * 32 is
  // about -191.7 and gives -192, log(0.135) * 32 is about -64.1 and gives -64.
  const Penalties neutral{0, 0}, on{static_cast<int16_t>(floor(log(0.0025) * 32 + 0.5)),
                                    static_cast<int16_t>(floor(log(0.135) * 32 + 0.5))};
  int partDiffers = 0, loops = 0;
  for (const Case &k : cases) {
    UsSearchFC3 *c = CompileFlat(k.grammar, k.words);
    ASSERT_NE(c, nullptr) << k.name;
    ASSERT_EQ(UsearchF_CheckConstant(c), nullptr);
    dir_.Write("net.bin", Serial(c));
    loops += c->nback > 0;
    // Seeded scores with some structure: one favoured unit for a few frames at a time.
    std::vector<std::vector<std::vector<int16_t>>> runs;
    // One Python process answers all runs of a grammar: after the network come triples of score
    // file, short penalty and long penalty, in the order in which runs and pens are filled.
    std::vector<std::string> args = {VITERBI_MODEL, "net.bin", "1"};
    std::vector<Penalties> pens;
    for (unsigned seed = 1; seed <= 4; ++seed) {
      std::mt19937 rng(seed * 31 + static_cast<unsigned>(k.grammar.size()));
      std::vector<std::vector<int16_t>> rows;
      std::string text;
      int favoured = 4;
      for (int f = 0; f < 70; ++f) {
        // The favoured unit is chosen again at each fourth frame. Frames 0 to 7 and 64 to 69
        // favour unit 4, so the path can start and end in silence; the blocks between draw one of
        // units 0 to 4.
        if (f % 4 == 0) favoured = f < 6 || f >= 62 ? 4 : static_cast<int>(rng() % 5);
        std::vector<int16_t> row(c->inputLength);
        // The favoured unit gets 0 to -4999 and the others -2500 to -7499. The ranges overlap, so
        // the best path is not simply the favoured sequence.
        for (size_t u = 0; u < row.size(); ++u)
          row[u] = static_cast<int16_t>(-static_cast<int>(rng() % 5000) - (static_cast<int>(u) == favoured ? 0 : 2500));
        rows.push_back(row);
        for (int16_t v : row) text += std::to_string(v) + " ";
        text += "\n";
      }
      const std::string file = "scores" + std::to_string(seed) + ".txt";
      dir_.Write(file, text);
      for (const Penalties &p : {neutral, on}) {
        runs.push_back(rows);
        pens.push_back(p);
        for (const std::string &a : {file, std::to_string(p.shortPen), std::to_string(p.longPen)}) args.push_back(a);
      }
    }
    th::RunResult model = th::Run("/usr/bin/python3", args, dir_.path());
    ASSERT_EQ(model.status, 0) << model.err;
    std::vector<std::string> expected;
    // An answer ends with a "---" line, whose four characters are skipped; text after the last one
    // is dropped. The count check that follows keeps expected[r] in step with runs[r] and pens[r].
    for (size_t at = 0, end; (end = model.out.find("---\n", at)) != std::string::npos; at = end + 4)
      expected.push_back(model.out.substr(at, end - at));
    ASSERT_EQ(expected.size(), runs.size());
    for (size_t r = 0; r < runs.size(); ++r) {
      std::string answers[2];
      // Both rules decode the same scores in a fresh runtime: answers[0] holds tokens back whole,
      // answers[1] only their scores. The switch is set before the first frame, since it governs
      // how each update treats looped states.
      for (bool hold : {true, false}) {
        UsearchF *s = UsearchF_New(c, SearchDesc().get(), 4096, static_cast<int16_t>(floor(1023.9 * 32 + 0.5)),
                                   pens[r].shortPen, pens[r].longPen, USF_PHONES);
        ASSERT_NE(s, nullptr);
        s->holdBackArcs = hold;
        for (auto &row : runs[r]) {
          std::copy(row.begin(), row.end(), s->input.begin());
          UsearchF_Update(s);
        }
        answers[hold ? 0 : 1] = Result(s);
        UsearchF_Free(s);
      }
      ASSERT_NE(expected[r], "none\n") << k.name;
      // Tokens held apart whole: the independent decoder's answer, always.
      EXPECT_EQ(answers[0], expected[r]) << k.name << " run " << r;
      // Without back arcs the two rules have nothing to treat differently and must agree. With
      // them a difference is allowed, but it is counted and recorded.
      if (c->nback == 0) {
        EXPECT_EQ(answers[1], answers[0]) << k.name;
      } else if (answers[1] != expected[r]) {
        ++partDiffers;
        if (getenv("SHOW_BOTH")) printf("%s run %zu\nscores only:\n%s\nheld whole:\n%s\n", k.name, r, answers[1].c_str(), answers[0].c_str());
        RecordProperty(std::string(k.name) + " run " + std::to_string(r) + " scores only", answers[1].substr(0, 400));
      }
    }
    Gr_FreeSearchF(c);
  }
  // Guards against an empty comparison: at least one grammar must have compiled to a network with
  // back arcs.
  EXPECT_GT(loops, 0);
  // Holding back only the scores of looped states pairs a state's old score with its new entry and link.
  EXPECT_GT(partDiffers, 0);
}

TEST_F(UsearchFExact, DamagedSerialFormsAreRefusedOrDecodeSafely) {
  UsSearchFC3 *c = CompilePhoneLoop();
  ASSERT_NE(c, nullptr);
  const std::string good = Serial(c);
  Gr_FreeSearchF(c);
  std::mt19937 rng(37);
  int refused = 0, decoded = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::string bytes = good;
    // One to four bytes are overwritten per trial. The first 24 stay intact, and the remainder
    // keeps the position inside the buffer.
    for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k)
      bytes[24 + rng() % (bytes.size() - 24)] = static_cast<char>(rng());
    GS_Result *r = Obj_Result(interp_);
    size_t pos = 0;
    ObjEntry *e = Cntr_Deserialize(r, nullptr, reinterpret_cast<const unsigned char *>(bytes.data()), &pos, bytes.size());
    if (!e) continue;
    auto *f = static_cast<UsSearchFC3 *>(e->data);
    // A non-null return is the reason for refusal, so only constants that pass the check reach
    // UsearchF_New. This check is what stands between damaged indices and the decoder.
    if (UsearchF_CheckConstant(f)) {
      ++refused;
    } else if (UsearchF *s = UsearchF_New(f, SearchDesc().get(), 4096, 16000, -192, -64, USF_PHONES)) {
      // Whatever the damage left, a sound constant decodes without a fault.
      for (int t = 0; t < 30; ++t) {
        for (size_t u = 0; u < s->input.size(); ++u) s->input[u] = static_cast<int16_t>(-static_cast<int>(rng() % 6000));
        UsearchF_Update(s);
      }
      UsfResult res;
      int32_t score = 0, conf = 0;
      UsearchF_GetBest(s, &res, &score, &conf, 1);
      UsearchF_Free(s);
      ++decoded;
    }
    // The entry owns the constant, so it is freed last, after the runtime that was decoding with
    // it.
    Cntr_FreeObject(r, e);
  }
  // The fixed seed makes these counts repeatable. They show that the damage reaches both branches
  // and does not merely fail to deserialise.
  EXPECT_GT(refused, 50);
  EXPECT_GT(decoded, 0);
}

}  // namespace
