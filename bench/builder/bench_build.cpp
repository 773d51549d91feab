// The first family's build of a large project: 1,000 compressed sounds (one
// real encoder source of three seconds of speech, once per sound), built by
// the core over window fakes. In the same run:
//  - the whole linkable build against the assembler on the module it wrote
//    plus the linker placing its object module with a test application
//    (goal: at most 1.5 times as long);
//  - the build's own work (an assembler that does nothing) against the
//    assembler's run (goal: at most half);
//  - the binary build against the assembler's run (goal: at most as long);
//  - the build's own work for 2,000 sounds against 1,000 (goal: at most 2.1
//    times, linear).
// BENCH_SOUNDS sets another number of sounds, BENCH_RUNS the rounds (3).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"
#include "core/builder.h"
#include "core/kelvanebuild.h"
#include "core/runner.h"
#include "fakes/fakes.h"

namespace fs = std::filesystem;

namespace {

struct Project {
  std::string root;
  builder::fakes::FakeBuilder fb;

  Project(const std::string& dir, const std::string& source, int sounds) : root(dir) {
    fs::create_directories(root + "/proj/demo_cmp");
    builder::ProjectState& p = fb.b.st.Project;
    builder::ResetProjectSettings(p, 0);
    p.ProjectFile = root + "/proj/demo.qxp";
    p.AddressSpace = "CONST", p.LinkAddressBottom = "0", p.AlignSize = 1;
    fb.ui.onDialog = [](const builder::DialogRequest& r) { return builder::DialogAnswer{"OK", r.values}; };
    for (int k = 0; k < sounds; ++k) {
      builder::SoundEntry s;
      s.Handle = k + 1, s.Checked = true, s.CmpCurrent = true, s.Volume = 90;
      s.LabelName = "s" + std::to_string(k);
      s.CmpType = "QZH-4", s.CmpRate = 8000, s.CmpSize = 1800, s.CmpBPS = 4800;
      s.CmpName = root + "/proj/demo_cmp/" + s.LabelName + "_1.mca";
      fs::copy_file(source, s.CmpName, fs::copy_options::overwrite_existing);
      fb.b.st.Sounds.Append(s);
    }
  }
  void Build(bool binary) {
    fb.b.st.Project.BinaryOutput = binary;
    builder::BuildKelvaneProject(fb.b, nullptr);
  }
};

bench::Timing Sum(const bench::Timing& a, const bench::Timing& b) {
  return {a.best + b.best, a.median + b.median, a.runs};
}

// The assembler in the project's bin folder: the real one, or one that does nothing.
void UseAssembler(const std::string& bin, const std::string& program) {
  fs::remove(bin + "/asmolder");
  fs::create_symlink(program, bin + "/asmolder");
}

}  // namespace

int main() {
  const int runs = bench::Runs(3);
  const char* env = std::getenv("BENCH_SOUNDS");
  const int sounds = env && std::atoi(env) > 0 ? std::atoi(env) : 1000;
  const std::string dir = bench::ScratchDir();
  const std::string bin = dir + "/app/bin";
  fs::create_directories(bin);
  builder::SetAppFolder(dir + "/app");
  const std::string asmolder = bench::BuiltProgram("asmolder");
  UseAssembler(bin, asmolder);

  if (!bench::SpeechRaw(dir, "speech.raw", 8000, 1)) return 1;
  if (!bench::RunQuiet({bench::BuiltProgram("quadrel"), "-c1", "-h4", "-s", "#section#", "-n", "#label#",
                        "speech.raw", "speech.mca"},
                       dir))
    return 1;
  Project one(dir + "/one", dir + "/speech.mca", sounds);

  const bench::Timing linkable = bench::TimeFunction([&] { one.Build(false); }, runs);
  const std::string proj = one.root + "/proj";
  if (!fs::exists(proj + "/DEMO.MCO")) {
    std::fprintf(stderr, "the build made no object module\n");
    return 1;
  }
  // The references on what the build wrote: the module assembled again, and
  // its object module placed with a test application and the library's symbols.
  fs::create_directories(dir + "/ref");
  fs::copy_file(proj + "/DEMO.MCA", dir + "/ref/TEMP.MCA");
  const bench::Timing assemble = bench::TimeCommand({asmolder, "TEMP.MCA"}, dir + "/ref", runs);
  std::ofstream(proj + "/lib.mca") << " .PUBLIC _USE_QZH_\n .PUBLIC _USE_QZM_\n .PUBLIC _USE_PCM_\n .PUBLIC QZCB\n"
                                      " .RSEG LIBSEG, const\n_USE_QZH_:\n_USE_QZM_:\n_USE_PCM_:\nQZCB:\n .dcb 0\n .end\n";
  if (!bench::RunQuiet({asmolder, "lib.mca"}, proj)) return 1;
  std::ofstream(proj + "/app.bin", std::ios::binary) << std::string(0x3000, '\x5a');
  std::ofstream(proj + "/temp_.cfl") << "-e\r\n-m DEMO.map\r\n-i app.bin\r\n-r lib.mco\r\n-p 4000h -a DEMO.MCO\r\n"
                                        "-h DEMO.hex\r\n";
  const bench::Timing link = bench::TimeCommand({bench::BuiltProgram("imagesmith"), "@temp_.cfl"}, proj, runs);
  const bench::Timing tools = Sum(assemble, link);
  bench::Report("linkable build of " + std::to_string(sounds) + " sounds", linkable, "asmolder + imagesmith", tools);
  std::printf("  %s (at most 1.5 times the tools)\n", bench::Goal(tools.best / linkable.best, 1 / 1.5).c_str());

  UseAssembler(bin, "/bin/true");
  const bench::Timing own = bench::TimeFunction([&] { one.Build(false); }, runs);
  bench::Report("the build's own work", own, "asmolder", assemble);
  std::printf("  %s (at most half the assembler)\n", bench::Goal(assemble.best / own.best, 2).c_str());

  const bench::Timing binary = bench::TimeFunction([&] { one.Build(true); }, runs);
  bench::Report("binary build", binary, "asmolder", assemble);
  std::printf("  %s (at most the assembler)\n", bench::Goal(assemble.best / binary.best, 1).c_str());

  Project two(dir + "/two", dir + "/speech.mca", 2 * sounds);
  const bench::Timing own2 = bench::TimeFunction([&] { two.Build(false); }, runs);
  bench::Report("the build's own work, twice the sounds", own2, "once the sounds", own);
  std::printf("  %s (at most 2.1 times)\n", bench::Goal(2.1 * own.best / own2.best, 1).c_str());
  builder::SetAppFolder("");
  return 0;
}
