// nn dump: a recogniser as C source for the chips' firmware: guarded record
// types, then static const tables whose names are made unique per
// recogniser by _M(name,INDEX), so several dumps build into one image.
// Numbers are formatted in the "C" locale; names are escaped into C strings.
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cmds.h"
#include "mfccdd.h"
#include "nncmd.h"
#include "nnpkg.h"

namespace nnpkg {

namespace {

using Out = CText;

// Writes a net, and optionally its descriptor and front end, as one C source text. DumpCmd parses
// the options, looks up and checks the objects, and then appends types, tables and the closing
// recogniser record to a single CText. Tables must come before the records that name them, and
// each record is filled by position, so the order of values has to follow the typedef text. The
// text reaches the disk through WriteWhole only when it is complete, so a failed check writes
// nothing.
const char kMacro[] = "#ifndef _M\n# define __M(a,b) a##b\n# define _M(a,b) __M(a,b)\n#endif\n";

void Guarded(Out &o, const char *guard, const char *types) { CGuarded(o, guard, types); }

// One number table: "\n " before every k-th element, "%i," each.
template <typename T>
void Table(Out &o, const char *type, const char *name, const T *v, size_t n, int k) {
  // INDEX is left in the text as it stands; whoever compiles the dump defines it.
  o("static const %s _M(%s,INDEX)[] = {", type, name);
  // The cast lets one format serve each element type, and prints 8-bit weights as numbers instead
  // of characters. With k of 10, elements 0, 10, 20 and so on start a new line.
  for (size_t i = 0; i < n; ++i) o("%s%lld,", i % k == 0 ? "\n " : "", static_cast<long long>(v[i]));
  o.s += "\n};\n";
}

// A name pool as one C string, split into literals at its NULs.
void Pool(Out &o, const char *name, const char *pool, uint32_t length, int limit) {
  o("static const char _M(%s,INDEX)[] = \"", name);
  // Starts above zero because the declaration already takes up part of the first line. Lines break
  // only at a NUL, so a long name can run past the limit.
  int count = 35;
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char ch = static_cast<unsigned char>(pool[i]);
    if (ch == 0) {
      if (i + 1 == length) {
        o.s += "\\0";
        break;
      }
      // The literal is closed after each \0 and a new one opened, because a digit at the start of
      // the next name would otherwise join the octal escape: \0 followed by 1 would be read as
      // \01. The compiler joins the pieces again, so offsets into the pool still hold.
      if (count < limit) {
        o.s += "\\0\" \"";
      } else {
        o.s += "\\0\"\n \"";
        count = 0;
      }
      count += 4;
      continue;
    }
    const std::string esc = CEscape(ch);
    o.s += esc;
    count += static_cast<int>(esc.size());
  }
  o.s += "\";\n";
}

void DescriptorTypes(Out &o) {
  Guarded(o, "_NAMES_TYPEDEF",
          "typedef struct {\n unsigned short a,b,c,d,e,f;\n unsigned long g;\n unsigned short *h, *i;\n} nnphone_t;\n"
          "typedef struct {\n unsigned long a;\n unsigned short b,c,d;\n} nnmap_t;\n"
          "typedef struct {\n unsigned short a,b;\n nnphone_t *c;\n nnmap_t *d;\n unsigned long e;\n char *f;\n"
          " unsigned short g,h;\n unsigned long *i, j;\n char *k;\n unsigned short l,*m;\n unsigned short n,o;\n"
          "} nndescr_t;\n");
}

void DescriptorTables(Out &o, const NnDescript2 *d) {
  // All neighbour lists go into one array, phone by phone, left before right. The second loop
  // walks the phones in the same order, and its offsets are right only as long as the two agree.
  std::vector<uint16_t> lr;
  for (int p = 0; p < d->nphones; ++p) {
    lr.insert(lr.end(), d->phones[p].left, d->phones[p].left + d->phones[p].nleft);
    lr.insert(lr.end(), d->phones[p].right, d->phones[p].right + d->phones[p].nright);
  }
  Table(o, "unsigned short", "phone_lr", lr.data(), lr.size(), 15);
  o.s += "static const nnphone_t _M(phone,INDEX)[] = {\n";
  // Running position in phone_lr. If the first phone has 2 left and 1 right units, its lists start
  // at 0 and 2, and the next phone starts at 3. An empty list is written as NULL and does not move
  // the position.
  size_t at = 0;
  for (int p = 0; p < d->nphones; ++p) {
    const NnPhone &q = d->phones[p];
    o(" {%i,%i,%i,%i,%i,%i,%li,", q.nleft, q.nright, q.unit, q.value, q.mindur, q.maxdur, long(q.name));
    if (q.nleft) o("(unsigned short *)&_M(phone_lr,INDEX)[%i],", int(at));
    else o.s += "NULL,";
    at += q.nleft;
    if (q.nright) o("\n  (unsigned short *)&_M(phone_lr,INDEX)[%i],", int(at));
    else o.s += "\n  NULL,";
    at += q.nright;
    o.s += "},\n";
  }
  o.s += "};\n";
  // C does not allow an empty initializer here, so a descriptor without maps gets no mphone table
  // and the record below says NULL instead. Copies are treated the same way.
  if (d->nmaps) {
    o.s += "static const nnmap_t _M(mphone,INDEX)[] = {\n";
    for (int m = 0; m < d->nmaps; ++m)
      o(" {%li,%i,%i,%i,},\n", long(d->maps[m].name), d->maps[m].target, d->maps[m].mindur, d->maps[m].maxdur);
    o.s += "};\n";
  }
  Pool(o, "pData", d->phonePool, d->phonePoolLength, 71);
  Table(o, "unsigned long", "sphone", d->unitNames, d->nunits, 15);
  Pool(o, "sData", d->unitPool, d->unitPoolLength, 61);
  if (d->ncopies) Table(o, "unsigned short", "stie", d->copies, d->ncopies, 15);
  o("static const nndescr_t _M(names,INDEX) = {\n %i, %i, (nnphone_t *)_M(phone,INDEX), %s, %li, (char *)_M(pData,INDEX),"
    " %i, %i, (unsigned long *)_M(sphone,INDEX), %li, (char *)_M(sData,INDEX), %i, %s, %i, %i\n};\n",
    d->nphones, d->nmaps, d->nmaps ? "(nnmap_t *)_M(mphone,INDEX)" : "NULL", long(d->phonePoolLength), d->spared,
    d->nunits, long(d->unitPoolLength), d->ncopies, d->ncopies ? "(unsigned short *)_M(stie,INDEX)" : "NULL",
    d->firstCopy, d->nextras);
}

// The record's members one to one: its eighteen 16-bit values and ten tables.
void FrontEndTypes(Out &o) {
  Guarded(o, "_IMFCCDD_TYPEDEF",
          "typedef struct {\n float a,b;\n unsigned short c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,af;\n"
          " unsigned short *t;\n short *u,*v;\n unsigned long *w;\n short *x,*y,*z,*aa;\n unsigned short *ae;\n"
          " short *ag;\n} imfccddC_t;\n");
}

void FrontEndTables(Out &o, const Imfccdd_Constant *k) {
  Table(o, "unsigned short", "window", k->window, k->windowLength, 10);
  Table(o, "short", "cos", k->cos, k->dctSize, 10);
  Table(o, "short", "log", k->log, k->logSize, 10);
  Table(o, "unsigned long", "logpt", k->logpt, k->logSize, 10);
  Table(o, "short", "lifter", k->lifter, k->noutput, 10);
  Table(o, "short", "rwr", k->rwr, k->rwrSize, 10);
  Table(o, "short", "frange", k->frange, k->frangeSize, 10);
  Table(o, "short", "cbrange", k->cbrange, k->cbrangeSize, 10);
  Table(o, "unsigned short", "cbweights", k->cbweights, k->cbweightsSize, 10);
  Table(o, "short", "dlogs", k->dlogs, k->dlogsSize, 10);
  o("static const imfccddC_t _M(featobc,INDEX) = {\n (float)%g, (float)%g,\n", double(k->framesize),
    double(k->windowsize));
  // These fill the members c to s and then af, in that order, so samplerate lands in c, meanFrames
  // in s and dlogsSize in af. Moving an entry here without changing FrontEndTypes would shift
  // values into the wrong members without any compiler error.
  const uint16_t v[] = {k->samplerate, k->seven,      k->nfilts,       k->firstFilter, k->lastFilter, k->frameShift,
                        k->windowLength, k->fftSize,  k->noutput,      k->dctSize,     k->logSize,    k->frangeSize,
                        k->cbrangeSize, k->cbweightsSize, k->rwrSize,  k->histdim,     k->meanFrames, k->dlogsSize};
  for (size_t i = 0; i < sizeof v / sizeof v[0]; ++i) o(" %i,", v[i]);
  o.s += "\n (unsigned short *)_M(window,INDEX), (short *)_M(cos,INDEX), (short *)_M(log,INDEX),"
         " (unsigned long *)_M(logpt,INDEX),\n (short *)_M(lifter,INDEX), (short *)_M(rwr,INDEX),"
         " (short *)_M(frange,INDEX), (short *)_M(cbrange,INDEX),\n (unsigned short *)_M(cbweights,INDEX),"
         " (short *)_M(dlogs,INDEX)\n};\n";
}

template <typename C>
void NetTables(Out &o, const C *c, bool eight) {
  // Both net formats use the same table names and differ only in the weight type and the record
  // type. One dump therefore holds one net, and the recogniser record can refer to nnc whichever
  // format was given.
  Table(o, "short", "slut", c->hiddenTable, c->tableLength, 10);
  Table(o, "short", "llut", c->outputTable, c->tableLength, 10);
  Table(o, "short", "scale", c->scales, c->nscales, 10);
  Table(o, eight ? "char" : "short", "w", c->weights, c->nweights, 13);
  o("static const %s _M(nnc,INDEX) = {\n {%i, %i, %i}, %i, %i, %li, (short *)_M(slut,INDEX), (short *)_M(llut,INDEX),"
    " (short *)_M(scale,INDEX), (%s *)_M(w,INDEX)\n};\n",
    eight ? "cnnC_t" : "innC_t", c->sizes[0], c->sizes[1], c->sizes[2], c->tableLength, c->nscales,
    long(c->nweights), eight ? "char" : "short");
}

}  // namespace

