/*
 * normalise.h --
 *
 *	Language normalisers: dates, times, money, addresses, phone numbers,
 *	numbers, ordinals, Roman numerals and stretches to spell become words
 *	of the model's text data, rewritten in the text state and recorded in
 *	its token table. US English, German and Mexican Spanish share one
 *	design; Japanese romaji has its own.
 */
#pragma once

#include <string>

#include "text.h"

/* Token types. */
enum {
  TOKEN_WORD = 0, TOKEN_DATE = 1, TOKEN_TIME = 2, TOKEN_MONEY = 3, TOKEN_WEB = 4, TOKEN_PHONE = 5, TOKEN_NUMBER = 6,
  TOKEN_ORDINAL = 7, TOKEN_SPELL = 8, TOKEN_EMAIL = 10
};

extern "C" {

void EnUs_Normalise(Text_State *state, const char *text);
void De_Normalise(Text_State *state, const char *text);
void EsMx_Normalise(Text_State *state, const char *text);
void JaRomaji_Normalise(Text_State *state, const char *text);

}  // extern "C"

/// A number as the normalisers read it: integer part, sign, the digits after the point.
struct Norm_Number {
  long value = 0;
  bool negative = false;
  bool point = false;
  std::string decimals;
};

/* False when the text is no number (or more than 9 integer digits). */
bool EnUs_ParseNumber(const Pronun3_Constant *model, const char *text, int length, Norm_Number *out);
/* Words of the model's text data; false above 999,999,999. */
bool EnUs_NumberWords(const Pronun3_Constant *model, const Norm_Number &n, bool ordinal, std::string *out);
bool JaRomaji_NumberWords(const Pronun3_Constant *model, const Norm_Number &n, std::string *out);
