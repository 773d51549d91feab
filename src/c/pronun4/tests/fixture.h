// A small model record for the text layer: blanks, a capital map, expressions.
#pragma once

#include <string>
#include <vector>

#include "pronun3.h"

// The record m points into this object's own vectors and strings, so it is valid only while the
// object lives.
struct TextModel {
  std::vector<int32_t> alphabet, white, upper, lower;
  std::vector<uint16_t> names;
  std::string pool, texts[PRONUN3_TEXTS];
  Pronun3_Constant m{};

  /// texts: sentence, phrase, word expressions, then the packed lists as given (NULs inside).
  explicit TextModel(std::vector<std::string> exps = {}, std::string phonemes = "") {
    // Blank and "#" take symbols 0 and 1, so "a" is 2 and "z" is 27.
    for (int32_t c : {' ', '#'}) alphabet.push_back(c);
    for (int32_t c = 'a'; c <= 'z'; ++c) alphabet.push_back(c);
    alphabet.push_back('\'');
    white = {' ', '\t', '\n'};
    for (int32_t c = 'A'; c <= 'Z'; ++c) upper.push_back(c), lower.push_back(c + 32);
    upper.push_back(0xC9), lower.push_back(0xE9);  // É é
    for (size_t i = 0; i < exps.size() && i < PRONUN3_TEXTS; ++i) texts[i] = exps[i];
    // Nine reserved names come first, which puts the first name in phonemes at symbol 9.
    std::string all = "* # [ ] ( ) | .pau .any " + phonemes;
    size_t at = 0;
    while (at < all.size()) {
      size_t sp = all.find(' ', at);
      if (sp == std::string::npos) sp = all.size();
      if (sp > at) {
        // The offset is noted before the name is appended: "*" is at 0, "#" at 2, "[" at 4.
        names.push_back(static_cast<uint16_t>(pool.size()));
        pool += all.substr(at, sp - at);
        pool.push_back(0);
      }
      at = sp + 1;
    }
    // Pointers are taken only once the vectors and the pool are filled, since growth would move
    // their storage.
    m.nalphabet = static_cast<uint16_t>(alphabet.size());
    m.alphabet = alphabet.data();
    m.nwhite = static_cast<uint16_t>(white.size());
    m.white = white.data();
    m.ncase = static_cast<uint16_t>(upper.size());
    m.upper = upper.data();
    m.lower = lower.data();
    m.nphonemes = static_cast<uint16_t>(names.size());
    m.names = names.data();
    m.pool = pool.data();
    m.poolSize = static_cast<int32_t>(pool.size());
    for (int i = 0; i < PRONUN3_TEXTS; ++i) {
      // The three plain expressions get their NUL here, and textSize counts it. An empty one keeps
      // size 0.
      if (i < 3 && !texts[i].empty()) texts[i].push_back(0);
      m.textSize[i] = static_cast<uint16_t>(texts[i].size());
      m.texts[i] = texts[i].data();
    }
  }
  // A copy's m would still point into the object it was copied from.
  TextModel(const TextModel &) = delete;
};
