// Utterances: building them from text or from phone strings, their times,
// durations and own name tables, their checks, and their phone text.
#include "utt.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "lookup.h"
#include "model.h"
#include "rules.h"
#include "sable.h"
#include "symbols.h"
#include "text.h"
#include "xmalloc.h"

namespace {

// This is a fixed index into the model's phonemes, not looked up by name. A model has to hold its
// pause at 7, or the boundary words and the padding in Pronun_UttFromPhones get another sound.
constexpr int kPause = 7;

// The last index of an inclusive range; start - 1 for an empty one (end = start - 1 modulo 2^16).
int Last(uint16_t start, uint16_t end) { return static_cast<uint16_t>(end + 1) == start ? start - 1 : end; }

bool InClass(const Pronun3_Constant *m, int k, int p) {
  for (int i = 0; i < m->classSize[k]; ++i)
    if (m->classes[k][i] == p) return true;
  return false;
}

// Totals are built in 64 bits and cut only here, so a long sum stops at INT32_MAX instead of
// overflowing and a negative value becomes 0.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

/// A word's place in the text: its span for markup, [start, end) of the sentence.
struct WordSpan {
  // Half-open, unlike sentStart and sentEnd of the stored words and tokens, whose end is the last
  // character.
  int start = 0, end = 0;
  // False for pauses and for words built from phone strings, so Durations does not ask the markup
  // about them.
  bool markup = false;
};

/// The tree while it is built; phIndex holds model phoneme indices.
struct Tree {
  // The levels below point at each other by index into these vectors, so records have to be
  // appended in their final order. phoneStart and phoneEnd stay 0 until AddPhones runs.
  std::string sentence;
  std::vector<Pronun4_Phrase> phrases;
  std::vector<Pronun4_Token> tokens;
  std::vector<Pronun4_Word> words;
  std::vector<Pronun4_Syllable> syllables;
  std::vector<Pronun4_Phoneme> phonemes;
  std::vector<Pronun4_Phone> phones;

