// Lexicons: loading, statistics, alignment and the letter-rule learner.
#include "lexicon.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <limits>
#include <stdarg.h>

#include <algorithm>
#include <unordered_map>

#include "utf8.h"

namespace {

// Turns a word list into letter and phone indices, aligns each word's phones with its letters, and
// learns context rules that predict the phone of one letter. Lexicon_Load builds the inventories,
// Lexicon_Stats counts letter and phone pairs, and Lexicon_Align uses the resulting log scores to
// pad pronunciations with null phones up to the number of letters. Stats must run before Align;
// running the two in turn refines the result, as words that Align padded then count too.
// Lexicon_Train skips words whose two lengths differ, and greedily adds the rule that corrects the
// most occurrences.
constexpr int kBoundary = 256;  // beyond every 8-bit letter index
constexpr int kBuckets = 262144;

std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 bytes is cut off, so strings of unbounded length are joined on outside the call.
std::string Format(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Index of the value in the inventory, added when new; -1 past 256 entries.
template <class T>
int Intern(std::vector<T> *inv, const T &v) {
  for (size_t i = 0; i < inv->size(); ++i)
    if ((*inv)[i] == v) return static_cast<int>(i);
  // Checked after the search, so a full inventory still finds its own values. The limit keeps each
  // index within the uint8_t the words are stored in.
  if (inv->size() >= 256) return -1;
  inv->push_back(v);
  return static_cast<int>(inv->size() - 1);
}

bool Decode(const std::string &word, std::vector<int> *out) {
  // The position is 16 bits wide; the bound keeps it from wrapping round and the loop from running
  // on.
  if (word.size() > 65533) return false;
  uint16_t pos = 0;
  while (pos < word.size()) {
    int c = Utf8_Decode(word.data(), &pos, static_cast<uint16_t>(word.size()));
    if (c < 0) return false;
    out->push_back(c);
  }
  return true;
}

std::string LettersText(const Lexicon &lex, const std::vector<uint8_t> &letters) {
  std::string s;
  for (uint8_t l : letters) s += Lexicon_Utf8(lex.letters[l]);
  return s;
}

}  // namespace

std::string Lexicon_Utf8(int c) {
  char buf[8];
  uint16_t pos = 0;
  if (Utf8_Encode(c, buf, &pos, sizeof buf) != 0) return "";
  return std::string(buf, pos);
}

bool Lexicon_Load(Lexicon *lex, const std::vector<std::pair<std::string, std::vector<std::string>>> &words,
                  const std::vector<Lexicon_Pseudo> &pseudo, std::string *err) {
  // Everything is built in a local lexicon and moved out at the end, so an error leaves the
  // caller's lexicon as it was.
  Lexicon l;
  // Index 0 is the null entry in both inventories; statistics and alignment take phone 0 to mean a
  // silent letter.
  l.letters.push_back('_');
  l.phones.push_back("_");
  for (const auto &[word, pron] : words) {
    std::vector<int> cps;
    if (!Decode(word, &cps)) return *err = "Error decoding UTF-8: \"" + word + "\"", false;
    std::vector<uint8_t> letters, phones;
    for (int c : cps) {
      int i = Intern(&l.letters, c);
      if (i < 0) return *err = "Too many letters in the lexicon at: \"" + word + "\"", false;
      letters.push_back(static_cast<uint8_t>(i));
    }
    if (pron.empty()) return *err = "Empty pronunciation for " + word + ": \"\"", false;
    for (const std::string &p : pron) {
      int i = Intern(&l.phones, p);
      if (i < 0) return *err = "Too many phonemes in the lexicon at: \"" + p + "\"", false;
      phones.push_back(static_cast<uint8_t>(i));
    }
    l.wordLetters.push_back(std::move(letters));
    l.wordPhones.push_back(std::move(phones));
  }
  // Expansions are looked up among the first plain phones only, so a pseudo phone cannot be
  // defined through another one.
  const size_t plain = l.phones.size();
  for (const Lexicon_Pseudo &ps : pseudo) {
    std::vector<uint8_t> exp;
    for (const std::string &e : ps.expansion) {
      int i = -1;
      for (size_t k = 0; k < plain && i < 0; ++k)
        if (l.phones[k] == e) i = static_cast<int>(k);
      if (i < 0) return *err = "Phoneme: \"" + e + "\" does not exist", false;
      exp.push_back(static_cast<uint8_t>(i));
    }
    if (l.phones.size() >= 256) return *err = "Too many phonemes in the lexicon at: \"" + ps.name + "\"", false;
    l.phones.push_back(ps.name);
    // The stored expansion ends with 255; the replacement loop below takes one off the size to
    // leave it out.
    exp.push_back(255);
    l.expansions.push_back(exp);
  }
  l.npseudo = static_cast<int>(pseudo.size());
  for (int k = 0; k < l.npseudo; ++k) {
    const std::vector<uint8_t> &exp = l.expansions[k];
    const size_t n = exp.size() - 1;
    const uint8_t code = static_cast<uint8_t>(plain + k);
    for (auto &ph : l.wordPhones) {
      // An empty expansion would match everywhere without moving i forward, and the loop would not
      // end.
      if (n == 0) break;
      std::vector<uint8_t> out;
      for (size_t i = 0; i < ph.size();) {
        // Matches are taken from the left without overlap: with the expansion 3 7, the phones 5 3
        // 7 3 become 5, code, 3.
        if (i + n <= ph.size() && memcmp(ph.data() + i, exp.data(), n) == 0) {
          out.push_back(code);
          i += n;
        } else {
          out.push_back(ph[i++]);
        }
      }
      ph.swap(out);
    }
  }
  *lex = std::move(l);
  return true;
}

// Fills two tables of log scores, indexed by letter * P + phone: how often a letter has a phone,
// and how often it is silent after a given last sounded phone.
void Lexicon_Stats(Lexicon *lex) {
  const size_t L = lex->letters.size(), P = lex->phones.size();
  std::vector<double> sub(L * P, 0.0), sil(L * P, 0.0);
  for (size_t w = 0; w < lex->wordLetters.size(); ++w) {
    const auto &letters = lex->wordLetters[w];
    const auto &phones = lex->wordPhones[w];
    // Without equal lengths there is no telling which phone belongs to which letter. Before the
    // first alignment, only words that happen to match in length count.
    if (letters.size() != phones.size()) continue;
    // Phone 0 stands for no sounded phone so far, the same value Lexicon_Align looks up for nulls
    // before the first phone.
    int last = 0;
    for (size_t i = 0; i < letters.size(); ++i) {
      sub[letters[i] * P + phones[i]] += 1;
      if (phones[i] == 0) {
        sil[letters[i] * P + last] += 1;
      } else {
        last = phones[i];
      }
    }
  }
  auto logs = [&](const std::vector<double> &counts, std::vector<float> *out) {
    out->assign(L * P, 0.0f);
    for (size_t l = 0; l < L; ++l) {
      double total = 0;
      for (size_t p = 0; p < P; ++p) total += counts[l * P + p];
      if (total == 0) total = 1;
      for (size_t p = 0; p < P; ++p) {
        // A pair never seen counts as 0.1, which keeps its logarithm finite. With counts 3, 1 and
        // 0 the total is 4, and the scores are log 0.75, log 0.25 and log 0.025.
        double c = counts[l * P + p];
        (*out)[l * P + p] = static_cast<float>(log((c ? c : 0.1) / total));
      }
    }
  };
  logs(sub, &lex->substitution);
  logs(sil, &lex->silence);
  lex->hasStats = true;
}

// Finds the best scoring placement of each word's phones on its letters by dynamic programming
// over letters and cells. The new pronunciations replace the old ones only when all words are
// done, so a failure changes nothing.
bool Lexicon_Align(Lexicon *lex, const Lexicon_Sink &progress, double *average, std::string *err) {
  if (!lex->hasStats) return *err = "No stats to align with", false;
  std::vector<std::vector<uint8_t>> result(lex->wordPhones.size());
  double total = 0;
  long scored = 0, aligned = 0;
  const double kNone = -std::numeric_limits<double>::infinity();
  std::vector<double> score;
  std::vector<int> back;
  for (size_t w = 0; w < lex->wordPhones.size(); ++w) {
    if (w % 1000 == 0 && w) progress(Format("\r%i %i", static_cast<int>(w), static_cast<int>(aligned)));
    const auto &letters = lex->wordLetters[w];
    std::vector<uint8_t> phones;
    // Nulls from an earlier alignment are dropped first, so the function can be run again on its
    // own result.
    for (uint8_t p : lex->wordPhones[w])
      if (p != 0) phones.push_back(p);
    const int n = static_cast<int>(letters.size()), m = static_cast<int>(phones.size());
    // More phones than letters cannot be aligned; the word keeps its phones, stays out of the
    // average, and is passed over by the statistics and the learner because its lengths differ.
    if (m > n) {
      result[w] = phones;
      continue;
    }
    if (m == n) {
      double s = 0;
      for (int i = 0; i < n; ++i) s += lex->Sub(letters[i], phones[i]);
      total += s;
      ++scored, ++aligned;
      result[w] = phones;
      continue;
    }
    // Cells: per phoneme k three null cells 4k..4k+2 and its own 4k+3; then three trailing null cells.
    const int C = 4 * m + 3;
    // Minus infinity marks a cell that no path has reached; such cells are skipped as predecessors
    // below.
    score.assign(static_cast<size_t>(n) * C, kNone);
    back.assign(static_cast<size_t>(n) * C, -1);
    auto cellScore = [&](int i, int c) {
      int l = letters[i];
      if (c < 4 * m && c % 4 == 3) return double(lex->Sub(l, phones[c / 4]));
      double s = lex->Sub(l, 0);
      if (i > 0) {
        // Null cells before phone k follow phone k - 1: cell 9 gives k = 2, so the silence is
        // scored after phones[1].
        int k = c / 4;  // trailing cells: k == m
        s += lex->Sil(l, k > 0 ? phones[k - 1] : 0);
      }
      return s;
    };
    // A path starts on a null or on the first phone. If nothing but nulls was in the
    // pronunciation, m is 0, no cell is started and the word ends in the error below.
    if (m > 0) {
      score[0] = cellScore(0, 0);
      score[3] = cellScore(0, 3);
    }
    for (int i = 1; i < n; ++i) {
      const double *prev = &score[static_cast<size_t>(i - 1) * C];
      for (int c = 0; c < C; ++c) {
        int best = -1;
        // A phone is reached from one of its three null cells or straight from the phone before:
        // cell 7 from 6, 5, 4 or 3. A null cell is reached only from the cell before it, so at
        // most three nulls stand in a row. One phone thus covers up to 3 + 1 + 3 = 7 letters, and
        // an eighth leaves no solution.
        if (c < 4 * m && c % 4 == 3) {
          for (int d = 1; d <= 4 && c - d >= 0; ++d)
            if (prev[c - d] != kNone && (best < 0 || prev[c - d] > prev[best])) best = c - d;
        } else if (c > 0 && prev[c - 1] != kNone) {
          best = c - 1;
        }
        if (best < 0) continue;
        score[static_cast<size_t>(i) * C + c] = prev[best] + cellScore(i, c);
        back[static_cast<size_t>(i) * C + c] = best;
      }
    }
    int chosen = -1;
    if (m > 0) {
      const double *last = &score[static_cast<size_t>(n - 1) * C];
      // A path must end on the last phone or on a null after it, else phones would be lost.
      for (int c = C - 1; c >= 4 * m - 1; --c)
        if (last[c] != kNone && (chosen < 0 || last[c] > last[chosen])) chosen = c;
    }
    if (chosen < 0) {
      *err = LettersText(*lex, letters) + " -> " + Format("No solution i=%i Ng=%i Np=%i\n", chosen, n, m);
      return false;
    }
    total += score[static_cast<size_t>(n - 1) * C + chosen];
    ++scored, ++aligned;
    std::vector<uint8_t> path(n);
    // Follows the back pointers from the last letter to the first; null cells write phone 0.
    for (int i = n - 1, c = chosen; i >= 0; c = back[static_cast<size_t>(i) * C + c], --i)
      path[i] = c < 4 * m && c % 4 == 3 ? phones[c / 4] : 0;
    result[w] = path;
  }
  lex->wordPhones.swap(result);
  *average = scored ? total / scored : 0.0;
  return true;
}

namespace {

// One distinct window: its letters, the letter's place in it, its occurrences.
struct Window {
  int length, offset;
  int32_t letters;  // into Trainer::windowLetters
  int32_t next;     // hash chain
  // Set once the window has served as a rule; the search then passes over it, whatever the phone.
  bool rule = false;
};

// A window together with one phone seen for its letter. The two counts split its occurrences by
// whether the rules so far predict them.
struct Entry {
  int32_t window;
  int phone;
  long wrong = 0, right = 0;
};

struct Trainer {
  const Lexicon &lex;
  int letter;
  // An occurrence is one place where the trained letter stands in an aligned word; these arrays
  // run in parallel.
  std::vector<int32_t> occWord, occPos;  // position in the framed word
  std::vector<uint8_t> occPhone, occRight;
  std::vector<std::vector<int>> framed;  // per word, boundary as kBoundary
  std::vector<Window> windows;
  std::vector<int> windowLetters;
  // Per window, the occurrences now predicted correctly, whatever their phone.
  std::vector<long> windowRight;
  std::vector<std::vector<int32_t>> heads;  // per length: hash buckets
  std::vector<Entry> entries;
  std::vector<std::vector<int32_t>> byLength;    // entries in order of first appearance
  // The entries of occurrence o lie from occFirst[o] up to, but not including, occFirst[o + 1];
  // winFirst works the same way.
  std::vector<int32_t> occEntries, occFirst;     // per occurrence its entries
  std::vector<int32_t> winOccs, winFirst;        // per window its occurrences
  std::unordered_map<uint64_t, int32_t> entryOf;

