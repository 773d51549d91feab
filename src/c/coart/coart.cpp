// The default coarticulation engine: targets with exponential-power curves.
#include "coart.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "coart_engine.h"

namespace coart {

// Value of a curve of height a at t seconds from its full point, with t taken in milliseconds
// inside the power. A t of 0 or less gives a itself. With a 100, tau 0.01 and p 1, t = 0.1 gives
// 100 * exp(-1), about 36.8.
double Excitation(double a, double tau, double t, double p) {
  return a * std::min(10.0, std::exp(-tau * std::pow(1000.0 * std::max(t, 0.0), std::max(p, 0.001))));
}

// Solves Excitation for the time at which the curve has fallen to half: tau 0.00693 and p 1 give
// about 100 ms, returned as 0.1.
double HalfTime(double tau, double p) { return std::pow(std::log(2.0) / tau, 1.0 / p) / 1000.0; }

// Solves Excitation for the time at which the curve falls to m. For a below m the logarithm is
// negative and the power may be NaN, so code that builds curves compares the two first.
double Reach(double a, double tau, double m, double p) { return std::pow(std::log(a / m) / tau, 1.0 / p) / 1000.0; }

// Nearest frame, halves upward; floor keeps the rounding uniform for negative times too. With h
// 0.005, 0.013 is 2.6 frames and becomes 3.
int Frame(double x, double h) { return (int)std::floor(x / h + 0.5); }

}  // namespace coart

using namespace coart;

