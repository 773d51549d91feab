/*
 * lexicon.h --
 *
 *	Pronunciation lexicons and the letter-rule learner: loading with
 *	pseudo-phoneme substitution, letter-by-phoneme statistics, alignment of
 *	letters with phonemes (one phoneme or the null phoneme per letter) and
 *	greedy training of one letter's ordered rule list.
 */
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct Lexicon {
  std::vector<int> letters;         ///< code points; 0 is "_", the null letter
  std::vector<std::string> phones;  ///< 0 is "_", the null phoneme; pseudo-phonemes last
  int npseudo = 0;
  std::vector<std::vector<uint8_t>> wordLetters, wordPhones;
  std::vector<std::vector<uint8_t>> expansions;  ///< per pseudo-phoneme, ended by 255
  bool hasStats = false;
  std::vector<float> substitution, silence;  ///< letters x phones, log-probabilities
  float Sub(int l, int p) const { return substitution[l * phones.size() + p]; }
  float Sil(int l, int p) const { return silence[l * phones.size() + p]; }
};

/// Progress and diagnostic text for the standard error channel.
using Lexicon_Sink = std::function<void(const std::string &)>;

/*
 * Loads alternating words and pronunciations (each a list of phoneme names,
 * already split); pseudo-phonemes are {name, expansion} with their text.
 * False with the message.
 */
struct Lexicon_Pseudo {
  std::string name, text;
  std::vector<std::string> expansion;
};
bool Lexicon_Load(Lexicon *lex, const std::vector<std::pair<std::string, std::vector<std::string>>> &words,
                  const std::vector<Lexicon_Pseudo> &pseudo, std::string *err);
void Lexicon_Stats(Lexicon *lex);
/// The average score of the aligned words; false with the message, the lexicon unchanged.
bool Lexicon_Align(Lexicon *lex, const Lexicon_Sink &progress, double *average, std::string *err);

/// A learned rule: the context (boundary as the letter count) around the letter, and the phoneme.
struct Lexicon_Rule {
  int left = 0;
  std::vector<int> context;
  int phone = 0;
};
struct Lexicon_TrainResult {
  long wrong = 0, right = 0;
  std::vector<std::string> rules;  ///< the createg2p text form, general rules first
};
/*
 * Learns the rules of one letter. update is called after each rule with the
 * window limit, the winning count, wrong, right and the rule list so far;
 * false from it stops with its error.
 */
using Lexicon_Update = std::function<bool(int limit, long count, long wrong, long right,
                                          const std::vector<std::string> &rules)>;
bool Lexicon_Train(const Lexicon &lex, const std::string &grapheme, int windowsz, int maxsz,
                   const std::vector<std::pair<std::string, std::string>> *initRules, const Lexicon_Sink &progress,
                   const Lexicon_Update &update, Lexicon_TrainResult *result, std::string *err);

/// UTF-8 of one code point.
std::string Lexicon_Utf8(int c);
