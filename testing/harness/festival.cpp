/*
 * Asks festival how it reads each token by running one batch script in a temporary folder, then
 * turns each printed word list back into a plain string.
 */
#include "festival.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "harness.h"

namespace th {

std::vector<std::string> FestivalWords(const std::vector<std::string>& tokens) {
  std::string festival = RequireTool("festival", "festival");
  if (festival.empty()) return {};
  TempDir dir;
  std::string script = "(define (words tok) (let ((u (eval (list 'Utterance 'Text tok)))) (Initialize u) (Text u) "
                       "(Token_POS u) (Token u) (format t \"%l\\n\" (mapcar item.name (utt.relation.items u 'Word)))))\n";
  for (const std::string& t : tokens) script += "(words \"" + t + "\")\n";
  dir.Write("words.scm", script);
  RunResult r = Run(festival, {"--batch", "words.scm"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status != 0) return {};
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  std::string line;
  // Stops at the number of tokens, so that further output is not taken for an answer; too few
  // lines fail the check below.
  while (out.size() < tokens.size() && std::getline(lines, line)) {
    // ("three" "dollars" ...) to lower-case words.
    std::string theirs, word;
    bool in = false;
    for (char c : line) {
      if (c == '"') {
        // A closing quote ends a word, and words without a letter are dropped: ("three" "and"
        // "dollars" ".") gives "three dollars".
        if (in && word != "and" && std::any_of(word.begin(), word.end(), [](char ch) { return isalpha(ch); }))
          theirs += (theirs.empty() ? "" : " ") + word;
        in = !in;
        word.clear();
      } else if (in) {
        word += static_cast<char>(tolower(static_cast<unsigned char>(c)));
      }
    }
    out.push_back(theirs);
  }
  EXPECT_EQ(out.size(), tokens.size()) << "festival gave fewer lines than tokens";
  return out;
}

}  // namespace th
