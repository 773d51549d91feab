// Spoken fixtures: a sentence said by espeak-ng, as a 16-bit mono WAV.
#pragma once

#include <string>

#include "harness.h"

namespace th {

/// Writes `name` in `dir`: `text` spoken by espeak-ng, converted by sox to
/// `rate` Hz, 16-bit mono, without dither, so that every run gives the same
/// bytes. Fails the current test (and returns false) when a tool is missing or fails.
bool MakeSpeech(const TempDir& dir, const std::string& name, const std::string& text, int rate);

}  // namespace th
