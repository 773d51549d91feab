/*
 * Holds the compression methods of each target and translates between a sound's settings, the
 * dialog's form and the string values the dialog exchanges. A method's text is also its data: the
 * first word gives the stored type and the ending gives the sample rate, so rewording a row
 * changes what gets read from it. A form is preset from a sound, sent out as a key-value map and
 * updated from the map that comes back, in which missing or unusable values leave the form as it
 * was.
 */
#include "methods.h"

#include <algorithm>
#include <cmath>

#include "numtext.h"

namespace builder {

namespace {

// Row order matters: the form's selection is an index, BitRateText lists the rates in the same
// order, and MethodEntryOf takes the first row that fits. Each text has to end in "8K", "9.3K" or
// "16K".
const std::vector<MethodRow> kKelvaneMethods = {
    {"QZL  8K", kMethodQZL, "2400 bps "},        {"QZM  8K", kMethodQZM, "4000 bps "},
    {"QZ-2  8K", kMethodQZ, "5000 bps "},        {"QZ-3  8K", kMethodQZ, "5700 bps "},
    {"QZ-4  8K", kMethodQZ, "6400 bps "},        {"QZ-5  8K", kMethodQZ, "7100 bps "},
    {"QZ-6  8K", kMethodQZ, "7800 bps "},        {"4-BIT ADPCM 8K", kMethodPCM, "30000 bps"},
    {"8-BIT PCM 8K", kMethodPCM, "58000 bps"},   {"QZ-2  9.3K", kMethodQZ, "5800 bps"},
    {"QZ-3  9.3K", kMethodQZ, "6600 bps"},       {"QZ-4  9.3K", kMethodQZ, "7400 bps"},
    {"QZ-5  9.3K", kMethodQZ, "8300 bps"},       {"QZ-6  9.3K", kMethodQZ, "9000 bps"},
    {"8-BIT PCM  9.3K", kMethodPCM, "68000 bps"}, {"QZW-2  16K", kMethodQZW, "8000 bps"},
    {"QZW-3  16K", kMethodQZW, "8700 bps"},      {"QZW-4  16K", kMethodQZW, "9400 bps"},
    {"QZW-5  16K", kMethodQZW, "10100 bps"},     {"QZW-6  16K", kMethodQZW, "10800 bps"},
};

// No row here ends in "9.3K", so in a form filled from this table a sound at 9300 finds no match
// and falls back to entry 0.
const std::vector<MethodRow> kOstrelMethods = {
    {"QZM  8K", kMethodQZM, "4000 bps "},         {"QZ-2  8K", kMethodQZ, "5000 bps "},
    {"QZ-3  8K", kMethodQZ, "5700 bps "},         {"QZ-4  8K", kMethodQZ, "6400 bps "},
    {"QZ-5  8K", kMethodQZ, "7100 bps "},         {"QZ-6  8K", kMethodQZ, "7800 bps "},
    {"4-BIT ADPCM 8K", kMethodPCM, "30000 bps"},  {"8-BIT PCM 8K", kMethodPCM, "60000 bps"},
    {"QZW-2  16K", kMethodQZW, "8000 bps"},       {"QZW-3  16K", kMethodQZW, "8700 bps"},
    {"QZW-4  16K", kMethodQZW, "9400 bps"},       {"QZW-5  16K", kMethodQZW, "10100 bps"},
    {"QZW-6  16K", kMethodQZW, "10800 bps"},      {"4-BIT ADCPM 16K", kMethodPCM, "60000 bps"},
    {"8-BIT PCM 16K", kMethodPCM, "120000 bps"},  {"QZP-6  16K", kMethodQZP, "20800 bps"},
    {"QZP-7  16K", kMethodQZP, "24000 bps"},      {"QZP-8  16K", kMethodQZP, "28000 bps"},
};

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The reverse of CompressionMethodRate; a rate other than 16000 or 9300 is treated as 8K.
std::string RateEnding(int rate) { return rate == 16000 ? "16K" : rate == 9300 ? "9.3K" : "8K"; }

// Leaves `out` alone when the key is missing, which is how a partial answer keeps the form's other
// values.
bool Field(const std::map<std::string, std::string>& values, const char* key, std::string* out) {
  auto it = values.find(key);
  if (it == values.end()) return false;
  *out = it->second;
  return true;
}

void SetIndex(const std::map<std::string, std::string>& values, const char* key, int count, int* target) {
  std::string v;
  if (!Field(values, key, &v)) return;
  double d = LeadingNumber(v);
  // The range is checked on the double, before the cast, because converting a value that doesn't
  // fit an int is undefined. NaN fails both comparisons. With a count of 3, 2.7 becomes 2, while 3
  // and -1 leave the old choice.
  if (d >= 0 && d < count) *target = static_cast<int>(d);
}

void SetBox(const std::map<std::string, std::string>& values, const char* key, bool* target) {
  std::string v;
  // A missing key keeps the box as it is, but a present value other than "1" clears it.
  if (Field(values, key, &v)) *target = v == "1";
}

}  // namespace

const std::vector<MethodRow>& MethodCatalogue(int target) {
  // Any target other than kOstrel gets the Kelvane table.
  return target == kOstrel ? kOstrelMethods : kKelvaneMethods;
}

std::string BitRateText(int target) {
  std::string out;
  for (const MethodRow& r : MethodCatalogue(target)) {
    if (!out.empty()) out += "\n";
    out += r.bitRate;
  }
  return out;
}

std::string CompressionMethodName(const std::string& text) {
  // The search starts at the second character, so a leading blank doesn't yield an empty name.
  // "QZ-3  8K" gives "QZ-3", and "8-BIT PCM 8K" gives "8-BIT".
  size_t blank = text.find(' ', 1);
  return blank == std::string::npos ? text : text.substr(0, blank);
}

int CompressionMethodRate(const std::string& text) {
  if (EndsWith(text, "16K")) return 16000;
  if (EndsWith(text, "9.3K")) return 9300;
  return 8000;
}

std::string CompressionMethodName(const CompressionForm& form, int index) {
  // Also covers the -1 that PresetCompressionForm sets for a form without methods.
  if (index < 0 || index >= static_cast<int>(form.methods.size())) return "";
  return CompressionMethodName(form.methods[index].text);
}

int CompressionMethodRate(const CompressionForm& form, int index) {
  if (index < 0 || index >= static_cast<int>(form.methods.size())) return 8000;
  return CompressionMethodRate(form.methods[index].text);
}

// Finds the row for a stored type and rate, the way back from CompressionMethodName and
// CompressionMethodRate. In the Kelvane table, "QZH-3" at 8000 is looked up as "QZ-3" with the
// ending "8K" and gives index 3.
int MethodEntryOf(const CompressionForm& form, const std::string& cmpType, int cmpRate) {
  std::string method = cmpType;
  if (method.rfind("QZH", 0) == 0) method.replace(0, 3, "QZ");
  const std::string ending = RateEnding(cmpRate);
  for (size_t i = 0; i < form.methods.size(); ++i) {
    const std::string& t = form.methods[i].text;
    // The type only has to begin the text. An empty type therefore fits any row, and the rate
    // alone decides.
    if (t.rfind(method, 0) == 0 && EndsWith(t, ending)) return static_cast<int>(i);
  }
  // Without a match the first row is chosen, and the caller can't tell this from a real hit on row
  // 0.
  return 0;
}

void PresetCompressionForm(CompressionForm& form, const SoundEntry& s) {
  // MethodEntryOf returns 0 even for an empty form, so that case is caught here and gets -1.
  form.selectedMethod = form.methods.empty() ? -1 : MethodEntryOf(form, s.CmpType, s.CmpRate);
  form.dynRange.selected = s.DynRangeCmp;
  form.preemphasis.selected = s.Preemphasis;
  form.deemphasis.selected = s.Deemphasis;
  form.postFilter.value = s.PostFilterEnable;
  form.silence.value = s.SilThresholding;
  form.normalize.value = s.Normalize;
}

// Reads the same keys that CompressionFormValues writes, so a key renamed in one has to be renamed
// in the other. The three-way choices accept 0 to 2.
void ApplyCompressionAnswer(CompressionForm& form, const std::map<std::string, std::string>& values) {
  SetIndex(values, "method", static_cast<int>(form.methods.size()), &form.selectedMethod);
  SetIndex(values, "dynRange", 3, &form.dynRange.selected);
  SetIndex(values, "preemphasis", 3, &form.preemphasis.selected);
  SetIndex(values, "deemphasis", 3, &form.deemphasis.selected);
  SetBox(values, "postFilter", &form.postFilter.value);
  SetBox(values, "silence", &form.silence.value);
  SetBox(values, "normalize", &form.normalize.value);
}

std::map<std::string, std::string> CompressionFormValues(const CompressionForm& f) {
  auto box = [](bool v) { return std::string(v ? "1" : "0"); };
  return {{"method", std::to_string(f.selectedMethod)},
          {"dynRange", std::to_string(f.dynRange.selected)},
          {"preemphasis", std::to_string(f.preemphasis.selected)},
          {"deemphasis", std::to_string(f.deemphasis.selected)},
          {"postFilter", box(f.postFilter.value)},
          {"silence", box(f.silence.value)},
          {"normalize", box(f.normalize.value)}};
}

// Builds texts such as "4-BIT LE". PresetVoiceOverForm reads them back by the first character and
// the last two, so both have to keep this layout.
std::string VoiceOverCmpType(const VoiceOverForm& form) {
  return std::string(form.fourBit ? "4-BIT " : "8-BIT ") + form.loop;
}

void PresetVoiceOverForm(VoiceOverForm& form, const std::string& cmpType) {
  form.fourBit = !cmpType.empty() && cmpType[0] == '4';
  std::string last = cmpType.size() >= 2 ? cmpType.substr(cmpType.size() - 2) : "";
  // A missing or unknown ending becomes "NL", so the form starts with a loop code in any case.
  form.loop = last == "LE" || last == "LA" || last == "LO" ? last : "NL";
}

void ApplyVoiceOverAnswer(VoiceOverForm& form, const std::map<std::string, std::string>& values) {
  std::string v;
  if (Field(values, "bits", &v)) form.fourBit = v == "4";
  if (Field(values, "loop", &v)) {
    for (const char* code : kLoopCodes) {
      // Only a listed code is taken over; any other value keeps the previous loop, whereas any
      // "bits" value other than "4" means 8 bit.
      if (v == code) form.loop = v;
    }
  }
}

std::map<std::string, std::string> VoiceOverFormValues(const VoiceOverForm& form) {
  return {{"bits", form.fourBit ? "4" : "8"}, {"loop", form.loop}};
}

int VolumeOfText(const std::string& text) {
  // Rounds first, halves to even, then limits to 0 to 200 while still a double, so a huge number
  // never reaches the cast. 12.5 gives 12, 250 gives 200 and -3 gives 0.
  double v = RoundHalfEven(LeadingNumber(text));
  if (!(v > 0)) return 0;  // also NaN
  return v > 200 ? 200 : static_cast<int>(v);
}

// A dialog closed without an answer leaves an empty tag, which counts as Cancel just as "False"
// does.
bool IsCancelTag(const std::string& tag) { return tag == "False" || tag.empty(); }

}  // namespace builder
