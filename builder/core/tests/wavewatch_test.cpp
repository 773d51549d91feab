#include "core/wavewatch.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "core/mainwindow.h"
#include "fakes/fakes.h"
#include "harness.h"

namespace builder {
namespace {

namespace fs = std::filesystem;
using fakes::FakeBuilder;

void SetTime(const std::string& path, time_t t) {
  struct utimbuf u{t, t};
  ASSERT_EQ(utime(path.c_str(), &u), 0) << path;
}

void MakeWave(const std::string& path, time_t t) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "RIFF";
  SetTime(path, t);
}

// Ten sounds ticked by two builders over the same waves: one with the watch,
// one asking the file system every time (the rule where nothing can be
// watched). After every tick both must show the same sounds and calls.
struct TwoBuilders {
  th::TempDir dir;
  std::string root = dir.path().string();
  FakeBuilder watched, plain;
  static constexpr int kSounds = 10;  // two a tick: five ticks look at every one

  std::string Wave(int i) const {
    if (i <= 4) return root + "/w" + std::to_string(i) + ".wav";
    if (i <= 6) return root + "/a/waves/w" + std::to_string(i) + ".wav";
    if (i == 9) return root + "/late/w9.wav";
    return root + "/b/w" + std::to_string(i) + ".wav";
  }

  TwoBuilders() {
    plain.b.waveWatch.Disable();
    for (int i = 1; i <= kSounds; ++i) {
      if (i == 8) {
        MakeWave(root + "/target.wav", 1000000000);
        fs::create_directories(root + "/b");
        fs::create_symlink(root + "/target.wav", Wave(i));
      } else if (i != 9) {
        MakeWave(Wave(i), 1000000000);
      }
      for (FakeBuilder* fb : {&watched, &plain}) {
        SoundEntry s;
        s.Handle = i;
        s.LabelName = "w" + std::to_string(i);
        s.SrcName = Wave(i);
        s.SrcDateTime = FileDateTime(s.SrcName);
        s.CmpCurrent = true;
        fb->b.st.Sounds.Append(s);
        fb->b.st.Project.ProjectFile = root + "/Demo.qxp";
        fb->b.st.CommandBusy = false;
      }
    }
    for (FakeBuilder* fb : {&watched, &plain}) fb->soundList.FillSoundList();
  }

  // Five ticks; returns the sounds that went stale.
  std::vector<int> Sweep() {
    for (FakeBuilder* fb : {&watched, &plain}) {
      fb->soundList.calls.clear();
      for (int i = 1; i <= kSounds; ++i) fb->b.st.Sounds[i].CmpCurrent = true;
    }
    for (int t = 0; t < 5; ++t) {
      RefreshTick(watched.b);
      RefreshTick(plain.b);
      EXPECT_EQ(watched.soundList.calls, plain.soundList.calls) << "tick " << t;
      for (int i = 1; i <= kSounds; ++i) {
        EXPECT_EQ(watched.b.st.Sounds[i].SrcDateTime, plain.b.st.Sounds[i].SrcDateTime) << i;
        EXPECT_EQ(watched.b.st.Sounds[i].CmpCurrent, plain.b.st.Sounds[i].CmpCurrent) << i;
      }
    }
    EXPECT_TRUE(watched.b.waveWatch.Watching());
    EXPECT_FALSE(plain.b.waveWatch.Watching());
    std::vector<int> stale;
    for (int i = 1; i <= kSounds; ++i) {
      if (!plain.b.st.Sounds[i].CmpCurrent) {
        stale.push_back(i);
        EXPECT_EQ(plain.b.st.Sounds[i].SrcDateTime, RegularFileDateTime(Wave(i))) << i;
      }
    }
    return stale;
  }
};

TEST(SourceWaveWatch, ReportsChangedRemovedAndRecreatedWavesAsTheFileSystemDoes) {
  TwoBuilders t;
  EXPECT_EQ(t.Sweep(), std::vector<int>{});

  // Changed: a new time stamp, new bytes written, another file renamed over it.
  SetTime(t.Wave(1), 1100000000);
  std::ofstream(t.Wave(2), std::ios::app) << "data";
  MakeWave(t.root + "/new.wav", 1100000000);
  fs::rename(t.root + "/new.wav", t.Wave(3));
  EXPECT_EQ(t.Sweep(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(t.Sweep(), std::vector<int>{});

  // Removed: nothing to report until it comes back with another time stamp;
  // back with the time it had, it has not changed.
  fs::remove(t.Wave(4));
  fs::remove(t.Wave(10));
  EXPECT_EQ(t.Sweep(), std::vector<int>{});
  MakeWave(t.Wave(4), 1200000000);
  MakeWave(t.Wave(10), 1000000000);
  EXPECT_EQ(t.Sweep(), std::vector<int>{4});

  // The folder renamed away and another put in its place.
  fs::rename(t.root + "/a", t.root + "/a_old");
  MakeWave(t.Wave(5), 1300000000);
  MakeWave(t.Wave(6), 1000000000);
  EXPECT_EQ(t.Sweep(), std::vector<int>{5});

  // Changed through a second name, and through a link's target.
  fs::create_hard_link(t.Wave(7), t.root + "/second.wav");
  EXPECT_EQ(t.Sweep(), std::vector<int>{});
  SetTime(t.root + "/second.wav", 1400000000);
  SetTime(t.root + "/target.wav", 1400000000);
  EXPECT_EQ(t.Sweep(), (std::vector<int>{7, 8}));

  // A folder that did not exist yet.
  MakeWave(t.Wave(9), 1500000000);
  EXPECT_EQ(t.Sweep(), std::vector<int>{9});
}

TEST(SourceWaveWatch, AChangeLostInAFullQueueIsStillSeen) {
  TwoBuilders t;
  EXPECT_EQ(t.Sweep(), std::vector<int>{});
  // Fill the queue past its limit with changes to other files, then change a wave.
  int limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  MakeWave(t.root + "/x.wav", 1);
  MakeWave(t.root + "/y.wav", 1);
  for (int k = 0; k <= limit; ++k) SetTime(t.root + (k % 2 ? "/x.wav" : "/y.wav"), k);
  SetTime(t.Wave(2), 1600000000);
  EXPECT_EQ(t.Sweep(), std::vector<int>{2});
}

TEST(SourceWaveWatch, OutsideATickEveryLookAsksTheFileSystem) {
  th::TempDir dir;
  const std::string wave = (dir / "w.wav").string();
  MakeWave(wave, 1000000000);
  SourceWaveWatch w;
  w.BeginTick();
  EXPECT_EQ(w.Look(wave), RegularFileDateTime(wave));
  w.EndTick();
  SetTime(wave, 1100000000);
  EXPECT_EQ(w.Look(wave), RegularFileDateTime(wave));
  EXPECT_EQ(w.Look(dir.path().string()), std::nullopt);  // a folder is no wave
}

}  // namespace
}  // namespace builder
