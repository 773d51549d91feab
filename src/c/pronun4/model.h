/*
 * model.h --
 *
 *	The pronunciation model: building it from lists, its runtime, symbol
 *	conversion, the b-bit packed lists (search, insert, remove), checking
 *	a model read from outside, and the changes of configure.
 */
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "pronun3.h"
#include "symbols.h"
#include "xmalloc.h"

/// What pronun create gives, split into lists.
struct Pronun_Spec {
  int language = -1;
  std::string alphabet;
  std::vector<std::string> phonemes;
  std::vector<std::pair<long, long>> durations;  ///< mean, deviation per phoneme
  std::vector<std::pair<std::string, std::string>> data;  ///< chunk, pronunciation
  std::string whiteSpace, lowercase, uppercase;
  std::string sentenceExp, phraseExp, wordExp;
  std::vector<std::string> punctExp, standardExps, textData, userExps, closedWords;
};

extern "C" {

/* Language code of a name, -1 when unknown. */
int Pronun_LanguageCode(const char *name);

void Pronun_Free(Pronun3_Constant *model);
/* Zero-filled runtime referring to the model (the caller holds the model). */
Pronun3_Variable *Pronun_NewVariable(Pronun3_Constant *model);
void Pronun_FreeVariable(Pronun3_Variable *rt);
int Pronun_TakeError(Pronun3_Variable *rt);

/* Alphabet symbols of text into rt->input; error code (also left in rt->error), 0 on success. */
int Pronun_TextToSymbols(Pronun3_Variable *rt, const char *text);
/* Phoneme symbols into work slot; error code, 0 on success. */
int Pronun_ParsePhonemes(Pronun3_Variable *rt, const char *text, int slot, int *count);

/* In place: count symbols (one a byte) to packed b-bit form and back. */
void Pronun_PackSymbols(uint8_t *symbols, int count, int bits);
void Pronun_UnpackSymbols(uint8_t *buffer, int count, int bits);

/*
 * Values of the entry with the key: each alternative then 0, then 0 and
 * the end symbol, into out (at most max bytes). Their byte count, -1 when
 * no entry has the key (or out is too small).
 */
int Pronun_ListLookup(const Pronun3_CString *list, int bits, const uint8_t *key, int n, uint8_t *out, int max);
/* As Pronun_ListLookup, but -2 when no entry's key even begins with the key. */
int Pronun_ListLookupPrefix(const Pronun3_CString *list, int bits, const uint8_t *key, int n, uint8_t *out, int max);
/* Pronun_ListLookupPrefix on the runtime's model's chunk table. */
int Pronun_ChunkLookup(Pronun3_Variable *rt, const uint8_t *key, int n, uint8_t *out, int max);
/* Inserts {key, alternatives}; the list grows by step bytes (exactly when step < 0). Error code. */
int Pronun_ListInsert(Pronun3_CString *list, int bits, const uint8_t *key, int n,
                      const std::vector<std::string> &values, int step);
/* Removes the entry with the key; 1 when one was removed. */
int Pronun_ListRemove(Pronun3_CString *list, int bits, const uint8_t *key, int n);
int Pronun_ListSymbol(const Pronun3_CString *list, int bits, int i);

/* What is wrong with a model from outside, or null. */
const char *Pronun_Check(const Pronun3_Constant *model);

}  // extern "C"

/* Builds a model; null with *error set (codes of symbols.h). */
Pronun3_Constant *Pronun_Create(const Pronun_Spec &spec, int *error);

/* Appends phonemes {name mean stdv base classes}; false with *message. */
struct Pronun_NewPhoneme {
  std::string name, base;
  long mean, deviation;
  std::vector<int> classes;
};
bool Pronun_AddPhonemes(Pronun3_Constant *model, const std::vector<Pronun_NewPhoneme> &add, std::string *message);
/* Renames phonemes (current, new); false with *message. */
bool Pronun_RenamePhonemes(Pronun3_Constant *model, const std::vector<std::pair<std::string, std::string>> &pairs,
                           std::string *message);
/* Index of a phoneme from index 7 on, -1 when none. */
int Pronun_FindPhoneme(const Pronun3_Constant *model, const std::string &name);
/* Class index of a class name, -1 when none. */
int Pronun_ClassIndex(const std::string &name);

/// A malloc'd copy of the vector's elements for a record's array field; none when empty.
template <typename T>
T *Pronun_CopyVector(const std::vector<T> &v) {
  if (v.empty()) return nullptr;
  T *p = static_cast<T *>(XMALLOC(v.size() * sizeof(T)));
  memcpy(p, v.data(), v.size() * sizeof(T));
  return p;
}