  explicit Trainer(const Lexicon &l, int g) : lex(l), letter(g) {}

  // Finds a window by its letters and the place of the trained letter, adding it if asked. The
  // length must be within heads, and w must not point into windowLetters, which may move when it
  // grows.
  int32_t FindWindow(const int *w, int length, int offset, bool add) {
    uint32_t h = 5381;
    // The boundary hashes like letter 0, which is harmless because the comparison below uses the
    // full values.
    for (int i = 0; i < length; ++i) h = h * 33 + static_cast<uint8_t>(w[i]);
    std::vector<int32_t> &table = heads[length];
    if (table.empty()) table.assign(kBuckets, -1);
    int32_t &head = table[h % kBuckets];
    for (int32_t i = head; i >= 0; i = windows[i].next) {
      const Window &x = windows[i];
      if (x.offset == offset && memcmp(&windowLetters[x.letters], w, sizeof(int) * length) == 0) return i;
    }
    if (!add) return -1;
    Window x{length, offset, static_cast<int32_t>(windowLetters.size()), head};
    windowLetters.insert(windowLetters.end(), w, w + length);
    windows.push_back(x);
    head = static_cast<int32_t>(windows.size() - 1);
    return head;
  }

  // Writes the context in the form initial rules are read in: the letters # a b with offset 1 give
  // "#,a,b".
  std::string WindowText(int32_t wi) const {
    const Window &x = windows[wi];
    std::string s;
    for (int i = 0; i < x.length; ++i) {
      if (i == x.offset) s += ',';
      int l = windowLetters[x.letters + i];
      s += l == kBoundary ? "#" : Lexicon_Utf8(lex.letters[l]);
      if (i == x.offset) s += ',';
    }
    return s;
  }

