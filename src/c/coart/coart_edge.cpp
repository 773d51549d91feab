// The edge engine: one frame buffer per channel, a rise and a fall at each
// change of channel, the frames between held at the segment's full value.
#include <algorithm>
#include <cmath>

#include "coart_engine.h"

using namespace coart;

namespace {

// Deformabilities of channels 0, 1 and 2 in the frame check.
const double kDeform[COART_CHANNELS] = {65, 65, 20};

int PauseRow() { return Coart_FindPhone(".p"); }

const CoartPhone &Row(int row) {
  int n;
  return Coart_PhoneTable(&n)[row];
}

double Amp(const CoartEngine *e, int row) { return (double)e->s.global * 100.0 * Row(row).amplitude; }

// Writes the larger of each frame's value and f(t) over frames from..to.
template <class F>
void Write(CoartEngine *e, int channel, int from, int to, F f) {
  double h = (double)e->s.period, m = (double)e->s.minexcitation;
  // Frames already handed out have negative indices here and are cut off.
  from = std::max(from, 0);
  if (to < from) return;
  // All channels grow together, because ReleaseFrames takes channel 0's size for every channel.
  for (std::vector<float> &b : e->frames)
    if ((int)b.size() <= to) b.resize(to + 1, 0.0f);
  std::vector<float> &b = e->frames[channel];
  for (int i = from; i <= to; i++) {
    double v = f(i * h);
    if (v < m) v = 0;
    b[i] = std::max(b[i], (float)v);
  }
}

void WriteRise(CoartEngine *e, double dur) {
  const CoartPhone &r = Row(e->current);
  double h = (double)e->s.period, p = (double)e->s.stpow, m = (double)e->s.minexcitation, a = Amp(e, e->current);
  double half = HalfTime(r.onsetTau, p);
  // With a half time of 0.04 and split 0.5, a dur of 0.1 peaks 0.04 after the segment's start and
  // a dur of 0.03 at 0.015. The rise may begin before the segment, in frames of the one before.
  double peak = e->segStart + (dur < half ? dur * r.split : half);
  double reach = a > m ? Reach(a, r.onsetTau, m, p) : 0;
  Write(e, r.channel, Frame(peak - reach, h), Frame(peak, h),
        [&](double t) { return Excitation(a, r.onsetTau, peak - t, p); });
  // A value of 0 or more also records that the rise is written.
  e->riseEnd = peak - e->segStart;
}

void WritePlateau(CoartEngine *e) {
  const CoartPhone &r = Row(e->current);
  double h = (double)e->s.period, p = (double)e->s.stpow, a = Amp(e, e->current);
  double end = e->segStart + e->segDur - HalfTime(r.offsetTau, p);
  Write(e, r.channel, Frame(e->segStart + e->riseEnd, h), Frame(end, h), [&](double) { return a; });
}

void WriteFall(CoartEngine *e) {
  const CoartPhone &r = Row(e->current);
  double h = (double)e->s.period, p = (double)e->s.stpow, m = (double)e->s.minexcitation, a = Amp(e, e->current);
  double end = e->segStart + e->segDur;
  // The fall starts a half time before the segment's end, but not before the rise's peak: with
  // riseEnd 0.04 and half time 0.05, a segDur of 0.2 falls from 0.15, one of 0.07 from 0.04.
  double start = end - std::min(HalfTime(r.offsetTau, p), e->segDur - e->riseEnd);
  double reach = a > m ? Reach(a, r.offsetTau, m, p) : 0;
  Write(e, r.channel, Frame(start, h), Frame(start + reach, h),
        [&](double t) { return Excitation(a, r.offsetTau, t - start, p); });
}

// Successive phones of one channel merge into a segment that only grows longer and keeps the row
// of its first phone. A change of channel completes the old segment's curves, and only then may
// the segment fields be replaced, since the writers read them.
void AddPhone(CoartEngine *e, int row, double d) {
  double h = (double)e->s.period, p = (double)e->s.stpow;
  if (Row(row).channel != Row(e->current).channel) {
    if (e->riseEnd < 0) WriteRise(e, e->segDur + d);
    WriteFall(e);
    double a = Amp(e, e->current);
    // Raises the frames strictly inside the segment to full value. Write keeps the larger value,
    // so the curves show from the two boundary frames outwards.
    Write(e, Row(e->current).channel, Frame(e->segStart, h) + 1, Frame(e->segStart + e->segDur, h) - 1,
          [&](double) { return a; });
    e->segStart += e->segDur;
    e->current = row;
    e->segDur = 0;
    e->riseEnd = -1;
  }
  const CoartPhone &r = Row(e->current);
  e->segDur += d;
  if (e->riseEnd < 0) {
    // Once the segment lasts a half time, its peak no longer depends on phones still to come, so
    // the rise can be written.
    if (e->segDur >= HalfTime(r.onsetTau, p)) WriteRise(e, e->segDur);
  } else if (!(e->riseEnd + HalfTime(r.offsetTau, p) >= e->segDur && e->segDur <= e->maxTransition)) {
    WritePlateau(e);
  }
}

// Hands out the frames before count, with the check between channels.
void ReleaseFrames(CoartEngine *e, int count) {
  int have = (int)e->frames[0].size();
  count = std::clamp(count, 0, have);
  for (int c = 0; c < COART_CHANNELS; c++) e->released[c].clear();
  for (int i = 0; i < count; i++) {
    for (int c = 0; c < COART_CHANNELS; c++) {
      double v = e->frames[c][i];
      if (e->s.checkdeform && v > 0) {
        double others = 0;
        for (int k = 0; k < COART_CHANNELS; k++)
          if (k != c) others += e->frames[k][i];
        // Others summing to 50 cost channel 0 a share of 50 * 65 * 0.0001 = 0.325, so 80 becomes
        // 54. The sum reads the unreduced frames, so the order of channels does not matter.
        v = std::max(0.0, v * (1 - others * kDeform[c] * 0.0001));
      }
      e->released[c].push_back((float)v);
    }
  }
  for (std::vector<float> &b : e->frames) b.erase(b.begin(), b.begin() + count);
  // Times count from the first buffered frame, so the segment's start moves back by what was
  // handed out and may become negative.
  e->segStart -= count * (double)e->s.period;
}

}  // namespace

