// Container declarations of utterances and their six record types.
#include <cstddef>

#include "cntr_decl.h"
#include "utt.h"

namespace {

// The third slot depends on the kind. A scalar has 1 there; a pointer field has the index, within
// the same table, of the entry holding its element count. So pitchTimes with 6 takes its length
// from entry 6 of kPhoneFields, which is P, and sentence with 0 takes it from entry 0 of
// kUttFields, sentenceSz.
#define F(kind, rec, field, w2) {kind, offsetof(rec, field), w2, 0, 0, nullptr}
// Struct arrays leave the third slot 0 and carry the index of their count entry in the fourth,
// then the size and declared name of one record. That name has to stay equal to the first string
// of the record's own Cntr_Decl further down.
#define S(rec, field, count, sub, name) {CNTR_STRUCTP, offsetof(rec, field), 0, count, sizeof(sub), name}
// offsetof finds each member wherever the struct places it, but the kind is written by hand and
// the compiler does not compare it with the member's type. Change both together.
const Cntr_FieldDecl kPhraseFields[] = {
    F(CNTR_SHORT, Pronun4_Phrase, type, 1),       F(CNTR_SHORT, Pronun4_Phrase, sentStart, 1),
    F(CNTR_SHORT, Pronun4_Phrase, sentEnd, 1),    F(CNTR_SHORT, Pronun4_Phrase, tokenStart, 1),
    F(CNTR_SHORT, Pronun4_Phrase, tokenEnd, 1),   F(CNTR_INT, Pronun4_Phrase, duration, 1),
    F(CNTR_INT, Pronun4_Phrase, waveEndTime, 1),
};
// The links between records are array indexes, not pointers: phrase leads up to the owner,
// wordStart and wordEnd lead down to the first and last word. They keep their meaning when the
// arrays are moved or copied.
const Cntr_FieldDecl kTokenFields[] = {
    F(CNTR_SHORT, Pronun4_Token, phrase, 1),      F(CNTR_SHORT, Pronun4_Token, type, 1),
    F(CNTR_SHORT, Pronun4_Token, sentStart, 1),   F(CNTR_SHORT, Pronun4_Token, sentEnd, 1),
    F(CNTR_SHORT, Pronun4_Token, wordStart, 1),   F(CNTR_SHORT, Pronun4_Token, wordEnd, 1),
    F(CNTR_INT, Pronun4_Token, duration, 1),      F(CNTR_INT, Pronun4_Token, waveEndTime, 1),
};
// A word holds a syllable range and a phoneme range. printutt descends through the syllables, so
// only dumputt shows the phoneme range.
const Cntr_FieldDecl kWordFields[] = {
    F(CNTR_CHAR, Pronun4_Word, accent, 1),          F(CNTR_SHORT, Pronun4_Word, token, 1),
    F(CNTR_SHORT, Pronun4_Word, sentStart, 1),      F(CNTR_SHORT, Pronun4_Word, sentEnd, 1),
    F(CNTR_SHORT, Pronun4_Word, phonemeStart, 1),   F(CNTR_SHORT, Pronun4_Word, phonemeEnd, 1),
    F(CNTR_SHORT, Pronun4_Word, syllableStart, 1),  F(CNTR_SHORT, Pronun4_Word, syllableEnd, 1),
    F(CNTR_INT, Pronun4_Word, duration, 1),         F(CNTR_INT, Pronun4_Word, waveEndTime, 1),
};
const Cntr_FieldDecl kSyllableFields[] = {
    F(CNTR_CHAR, Pronun4_Syllable, stress, 1),        F(CNTR_SHORT, Pronun4_Syllable, nucleus, 1),
    F(CNTR_SHORT, Pronun4_Syllable, word, 1),         F(CNTR_SHORT, Pronun4_Syllable, phonemeStart, 1),
    F(CNTR_SHORT, Pronun4_Syllable, phonemeEnd, 1),   F(CNTR_INT, Pronun4_Syllable, duration, 1),
    F(CNTR_INT, Pronun4_Syllable, waveEndTime, 1),
};
const Cntr_FieldDecl kPhonemeFields[] = {
    F(CNTR_SHORT, Pronun4_Phoneme, phIndex, 1),     F(CNTR_SHORT, Pronun4_Phoneme, syllable, 1),
    F(CNTR_SHORT, Pronun4_Phoneme, syllPos, 1),     F(CNTR_SHORT, Pronun4_Phoneme, phoneStart, 1),
    F(CNTR_SHORT, Pronun4_Phoneme, phoneEnd, 1),    F(CNTR_INT, Pronun4_Phoneme, duration, 1),
    F(CNTR_INT, Pronun4_Phoneme, waveEndTime, 1),
};
// Entry order matters here: an entry inserted ahead of P moves it off index 6, and both pitch
// arrays would then take their length from another field.
const Cntr_FieldDecl kPhoneFields[] = {
    F(CNTR_SHORT, Pronun4_Phone, phIndex, 1),   F(CNTR_CHAR, Pronun4_Phone, flags, 1),
    F(CNTR_SHORT, Pronun4_Phone, phoneme, 1),   F(CNTR_INT, Pronun4_Phone, duration, 1),
    F(CNTR_INT, Pronun4_Phone, deviation, 1),   F(CNTR_INT, Pronun4_Phone, waveEndTime, 1),
    F(CNTR_SHORT, Pronun4_Phone, P, 1),         F(CNTR_INTP, Pronun4_Phone, pitchTimes, 6),
    F(CNTR_SHORTP, Pronun4_Phone, pitchValues, 6),
};
// The arrays refer to their counts by position. Counting from 0, phraseSz is entry 5 and phoneSz
// entry 10, the numbers given to S below; nameOffsets uses 3 (nameCount) and namePool 4
// (namePoolSz). A new entry placed before any of these counts means renumbering the references to
// it and to those after it.
const Cntr_FieldDecl kUttFields[] = {
    F(CNTR_SHORT, Pronun4_Utt, sentenceSz, 1),
    F(CNTR_CHARP, Pronun4_Utt, sentence, 0),
    F(CNTR_INT, Pronun4_Utt, duration, 1),
    F(CNTR_SHORT, Pronun4_Utt, nameCount, 1),
    F(CNTR_SHORT, Pronun4_Utt, namePoolSz, 1),
    F(CNTR_SHORT, Pronun4_Utt, phraseSz, 1),
    F(CNTR_SHORT, Pronun4_Utt, tokenSz, 1),
    F(CNTR_SHORT, Pronun4_Utt, wordSz, 1),
    F(CNTR_SHORT, Pronun4_Utt, syllableSz, 1),
    F(CNTR_SHORT, Pronun4_Utt, phonemeSz, 1),
    F(CNTR_SHORT, Pronun4_Utt, phoneSz, 1),
    S(Pronun4_Utt, phrases, 5, Pronun4_Phrase, "pronun4/phrase"),
    S(Pronun4_Utt, tokens, 6, Pronun4_Token, "pronun4/token"),
    S(Pronun4_Utt, words, 7, Pronun4_Word, "pronun4/word"),
    S(Pronun4_Utt, syllables, 8, Pronun4_Syllable, "pronun4/syllable"),
    S(Pronun4_Utt, phonemes, 9, Pronun4_Phoneme, "pronun4/phoneme"),
    S(Pronun4_Utt, phones, 10, Pronun4_Phone, "pronun4/phone2"),
    F(CNTR_INTP, Pronun4_Utt, nameOffsets, 3),
    F(CNTR_CHARP, Pronun4_Utt, namePool, 4),
};
#undef F
#undef S

// Works on a true array only; on a pointer the division would compile and give a wrong count.
#define COUNT(a) static_cast<int32_t>(sizeof(a) / sizeof((a)[0]))

}  // namespace

