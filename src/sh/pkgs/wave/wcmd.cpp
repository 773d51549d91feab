// The wave ensemble: reading, writing, inspecting, cutting, joining,
// converting and generating wave objects.
#include <math.h>
#include <stdarg.h>
#include <time.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adpcm.h"
#include "cmds.h"
#include "crand.h"
#include "g711.h"
#include "obj.h"
#include "rate.h"
#include "raw.h"
#include "strfmt.h"
#include "subprocl.h"
#include "vec.h"
#include "wavepkg.h"
#include "wsig.h"
#include "waveio.h"
#include "xmalloc.h"

namespace {

// Returns TCL_ERROR so that a check can report and leave in one statement. It does no more than
// set the result text, so commands also use it for a normal result and then return TCL_OK through
// the comma operator.
int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

// The attribute makes the compiler check the arguments against the format string; it sits on a
// separate declaration because GCC does not accept it in that place on a definition.
std::string Fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out = StrVFormat(format, ap);
  va_end(ap);
  return out;
}

// Milliseconds to samples, held in 64 bits.
int64_t Samples(double v) {
  // Both tests are negated so that NaN, for which a comparison is false, ends here with a huge
  // negative count instead of reaching the cast. A quarter of the 64-bit range leaves callers room
  // to add and subtract without overflow. The floor sends -0.5 to -1, so a slightly negative time
  // is still seen as negative. Callers multiply by rate * 0.001 themselves, and add 0.5 first
  // where they want the nearest sample.
  if (!(v > -4e18)) return INT64_MIN / 4;
  if (!(v < 4e18)) return INT64_MAX / 4;
  return (int64_t)floor(v);
}

// Allocates at least one sample, so an empty wave has a real buffer too. The zero fill is relied
// upon: silence is made by leaving parts of the buffer untouched.
int16_t *NewBuffer(int64_t n) {
  int16_t *s = (int16_t *)XMALLOC((size_t)(n > 0 ? n : 1) * 2);
  memset(s, 0, (size_t)(n > 0 ? n : 1) * 2);
  return s;
}

// A new wave with a wave's parameters (or {rate, 0}) over the samples.
int Make(Tcl_Interp *interp, int64_t n, int16_t *samples, const Wave *like, double rate = 0) {
  // Takes over the samples on each path: they are freed here when the length is refused or the
  // registration fails, and belong to the wave otherwise. Callers therefore return the result of
  // Make and do not touch the buffer again. On success the interpreter's result is the new name.
  if (n < 0 || n > INT32_MAX) {
    if (samples) XFREE(samples);
    return Error(interp, "wave too long");
  }
  float p[2] = {(float)rate, 0};
  Wave *w;
  // With a model wave its whole parameter array is copied and the rate argument is ignored;
  // without one the two values of p are used.
  int rc = like ? Wave_New(interp, (int32_t)n, like->np, like->params, samples, &w)
                : Wave_New(interp, (int32_t)n, 2, p, samples, &w);
  // Wave_New leaves a buffer it was handed to its caller when it fails, so it has to be released
  // here.
  if (rc != TCL_OK && samples) XFREE(samples);
  return rc;
}

// Limits first and converts afterwards, so 40000 becomes 32767 instead of wrapping round. A
// fraction is cut off towards zero.
int16_t Clip(double v) { return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

/* ---- read, write, info ---- */

int ReadCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // Reads through WaveIO_Read, which hands over a sample buffer and perhaps header text. Make
  // takes the samples; the text stays with this command and is freed on both ways out after the
  // read. The result is the wave's name or, with -header, a list of name and text.
  int header = 0, channel = 0;
  const char *file;
  float begin = 0, end = -1;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "-header %n filename %s begin ?f end ?f -channel %i", &header, &file,
                     &begin, &end, &channel) != TCL_OK)
    return TCL_ERROR;
  Tcl_DString ds;
  // Tcl keeps strings in UTF-8, while the file functions need the name in the system's encoding.
  // The converted name must live until the read is done.
  Tcl_UtfToExternalDString(nullptr, file, -1, &ds);
  GS_Result *r = GS_NewResult();
  int16_t *samples;
  float rate;
  char *text = nullptr;
  int64_t n = WaveIO_Read(r, Tcl_DStringValue(&ds), begin, end, &samples, &rate, &text, channel);
  Tcl_DStringFree(&ds);
  if (n < 0) {
    // The message is copied into the interpreter before the result object that holds it is freed.
    Error(interp, GS_GetResult(r));
    GS_FreeResult(r);
    return TCL_ERROR;
  }
  GS_FreeResult(r);
  if (Make(interp, n, samples, nullptr, rate) != TCL_OK) {
    if (text) XFREE(text);
    return TCL_ERROR;
  }
  if (header) {
    // Tcl forbids changing a shared object, and the interpreter's result may be shared, so the
    // element goes onto a copy. Appending the header as a list element quotes it as needed, so
    // braces or spaces in it cannot split it.
    Tcl_Obj *result = Tcl_DuplicateObj(Tcl_GetObjResult(interp));
    Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(text ? text : "", -1));
    Tcl_SetObjResult(interp, result);
  }
  if (text) XFREE(text);
  return TCL_OK;
}

