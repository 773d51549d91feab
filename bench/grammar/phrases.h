// The benchmarks' phrase lists: five words each, drawn (seeded) from words both lexicons know.
#pragma once

#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// Words that both lexicons know.
const char *const kWords[] = {"the",   "cat",   "sat",   "on",    "mat",   "red",   "blue",  "green", "house",
                              "water", "light", "music", "table", "door",  "open",  "close", "play",  "stop",
                              "left",  "right", "up",    "down",  "turn",  "show",  "me",    "my",    "your",
                              "new",   "old",   "big",   "small", "car",   "day",   "night", "call",  "home",
                              "work",  "time",  "good",  "one"};

inline std::vector<std::string> Phrases(int n) {
  std::mt19937 rng(7);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string p;
    for (int k = 0; k < 5; ++k) p += (k ? " " : "") + std::string(kWords[rng() % std::size(kWords)]);
    out.push_back(p);
  }
  return out;
}

}  // namespace