void Edge_Reset(CoartEngine *e) {
  for (int c = 0; c < COART_CHANNELS; c++) {
    e->frames[c].clear();
    e->released[c].clear();
  }
  e->segStart = 0;
  e->segDur = 0;
  e->riseEnd = -1;
  e->current = PauseRow();
  int n;
  const CoartPhone *table = Coart_PhoneTable(&n);
  double p = (double)e->s.stpow;
  // Depends on stpow, so a changed stpow needs another reset.
  e->maxTransition = 0;
  for (int i = 0; i < n; i++)
    e->maxTransition = std::max(e->maxTransition, HalfTime(table[i].onsetTau, p) + HalfTime(table[i].offsetTau, p));
}

int Edge_Pipe(CoartEngine *e, const std::vector<std::string> &phones, const std::vector<float> &durations, bool flush,
              GS_Result *r) {
  for (int c = 0; c < COART_CHANNELS; c++) e->released[c].clear();
  // Looked up first: a call that fails adds nothing.
  for (const std::string &name : phones) {
    if (Coart_FindPhone(name.c_str()) < 0) {
      GS_SpfResult(r, "Could not add phone transition to\"%s\"", name.c_str());
      return 1;
    }
  }
  for (size_t i = 0; i < phones.size(); i++) AddPhone(e, Coart_FindPhone(phones[i].c_str()), durations[i]);
  double h = (double)e->s.period, p = (double)e->s.stpow;
  int count;
  if (flush) {
    count = (int)e->frames[0].size();
  } else if (e->riseEnd >= 0) {
    count = Frame(e->segStart + e->riseEnd, h);
  } else {
    // Before the rise is written, frames from one half time ahead of the segment's start are held
    // back: start 0.2, half time 0.04 and h 0.005 release 32. A negative count is clamped to 0 in
    // ReleaseFrames.
    count = Frame(e->segStart - HalfTime(Row(e->current).onsetTau, p), h);
  }
  ReleaseFrames(e, count);
  return 0;
}

CoartEngine *Coart_NewEdge(void) {
  CoartEngine *e = new CoartEngine();
  e->edge = true;
  Edge_Reset(e);
  return e;
}

// The lists belong to the engine, and the next Coart_Pipe that reaches Edge_Pipe replaces their
// contents.
const std::vector<float> *Coart_EdgeFrames(const CoartEngine *e) { return e->released; }