// Settles the file kind first, so a wrong encoding is reported before the wave is looked up or a
// file is touched. The two formats take different encodings: adpcm belongs to RIFF and shortpack
// to NIST, while linear, the default, and mulaw work in both.
int WriteCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *comment = nullptr, *encoding = nullptr, *name, *file;
  int nist = 0;
  float begin = -1, end = -1;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "-comment %s -nist %n -encoding %s waveob %s filename %s begin ?f end ?f", &comment, &nist,
                     &encoding, &name, &file, &begin, &end) != TCL_OK)
    return TCL_ERROR;
  int kind;
  bool linear = !encoding || strcmp(encoding, "linear") == 0;
  if (!nist) {
    if (linear)
      kind = WAVEIO_RIFF_PCM;
    else if (strcmp(encoding, "mulaw") == 0)
      kind = WAVEIO_RIFF_ULAW;
    else if (strcmp(encoding, "adpcm") == 0)
      kind = WAVEIO_RIFF_G721;
    else
      return Error(interp, "valid RIFF encodings are linear, mulaw and adpcm");
  } else {
    if (linear)
      kind = WAVEIO_NIST_LINEAR;
    else if (strcmp(encoding, "shortpack") == 0)
      kind = WAVEIO_NIST_SHORTPACK;
    else if (strcmp(encoding, "mulaw") == 0)
      kind = WAVEIO_NIST_ULAW;
    else
      return Error(interp, "valid NIST encodings are linear, mulaw and shortpacked");
  }
  Wave *w = Wave_Get(interp, name);
  double rate;
  if (!w || !Wave_Rate(interp, w, &rate)) return TCL_ERROR;
  if (w->n == 0) return Error(interp, "zero length wave");
  Tcl_DString ds;
  Tcl_UtfToExternalDString(nullptr, file, -1, &ds);
  GS_Result *r = GS_NewResult();
  int rc = WaveIO_Write(r, Tcl_DStringValue(&ds), begin, end, w->samples, w->n, rate, kind, comment);
  Tcl_DStringFree(&ds);
  // A nonzero code means failure. The text has to be taken before the result object is freed,
  // which is why the return follows in a separate step.
  if (rc) Error(interp, GS_GetResult(r));
  GS_FreeResult(r);
  if (rc) return TCL_ERROR;
  // Returns the name it was given, so the call can be nested in another wave command.
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  return TCL_OK;
}

// Each flag selects one value; with no flag given, the full set is returned. Values come in the
// fixed order of the code, not in the order of the flags on the command line.
int InfoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int f[7];
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "-samples %n -encoding %n -rate %n -time %n -max %n -ave %n -dcoffset %n waveob %s", &f[0],
                     &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &name) != TCL_OK)
    return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  double rate;
  if (!w || !Wave_Rate(interp, w, &rate)) return TCL_ERROR;
  bool any = false;
  for (int v : f) any = any || v;
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  auto add = [&](Tcl_Obj *o) { Tcl_ListObjAppendElement(nullptr, list, o); };
  if (!any || f[0]) add(Tcl_NewIntObj(w->n));
  // The second parameter tells the encoding: 1 reads "text", and another value or a missing
  // parameter reads "linear-16".
  if (!any || f[1]) add(Tcl_NewStringObj(w->np > 1 && w->params[1] == 1 ? "text" : "linear-16", -1));
  if (!any || f[2]) add(Tcl_NewDoubleObj(rate));
  if (!any || f[3]) add(Tcl_NewDoubleObj(w->n * 1000.0 / rate));
  if (!any || f[4]) {
    // Finds the largest magnitude and its time. The strict comparison keeps the first of equal
    // peaks: for 1 -4 4 3 at 8000 Hz that is 4 at index 1, printed as "4 1 0.125". An empty wave
    // leaves best at -1, which is then set to 0.
    int best = -1, at = 0;
    for (int i = 0; i < w->n; i++)
      if (abs(w->samples[i]) > best) {
        best = abs(w->samples[i]);
        at = i;
      }
    if (best < 0) best = 0;
    char buf[128];
    snprintf(buf, sizeof buf, "%i %i %s", best, at, Tcl_GetString(Tcl_NewDoubleObj(at * 1000.0 / rate)));
    add(Tcl_NewStringObj(buf, -1));
  }
  // Collects both sums in one pass. The -ave value is the mean of the squares, not of the samples:
  // 1 -4 4 3 gives 42 / 4 = 10.5, while the offset is 4 / 4 = 1.0. Empty waves give 0 for both
  // instead of a division by zero.
  double sum = 0, sq = 0;
  for (int i = 0; i < w->n; i++) {
    sum += w->samples[i];
    sq += (double)w->samples[i] * w->samples[i];
  }
  if (!any || f[5]) add(Tcl_NewDoubleObj(w->n ? sq / w->n : 0));
  if (!any || f[6]) add(Tcl_NewDoubleObj(w->n ? sum / w->n : 0));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

/* ---- cutting and joining ---- */

int ChopCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // Cuts the range from begin to end into waves of one interval each and returns the list of their
  // names. A remainder becomes a shorter last wave: 1000 ms at 16000 Hz in steps of 300 ms give
  // 4800, 4800, 4800 and 1600 samples.
  float begin = 0, end = 0, interval = 0;
  const char *name;
  int bySamples = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "-begin %f -end %f -interval %f waveob %s -samples %n", &begin, &end,
                     &interval, &name, &bySamples) != TCL_OK)
    return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  double rate;
  if (!w || !Wave_Rate(interp, w, &rate)) return TCL_ERROR;
  int64_t n = w->n, first, last, step;
  // With -samples the three numbers already count samples; otherwise they are milliseconds.
  double k = bySamples ? 1.0 : rate * 0.001;
  first = Samples(begin * k);
  // An end of 0, the default, stands for the end of the wave.
  last = end == 0 ? n : Samples(end * k);
  step = Samples(interval * k);
  // No interval, or one shorter than a sample, makes the whole range one piece. If begin equals
  // end the step stays 0 and is refused below, before it is used as a divisor.
  if (step == 0) step = last - first;
  if (first < 0 || first > n) return Error(interp, "begin value out of bound");
  if (last < 0 || last > n) return Error(interp, "end value out of bound");
  if (last < first) return Error(interp, "end must be after begin");
  if (step <= 0) return Error(interp, "interval must be positive");
  // Serves only to refuse an interval longer than the range. The loop below does its own counting
  // and may make one piece more than this, for the remainder.
  int64_t pieces = (last - first) / step;
  if (pieces <= 0) return Error(interp, "interval value out of bound (must be <= end - begin)");
  Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
  // Holds the list through the loop, in which each Make replaces the interpreter's result; the
  // reference is dropped on both ways out.
  Tcl_IncrRefCount(names);
  for (int64_t at = first; at < last; at += step) {
    int64_t len = at + step <= last ? step : last - at;
    int16_t *s = NewBuffer(len);
    memcpy(s, w->samples + at, (size_t)len * 2);
    if (Make(interp, len, s, w) != TCL_OK) {
      Tcl_DecrRefCount(names);
      return TCL_ERROR;
    }
    // The result of Make is the new wave's name. The list keeps its own reference to that object,
    // so the next reset of the result does not disturb it.
    Tcl_ListObjAppendElement(nullptr, names, Tcl_GetObjResult(interp));
  }
  Tcl_SetObjResult(interp, names);
  Tcl_DecrRefCount(names);
  return TCL_OK;
}

