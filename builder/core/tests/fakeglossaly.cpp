// A stand-in for the lip-sync program in the builder's tests. Each run
// leaves a record in $FAKEGLOSSALY_DIR/call<k>/: its arguments one a line
// ("args"), its folder ("cwd"), and in batch mode copies of the list and of
// the waves it names. What it does comes from line k of
// $FAKEGLOSSALY_DIR/script (k counted from 1; a missing line is "track"):
//   track      batch: a track <wave root>.prj for each listed wave that exists;
//              edit: the track file named by its last argument is written
//   none       writes nothing
//   sleep <ms> waits, then does what "track" does
//   hang       waits until it is ended
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "trackfile.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A short track: the text line, an opening, a closing and the end word.
void WriteTrack(const fs::path& to, const std::string& text) {
  std::string out = text + "\n";
  uint16_t mask = trackfile::kSeed;
  for (uint16_t w : {trackfile::KeyWord(0, 10), trackfile::KeyWord(200, 80), trackfile::KeyWord(200, 0),
                     trackfile::kEndWord}) {
    const uint16_t x = static_cast<uint16_t>(w ^ mask);
    out += static_cast<char>(x & 0xFF);
    out += static_cast<char>(x >> 8);
    mask = trackfile::NextMask(mask);
  }
  std::ofstream(to, std::ios::binary) << out;
}

// The first word of a list line: bare, "quoted" or {braced}.
std::string FirstWord(const std::string& line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos) return "";
  const char open = line[i];
  if (open == '"' || open == '{') {
    const size_t end = line.find(open == '"' ? '"' : '}', i + 1);
    return line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
  }
  const size_t end = line.find_first_of(" \t\r", i);
  return line.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

}  // namespace

int main(int argc, char** argv) {
  const char* dirVar = std::getenv("FAKEGLOSSALY_DIR");
  if (!dirVar) {
    std::cerr << "fakeglossaly: FAKEGLOSSALY_DIR is not set\n";
    return 2;
  }
  const fs::path dir = dirVar;
  int k = 1;
  while (fs::exists(dir / ("call" + std::to_string(k)))) ++k;
  const fs::path rec = dir / ("call" + std::to_string(k));
  fs::create_directories(rec);
  {
    std::ofstream args(rec / "args", std::ios::binary);
    for (int a = 1; a < argc; ++a) args << argv[a] << "\n";
    std::ofstream(rec / "cwd", std::ios::binary) << fs::current_path().string();
  }
  std::string action = "track";
  {
    std::istringstream script(Read(dir / "script"));
    std::string line;
    for (int n = 1; std::getline(script, line); ++n)
      if (n == k && !line.empty()) action = line;
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  std::vector<std::string> waves;
  if (mode == "-batch" && argc > 2) {
    const std::string list = Read(argv[2]);
    std::ofstream(rec / "list", std::ios::binary) << list;
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
      const std::string wave = FirstWord(line);
      if (wave.empty()) continue;
      waves.push_back(wave);
      std::error_code ec;
      fs::copy_file(wave, rec / fs::path(wave).filename(), fs::copy_options::overwrite_existing, ec);
    }
  }
  if (action == "hang") {
    for (;;) pause();
  }
  if (action.rfind("sleep ", 0) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(action.c_str() + 6)));
    action = "track";
  }
  if (action != "track") return 0;
  if (mode == "-batch") {
    for (const std::string& wave : waves)
      if (fs::exists(wave)) WriteTrack(fs::path(wave).replace_extension(".prj"), "aligned " + wave);
  } else if (mode == "-edit" && argc > 3) {
    WriteTrack(argv[3], "edited " + std::string(argv[2]));
  }
  return 0;
}
