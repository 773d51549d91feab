// Word candidates under a pronunciation model, exceptions, and pronun get's phone text.
#include "lookup.h"

#include <string.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <string>
#include <vector>

#include "model.h"
#include "sable.h"
#include "symbols.h"
#include "text.h"
#include "utt.h"

namespace {

// A slot holds a zero-terminated symbol string, so one of its bytes is kept for the terminator.
constexpr int kMaxLen = PRONUN3_SYMBOLS - 1;
// Marks inside stored alternatives: kRef is followed by the 1-based number of an automatic
// candidate, kPos by a part-of-speech code, and a kPos pair may stand before a kRef pair.
constexpr int kRef = 2, kPos = 3;

using Symbols = std::basic_string<uint8_t>;

int Len(const uint8_t *s) { return static_cast<int>(strlen(reinterpret_cast<const char *>(s))); }

bool InClass(const Pronun3_Constant *m, int k, int p) {
  for (int i = 0; i < m->classSize[k]; ++i)
    if (m->classes[k][i] == p) return true;
  return false;
}

// A longer string is cut to kMaxLen without an error, so callers that must not lose symbols check
// the length first.
void SetSlot(Pronun3_Variable *rt, int slot, const Symbols &s) {
  size_t n = std::min<size_t>(s.size(), kMaxLen);
  memcpy(rt->hyp[slot], s.data(), n);
  rt->hyp[slot][n] = 0;
}

Symbols Slot(const Pronun3_Variable *rt, int slot) { return Symbols(rt->hyp[slot], Len(rt->hyp[slot])); }

// Covers the input, set between two boundary symbols, with chunks from the model's table. Each
// slot from rt->nhyp up holds one partial cover: the phonemes so far, the input position reached
// and the number of chunks used. Slots below rt->nhyp are left alone. Covers that reach the end
// are sorted by chunk count, filtered and written back as candidates.
int Segment(const Pronun3_Constant *m, Pronun3_Variable *rt, int slots) {
  const int h = rt->nhyp;
  slots = std::min(slots, static_cast<int>(PRONUN3_SLOTS));
  if (h >= slots) return 0;
  uint8_t x[PRONUN3_SYMBOLS + 2];
  int n = 0;
  // Symbol 1 is '#', which Pronun_Create puts second in the alphabet, so chunks can match the
  // start and the end of a word.
  x[n++] = 1;
  for (int i = 0; rt->input[i] && n < PRONUN3_SYMBOLS; ++i) x[n++] = rt->input[i];
  x[n++] = 1;
  int score[PRONUN3_SLOTS], pos[PRONUN3_SLOTS], len[PRONUN3_SLOTS];
  static_assert(PRONUN3_SLOTS <= 32);
  // Slots without a hypothesis (pos < 0), and those with one by score (a chunk count, at most 129).
  uint32_t idle = 0, scored[PRONUN3_SYMBOLS + 2] = {};
  int top = 0;  // no hypothesis scores more
  // The bit in scored is found through the old score, so it is cleared before the score is reset.
  auto release = [&](int j) {
    if (pos[j] >= 0) scored[score[j]] &= ~(1u << j);
    score[j] = 0, pos[j] = -1, len[j] = 0, rt->hyp[j][0] = 0, idle |= 1u << j;
  };
  // pos is set to -1 before the release because score still holds no value here and must not be
  // used as an index.
  for (int j = h; j < slots; ++j) pos[j] = -1, release(j);
  // The search starts from one empty cover at position 0 with no chunks used.
  pos[h] = 0, idle &= ~(1u << h), scored[0] = 1u << h;
  // The chunks that start at a position, looked up once for all the slots that reach it.
  std::vector<std::vector<std::pair<int, Symbols>>> ext(n);
  std::vector<char> known(n, 0);
  auto extensions = [&](int p) -> const std::vector<std::pair<int, Symbols>> & {
    if (!known[p]) {
      known[p] = 1;
      uint8_t chunk[1024];
      for (int e = p + 1; e <= n; ++e) {
        int got = Pronun_ChunkLookup(rt, x + p, e - p, chunk, sizeof chunk);
        // -1, a key that only begins longer chunks, does not stop the loop: a longer piece of the
        // input may still match.
        if (got == -2) break;  // no longer chunk either
        if (got >= 0) ext[p].emplace_back(e, Symbols(chunk, Len(chunk)));
      }
    }
    return ext[p];
  };
  // Each pass extends the covers that have not reached n. Finished ones keep their slots, and the
  // loop ends when a pass finds no unfinished one.
  for (bool changed = true; changed;) {
    changed = false;
    // The lowest score of a hypothesis never falls (a new one scores above the one it extends), so
    // the pass's first lowest tells which slots cannot be pruned without looking at the others.
    int floor = INT_MAX;
    for (int k = h; k < slots; ++k)
      if (pos[k] >= 0) floor = std::min(floor, score[k]);
    for (int j = h; j < slots; ++j) {
      const int p = pos[j];
      if (p < 0 || p >= n) continue;
      changed = true;
      if (score[j] >= floor + 5) {
        int least = INT_MAX;
        for (int k = h; k < slots; ++k)
          if (k != j && pos[k] >= 0) least = std::min(least, score[k]);
        // A cover with at least five chunks more than the best other one is dropped: beside a
        // score of 2, a score of 7 goes and a score of 6 stays.
        if (least != INT_MAX && score[j] >= least + 5) {
          release(j);
          continue;
        }
      }
      for (const auto &[e, piece] : extensions(p)) {
        const int c = static_cast<int>(piece.size());
        // The joined string must leave a byte for its terminator; a piece that would fill the slot
        // is passed over, and shorter ones are still tried.
        if (len[j] + c >= PRONUN3_SYMBOLS) continue;
        // The first free slot, else the first of the highest-scored other slots.
        int t = idle ? std::countr_zero(idle) : -1;
        // Slot j is left out because its string is still the source for the remaining pieces.
        for (int at = top; t < 0 && at >= 0; --at)
          if (uint32_t others = scored[at] & ~(1u << j)) t = std::countr_zero(others);
        if (t < 0) continue;
        // An evicted cover leaves the index under its own score before the new score replaces it.
        if (pos[t] >= 0) scored[score[t]] &= ~(1u << t);
        memmove(rt->hyp[t], rt->hyp[j], len[j]);
        memcpy(rt->hyp[t] + len[j], piece.data(), c);
        len[t] = len[j] + c;
        rt->hyp[t][len[t]] = 0;
        score[t] = score[j] + 1;
        pos[t] = e, idle &= ~(1u << t), scored[score[t]] |= 1u << t, top = std::max(top, score[t]);
      }
      // All extensions are copies, so the partial cover can go. One that no chunk could extend
      // disappears here as a dead end.
      release(j);
    }
  }
  std::vector<int> done;
  for (int j = h; j < slots; ++j)
    if (pos[j] == n) done.push_back(j);
  // When every slot up to PRONUN3_SLOTS holds a finished cover, the first of those with the
  // highest score is given up.
  if (static_cast<int>(done.size()) == slots - h && slots == PRONUN3_SLOTS) {
    auto worst = std::max_element(done.begin(), done.end(), [&](int a, int b) { return score[a] < score[b]; });
    done.erase(worst);
  }
  // Fewer chunks come first; equal counts stay in slot order, so the result does not depend on the
  // sort.
  std::stable_sort(done.begin(), done.end(), [&](int a, int b) { return score[a] < score[b]; });
  std::vector<Symbols> kept;
  int first = 0;
  // Pronun_IsNucleus for every phoneme at once: a phoneme or its base in one of the three classes.
  bool direct[256] = {}, nucleusOf[256] = {};
  if (!done.empty()) {
    for (int k : {PRONUN3_VOWEL, PRONUN3_SYLLABIC, PRONUN3_DIPHTHONG})
      for (int i = 0; i < m->classSize[k]; ++i)
        if (m->classes[k][i] < m->nphonemes) direct[m->classes[k][i]] = true;
    for (int p = 0; p < m->nphonemes && p < 256; ++p)
      nucleusOf[p] = direct[p] || (m->base[p] != 255 && direct[m->base[p]]);
  }
  for (int j : done) {
    if (len[j] < 2) continue;
    // Drops the first and last symbols, which come from the boundaries: when '#' maps to one
    // symbol, "# k ae t #" becomes "k ae t".
    Symbols s(rt->hyp[j] + 1, len[j] - 2);
    bool nucleus = false;
    for (uint8_t p : s) nucleus = nucleus || nucleusOf[p];
    // A candidate without a nucleus is refused. Of equal strings the first stays, which has the
    // lowest chunk count because of the sort.
    if (!nucleus || std::find(kept.begin(), kept.end(), s) != kept.end()) continue;
    if (kept.empty()) first = score[j];
    kept.push_back(s);
  }
  // The slots are written only now: kept owns copies, so overwriting a slot cannot spoil a
  // candidate still to be placed.
  for (size_t i = 0; i < kept.size(); ++i) SetSlot(rt, h + static_cast<int>(i), kept[i]);
  for (int j = h + static_cast<int>(kept.size()); j < slots; ++j) rt->hyp[j][0] = 0;
  rt->nhyp = static_cast<uint8_t>(h + kept.size());
  return first;
}

// The dictionary's alternatives; when references need them, the automatic
// candidates follow and *autos is set (with the first one's chunk count).
int DictLookup(const Pronun3_Constant *m, Pronun3_Variable *rt, bool *autos, int *chunks) {
  *autos = false;
  if (!m->dict.bytes || m->dict.count == 0 || !rt->input[0]) return 0;
  // The buffer is shared by all calls on a thread, so the alternatives are copied out of it before
  // anything else runs.
  static thread_local uint8_t buf[PRONUN3_SLOTS * (PRONUN3_SYMBOLS + 1) * 2];
  int k = Pronun_ListLookup(&m->dict, m->bits, rt->input, Len(rt->input), buf, sizeof buf);
  if (k < 0) return 0;
  const int end = (1 << m->bits) - 1;
  const int h0 = rt->nhyp;
  std::vector<Symbols> alts;
  // Alternatives are runs between zeros up to the end symbol: 5 6 0 7 0 0 end gives {5 6} and {7},
  // and the empty run adds nothing.
  for (int i = 0; i < k && buf[i] != end;) {
    int j = i;
    while (j < k && buf[j] != 0 && buf[j] != end) ++j;
    if (j > i && h0 + static_cast<int>(alts.size()) < PRONUN3_SLOTS)
      alts.emplace_back(buf + i, std::min(j - i, kMaxLen));
    i = j < k && buf[j] == 0 ? j + 1 : j;
  }
  auto isRef = [](const Symbols &s) {
    return (s.size() >= 2 && s[0] == kRef) || (s.size() >= 4 && s[0] == kPos && s[2] == kRef);
  };
  std::vector<Symbols> found;
  if (std::any_of(alts.begin(), alts.end(), isRef)) {
    // The slots of the alternatives are reserved first, so that the automatic candidates are
    // appended behind them and leave room for the resolved strings.
    rt->nhyp = static_cast<uint8_t>(h0 + alts.size());
    *chunks = Segment(m, rt, PRONUN3_SLOTS);
    for (int j = h0 + static_cast<int>(alts.size()); j < rt->nhyp; ++j) found.push_back(Slot(rt, j));
    *autos = true;
  }
  std::vector<Symbols> resolved;
  for (const Symbols &a : alts) {
    if (!isRef(a)) {
      resolved.push_back(a);
      continue;
    }
    size_t mark = a[0] == kPos ? 2 : 0;
    int n = a[mark + 1];
    // A reference to a candidate the search no longer finds is dropped, so the result can be
    // shorter than the stored list.
    if (n < 1 || n > static_cast<int>(found.size())) continue;
    resolved.push_back(a.substr(0, mark) + found[n - 1]);
  }
  int h = h0;
  // Resolved alternatives number no more than alts, which was capped to the free slots, so only
  // the automatic candidates after them need a bound.
  for (const Symbols &s : resolved) SetSlot(rt, h++, s);
  for (const Symbols &s : found)
    if (h < PRONUN3_SLOTS) SetSlot(rt, h++, s);
  rt->nhyp = static_cast<uint8_t>(h);
  return static_cast<int>(resolved.size());
}

// Only the first letter counts, and any other, or an empty string, gives 1. No code is 0, since 0
// ends a slot and separates stored values.
int PosCode(const char *pos) {
  switch (pos[0]) {
    case 'd': return 4;
    case 'j': return 6;
    case 'n': return 3;
    case 'p': return 5;
    case 'v': return 2;
    default: return 1;
  }
}

int Fail(Pronun3_Variable *rt, int e) {
  rt->error = static_cast<uint16_t>(e);
  return e;
}

}  // namespace