// Strips leading and trailing zeros and returns the new wave with the bounds of what is left. Both
// bounds are inclusive, hence the + 1 in the length: 0 0 5 6 0 7 0 has bounds 2 and 5 and keeps 5
// 6 0 7, the inner zero included.
int EatZeroesCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "waveob %s", &name) != TCL_OK) return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  if (!w) return TCL_ERROR;
  int64_t first, last;
  Wave_ZeroBounds(w->samples, w->n, &first, &last);
  std::string result = "{}";
  // A wave is made only if the bounds span at least two samples. Otherwise the name stays {}, as
  // for silence, where the bounds come back crossed, such as 2 and -1 for two zeros.
  if (last > first) {
    int16_t *s = NewBuffer(last - first + 1);
    memcpy(s, w->samples + first, (size_t)(last - first + 1) * 2);
    if (Make(interp, last - first + 1, s, w) != TCL_OK) return TCL_ERROR;
    result = Tcl_GetStringResult(interp);
  }
  result += Fmt(" %lld %lld", (long long)first, (long long)last);
  // Error serves here just to set the result; the comma operator then makes the command succeed.
  return Error(interp, result), TCL_OK;
}

// Copies the samples from begin up to but not including end into a new wave with the same
// parameters. At 4000 Hz, 1 to 2 ms selects the samples 4 to 7.
int ExtractCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  float begin = 0, end = -1;
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "-begin %f -end %f waveob %s", &begin, &end, &name) != TCL_OK)
    return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  double rate;
  if (!w || !Wave_Rate(interp, w, &rate)) return TCL_ERROR;
  int64_t first = Samples(begin * rate * 0.001);
  // A negative end, the default, means the end of the wave.
  int64_t last = end >= 0 ? Samples(end * rate * 0.001) : w->n;
  if (first < 0) return Error(interp, "begin value out of bound");
  if (last > w->n) return Error(interp, "end value out of bound");
  // An empty range is an error as well: 0.25 to 0.25 ms at 8000 Hz gives 2 for both bounds.
  if (last <= first) return Error(interp, "end must be after begin");
  int16_t *s = NewBuffer(last - first);
  memcpy(s, w->samples + first, (size_t)(last - first) * 2);
  return Make(interp, last - first, s, w);
}

// The waves of a list word.
bool WaveList(Tcl_Interp *interp, int count, Tcl_Obj *const *words, std::vector<Wave *> *out) {
  // Treats each word as a list of its own, so the waves may come as one list, as separate words or
  // mixed.
  for (int i = 0; i < count; i++) {
    int m;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, words[i], &m, &elems) != TCL_OK) return false;
    for (int k = 0; k < m; k++) {
      Wave *w = Wave_Get(interp, Tcl_GetString(elems[k]));
      double rate;
      // Checking the rate here guarantees that each wave returned has a first parameter, which the
      // callers read directly when they compare rates.
      if (!w || !Wave_Rate(interp, w, &rate)) return false;
      out->push_back(w);
    }
  }
  // An empty list fails, so callers may use the first wave without a further check.
  if (out->empty()) return Error(interp, "no waves given"), false;
  return true;
}

// Sums waves sample by sample; length and rate must agree with those of the first, whose
// parameters the result takes.
int AddCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  float scale = 1.0f;
  int count;
  Tcl_Obj *const *words;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "-scalefac %f waveoblist %l", &scale, &count, &words) != TCL_OK)
    return TCL_ERROR;
  std::vector<Wave *> waves;
  if (!WaveList(interp, count, words, &waves)) return TCL_ERROR;
  for (Wave *w : waves)
    if (w->n != waves[0]->n || w->params[0] != waves[0]->params[0]) return Error(interp, "waves incompatible");
  int64_t n = waves[0]->n;
  int16_t *s = NewBuffer(n);
  for (int64_t i = 0; i < n; i++) {
    // Scales and rounds each wave separately before adding. With a factor of 0.5, the samples 3
    // and 30 become 2 and 15, so the sum is 17 and not the 16.5 of a scaled total.
    int64_t v = (int64_t)floor(waves[0]->samples[i] * (double)scale + 0.5);
    for (size_t k = 1; k < waves.size(); k++) v += (int64_t)floor(scale * (double)waves[k]->samples[i] + 0.5);
    // The sum is kept in 64 bits and only its low 16 bits are stored, so a sum beyond the range
    // wraps round instead of clipping.
    s[i] = (int16_t)(uint16_t)v;
  }
  return Make(interp, n, s, waves[0]);
}

int ZeroCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  float rate = 8000, length;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "-rate %f length %f", &rate, &length) != TCL_OK) return TCL_ERROR;
  if (length <= 0) return Error(interp, "length must be positive");
  if (rate <= 0) return Error(interp, "rate must be positive");
  // The part of a sample is dropped, so a positive length shorter than one sample gives an empty
  // wave. The size is tested before the buffer is allocated.
  int64_t n = Samples(length * (double)rate * 0.001);
  if (n > INT32_MAX) return Error(interp, "wave too long");
  return Make(interp, n, NewBuffer(n), nullptr, rate);
}

// Checks the rates and counts the total in a first pass, in 64 bits, so nothing is allocated until
// the result is known to fit. The second pass copies the waves one after another; the same wave
// may appear more than once in the list.
int ConcatCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int count;
  Tcl_Obj *const *words;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "waveoblist %l", &count, &words) != TCL_OK) return TCL_ERROR;
  std::vector<Wave *> waves;
  if (!WaveList(interp, count, words, &waves)) return TCL_ERROR;
  int64_t n = 0;
  for (Wave *w : waves) {
    if (w->params[0] != waves[0]->params[0]) return Error(interp, "waves incompatible");
    n += w->n;
  }
  if (n > INT32_MAX) return Error(interp, "wave too long");
  int16_t *s = NewBuffer(n);
  int64_t at = 0;
  for (Wave *w : waves) {
    memcpy(s + at, w->samples, (size_t)w->n * 2);
    at += w->n;
  }
  return Make(interp, n, s, waves[0]);
}