// The locale is switched for the calling thread only and put back afterwards, so %g writes a
// decimal point even where the user's locale has a comma. One call adds at most 511 bytes and cuts
// off the rest, which is why long or unbounded text is appended to s directly.
void CText::operator()(const char *format, ...) {
  locale_t old = uselocale(c);
  va_list ap;
  va_start(ap, format);
  char buf[512];
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  uselocale(old);
  if (n >= 0) s.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

void CGuarded(CText &o, const char *guard, const char *types) {
  // The macro has two levels so that INDEX is expanded before it is pasted: with INDEX defined as
  // 3, _M(w,INDEX) becomes w3, while a single level would give wINDEX. It carries its own guard,
  // so writing it before each type block does no harm.
  o.s += kMacro;
  // The guard, twice, and the types pass through one formatted call and must together stay below
  // 512 bytes. The descriptor types are the longest block here, at about 430.
  o("#ifndef %s\n# define %s\n%s#endif\n", guard, guard, types);
}

// Model data goes into firmware source: a quote, a backslash or a control byte must not end the string.
std::string CEscape(unsigned char ch) {
  // Octal escapes are written with all three digits, so a digit that follows in the name cannot
  // become part of them: byte 7 followed by 1 gives \0071, which C reads as byte 7 and the
  // character 1.
  char esc[8];
  if (ch == '"' || ch == '\\') snprintf(esc, sizeof esc, "\\%c", ch);
  else if (ch < 0x20 || ch >= 0x7F) snprintf(esc, sizeof esc, "\\%03o", ch);
  else snprintf(esc, sizeof esc, "%c", ch);
  return esc;
}

int CYear() {
  time_t t = time(nullptr);
  // A set and non-empty variable replaces the clock, so repeated dumps can carry the same year; 0
  // gives 1970. The year is taken in UTC, so it does not depend on the time zone.
  if (const char *e = getenv("SOURCE_DATE_EPOCH"); e && *e) t = static_cast<time_t>(strtoll(e, nullptr, 10));
  struct tm tm;
  gmtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

bool WriteWhole(const std::string &path, const std::string &bytes, std::string *err) {
  std::string partial = path + ".part";
  FILE *f = fopen(partial.c_str(), "wb");
  // The error number is saved after each step that can fail, because the later fclose and remove
  // calls may overwrite errno before the message is built.
  int saved = errno;
  bool ok = f != nullptr;
  if (ok) {
    ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    saved = errno;
    // Closing flushes the last buffered bytes, so a full disk may show up only here; the rename
    // has to wait for it. An earlier write error is kept in preference to one from closing.
    if (fclose(f) != 0 && ok) ok = false, saved = errno;
    if (ok && rename(partial.c_str(), path.c_str()) != 0) ok = false, saved = errno;
    if (!ok) remove(partial.c_str());
  }
  if (!ok) *err = "Error while opening \"" + path + "\"; " + Tcl_ErrnoMsg(saved);
  return ok;
}

int DumpCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  float cross = 0, shortpen = 0.0025f, longpen = 0.135f;
  const char *garbage = nullptr, *file, *net, *feat = nullptr, *names = nullptr;
  int rate = 0, haveRate = 0, va = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "-crossmodel %f -shortpen %f -longpen %f -garbage %s dumpfile %s innob %s -samplerate ^i "
                     "-feat %s -names %s -va %n",
                     &cross, &shortpen, &longpen, &garbage, &file, &net, &rate, &haveRate, &feat, &names, &va) != TCL_OK)
    return TCL_ERROR;
  // The integers given replace these from the front, so a garbage spec of {4 5} results in 4, 5
  // and 15.
  long spec[3] = {15, 15, 15};
  if (garbage) {
    Tcl_Obj *g = Tcl_NewStringObj(garbage, -1);
    Tcl_IncrRefCount(g);
    int n = 0;
    Tcl_Obj **gv = nullptr;
    int rc = Tcl_ListObjGetElements(interp, g, &n, &gv);
    if (rc == TCL_OK && n > 3) {
      Tcl_DecrRefCount(g);
      return Error(interp, std::string("Expected at most 3 integers for garbage spec, not \"") + garbage + "\"");
    }
    for (int i = 0; rc == TCL_OK && i < n; ++i) {
      int v;
      rc = Tcl_GetIntFromObj(interp, gv[i], &v);
      spec[i] = v;
    }
    Tcl_DecrRefCount(g);
    if (rc != TCL_OK) return TCL_ERROR;
  }
  // With this test passed, either the rate was given or a feature object will be loaded, and the
  // fallback to k->samplerate below relies on that.
  if (!feat && !haveRate) return Error(interp, "Either a feature object or samplerate have to be supplied");
  ObjEntry *e = GetOneOf(interp, net, {"nn/inn", "nn/cnn", "nn/innC", "nn/cnnC"});
  if (!e) return TCL_ERROR;
  const InnC *s = nullptr;
  const CnnC *c = nullptr;
  if (IsType(e, "nn/inn")) s = static_cast<Inn *>(e->data)->constant;
  if (IsType(e, "nn/cnn")) c = static_cast<Cnn *>(e->data)->constant;
  // Only constants are checked here. A runtime from initialize had its constant checked before it
  // was built.
  if (IsType(e, "nn/innC") || IsType(e, "nn/cnnC")) {
    if (CheckNet(interp, e) != TCL_OK) return TCL_ERROR;
    if (IsType(e, "nn/innC")) s = static_cast<InnC *>(e->data);
    else c = static_cast<CnnC *>(e->data);
  }
  const Imfccdd_Constant *k = nullptr;
  if (feat) {
    Tcl_ResetResult(interp);
    k = static_cast<const Imfccdd_Constant *>(Obj_GetData(interp, "mfccdd/iconstant5", feat));
    if (!k) return TCL_ERROR;
    GS_Result *r = Obj_Result(interp);
    if (Imfccdd_CheckConstant(r, k)) return Error(interp, GS_GetResult(r));
  }
  const NnDescript2 *d = nullptr;
  if (names && !(d = GetNames(interp, names))) return TCL_ERROR;
  // A rate given on the command line wins over the one in the feature object.
  if (!haveRate) rate = k->samplerate;

  Out o;
  o("/*\n * Recogniser tables written by nn dump.\n * Copyright (c) %d Chip speech tool set\n */\n", CYear());
  if (!va) {
    // The recogniser record names the front-end and 8-bit net types, so they are declared
    // whatever this dump holds; each under its guard, once per program.
    if (d) DescriptorTypes(o);
    FrontEndTypes(o);
    if (s)
      Guarded(o, "_INNC_TYPEDEF",
              "typedef struct {\n unsigned short a[3];\n unsigned short b,c;\n unsigned long d;\n"
              " short *e,*f, *g, *h;\n} innC_t;\n");
    Guarded(o, "_CNNC_TYPEDEF",
            "typedef struct {\n unsigned short a[3];\n unsigned short b,c;\n unsigned long d;\n"
            " short *e, *f, *g;\n char *h;\n} cnnC_t;\n");
    std::string recog = std::string("typedef struct {\n long a;\n float b,c,d;\n short e;\n imfccddC_t *f;\n short g;\n"
                                    " cnnC_t *h;\n short i[3];\n ") +
                        (d ? "nndescr_t *j;\n" : "void *j;\n") + "} recogC_t;\n";
    Guarded(o, "_RECOGC_TYPEDEF", recog.c_str());
  } else {
    // No types are written in this case, but the tables below still need the naming macro.
    o.s += kMacro;
  }
  if (d) DescriptorTables(o, d);
  else o.s += "static void *_M(names,INDEX) = NULL;\n";
  if (k) FrontEndTables(o, k);
  if (s) NetTables(o, s, false);
  else NetTables(o, c, true);
  o.s += "static recogC_t _M(recog,INDEX) = {\n";
  o(" %li,", long(rate));
  o("(float)%g,(float)%g,(float)%g,", double(cross), double(shortpen), double(longpen));
  o.s += "1,";
  if (!va) {
    o.s += k ? "(imfccddC_t *)&_M(featobc,INDEX)," : "NULL,";
    // The net's first size counts one input more than a feature row holds, the same relation XCmd
    // tests, so sizes[0] of 133 is written as 132.
    o("%i,", (s ? s->sizes[0] : c->sizes[0]) - 1);
    o.s += "(cnnC_t *)&_M(nnc,INDEX),";
  }
  o("{%li, %li, %li},", spec[0], spec[1], spec[2]);
  if (!va) o.s += d ? "(nndescr_t *)&_M(names,INDEX)," : "(void *)&_M(names,INDEX),";
  // The macros are removed at the end so that the next dump in the same source can define them
  // afresh.
  o.s += "\n};\n#undef __M\n#undef _M\n";
  std::string err;
  if (!WriteWhole(file, o.s, &err)) return Error(interp, err);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace nnpkg