  void SetRight(int32_t o, bool right) {
    // Without this return, setting the same state twice would shift the counts twice.
    if (occRight[o] == right) return;
    occRight[o] = right;
    int d = right ? 1 : -1;
    for (int32_t k = occFirst[o]; k < occFirst[o + 1]; ++k) {
      Entry &e = entries[occEntries[k]];
      e.wrong -= d;
      e.right += d;
      windowRight[e.window] += d;
    }
  }
};

// Context letters around the occurrence match (outside the framed word is the boundary).
bool Matches(const std::vector<int> &f, int pos, int left, const std::vector<int> &ctx) {
  for (size_t k = 0; k < ctx.size(); ++k) {
    // ctx[left] falls on the letter at pos itself, so the trained letter is compared as well as
    // its neighbours.
    long at = static_cast<long>(pos) - left + static_cast<long>(k);
    int v = at < 0 || at >= static_cast<long>(f.size()) ? kBoundary : f[at];
    if (v != ctx[k]) return false;
  }
  return true;
}

}  // namespace

bool Lexicon_Train(const Lexicon &lex, const std::string &grapheme, int windowsz, int maxsz,
                   const std::vector<std::pair<std::string, std::string>> *initRules, const Lexicon_Sink &progress,
                   const Lexicon_Update &update, Lexicon_TrainResult *result, std::string *err) {
  std::vector<int> cps;
  int g = -1;
  if (Decode(grapheme, &cps) && cps.size() == 1) {
    for (size_t i = 0; i < lex.letters.size() && g < 0; ++i)
      if (lex.letters[i] == cps[0]) g = static_cast<int>(i);
  }
  if (g < 0) return *err = "Grapheme \"" + grapheme + "\" not found in lexicon", false;
  Trainer t(lex, g);
  size_t longest = 0;
  t.framed.resize(lex.wordLetters.size());
  for (size_t w = 0; w < lex.wordLetters.size(); ++w) {
    const auto &letters = lex.wordLetters[w];
    longest = std::max(longest, letters.size() + 2);
    std::vector<int> &f = t.framed[w];
    f.push_back(kBoundary);
    f.insert(f.end(), letters.begin(), letters.end());
    f.push_back(kBoundary);
    // Unaligned words add no occurrences, but their framed letters are stored all the same so that
    // word indices still fit.
    if (letters.size() != lex.wordPhones[w].size()) continue;
    for (size_t i = 0; i < letters.size(); ++i) {
      if (letters[i] != g) continue;
      t.occWord.push_back(static_cast<int32_t>(w));
      // One more than the letter's index, because the framed word begins with a boundary.
      t.occPos.push_back(static_cast<int32_t>(i + 1));
      t.occPhone.push_back(lex.wordPhones[w][i]);
    }
  }
  const long N = static_cast<long>(t.occWord.size());
  progress(Format("Max substring: %li\n", static_cast<long>(longest)));
  progress(Format("New: %li\n", N));
  if (maxsz > static_cast<int>(longest)) maxsz = static_cast<int>(longest);
  if (maxsz < 1) maxsz = 1;
  t.heads.resize(maxsz + 1);
  t.byLength.resize(maxsz + 1);
  t.occFirst.push_back(0);
  for (long o = 0; o < N; ++o) {
    if (o % 1000 == 0 && o) progress(Format("\rS %3.0f%%", 100.0 * o / N));
    const std::vector<int> &f = t.framed[t.occWord[o]];
    const int p = t.occPos[o];
    for (int len = 1; len <= maxsz; ++len) {
      // Takes each window of this length that holds the letter and stays inside the framed word.
      // In #cat# with p = 2 and length 2 these are "ca" with offset 1 and "at" with offset 0.
      for (int s = std::max(0, p - len + 1); s <= p && s + len <= static_cast<int>(f.size()); ++s) {
        size_t before = t.windows.size();
        int32_t wi = t.FindWindow(&f[s], len, p - s, true);
        // Keeps windowRight in step with windows; this is the only call that adds windows.
        if (t.windows.size() != before) t.windowRight.push_back(0);
        uint64_t key = (uint64_t(uint32_t(wi)) << 8) | t.occPhone[o];
        auto it = t.entryOf.find(key);
        int32_t e;
        if (it == t.entryOf.end()) {
          e = static_cast<int32_t>(t.entries.size());
          t.entries.push_back({wi, t.occPhone[o]});
          t.entryOf.emplace(key, e);
          t.byLength[len].push_back(e);
        } else {
          e = it->second;
        }
        // No rule exists yet, so each occurrence starts as wrong, in agreement with the zeros put
        // in occRight later.
        t.entries[e].wrong++;
        t.occEntries.push_back(e);
      }
    }
    t.occFirst.push_back(static_cast<int32_t>(t.occEntries.size()));
  }
  t.entryOf.clear();
  // Occurrences of each window, for matching a learned rule.
  t.winFirst.assign(t.windows.size() + 1, 0);
  // Counting sort: sizes are stored one place up, the running sum turns them into start positions,
  // and fill then moves through each window's share.
  for (int32_t e : t.occEntries) t.winFirst[t.entries[e].window + 1]++;
  for (size_t i = 0; i < t.windows.size(); ++i) t.winFirst[i + 1] += t.winFirst[i];
  t.winOccs.resize(t.occEntries.size());
  {
    std::vector<int32_t> fill(t.winFirst.begin(), t.winFirst.end() - 1);
    for (long o = 0; o < N; ++o)
      for (int32_t k = t.occFirst[o]; k < t.occFirst[o + 1]; ++k)
        t.winOccs[fill[t.entries[t.occEntries[k]].window]++] = static_cast<int32_t>(o);
  }
  t.occRight.assign(N, 0);

  std::vector<std::string> rules;
  long right = 0;
  int longestRule = 0;
  auto ruleText = [&](const std::string &ctx, int phone) -> bool {
    if (phone < 0 || phone >= static_cast<int>(lex.phones.size())) {
      *err = "Phoneme index " + std::to_string(phone) + " at " + std::to_string(rules.size()) + " is out of range";
      return false;
    }
    rules.push_back(ctx + " " + lex.phones[phone]);
    return true;
  };
  // Given rules are applied in order, and each sets the state of all occurrences it matches, so a
  // later rule overrides an earlier one.
  if (initRules) {
    for (const auto &[ctx, phone] : *initRules) {
      int ph = -1;
      for (size_t i = 0; i < lex.phones.size() && ph < 0; ++i)
        if (lex.phones[i] == phone) ph = static_cast<int>(i);
      if (ph < 0) return *err = "The phoneme: \"" + phone + "\" does not exists in the lexicon", false;
      std::vector<int> c;
      if (!Decode(ctx, &c)) return *err = "Error decoding UTF-8: \"" + ctx + "\"", false;
      std::vector<int> symbols;
      int left = -1;
      for (int ch : c) {
        if (ch == ',') {
          // The first comma marks where the trained letter stands; further commas are skipped.
          if (left < 0) left = static_cast<int>(symbols.size());
          continue;
        }
        if (ch == '#') {
          symbols.push_back(kBoundary);
          continue;
        }
        int l = -1;
        for (size_t i = 0; i < lex.letters.size() && l < 0; ++i)
          if (lex.letters[i] == ch) l = static_cast<int>(i);
        if (l < 0) return *err = "A grapheme in: \"" + ctx + "\" does not exists in the lexicon", false;
        symbols.push_back(l);
      }
      if (!ruleText(ctx, ph)) return false;
      longestRule = std::max(longestRule, static_cast<int>(symbols.size()));
      if (left < 0) continue;  // never matches, as in the model
      if (left < static_cast<int>(symbols.size()) && static_cast<int>(symbols.size()) <= maxsz) {
        int32_t wi = t.FindWindow(symbols.data(), static_cast<int>(symbols.size()), left, false);
        if (wi >= 0) t.windows[wi].rule = true;
      }
      // Compares contexts directly instead of using the window's list, since a given rule may be
      // longer than maxsz or match a context with no stored window.
      for (long o = 0; o < N; ++o)
        if (Matches(t.framed[t.occWord[o]], t.occPos[o], left, symbols)) t.SetRight(o, t.occPhone[o] == ph);
    }
    right = 0;
    for (long o = 0; o < N; ++o) right += t.occRight[o];
  }
  // The context may grow by at most windowsz beyond the longest rule so far, which favours short,
  // general rules.
  int limit = std::min(longestRule + windowsz, maxsz);
  for (;;) {
    progress(Format("%4li %6li %6li (%2i)", static_cast<long>(rules.size()), right, N - right, limit));
    int32_t best = -1;
    long bestCount = 0;
    for (int len = 1; len <= limit; ++len) {
      for (int32_t e : t.byLength[len]) {
        const Entry &x = t.entries[e];
        if (t.windows[x.window].rule) continue;
        // Net gain of the rule: occurrences it would correct, less those of other phones that are
        // right now and would become wrong. With 10 wrong, 7 right in the window and 4 of these
        // having this phone, the gain is 10 - 3 = 7.
        long count = x.wrong - (t.windowRight[x.window] - x.right);
        // Only a strictly larger gain wins, so ties go to the shorter window and then to the one
        // seen first, and a rule without gain is not taken.
        if (count > bestCount) bestCount = count, best = e;
      }
    }
    // With no gain left inside the limit, the search is tried once more at full length before
    // giving up. The loop ends because each rule raises the number right by at least one.
    if (best < 0) {
      progress(" Giving up\n");
      if (limit >= maxsz) break;
      limit = maxsz;
      continue;
    }
    const Entry &x = t.entries[best];
    Window &win = t.windows[x.window];
    win.rule = true;
    std::string text = t.WindowText(x.window);
    progress(Format(" %5li -> ", bestCount) + text + Format(" -> %-3s", lex.phones[x.phone].c_str()));
    if (!ruleText(text, x.phone)) return false;
    for (int32_t k = t.winFirst[x.window]; k < t.winFirst[x.window + 1]; ++k) {
      int32_t o = t.winOccs[k];
      bool now = t.occPhone[o] == x.phone;
      // The total is adjusted before SetRight overwrites the old state it is compared with.
      if (now != static_cast<bool>(t.occRight[o])) right += now ? 1 : -1;
      t.SetRight(o, now);
    }
    longestRule = std::max(longestRule, win.length);
    progress(Format("  %6.2f %li %li\n", N ? 100.0 * (N - right) / N : 0.0, right, N - right));
    // When the callback returns false, training stops with an empty error text, which sets a stop
    // on request apart from a failure; result is left unfilled.
    if (update && !update(limit, bestCount, N - right, right, rules)) return *err = "", false;
    limit = std::min(longestRule + windowsz, maxsz);
  }
  result->wrong = N - right;
  result->right = right;
  result->rules = rules;
  return true;
}
