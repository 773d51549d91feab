// Pieces of the instrument bank builder that tests call directly: the zone
// record's value conversions and the wavetable synthesis.
#pragma once

#include <cstdint>
#include <vector>

namespace bankmold {

/// Envelope rate bytes of a zone record from its times in seconds.
int AttackRate(double seconds);
int DecayRate(double seconds);
int ReleaseRate(double seconds);
/// Level byte from an attenuation in dB (32 units per 6 dB, at most 255); a
/// negative level becomes 0 and sets `clamped`.
int LevelByte(double db, bool* clamped);

/// `WriteWavetable`'s arithmetic: 128 points of one period from a loop holding
/// `cycles` periods, with `harmonics` harmonics kept and a tilt of `tilt` dB per
/// harmonic number bounded by `limit` dB. A silent loop gives zeros and sets `silent`.
std::vector<int> WavetablePoints(const std::vector<int16_t>& loop, int cycles, int harmonics, double tilt,
                                 double limit, bool* silent);

}  // namespace bankmold
