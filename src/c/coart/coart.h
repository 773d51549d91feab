/*
 * coart.h --
 *
 *	Coarticulation: timed phones become key tracks of three mouth channels
 *	(0 "vis_A" opening, 1 "vis_neutral" rest shape, 2 "vis_u_x" rounding).
 *	Two engines behind one interface: the default engine (one target per
 *	phone part, exponential-power curves, hand-over, deformation check,
 *	incremental finality with the audio released in step) and the edge
 *	engine (one frame buffer per channel). Neither touches an interpreter;
 *	errors go to a result collector.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "gs_result.h"

constexpr int COART_CHANNELS = 3;
constexpr int COART_RATE = 8000;

/// The settings of either engine, as the Coart object's options set them.
struct CoartSettings {
  bool limit = true;
  bool normalize = false;
  bool checkdeform = true;
  float period = 0.005f;  // seconds per frame (1 / -framerate)
  float framerate = 200;  // as given, for reports: 1 / period does not round back to it
  float stpow = 1.05f;
  float global = 1.0f;
  float prune = 2.0f;
  float minexcitation = 1.0f;
  float deformlimit = 20.0f;
  int sharpeniterations = 0;
};

/// One key of a track: whole milliseconds and a percent.
struct CoartKey {
  int32_t time;
  float value;
};

/// The keys of one channel.
struct CoartTrack {
  int channel;
  std::vector<CoartKey> keys;
};

/// Tracks in the order in which their channels first produced a key.
typedef std::vector<CoartTrack> CoartTracks;

/// 16-bit samples passed through an engine (in: fed, out: released).
struct CoartAudio {
  std::vector<int16_t> samples;
};

/// One row of the phone table.
struct CoartPhone {
  const char *key;
  bool exact;
  double amplitude, split, onsetTau, offsetTau, deformability;
  int channel;
};

/// A diphthong or syllabic consonant split into two table phones.
struct CoartSplit {
  const char *key, *first, *second;
  double fraction;
};

typedef struct CoartEngine CoartEngine;

/* The compiled-in tables. */
const CoartPhone *Coart_PhoneTable(int *count);
const CoartSplit *Coart_SplitTable(int *count);

/* The table row a phone name matches, or -1; splits are not rows. */
int Coart_FindPhone(const char *name);
/* The split row whose key begins the name, or -1. */
int Coart_FindSplit(const char *name);

/* Channel names by index (NULL outside 0..2) and back (-1 when unknown). */
const char *Coart_ChannelName(int channel);
int Coart_ChannelIndex(const char *name);

CoartEngine *Coart_NewDefault(void);
CoartEngine *Coart_NewEdge(void);
void Coart_Free(CoartEngine *e);
bool Coart_IsEdge(const CoartEngine *e);
CoartSettings *Coart_Settings(CoartEngine *e);

/*
 * Whether settings keep every target's reach and half times finite and
 * within 60 s; false with the reason in *err.
 */
bool Coart_CheckSettings(const CoartSettings &s, std::string *err);

/* Frees targets and audio, time to 0, stpow raised to 0.00001. */
void Coart_InitEngine(CoartEngine *e);

/*
 * Adds phones (durations in seconds); appends the keys that became final to
 * *tracks and, with audio, releases the samples that are in step into
 * audio->samples (replacing what it held). With flush the flush step
 * follows in the same call.
 *
 * Results:
 *	0, or 1 with the message in r: an unknown phone or a duration that is
 *	negative or not finite; nothing is added then.
 */
int Coart_Pipe(CoartEngine *e, const std::vector<std::string> &phones, const std::vector<float> &durations,
               bool flush, CoartTracks *tracks, CoartAudio *audio, GS_Result *r);

/* Every remaining target final, its keys appended, the whole audio out. */
int Coart_Flush(CoartEngine *e, CoartTracks *tracks, CoartAudio *audio);

/* Time 0, no targets, no audio; settings stay. */
void Coart_Reset(CoartEngine *e);


/*
 * The edge engine's frames released by the last Coart_Pipe: an array of
 * COART_CHANNELS value lists in frame order.
 */
const std::vector<float> *Coart_EdgeFrames(const CoartEngine *e);
