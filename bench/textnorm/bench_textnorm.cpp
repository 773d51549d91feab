// textnorm normalize, token by token with the shipped English rules, against
// Python's re.sub applying the same rules (as textnorm print gives them) to the
// same 20,000 mixed tokens in the same run; goal: ours at most half its time.
// Then the rule set's guarantee over every wamerican word and its variants:
// every output within the letter-to-sound graphemes and blanks.
#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "rtcl.h"
#include "tnpkg.h"

namespace {

// Shared by Eval and main. It is null until main creates it, so Eval must not be called before
// that.
Tcl_Interp *interp = nullptr;

// Runs a script at global level, so variables set by one call, such as c and rt, are there for the
// next. A Tcl error ends the program, so callers need no check. The returned string is a copy and
// outlives the interpreter's next result.
std::string Eval(const std::string &script) {
  if (Tcl_Eval(interp, script.c_str()) != TCL_OK) {
    fprintf(stderr, "bench_textnorm: %s\n", Tcl_GetStringResult(interp));
    exit(1);
  }
  return Tcl_GetStringResult(interp);
}

// Takes the lines as they stand, apostrophes and accented letters included, since the last check
// in main has to hold for each of them.
std::vector<std::string> Words() {
  std::ifstream dict("/usr/share/dict/american-english");
  if (!dict) {
    fprintf(stderr, "bench_textnorm: /usr/share/dict/american-english missing (install wamerican)\n");
    exit(1);
  }
  std::vector<std::string> words;
  for (std::string w; std::getline(dict, w);) words.push_back(w);
  return words;
}

// Words as a text has them, with numbers, amounts, dates, times and addresses among them.
std::vector<std::string> Tokens(const std::vector<std::string> &words, int n) {
  // The fixed seed gives the same tokens in each run over the same word list, so timings of
  // separate runs can be compared.
  std::mt19937 rng(20000);
  // The first digit is drawn from 1 to 9, so there is no leading zero and the length is exactly
  // `digits`: num(4) lies between 1000 and 9999.
  auto num = [&](int digits) {
    std::string s = std::to_string(1 + rng() % 9);
    while (static_cast<int>(s.size()) < digits) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  const char *fixed[] = {"Mr.", "Dr.", "St.", "U.S.A.", "etc.", "NBC", "e.g.", "Hwy", "I-95", "C++", "a&b"};
  std::vector<std::string> out;
  while (static_cast<int>(out.size()) < n) {
    // Kinds 0 to 7 are the special forms, one in twenty each; 8 to 19 fall to the default, so
    // about 60% of the tokens are plain words.
    int kind = rng() % 20;
    const std::string &w = words[rng() % words.size()];
    switch (kind) {
      case 0: out.push_back(num(1 + rng() % 9)); break;
      case 1: out.push_back("$" + num(1 + rng() % 4) + "." + num(2)); break;
      // The day stops at 28 so that it exists in each month.
      case 2: out.push_back(std::to_string(1 + rng() % 12) + "/" + std::to_string(1 + rng() % 28) + "/" + num(4)); break;
      case 3: out.push_back(std::to_string(1 + rng() % 12) + ":" + num(2).substr(0, 1) + "5pm"); break;
      case 4: out.push_back(std::to_string(1 + rng() % 100) + (rng() % 2 ? "th" : "st")); break;
      // The 11 is the length of fixed and has to change with it, or entries are missed or read
      // past the end.
      case 5: out.push_back(fixed[rng() % 11]); break;
      case 6: out.push_back("www." + w + ".com"); break;
      case 7: out.push_back(std::string(1, static_cast<char>(toupper(w[0]))) + w.substr(1) + ","); break;
      default: out.push_back(w); break;
    }
  }
  return out;
}

// Accepts a to z, apostrophe, hyphen and single blanks between words. "mister smith" passes; a
// blank at either end, two in a row, a capital, a digit or a byte of an accented letter fails. The
// empty string passes.
bool Graphemes(const std::string &s) {
  if (!s.empty() && (s.front() == ' ' || s.back() == ' ')) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!((c >= 'a' && c <= 'z') || c == '\'' || c == '-' || c == ' ')) return false;
    if (c == ' ' && i + 1 < s.size() && s[i + 1] == ' ') return false;
  }
  return true;
}

}  // namespace

