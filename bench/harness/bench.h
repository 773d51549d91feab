// Benchmarks: time our code and a reference tool on the same input in one run
// and print the ratio, so the figure means the same on any machine.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

/// Wall-clock times of repeated runs.
struct Timing {
  double best = 0;    ///< seconds, fastest run
  double median = 0;  ///< seconds
  int runs = 0;
};

/// Times `fn` `runs` times.
Timing TimeFunction(const std::function<void()>& fn, int runs);

/// The fewest CPU seconds of `runs` quiet runs of a command (CpuSeconds); ends the
/// benchmark with a message when the command fails.
double BestCpuSeconds(const std::vector<std::string>& argv, const std::string& cwd, int runs);
/// The same for user CPU alone (for commands whose page faults vary more than what is measured).
double BestUserCpuSeconds(const std::vector<std::string>& argv, const std::string& cwd, int runs);

/// Writes `name` in `dir`: a sentence of speech said by espeak-ng, as raw 16-bit
/// samples at `rate` made by sox without dither, repeated to `seconds`. False
/// (with a message) when either tool is missing or fails.
bool SpeechRaw(const std::string& dir, const std::string& name, int rate, int seconds);

/// Times a command (an argument vector, never a shell line) run in `cwd` with its
/// output discarded. Ends the benchmark with a message when the command fails.
Timing TimeCommand(const std::vector<std::string>& argv, const std::string& cwd, int runs);

/// Runs a command once, quietly; false when it cannot start or exits non-zero.
bool RunQuiet(const std::vector<std::string>& argv, const std::string& cwd);

/// CPU seconds (user + system) of one quiet run of a command in `cwd`, as the
/// kernel counts them for the child; -1 when it cannot start or exits non-zero.
double CpuSeconds(const std::vector<std::string>& argv, const std::string& cwd);
/// CpuSeconds, ending the benchmark with a message when the command fails.
double CheckedCpuSeconds(const std::vector<std::string>& argv, const std::string& cwd);
/// User CPU seconds of one quiet run (as CpuSeconds).
double UserCpuSeconds(const std::vector<std::string>& argv, const std::string& cwd);

/// Prints our timing, the reference's and their ratio (ours / reference; below 1
/// means we are faster).
void Report(const std::string& what, const Timing& ours, const std::string& reference_name,
            const Timing& reference);

/// "goal: at least <goal>, met" or "..., missed" for a ratio (higher is better);
/// "no goal" when `goal` is 0.
std::string Goal(double ratio, double goal);

/// The built program `name`: in the bin folder beside the folder of this
/// benchmark's executable (found from the executable itself, so any working
/// folder and any way of starting it do).
std::string BuiltProgram(const std::string& name);

/// A fresh scratch folder for a benchmark's files, removed at exit.
std::string ScratchDir();

/// The median of a non-empty set of times (the mean of the middle two of an even count).
double Median(std::vector<double> t);
/// The least of a non-empty set of times.
double Least(const std::vector<double>& t);

/// Each command once untimed, so that every timed run finds its input cached
/// and its output there to replace; then `rounds` rounds in which they take
/// turns in order, so that a busy moment of the machine falls on all. Gives
/// each command's CPU seconds of its timed runs; ends the benchmark when one fails.
std::vector<std::vector<double>> TakeTurns(const std::vector<std::vector<std::string>>& commands,
                                           const std::string& cwd, int rounds);

/// The same for measures that give their own figure (a rate a program reports, say):
/// each once unrecorded, then `rounds` rounds in turns; each measure's figures.
std::vector<std::vector<double>> TakeTurns(const std::vector<std::function<double()>>& measures, int rounds);

/// Number of runs: BENCH_RUNS from the environment, else `fallback`.
int Runs(int fallback);

}  // namespace bench
