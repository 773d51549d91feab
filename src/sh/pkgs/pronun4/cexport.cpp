// pronun dump's C writer: the model's and the rule set's types and tables.
#include "cexport.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// Writes a model and an optional rule set as C source text: guarded typedefs, then static tables,
// then one structure that points at them. Pronun_Dump opens the file and passes one Pronun_COut
// through the writers, which gathers text, sends it on in large pieces and remembers the first
// error. The typedefs have to come before the tables that use them. Names are wrapped in this
// macro, whose two levels let INDEX expand before it is pasted on: with INDEX defined as 2,
// _M(pr_base,INDEX) becomes pr_base2.
const char kMacro[] = "#ifndef _M\n# define __M(a,b) a##b\n# define _M(a,b) __M(a,b)\n#endif\n";

// Element texts of the model's tables.
enum Kind { kLong, kShort, kByte, kChar };

// Writes one array, perLine elements to a row. Callers leave out empty optional tables, as older C
// has no empty initialiser, and let Pointer write a null for them.
template <typename T>
void Table(Pronun_COut *o, Kind kind, const char *name, const T *v, long n, int perLine) {
  // Indexed by Kind, so the names must stay in the order of the enumerators.
  static const char *const types[] = {"long", "unsigned short", "unsigned char", "char"};
  o->Printf("static const %s _M(%s,INDEX)[] = {", types[kind], name);
  for (long i = 0; i < n; ++i) {
    if (i % perLine == 0) o->Put("\n ");
    switch (kind) {
      case kLong: o->Printf("%li,", static_cast<long>(v[i])); break;
      case kShort: o->Printf("%i,", static_cast<int>(v[i])); break;
      case kByte: o->Printf("(unsigned char)%i,", static_cast<int>(v[i])); break;
      // Going through unsigned char makes the text the same whether or not the host's char is
      // signed: a byte of -1 is written as (char)255.
      case kChar: o->Printf("(char)%i,", static_cast<int>(static_cast<unsigned char>(v[i]))); break;
    }
  }
  o->Put("\n};\n");
}

// A member line pointing at a table, or at nothing when the table was not written.
void Pointer(Pronun_COut *o, const char *type, const char *table, bool written) {
  // The flag has to be the same condition that decided whether the table was written, or the
  // output would name an array that does not exist.
  if (written) o->Printf(" (%s *)_M(%s,INDEX),\n", type, table);
  else o->Printf(" (%s *)0,\n", type);
}

// The position in this list is the class number, used for both the table and its pointer, so the
// order must follow the model's classes.
const char *const kClassTables[PRONUN3_CLASSES] = {"pr_Stop",  "pr_Closure", "pr_Release", "pr_Fricative",
                                                   "pr_Nasal", "pr_Flap",    "pr_Glide",   "pr_Diphthong",
                                                   "pr_Vowel", "pr_CentralVowel", "pr_Syllabic"};
const char *const kTextTables[PRONUN3_TEXTS] = {"pr_seExp", "pr_phExp", "pr_woExp",
                                                "pr_puExp", "pr_stExp", "pr_tData"};

// A pool string inside a C literal: nothing in it may end the literal, escape or form a trigraph.
std::string Literal(const char *s) {
  std::string out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
    char esc[8];
    // Other unprintable bytes become octal escapes of exactly three digits, the most C reads, so a
    // digit after one stays separate: byte 1 followed by "7" is written \0017. The longest escape
    // is four characters and a terminator, which fits esc.
    if (*p == '"' || *p == '\\' || *p == '?') snprintf(esc, sizeof esc, "\\%c", *p);
    else if (*p < 0x20 || *p >= 0x7F) snprintf(esc, sizeof esc, "\\%03o", *p);
    else esc[0] = static_cast<char>(*p), esc[1] = 0;
    out += esc;
  }
  return out;
}

}  // namespace

void Pronun_COut::Put(const std::string &s) {
  text += s;
  // Sending the text on at 64 KiB keeps memory bounded for large models. Without a channel Flush
  // returns at once, so the whole export stays in text.
  if (text.size() >= 65536) Flush();
}

void Pronun_COut::Printf(const char *format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // vsnprintf returns the length it needed, which may exceed what it wrote, so at most 511
  // characters are taken. Text of unknown length, such as pool strings, goes through Put instead.
  if (n > 0) Put(std::string(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1));
}

