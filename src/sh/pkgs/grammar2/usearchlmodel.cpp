// The lmodel ensemble: a word trigram table built in a fast search constant, counted, then turned
// into scores the fast decoder adds at word ends.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmds.h"
#include "cntr.h"
#include "nncmd.h"
#include "usearchcmds.h"
#include "usearchf.h"
#include "xmalloc.h"

namespace usearch {

namespace {

// Keeps a word n-gram model as an open-addressing hash table inside a fast search constant. Each
// group has four 16-bit cells: two history words, the word itself and a value; an absent history
// word is stored as nwords. After the groups comes the back-off score at lm[lmLength - 1], and
// past lmLength one cell per word for the high half of large single-word counts. The calls run
// create, then add for each sequence, then norm, which reads the values as counts and replaces
// them with scores; nuke drops the table so that create can run again.
constexpr uint16_t kEmptyWord = 0xFFFF, kFreeScore = 0x7FFF;

// The constant of a fast search (or of a runtime made from one); with a table when asked for.
UsSearchFC3 *Table(Tcl_Interp *interp, const char *name, bool needTable) {
  Search s;
  if (!Resolve(interp, name, kRuntimes | kConstants, &s)) return nullptr;
  if (!s.flat || s.a) return nnpkg::Error(interp, "This search does not support a language model"), nullptr;
  // Five cells are the smallest table, one group plus the back-off score. This also keeps Groups
  // from returning 0, by which Hash would divide.
  if (needTable && s.flat->lmLength < 5) return nnpkg::Error(interp, "search does not have a valid language model"), nullptr;
  return s.flat;
}

uint32_t Groups(const UsSearchFC3 *c) { return (c->lmLength - 1) / 4; }

// Treats the three ids as digits in base W + 1, since W itself stands for no word, and returns the
// index of a group's first cell. With W = 10, h1 = 10, h2 = 2, w = 3 and 100 groups: 1235 * 179 =
// 221065, remainder 65, index 260.
uint32_t Hash(const UsSearchFC3 *c, uint32_t h1, uint32_t h2, uint32_t w) {
  const uint32_t W = c->nwords;
  return ((w + (W + 1) * (h2 + h1 * (W + 1))) * 179u) % Groups(c) * 4;
}

// Natural logarithm in steps of 1/32, rounded: 0.00001 gives floor(-368.41 + 0.5) = -368. p must
// be above 0, which the callers check first.
int32_t Score(double p) { return static_cast<int32_t>(floor(log(p) * 32 + 0.5)); }

// False when the element is missing or is not an integer. The null interpreter keeps a failed
// parse from leaving a message in the command's result.
bool GetStat(Tcl_Interp *interp, const char *var, const char *key, int *v) {
  const char *text = Tcl_GetVar2(interp, var, key, 0);
  return text && Tcl_GetInt(nullptr, text, v) == TCL_OK;
}

void SetStat(Tcl_Interp *interp, const char *var, const char *key, const char *fmt, double v) {
  char buf[64];
  // The character after the percent sign decides whether an int or a double is passed, so fmt has
  // to start with its bare conversion, such as %i or %g.
  if (fmt[1] == 'i') snprintf(buf, sizeof buf, fmt, static_cast<int>(v));
  else snprintf(buf, sizeof buf, fmt, v);
  Tcl_SetVar2(interp, var, key, buf, 0);
}

}  // namespace

/*
 * lmodel create --
 *	Side effects: the constant gets an empty table of -size groups (at least one, and no larger
 *	than an object may be) and its back-off score.
 */
int LmCreateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  int size = 0;
  float epsilon = 0.00001f;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s -size %i -epsilon %f", &name, &size, &epsilon) != TCL_OK)
    return TCL_ERROR;
  UsSearchFC3 *c = Table(interp, name, false);
  if (!c) return TCL_ERROR;
  if (c->lmLength) return nnpkg::Error(interp, "Search allready has a language model");
  if (!(epsilon > 0) || !std::isfinite(epsilon)) return nnpkg::Error(interp, "-epsilon must be above 0");
  const uint32_t W = c->nwords;
  // Without a -size, W * (W / 5) groups in integer division: 1000 words give 200000, while fewer
  // than 5 words give 0, which the next line raises to 1.
  int64_t groups = size >= 1 ? size : int64_t(W) * (W / 5);
  if (groups < 1) groups = 1;
  const int64_t V = groups * 4 + 1;
  // The limit covers the W extra cells as well, because they share the one allocation.
  if ((V + W) * 2 > static_cast<int64_t>(Cntr_MaxObjectSize()) || V > 0x7FFFFFFF)
    return nnpkg::Error(interp, "Language model too large");
  auto *lm = static_cast<uint16_t *>(XMALLOC((V + W) * sizeof(uint16_t)));
  for (int64_t g = 0; g < groups; ++g) {
    lm[4 * g] = lm[4 * g + 1] = lm[4 * g + 2] = kEmptyWord;
    lm[4 * g + 3] = 0;
  }
  // Clamped so that it fits the signed 16-bit reading norm and info make of this cell; the default
  // -epsilon gives -368.
  const int32_t backoff = std::max(-32767, Score(epsilon));
  lm[V - 1] = static_cast<uint16_t>(static_cast<int16_t>(backoff));
  // These cells lie beyond lmLength, so code that walks the table by its length does not see them;
  // add and norm reach them as lm[V + w].
  for (uint32_t w = 0; w < W; ++w) lm[V + w] = 0;
  c->lm = lm;
  c->lmLength = static_cast<uint32_t>(V);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/*
 * lmodel add --
 *	Results: "ok", or {ignored position word} for a word the constant does not have.
 *	Side effects: the triple's count grows; a failed add leaves no group claimed for it.
 */
int LmAddCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *words[3] = {nullptr, nullptr, nullptr}, *var = nullptr;
  int count = 1;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s word %s word ?s word ?s -statvar %s -count %i", &name,
                     &words[0], &words[1], &words[2], &var, &count) != TCL_OK)
    return TCL_ERROR;
  UsSearchFC3 *c = Table(interp, name, true);
  if (!c) return TCL_ERROR;
  if (count < 0) return nnpkg::Error(interp, "-count must not be negative");
  const uint32_t W = c->nwords, V = c->lmLength;
  int accum = 0, seen = 0;
  // The statistics run on from call to call through the Tcl array. Unless both elements are
  // readable integers, both start again from 0.
  if (var && !(GetStat(interp, var, "accum", &accum) && GetStat(interp, var, "count", &seen))) accum = seen = 0;
  uint32_t id[3];
  int n = 0;
  for (; n < 3 && words[n]; ++n) {
    // W marks a word as not found. Only the first nwords symbols are searched, and the first match
    // wins.
    id[n] = W;
    for (uint32_t w = 0; w < W && id[n] == W; ++w)
      if (strcmp(c->symbolPool + c->symbolOffsets[w], words[n]) == 0) id[n] = w;
    if (id[n] == W) {
      // The position counts from 0. This return comes before the table or the statistics are
      // touched, and it is TCL_OK, so a caller has to look at the result to notice a skipped word.
      Tcl_Obj *r[3] = {Tcl_NewStringObj("ignored", -1), Tcl_NewIntObj(n), Tcl_NewStringObj(words[n], -1)};
      Tcl_SetObjResult(interp, Tcl_NewListObj(3, r));
      return TCL_OK;
    }
  }
  // Words come oldest first and the last one is the word being counted. One word a gives (W, W,
  // a), two words a b give (W, a, b), and three give (a, b, c).
  const uint32_t h1 = n == 3 ? id[0] : W, h2 = n >= 2 ? id[n - 2] : W, w = id[n - 1];
  uint32_t at = Hash(c, h1, h2, w);
  const uint32_t start = at;
  uint16_t *lm = c->lm;
  ++seen;
  for (;;) {
    uint16_t *g = lm + at;
    // An empty group (value 0 before norm, 0x7FFF after) ends the probe; a group in use whose
    // value happens to be 0 does not, so no triple is counted into another's group.
    if ((g[0] == h1 && g[1] == h2 && g[2] == w) || (g[0] == kEmptyWord && g[1] == kEmptyWord && g[2] == kEmptyWord)) break;
    // Counts steps past occupied groups; divided by the number of adds, this becomes the stride
    // statistic.
    ++accum;
    at += 4;
    // Wraps after the last group. With V = 9 the groups start at 0 and 4: at 4 the sum is just 9
    // and passes, at 8 it is 13 and goes back to 0.
    if (at + 5 > V) at = 0;
    // Back at the first group, so all groups belong to other sequences. The statistics have not
    // been written yet and stay as they were.
    if (at == start) return nnpkg::Error(interp, "No more room in hash table");
  }
  uint16_t *g = lm + at;
  const bool claimed = g[0] == kEmptyWord && g[1] == kEmptyWord && g[2] == kEmptyWord;
  // A free group after norm holds 0x7FFF, not a count.
  const uint64_t sum = (claimed ? 0 : uint64_t(g[3])) + static_cast<uint32_t>(count);
  // Only single words can outgrow the 16-bit cell. A sum of 66000 adds 1 to the word's high cell
  // and leaves 66000 - 65536 = 464 in the group; longer sequences fail here with their group
  // unchanged.
  if (sum > 65535) {
    if (n != 1) {
      auto word = [&](uint32_t x) { return x == W ? std::string("<none>") : std::string(c->symbolPool + c->symbolOffsets[x]); };
      return nnpkg::Error(interp, "Cannot deal with this many occurances of this sequence: " + word(h1) + " " + word(h2) + " " + word(w));
    }
    lm[V + w] = static_cast<uint16_t>(lm[V + w] + (sum >> 16));
  }
  // A count of 0 claims nothing.
  if (!claimed || sum > 0) {
    g[0] = static_cast<uint16_t>(h1), g[1] = static_cast<uint16_t>(h2), g[2] = static_cast<uint16_t>(w);
    g[3] = static_cast<uint16_t>(sum & 0xFFFF);
  }
  if (var) {
    SetStat(interp, var, "accum", "%i", accum);
    SetStat(interp, var, "count", "%i", seen);
    SetStat(interp, var, "stride", "%g", seen ? double(accum) / seen : 0.0);
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj("ok", -1));
  return TCL_OK;
}

