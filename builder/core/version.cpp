/*
 * Builds the version texts from the SONAPLEX_VERSION macro, without which compilation stops; the
 * title, the about line and the state all take the number through `ProgramVersion`, so they agree.
 */
#include "version.h"

#include "state.h"

#ifndef SONAPLEX_VERSION
#error "the build must define SONAPLEX_VERSION"
#endif

namespace builder {

std::string ProgramVersion() { return SONAPLEX_VERSION; }

std::string MakeVersionTitle() {
  return std::string(kProductName) + " " + ProgramVersion() + " - Copyright Quenlar";
}

std::string AboutProductLine() { return std::string(kProductName) + " (release: " + ProgramVersion() + ")"; }

std::string AboutNotices() {
  return "This program is provided as is, without warranty of any kind. Sound tables it builds may be "
         "used in products with the maker's chips.\n\n"
         "Quenlar, Sonaplex, Kelvane, Tolvar and Tarnwick are trademarks of Quenlar.";
}

void SetVersionTexts(BuilderState& state) {
  state.VersionTitle = MakeVersionTitle();
  state.ProgramVersion = ProgramVersion();
}

}  // namespace builder