void Pronun_COut::Flush() {
  if (!chan) return;
  // After the first failure nothing more is written, but the text is still dropped so that it does
  // not pile up. EIO stands in when Tcl has no errno, because an error of 0 would read as success.
  if (!error && !text.empty() && Tcl_Write(chan, text.data(), static_cast<int>(text.size())) < 0)
    error = Tcl_GetErrno() ? Tcl_GetErrno() : EIO;
  text.clear();
}

void Pronun_WriteTypes(Pronun_COut *o) {
  o->Put(kMacro);
  o->Put("#ifndef _PRONUN_TYPEDEF\n# define _PRONUN_TYPEDEF\n");
  o->Put("typedef struct cString_s {unsigned long a,b; char *d;} cString_t;\n");
  // Pronun_WriteTables fills this structure by position, so the order and types of the members
  // here and the values there must change together.
  o->Put("typedef struct pronunC_s {unsigned char a, b; unsigned short c, d; long *e; unsigned short *f, *g, *h; "
         "unsigned char *i; unsigned short j, k, l, m, n, o, p, q, r, s, t; unsigned char *u, *v, *w, *x, *y, *z, "
         "*A, *B, *C, *D, *E; cString_t F[1], G[1]; unsigned long H; char *I; unsigned short J, K; long *L, *M, "
         "*N; unsigned short O, P, Q, R, S, T; char *U, *V, *W, *X, *Y, *Z; unsigned long aA; char *bB; unsigned "
         "short cC; char *dD; } pronunC_t;\n");
  o->Put("#endif\n");
}

void Phonology_WriteTypes(Pronun_COut *o) {
  o->Put(kMacro);
  o->Put("#ifndef _PHONOLOGY_TYPEDEF\n# define _PHONOLOGY_TYPEDEF\n");
  // These three types are likewise filled by position in Phonology_WriteTables.
  o->Put("typedef struct {unsigned short a,*b;} phonElement_t;\n");
  o->Put("typedef struct {unsigned short a,b,c,d,*e,*f;} phonRule_t;\n");
  o->Put("typedef struct {\n unsigned short a,b,c;\n phonRule_t *d;\n phonElement_t *e;\n unsigned long *f,g;\n"
         " char *h;\n} phonRulesC_t;\n");
  o->Put("#endif\n");
}