// Subtracts the mean, if asked to, and then multiplies: with -dcremove and a factor of 10, the
// samples 1 2 3 have the mean 2 and become -10 0 10.
int ScaleCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  float factor;
  int dc = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "waveob %s scalefactor %f -dcremove %n", &name, &factor, &dc) != TCL_OK)
    return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  if (!w) return TCL_ERROR;
  float m = 0;
  if (dc && w->n) {
    double sum = 0;
    for (int i = 0; i < w->n; i++) sum += w->samples[i];
    m = (float)(sum / w->n);
  }
  int16_t *s = NewBuffer(w->n);
  // Rounds to the nearest integer and keeps the low 16 bits, so 20000 times 2 gives -25536 and not
  // 32767.
  for (int i = 0; i < w->n; i++) s[i] = (int16_t)(uint16_t)(int64_t)floor((w->samples[i] - m) * (double)factor + 0.5);
  return Make(interp, w->n, s, w);
}

// Lists the samples of a time range. Unlike extract, it rounds the times to the nearest sample and
// pulls bounds that lie outside the wave back to its ends; a range that comes out empty gives an
// empty list.
int PrintCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  double begin = 0, end = -1;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "handle %s begin ?d end ?d", &name, &begin, &end) != TCL_OK)
    return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  if (!w) return TCL_ERROR;
  if (w->np < 1) return Error(interp, "Malformed wave object");
  // Stores the 1 in the wave itself, so later commands see that rate as well.
  if (w->params[0] == 0) w->params[0] = 1;
  double rate = w->params[0];
  int64_t first = Samples(rate * begin * 0.001 + 0.5);
  if (first < 0) first = 0;
  int64_t last = end >= 0 ? Samples(end * rate * 0.001 + 0.5) : w->n;
  if (last > w->n) last = w->n;
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  for (int64_t i = first; i < last; i++) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(w->samples[i]));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

/* ---- arrays ---- */

int ToVecCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // Builds an array with the length of the wave in its last dimension and 1 in the others, so the
  // default of two dimensions gives one row of n values.
  int d = 2;
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "-dimension %i waveob %s", &d, &name) != TCL_OK) return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  if (!w) return TCL_ERROR;
  if (d < 1 || d > 16) return Error(interp, "dimension must be between 1 and 16");
  if (w->n == 0) return Error(interp, "zero length wave");
  ArrayF *a = (ArrayF *)XMALLOC(sizeof(ArrayF));
  a->ndims = d;
  a->dims = (int32_t *)XMALLOC(sizeof(int32_t) * (size_t)d);
  for (int i = 0; i < d; i++) a->dims[i] = 1;
  a->dims[d - 1] = w->n;
  a->count = w->n;
  a->data = (float *)XMALLOC(sizeof(float) * (size_t)w->n);
  a->rows = nullptr;
  for (int i = 0; i < w->n; i++) a->data[i] = w->samples[i];
  // Once registered, the array belongs to the object table. If that fails, its three blocks are
  // still this command's to free.
  if (Obj_Create(interp, "arrayF", a) != TCL_OK) {
    XFREE(a->data);
    XFREE(a->dims);
    XFREE(a);
    return TCL_ERROR;
  }
  return TCL_OK;
}

// Takes the array's values in storage order whatever its dimensions, since it goes by the total
// count alone.
int FromVecCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  float rate = 8000;
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "-rate %f vecob %s", &rate, &name) != TCL_OK) return TCL_ERROR;
  if (rate <= 0) return Error(interp, "rate must be positive");
  Tcl_ResetResult(interp);
  ArrayF *a = (ArrayF *)Obj_GetData(interp, "arrayF", name);
  if (!a) return TCL_ERROR;
  int16_t *s = NewBuffer(a->count);
  // Adding 0.5 before the floor rounds halves upwards: 1.5 becomes 2, -1.5 becomes -1 and 2.49
  // becomes 2.
  for (int i = 0; i < a->count; i++) s[i] = (int16_t)(int64_t)floor((double)a->data[i] + 0.5);
  return Make(interp, a->count, s, nullptr, rate);
}

/* ---- conversion and generation ---- */

int SampleConvertCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  int rate;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "inwave %s rate %i", &name, &rate) != TCL_OK) return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  double old;
  if (!w || !Wave_Rate(interp, w, &old)) return TCL_ERROR;
  GS_Result *r = GS_NewResult();
  Wave *out = Rate_Convert(r, w, rate);
  if (!out) {
    Error(interp, GS_GetResult(r));
    GS_FreeResult(r);
    return TCL_ERROR;
  }
  GS_FreeResult(r);
  Wave *made;
  // The converted record is taken apart: its sample buffer moves into the new wave, while the
  // parameters are copied. The old parameters and the record are therefore freed in both cases,
  // the samples only if the registration failed.
  int rc = Wave_New(interp, out->n, out->np, out->params, out->samples, &made);
  if (rc != TCL_OK) XFREE(out->samples);
  XFREE(out->params);
  XFREE(out);
  return rc;
}

// Mixes one wave into another in place and returns the share of the target's samples that were
// clipped, in percent. Inserting 32767 5 at 0.25 ms into 1 2 3 4 at 8000 Hz starts at index 2: 3 +
// 32767 is clipped, 4 + 5 gives 9, and the result is 25.000000.
int InsertCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *target, *insertion;
  float start;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "targetwave %s insertionwave %s startms %f", &target, &insertion,
                     &start) != TCL_OK)
    return TCL_ERROR;
  Wave *t = Wave_Get(interp, target);
  double rate;
  if (!t || !Wave_Rate(interp, t, &rate)) return TCL_ERROR;
  Wave *s = Wave_Get(interp, insertion);
  if (!s) return TCL_ERROR;
  // The length of the target is the divisor of the percentage.
  if (t->n == 0) return Error(interp, "cannot insert into an empty wave");
  int64_t at = Samples(start * rate * 0.001 + 0.5);
  int64_t clipped = 0;
  for (int64_t i = 0; i < s->n; i++) {
    int64_t k = at + i;
    // Parts of the insertion that fall before the start or past the end of the target are left out
    // and do not count as clipped.
    if (k < 0 || k >= t->n) continue;
    int v = t->samples[k] + s->samples[i];
    if (v > 32767 || v < -32767) {
      clipped++;
      v = v > 0 ? 32767 : -32767;
    }
    t->samples[k] = (int16_t)v;
  }
  return Error(interp, Fmt("%f", clipped * 100.0 / t->n)), TCL_OK;
}

int BeepCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  float hz, duration;
  int shaped = 0, rate = 8000, amplitude = 10000;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "hz %f duration %f -shaped %n -rate %i -amplitude %i", &hz, &duration,
                     &shaped, &rate, &amplitude) != TCL_OK)
    return TCL_ERROR;
  if (rate <= 0) return Error(interp, "rate must be positive");
  if (duration <= 0) return Error(interp, "duration must be positive");
  // Rounds up, so a positive duration gives at least one sample. The limit is tested on the
  // double, before the conversion to an integer.
  double nd = ceil((double)rate * duration * 0.001);
  if (nd > INT32_MAX) return Error(interp, "wave too long");
  int64_t n = (int64_t)nd;
  int16_t *s = NewBuffer(n);
  for (int64_t i = 0; i < n; i++) {
    double ph = 2 * M_PI * hz * (double)i / rate;
    // At half the sample rate the sine would be sampled at its zeros, so from there on the cosine
    // is used: 4000 Hz at 8000 gives 10000 and -10000 in turn.
    double v = amplitude * (hz < rate / 2 ? sin(ph) : cos(ph));
    // Multiplies by half a sine period over the whole length, so the tone rises from 0 and falls
    // again. With 1000 Hz, 0.5 ms and amplitude 100, the four samples are 0 50 100 50.
    if (shaped) v *= sin(M_PI * (double)i / (double)n);
    s[i] = (int16_t)(int64_t)floor(v + 0.5);
  }
  return Make(interp, n, s, nullptr, rate);
}

int AddWhiteNoiseCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  int amplitude, seed = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "wave %s amplitude %i -seed %i", &name, &amplitude, &seed) != TCL_OK)
    return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  if (!w) return TCL_ERROR;
  // The upper limit keeps 2 * amplitude below within the range of an int.
  if (amplitude <= 0 || amplitude > 0x3FFFFFFF) return Error(interp, "amplitude must be positive");
  // A seed other than 0 makes the noise repeatable; 0, the default, takes the clock. Seeding comes
  // before the loop because each draw advances the generator.
  CRand_Seed(seed ? (uint32_t)seed : (uint32_t)time(nullptr));
  for (int i = 0; i < w->n; i++)
    w->samples[i] = (int16_t)(uint16_t)(w->samples[i] + CRand_Next() % (2 * amplitude) - amplitude);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  return TCL_OK;
}

// Works in both directions, chosen by the type of the named object: a raw buffer is decoded to a
// wave, a wave is encoded to a raw buffer. The buffer starts with the rate as two bytes in the
// host's order, followed by the codes, two samples to a byte. Three samples thus make 4 bytes, and
// decoding these gives 4 samples.
int AdpcmCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "wave|data %s", &name) != TCL_OK) return TCL_ERROR;
  ObjEntry *e = Obj_Find(interp, name);
  // Asking for the wrong type is expected here, so the messages left by the two look-ups are
  // cleared before the name is tried as a wave.
  Tcl_ResetResult(interp);
  Raw *raw = e ? (Raw *)Obj_GetData(interp, "raw", name) : nullptr;
  Tcl_ResetResult(interp);
  if (raw) {
    if (raw->length < 2) return Error(interp, "raw buffer holds no rate");
    uint16_t rate;
    memcpy(&rate, raw->data, 2);
    int64_t n;
    int16_t *s = G721_Decode((const uint8_t *)raw->data + 2, raw->length - 2, &n);
    // The decoder may return no buffer; an empty one takes its place so that the new wave is well
    // formed.
    return Make(interp, n, s ? s : NewBuffer(0), nullptr, rate);
  }
  Wave *w = Wave_Get(interp, name);
  double rate;
  if (!w || !Wave_Rate(interp, w, &rate)) return TCL_ERROR;
  int64_t bytes;
  uint8_t *codes = G721_Encode(w->samples, w->n, &bytes);
  Raw *out = (Raw *)XMALLOC(sizeof(Raw));
  out->length = (int32_t)(bytes + 2);
  out->data = (char *)XMALLOC((size_t)bytes + 2);
  uint16_t r16 = (uint16_t)(int)rate;
  memcpy(out->data, &r16, 2);
  if (codes) {
    memcpy(out->data + 2, codes, (size_t)bytes);
    XFREE(codes);
  }
  if (Obj_Create(interp, "raw", out) != TCL_OK) {
    XFREE(out->data);
    XFREE(out);
    return TCL_ERROR;
  }
  return TCL_OK;
}

// Returns the weighted level together with the lowest and highest sample that Wave_WeightedLevel
// reports. An end of 0, the default, means the end of the wave.
int DbaCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  float begin = 0, end = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "wave %s -begin %f -end %f", &name, &begin, &end) != TCL_OK)
    return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  double rate;
  if (!w || !Wave_Rate(interp, w, &rate)) return TCL_ERROR;
  int64_t first = Samples(begin * rate * 0.001);
  int64_t last = end != 0 ? Samples(end * rate * 0.001) : w->n;
  int lo, hi;
  double level = Wave_WeightedLevel(&lo, &hi, w, first, last);
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(level));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(lo));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(hi));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

