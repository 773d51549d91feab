// The MFCC streaming drivers and the fast engine as the drivers see it.
#include "udrive.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "layout.h"
#include "mfccdd.h"
#include "nn.h"
#include "usearchf.h"
#include "usearchv.h"

namespace {

bool FastUpdate(void *s) {
  UsearchF_Update(static_cast<UsearchF *>(s));
  return true;
}
float FastWordspot(void *s) { return UsearchF_WordspotScore(static_cast<UsearchF *>(s)); }
// The driver restarts a search inside one stream: the time counters run on.
template <typename S, void (*R)(S *, bool)>
void KeepCounters(void *p) {
  S *s = static_cast<S *>(p);
  uint32_t kept[7];
  memcpy(kept, s->counters, sizeof kept);
  R(s, false);
  memcpy(s->counters, kept, sizeof kept);
}
uint16_t FastFrame(const void *s) { return static_cast<const UsearchF *>(s)->t; }

// Frames before `frame` hold the garbage and zero running sums; the counter moves there.
template <typename S>
void SkipFrames(S *s, uint16_t frame, int16_t garbage) {
  while (s->capacity <= frame) s->capacity += s->growthStep;
  s->garbage.resize(s->capacity);
  s->bestsum.resize(s->capacity);
  for (uint16_t f = s->t; f < frame; ++f) {
    s->garbage[f] = static_cast<int16_t>(garbage >> 5);
    s->bestsum[f] = 0;
  }
  s->t = frame;
}

void FastSkip(void *p, uint16_t frame, int16_t garbage) {
  UsearchF *s = static_cast<UsearchF *>(p);
  SkipFrames(s, frame, garbage);
  // Whatever is active was entered where the search now starts.
  for (uint16_t &e : s->entry)
    if (e != USF_INACTIVE) e = frame;
}

bool OtherUpdate(void *s) { return UsearchV_Update(static_cast<UsearchV *>(s)); }
float OtherWordspot(void *s) { return UsearchV_WordspotScore(static_cast<UsearchV *>(s)); }
uint16_t OtherFrame(const void *s) { return static_cast<const UsearchV *>(s)->t; }
void OtherSkip(void *p, uint16_t frame, int16_t garbage) {
  UsearchV *s = static_cast<UsearchV *>(p);
  SkipFrames(s, frame, garbage);
  for (size_t j = 0; j < s->entry.size(); ++j)
    if (s->active[j]) s->entry[j] = frame;
}

}  // namespace

DriveEngine Drive_OtherEngine(UsearchV *s) {
  DriveEngine e;
  e.search = s;
  e.input = s->input.data();
  e.inputLength = s->input.size();
  e.mask = s->mask.data();
  // The collapsed fast engine reads its input as the fast one does; the byte-coded ones read units.
  e.extrasLast = s->kind == USV_CFLAT;
  e.names = s->d;
  e.garbageEntry = e.extrasLast ? s->input.size() - 3 : s->garbageUnit;
  e.update = OtherUpdate;
  e.wordspot = OtherWordspot;
  e.reset = KeepCounters<UsearchV, UsearchV_Reset>;
  e.skip = OtherSkip;
  e.frame = OtherFrame;
  e.counters = s->counters;
  return e;
}

DriveEngine Drive_FastEngine(UsearchF *s) {
  DriveEngine e;
  e.search = s;
  e.input = s->input.data();
  e.inputLength = s->input.size();
  e.mask = s->mask.data();
  e.extrasLast = true;
  e.names = s->d;
  e.garbageEntry = s->input.size() - 3;
  e.update = FastUpdate;
  e.wordspot = FastWordspot;
  e.reset = KeepCounters<UsearchF, UsearchF_Reset>;
  e.skip = FastSkip;
  e.frame = FastFrame;
  e.counters = s->counters;
  return e;
}

namespace drive {

uint32_t Ticks() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 10000000u + uint64_t(ts.tv_nsec) / 100);
}

bool Update(const DriveEngine *e) {
  const uint32_t t0 = Ticks();
  const bool ok = e->update(e->search);
  e->counters[DRIVE_TICKS_SEARCH] += Ticks() - t0;
  return ok;
}

void AddFeatures(const DriveEngine *e, uint32_t since, uint32_t otherBefore) {
  e->counters[DRIVE_TICKS_FEATURES] += (Ticks() - since) - (Other(e) - otherBefore);
}

// The extras into the engine's input (the others expand the net outputs already there).
void PlaceExtras(const DriveEngine *e, const int16_t extras[3]) {
  if (e->extrasLast) {
    for (int k = 0; k < 3; ++k) e->input[e->inputLength - 3 + k] = extras[k];
  } else {
    // every extra the descriptor names, unset ones impossible; kept between calls
    thread_local std::vector<int16_t> ex;
    ex.assign(std::max<size_t>(3, e->names->nextras), kUsNoPath);
    std::copy(extras, extras + 3, ex.begin());
    std::fill(e->input + e->names->firstCopy, e->input + e->inputLength, kUsNoPath);
    Inn_ExpandOutputs(e->input, e->names, e->mask, ex.data(), kUsNoPath);
  }
}

// The net outputs of one feature row and the extras into the engine's input.
void Score(const DriveEngine *e, Inn *net, const int16_t *row, const int16_t extras[3]) {
  const uint32_t t0 = Ticks();
  Inn_Forward(net, row, e->input, e->mask);
  PlaceExtras(e, extras);
  e->counters[DRIVE_TICKS_ACOUSTIC] += Ticks() - t0;
}

bool Spotted(const DriveEngine *e, float threshold) {
  return threshold > 0 && e->wordspot && e->wordspot(e->search) > threshold;
}

}  // namespace drive

int64_t Drive_MfccFrames(const Imfccdd_Variable *fe, int64_t n, int final) {
  return Imfccdd_FramesAvailable(fe, n, final);
}

int Drive_Mfcc(Imfccdd_Variable *fe, const int16_t *samples, int64_t n, Inn *net, const int16_t extras[3],
               const DriveEngine *e, float threshold, int final) {
  if (e->frame(e->search) > 0 && drive::Spotted(e, threshold)) return 1;
  const Imfccdd_Constant *k = fe->constant;
  // One row's room, kept between calls: nothing is allocated per block.
  thread_local std::vector<int16_t> row;
  if (row.size() < 3u * k->noutput) row.resize(3u * k->noutput);
  bool stop = false, full = false;
  const uint32_t t0 = drive::Ticks(), other0 = drive::Other(e);
  mfccdd::Stream(
      fe, samples, n, k->windowLength, k->frameShift, k->histdim, INT64_MAX, final, [&] { Imfccdd_PreWindow(fe); },
      [&](uint32_t to, uint32_t from) {
        memcpy(fe->ring + size_t(to % k->histdim) * fe->lanes, fe->ring + size_t(from % k->histdim) * fe->lanes,
               k->noutput * 2u);
      },
      [&](int64_t) {
        if (stop || full) return;
        Imfccdd_Deltas(fe, row.data());
        drive::Score(e, net, row.data(), extras);
        full = !drive::Update(e);
        stop = !full && drive::Spotted(e, threshold);
      });
  drive::AddFeatures(e, t0, other0);
  return full ? DRIVE_FULL : stop ? 1 : 0;
}

int Drive_MfccFast(Imfccdd_Variable *fe, const int16_t *samples, int64_t n, Inn *net, const int16_t extras[3],
                   UsearchF *s, float threshold, int final) {
  const DriveEngine e = Drive_FastEngine(s);
  return Drive_Mfcc(fe, samples, n, net, extras, &e, threshold, final);
}