void Pronun_WriteTables(const Pronun3_Constant *m, Pronun_COut *o) {
  const int np = m->nphonemes;
  // Each test on a count here is repeated as the flag of the matching Pointer call below.
  if (m->nalphabet) Table(o, kLong, "pr_alphabet", m->alphabet, m->nalphabet, 4);
  if (np) {
    Table(o, kShort, "pr_phone", m->names, np, 4);
    Table(o, kShort, "pr_durmean", m->means, np, 4);
    Table(o, kShort, "pr_durstdv", m->deviations, np, 4);
    Table(o, kByte, "pr_base", m->base, np, 4);
  }
  for (int k = 0; k < PRONUN3_CLASSES; ++k)
    if (m->classSize[k]) Table(o, kByte, kClassTables[k], m->classes[k], m->classSize[k], 4);
  Table(o, kChar, "pr_stats", m->stats.bytes, m->stats.length, 7);
  const bool dict = m->dict.length > 0;
  if (dict) Table(o, kChar, "pr_dict", m->dict.bytes, m->dict.length, 7);
  if (m->poolSize) Table(o, kChar, "pr_phoneData", m->pool, m->poolSize, 4);
  if (m->nwhite) Table(o, kLong, "pr_wsData", m->white, m->nwhite, 4);
  if (m->ncase) {
    Table(o, kLong, "pr_uCaseData", m->upper, m->ncase, 4);
    Table(o, kLong, "pr_lCaseData", m->lower, m->ncase, 4);
  }
  // Only the first five texts are written here; the sixth, pr_tData, follows pr_usExp. The order
  // of the arrays does not affect the structure, which refers to them by name.
  for (int k = 0; k < 5; ++k)
    if (m->textSize[k]) Table(o, kChar, kTextTables[k], m->texts[k], m->textSize[k], 4);
  if (m->userSize) Table(o, kChar, "pr_usExp", m->userExps, m->userSize, 4);
  if (m->textSize[5]) Table(o, kChar, kTextTables[5], m->texts[5], m->textSize[5], 4);
  if (m->closedSize) Table(o, kChar, "pr_clWords", m->closedWords, m->closedSize, 4);

  o->Put("static const pronunC_t _M(pronun,INDEX) = {\n");
  o->Printf(" %i,\n %i,\n %i,\n %i,\n", m->language, m->bits, m->nalphabet, np);
  Pointer(o, "long", "pr_alphabet", m->nalphabet);
  Pointer(o, "unsigned short", "pr_phone", np);
  Pointer(o, "unsigned short", "pr_durmean", np);
  Pointer(o, "unsigned short", "pr_durstdv", np);
  Pointer(o, "unsigned char", "pr_base", np);
  for (int k = 0; k < PRONUN3_CLASSES; ++k) o->Printf(" %i,\n", m->classSize[k]);
  for (int k = 0; k < PRONUN3_CLASSES; ++k) Pointer(o, "unsigned char", kClassTables[k], m->classSize[k]);
  // The braces are doubled because the member is an array of one structure: the outer pair is the
  // array, the inner its element.
  o->Printf(" {{%li, %li, (char *)_M(pr_stats,INDEX)}},\n", static_cast<long>(m->stats.length),
            static_cast<long>(m->stats.count));
  // A model without a dictionary still needs a value in this position, so zeros and a null pointer
  // take its place.
  if (dict)
    o->Printf(" {{%li, %li, (char *)_M(pr_dict,INDEX)}},\n", static_cast<long>(m->dict.length),
              static_cast<long>(m->dict.count));
  else
    o->Put(" {{0, 0, (char *)0}},\n");
  o->Printf(" %li,\n", static_cast<long>(m->poolSize));
  Pointer(o, "char", "pr_phoneData", m->poolSize);
  o->Printf(" %i,\n %i,\n", m->nwhite, m->ncase);
  Pointer(o, "long", "pr_wsData", m->nwhite);
  Pointer(o, "long", "pr_uCaseData", m->ncase);
  Pointer(o, "long", "pr_lCaseData", m->ncase);
  for (int k = 0; k < PRONUN3_TEXTS; ++k) o->Printf(" %i,\n", m->textSize[k]);
  for (int k = 0; k < PRONUN3_TEXTS; ++k) Pointer(o, "char", kTextTables[k], m->textSize[k]);
  o->Printf(" %li,\n", static_cast<long>(m->userSize));
  Pointer(o, "char", "pr_usExp", m->userSize);
  o->Printf(" %i,\n", m->closedSize);
  Pointer(o, "char", "pr_clWords", m->closedSize);
  o->Put("};\n");
}