int main() {
  // Tcl wants this call before an interpreter is created. The environment is set before the
  // packages are initialised, so whatever they read from it is already in place.
  Tcl_FindExecutable(nullptr);
  setenv("MARVISH_EXEC_PREFIX", "/nonexistent", 1);
  setenv("MARVISH_CONTAINER_PATH", CNTR_GENERATED, 1);
  interp = Tcl_CreateInterp();
  if (Rtcl_Init(interp) != TCL_OK || Textnorm_Init(interp) != TCL_OK) {
    fprintf(stderr, "bench_textnorm: %s\n", Tcl_GetStringResult(interp));
    return 1;
  }
  std::string dir = bench::ScratchDir();
  int runs = bench::Runs(3);
  // The braces keep Tcl from substituting in the path. The sourced file has to set tnorm_rules. c
  // keeps the rule set for the later print calls, rt what init makes of it for normalize.
  Eval(std::string("source {") + TNORM_RULES + "}; set rt [textnorm init [set c [textnorm create $tnorm_rules]]]");

  std::vector<std::string> words = Words();
  std::vector<std::string> tokens = Tokens(words, 20000);
  // The token objects are made ahead so that creating them is not timed. Each holds a reference of
  // its own, or evaluating the command could free it before the next pass.
  std::vector<Tcl_Obj *> objs;
  for (const std::string &t : tokens) {
    objs.push_back(Tcl_NewStringObj(t.c_str(), -1));
    Tcl_IncrRefCount(objs.back());
  }
  // The first four words stay the same and slot 4 takes the token. Evaluating a word array skips
  // Tcl's parser, so a token such as $12.50 needs no quoting and the time is that of the command
  // itself.
  Tcl_Obj *cmd[5] = {Tcl_NewStringObj("textnorm", -1), Tcl_NewStringObj("normalize", -1),
                     Tcl_NewStringObj(Eval("set rt").c_str(), -1), Tcl_NewStringObj("--", -1), nullptr};
  for (int i = 0; i < 4; ++i) Tcl_IncrRefCount(cmd[i]);
  std::vector<std::string> ours(tokens.size());
  bench::Timing mine = bench::TimeFunction([&] {
    for (size_t i = 0; i < objs.size(); ++i) {
      cmd[4] = objs[i];
      if (Tcl_EvalObjv(interp, 5, cmd, 0) != TCL_OK) {
        fprintf(stderr, "bench_textnorm: %s\n", Tcl_GetStringResult(interp));
        exit(1);
      }
      Tcl_Obj *first;
      // The output is the first element of the result list. It is copied at once, because the next
      // evaluation replaces the result.
      Tcl_ListObjIndex(nullptr, Tcl_GetObjResult(interp), 0, &first);
      ours[i] = Tcl_GetString(first);
    }
  }, runs);

  // The same rules as printed, for Python.
  std::string rules = Eval("set out {}; foreach n [textnorm print $c] { lassign [textnorm print $c $n] name from to; "
                           "append out $from \\t $to \\n }; set out");
  {
    // The block closes both files, so their contents are written out before Python reads them.
    std::ofstream f(dir + "/rules.txt", std::ios::binary);
    f << rules;
    std::ofstream t(dir + "/tokens.txt", std::ios::binary);
    // Newlines go between tokens and not after the last, so splitting the file on newlines gives
    // no extra empty token.
    for (size_t i = 0; i < tokens.size(); ++i) t << (i ? "\n" : "") << tokens[i];
  }
  // The reference reports its own loop times; its start-up is not counted.
  if (!bench::RunQuiet({PYTHON3, RESUB, dir + "/rules.txt", dir + "/tokens.txt", std::to_string(runs),
                        dir + "/resub.txt", dir + "/resub.times"},
                       dir)) {
    fprintf(stderr, "bench_textnorm: the re.sub reference failed\n");
    return 1;
  }
  bench::Timing ref;
  {
    // The script's times file is read as the best time, then the median.
    std::ifstream f(dir + "/resub.times");
    f >> ref.best >> ref.median;
    ref.runs = runs;
  }
  bench::Report("textnorm normalize, 20,000 tokens, " + Eval("llength [textnorm print $c]") + " rules", mine,
                "re.sub", ref);
  // Lines are paired with tokens by position; if the file is short, the remaining tokens count as
  // different. The figure is only reported and does not touch the exit status.
  int same = 0;
  {
    std::ifstream f(dir + "/resub.txt", std::ios::binary);
    std::string line;
    for (size_t i = 0; i < tokens.size() && std::getline(f, line); ++i) same += line == ours[i];
  }
  printf("  re.sub gives our output for %d of %zu tokens (it does not retry a rule where it has just applied)\n",
         same, tokens.size());
  // Compares the best times: against 1.0 s for re.sub, 0.5 s or less meets the goal. A miss is
  // printed but does not fail the program.
  printf("  goal: ratio at most 0.50: %s\n", mine.best <= 0.5 * ref.best ? "met" : "missed");

  // Every word of the word list, as it stands, capitalised with a comma, and quoted with a period.
  int bad = 0;
  size_t n = 0;
  for (const std::string &w : words) {
    std::string cap = w;
    cap[0] = static_cast<char>(toupper(static_cast<unsigned char>(cap[0])));
    // For cat these are cat, then Cat with a comma, then cat with a period inside double quotes.
    for (const std::string &t : {w, cap + ",", "\"" + w + ".\""}) {
      Tcl_Obj *word = Tcl_NewStringObj(t.c_str(), -1);
      Tcl_IncrRefCount(word);
      cmd[4] = word;
      if (Tcl_EvalObjv(interp, 5, cmd, 0) != TCL_OK) ++bad;
      Tcl_Obj *first;
      Tcl_ListObjIndex(nullptr, Tcl_GetObjResult(interp), 0, &first);
      // The count rises only when the check fails, and the token is printed only while the count
      // is at most five, so a broken rule does not flood the output.
      if (!Graphemes(Tcl_GetString(first)) && ++bad <= 5) printf("  outside the graphemes: \"%s\"\n", t.c_str());
      // cmd[4] now points to a released object; the next round sets it again before evaluating.
      Tcl_DecrRefCount(word);
      ++n;
    }
  }
  printf("every wamerican word and two variants (%zu tokens): %d outputs outside the graphemes\n", n, bad);
  // Only the grapheme check decides the exit status; the speed does not.
  return bad ? 1 : 0;
}