  // Indices and counts are stored in 16 bits, and sentenceSz also counts the terminator: 65534
  // characters give 65535, the largest value that fits. Since the builders cast before this test,
  // a tree that fails it may hold wrapped indices and has to be thrown away.
  bool Fits() const {
    size_t most = std::max({phrases.size(), tokens.size(), words.size(), syllables.size(), phonemes.size(),
                            phones.size()});
    return most < 65535 && sentence.size() < 65535;
  }
};

// Syllables and phonemes of word w from a candidate, nucleus rule of text building.
void AddCandidate(const Pronun3_Constant *m, Tree *t, int w, const uint8_t *cand, int n) {
  // The reference stays valid because only phonemes and syllables are appended below; t->words
  // must not grow in this function.
  Pronun4_Word &word = t->words[w];
  const int base = static_cast<int>(t->phonemes.size());
  word.phonemeStart = static_cast<uint16_t>(base);
  word.syllableStart = static_cast<uint16_t>(t->syllables.size());
  // A word without sounds gets ranges whose end is start - 1, which Last reads as empty. At base 0
  // the end wraps to 65535, and that still counts as empty.
  if (n == 0) {
    word.phonemeEnd = static_cast<uint16_t>(base - 1);
    word.syllableEnd = static_cast<uint16_t>(t->syllables.size() - 1);
    return;
  }
  std::vector<int> nuclei;
  for (int i = 0; i < n; ++i)
    if (Pronun_IsNucleus(m, cand[i])) nuclei.push_back(i);
  // A candidate without a nucleus still needs one syllable to hold its phonemes, so its last
  // phoneme stands in as the nucleus.
  if (nuclei.empty()) nuclei.push_back(n - 1);
  int from = 0;
  for (size_t k = 0; k < nuclei.size(); ++k) {
    const int i = nuclei[k];
    // The phonemes between two nuclei are shared out about halfway. With nuclei at 1 and 4 the
    // first syllable ends at (1 + 4 - 1) / 2 = 2 and the next starts at 3; the last syllable takes
    // whatever remains.
    const int to = k + 1 < nuclei.size() ? (i + nuclei[k + 1] - 1) / 2 : n - 1;
    Pronun4_Syllable s{};
    const int p = cand[i];
    // A phoneme with a base (an entry other than 255) counts as stressed. AddPhones writes the
    // base into the phone, so from there on the stress is known from the syllable and not from the
    // phone.
    s.stress = p < m->nphonemes && m->base[p] != 255 ? PRONUN4_STRESSED : 0;
    s.nucleus = static_cast<uint16_t>(base + i);
    s.word = static_cast<uint16_t>(w);
    s.phonemeStart = static_cast<uint16_t>(base + from);
    s.phonemeEnd = static_cast<uint16_t>(base + to);
    const int sy = static_cast<int>(t->syllables.size());
    for (int q = from; q <= to; ++q) {
      Pronun4_Phoneme ph{};
      ph.phIndex = cand[q];
      ph.syllable = static_cast<uint16_t>(sy);
      // Counts from the first phoneme of the syllable, not from its nucleus.
      ph.syllPos = static_cast<uint16_t>(q - from);
      t->phonemes.push_back(ph);
    }
    t->syllables.push_back(s);
    from = to + 1;
  }
  word.phonemeEnd = static_cast<uint16_t>(t->phonemes.size() - 1);
  word.syllableEnd = static_cast<uint16_t>(t->syllables.size() - 1);
}

// Gives word w exactly one syllable holding one phoneme, so unlike a word without a candidate a
// pause has no empty ranges. The syllable is unstressed and the pause is its own nucleus.
void AddPause(Tree *t, int w) {
  const uint8_t pause = kPause;
  Pronun4_Word &word = t->words[w];
  const int base = static_cast<int>(t->phonemes.size());
  word.phonemeStart = word.phonemeEnd = static_cast<uint16_t>(base);
  word.syllableStart = word.syllableEnd = static_cast<uint16_t>(t->syllables.size());
  Pronun4_Syllable s{};
  s.nucleus = static_cast<uint16_t>(base);
  s.word = static_cast<uint16_t>(w);
  s.phonemeStart = s.phonemeEnd = static_cast<uint16_t>(base);
  Pronun4_Phoneme ph{};
  ph.phIndex = pause;
  ph.syllable = static_cast<uint16_t>(t->syllables.size());
  t->phonemes.push_back(ph);
  t->syllables.push_back(s);
}

// The closure and release a stop splits into, or false.
bool SplitStop(const Pronun3_Constant *m, int p, int *closure, int *release) {
  // Phonemes outside the stop class are turned away first, so a blank in another phoneme's name
  // does not split it.
  if (!InClass(m, PRONUN3_STOP, p)) return false;
  const std::string name = Pronun_PhonemeName(m, p);
  const size_t blank = name.find(' ');
  // The name is taken as closure, blank, release: "xcl x" gives the head "xcl" and the tail "x".
  // Each half is then looked up by name in its own class.
  const std::string head = name.substr(0, blank), tail = blank == std::string::npos ? "" : name.substr(blank + 1);
  *closure = *release = -1;
  for (int i = 0; i < m->classSize[PRONUN3_CLOSURE] && *closure < 0; ++i)
    if (head == Pronun_PhonemeName(m, m->classes[PRONUN3_CLOSURE][i])) *closure = m->classes[PRONUN3_CLOSURE][i];
  for (int i = 0; i < m->classSize[PRONUN3_RELEASE] && *release < 0; ++i)
    if (tail == Pronun_PhonemeName(m, m->classes[PRONUN3_RELEASE][i])) *release = m->classes[PRONUN3_RELEASE][i];
  // Both halves have to exist in the model. If one is missing, AddPhones keeps the stop as a
  // single phone.
  return *closure >= 0 && *release >= 0;
}

// Rebuilds the whole phone level from the phonemes, one phone for each or two for a split stop,
// and links both directions. Phoneme order is kept, so the phones of a word lie next to each
// other, which Durations needs to count positions.
void AddPhones(const Pronun3_Constant *m, Tree *t, bool split) {
  t->phones.clear();
  for (size_t i = 0; i < t->phonemes.size(); ++i) {
    Pronun4_Phoneme &ph = t->phonemes[i];
    ph.phoneStart = static_cast<uint16_t>(t->phones.size());
    const int p = ph.phIndex;
    Pronun4_Phone phone{};
    phone.phoneme = static_cast<uint16_t>(i);
    int c, r;
    if (split && SplitStop(m, p, &c, &r)) {
      phone.phIndex = static_cast<uint16_t>(c);
      t->phones.push_back(phone);
      phone.phIndex = static_cast<uint16_t>(r);
      t->phones.push_back(phone);
    } else {
      // The phoneme keeps its own index while the phone gets the base; 255 means there is none and
      // the index is used as it is.
      phone.phIndex = static_cast<uint16_t>(p < m->nphonemes && m->base[p] != 255 ? m->base[p] : p);
      t->phones.push_back(phone);
    }
    ph.phoneEnd = static_cast<uint16_t>(t->phones.size() - 1);
  }
}

// Within each phrase of text, the largest accent becomes 255.
void ScaleAccents(Tree *t) {
  for (const Pronun4_Phrase &ph : t->phrases) {
    // Types from PRONUN4_START up are boundary phrases, the same test as in Durations.
    if (ph.type >= PRONUN4_START) continue;
    int most = 0;
    for (int k = ph.tokenStart; k <= Last(ph.tokenStart, ph.tokenEnd); ++k)
      for (int w = t->tokens[k].wordStart; w <= Last(t->tokens[k].wordStart, t->tokens[k].wordEnd); ++w)
        most = std::max<int>(most, t->words[w].accent);
    // A phrase of closed words only has no accent to scale by; leaving it at 0 also avoids a
    // division by zero.
    if (most == 0) continue;
    for (int k = ph.tokenStart; k <= Last(ph.tokenStart, ph.tokenEnd); ++k)
      for (int w = t->tokens[k].wordStart; w <= Last(t->tokens[k].wordStart, t->tokens[k].wordEnd); ++w)
        t->words[w].accent = static_cast<uint8_t>(t->words[w].accent * 255 / most);
  }
}

// Copies the tree into separate blocks that belong to the utterance, so the tree can go
// afterwards. Pronun_FreeUtt releases them. Counts are cut to 16 bits here, which is why callers
// test the sizes first.
Pronun4_Utt *ToUtt(const Tree &t) {
  auto *u = static_cast<Pronun4_Utt *>(XMALLOC(sizeof(Pronun4_Utt)));
  // The name table pointers have to start as null, because StoreNames frees whatever they hold.
  memset(u, 0, sizeof *u);
  // The size includes the terminator, which Pronun_CheckUtt looks for in the last byte.
  u->sentenceSz = static_cast<uint16_t>(t.sentence.size() + 1);
  u->sentence = static_cast<char *>(XMALLOC(u->sentenceSz));
  memcpy(u->sentence, t.sentence.c_str(), u->sentenceSz);
  u->phraseSz = static_cast<uint16_t>(t.phrases.size());
  u->tokenSz = static_cast<uint16_t>(t.tokens.size());
  u->wordSz = static_cast<uint16_t>(t.words.size());
  u->syllableSz = static_cast<uint16_t>(t.syllables.size());
  u->phonemeSz = static_cast<uint16_t>(t.phonemes.size());
  u->phoneSz = static_cast<uint16_t>(t.phones.size());
  u->phrases = Pronun_CopyVector(t.phrases);
  u->tokens = Pronun_CopyVector(t.tokens);
  u->words = Pronun_CopyVector(t.words);
  u->syllables = Pronun_CopyVector(t.syllables);
  u->phonemes = Pronun_CopyVector(t.phonemes);
  u->phones = Pronun_CopyVector(t.phones);
  return u;
}

/// What the durations step reads beside the utterance.
struct DurationSource {
  const Pronun3_Constant *m;
  const Text_State *markup;  ///< null: no markup
  // Indexed by word, in step with the utterance's words; null when there is no text to ask about.
  const std::vector<WordSpan> *spans;
  float rate;
  const std::vector<int> *modelIndex;  ///< own name index to model phoneme, null: phIndex is the model's
};

// Sets each phone's duration by climbing from phone to phoneme, syllable, word, token and phrase.
// A length from the markup wins, otherwise the model's mean and deviation decide, and the speaking
// rate is applied last. The parent indices are used unchecked, so they have to be valid. Times of
// the upper levels are left to Pronun_UttTimes.
void Durations(const DurationSource &src, Pronun4_Utt *u) {
  const Pronun3_Constant *m = src.m;
  for (int i = 0; i < u->phoneSz; ++i) {
    Pronun4_Phone &phone = u->phones[i];
    // Marks take no time, and a length left from before has to be cleared or it would count in the
    // sums.
    if (phone.flags != PRONUN4_SOUND) {
      phone.duration = 0;
      continue;
    }
    const Pronun4_Phoneme &pe = u->phonemes[phone.phoneme];
    const Pronun4_Syllable &sy = u->syllables[pe.syllable];
    const int w = sy.word;
    const Pronun4_Word &word = u->words[w];
    const Pronun4_Token &tok = u->tokens[word.token];
    const Pronun4_Phrase &phrase = u->phrases[tok.phrase];
    int p = phone.phIndex;
    // A name the model does not know becomes -1, which gives mean and deviation 0 below rather
    // than a read outside the arrays.
    if (src.modelIndex) p = p < static_cast<int>(src.modelIndex->size()) ? (*src.modelIndex)[p] : -1;
    // The markup finds a phone by its word's text span and its place in the word, so the count
    // starts at the word's first phone. If the word has no valid first phoneme, the position is 0.
    const int first = word.phonemeStart < u->phonemeSz ? u->phonemes[word.phonemeStart].phoneStart : i;
    const int position = i - first;
    const WordSpan *span = src.spans && w < static_cast<int>(src.spans->size()) ? &(*src.spans)[w] : nullptr;
    const bool markup = src.markup && span && span->markup;
    // A negative value means the markup gave no length; 0 is a real answer and keeps the model
    // out.
    double d = -1;
    if (markup) d = Sable_Duration(src.markup, span->start, span->end, position);
    if (d < 0) {
      const bool known = p >= 0 && p < m->nphonemes;
      const int64_t mean = known ? m->means[p] : 0, dev = known ? m->deviations[p] : 0;
      int64_t v = mean;
      // With mean 100 and deviation 40, a phone in an unstressed syllable gets 80.
      if (sy.stress != PRONUN4_STRESSED) v -= dev / 2;
      const bool boundary = phrase.type >= PRONUN4_START;
      // Only phones of a stressed nucleus in a text phrase are lengthened; other phones of a
      // stressed syllable keep the plain mean.
      if (!boundary && sy.stress == PRONUN4_STRESSED && sy.nucleus == phone.phoneme) {
        // Before the phrase's last token the accent sets the gain, in the last token its final
        // word gets the full deviation, and earlier words of that token gain nothing. With mean
        // 100 and deviation 40, accent 255 gives 100 + 40 * 255 / 512 = 119, and the phrase's last
        // word gives 140.
        if (word.token + 1 < u->tokenSz && u->tokens[word.token + 1].phrase == tok.phrase)
          v += dev * word.accent / 512;
        else if (w == tok.wordEnd)
          v += dev;
      }
      d = static_cast<double>(v);
    }
    if (markup) {
      // Room for 32 pairs of position and value, matching the limit passed in the next call; the
      // two numbers have to change together.
      float points[64];
      int n = Sable_PitchTargets(src.markup, span->start, span->end, position, points, 32);
      if (n > 0) {
        // The phone owns these arrays, so old ones are released before new ones replace them. When
        // the markup has no targets, the phone keeps what it had.
        if (phone.pitchTimes) XFREE(phone.pitchTimes);
        if (phone.pitchValues) XFREE(phone.pitchValues);
        phone.P = static_cast<uint16_t>(n);
        phone.pitchTimes = static_cast<int32_t *>(XMALLOC(n * sizeof(int32_t)));
        phone.pitchValues = static_cast<uint16_t *>(XMALLOC(n * sizeof(uint16_t)));
        for (int k = 0; k < n; ++k) {
          // Positions are percent of the phone.
          phone.pitchTimes[k] = Clamp32(llround(std::max(d, 0.0) * points[2 * k] / 100));
          phone.pitchValues[k] = static_cast<uint16_t>(std::clamp<long long>(llround(points[2 * k + 1]), 0, 65535));
        }
      }
    }
    float rate = markup ? Sable_Rate(src.markup, span->start, span->end, src.rate) : 0;
    // Written as a negation so that NaN also falls back to the general rate. The rate multiplies
    // the length: 80 at 1.5 gives 120.
    if (!(rate > 0)) rate = src.rate;
    // Long means or fast rates would wrap 16 bits.
    phone.duration = static_cast<int32_t>(std::clamp(floor(d * rate), 0.0, 65535.0));
  }
}

// Returns the index of an equal name if there is one, else appends the name and returns its new
// index. The result is -1 when the table is full, and then nothing has been changed.
int AddName(std::string *pool, std::vector<uint32_t> *offsets, const char *name) {
  for (size_t k = 0; k < offsets->size(); ++k)
    if (strcmp(pool->c_str() + (*offsets)[k], name) == 0) return static_cast<int>(k);
  const size_t n = strlen(name) + 1;
  // StoreNames keeps the count and the pool size in 16 bits, so both limits are tested before
  // anything is appended.
  if (offsets->size() >= 65535 || pool->size() + n > 65535) return -1;
  offsets->push_back(static_cast<uint32_t>(pool->size()));
  // The length includes the terminator, so the pool is a row of terminated strings and an offset
  // alone is enough to read one.
  pool->append(name, n);
  return static_cast<int>(offsets->size() - 1);
}

// Replaces both tables of the utterance. The old ones are freed before the new ones are copied, so
// the arguments must not point into them; Pronun_UttNameIndex works on its own copies for this
// reason.
void StoreNames(Pronun4_Utt *u, const std::string &pool, const std::vector<uint32_t> &offsets) {
  if (u->nameOffsets) XFREE(u->nameOffsets);
  if (u->namePool) XFREE(u->namePool);
  u->nameCount = static_cast<uint16_t>(offsets.size());
  u->namePoolSz = static_cast<uint16_t>(pool.size());
  u->nameOffsets = Pronun_CopyVector(offsets);
  u->namePool = static_cast<char *>(pool.empty() ? nullptr : XMALLOC(pool.size()));
  if (!pool.empty()) memcpy(u->namePool, pool.data(), pool.size());
}

// Model phoneme indices to the utterance's own names, each stored once in order of first use.
void Names(const Pronun3_Constant *m, Pronun4_Utt *u) {
  std::string pool;
  std::vector<uint32_t> offsets;
  // Remembers the own index for each model phoneme, so the linear search in AddName runs once for
  // each phoneme that gets a name.
  std::vector<int> own(m->nphonemes, -1);
  // Rewrites an index in place; one outside the model, or one whose name found no room, stays as
  // it was. Must run once per utterance, since afterwards the numbers no longer refer to the
  // model. With distinct names, 7, 3, 7 become 0, 1, 0.
  auto map = [&](uint16_t *ix) {
    const int p = *ix;
    if (p >= m->nphonemes) return;
    if (own[p] < 0) own[p] = AddName(&pool, &offsets, Pronun_PhonemeName(m, p));
    if (own[p] >= 0) *ix = static_cast<uint16_t>(own[p]);
  };
  // Phonemes go before phones, which fixes the order of the names in the pool.
  for (int i = 0; i < u->phonemeSz; ++i) map(&u->phonemes[i].phIndex);
  for (int i = 0; i < u->phoneSz; ++i) map(&u->phones[i].phIndex);
  StoreNames(u, pool, offsets);
}

// Word w's text against the model's closed (function) words.
bool Closed(const Pronun3_Constant *m, const char *word, int n) {
  // One walk over the packed list: asking for item i each time would rescan it from the start.
  const char *p = m->closedWords, *end = p ? p + m->closedSize : p;
  while (p && p < end) {
    const char *z = static_cast<const char *>(memchr(p, 0, end - p));
    // A last item without a terminator is not compared, so the search stays inside the list.
    if (!z) return false;
    // Lengths are compared first, so a word that merely begins like a listed one does not match.
    // The bytes have to be equal, letter case included.
    if (z - p == n && memcmp(p, word, n) == 0) return true;
    p = z + 1;
  }
  return false;
}

// What all alternatives of one sentence have in common. The vectors spans, candidates and isHash
// run parallel to shared.words, so whoever adds a word has to append to all of them.
struct Built {
  Tree shared;  ///< phrases, tokens and words
  std::vector<WordSpan> spans;
  std::vector<std::vector<std::basic_string<uint8_t>>> candidates;  ///< per word
  // 1 for a boundary's pause word, whose candidate list is empty, and 0 for a word of the text.
  std::vector<int> isHash;
};

// Appends a phrase with one token and one word, to be filled later by AddPause. The phrase may
// span text from at to end, while its token and word sit at the single position at.
void BoundaryPhrase(Built *b, int type, int at, int end) {
  Tree &t = b->shared;
  Pronun4_Phrase ph{};
  ph.type = static_cast<uint16_t>(type);
  ph.sentStart = static_cast<uint16_t>(at);
  ph.sentEnd = static_cast<uint16_t>(end);
  // The links use the vector sizes before the push_backs below: each record names the place the
  // other is about to take. Pushing earlier would shift the links by one.
  ph.tokenStart = ph.tokenEnd = static_cast<uint16_t>(t.tokens.size());
  Pronun4_Token tok{};
  tok.phrase = static_cast<uint16_t>(t.phrases.size());
  tok.type = PRONUN4_TOK_HASH;
  tok.sentStart = tok.sentEnd = static_cast<uint16_t>(at);
  tok.wordStart = tok.wordEnd = static_cast<uint16_t>(t.words.size());
  Pronun4_Word w{};
  w.token = static_cast<uint16_t>(t.tokens.size());
  w.sentStart = w.sentEnd = static_cast<uint16_t>(at);
  t.phrases.push_back(ph);
  t.tokens.push_back(tok);
  t.words.push_back(w);
  b->spans.push_back({});
  b->candidates.emplace_back();
  b->isHash.push_back(1);
}

// PRONUN_EINPUT concerns one word's characters and lets the build go on; other errors end it.
bool Stops(int error) { return error != PRONUN_OK && error != PRONUN_EINPUT; }

// Phrases, tokens, words and their candidates for the sentence; false when a word's error ends it.
bool Levels(Pronun3_Variable *rt, char *sentence, Built *b) {
  const Pronun3_Constant *m = rt->model;
  Tree &t = b->shared;
  t.sentence = sentence;
  int soft = 0;
  BoundaryPhrase(b, PRONUN4_START, 0, 0);
  int start = 0, cursor = 0;
  // The first call hands over the sentence; the null in later calls makes the splitter go on from
  // where it stopped.
  for (int cls = Text_NextPhrase(&rt->text, sentence, &start, &cursor); cls >= 0;
       cls = Text_NextPhrase(&rt->text, nullptr, &start, &cursor)) {
    Pronun4_Phrase ph{};
    ph.type = static_cast<uint16_t>(cls);
    ph.sentStart = static_cast<uint16_t>(start);
    ph.sentEnd = static_cast<uint16_t>(cursor);
    ph.tokenStart = static_cast<uint16_t>(t.tokens.size());
    const int phraseIndex = static_cast<int>(t.phrases.size());
    struct Unit {
      int type, start, end;
      std::vector<std::pair<int, int>> words;
    };
    // Units are collected before tokens are made, so that a closing break can still be dropped
    // without undoing tokens and words.
    std::vector<Unit> units;
    int ws = start, we = 0;
    // Also ends when a unit comes back empty, since the next search starts at the end of this one
    // and would not advance.
    for (int type; (type = Text_NextWord(&rt->text, &ws, &we)) >= 0 && we > ws; ws = we) {
      Unit u{type, ws, we, {}};
      if (type == 0) {
        u.words.emplace_back(ws, we);
      } else {
        // A normaliser's unit holds words of the text data, blank-separated.
        for (int p = ws; p < we;) {
          p += Text_SkipBlanks(m, sentence + p);
          int q = p;
          while (q < we && !Text_SkipBlanks(m, sentence + q)) ++q;
          // Blanks at the end of a unit leave q equal to p and add no word.
          if (q > p) u.words.emplace_back(p, q);
          p = q;
        }
      }
      if (!u.words.empty()) units.push_back(u);
    }
    // The break that closes the phrase belongs to the pause after it, not to its words.
    if (cls < 7 && !units.empty() && units.back().type == 0) {
      const char *punct = Text_ListItem(m->texts[3], m->textSize[3], cls);
      const Unit &last = units.back();
      std::string text(sentence + last.start, last.end - last.start);
      // The unit is dropped only if the match covers its whole text, so a word that just begins
      // with the break character stays.
      if (punct && *punct && Text_Match(m, text.c_str(), punct) == static_cast<int>(text.size())) units.pop_back();
    }
    t.phrases.push_back(ph);
    for (const Unit &un : units) {
      Pronun4_Token tok{};
      tok.phrase = static_cast<uint16_t>(phraseIndex);
      // Types beyond the known ones are pulled to the nearest valid value, which keeps
      // PRONUN4_TOK_HASH for the pauses.
      tok.type = static_cast<uint16_t>(std::clamp(un.type, 0, static_cast<int>(PRONUN4_TOK_EMAIL)));
      tok.sentStart = static_cast<uint16_t>(un.start);
      // Stored ends are the last character: a unit [4, 7) is kept as 4 and 6. The spans for the
      // markup keep the 7.
      tok.sentEnd = static_cast<uint16_t>(un.end - 1);
      tok.wordStart = static_cast<uint16_t>(t.words.size());
      for (auto [a, e] : un.words) {
        Pronun4_Word w{};
        w.token = static_cast<uint16_t>(t.tokens.size());
        w.sentStart = static_cast<uint16_t>(a);
        w.sentEnd = static_cast<uint16_t>(e - 1);
        std::string text(sentence + a, e - a);
        // Closed words start at 0 and stay there. Others start at 1 and take the accent found with
        // their candidates, if there are candidates.
        w.accent = Closed(m, text.c_str(), e - a) ? 0 : 1;
        int accent = 0;
        int error = Pronun_WordCandidates(rt, text.c_str(), a, e, &accent);
        if (Stops(error)) return false;
        if (error) soft = error;  // the word keeps what its other characters gave
        std::vector<std::basic_string<uint8_t>> cands;
        // The candidates are copied at once, because rt->hyp is filled again for the next word. A
        // candidate ends at its first 0 byte, so phoneme index 0 cannot occur inside one.
        for (int k = 0; k < rt->nhyp; ++k)
          cands.emplace_back(rt->hyp[k], strlen(reinterpret_cast<const char *>(rt->hyp[k])));
        if (!cands.empty() && w.accent == 1) w.accent = static_cast<uint8_t>(std::clamp(accent, 0, 255));
        t.words.push_back(w);
        b->spans.push_back({a, e, true});
        b->candidates.push_back(std::move(cands));
        b->isHash.push_back(0);
      }
      tok.wordEnd = static_cast<uint16_t>(t.words.size() - 1);
      t.tokens.push_back(tok);
    }
    // A phrase without tokens gets an end of start - 1, the empty range. The record is reached by
    // index because it was appended before its tokens were known.
    t.phrases[phraseIndex].tokenEnd = static_cast<uint16_t>(t.tokens.size() - 1);
    // The pause after a break spans the break character.
    if (cls <= PRONUN4_COLON) BoundaryPhrase(b, PRONUN4_PUNCTUATION, std::max(cursor - 1, start), cursor);
    if (!t.Fits()) {
      rt->error = PRONUN_EGROW;
      return false;
    }
  }
  BoundaryPhrase(b, PRONUN4_END, static_cast<int>(t.sentence.size()), static_cast<int>(t.sentence.size()));
  // A soft error from any word is reported at the end, but does not replace a code that is already
  // set.
  if (soft && !rt->error) rt->error = static_cast<uint16_t>(soft);
  return true;
}

// Turns one filled tree into an utterance; the order of steps matters. Accents are scaled before
// Durations reads them. Durations and the built-in rules need model indices, so Names comes after
// both. Pronun_UttTimes goes last because it sums the final phones. Null settings skip the rules.
void Finish(Pronun3_Variable *rt, Tree &t, const std::vector<WordSpan> &spans, bool split, const uint8_t *settings,
            std::vector<Pronun4_Utt *> *out) {
  const Pronun3_Constant *m = rt->model;
  ScaleAccents(&t);
  AddPhones(m, &t, split);
  Pronun4_Utt *u = ToUtt(t);
  DurationSource src{m, &rt->text, &spans, rt->speakingRate, nullptr};
  Durations(src, u);
  if (settings) Pronun_ApplyBuiltinRules(m, u, settings);
  Names(m, u);
  Pronun_UttTimes(u);
  out->push_back(u);
}

// Only the pointers are copied. The caller releases each utterance with Pronun_FreeUtt and the
// array itself with Pronun_FreeUttArray; an empty result is null with count 0.
Pronun4_Utt **Array(std::vector<Pronun4_Utt *> &v, int *count) {
  *count = static_cast<int>(v.size());
  if (v.empty()) return nullptr;
  auto **a = static_cast<Pronun4_Utt **>(XMALLOC(v.size() * sizeof(Pronun4_Utt *)));
  std::copy(v.begin(), v.end(), a);
  return a;
}

}  // namespace