void Phonology_WriteTables(const PhonRules *r, Pronun_COut *o) {
  // One flat array holds all the symbol lists: for each rule its pattern and then its replacement,
  // and after the rules the members of each element. The structures below point into it by offset.
  o->Put("static const unsigned short _M(ph_fte,INDEX)[] = {\n");
  for (int i = 0; i < r->nrules; ++i) {
    const PhonRule &x = r->rules[i];
    o->Put(" ");
    for (int k = 0; k < x.npattern; ++k) o->Printf("%u,", x.pattern[k]);
    o->Put(" ");
    for (int k = 0; k < x.nreplace; ++k) o->Printf("%u,", x.replace[k]);
    o->Put("\n");
  }
  for (int e = 0; e < r->nelements; ++e) {
    o->Put(" ");
    for (int k = 0; k < r->elements[e].nmembers; ++k) o->Printf("%u,", r->elements[e].members[k]);
    o->Put("\n");
  }
  o->Put("};\n");
  // Repeats the walk of the flat array to find each offset, so both passes must keep the same
  // order. If the first rule has 2 pattern and 1 replacement symbols, its lists start at 0 and 2
  // and the next rule starts at 3. The count runs on from the rules into the elements.
  unsigned long at = 0;
  o->Put("static const phonRule_t _M(ph_rule,INDEX)[] = {\n");
  for (int i = 0; i < r->nrules; ++i) {
    const PhonRule &x = r->rules[i];
    // The casts drop const, since the members of the exported types are plain pointers.
    o->Printf(" {%u, %u, %u, %u, (unsigned short *)&_M(ph_fte,INDEX)[%lu], (unsigned short *)&_M(ph_fte,INDEX)[%lu]},\n",
              x.name, x.flags, x.npattern, x.nreplace, at, at + x.npattern);
    at += x.npattern + x.nreplace;
  }
  o->Put("};\n");
  o->Put("static const phonElement_t _M(ph_el,INDEX)[] = {\n");
  for (int e = 0; e < r->nelements; ++e) {
    o->Printf(" {%u, (unsigned short *)&_M(ph_fte,INDEX)[%lu]},\n", r->elements[e].nmembers, at);
    at += r->elements[e].nmembers;
  }
  o->Put("};\n");
  o->Put("static const unsigned long _M(ph_phone,INDEX)[] = {\n");
  for (int s = 0; s < r->nsymbols; ++s) o->Printf("%s%lu,", s % 4 == 0 ? "\n " : "", static_cast<unsigned long>(r->symbols[s]));
  o->Put("};\n");
  o->Put("static const char _M(ph_d,INDEX)[] = {\n");
  // The pool is a run of zero-terminated strings, and the step of length plus one moves on even
  // past an empty one. For "ab" and "c" the offsets are 0 and 3, and the walk ends at 5.
  for (uint32_t p = 0; p < r->poolLength;) {
    const char *s = r->pool + p;
    // The terminator is written out so that offsets into the joined literal equal those in the
    // pool. Each string has its own quotes, so a digit at the start of the next cannot extend the
    // \0.
    o->Put(" \"" + Literal(s) + "\\0\" \\\n");
    p += static_cast<uint32_t>(strlen(s)) + 1;
  }
  o->Put("};\n");
  o->Printf("static const phonRulesC_t _M(phonrules,INDEX) = {\n %u,\n %u,\n %u,\n (phonRule_t *)_M(ph_rule,INDEX),\n"
            " (phonElement_t *)_M(ph_el,INDEX),\n (unsigned long *)_M(ph_phone,INDEX),\n %lu,\n"
            " (char *)_M(ph_d,INDEX),\n};\n",
            r->nrules, r->nsymbols, r->nelements, static_cast<unsigned long>(r->poolLength));
}

bool Pronun_Dump(const char *path, const Pronun3_Constant *model, const PhonRules *rules, std::string *err) {
  Tcl_Obj *name = Tcl_NewStringObj(path, -1);
  Tcl_IncrRefCount(name);
  // Cleared so that an errno from earlier work is not reported as the reason for a failed open.
  Tcl_SetErrno(0);
  Pronun_COut o;
  o.chan = Tcl_FSOpenFileChannel(nullptr, name, "w", 0666);
  if (!o.chan) {
    *err = std::string("Error while opening \"") + path + "\"; " + Tcl_ErrnoMsg(Tcl_GetErrno() ? Tcl_GetErrno() : ENOENT);
    Tcl_DecrRefCount(name);
    return false;
  }
  // With line feeds and binary encoding the channel passes the text through unchanged on every
  // platform.
  Tcl_SetChannelOption(nullptr, o.chan, "-translation", "lf");
  Tcl_SetChannelOption(nullptr, o.chan, "-encoding", "binary");
  Pronun_WriteTypes(&o);
  if (rules) Phonology_WriteTypes(&o);
  Pronun_WriteTables(model, &o);
  if (rules) Phonology_WriteTables(rules, &o);
  // Sends the last piece, which is usually below the size at which Put flushes by itself.
  o.Flush();
  Tcl_SetErrno(0);
  // Channel output is buffered, so a full disk may show up only at the close. An earlier write
  // error is kept, being nearer the cause.
  if (Tcl_Close(nullptr, o.chan) != TCL_OK && !o.error) o.error = Tcl_GetErrno() ? Tcl_GetErrno() : EIO;
  if (o.error) {
    // Only a file of ours goes: a device or pipe named as the output stays.
    Tcl_StatBuf *st = Tcl_AllocStatBuf();
    if (Tcl_FSStat(name, st) == 0 && S_ISREG(Tcl_GetModeFromStat(st))) Tcl_FSDeleteFile(name);
    ckfree(reinterpret_cast<char *>(st));
    *err = std::string("Error while writing \"") + path + "\"; " + Tcl_ErrnoMsg(o.error);
  }
  Tcl_DecrRefCount(name);
  return !o.error;
}
