// The compression method catalogue of both chip families, the conversions
// between its entries and a sound's method pair, and the settings dialogs
// kept as models that live between showings: the compression form (see
// compression.h), the voice-over encoding form and the volume form.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "compression.h"
#include "state.h"

namespace builder {

/// One entry of a family's method list.
struct MethodRow {
  const char* text;     ///< "QZ-6  8K"
  int kind;             ///< MethodKind
  const char* bitRate;  ///< the typical bit rate shown beside it, trailing blanks kept
};

/// The method list of family `target` (0 first, 1 second), in list order.
const std::vector<MethodRow>& MethodCatalogue(int target);

/// The bit-rate lines of the family, one a line (no line end after the last).
std::string BitRateText(int target);

/// `CmpType` of method list entry `text`: the text up to its first blank, or
/// the whole text when no blank follows its first character.
std::string CompressionMethodName(const std::string& text);
/// `CmpRate` of entry `text`: 16000 for "16K", 9300 for "9.3K", else 8000.
int CompressionMethodRate(const std::string& text);

/// The same for entry `index` of the compression form; "" and 8000 when the
/// form holds no such entry.
std::string CompressionMethodName(const CompressionForm& form, int index);
int CompressionMethodRate(const CompressionForm& form, int index);

/// The entry that shows a sound's method: "QZH" read as "QZ", then the first
/// entry that begins with the method and ends with the rate's ending; 0 when
/// none does.
int MethodEntryOf(const CompressionForm& form, const std::string& cmpType, int cmpRate);

/// Puts a sound's compression settings into the form (method entry, the
/// three lists, the three boxes).
void PresetCompressionForm(CompressionForm& form, const SoundEntry& sound);

/// Answer fields of the compression dialog, as the window reports them:
/// "method" (entry index), "dynRange", "preemphasis", "deemphasis" (list
/// positions), "postFilter", "silence", "normalize" ("1" checked, "0" not).
/// Fields the answer lacks leave the form as it was.
void ApplyCompressionAnswer(CompressionForm& form, const std::map<std::string, std::string>& values);
/// The form's state in those fields, for the window to show.
std::map<std::string, std::string> CompressionFormValues(const CompressionForm& form);

/// Loop codes of voice-over sounds.
inline constexpr const char* kLoopCodes[] = {"NL", "LE", "LA", "LO"};

/// `frmVOEncoding`: sample width and loop code. Kept between showings.
struct VoiceOverForm {
  bool fourBit = false;       ///< opt4Bit, else opt8Bit
  std::string loop = "NL";    ///< one of kLoopCodes
};

/// The voice-over `CmpType`: "4-BIT " or "8-BIT " and the loop code.
std::string VoiceOverCmpType(const VoiceOverForm& form);
/// Sets the form from a stored `CmpType`: 4-bit when it begins with "4";
/// the loop by its last two characters, "NL" for anything unknown.
void PresetVoiceOverForm(VoiceOverForm& form, const std::string& cmpType);
/// Answer fields "bits" ("4"/"8") and "loop" (a loop code).
void ApplyVoiceOverAnswer(VoiceOverForm& form, const std::map<std::string, std::string>& values);
std::map<std::string, std::string> VoiceOverFormValues(const VoiceOverForm& form);

/// The volume a text typed into the volume box stands for: the number it
/// begins with (0 when none), rounded half to even, clamped to 0..200.
int VolumeOfText(const std::string& text);

/// Whether a dialog's tag means cancel ("False" or empty).
bool IsCancelTag(const std::string& tag);

}  // namespace builder