namespace {

// The largest reach allowed: beyond it the frame loops and the hand-over
// run for hours, or without end when a value is not finite.
constexpr double kMaxReach = 60.0;

double Stpow(const CoartEngine *e) { return (double)e->s.stpow; }

void AddTarget(CoartEngine *e, int row, double d) {
  int n;
  const CoartPhone &r = Coart_PhoneTable(&n)[row];
  const CoartSettings &s = e->s;
  double p = Stpow(e), T = e->time;
  Target t{};
  t.channel = r.channel;
  t.A = (double)s.global * 100.0 * r.amplitude;
  t.onTau = r.onsetTau;
  t.offTau = r.offsetTau;
  double dl = (double)s.deformlimit;
  // Starts at deformlimit and grows with deformability over the rest: limit 20, deformability 50
  // and A 100 give 20 + 0.8 * 50 = 60.
  t.tolerated = dl + (1.0 - dl / 100.0) * r.deformability * t.A / 100.0;
  double ds = d * r.split;
  // The rise normally reaches full value one half time after the phone's start, so it stands at
  // half height on the boundary; the fall mirrors this at the end. A side too short for its half
  // time uses the split point. For d 0.2, split 0.5 and half times of 0.03 the hold runs from T +
  // 0.03 to T + 0.17; for d 0.04 both ends meet at T + 0.02.
  t.onset = T + (Excitation(1, t.onTau, ds, p) > 0.5 ? ds : HalfTime(t.onTau, p));
  t.offset = T + (Excitation(1, t.offTau, (1 - r.split) * d, p) > 0.5 ? ds : d - HalfTime(t.offTau, p));
  t.inflStart = t.onset;
  t.inflEnd = t.offset;
  double m = (double)s.minexcitation;
  // A target no higher than minexcitation has no reach to compute, so its influence is the hold
  // alone.
  if (t.A > m) {
    t.inflStart -= Reach(t.A, t.onTau, m, p);
    t.inflEnd += Reach(t.A, t.offTau, m, p);
  }
  e->targets.push_back(t);
  e->time = T + d;
}

// Each target of a channel gives way to the next of that channel where the
// next one's rise overtakes its fall.
void HandOver(CoartEngine *e) {
  std::vector<Target> &ts = e->targets;
  double h = (double)e->s.period, p = Stpow(e);
  for (int c = 0; c < COART_CHANNELS; c++) {
    for (size_t i = e->head; i + 1 < ts.size(); i++) {
      Target &prev = ts[i];
      if (prev.channel != c) continue;
      for (size_t j = i + 1; j < ts.size(); j++) {
        Target &Q = ts[j];
        if (Q.channel != c || !(Q.inflStart < prev.inflEnd)) continue;
        // x + y stays equal to the gap between the two holds, so each step tries a meeting point
        // one frame later. If Q first wins at x = 0.03 with h 0.005, prev ends at its offset +
        // 0.025 and Q starts at that offset + 0.03.
        double x = h, y = Q.onset - prev.offset - h;
        while (y > 0) {
          if (Excitation(Q.A, Q.onTau, y, p) > Excitation(prev.A, prev.offTau, x, p)) {
            prev.inflEnd = prev.offset + x - h;
            Q.inflStart = Q.onset - y;
            break;
          }
          x += h;
          y -= h;
        }
      }
    }
  }
}

// Measures how strongly other channels act on each target: the highest earlier fall still felt at
// its onset and the highest later rise already felt at its offset. Channel 1 and the target's own
// channel do not count. The results are a snapshot that goes stale once targets move or curves
// change.
void Deformations(CoartEngine *e) {
  std::vector<Target> &ts = e->targets;
  double p = Stpow(e);
  for (size_t i = 0; i < ts.size(); i++) {
    Target &N = ts[i];
    double before = 0, after = 0;
    for (size_t j = i; j-- > 0 && N.onset < ts[j].inflEnd;) {
      const Target &prev = ts[j];
      if (prev.channel == 1 || prev.channel == N.channel) continue;
      before = std::max(before, Excitation(prev.A, prev.offTau, N.onset - prev.offset, p));
    }
    for (size_t j = i + 1; j < ts.size() && ts[j].inflStart < N.offset; j++) {
      const Target &Q = ts[j];
      if (Q.channel == 1 || Q.channel == N.channel) continue;
      after = std::max(after, Excitation(Q.A, Q.onTau, Q.onset - N.offset, p));
    }
    N.before = before;
    N.after = after;
    N.worst = std::max(before, after);
    N.excess = std::max(0.0, N.worst - N.tolerated);
  }
}

// Moves targets that their neighbours deform too far inside their phone,
// then sharpens their curves.
void CheckDeformation(CoartEngine *e) {
  std::vector<Target> &ts = e->targets;
  double p = Stpow(e);
  for (int pass = 0; pass < 5; pass++) {
    // All moves of one pass answer the same snapshot; the next pass measures their effect.
    Deformations(e);
    bool changed = false;
    for (size_t i = 0; i < ts.size(); i++) {
      Target &N = ts[i];
      double d = N.offset - N.onset;
      if (!(d > 0)) continue;
      double in = 0, out = 0;
      for (size_t j = i; j-- > 0 && N.inflStart < ts[j].offset;) {
        const Target &prev = ts[j];
        if (prev.after != 0 && prev.excess > 0) {
          // v estimates how far prev's deformation would drop if N's onset moved by its whole hold
          // d. The move is the proportional part: d 0.1, excess 10 and v 40 give 0.025. If v does
          // not exceed the excess, the whole hold is used.
          double v = Excitation(1, N.onTau, N.onset - prev.offset, p) * (1 - Excitation(1, N.onTau, d, p)) * N.A;
          in = v > prev.excess ? d * prev.excess / v : d;
          break;
        }
      }
      for (size_t j = i + 1; j < ts.size() && N.inflEnd > ts[j].onset; j++) {
        const Target &Q = ts[j];
        if (Q.before != 0 && Q.excess > 0) {
          double v = Excitation(1, N.offTau, Q.onset - N.offset, p) * (1 - Excitation(1, N.offTau, d, p)) * N.A;
          out = v > Q.excess ? d * Q.excess / v : d;
          break;
        }
      }
      // Both moves together may use up the hold but not reverse it: d 0.1 with in 0.08 and out
      // 0.04 is scaled to about 0.067 and 0.033, and onset and offset meet.
      if (in + out > d) {
        in = in * d / (in + out);
        out = d - in;
      }
      if (in != 0 || out != 0) {
        changed = true;
        N.onset += in;
        N.inflStart += in;
        N.offset -= out;
        N.inflEnd -= out;
      }
    }
    if (!changed) break;
  }
  for (int pass = 0; pass < e->s.sharpeniterations; pass++) {
    Deformations(e);
    bool changed = false;
    for (size_t i = 0; i < ts.size(); i++) {
      Target &N = ts[i];
      if (N.channel == 1) continue;
      // Deformation of any size counts here, not just the excess. A larger tau steepens the curve,
      // and the factor compounds: ten passes give about 1.63.
      if (i > 0 && ts[i - 1].after > 0) {
        N.onTau *= 1.05;
        changed = true;
      }
      if (i + 1 < ts.size() && ts[i + 1].before > 0) {
        N.offTau *= 1.05;
        changed = true;
      }
    }
    if (!changed) break;
  }
}

// Settles targets from head on that have at least two successors; four successors also make them
// releasable. With head 0 and seven targets the states become 2, 2, 2, 1, 1, 0, 0.
void Finality(CoartEngine *e) {
  std::vector<Target> &ts = e->targets;
  size_t n = ts.size();
  for (size_t i = e->head; i + 2 < n; i++) ts[i].state = n - 1 - i >= 4 ? 2 : 1;
  // Older context targets rise to the state of the one at head; left at 1 they would stop Release,
  // which erases only a leading run of 2s.
  if (e->head < n)
    for (size_t i = 0; i < e->head; i++) ts[i].state = std::max(ts[i].state, ts[e->head].state);
}

void Append(RawKeys *raw, int channel, double time, double value, double m) {
  if (time < 0) return;
  // Weak samples become explicit zeros instead of being left out.
  if (value < m) value = 0;
  raw->keys[channel].push_back({(int32_t)std::floor(time * 1000.0 + 0.5), (float)value});
  raw->Note(channel);
}

// Samples every final target not sampled before.
void EmitKeys(CoartEngine *e, RawKeys *raw) {
  double h = (double)e->s.period, p = Stpow(e), m = (double)e->s.minexcitation;
  for (int c = 0; c < COART_CHANNELS; c++) {
    for (Target &t : e->targets) {
      if (t.channel != c || t.state == 0 || t.emitted) continue;
      // Distances are counted from the rounded onset and offset, so the peak falls exactly on a
      // frame. With fs 2, fo 4, ff 7 and fe 9 the rise covers 2 to 4, the hold 5 and 6, the fall 7
      // to 9. When fo equals ff the fall begins one frame later, since the rise has written the
      // peak.
      int fs = Frame(t.inflStart, h), fo = Frame(t.onset, h), ff = Frame(t.offset, h), fe = Frame(t.inflEnd, h);
      ff = std::max(ff, fo);
      double last = 0;
      for (int i = fs; i <= fo; i++) {
        last = Excitation(t.A, t.onTau, (fo - i) * h, p);
        Append(raw, c, i * h, last, m);
      }
      for (int i = fo + 1; i <= ff - 1; i++) Append(raw, c, i * h, last, m);
      for (int i = fo == ff ? ff + 1 : ff; i <= fe; i++) Append(raw, c, i * h, Excitation(t.A, t.offTau, (i - ff) * h, p), m);
    }
  }
  // State 1 targets stay in the list as context; this mark keeps later calls from sampling them
  // twice.
  for (Target &t : e->targets)
    if (t.state != 0) t.emitted = true;
}

void Release(CoartEngine *e) {
  std::vector<Target> &ts = e->targets;
  size_t k = 0;
  while (k < ts.size() && ts[k].state == 2) k++;
  ts.erase(ts.begin(), ts.begin() + k);
  e->head = 0;
  while (e->head < ts.size() && ts[e->head].state != 0) e->head++;
}

void FlushTargets(CoartEngine *e, RawKeys *raw) {
  if (e->s.checkdeform) CheckDeformation(e);
  for (Target &t : e->targets) t.state = 2;
  EmitKeys(e, raw);
  e->targets.clear();
  e->head = 0;
}

// Hands out the buffered samples that lie before the first pending target.
void ReleaseAudio(CoartEngine *e, CoartAudio *audio, bool all) {
  std::vector<int16_t> &buf = e->audio;
  int64_t keep = 0;
  if (!all) {
    // With no pending target a tenth of a second is held back. Otherwise keep is what lies past
    // the pending onset: at 8000 Hz, total 16000 and onset 1.5 give 16000 - 12000 = 4000. total
    // includes samples already released, which keeps it comparable with target times.
    keep = (int64_t)std::floor(e->rate * 0.1);
    for (size_t i = e->head; i < e->targets.size(); i++) {
      if (e->targets[i].state == 0) {
        keep = std::max<int64_t>(0, e->total - (int64_t)std::floor(e->rate * e->targets[i].onset));
        break;
      }
    }
  }
  int64_t out = (int64_t)buf.size() - keep;
  audio->samples.clear();
  if (out <= 0) return;
  audio->samples.assign(buf.begin(), buf.begin() + out);
  buf.erase(buf.begin(), buf.begin() + out);
}

void TakeAudio(CoartEngine *e, CoartAudio *audio) {
  std::vector<int16_t> &buf = e->audio;
  size_t need = buf.size() + audio->samples.size();
  if (need > e->capacity) {
    // Rounds up to whole blocks: a need of 10241 reserves 20480.
    e->capacity = (need + 10239) / 10240 * 10240;
    buf.reserve(e->capacity);
  }
  buf.insert(buf.end(), audio->samples.begin(), audio->samples.end());
  e->total += (int64_t)audio->samples.size();
}

void Normalize(CoartTracks *tracks) {
  // Channel k's keys by time, to find the times shared by several channels.
  std::vector<CoartKey *> at[COART_CHANNELS];
  std::vector<int32_t> times;
  for (CoartTrack &t : *tracks)
    for (CoartKey &k : t.keys) times.push_back(k.time);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  for (int c = 0; c < COART_CHANNELS; c++) at[c].assign(times.size(), nullptr);
  for (CoartTrack &t : *tracks)
    for (CoartKey &k : t.keys)
      at[t.channel][std::lower_bound(times.begin(), times.end(), k.time) - times.begin()] = &k;
  for (size_t i = 0; i < times.size(); i++) {
    int count = 0, largest = -1;
    double sum = 0;
    for (int c = 0; c < COART_CHANNELS; c++) {
      if (!at[c][i]) continue;
      count++;
      sum += at[c][i]->value;
      if (largest < 0 || at[c][i]->value > at[largest][i]->value) largest = c;
    }
    if (count < 2 || !(sum > 100)) continue;
    double m = at[largest][i]->value;
    if (!(sum - m > 0)) continue;
    double f = std::max(0.0, (100 - m) / (sum - m));
    for (int c = 0; c < COART_CHANNELS; c++)
      if (at[c][i] && c != largest) at[c][i]->value = (float)(at[c][i]->value * f);
  }
}

// b may go when it lies within one frame of both neighbours and on a level, or on a steady slope
// that changes by less than prune from a to c. With prune 2, the values 50, 49.5, 49 lose the
// middle one; peaks and dips stay.
bool Prunable(const CoartKey &a, const CoartKey &b, const CoartKey &c, int32_t g, double prune) {
  if (b.time - a.time > g || c.time - b.time > g) return false;
  double va = a.value, vb = b.value, vc = c.value;
  if (va > vb && vb > vc) return va - vc < prune;
  if (va < vb && vb < vc) return vc - va < prune;
  return va == vb && vb == vc;
}

}  // namespace