extern "C" {
// A const object at namespace scope is local to its file in C++, so the explicit extern is what
// makes these declarations visible to other files.
extern const Cntr_Decl kPronun4PhraseDecl = {"pronun4/phrase", "utt.h", sizeof(Pronun4_Phrase),
                                             COUNT(kPhraseFields), kPhraseFields, 0};
extern const Cntr_Decl kPronun4TokenDecl = {"pronun4/token", "utt.h", sizeof(Pronun4_Token),
                                            COUNT(kTokenFields), kTokenFields, 0};
extern const Cntr_Decl kPronun4WordDecl = {"pronun4/word", "utt.h", sizeof(Pronun4_Word),
                                           COUNT(kWordFields), kWordFields, 0};
extern const Cntr_Decl kPronun4SyllableDecl = {"pronun4/syllable", "utt.h", sizeof(Pronun4_Syllable),
                                               COUNT(kSyllableFields), kSyllableFields, 0};
extern const Cntr_Decl kPronun4PhonemeDecl = {"pronun4/phoneme", "utt.h", sizeof(Pronun4_Phoneme),
                                              COUNT(kPhonemeFields), kPhonemeFields, 0};
extern const Cntr_Decl kPronun4PhoneDecl = {"pronun4/phone2", "utt.h", sizeof(Pronun4_Phone),
                                            COUNT(kPhoneFields), kPhoneFields, 0};
// The name is also the type tag that uttpkg.cpp holds in kUtt for finding and creating objects, so
// the two strings must change together.
extern const Cntr_Decl kPronun4UttDecl = {"pronun4/utt3", "utt.h", sizeof(Pronun4_Utt), COUNT(kUttFields),
                                          kUttFields, 0};
}
CNTR_REGISTER_DECL(kPronun4PhraseDecl)
CNTR_REGISTER_DECL(kPronun4TokenDecl)
CNTR_REGISTER_DECL(kPronun4WordDecl)
CNTR_REGISTER_DECL(kPronun4SyllableDecl)
CNTR_REGISTER_DECL(kPronun4PhonemeDecl)
CNTR_REGISTER_DECL(kPronun4PhoneDecl)
CNTR_REGISTER_DECL(kPronun4UttDecl)