extern "C" {

int Pronun_IsNucleus(const Pronun3_Constant *m, int p) {
  if (p < 0 || p >= m->nphonemes) return 0;
  for (int q : {p, static_cast<int>(m->base[p])}) {
    if (q == 255) continue;
    if (InClass(m, PRONUN3_VOWEL, q) || InClass(m, PRONUN3_SYLLABIC, q) || InClass(m, PRONUN3_DIPHTHONG, q)) return 1;
  }
  return 0;
}

int Pronun_Segment(const Pronun3_Constant *m, Pronun3_Variable *rt, int slots, int) { return Segment(m, rt, slots); }

// When a reference had to be resolved, the automatic candidates also stay in the slots after the
// returned number, and rt->nhyp counts them.
int Pronun_DictLookup(const Pronun3_Constant *m, Pronun3_Variable *rt) {
  bool autos;
  int chunks;
  return DictLookup(m, rt, &autos, &chunks);
}

// Puts the new pronunciation first in the word's entry. Slot 0 holds it, the current alternatives
// follow from slot 1 and the automatic candidates after those; the entry is then removed and
// inserted again with the merged list.
int Pronun_AddException(Pronun3_Variable *rt, const char *word, const char *pron, const char *pos) {
  Pronun3_Constant *m = rt->model;
  if (int e = Pronun_TextToSymbols(rt, word)) return e;
  if (!rt->input[0]) return Fail(rt, PRONUN_EINPUT);
  rt->nhyp = 0;
  // Without a pronunciation the word is only converted and the slots are emptied; the dictionary
  // stays as it is.
  if (!pron) return PRONUN_OK;
  int count = 0;
  if (int e = Pronun_ParsePhonemes(rt, pron, 0, &count)) return e;
  Symbols fresh = Slot(rt, 0);
  if (pos) {
    if (fresh.size() > PRONUN3_SYMBOLS - 2) return Fail(rt, PRONUN_EGROW);
    fresh = Symbols{static_cast<uint8_t>(kPos), static_cast<uint8_t>(PosCode(pos))} + fresh;
    SetSlot(rt, 0, fresh);
  }
  rt->nhyp = 1;
  bool autos;
  int chunks;
  int d = DictLookup(m, rt, &autos, &chunks);
  std::vector<Symbols> old;
  for (int j = 1; j <= d; ++j) old.push_back(Slot(rt, j));
  // An alternative that is already present leaves the entry and its order untouched.
  if (std::find(old.begin(), old.end(), fresh) != old.end()) return PRONUN_OK;
  const int key = Len(rt->input);
  if (d > 0) Pronun_ListRemove(&m->dict, m->bits, rt->input, key);
  std::vector<Symbols> found;
  if (autos) {
    for (int j = 1 + d; j < rt->nhyp; ++j) found.push_back(Slot(rt, j));
  } else {
    rt->nhyp = static_cast<uint8_t>(1 + d);
    Segment(m, rt, PRONUN3_SLOTS);
    for (int j = 1 + d; j < rt->nhyp; ++j) found.push_back(Slot(rt, j));
  }
  std::vector<std::string> values;
  old.insert(old.begin(), fresh);
  for (const Symbols &a : old) {
    size_t mark = a.size() >= 2 && a[0] == kPos ? 2 : 0;
    Symbols body = a.substr(mark), stored = a;
    auto at = std::find(found.begin(), found.end(), body);
    // A body equal to an automatic candidate is stored as its number: the first becomes 2 1, and
    // with the code for 'n' in front 3 3 2 1. DictLookup turns it back into phonemes.
    if (at != found.end()) stored = a.substr(0, mark) + Symbols{static_cast<uint8_t>(kRef), static_cast<uint8_t>(at - found.begin() + 1)};
    values.emplace_back(stored.begin(), stored.end());
  }
  if (int e = Pronun_ListInsert(&m->dict, m->bits, rt->input, key, values, -1)) return Fail(rt, e);
  return PRONUN_OK;
}

// Sources are tried in order: markup takes slot 0, then dictionary alternatives and automatic
// candidates are appended. Only if all of them give nothing is the word spelt letter by letter.
int Pronun_WordCandidates(Pronun3_Variable *rt, const char *word, int start, int end, int *accent) {
  const Pronun3_Constant *m = rt->model;
  rt->nhyp = 0;
  *accent = 0;
  int error = Pronun_TextToSymbols(rt, word);
  // Characters outside the alphabet have been left out of rt->input, so the rest is still looked
  // up and the code is returned at the end.
  if (error && error != PRONUN_EINPUT) return error;
  if (!rt->input[0]) return error;
  char markup[1024];
  if (Sable_Pronunciation(&rt->text, start, end, markup, sizeof markup)) {
    int count;
    if (int e = Pronun_ParsePhonemes(rt, markup, 0, &count)) return e;
    rt->nhyp = 1;
  }
  auto strip = [&](int from, int to) {
    for (int j = from; j < to; ++j)
      if (rt->hyp[j][0] == kPos) {
        // The part-of-speech code is a reserved index, not a phoneme: it goes with its mark.
        int n = Len(rt->hyp[j]);
        // The count includes the terminator: 3 3 k ae t 0 becomes k ae t 0.
        memmove(rt->hyp[j], rt->hyp[j] + std::min(n, 2), n - std::min(n, 2) + 1);
      }
  };
  const int h0 = rt->nhyp;
  bool autos;
  int chunks = 0;
  int d = DictLookup(m, rt, &autos, &chunks);
  strip(h0, h0 + d);
  // With references present, DictLookup has already appended the automatic candidates; a second
  // search would add them twice.
  if (!autos) chunks = Segment(m, rt, PRONUN3_SLOTS);
  if (rt->nhyp > 0) {
    *accent = chunks;
    return error;
  }
  // Spelling reuses rt->input for one letter at a time, so the word is saved here and put back
  // afterwards.
  uint8_t saved[PRONUN3_SYMBOLS];
  memcpy(saved, rt->input, sizeof saved);
  const int letters = Len(saved);
  Symbols spelt;
  for (int i = 0; i < letters; ++i) {
    rt->input[0] = saved[i];
    rt->input[1] = 0;
    rt->nhyp = 0;
    int n = DictLookup(m, rt, &autos, &chunks);
    strip(0, n);
    if (rt->nhyp == 0) Segment(m, rt, PRONUN3_SLOTS);
    // A letter with no pronunciation is left out of the spelling instead of failing the word.
    if (rt->nhyp == 0) continue;
    Symbols letter = Slot(rt, 0);
    if (spelt.size() + letter.size() > static_cast<size_t>(kMaxLen)) {
      error = PRONUN_EOVERFLOW;
      break;
    }
    spelt += letter;
  }
  memcpy(rt->input, saved, sizeof saved);
  rt->nhyp = 0;
  if (error == PRONUN_EOVERFLOW) return Fail(rt, error);
  if (!spelt.empty()) {
    SetSlot(rt, 0, spelt);
    rt->nhyp = 1;
  }
  *accent = letters;
  return error;
}

}  // extern "C"

