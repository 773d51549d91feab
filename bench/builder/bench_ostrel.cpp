// The second family's build of a large project: 1,000 compressed sounds (one
// real QZP source of a second of speech, once per sound), built by the core
// over window fakes. In the same run, the whole linkable build (module,
// header and image) against the GNU tools on the module it wrote: the
// preprocessor, the assembler and objcopy taking out the data section
// (goal: at most 1.5 times as long; half is reported beside it); and the
// binary build (image, ".qzb" files, header) against the same tools.
// BENCH_SOUNDS sets another number of sounds, BENCH_RUNS the rounds (3).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench.h"
#include "core/builder.h"
#include "core/ostrelbuild.h"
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
    builder::ResetProjectSettings(p, builder::kOstrel);
    p.Target = builder::kOstrel;
    p.ProjectFile = root + "/proj/demo.qxp";
    fb.ui.onDialog = [](const builder::DialogRequest& r) { return builder::DialogAnswer{"OK", r.values}; };
    for (int k = 0; k < sounds; ++k) {
      builder::SoundEntry s;
      s.Handle = k + 1, s.Checked = true, s.CmpCurrent = true, s.Volume = 90;
      s.LabelName = "s" + std::to_string(k);
      s.CmpType = "QZP-7", s.CmpRate = 16000, s.CmpSize = 2000, s.CmpBPS = 16000;
      s.CmpName = root + "/proj/demo_cmp/" + s.LabelName + "_1.src";
      fs::copy_file(source, s.CmpName, fs::copy_options::overwrite_existing);
      fb.b.st.Sounds.Append(s);
    }
  }
  void Build(bool binary) {
    fb.b.st.Project.BinaryOutput = binary;
    builder::BuildOstrelProject(fb.b, nullptr);
  }
};

}  // namespace

int main() {
  const int runs = bench::Runs(3);
  const char* env = std::getenv("BENCH_SOUNDS");
  const int sounds = env && std::atoi(env) > 0 ? std::atoi(env) : 1000;
  const std::string dir = bench::ScratchDir();
  fs::create_directories(dir + "/app/bin");
  builder::SetAppFolder(dir + "/app");

  if (!bench::SpeechRaw(dir, "speech.raw", 16000, 1)) return 1;
  if (!bench::RunQuiet({"speexenc", "-w", "--quality", "7", "--rate", "16000", "--le", "speech.raw", "speech.spx"}, dir) ||
      !bench::RunQuiet({bench::BuiltProgram("spexwrap"), "-i", "speech.spx", "-o", "speech.s", "-a", "#flags#", "-s",
                        "#section#", "-n", "#label#", "-z", "-g", "125"},
                       dir))
    return 1;
  Project one(dir + "/one", dir + "/speech.s", sounds);

  const bench::Timing linkable = bench::TimeFunction([&] { one.Build(false); }, runs);
  const std::string proj = one.root + "/proj";
  if (!fs::exists(proj + "/DEMO.S") || !fs::exists(proj + "/DEMO.BIN")) {
    std::fprintf(stderr, "the build wrote no module or image\n");
    return 1;
  }
  fs::create_directories(dir + "/ref");
  fs::copy_file(proj + "/DEMO.S", dir + "/ref/demo.S", fs::copy_options::overwrite_existing);
  const std::string ref = dir + "/ref";
  const bench::Timing cpp = bench::TimeCommand({"gcc", "-E", "-x", "assembler-with-cpp", "demo.S", "-o", "demo.i"}, ref, runs);
  const bench::Timing as = bench::TimeCommand({"as", "demo.i", "-o", "demo.o"}, ref, runs);
  const bench::Timing objcopy =
      bench::TimeCommand({"objcopy", "-O", "binary", "-j", ".sdata", "demo.o", "demo.bin"}, ref, runs);
  const bench::Timing tools{cpp.best + as.best + objcopy.best, cpp.median + as.median + objcopy.median, runs};
  bench::Report("linkable build of " + std::to_string(sounds) + " sounds", linkable, "gcc -E + as + objcopy", tools);
  std::printf("  %s (at most 1.5 times the tools)\n", bench::Goal(tools.best / linkable.best, 1 / 1.5).c_str());
  std::printf("  %s (at most half the tools)\n", bench::Goal(tools.best / linkable.best, 2).c_str());

  const bench::Timing binary = bench::TimeFunction([&] { one.Build(true); }, runs);
  bench::Report("binary build", binary, "gcc -E + as + objcopy", tools);
  std::printf("  %s (at most 1.5 times the tools)\n", bench::Goal(tools.best / binary.best, 1 / 1.5).c_str());
  builder::SetAppFolder("");
  return 0;
}
