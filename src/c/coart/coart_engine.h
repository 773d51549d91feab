// The engines' records, shared by the default and the edge engine's files.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "coart.h"

/// One phone part: a target the mouth approaches and leaves.
struct Target {
  int channel = 0;
  int state = 0;  // 0 pending, 1 final kept as context, 2 final and releasable
  bool emitted = false;
  double A = 0, onTau = 0, offTau = 0;
  double inflStart = 0, onset = 0, offset = 0, inflEnd = 0;
  double tolerated = 0, excess = 0, worst = 0, before = 0, after = 0;
};

struct CoartEngine {
  bool edge = false;
  CoartSettings s;
  // Default engine.
  double time = 0;
  int rate = COART_RATE;
  int64_t total = 0;
  std::vector<int16_t> audio;
  size_t capacity = 0;
  std::vector<Target> targets;
  size_t head = 0;
  // Edge engine.
  std::vector<float> frames[COART_CHANNELS];
  std::vector<float> released[COART_CHANNELS];
  double segStart = 0, segDur = 0, riseEnd = -1, maxTransition = 0;
  int current = 0;
};

namespace coart {

/// Keys sampled in one call, before they are sorted into tracks.
struct RawKeys {
  std::vector<CoartKey> keys[COART_CHANNELS];
  std::vector<int> order;
  void Note(int channel);
};

double Excitation(double a, double tau, double t, double p);
double HalfTime(double tau, double p);
double Reach(double a, double tau, double m, double p);
int Frame(double x, double h);

}  // namespace coart

void Edge_Reset(CoartEngine *e);
int Edge_Pipe(CoartEngine *e, const std::vector<std::string> &phones, const std::vector<float> &durations, bool flush,
              GS_Result *r);