/*
 * lmodel norm --
 *	Side effects: counts become log probabilities (a count of 0 the back-off score), none below the
 *	back-off score; unused groups are marked free.
 */
int LmNormCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *var = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s -statvar %s", &name, &var) != TCL_OK) return TCL_ERROR;
  UsSearchFC3 *c = Table(interp, name, true);
  if (!c) return TCL_ERROR;
  const uint32_t W = c->nwords, V = c->lmLength, G = Groups(c);
  uint16_t *lm = c->lm;
  const int16_t backoff = static_cast<int16_t>(lm[V - 1]);
  // Gives the n-gram length, or -1 for an unused group. A single word also has g[0] == W, so it
  // must be tested before the pair.
  auto kind = [&](const uint16_t *g) {
    if (g[0] == kEmptyWord && g[1] == kEmptyWord && g[2] == kEmptyWord) return -1;
    return g[0] == W && g[1] == W ? 1 : g[0] == W ? 2 : 3;
  };
  // Guards against a zero count or sum before taking the logarithm. A count of 3 out of 12 gives
  // floor(-44.36 + 0.5) = -44.
  auto set = [&](uint16_t *g, double num, double den) {
    const int32_t v = num > 0 && den > 0 ? Score(num / den) : backoff;
    g[3] = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(v, -32767, 32767)));
  };
  double total = 0;
  for (uint32_t k = 0; k < G; ++k) {
    uint16_t *g = lm + 4 * k;
    if (kind(g) == 1 && g[3] && g[2] < W) total += g[3] + 65536.0 * lm[V + g[2]];
  }
  // Sums are indexed by history. They have to be complete before the next loop, because set
  // overwrites the very counts they are built from.
  std::vector<double> bigramSum(W + 1, 0), trigramSum(size_t(W + 1) * (W + 1), 0);
  for (uint32_t k = 0; k < G; ++k) {
    const uint16_t *g = lm + 4 * k;
    if (kind(g) == 2 && g[1] <= W) bigramSum[g[1]] += g[3];
    if (kind(g) == 3 && g[0] <= W && g[1] <= W && g[3] != kFreeScore) trigramSum[size_t(g[0]) * (W + 1) + g[1]] += g[3];
  }
  for (uint32_t k = 0; k < G; ++k) {
    uint16_t *g = lm + 4 * k;
    const int k2 = kind(g);
    if (k2 == 1 && g[2] < W) set(g, g[3] + 65536.0 * lm[V + g[2]], total);
    else if (k2 == 2 && g[1] <= W) set(g, g[3], bigramSum[g[1]]);
    else if (k2 == 3 && g[0] <= W && g[1] <= W && g[3] != kFreeScore) set(g, g[3], trigramSum[size_t(g[0]) * (W + 1) + g[1]]);
  }
  int counts[4] = {0, 0, 0, 0}, underflow = 0;
  for (uint32_t k = 0; k < G; ++k) {
    uint16_t *g = lm + 4 * k;
    const int k2 = kind(g);
    if (k2 < 0) {
      g[3] = kFreeScore;
      continue;
    }
    // Raises lower scores to the back-off score, so the underflow count below includes these as
    // well as the groups that got the back-off directly.
    if (static_cast<int16_t>(g[3]) < backoff) g[3] = static_cast<uint16_t>(backoff);
    if (g[3] != kFreeScore) ++counts[k2];
    if (static_cast<int16_t>(g[3]) == backoff) ++underflow;
  }
  if (var) {
    SetStat(interp, var, "#unigram", "%i", counts[1]);
    SetStat(interp, var, "#bigram", "%i", counts[2]);
    SetStat(interp, var, "#trigram", "%i", counts[3]);
    SetStat(interp, var, "#underflow", "%i", underflow);
    // Avoids a division by zero for a constant without words.
    const double w = W ? W : 1;
    SetStat(interp, var, "unigram", "%g", counts[1] / w);
    SetStat(interp, var, "bigram", "%g", counts[2] / (w * w));
    SetStat(interp, var, "trigram", "%g", counts[3] / (w * w * w));
    SetStat(interp, var, "underflow", "%g", underflow * 4.0 / (V - 1));
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj("ok", -1));
  return TCL_OK;
}

int LmInfoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s", &name) != TCL_OK) return TCL_ERROR;
  UsSearchFC3 *c = Table(interp, name, true);
  if (!c) return TCL_ERROR;
  const uint32_t V = c->lmLength, G = Groups(c);
  uint32_t free = 0;
  // Free groups carry this mark only once norm has run; on a table fresh from create the count is
  // 0.
  for (uint32_t k = 0; k < G; ++k) free += c->lm[4 * k + 3] == kFreeScore;
  char buf[64];
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  auto add = [&](const char *key, const char *fmt, double v, bool integer) {
    if (integer) snprintf(buf, sizeof buf, fmt, static_cast<long long>(v));
    else snprintf(buf, sizeof buf, fmt, v);
    Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(key, -1));
    Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(buf, -1));
  };
  add("-size", "%lld", double(V) * 2, true);
  add("-bins", "%lld", G, true);
  add("-free", "%lld", free, true);
  // (V - 1) / 4 is the number of groups, so this is a percentage: 1 free group of 2 gives 400 / 8
  // = 50.
  add("-free%", "%g", free * 400.0 / (V - 1), false);
  // Undoes Score, rounding included: a stored -368 is shown as exp(-11.5), about 1.013e-05, not
  // exactly the 0.00001 passed in.
  add("-epsilon", "%g", exp(static_cast<int16_t>(c->lm[V - 1]) / 32.0), false);
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

int LmNukeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s", &name) != TCL_OK) return TCL_ERROR;
  UsSearchFC3 *c = Table(interp, name, false);
  if (!c) return TCL_ERROR;
  // Having no table is fine here. The zero length set below is what lets create accept the
  // constant again and makes the other commands refuse it.
  if (c->lm) XFREE(c->lm);
  c->lm = nullptr;
  c->lmLength = 0;
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace usearch