// Adds the source to the destination in place until either of them ends. The two offsets are
// converted with the rate of their own wave, and negative ones start at 0.
int AddAtCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *dst, *src;
  float begin = 0, srcBegin = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "dstwave %s srcwave %s -begin %f -srcbegin %f", &dst, &src, &begin,
                     &srcBegin) != TCL_OK)
    return TCL_ERROR;
  Wave *d = Wave_Get(interp, dst);
  double dr, sr;
  if (!d || !Wave_Rate(interp, d, &dr)) return TCL_ERROR;
  Wave *s = Wave_Get(interp, src);
  if (!s || !Wave_Rate(interp, s, &sr)) return TCL_ERROR;
  int64_t j = Samples(begin * dr * 0.001), i = Samples(srcBegin * sr * 0.001);
  if (i < 0) i = 0;
  if (j < 0) j = 0;
  for (; i < s->n && j < d->n; i++, j++) {
    long sum = (long)d->samples[j] + s->samples[i];
    // Stops at the first sum that does not fit in 16 bits and names the source index, the
    // destination index and the sum. Samples before that point keep their new values: adding 10 20
    // to 1 32767 3 leaves 11 32767 3.
    if (sum < -32768 || sum > 32767) return Error(interp, Fmt("clip %d %d %ld\n", (int)i, (int)j, sum));
    d->samples[j] = (int16_t)sum;
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int FirCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *coefs;
  int denom;
  float initial = -1;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "wave %s num_16bit %s denom_16bit %i -initial %f", &name, &coefs,
                     &denom, &initial) != TCL_OK)
    return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  double rate;
  if (!w || !Wave_Rate(interp, w, &rate)) return TCL_ERROR;
  if (denom == 0) return Error(interp, "denominator must not be 0");
  int c;
  const char **elems;
  if (Tcl_SplitList(interp, coefs, &c, &elems) != TCL_OK) return TCL_ERROR;
  std::vector<int> h;
  for (int i = 0; i < c; i++) {
    int v;
    // Text that is not a number gets the same message as a number out of range, in place of the
    // one set by Tcl_GetInt.
    if (Tcl_GetInt(interp, elems[i], &v) != TCL_OK || v < -32768 || v > 32767) {
      std::string msg = std::string("Coefficient ") + elems[i] + " is out of short integer range";
      // The message is built first because the elements lie in the block being freed.
      Tcl_Free((char *)elems);
      return Error(interp, msg);
    }
    h.push_back(v);
  }
  Tcl_Free((char *)elems);
  int64_t n = w->n;
  // With -initial only that many milliseconds at the front are filtered and the rest is copied
  // unchanged: 0.25 ms at 8000 Hz covers 2 samples. Without it the whole wave is filtered.
  int64_t upto = initial > 0 ? Samples(initial * rate * 0.001 + 0.5) : n;
  if (upto < 0) upto = 0;
  if (upto > n) upto = n;
  int16_t *s = NewBuffer(n);
  for (int64_t k = 0; k < n; k++) {
    if (k >= upto) {
      s[k] = w->samples[k];
      continue;
    }
    int64_t acc = 0;
    for (int i = 0; i < c; i++) {
      // Centres the coefficients on sample k and counts samples beyond either end as 0. With 1 1 1
      // over 3, the wave 1 2 3 4 gives 3/3, 6/3, 9/3 and 7/3, stored as 1 2 3 2.
      int64_t at = k + i - c / 2;
      if (at >= 0 && at < n) acc += (int64_t)h[(size_t)i] * w->samples[at];
    }
    // The integer division cuts towards zero before the result is limited to 16 bits.
    s[k] = Clip((double)(acc / denom));
  }
  return Make(interp, n, s, w);
}

int FilterCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "in %s", &name) != TCL_OK) return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  if (!w) return TCL_ERROR;
  int16_t *s = NewBuffer(w->n);
  double y1 = 0, y2 = 0;
  for (int k = 0; k < w->n; k++) {
    double x2 = k >= 2 ? w->samples[k - 2] : 0;
    // A recursive filter: each output depends on the two outputs before it and on the input two
    // samples back. The unrounded values y1 and y2 are carried along, so the truncation of stored
    // samples does not build up. A single 100 followed by zeros gives 100 25 -57 -5.
    double y = w->samples[k] + 0.2586484652 * y1 - x2 + 0.3569511567 * y2;
    s[k] = (int16_t)(int64_t)y;
    y2 = y1;
    y1 = y;
  }
  return Make(interp, w->n, s, w);
}

// Subtracts the mean, rounded to an integer, in place: 1 2 6 has the mean 3 and becomes -2 -1 3.
// An empty wave skips the division.
int ZeroMeanCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "wave %s", &name) != TCL_OK) return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  if (!w) return TCL_ERROR;
  double sum = 0;
  for (int i = 0; i < w->n; i++) sum += w->samples[i];
  int m = w->n ? (int)floor(sum / w->n + 0.5) : 0;
  for (int i = 0; i < w->n; i++) w->samples[i] = (int16_t)(uint16_t)(w->samples[i] - m);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int ExtendCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  float begin, end;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "wave %s begin %f end %f", &name, &begin, &end) != TCL_OK)
    return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  double rate;
  if (!w || !Wave_Rate(interp, w, &rate)) return TCL_ERROR;
  // Rounds both lengths to the nearest sample. The new buffer starts out as zeros, so copying the
  // old samples to offset b is enough to leave silence on both sides.
  int64_t b = Samples(begin * rate * 0.001 + 0.5), e = Samples(end * rate * 0.001 + 0.5);
  if (b < 0 || e < 0) return Error(interp, "");
  int64_t n = b + w->n + e;
  if (n > INT32_MAX) return Error(interp, "wave too long");
  int16_t *s = NewBuffer(n);
  memcpy(s + b, w->samples, (size_t)w->n * 2);
  return Make(interp, n, s, w);
}

int DervCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  int len;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "inwave %s len %i", &name, &len) != TCL_OK) return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  if (!w) return TCL_ERROR;
  if (w->n < 2) return Error(interp, "wave too short");
  int16_t *s = NewBuffer(w->n - 2);
  // Stores the step from each sample to the next, so 1 4 9 16 gives 3 5. A difference beyond 16
  // bits wraps.
  for (int i = 0; i < w->n - 2; i++) s[i] = (int16_t)(uint16_t)(w->samples[i + 1] - w->samples[i]);
  return Make(interp, w->n - 2, s, w);
}

int ReverseCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "wave %s", &name) != TCL_OK) return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  if (!w) return TCL_ERROR;
  // Swaps from both ends towards the middle, in place. An empty wave starts with j at -1 and is
  // left alone, and the middle sample of an odd length stays where it is.
  for (int i = 0, j = w->n - 1; i < j; i++, j--) std::swap(w->samples[i], w->samples[j]);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// Finds the longest run of zeros and returns its length in samples and its start in milliseconds.
// Of equally long runs the first is kept, and a wave without zeros gives 0 and 0.0.
int ZeroRunCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "wave %s", &name) != TCL_OK) return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  double rate;
  if (!w || !Wave_Rate(interp, w, &rate)) return TCL_ERROR;
  int best = 0, bestAt = 0;
  for (int i = 0; i < w->n;) {
    if (w->samples[i] != 0) {
      i++;
      continue;
    }
    int j = i;
    while (j < w->n && w->samples[j] == 0) j++;
    if (j - i > best) {
      best = j - i;
      bestAt = i;
    }
    // Continues behind the run just measured, so each sample is looked at a bounded number of
    // times however long the runs are.
    i = j;
  }
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(best));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(bestAt * 1000.0 / rate));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

/* ---- channels ---- */

int ReadPipeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int maxsize = 0, rate = 8000, mulaw = 0, alaw = 0, adpcm = 0, linear = 0, swap = 0;
  const char *handle;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "-maxsize %i -rate %i -mulaw %n -alaw %n -adpcm %n -linear %n -byteswap %n filehandle %s",
                     &maxsize, &rate, &mulaw, &alaw, &adpcm, &linear, &swap, &handle) != TCL_OK)
    return TCL_ERROR;
  // The flags are 0 or 1, so their sum counts how many encodings were given.
  if (mulaw + alaw + adpcm + linear > 1)
    return Error(interp, "specify only one of -mulaw, -alaw, -adpcm or -linear");
  if (!mulaw && !alaw && !adpcm) linear = 1;
  if (swap && !linear) return Error(interp, "byteswapping only applies to linear data");
  if (maxsize < 0) return Error(interp, "maxsize must not be negative");
  if (rate <= 0) return Error(interp, "rate must be positive");
  int mode;
  Tcl_Channel chan = Tcl_GetChannel(interp, handle, &mode);
  if (!chan) return TCL_ERROR;
  // Turns maxsize from samples into bytes: two bytes per linear sample, half a byte per ADPCM code
  // and one byte for u-law or A-law. A budget of 0 means no limit.
  int64_t budget = linear ? 2 * (int64_t)maxsize : adpcm ? maxsize / 2 : maxsize;
  std::vector<char> bytes;
  for (;;) {
    size_t want = budget ? (size_t)budget - bytes.size() : 2048;
    if (budget && want == 0) break;
    size_t at = bytes.size();
    bytes.resize(at + want);
    int got = Tcl_Read(chan, bytes.data() + at, (int)want);
    if (got < 0) return Error(interp, std::string("channel read failed: ") + Tcl_ErrnoMsg(Tcl_GetErrno()));
    // The buffer was enlarged for a full block before reading; this cuts it back to what arrived,
    // so its size is the true byte count.
    bytes.resize(at + (size_t)got);
    // With a budget, short reads are continued until it is used up or nothing more arrives.
    // Without one, the first block of fewer than 2048 bytes ends the reading.
    if (budget ? got == 0 : (size_t)got < want) break;
  }
  // An odd last byte of linear data is dropped, while each ADPCM byte counts as two samples.
  int64_t n = linear ? (int64_t)bytes.size() / 2 : adpcm ? 2 * (int64_t)bytes.size() : (int64_t)bytes.size();
  if (n > INT32_MAX) return Error(interp, "wave too long");
  int16_t *s = NewBuffer(n);
  const uint8_t *b = (const uint8_t *)bytes.data();
  if (adpcm) {
    int64_t m;
    int16_t *d = G721_Decode(b, (int64_t)bytes.size(), &m);
    if (d) {
      memcpy(s, d, (size_t)m * 2);
      XFREE(d);
    }
  }
  for (int64_t i = 0; i < n && !adpcm; i++) {
    if (mulaw)
      s[i] = G711_UlawDecode(b[i]);
    else if (alaw)
      s[i] = G711_AlawDecode(b[i]);
    else
      memcpy(&s[i], b + 2 * i, 2);
    // Exchanges the two bytes; swap can be set only with linear data, as checked above.
    if (swap) s[i] = (int16_t)(uint16_t)((uint16_t)s[i] >> 8 | (uint16_t)s[i] << 8);
  }
  Tcl_ResetResult(interp);
  return Make(interp, n, s, nullptr, rate);
}

// Gathers the whole output in memory before writing, so a command that fails its checks has sent
// nothing to the channel.
int WritePipeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int mulaw = 0, linear = 0, swap = 0;
  const char *name, *handle;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "-mulaw %n -linear %n -byteswap %n wave %s file %s", &mulaw, &linear,
                     &swap, &name, &handle) != TCL_OK)
    return TCL_ERROR;
  if (mulaw && linear) return Error(interp, "specify either -mulaw or -linear, not both");
  int mode;
  Tcl_Channel chan = Tcl_GetChannel(interp, handle, &mode);
  if (!chan) return TCL_ERROR;
  std::string out;
  // The name "eop" stands for the end-of-pipe mark and not for a wave: a zero byte for u-law, the
  // sample 0x7FFF for linear data.
  if (strcmp(name, "eop") == 0) {
    if (mulaw) {
      out.push_back('\0');
    } else {
      int16_t mark = 0x7FFF;
      out.append((const char *)&mark, 2);
    }
  } else {
    Wave *w = Wave_Get(interp, name);
    if (!w) return TCL_ERROR;
    if (w->n == 0) return Error(interp, "No data to write");
    for (int i = 0; i < w->n; i++) {
      if (mulaw) {
        out.push_back((char)G711_UlawEncode(w->samples[i]));
        continue;
      }
      // The end-of-pipe mark may not appear in the data, in the object too.
      if (w->samples[i] == 0x7FFF) w->samples[i] = 0x7FFE;
      uint16_t v = (uint16_t)w->samples[i];
      if (swap) v = (uint16_t)(v >> 8 | v << 8);
      out.append((const char *)&v, 2);
    }
  }
  // A count other than the full size is taken as a failure.
  if (Tcl_Write(chan, out.data(), (int)out.size()) != (int)out.size())
    return Error(interp, std::string("channel write failed: ") + Tcl_ErrnoMsg(Tcl_GetErrno()));
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/// One sub-command of the wave ensemble.
struct SubCommand {
  const char *name;
  Tcl_ObjCmdProc *proc;
  // Passed to the procedure as its client data, which lets two names share one procedure:
  // corrmatch and corrlast both run CorrCmd, with 0 and 1.
  long data;
  bool file;  ///< reads or writes files: left out of safe interpreters
};

