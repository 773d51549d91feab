/*
 * text.h --
 *
 *	The text layer of pronunciation models: UTF-8 characters, the model's
 *	character lists and map, pinyin tones, the non-backtracking pattern
 *	language, the text-processing state with its token table, and the
 *	sentence, phrase, word and span iterators that cut the text in place.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Pronun3_Constant Pronun3_Constant;

enum { TEXT_MAX = 32766 };

/// A stretch of the processed text that a normaliser rewrote, read by the word iterator as one unit.
typedef struct Text_Token {
  int16_t type;
  int16_t start;   ///< byte offset in the processed text
  int16_t length;  ///< bytes
} Text_Token;

/// A markup record: kind, content [start, end) in the cleaned text, two values, texts of pron.
typedef struct Sable_Tag {
  uint8_t kind;
  uint16_t start, end;
  float first, second;
  char *pron;      ///< phoneme symbols, 0-terminated
  char *duration;
  char *pitch;
} Sable_Tag;

typedef struct Text_State {
  const Pronun3_Constant *model;
  char *text;          ///< owned, NUL-terminated
  int32_t length;      ///< bytes before the terminator
  int32_t capacity;    ///< bytes allocated
  Text_Token *tokens;  ///< owned
  uint16_t ntokens;
  uint16_t tokenCapacity;
  uint16_t sentenceBase;
  int32_t sentenceCursor;  ///< -1 when no sentence iteration is under way
  char sentenceSaved;
  int32_t phraseCursor;    ///< offset in text, -1 when none
  char phraseSaved;
  int32_t phraseOrigin;    ///< offset of the text given to the phrase iterator
  Sable_Tag *tags;         ///< owned
  uint16_t ntags;
  uint16_t markupLimit;    ///< 65535 when unset
  int error;               ///< set by pinyin conversion
} Text_State;

/* Byte length (1 to 6) of the character at text, 0 when invalid (overlong forms included). */
int Utf8_DecodeChar(const char *text, int32_t *code);
/* Bytes written (1 to 4), 0 above 0x1FFFFF. */
int Utf8_EncodeChar(int32_t code, char *out);

int Text_InList(int32_t code, const int32_t *list, int count);
int32_t Text_MapChar(const Pronun3_Constant *model, int32_t code);

/*
 * One pinyin input character at position pos of symbols (alphabet
 * indices); a tone digit rewrites the vowels of the syllable begun at
 * *start. Returns the next position; an unknown character sets *error.
 */
int Text_PinyinTone(const Pronun3_Constant *model, int32_t code, uint8_t *symbols, int *start, int pos, int *error);

/* Bytes matched at pos (anchored), 0 for no match or an empty one, -1 for text or pattern not valid UTF-8. */
int Text_Match(const Pronun3_Constant *model, const char *pos, const char *pattern);
int Text_MatchFold(const Pronun3_Constant *model, const char *pos, const char *pattern);
int Text_SkipBlanks(const Pronun3_Constant *model, const char *pos);

void Text_Init(Text_State *state, const Pronun3_Constant *model);
void Text_Set(Text_State *state, const char *text);
/* The dispatch of utterance building: 0 and 12 English, 2 Japanese, 5 German, 6 Spanish, else generic. */
void Text_Process(Text_State *state, const char *text);
/* The pronun textnorm table: 0 English, 2 Japanese romaji, 5 German, any other generic. */
void Text_ProcessForNorm(Text_State *state, const char *text);
void Text_Clear(Text_State *state);

const char *Text_NextSentence(Text_State *state);
int Text_NextPhrase(Text_State *state, char *text, int *start, int *cursor);
int Text_NextWord(Text_State *state, int *start, int *end);
const char *Text_NextSpan(Text_State *state, int *start, int *end);

/* Appends a token entry; false when the table is full. */
int Text_AddToken(Text_State *state, int type, int start, int length);

/* Replaces bytes [from, to) of the state's text by s; the change of length. */
int Text_Replace(Text_State *state, int from, int to, const char *s, int n);
/* Appends s to an owned buffer (*buf may be null); the new capacity. */
int Text_Append(char **buf, int capacity, const char *s);
/* The i-th of the NUL-terminated strings laid end to end in list of size bytes; null past its end. */
const char *Text_ListItem(const char *list, int size, int i);

#ifdef __cplusplus
}

#include <stddef.h>

#include <vector>

/// A model's case map, each character below 128 (the markup's) looked up once, for many folded
/// matches within one text.
class Text_Fold {
 public:
  explicit Text_Fold(const Pronun3_Constant *model) : model_(model) {}
  const Pronun3_Constant *Model() const { return model_; }
  /* Text_MapChar(Model(), code). */
  int32_t Map(int32_t code) const {
    if (code < 0 || code >= 128) return Text_MapChar(model_, code);
    const uint64_t bit = uint64_t{1} << (code & 63);
    if (!(known_[code >> 6] & bit)) ascii_[code] = Text_MapChar(model_, code), known_[code >> 6] |= bit;
    return ascii_[code];
  }

 private:
  const Pronun3_Constant *model_;
  mutable uint64_t known_[2] = {};
  mutable int32_t ascii_[128];
};

/// A pattern read once for matching at many positions: its length, its form checked, and where
/// each item and group ends (the matcher would otherwise find them again at every step).
class Text_Pattern {
 public:
  Text_Pattern() = default;
  explicit Text_Pattern(const char *pattern);
  /* What Text_Match (fold false) or Text_MatchFold (fold true) gives for the same pattern. */
  int Match(const Pronun3_Constant *model, const char *pos, bool fold = false) const;
  /* Match(fold.Model(), pos, true). */
  int MatchFold(const Text_Fold &fold, const char *pos) const;
  const char *ItemEnd(const char *p) const { return At(p, 0); }
  const char *GroupEnd(const char *p) const { return At(p, end_ - pattern_); }

 private:
  // The expressions of models are short: their table stays in the object, no allocation.
  static constexpr ptrdiff_t kShort = 128;
  int32_t End(ptrdiff_t i) const { return end_ - pattern_ < kShort ? short_[i] : long_[i]; }
  void SetEnd(ptrdiff_t i, int32_t e) {
    if (end_ - pattern_ < kShort) short_[i] = static_cast<uint8_t>(e);
    else long_[i] = e;
  }
  const char *At(const char *p, ptrdiff_t table) const {
    if (p < pattern_ || p >= end_ || !formed_) return nullptr;
    const int32_t e = End(table + (p - pattern_));
    return e ? pattern_ + e : nullptr;
  }
  const char *pattern_ = nullptr, *end_ = nullptr;
  bool formed_ = false;
  // Offsets where items, then groups, begin: where they end, else 0.
  uint8_t short_[2 * kShort] = {};
  std::vector<int32_t> long_;
};
#endif