int Pronun_Get(Pronun3_Variable *rt, const char *text, const Pronun_GetOptions &opt, std::string *out) {
  out->clear();
  rt->error = 0;
  if (opt.nbest < 1 || opt.beam < 1) return Fail(rt, PRONUN_EPARAM);
  uint8_t settings[PRONUN4_RULES];
  memset(settings, opt.phonologyRules ? 2 : 0, sizeof settings);
  int status = PRONUN_OK;
  // The text is handed over once; the null pointer in later rounds asks for its next sentence,
  // until a round yields no utterances or an error.
  for (const char *t = text ? text : "";; t = nullptr) {
    int n = 0;
    Pronun4_Utt **utts = Pronun_GetUtts(rt, t, opt.nbest, opt.beam, 1, settings, &n);
    if (rt->error && !(opt.nocomplain && rt->error == PRONUN_EINPUT)) {
      status = rt->error;
    } else if (n > 0) {
      // The tolerated code is put back after formatting, so the caller can still see that some
      // characters were skipped.
      const uint16_t passed = rt->error;
      if (Pronun_FormatUtts(rt, utts, n, opt.withStress, 0, opt.between, opt.end) != PRONUN_OK) {
        status = rt->error;
      } else {
        rt->error = passed;
        if (!out->empty()) *out += ' ';
        *out += rt->output;
      }
    }
    // The utterances are freed before the loop can end, so error paths release them too.
    for (int k = 0; k < n; ++k) Pronun_FreeUtt(utts[k]);
    Pronun_FreeUttArray(utts);
    if (status || n == 0) break;
  }
  Text_Clear(&rt->text);
  return status;
}