// In this order: the ensemble's hash table lists its names in an order that
// depends on the order they were added in.
const SubCommand kCommands[] = {
    {"read", ReadCmd, 0, true},
    {"write", WriteCmd, 0, true},
    {"info", InfoCmd, 0, false},
    {"chop", ChopCmd, 0, false},
    {"chopsil", wavesig::ChopSilCmd, 0, false},
    {"eatzeroes", EatZeroesCmd, 0, false},
    {"extract", ExtractCmd, 0, false},
    {"add", AddCmd, 0, false},
    {"zero", ZeroCmd, 0, false},
    {"concat", ConcatCmd, 0, false},
    {"scale", ScaleCmd, 0, false},
    {"readpipe", ReadPipeCmd, 0, false},
    {"writepipe", WritePipeCmd, 0, false},
    {"print", PrintCmd, 0, false},
    {"tovec", ToVecCmd, 0, false},
    {"fromvec", FromVecCmd, 0, false},
    {"sampleconvert", SampleConvertCmd, 0, false},
    {"makenoisy", wavesig::MakeNoisyCmd, 0, false},
    {"slantednoise", wavesig::SlantedNoiseCmd, 0, false},
    {"insert", InsertCmd, 0, false},
    {"beep", BeepCmd, 0, false},
    {"addwhitenoise", AddWhiteNoiseCmd, 0, false},
    {"adpcm", AdpcmCmd, 0, false},
    {"dba", DbaCmd, 0, false},
    {"addat", AddAtCmd, 0, false},
    {"fir", FirCmd, 0, false},
    {"filter", FilterCmd, 0, false},
    {"zeromean", ZeroMeanCmd, 0, false},
    {"extend", ExtendCmd, 0, false},
    {"corrmatch", wavesig::CorrCmd, 0, false},
    {"msequence", wavesig::MsequenceCmd, 0, false},
    {"corrlast", wavesig::CorrCmd, 1, false},
    {"corrall", wavesig::CorrAllCmd, 0, false},
    {"derv", DervCmd, 0, false},
    {"halfspeed", wavesig::HalfSpeedCmd, 0, false},
    {"reverse", ReverseCmd, 0, false},
    {"zerorun", ZeroRunCmd, 0, false},
};

// Sets the package up in dependent steps: the object system first, then the wave type, then the
// ensemble that the sub-commands are added to. A step that fails ends the set-up with its error.
int Init(Tcl_Interp *interp, bool safe) {
  if (Tcl_PkgProvide(interp, "Wave", "1.0") != TCL_OK) return TCL_ERROR;
  if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  Cntr *type = nullptr;
  if (Cntr_FindDecl(r, &kWaveDecl, &type)) return Error(interp, GS_GetResult(r));
  if (!Subproc_Create(interp, "wave", nullptr, nullptr)) return TCL_ERROR;
  for (const SubCommand &c : kCommands) {
    // A sub-command that is skipped here does not exist in the safe interpreter, and it is missing
    // from the list in the error message too.
    if (c.file && safe) continue;
    if (Subproc_AddOption(interp, "wave", c.name, c.proc, reinterpret_cast<ClientData>(c.data), nullptr) != TCL_OK)
      return TCL_ERROR;
  }
  return TCL_OK;
}

}  // namespace

extern "C" {

// Fills in a record and registers it as an object. From then on the object table holds the record,
// and out, when given, points to that same record and not to a copy.
int Wave_New(Tcl_Interp *interp, int32_t n, int32_t np, const float *params, int16_t *samples, Wave **out) {
  Wave *w = (Wave *)XMALLOC(sizeof(Wave));
  w->n = n;
  w->samples = samples ? samples : NewBuffer(n);
  w->np = np;
  // Allocates at least one value, so params is not NULL even when np is 0; the number of valid
  // values is still np.
  w->params = (float *)XMALLOC(sizeof(float) * (size_t)(np > 0 ? np : 1));
  if (np > 0) memcpy(w->params, params, sizeof(float) * (size_t)np);
  Tcl_ResetResult(interp);
  if (Obj_Create(interp, "wave", w) != TCL_OK) {
    // Frees the sample buffer only if it was allocated here; one that was passed in stays with the
    // caller, which Make and SampleConvertCmd rely on.
    if (!samples) XFREE(w->samples);
    XFREE(w->params);
    XFREE(w);
    return TCL_ERROR;
  }
  if (out) *out = w;
  return TCL_OK;
}

// Clears the result first, so that after a failure it holds the look-up error alone. The pointer
// leads to the registered record itself, which is how commands such as reverse and zeromean change
// a wave in place.
Wave *Wave_Get(Tcl_Interp *interp, const char *name) {
  Tcl_ResetResult(interp);
  return (Wave *)Obj_GetData(interp, "wave", name);
}

// Returns 1 or 0 and not a Tcl code, so callers test it with !. After success the rate is greater
// than 0 and can be divided by.
int Wave_Rate(Tcl_Interp *interp, const Wave *w, double *rate) {
  if (w->np < 1 || !w->params) {
    Error(interp, "Malformed wave object");
    return 0;
  }
  *rate = w->params[0];
  // Written as a negation so that NaN is refused along with zero and negative rates; infinity
  // passes.
  if (!(*rate > 0)) {
    Error(interp, "wave rate must be positive");
    return 0;
  }
  return 1;
}

int Wave_Init(Tcl_Interp *interp) { return Init(interp, false); }
int Wave_SafeInit(Tcl_Interp *interp) { return Init(interp, true); }
}
