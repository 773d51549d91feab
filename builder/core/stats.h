// The statistics of the compressed sounds: how many, how long, how large,
// and the bit rate, for the selected or the check-marked sounds.
#pragma once

#include <string>

namespace builder {

struct Builder;

/// The text of `frmInfo` for the current sounds whose rows are selected
/// (`checked` false) or that are check-marked (`checked` true).
std::string StatsText(Builder& b, bool checked);

/// The "StatsSelected" and "StatsChecked" commands: `frmInfo`, modal.
void ShowStatsSelected(Builder& b);
void ShowStatsChecked(Builder& b);

}  // namespace builder