namespace coart {

// Merges one call's samples into the caller's tracks. Overlapping targets can yield two keys for
// one time; the larger sorts first and is the one unique keeps. Normalizing can leave values above
// 100, so the limit follows it, and pruning judges the final values.
void FinishTracks(CoartEngine *e, RawKeys *raw, CoartTracks *tracks) {
  for (int c : raw->order) {
    CoartTrack *t = nullptr;
    for (CoartTrack &have : *tracks)
      if (have.channel == c) t = &have;
    if (!t) {
      tracks->push_back({c, {}});
      t = &tracks->back();
    }
    std::vector<CoartKey> &keys = t->keys;
    keys.insert(keys.end(), raw->keys[c].begin(), raw->keys[c].end());
    std::sort(keys.begin(), keys.end(), [](const CoartKey &a, const CoartKey &b) {
      return a.time < b.time || (a.time == b.time && a.value > b.value);
    });
    keys.erase(std::unique(keys.begin(), keys.end(), [](const CoartKey &a, const CoartKey &b) { return a.time == b.time; }),
               keys.end());
  }
  const CoartSettings &s = e->s;
  if (s.normalize) Normalize(tracks);
  if (s.limit)
    for (CoartTrack &t : *tracks)
      for (CoartKey &k : t.keys) k.value = std::min(k.value, 100.0f);
  if (s.prune >= 0.001f) {
    int32_t g = (int32_t)std::floor((double)s.period * 1000.0 + 0.5);
    for (CoartTrack &t : *tracks) {
      std::vector<CoartKey> &k = t.keys;
      if (k.size() < 3) continue;
      std::vector<CoartKey> out{k[0]};
      // The comparison starts from the last key kept, so gaps stay short: with keys every 5 ms,
      // dropping 5 puts 10 two frames from 0, and 10 stays.
      for (size_t j = 1; j + 1 < k.size(); j++)
        if (!Prunable(out.back(), k[j], k[j + 1], g, (double)s.prune)) out.push_back(k[j]);
      out.push_back(k.back());
      k.swap(out);
    }
  }
}

void RawKeys::Note(int c) {
  if (std::find(order.begin(), order.end(), c) == order.end()) order.push_back(c);
}

}  // namespace coart

