// The builder's main window with 10,000 sounds, each with a wave on disk: one
// refresh tick (tools, title, a tenth of the source waves looked at, the
// sound box) and a rebuild of the sound list. References in the same run:
// stat(1) on the waves one tick looks at, the same tick without the folder
// watch, and ls -l on all the waves.
#include <sys/stat.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"
#include "core/mainwindow.h"
#include "program.h"
#include "soundlistview.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(20);
  const int count = 10000;

  builder::gui::Program program;
  builder::gui::BuilderWindow& window = program.window;
  builder::BuilderState& st = window.Core().st;
  window.Start("", dir);
  st.Project.ProjectFile = dir + "/bench.qxp";
  fs::create_directories(dir + "/waves");
  std::vector<std::string> waves;
  for (int i = 1; i <= count; ++i) {
    builder::SoundEntry s;
    s.Handle = i;
    s.LabelName = "snd" + std::to_string(i);
    s.SubLabel = static_cast<int16_t>(i % 3);
    s.SrcName = dir + "/waves/snd" + std::to_string(i) + ".wav";
    std::ofstream(s.SrcName) << "RIFF";
    s.SrcDateTime = builder::FileDateTime(s.SrcName);
    s.CmpType = "QZH-6";
    s.CmpRate = 8000;
    s.Volume = 100;
    s.Checked = true;
    s.CmpCurrent = i % 2;
    s.CmpSize = 1000 + i;
    s.Comment = "comment of sound " + std::to_string(i);
    st.Sounds.Append(s);
    waves.push_back(s.SrcName);
  }

  bench::Timing rebuild = bench::TimeFunction([&] { program.soundList.FillSoundList(); }, runs);
  window.List().SetSelected(5000, true);
  bench::Timing tick = bench::TimeFunction([&] { builder::RefreshTick(window.Core()); }, runs * 10);

  // What the file system alone costs a tick: one stat() of each wave it looks at.
  bench::Timing floor = bench::TimeFunction(
      [&] {
        struct stat st;
        for (int i = 0; i <= count / 10; ++i) stat(waves[i].c_str(), &st);
      },
      runs * 10);
  // The same tick where the folders cannot be watched.
  window.Core().waveWatch.Disable();
  bench::Timing unwatched = bench::TimeFunction([&] { builder::RefreshTick(window.Core()); }, runs * 10);

  // One tick looks at a tenth of the waves plus one.
  std::vector<std::string> statArgs = {"stat", "--format=%s %Y"};
  statArgs.insert(statArgs.end(), waves.begin(), waves.begin() + count / 10 + 1);
  bench::Timing statRef = bench::TimeCommand(statArgs, dir, runs);
  bench::Timing lsRef = bench::TimeCommand({"ls", "-l", dir + "/waves"}, dir, runs);

  std::printf("%d sounds\n", count);
  bench::Report("refresh tick (goal: under 1 ms)", tick, "stat of the waves one tick looks at", statRef);
  bench::Report("sound list rebuild (goal: under 100 ms)", rebuild, "ls -l of every wave", lsRef);
  std::printf("tick %.3f ms, rebuild %.1f ms (medians); stat() of the %d waves a tick looks at: %.3f ms\n",
              tick.median * 1e3, rebuild.median * 1e3, count / 10 + 1, floor.median * 1e3);
  std::printf("tick without the folder watch (every wave asked): %.3f ms, ratio watched/unwatched %.3f\n",
              unwatched.median * 1e3, tick.median / unwatched.median);
  std::printf("goal tick under 1 ms: %s; goal rebuild under 100 ms: %s\n", tick.median < 1e-3 ? "met" : "missed",
              rebuild.median < 0.1 ? "met" : "missed");
  return 0;
}
