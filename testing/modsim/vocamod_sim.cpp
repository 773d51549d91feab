// vocamod-sim: the simulated module on a pseudo-terminal, for runs of the
// configurator in its own process. Prints "pty <path>", answers until
// SIGTERM or SIGINT, then writes what the module holds and the bytes that
// passed to the dump file (and on SIGUSR1 without ending).
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "modsim.h"

namespace {

int Usage() {
  std::fputs("usage: vocamod-sim [--board controller] CONTENT DUMP\n"
             "--board controller: the module behind a robot controller running its bridge program.\n"
             "CONTENT: the module's content as text; lines \"answer LETTER REPLY [MS]\" queue the answers of\n"
             "training (t) and recognition (d, i), after MS milliseconds.\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  modsim::Board board;
  if (argc == 5 && std::string(argv[1]) == "--board" && std::string(argv[2]) == "controller") {
    board.kind = modsim::Board::Controller;
    argv += 2;
    argc -= 2;
  }
  if (argc != 3) return Usage();
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vocamod-sim: cannot read %s\n", argv[1]);
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  // Answers are the simulator's, not the module's content.
  std::string content_text, line;
  std::vector<std::tuple<char, std::string, int>> answers;
  std::istringstream lines(text.str());
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key, letter, reply;
    int ms = 0;
    if (words >> key && key == "answer") {
      if (!(words >> letter >> reply) || letter.size() != 1 || (words >> ms && ms < 0)) {
        std::fprintf(stderr, "vocamod-sim: bad answer line: %s\n", line.c_str());
        return 2;
      }
      answers.emplace_back(letter[0], reply, ms);
      line.clear();
    }
    content_text += line + "\n";
  }
  modsim::Content content;
  std::string err;
  if (!modsim::ParseContent(content_text, &content, &err)) {
    std::fprintf(stderr, "vocamod-sim: %s: %s\n", argv[1], err.c_str());
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGUSR1);
  // Blocked before the simulator's thread starts, so that only sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  modsim::ModuleSim sim(content, board, false);
  for (const auto& [letter, reply, ms] : answers) sim.QueueResult(letter, reply, ms);
  std::printf("pty %s\n", sim.Path().c_str());
  std::fflush(stdout);
  // SIGUSR1 writes the dump and goes on: a test's way to watch the module.
  for (;;) {
    int sig = 0;
    sigwait(&stop, &sig);
    std::string dump = modsim::FormatContent(sim.Snapshot()) + "trace " + sim.Trace(false) + "\n";
    if (board.kind != modsim::Board::None) dump += "heard " + sim.Heard() + "\n";
    for (const std::string& v : sim.Violations()) dump += "violation " + v + "\n";
    std::string part = std::string(argv[2]) + ".part";
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << dump;
    out.close();
    if (!out || std::rename(part.c_str(), argv[2]) != 0) {
      std::fprintf(stderr, "vocamod-sim: cannot write %s\n", argv[2]);
      return 1;
    }
    if (sig != SIGUSR1) break;
  }
  return 0;
}