bool Coart_CheckSettings(const CoartSettings &s, std::string *err) {
  int n;
  const CoartPhone *table = Coart_PhoneTable(&n);
  double p = std::max((double)s.stpow, 0.00001), m = (double)s.minexcitation, a = (double)s.global * 100.0;
  double largest = 0;
  for (int i = 0; i < n; i++) {
    for (double tau : {table[i].onsetTau, table[i].offsetTau}) {
      double half = HalfTime(tau, p);
      // A minexcitation of 0 or less also goes through Reach, where the result is not finite, so
      // such settings are refused.
      double reach = std::fabs(a) > m || !(m > 0) ? Reach(std::fabs(a), tau, m, p) : 0.0;
      if (!std::isfinite(half) || !std::isfinite(reach)) {
        largest = INFINITY;
      } else {
        largest = std::max({largest, half, reach});
      }
    }
  }
  if (!(largest <= kMaxReach)) {
    *err = "-stpow, -minexcitation and -global give targets a reach beyond 60 seconds";
    return false;
  }
  return true;
}

CoartEngine *Coart_NewDefault(void) { return new CoartEngine(); }

void Coart_Free(CoartEngine *e) { delete e; }

bool Coart_IsEdge(const CoartEngine *e) { return e->edge; }

CoartSettings *Coart_Settings(CoartEngine *e) { return &e->s; }

