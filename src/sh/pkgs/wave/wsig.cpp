// The wave sub-commands of speech regions, noise, templates and test signals.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "cmds.h"
#include "waveio.h"
#include "waveop.h"
#include "wavepkg.h"
#include "wsig.h"
#include "xmalloc.h"

namespace {

// Implements wave sub-commands that cut speech out of a recording, mix or synthesise test noise,
// search for a template and stretch a wave to twice its length. A command parses its words from
// the third on, looks its waves up by name and computes on 16-bit samples. The result is a new
// wave, whose sample buffer passes to Wave_New and is freed by hand if that fails, or a list of
// times and levels. OneElement wraps what Wave_New left in the interpreter result, so it has to
// run before Append adds to it.
int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

// Rounds down to a whole sample count and clamps to a quarter of the 64-bit range, so that the sum
// with a sample position cannot overflow. The negated comparison also catches NaN, which takes the
// first return instead of reaching the cast.
int64_t Samples(double v) {
  if (!(v > -4e18)) return INT64_MIN / 4;
  if (!(v < 4e18)) return INT64_MAX / 4;
  return (int64_t)floor(v);
}

// Registers a record made by the library, or frees it.
int Register(Tcl_Interp *interp, Wave *w) {
  Wave *made;
  int rc = Wave_New(interp, w->n, w->np, w->params, w->samples, &made);
  // Wave_New takes over the samples when it succeeds, so they are freed here only on failure. The
  // parameter array and the record itself are freed either way.
  if (rc != TCL_OK) XFREE(w->samples);
  XFREE(w->params);
  XFREE(w);
  return rc;
}

// The result becomes a list of one element.
void OneElement(Tcl_Interp *interp, Tcl_Obj *value) {
  // The new list holds its own reference to value, so value may be the current result: it survives
  // when the next line replaces that result.
  Tcl_Obj *list = Tcl_NewListObj(1, &value);
  Tcl_SetObjResult(interp, list);
}

// Works on a copy because appending to a shared Tcl object is not allowed and the interpreter
// holds a reference to its result.
void Append(Tcl_Interp *interp, Tcl_Obj *value) {
  Tcl_Obj *r = Tcl_DuplicateObj(Tcl_GetObjResult(interp));
  Tcl_ListObjAppendElement(nullptr, r, value);
  Tcl_SetObjResult(interp, r);
}

}  // namespace

namespace wavesig {

int ChopSilCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  WaveRegionParams p = WaveRegionParams_New();
  // The parser's %f stores floats, while these three settings are kept as whole numbers, so they
  // pass through locals that start from the defaults and are cast back after parsing.
  float maxgap = (float)p.maxgap, minspeech = (float)p.minspeech, timeout = (float)p.timeout;
  float beforepad = 100, afterpad = 400;
  int pipelined = 0;
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "-threshold %f -maxgap %f -minspeech %f -timeout %f -filter %f -minstdv %f -maxstdv %f "
                     "-beforepad %f -afterpad %f -pipelined %n waveob %s",
                     &p.threshold, &maxgap, &minspeech, &timeout, &p.filter, &p.minstdv, &p.maxstdv, &beforepad,
                     &afterpad, &pipelined, &name) != TCL_OK)
    return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  double rate;
  if (!w || !Wave_Rate(interp, w, &rate)) return TCL_ERROR;
  p.maxgap = (int32_t)maxgap;
  p.minspeech = (int32_t)minspeech;
  p.timeout = (int32_t)timeout;
  p.rate = (float)rate;
  int64_t start, end;
  double mean, stdv;
  Wave_SpeechRegion(w->samples, w->n, &p, pipelined, &start, &end, &mean, &stdv);
  // An end not beyond the start means that no speech was found, so the pads are applied only to a
  // real region.
  if (end > start) {
    // Pads are in milliseconds: at 8000 Hz the default 100 and 400 become 800 and 3200 samples. A
    // region of 1000 to 5000 in a wave of 8000 samples grows to 200 to 8200, is cut back to 200 to
    // 8000 and is reported below as 25 and 1000 ms.
    start -= Samples(beforepad * rate * 0.001 + 0.5);
    if (start < 0) start = 0;
    end += Samples(afterpad * rate * 0.001 + 0.5);
    if (end > w->n) end = w->n;
    int16_t *s = (int16_t *)XMALLOC((size_t)(end - start) * 2);
    memcpy(s, w->samples + start, (size_t)(end - start) * 2);
    Wave *made;
    if (Wave_New(interp, (int32_t)(end - start), w->np, w->params, s, &made) != TCL_OK) {
      XFREE(s);
      return TCL_ERROR;
    }
    OneElement(interp, Tcl_GetObjResult(interp));
  } else {
    // Without speech the list keeps its five places: an empty first element, two zero times, then
    // the mean and stdv.
    start = end = 0;
    OneElement(interp, Tcl_NewObj());
  }
  Append(interp, Tcl_NewDoubleObj(start * 1000.0 / rate));
  Append(interp, Tcl_NewDoubleObj(end * 1000.0 / rate));
  Append(interp, Tcl_NewDoubleObj(mean));
  Append(interp, Tcl_NewDoubleObj(stdv));
  return TCL_OK;
}

int MakeNoisyCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *speech, *noise;
  float snr = 0, frame = 0, frameend = 0, dba = -1;
  int ramp = 0, seed = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "inwave %s noisewave %s -snr %f -frame %f -frameend %f -ramp %i -seed %i -dba %f", &speech,
                     &noise, &snr, &frame, &frameend, &ramp, &seed, &dba) != TCL_OK)
    return TCL_ERROR;
  Wave *s = Wave_Get(interp, speech);
  double rs, rn;
  if (!s || !Wave_Rate(interp, s, &rs)) return TCL_ERROR;
  Wave *z = Wave_Get(interp, noise);
  if (!z || !Wave_Rate(interp, z, &rn)) return TCL_ERROR;
  // With neither option given, snr is 0 and dba is -1, so a ratio of 1 applies. A dba of 0 or more
  // leaves snr as it is.
  if (snr <= 0 && dba < 0) snr = 1;
  Wave *w = Noise_Mix(s, z, snr, dba, frame, frameend, ramp, seed);
  if (!w) return Error(interp, "wave objects are zero length or have different sampling rates");
  return Register(interp, w);
}

int SlantedNoiseCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *noise;
  float duration, b, e;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "noisewave %s duration %f beginning_stdv %f end_stdv %f", &noise,
                     &duration, &b, &e) != TCL_OK)
    return TCL_ERROR;
  Wave *z = Wave_Get(interp, noise);
  double rate;
  if (!z || !Wave_Rate(interp, z, &rate)) return TCL_ERROR;
  if (z->n < 2) return Error(interp, "noise wave too short");
  double clip;
  Wave *w = Noise_Slanted(z, duration, b, e, &clip);
  if (!w) return Error(interp, "duration must be positive");
  // Register comes first because it makes the wave the result, to which clip is then appended as a
  // second word.
  if (Register(interp, w) != TCL_OK) return TCL_ERROR;
  char buf[64];
  snprintf(buf, sizeof buf, " %f", clip);
  Tcl_AppendResult(interp, buf, (char *)NULL);
  return TCL_OK;
}

int MsequenceCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  float duration;
  int shaped = 0, rate = 8000, amplitude = 10000;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "duration %f -shaped %n -rate %i -amplitude %i", &duration, &shaped,
                     &rate, &amplitude) != TCL_OK)
    return TCL_ERROR;
  if (rate <= 0) return Error(interp, "rate must be positive");
  // Milliseconds to samples, rounded up: 100.1 ms at 8000 Hz is 800.8 and gives 801. The limits
  // are checked on the double, since a value beyond the integer range must not be cast.
  double nd = ceil((double)rate * duration * 0.001);
  if (nd <= 2) return Error(interp, "");
  if (nd > INT32_MAX) return Error(interp, "wave too long");
  int64_t n = (int64_t)nd;
  int order = 0;
  // order is the exponent of the largest power of two that fits in n: 8000 samples give 12, as
  // 4096 fits and 8192 does not. The recurrence below reaches that far back.
  for (int64_t p = 2; p <= n; p *= 2) order++;
  std::vector<char> bits((size_t)n);
  // The first order bits alternate from 0, and a later bit is the exclusive or of the one before
  // it and the one order places back. For n = 8, order is 3 and the bits are 0 1 0 0 1 1 1 0.
  for (int64_t i = 0; i < n; i++) bits[(size_t)i] = i < order ? (char)(i & 1) : (char)(bits[(size_t)i - 1] ^ bits[(size_t)(i - order)]);
  printf("len %d order %d\n", (int)n, order);
  for (char b : bits) putchar(b ? '1' : '0');
  putchar('\n');
  fflush(stdout);
  int16_t *s = (int16_t *)XMALLOC((size_t)n * 2);
  for (int64_t i = 0; i < n; i++) {
    double v = bits[(size_t)i] ? amplitude : -amplitude;
    // A half sine envelope: 0 at the first sample, full height at n / 2 and nearly 0 at the last.
    if (shaped) v *= sin(M_PI * (double)i / (double)n);
    s[i] = (int16_t)(int64_t)floor(v + 0.5);
  }
  float p[2] = {(float)rate, 0};
  Wave *made;
  if (Wave_New(interp, (int32_t)n, 2, p, s, &made) != TCL_OK) {
    XFREE(s);
    return TCL_ERROR;
  }
  return TCL_OK;
}

// corrmatch and corrlast: clientData 1 for corrlast's normalisation.
int CorrCmd(ClientData last, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *tmpl;
  float thresh = 0.25f;
  int wmin = 200;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "wave %s waveTmpl %s thresh ?f wmin ?i", &name, &tmpl, &thresh,
                     &wmin) != TCL_OK)
    return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  double rate, trate;
  if (!w || !Wave_Rate(interp, w, &rate)) return TCL_ERROR;
  Wave *t = Wave_Get(interp, tmpl);
  if (!t || !Wave_Rate(interp, t, &trate)) return TCL_ERROR;
  // Samples are compared one for one without resampling, so the rates must agree.
  if (rate != trate) return Error(interp, "mismatched rates");
  int64_t m = t->n, n = w->n;
  if (m < 1 || m > n) return Error(interp, "wave too short");
  // The template's largest magnitude, taken as at least 200, scales the threshold: a template
  // peaking at 1000 with thresh 0.25 gives 250.
  double peak = 200;
  for (int64_t k = 0; k < m; k++) peak = fmax(peak, fabs((double)t->samples[k]));
  double th = thresh * peak;
  int64_t match = -1;
  for (int64_t i = 0; i + m < n; i++) {
    // f is the window's peak but never less than wmin, which keeps a nearly silent window from
    // being scaled up into a match.
    double s = 0, f = wmin;
    for (int64_t k = 0; k < m; k++) {
      s += (double)w->samples[i + k] * t->samples[k];
      f = fmax(f, fabs((double)w->samples[i + k]));
    }
    // For corrmatch, a window equal to a template whose samples are all plus or minus 1000 scores
    // 1000, the mean product divided by the peak.
    double v = s / ((double)m * f);
    if (last) v /= f;
    // Later windows overwrite earlier ones, so the last match wins, and the position kept is the
    // window's end. With no match the result is negative: -0.125 at 8000 Hz.
    if (v > th) match = i + m;
  }
  Tcl_Obj *r = Tcl_NewDoubleObj((double)match * 1000.0 / rate);
  Tcl_SetObjResult(interp, Tcl_NewListObj(1, &r));
  return TCL_OK;
}

int HalfSpeedCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "waveob %s", &name) != TCL_OK) return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  if (!w) return TCL_ERROR;
  int64_t n = w->n;
  const int16_t *x = w->samples;
  // Coefficients in units of 1/4096: kA feeds back earlier outputs, kB weighs the samples that
  // result. kA[0] stands for 1, so the feedback loop starts at j = 1.
  static const int kB[5] = {3885, -15540, 23311, -15540, 3885};
  static const int kA[5] = {4096, -15950, 23300, -15129, 3685};
  std::vector<int16_t> y((size_t)n), z((size_t)n);
  for (int64_t i = 0; i < n; i++) {
    int64_t v = x[i];
    for (int j = 1; j <= 4; j++)
      if (i - j >= 0) v -= (int64_t)kA[j] * y[(size_t)(i - j)] / 4096;
    y[(size_t)i] = (int16_t)(uint16_t)v;
  }
  for (int64_t k = n - 1; k >= 0; k--) {
    int64_t v = 0;
    for (int j = 0; j <= 4; j++)
      if (k - j >= 0) v += (int64_t)kB[j] * y[(size_t)(k - j)] / 4096;
    z[(size_t)k] = (int16_t)(uint16_t)v;
  }
  std::vector<int16_t> out;
  // The period T is at most 159, so a step reads no further than x[i + 317], and the bound of 320
  // keeps it inside the wave. A wave of 320 samples or fewer gives an empty result.
  if (n > 320) {
    for (int64_t i = 0; i + 320 < n;) {
      int bestT = 16;
      double bestD = -1;
      // Picks the T for which the next T filtered samples differ least from the T before them,
      // with 0 standing in before the start. Dividing by T makes short and long periods
      // comparable, and the strict comparison keeps the shortest on a tie, so silence gives 16.
      for (int T = 16; T <= 159; T++) {
        double d = 0;
        for (int k = 0; k < T; k++) {
          int a = z[(size_t)(i + k)], b = i + k - T >= 0 ? z[(size_t)(i + k - T)] : 0;
          d += abs(a - b);
        }
        d /= T;
        if (bestD < 0 || d < bestD) {
          bestD = d;
          bestT = T;
        }
      }
      int T = bestT;
      // Each step turns T input samples into 2T: the period itself, then a fade from the following
      // period back to this one. The fade starts at x[i + T] and ends near x[i + T - 1], so both
      // joins are smooth. With T = 16 and k = 4 it takes 12/16 of x[i + 20] and 4/16 of x[i + 4].
      // The unfiltered samples are used here; the filter only serves the search.
      for (int k = 0; k < T; k++) out.push_back(x[i + k]);
      for (int k = 0; k < T; k++)
        out.push_back((int16_t)(x[i + T + k] * (T - k) / T + x[i + k] * k / T));
      i += T;
    }
  }
  // An empty result still gets room for one sample, so the allocation is never of size zero.
  int16_t *s = (int16_t *)XMALLOC(out.size() ? out.size() * 2 : 2);
  if (!out.empty()) memcpy(s, out.data(), out.size() * 2);
  Wave *made;
  if (Wave_New(interp, (int32_t)out.size(), w->np, w->params, s, &made) != TCL_OK) {
    XFREE(s);
    return TCL_ERROR;
  }
  OneElement(interp, Tcl_GetObjResult(interp));
  return TCL_OK;
}

int CorrAllCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *tmpl;
  float thresh = 0.25f;
  int off = 4, nsmooth = 3;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "wave %s waveTmpl %s thresh ?f off ?i nsmooth ?i", &name, &tmpl,
                     &thresh, &off, &nsmooth) != TCL_OK)
    return TCL_ERROR;
  Wave *w = Wave_Get(interp, name);
  double rate, trate;
  if (!w || !Wave_Rate(interp, w, &rate)) return TCL_ERROR;
  Wave *t = Wave_Get(interp, tmpl);
  if (!t || !Wave_Rate(interp, t, &trate)) return TCL_ERROR;
  if (rate != trate) return Error(interp, "mismatched rates");
  int64_t m = t->n, n = w->n;
  if (m < 1 || n < m + 1) return Error(interp, "wave too short");
  if (nsmooth < 1) return Error(interp, "nsmooth must be positive");
  // off is in milliseconds: 4 at 8000 Hz gives 32 samples.
  int64_t o = (int64_t)(rate * off * 0.001);
  double D = 0;
  // D is the template's steepest step: samples 0 10 30 give 20. It divides the scores below, so a
  // flat template, or one of a single sample, is refused first.
  for (int64_t k = 0; k + 1 < m; k++) D = fmax(D, fabs((double)t->samples[k + 1] - t->samples[k]));
  if (D == 0) return Error(interp, "template has no slope");
  int64_t c = n - m - 1;
  std::vector<int> r((size_t)(c > 0 ? c : 0));
  for (int64_t i = 0; i < c; i++) {
    // Correlates the steps between neighbouring samples rather than the samples, so a constant
    // offset in either wave has no effect.
    double s = 0;
    for (int64_t k = 0; k + 1 < m; k++)
      s += ((double)t->samples[k + 1] - t->samples[k]) * ((double)w->samples[i + k + 1] - w->samples[i + k]);
    double u = s * 8 / ((double)m * D);
    if (u > 32767 || u < -32768) {
      printf("%d %f %f %ld %ld %d\n", (int)i, s, u, (long)m, (long)D, (int)(u > 0 ? 32767 : -32768));
      u = u > 0 ? 32767 : -32768;
    }
    r[(size_t)i] = abs((int)u);
  }
  int64_t limit = c - nsmooth;
  // Smooths in place with the mean of nsmooth scores from i on: 3 6 9 gives 6. Going upwards is
  // essential, as the scores ahead of i must still be unsmoothed when they are read.
  for (int64_t i = 0; i < limit; i++) {
    int64_t sum = 0;
    for (int k = 0; k < nsmooth; k++) sum += r[(size_t)(i + k)];
    r[(size_t)i] = (int)(sum / nsmooth);
  }
  int max = 0;
  int64_t imax = 0;
  for (int64_t i = 0; i < limit; i++)
    if (r[(size_t)i] > max) {
      max = r[(size_t)i];
      imax = i;
    }
  if (!Tcl_IsSafe(interp) && c > 0) {
    std::vector<int16_t> rs(r.begin(), r.end());
    GS_Result *g = GS_NewResult();
    WaveIO_Write(g, "match.wav", -1, -1, rs.data(), (int64_t)rs.size(), rate, WAVEIO_NIST_LINEAR, nullptr);
    GS_FreeResult(g);
  }
  // Neighbours up to three either side must lie in r: the walks stay in [3, limit - 4].
  auto at = [&](int64_t i) { return r[(size_t)i]; };
  int64_t ifirst = -1;
  // Finds the first local peak above a quarter of the maximum, no later than the maximum itself.
  // Equality is allowed with direct neighbours only, so a top two samples wide still counts.
  for (int64_t i = 2; imax > 1 && i <= imax && i + 2 < c; i++)
    if (at(i) > max / 4 && at(i) >= at(i - 1) && at(i) > at(i - 2) && at(i) >= at(i + 1) && at(i) > at(i + 2)) {
      ifirst = i;
      break;
    }
  printf("imax %d max %d ifirst %d first %d\n", (int)imax, max, (int)ifirst, ifirst >= 0 ? at(ifirst) : 0);
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  // The list opens with the height and time of the first peak, or with 0 and a negative time if
  // there was none.
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(ifirst >= 0 ? at(ifirst) : 0));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(ifirst * 1000.0 / rate));
  double v = (int)(max * thresh);
  int64_t peakAt = -1;
  int peak = 0;
  // Starts off milliseconds after the first peak, and at 3 or later because the test below looks
  // back three places.
  int64_t from = ifirst + o < 3 ? 3 : ifirst + o;
  for (int64_t i = from; i < limit && i + 3 < c; i++) {
    int x = at(i);
    if (sqrt((double)x) >= v && (peakAt < 0 || x > peak) && x >= at(i - 1) && x > at(i - 2) && x > at(i - 3) &&
        x >= at(i + 1) && x > at(i + 2) && x > at(i + 3)) {
      peak = x;
      peakAt = i;
      printf("max %d %.f %f\n", x, sqrt((double)x), i * 1000.0 / rate);
    }
    // A candidate is settled once more than o samples have passed without a higher one. Its square
    // root and time are appended and the search starts afresh.
    if (peakAt >= 0 && i - peakAt > o) {
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(sqrt((double)peak)));
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(peakAt * 1000.0 / rate));
      printf("******** PEAK %d %d %.f %f\n", (int)peakAt, peak, sqrt((double)peak), peakAt * 1000.0 / rate);
      peakAt = -1;
      peak = 0;
    }
  }
  fflush(stdout);
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

}  // namespace wavesig
