// The program's version as the build gives it, and the texts made from it.
#pragma once

#include <string>

namespace builder {

struct BuilderState;

/// Product name at the head of the version texts.
inline constexpr const char* kProductName = "Quenlar Sonaplex";

/// "major.minor.revision" of this build.
std::string ProgramVersion();

/// The product name and version followed by the maker's notice: the status
/// pane's text and the "[Copyright]" value of saved projects.
std::string MakeVersionTitle();

/// The about box's product line: the name and " (release: major.minor.revision)".
std::string AboutProductLine();

/// The about box's notices: the legal notice, an empty line, the trademark notice.
std::string AboutNotices();

/// Sets `VersionTitle` and `ProgramVersion` of the state from the build.
void SetVersionTexts(BuilderState& state);

}  // namespace builder
