// Sentences: sounds made of other sounds and silences. Their definition
// language, the expansion into playback items with its checks, the "#"
// comments, the wave a sentence plays as, and adding sentences.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace builder {

struct Builder;

/// Expansion modes: source waves, simulation waves, a build.
enum SentenceMode { kSentenceSource = 0, kSentenceCompressed = 1, kSentenceBuild = 2 };

/// The tokens of a definition: comments ("#" or ";" to the end of the line)
/// and separators (blanks, ",", control characters) dropped.
std::vector<std::string> SentenceTokens(const std::string& definition);

/// Silence blocks of `ms` milliseconds: ms / 8 rounded half to even, at
/// least 1 when ms is above 0.
int64_t SilenceBlocks(int64_t ms);
/// Zero samples of one silence block at `rate`: (rate + 62) / 125.
int32_t SilenceBlockSamples(int32_t rate);

/// `SentenceSampleRate` to 0 and every sound's `InUse` cleared; before each
/// top-level expansion.
void ClearSentenceMarks(BuilderState& st);

/// Expands sentence `index` into `items`: sound indexes, "$" and a block
/// count, and "" where a nested sentence's items begin. False with the whole
/// message in `err` on a fault of the definition; false with `err` empty when
/// `index` is no sentence of the list.
bool ExpandSentence(BuilderState& st, std::vector<std::string>* items, int index, int mode, std::string* err);
/// The same, showing a fault in a "Sentence Error" box.
bool ExpandSentence(Builder& b, std::vector<std::string>* items, int index, int mode);

/// "" then the text after each "#" of the sound's comment, to its line end.
std::vector<std::string> GetSentenceComments(const BuilderState& st, int index);

/// Expands sentence `index` and writes the wave it plays as to `path`:
/// silences as zero blocks, sounds as the samples of their source (mode 0)
/// or simulation (mode 1) waves, at the sentence's rate (8000 when it has
/// no sound). A wave that cannot be written completely is removed.
bool WriteSentenceWave(Builder& b, const std::string& path, int index, int mode);

/// The sentence wave of the open project: tmp_.wav in its folder.
std::string SentenceWavePath(const BuilderState& st);

/// Adds a sentence; asks for the label when `label` is empty. True when added.
bool AddSentenceSound(Builder& b, std::string& label, std::string& definition);
/// Adds the ten standard silence sentences, stopping at the first refused.
void AddSilenceSentences(Builder& b);

}  // namespace builder
