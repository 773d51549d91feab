/*
 * cexport.h --
 *
 *	A pronunciation model and a phonology rule set as C source for
 *	firmware: guarded types, then static tables and structures named
 *	through _M(name,INDEX), so that one program can hold several exports.
 */
#pragma once

#include <tcl.h>

#include <string>

#include "phonrules.h"
#include "pronun3.h"

/// C text on its way to a channel (or kept, without one); the first failed write's errno is kept.
struct Pronun_COut {
  Tcl_Channel chan = nullptr;
  int error = 0;
  std::string text;

  void Put(const std::string &s);
  void Printf(const char *format, ...) __attribute__((format(printf, 2, 3)));
  /// Hands what is kept to the channel.
  void Flush();
};

void Pronun_WriteTypes(Pronun_COut *out);
void Phonology_WriteTypes(Pronun_COut *out);
void Pronun_WriteTables(const Pronun3_Constant *model, Pronun_COut *out);
void Phonology_WriteTables(const PhonRules *rules, Pronun_COut *out);

/*
 * Writes the model, and the rule set when given, to the file. A file that
 * cannot be written whole is removed.
 *
 * Results:
 *	True, or false with "Error while opening/writing \"F\"; <why>" in *err.
 */
bool Pronun_Dump(const char *path, const Pronun3_Constant *model, const PhonRules *rules, std::string *err);
