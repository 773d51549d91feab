// usearch dump: a compiled search as C source for the chips' firmware, on the net dump's writer:
// guarded record types, then static const tables named through _M(name,INDEX).
#include <string>

#include "cmds.h"
#include "nncmd.h"
#include "usearchcmds.h"
#include "usearchf.h"
#include "usearchv.h"

namespace usearch {

namespace {

using nnpkg::CText;

// Numbers: " v," each, a line break after the 6th and then after every 10th.
template <typename T>
void Table(CText &o, const char *type, const char *name, const T *v, size_t n, const char *format) {
  // format is not handed to the writer here; its letters only choose the cast and conversion
  // below. "%u" has its u second, "%lu" has it third, and anything else is written as signed long.
  o("static const %s _M(%s,INDEX)[] = {", type, name);
  // C has no empty arrays: an empty table holds one 0 (the record's count says 0).
  if (n == 0) o.s += " 0,";
  for (size_t i = 0; i < n; ++i) {
    // Counting from one, breaks fall after values 6, 16, 26 and so on: for i = 15, i + 1 - 6 is
    // 10, which divides by 10.
    const bool br = i + 1 == 6 || (i + 1 > 6 && (i + 1 - 6) % 10 == 0);
    if (format[1] == 'u') o(" %u,%s", static_cast<unsigned>(v[i]), br ? "\n" : "");
    else if (format[2] == 'u') o(" %lu,%s", static_cast<unsigned long>(v[i]), br ? "\n" : "");
    else o(" %li,%s", static_cast<long>(v[i]), br ? "\n" : "");
  }
  o.s += "};\n";
}

void Models(CText &o, const char *name, const UsAModel *m, size_t n) {
  o("static const amodel_t _M(%s,INDEX)[] = {\n", name);
  // The values are positional, so this order must stay that of a, b, c, d in kAModel.
  for (size_t i = 0; i < n; ++i)
    o(" {(unsigned char)%i, (unsigned char)%i, (unsigned short)%i, (short)%i},\n", m[i].minframes, m[i].maxframes,
      m[i].unit, m[i].score);
  o.s += "};\n";
}

// The names, one literal per name.
void Names(CText &o, const char *name, const uint32_t *offsets, size_t n, const char *pool) {
  // The offset table is written unchanged, so the joined literals must reproduce the pool's
  // layout: names a and bc become "a\0" "bc\0", which puts them at offsets 0 and 2.
  o("static const char _M(%s,INDEX)[] = \\\n", name);
  for (size_t i = 0; i < n; ++i) {
    o.s += " \"";
    for (const char *p = pool + offsets[i]; *p; ++p) o.s += nnpkg::CEscape(static_cast<unsigned char>(*p));
    // The zero is written out because only the end of the joined literals gets one from the
    // compiler. Closing the literal right after it keeps a next name that starts with a digit from
    // being read as part of the escape.
    o.s += "\\0\" \\\n";
  }
  // The last name's line ends in a backslash, so this semicolon is spliced onto it and closes the
  // declaration.
  o.s += ";\n";
}

const char kAModel[] = "typedef struct {\n unsigned char a,b;\n unsigned short c;\n short d;\n} amodel_t;\n";

}  // namespace

/*
 * usearch dump --
 *	Writes the constant as C source, the whole file or none.
 */
int DumpCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *file, *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "dumpfile %s searchC %s", &file, &name) != TCL_OK) return TCL_ERROR;
  Search s;
  // A runtime search is accepted as well as a constant; the branches below read only constant
  // pointers, so its current state is not written.
  if (!Resolve(interp, name, kRuntimes | kConstants, &s)) return TCL_ERROR;
  if (s.ccoded) return nnpkg::Error(interp, "Dusselo has been too lazy to implement a dump for this search object.");
  // Only a constant that reads soundly is written out.
  UsvNet net;
  // The reader is picked by kind, and with neither a coded nor a collapsed fast constant the flat
  // one is checked. net is only a by-product: the tables below come from the constant itself.
  const char *why = s.coded ? Usv_ReadCoded(s.coded, nullptr, &net) : s.cflat ? Usv_ReadCFlat(s.cflat, &net) : UsearchF_CheckConstant(s.flat);
  if (why) return nnpkg::Malformed(interp, "search object", why);
  CText o;
  o("/*\n * Search tables written by usearch dump.\n * Copyright (c) %d Chip speech tool set\n */\n", nnpkg::CYear());
  if (const UsSearchFC3 *c = s.flat) {
    nnpkg::CGuarded(o, "_AMODEL_TYPEDEF", kAModel);
    // Each table below is named after the field that will point to it, so typedef letters, table
    // names and the record's initializer have to change together.
    nnpkg::CGuarded(o, "_USEARCHF_TYPEDEF",
                    "typedef struct searchfC_s {\n unsigned short a,b,c,d,e,ee;\n unsigned long f,g,h,i;\n float j;\n"
                    " unsigned long k;\n amodel_t *l;\n unsigned long *m;\n char *n;\n unsigned short *o,*p,*q;\n"
                    " unsigned long *r,*s,*t,*u,v;\n short *w;\n} searchfC_t;\n");
    Models(o, "l", c->models, c->nmodels);
    Table(o, "unsigned long", "m", c->symbolOffsets, c->nsymbols, "%lu");
    Names(o, "n", c->symbolOffsets, c->nsymbols, c->symbolPool);
    Table(o, "unsigned short", "o", c->modelOfState, c->nstates, "%u");
    // A count can be -1, for a state followed only by the one numbered just below it. Read as
    // unsigned it is written as 65535, the same 16 bits in the dump's unsigned short.
    Table(o, "unsigned short", "p", reinterpret_cast<const uint16_t *>(c->nsucc), c->nstates, "%u");
    Table(o, "unsigned short", "q", reinterpret_cast<const uint16_t *>(c->npred), c->nstates, "%u");
    Table(o, "unsigned long", "r", c->arcStart, c->nstates, "%lu");
    Table(o, "unsigned long", "s", c->arcs, c->narcs, "%lu");
    Table(o, "unsigned long", "t", c->starts, c->nstarts, "%lu");
    Table(o, "unsigned long", "u", c->ends, c->nends, "%lu");
    // This test must agree with the one that writes the last field, or the record would name a
    // table that does not exist.
    if (c->lmLength) Table(o, "short", "w", reinterpret_cast<const int16_t *>(c->lm), c->lmLength, "%li");
    // Fields are filled by position, a to k here. The casts to unsigned long match %lu, which
    // takes a wider argument than a 32-bit field where long has 64 bits.
    o("static const searchfC_t _M(search,INDEX) = {\n %u, %u, %u, %u, %u, %u,\n %lu, %lu, %lu, %lu,\n %f,\n %luU,\n",
      c->nmodels, c->nstarts, c->nends, c->nsymbols, c->nwords, c->inputLength, (unsigned long)c->nstates,
      (unsigned long)c->nback, (unsigned long)c->narcs, (unsigned long)c->symbolPoolLength, double(c->framesize),
      (unsigned long)c->crc);
    // The tables are const and the record's pointers are not, so each address needs its cast. The
    // language model's length follows the pointers because v stands between u and w.
    o(" (amodel_t *)_M(l,INDEX), (unsigned long *)_M(m,INDEX), (char *)_M(n,INDEX),\n"
      " (unsigned short *)_M(o,INDEX), (unsigned short *)_M(p,INDEX), (unsigned short *)_M(q,INDEX),\n"
      " (unsigned long *)_M(r,INDEX), (unsigned long *)_M(s,INDEX), (unsigned long *)_M(t,INDEX),"
      " (unsigned long *)_M(u,INDEX),\n %lu,\n", (unsigned long)c->lmLength);
    o.s += c->lmLength ? " (short *)_M(w,INDEX),\n" : " NULL,\n";
    o.s += "};\n";
  } else if (const UsSearchCFC *c = s.cflat) {
    nnpkg::CGuarded(o, "_UCSEARCHF_TYPEDEF",
                    "typedef struct csearchfC_s {\n unsigned short a,b,c,d,dd;\n unsigned long e,f,g,h,i;\n float j;\n"
                    " unsigned long k, *l;\n char *m;\n unsigned char *n, *o;\n unsigned short *p,*q;\n"
                    " unsigned char *r;\n unsigned long *s,*t,*u;\n unsigned short *v;\n unsigned long *w,*x;\n"
                    "} csearchfC_t;\n");
    Table(o, "unsigned long", "l", c->symbolOffsets, c->nsymbols, "%lu");
    Names(o, "m", c->symbolOffsets, c->nsymbols, c->symbolPool);
    Table(o, "unsigned char", "n", c->minframes, c->nstates, "%u");
    Table(o, "unsigned char", "o", c->maxframes, c->nstates, "%u");
    Table(o, "unsigned short", "p", reinterpret_cast<const uint16_t *>(c->nsucc), c->nstates, "%u");
    Table(o, "unsigned short", "q", reinterpret_cast<const uint16_t *>(c->npred), c->nstates, "%u");
    Table(o, "unsigned char", "r", c->nunits, c->nstates, "%u");
    Table(o, "unsigned long", "s", c->arcStart, c->nstates, "%lu");
    Table(o, "unsigned long", "t", c->arcs, c->narcs, "%lu");
    Table(o, "unsigned long", "u", c->unitStart, c->nstates, "%lu");
    Table(o, "unsigned short", "v", c->unitTable, c->unitTableLength, "%u");
    Table(o, "unsigned long", "w", c->starts, c->nstarts, "%lu");
    Table(o, "unsigned long", "x", c->ends, c->nends, "%lu");
    // The same positional rule holds as for the flat record: unitTableLength takes h, between
    // narcs in g and symbolPoolLength in i.
    o("static const csearchfC_t _M(search,INDEX) = {\n %u, %u, %u, %u, %u,\n %lu, %lu, %lu, %lu, %lu,\n %f,\n %luU,\n",
      c->nstarts, c->nends, c->nsymbols, c->nwords, c->inputLength, (unsigned long)c->nstates, (unsigned long)c->nback,
      (unsigned long)c->narcs, (unsigned long)c->unitTableLength, (unsigned long)c->symbolPoolLength,
      double(c->framesize), (unsigned long)c->crc);
    o.s += " (unsigned long *)_M(l,INDEX), (char *)_M(m,INDEX), (unsigned char *)_M(n,INDEX), (unsigned char *)_M(o,INDEX),\n"
           " (unsigned short *)_M(p,INDEX), (unsigned short *)_M(q,INDEX), (unsigned char *)_M(r,INDEX),\n"
           " (unsigned long *)_M(s,INDEX), (unsigned long *)_M(t,INDEX), (unsigned long *)_M(u,INDEX),\n"
           " (unsigned short *)_M(v,INDEX), (unsigned long *)_M(w,INDEX), (unsigned long *)_M(x,INDEX),\n};\n";
  } else if (const UsSearchC *c = s.coded) {
    nnpkg::CGuarded(o, "_AMODEL_TYPEDEF", kAModel);
    nnpkg::CGuarded(o, "_USEARCH_TYPEDEF",
                    "typedef struct searchC_s {\n unsigned short a,b;\n amodel_t *c;\n unsigned long *d, e;\n char *f;\n"
                    " unsigned long g,h,i,j;\n unsigned char *k,*l;\n unsigned short m,n;\n unsigned long *o,*p;\n"
                    " float q;\n unsigned long r;\n} searchC_t;\n");
    Models(o, "c", c->models, c->nmodels);
    Table(o, "unsigned long", "d", c->labelOffsets, c->nlabels, "%lu");
    Names(o, "f", c->labelOffsets, c->nlabels, c->labelPool);
    Table(o, "unsigned char", "k", c->offsetTable, c->offsetTableLength, "%u");
    Table(o, "unsigned char", "l", c->code, c->codeLength, "%u");
    Table(o, "unsigned long", "o", c->starts, c->nstarts, "%lu");
    Table(o, "unsigned long", "p", c->ends, c->nends, "%lu");
    // This typedef mixes counts and pointers, so the initializer does too: the pool length e falls
    // between d and f, and nstarts and nends (m, n) between l and o.
    o("static const searchC_t _M(search,INDEX) = {\n %u, %u, (amodel_t *)_M(c,INDEX), (unsigned long *)_M(d,INDEX), %lu,"
      " (char *)_M(f,INDEX),\n %lu, %lu, %lu, %lu, (unsigned char *)_M(k,INDEX), (unsigned char *)_M(l,INDEX),\n"
      " %u, %u, (unsigned long *)_M(o,INDEX), (unsigned long *)_M(p,INDEX),\n (float)%f,\n %luU\n};\n",
      c->nmodels, c->nlabels, (unsigned long)c->labelPoolLength, (unsigned long)c->nnodes, (unsigned long)c->nstates,
      (unsigned long)c->offsetTableLength, (unsigned long)c->codeLength, c->nstarts, c->nends, double(c->framesize),
      (unsigned long)c->crc);
  }
  // The naming macros are removed at the end, so another dump included after this one can define
  // them afresh.
  o.s += "#undef __M\n#undef _M\n";
  std::string err;
  // The text has been built in memory up to here, so a refused or damaged constant returns before
  // the file is touched.
  if (!nnpkg::WriteWhole(file, o.s, &err)) return nnpkg::Error(interp, err);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace usearch