void Coart_InitEngine(CoartEngine *e) {
  // Raised before Edge_Reset, which derives maxTransition from stpow.
  if (e->s.stpow < 0.00001f) e->s.stpow = 0.00001f;
  e->targets.clear();
  e->head = 0;
  e->audio.clear();
  e->audio.shrink_to_fit();
  e->capacity = 0;
  e->time = 0;
  e->total = 0;
  if (e->edge) Edge_Reset(e);
}

void Coart_Reset(CoartEngine *e) {
  e->time = 0;
  e->targets.clear();
  e->head = 0;
  e->audio.clear();
  e->total = 0;
  if (e->edge) Edge_Reset(e);
}

namespace {

// Key times are whole milliseconds in 32 bits: an utterance, with the reach
// of its last target, must end before them.
constexpr double kLongest = INT32_MAX / 1000.0 - 2 * kMaxReach;

// now is a running copy of the engine's clock, so the limit covers what is already queued and a
// refused list changes nothing.
bool CheckDurations(double now, const std::vector<float> &durations, GS_Result *r) {
  for (float d : durations) {
    if (!std::isfinite(d) || d < 0) {
      GS_SpfResult(r, "bad duration \"%g\": must be a finite number of seconds, 0 or more", (double)d);
      return false;
    }
    now += d;
    if (now > kLongest) {
      GS_SpfResult(r, "bad duration \"%g\": the utterance would last more than %.0f seconds", (double)d, kLongest);
      return false;
    }
  }
  return true;
}

}  // namespace