extern "C" {

// Builds the alternatives for one sentence. A text starts afresh, while a null text goes on with
// the next sentence of the one given before. Null with rt->error 0 means that no sentence is left.
Pronun4_Utt **Pronun_GetUtts(Pronun3_Variable *rt, const char *text, int nbest, int beam, int splitPlosives,
                             const uint8_t *settings, int *count) {
  *count = 0;
  rt->error = 0;  // a build reports its own words' codes only
  if (nbest < 1 || beam < 1) {
    rt->error = PRONUN_EPARAM;
    return nullptr;
  }
  if (text) Text_Process(&rt->text, text);
  const char *sentence = Text_NextSentence(&rt->text);
  if (!sentence) {
    // Nothing is left: later calls without a text find nothing either.
    Text_Clear(&rt->text);
    return nullptr;
  }
  Built b;
  if (!Levels(rt, const_cast<char *>(sentence), &b)) return nullptr;
  // More alternatives than the candidate slots could not differ from one another, so the number is
  // capped.
  const int n = std::min(nbest, static_cast<int>(PRONUN3_SLOTS));
  std::vector<Pronun4_Utt *> utts;
  for (int k = 0; k < n; ++k) {
    // Each alternative needs its own copy of the shared levels, since its words get their own
    // child ranges and its accents are scaled in place.
    Tree t;
    t.sentence = b.shared.sentence;
    t.phrases = b.shared.phrases;
    t.tokens = b.shared.tokens;
    t.words = b.shared.words;
    for (size_t w = 0; w < t.words.size(); ++w) {
      if (b.isHash[w]) {
        AddPause(&t, static_cast<int>(w));
        continue;
      }
      const auto &c = b.candidates[w];
      // Alternative k takes candidate k of every word. A word with two candidates is therefore
      // empty in the third alternative, while its place in the text stays.
      if (k < static_cast<int>(c.size()))
        AddCandidate(rt->model, &t, static_cast<int>(w), c[k].data(), static_cast<int>(c[k].size()));
      else
        AddCandidate(rt->model, &t, static_cast<int>(w), nullptr, 0);
    }
    if (!t.Fits()) {
      // A failure gives no partial result: alternatives already finished are freed before
      // returning null.
      for (Pronun4_Utt *u : utts) Pronun_FreeUtt(u);
      rt->error = PRONUN_EGROW;
      return nullptr;
    }
    Finish(rt, t, b.spans, splitPlosives != 0, settings, &utts);
    if (utts.back()->phoneSz == 65535) {
      for (Pronun4_Utt *u : utts) Pronun_FreeUtt(u);
      rt->error = PRONUN_EGROW;
      return nullptr;
    }
  }
  return Array(utts, count);
}

// Builds an utterance of three words: the opening pause, one word with all the phones, and the
// closing pause. wordText only supplies the text and may be null. Null is returned with rt->error
// set for an unknown phone name or too much input.
Pronun4_Utt *Pronun_UttFromPhones(Pronun3_Variable *rt, const char *wordText, const char *phones, int splitPlosives) {
  const Pronun3_Constant *m = rt->model;
  rt->error = 0;
  std::vector<int> seq;
  for (const char *p = phones; *p;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    int found = -1, length = 0;
    for (int i = 0; i < m->nphonemes && found < 0; ++i) {
      const char *name = Pronun_PhonemeName(m, i);
      const size_t n = strlen(name);
      // A name counts only if a blank, a tab or the end follows, so a short name is not taken from
      // the front of a longer one. Names may hold blanks themselves; the first match in model
      // order wins.
      if (n && strncmp(p, name, n) == 0 && (p[n] == 0 || p[n] == ' ' || p[n] == '\t'))
        found = i, length = static_cast<int>(n);
    }
    if (found < 0) {
      rt->error = PRONUN_EPHONEME;
      return nullptr;
    }
    seq.push_back(found);
    p += length;
  }
  if (seq.empty() || seq.front() != kPause) seq.insert(seq.begin(), kPause);
  // The size test covers a lone pause, which cannot be both opening and closing. Empty input thus
  // becomes two pauses, and 7 x becomes 7 x 7.
  if (seq.size() < 2 || seq.back() != kPause) seq.push_back(kPause);
  const int last = static_cast<int>(seq.size()) - 1;
  Tree t;
  t.sentence = wordText ? wordText : "";
  if (seq.size() >= 65535 || t.sentence.size() >= 65535) {
    rt->error = PRONUN_EGROW;
    return nullptr;
  }
  const uint16_t len = static_cast<uint16_t>(t.sentence.size());
  const uint16_t types[3] = {PRONUN4_START, PRONUN4_STATEMENT, PRONUN4_END};
  for (int i = 0; i < 3; ++i) {
    Pronun4_Phrase ph{};
    ph.type = types[i];
    ph.sentStart = i == 0 ? 0 : i == 1 ? 0 : len;
    // The opening pause sits at 0, the closing one at the end of the text, and the middle phrase
    // covers all of it.
    ph.sentEnd = i == 1 ? len : ph.sentStart;
    ph.tokenStart = ph.tokenEnd = static_cast<uint16_t>(i);
    t.phrases.push_back(ph);
    Pronun4_Token tok{};
    tok.phrase = static_cast<uint16_t>(i);
    tok.type = i == 1 ? PRONUN4_TOK_WORD : PRONUN4_TOK_HASH;
    tok.sentStart = ph.sentStart;
    // The last character, inclusive; an empty text has none and gives 0 instead of wrapping to
    // 65535.
    tok.sentEnd = i == 1 ? static_cast<uint16_t>(len ? len - 1 : 0) : ph.sentStart;
    tok.wordStart = tok.wordEnd = static_cast<uint16_t>(i);
    t.tokens.push_back(tok);
    Pronun4_Word w{};
    // Already the top of the scale, so ScaleAccents leaves it at 255.
    w.accent = i == 1 ? 255 : 0;
    w.token = static_cast<uint16_t>(i);
    w.sentStart = tok.sentStart;
    w.sentEnd = tok.sentEnd;
    t.words.push_back(w);
  }
  // Syllable starts: each pause by itself, each nucleus from halfway after the previous one.
  struct Start {
    // Both are positions in seq; a nucleus of -1 marks a syllable without one.
    int at, nucleus;
    bool stressed;
  };
  std::vector<Start> starts;
  int previous = 0;
  for (int i = 0; i <= last; ++i) {
    const int p = seq[i];
    if (p == kPause) {
      starts.push_back({i, i, false});
      // The distance to the next nucleus is measured from this pause, so syllables do not reach
      // back across it.
      previous = i;
    } else if (Pronun_IsNucleus(m, p)) {
      const int base = p < m->nphonemes && m->base[p] != 255 ? m->base[p] : p;
      // Stress is not given in the phone string, so it is derived: a nucleus is stressed unless it
      // or its base is a central vowel.
      const bool central = InClass(m, PRONUN3_CENTRALVOWEL, p) || InClass(m, PRONUN3_CENTRALVOWEL, base);
      // The same halfway split as in AddCandidate. Nuclei at 2 and 5 give starts (0 + 2 + 1) / 2 =
      // 1 and (2 + 5 + 1) / 2 = 4, so the first syllable covers 1 to 3.
      starts.push_back({std::max(1, (previous + i + 1) / 2), i, !central});
      previous = i;
    }
  }
  // The leading pause is the first word: the middle word's first syllable begins right after it.
  if (last > 1 && starts.size() >= 2 && starts[1].at > 1) {
    // In 7 b c 7, with no nucleus, the next start is the pause at 3, so a syllable without nucleus
    // is added for 1 and 2. With a nucleus at 4 after three other sounds, its start 2 is moved
    // back to 1.
    if (seq[starts[1].at] == kPause)
      starts.insert(starts.begin() + 1, {1, -1, false});
    else
      starts[1].at = 1;
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    Pronun4_Syllable s{};
    // A syllable runs up to the next start, so sounds between the last nucleus and a following
    // pause stay with that nucleus.
    const int from = starts[k].at, to = k + 1 < starts.size() ? starts[k + 1].at - 1 : last;
    s.stress = starts[k].stressed ? PRONUN4_STRESSED : 0;
    s.nucleus = static_cast<uint16_t>(starts[k].nucleus >= 0 ? starts[k].nucleus : to);
    // The first and last syllables are the outer pauses; pauses in the middle belong to word 1.
    s.word = k == 0 ? 0 : k + 1 == starts.size() ? 2 : 1;
    s.phonemeStart = static_cast<uint16_t>(from);
    s.phonemeEnd = static_cast<uint16_t>(to);
    for (int q = from; q <= to; ++q) {
      Pronun4_Phoneme ph{};
      ph.phIndex = static_cast<uint16_t>(seq[q]);
      ph.syllable = static_cast<uint16_t>(k);
      ph.syllPos = static_cast<uint16_t>(q - from);
      // Phonemes are appended in the order of seq without gaps, so positions in seq can be used as
      // phoneme indices.
      t.phonemes.push_back(ph);
    }
    t.syllables.push_back(s);
  }
  const int ns = static_cast<int>(t.syllables.size());
  t.words[0].phonemeStart = t.words[0].phonemeEnd = 0;
  t.words[0].syllableStart = t.words[0].syllableEnd = 0;
  t.words[2].phonemeStart = t.words[2].phonemeEnd = static_cast<uint16_t>(last);
  t.words[2].syllableStart = t.words[2].syllableEnd = static_cast<uint16_t>(ns - 1);
  t.words[1].phonemeStart = 1;
  // With just the two pauses, last is 1 and ns is 2: both ranges of the middle word start at 1 and
  // end at 0, which is empty.
  t.words[1].phonemeEnd = static_cast<uint16_t>(last - 1);
  t.words[1].syllableStart = 1;
  t.words[1].syllableEnd = static_cast<uint16_t>(ns - 2);
  // Default spans have markup off, so the lengths come from the model even if rt->text still holds
  // a marked-up text.
  std::vector<WordSpan> spans(3);
  std::vector<Pronun4_Utt *> out;
  Finish(rt, t, spans, splitPlosives != 0, nullptr, &out);
  return out[0];
}

// Writes 2 for an optional rule, 1 for a fixed one and 0 for one that is off. An optional flag
// gives 2 even if the plain flag is 0; phonologyOptional turns plain flags from 1 into 2. All
// three arrays need PRONUN4_RULES entries.
void Pronun_RuleSettings(const int *flags, const int *optionalFlags, int phonologyOptional, uint8_t *settings) {
  for (int i = 0; i < PRONUN4_RULES; ++i)
    settings[i] = optionalFlags[i] || (flags[i] && phonologyOptional) ? 2 : flags[i] ? 1 : 0;
}

// Frees only the array, not the utterances in it.
void Pronun_FreeUttArray(Pronun4_Utt **utts) {
  if (utts) XFREE(utts);
}

// Adds durations from the phones upward, then sets end times on each level. It has to run again
// after any change to phone lengths or child ranges, which must be valid on entry.
void Pronun_UttTimes(Pronun4_Utt *u) {
  auto sum = [](const auto *records, uint16_t start, uint16_t end) {
    int64_t total = 0;
    for (int i = start; i <= Last(start, end); ++i) total += records[i].duration;
    return Clamp32(total);
  };
  // Phonemes come first, then syllables, words, tokens and phrases, because each level adds up the
  // durations just written below it. Empty ranges give 0.
  for (int i = 0; i < u->phonemeSz; ++i)
    u->phonemes[i].duration = sum(u->phones, u->phonemes[i].phoneStart, u->phonemes[i].phoneEnd);
  for (int i = 0; i < u->syllableSz; ++i)
    u->syllables[i].duration = sum(u->phonemes, u->syllables[i].phonemeStart, u->syllables[i].phonemeEnd);
  for (int i = 0; i < u->wordSz; ++i)
    u->words[i].duration = sum(u->syllables, u->words[i].syllableStart, u->words[i].syllableEnd);
  for (int i = 0; i < u->tokenSz; ++i) u->tokens[i].duration = sum(u->words, u->tokens[i].wordStart, u->tokens[i].wordEnd);
  for (int i = 0; i < u->phraseSz; ++i)
    u->phrases[i].duration = sum(u->tokens, u->phrases[i].tokenStart, u->phrases[i].tokenEnd);
  int64_t total = 0;
  for (int i = 0; i < u->phraseSz; ++i) total += u->phrases[i].duration;
  u->duration = Clamp32(total);
  // End times count from the start of the utterance: durations 80, 0, 120 give 80, 80, 200. The
  // running sum stays in 64 bits and is cut only when stored.
  auto ends = [](auto *records, int n) {
    int64_t running = 0;
    for (int i = 0; i < n; ++i) records[i].waveEndTime = Clamp32(running += records[i].duration);
  };
  ends(u->phones, u->phoneSz);
  ends(u->phonemes, u->phonemeSz);
  ends(u->syllables, u->syllableSz);
  ends(u->words, u->wordSz);
  ends(u->tokens, u->tokenSz);
  ends(u->phrases, u->phraseSz);
}

// Recomputes lengths for an utterance that already has its own names, matching them to the model
// by text. Markup is not consulted, so pitch targets stay as they are, while existing durations
// are overwritten.
void Pronun_UttDurations(Pronun3_Variable *rt, Pronun4_Utt *u) {
  const Pronun3_Constant *m = rt->model;
  std::vector<int> modelIndex(u->nameCount, -1);
  for (int k = 0; k < u->nameCount; ++k) {
    const char *name = Pronun_UttName(u, k);
    for (int p = 0; name && p < m->nphonemes && modelIndex[k] < 0; ++p)
      if (strcmp(name, Pronun_PhonemeName(m, p)) == 0) modelIndex[k] = p;
  }
  DurationSource src{m, nullptr, nullptr, rt->speakingRate, &modelIndex};
  Durations(src, u);
  Pronun_UttTimes(u);
}

// Accepts null. The pitch arrays hang on the phones, so they go before the block of phones itself.
void Pronun_FreeUtt(Pronun4_Utt *u) {
  if (!u) return;
  for (int i = 0; i < u->phoneSz && u->phones; ++i) {
    if (u->phones[i].pitchTimes) XFREE(u->phones[i].pitchTimes);
    if (u->phones[i].pitchValues) XFREE(u->phones[i].pitchValues);
  }
  void *blocks[] = {u->sentence, u->phrases, u->tokens, u->words, u->syllables, u->phonemes, u->phones,
                    u->nameOffsets, u->namePool};
  for (void *b : blocks)
    if (b) XFREE(b);
  XFREE(u);
}

// Finds a name or adds it, returning -1 if there is no room. Adding replaces the pool, so pointers
// obtained from Pronun_UttName before are no longer valid, while indices keep their meaning.
int Pronun_UttNameIndex(Pronun4_Utt *u, const char *name) {
  for (int k = 0; k < u->nameCount; ++k) {
    const char *n = Pronun_UttName(u, k);
    if (n && strcmp(n, name) == 0) return k;
  }
  // The size is given explicitly because the pool holds terminators between its names.
  std::string pool(u->namePool ? u->namePool : "", u->namePool ? u->namePoolSz : 0);
  std::vector<uint32_t> offsets(u->nameOffsets, u->nameOffsets + u->nameCount);
  const size_t before = offsets.size();
  int k = AddName(&pool, &offsets, name);
  if (k >= 0 && offsets.size() != before) StoreNames(u, pool, offsets);
  return k;
}

// Returns null for an index or offset outside the tables. The pointer lies in the utterance's pool
// and lives no longer than that.
const char *Pronun_UttName(const Pronun4_Utt *u, int i) {
  if (i < 0 || i >= u->nameCount || !u->nameOffsets || !u->namePool) return nullptr;
  const uint32_t at = u->nameOffsets[i];
  if (at >= u->namePoolSz) return nullptr;
  return u->namePool + at;
}

// Returns null if the utterance holds together, else a fixed message for the first fault found.
// Other functions here follow the indices without testing them, so run this before using an
// utterance built elsewhere.
const char *Pronun_CheckUtt(const Pronun4_Utt *u) {
  if (u->sentenceSz == 0 || !u->sentence || u->sentence[u->sentenceSz - 1] != 0) return "sentence is not terminated";
  const int text = u->sentenceSz - 1;
  // With a 0 in the pool's last byte, any offset inside the pool reads a terminated string.
  if (u->nameCount && (!u->namePool || u->namePoolSz == 0 || u->namePool[u->namePoolSz - 1] != 0))
    return "name pool is not terminated";
  for (int k = 0; k < u->nameCount; ++k)
    if (u->nameOffsets[k] >= u->namePoolSz) return "name outside the pool";
  // Ranges: within the child level, or empty.
  auto range = [](uint16_t start, uint16_t end, int n) {
    // The sum is cut to 16 bits so that start 0 with end 65535 counts as empty, like start 5 with
    // end 4.
    return static_cast<uint16_t>(end + 1) == start || (start <= end && end < n);
  };
  // A position equal to the text length is allowed, since the closing pause sits there.
  auto span = [&](uint16_t start, uint16_t end) { return start <= text && end <= text; };
  for (int i = 0; i < u->phraseSz; ++i) {
    const Pronun4_Phrase &r = u->phrases[i];
    if (!range(r.tokenStart, r.tokenEnd, u->tokenSz)) return "phrase tokens out of range";
    if (!span(r.sentStart, r.sentEnd)) return "phrase text out of range";
  }
  for (int i = 0; i < u->tokenSz; ++i) {
    const Pronun4_Token &r = u->tokens[i];
    if (r.phrase >= u->phraseSz) return "token phrase out of range";
    if (!range(r.wordStart, r.wordEnd, u->wordSz)) return "token words out of range";
    if (!span(r.sentStart, r.sentEnd)) return "token text out of range";
  }
  for (int i = 0; i < u->wordSz; ++i) {
    const Pronun4_Word &r = u->words[i];
    if (r.token >= u->tokenSz) return "word token out of range";
    if (!range(r.phonemeStart, r.phonemeEnd, u->phonemeSz) || !range(r.syllableStart, r.syllableEnd, u->syllableSz))
      return "word children out of range";
    if (!span(r.sentStart, r.sentEnd)) return "word text out of range";
  }
  for (int i = 0; i < u->syllableSz; ++i) {
    const Pronun4_Syllable &r = u->syllables[i];
    if (r.word >= u->wordSz || r.nucleus >= u->phonemeSz) return "syllable word or nucleus out of range";
    if (!range(r.phonemeStart, r.phonemeEnd, u->phonemeSz)) return "syllable phonemes out of range";
  }
  for (int i = 0; i < u->phonemeSz; ++i) {
    const Pronun4_Phoneme &r = u->phonemes[i];
    if (r.syllable >= u->syllableSz) return "phoneme syllable out of range";
    if (!range(r.phoneStart, r.phoneEnd, u->phoneSz)) return "phoneme phones out of range";
  }
  // Name indices are not tested: Pronun_UttName answers null for one outside the table, and
  // Pronun_WordPhones skips it.
  for (int i = 0; i < u->phoneSz; ++i)
    if (u->phones[i].phoneme >= u->phonemeSz) return "phone phoneme out of range";
  return nullptr;
}

// Writes the words of the first utterance to rt->output, merging in what the others have at the
// same place. On overflow the text that did fit is kept and PRONUN_EGROW is both returned and
// stored.
int Pronun_FormatUtts(Pronun3_Variable *rt, Pronun4_Utt *const *utts, int n, int withStress, int withDurations,
                      const char *between, const char *end) {
  std::string out;
  int error = PRONUN_OK;
  rt->output[0] = 0;
  auto add = [&](const std::string &piece) {
    // A piece goes in whole or not at all; the one byte held back is for the terminator.
    if (out.size() + piece.size() > PRONUN3_OUTPUT - 1) {
      error = PRONUN_EGROW;
      return false;
    }
    out += piece;
    return true;
  };
  const Pronun4_Utt *u0 = n > 0 ? utts[0] : nullptr;
  // The merge of repeated phones can take a word (a pause, say) out of one alternative and not
  // another: each utterance's words are found again by their place, not by their index.
  auto same = [](const Pronun4_Utt *a, int i, const Pronun4_Utt *b, int j) {
    const Pronun4_Word &x = a->words[i], &y = b->words[j];
    const Pronun4_Token &s = a->tokens[x.token], &t = b->tokens[y.token];
    // Types are compared as well as places, because a pause and a word can share a text position.
    return x.sentStart == y.sentStart && x.sentEnd == y.sentEnd && s.type == t.type &&
           a->phrases[s.phrase].type == b->phrases[t.phrase].type;
  };
  // For each utterance, the next word to look at; it only moves forward, so a word is not matched
  // twice.
  std::vector<int> cursor(n, 0);
  bool first = true;
  for (int w = 0; u0 && w < u0->wordSz && !error; ++w) {
    std::vector<std::pair<int, int>> having;  // utterance, its word
    for (int k = 0; k < n; ++k) {
      // Words lie in text order: look no further than the first that starts after this one.
      for (int c = cursor[k]; c < utts[k]->wordSz && utts[k]->words[c].sentStart <= u0->words[w].sentStart; ++c) {
        if (!same(u0, w, utts[k], c)) continue;
        // An alternative without phones here is left out of the group but still counts as matched.
        if (Pronun_WordPhoneCount(utts[k], c) > 0) having.emplace_back(k, c);
        cursor[k] = c + 1;
        break;
      }
    }
    const Pronun4_Token &tok = u0->tokens[u0->words[w].token];
    const int phraseType = u0->phrases[tok.phrase].type;
    // Opening and closing pauses are not written. The test comes after the search, so the cursors
    // have already moved past them.
    if (tok.type >= PRONUN4_TOK_HASH && (phraseType == PRONUN4_START || phraseType == PRONUN4_END)) continue;
    std::string piece;
    if (n > 1 && !having.empty()) {
      // Two alternatives "a b" and "a c" give "(a b | a c)". Equal ones are not merged.
      for (size_t i = 0; i < having.size(); ++i)
        piece += (i ? " | " : "(") +
                 Pronun_WordPhones(utts[having[i].first], having[i].second, withStress, withDurations);
      piece += ")";
    } else {
      piece = Pronun_WordPhones(u0, w, withStress, withDurations);
    }
    std::string gap = first ? "" : between ? std::string(" ") + between + " " : " ";
    if (!add(gap + piece)) break;
    first = false;
  }
  if (!error && end) add(std::string(" ") + end);
  if (!error && out.empty()) out = ".any";
  memcpy(rt->output, out.c_str(), out.size() + 1);
  if (error) rt->error = static_cast<uint16_t>(error);
  return error;
}

// Counts through the phonemes; an empty phone range adds 0, because Last then gives start - 1.
// Marks count like sounds.
int Pronun_WordPhoneCount(const Pronun4_Utt *u, int w) {
  const Pronun4_Word &word = u->words[w];
  int count = 0;
  for (int p = word.phonemeStart; p <= Last(word.phonemeStart, word.phonemeEnd); ++p) {
    const Pronun4_Phoneme &ph = u->phonemes[p];
    count += Last(ph.phoneStart, ph.phoneEnd) - ph.phoneStart + 1;
  }
  return count;
}

}  // extern "C"

