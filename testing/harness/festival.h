// festival's token expansion, the second opinion on text normalisation.
#pragma once

#include <string>
#include <vector>

namespace th {

/// The words festival's text analysis makes of each token (its Word relation
/// after tokenisation), lower case, "and" and punctuation left out. Empty and a
/// test failure when festival is missing or fails.
std::vector<std::string> FestivalWords(const std::vector<std::string>& tokens);

}  // namespace th
