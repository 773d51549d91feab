// The outside programs the builder's compression runs, in the form this
// system gives them.
#pragma once

#include <string>
#include <vector>

namespace builder {

/// The QZP chain's Speex-format encoder, "tolvar\spexpress.exe -w --quality q
/// <raw> <spx>", as an argument vector: a program of that name in
/// BinFolder()/tolvar (a user's own) with those arguments when there is one,
/// else "speexenc -w --quality q --rate 16000 --le <raw> <spx>", found as every
/// tool is (the bin folder first, then PATH). The raw input holds 16 kHz 16-bit
/// little-endian samples, as the QZP preprocessor writes them.
std::vector<std::string> SpeexEncoderArgs(const std::string& quality, const std::string& raw, const std::string& spx);

}  // namespace builder