std::string Pronun_WordPhones(const Pronun4_Utt *u, int w, bool withStress, bool withDurations) {
  std::string s;
  // opened remembers that the last written phone was an opening mark. No blank follows such a mark
  // or precedes a closing one, so marks named ( and ) around x and y give "(x y)".
  bool first = true, opened = false;
  const Pronun4_Word &word = u->words[w];
  for (int y = word.syllableStart; y <= Last(word.syllableStart, word.syllableEnd); ++y) {
    const Pronun4_Syllable &sy = u->syllables[y];
    for (int p = sy.phonemeStart; p <= Last(sy.phonemeStart, sy.phonemeEnd); ++p) {
      const Pronun4_Phoneme &ph = u->phonemes[p];
      // Belongs to the nucleus phoneme, so if it has several sounds, each of them takes the mark.
      const bool stressed = withStress && sy.stress == PRONUN4_STRESSED && sy.nucleus == p;
      for (int i = ph.phoneStart; i <= Last(ph.phoneStart, ph.phoneEnd); ++i) {
        const Pronun4_Phone &phone = u->phones[i];
        const char *name = Pronun_UttName(u, phone.phIndex);
        if (!name) continue;
        if (!first && !opened && phone.flags != PRONUN4_CLOSE) s += ' ';
        s += name;
        first = false;
        opened = phone.flags == PRONUN4_OPEN;
        // Marks are no sounds: they take neither a stress mark nor a duration range.
        if (phone.flags != PRONUN4_SOUND) continue;
        // The mark goes on the name, so that a range's last digit is never taken for it.
        if (stressed) s += '1';
        if (withDurations) {
          const double mean = phone.duration;
          // The spread is at least a tenth of the mean, so a phone without a deviation still gets
          // a range; the next line caps it at twice the mean.
          double spread = std::max<double>(phone.deviation, floor(mean / 10 + 0.5));
          spread = std::min(spread, 2 * mean);
          long low = static_cast<long>(floor(mean - spread + 0.5)), high = static_cast<long>(floor(mean + spread + 0.5));
          // Low is held to 10 to 255 and high to 512, but never under low. Mean 80 with deviation
          // 20 gives ",60,100"; mean 300 with deviation 0 gives 270 and 330, written ",255,330";
          // mean 0 gives ",10,10".
          low = std::clamp(low, 10L, 255L);
          high = std::max(std::min(high, 512L), low);
          s += "," + std::to_string(low) + "," + std::to_string(high);
        }
      }
    }
  }
  return s;
}