int Coart_Pipe(CoartEngine *e, const std::vector<std::string> &phones, const std::vector<float> &durations,
               bool flush, CoartTracks *tracks, CoartAudio *audio, GS_Result *r) {
  if (!CheckDurations(e->edge ? e->segStart + e->segDur : e->time, durations, r)) return 1;
  if (e->edge) return Edge_Pipe(e, phones, durations, flush, r);
  // Every name is looked up before any is added: a call that fails adds nothing.
  for (const std::string &name : phones) {
    if (Coart_FindSplit(name.c_str()) < 0 && Coart_FindPhone(name.c_str()) < 0) {
      GS_SpfResult(r, "Could not add phone \"%s\"", name.c_str());
      return 1;
    }
  }
  int n;
  const CoartSplit *splits = Coart_SplitTable(&n);
  for (size_t i = 0; i < phones.size(); i++) {
    const char *name = phones[i].c_str();
    double d = durations[i];
    int sp = Coart_FindSplit(name);
    if (sp >= 0) {
      // Two targets share the duration: d 0.2 with fraction 0.6 gives 0.12 and 0.08.
      const CoartSplit &s = splits[sp];
      AddTarget(e, Coart_FindPhone(s.first), d * s.fraction);
      AddTarget(e, Coart_FindPhone(s.second), (1 - s.fraction) * d);
    } else {
      AddTarget(e, Coart_FindPhone(name), d);
    }
  }
  if (audio) TakeAudio(e, audio);
  HandOver(e);
  RawKeys raw;
  if (flush) {
    // The add step's check; the flush checks once more.
    if (e->s.checkdeform) CheckDeformation(e);
    FlushTargets(e, &raw);
    if (audio) ReleaseAudio(e, audio, true);
  } else {
    if (e->s.checkdeform) CheckDeformation(e);
    Finality(e);
    // Sampling needs the states set by Finality and must precede Release, which discards
    // releasable targets.
    EmitKeys(e, &raw);
    if (audio) ReleaseAudio(e, audio, false);
    Release(e);
  }
  FinishTracks(e, &raw, tracks);
  return 0;
}

int Coart_Flush(CoartEngine *e, CoartTracks *tracks, CoartAudio *audio) {
  if (e->edge) return 0;
  RawKeys raw;
  FlushTargets(e, &raw);
  if (audio) {
    audio->samples.assign(e->audio.begin(), e->audio.end());
    e->audio.clear();
  }
  FinishTracks(e, &raw, tracks);
  return 0;
}
