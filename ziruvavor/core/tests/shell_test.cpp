// Settings, port choice, Config.ini values and the progress tracker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "harness.h"
#include "progress.h"
#include "serial/serial.h"
#include "settings.h"

namespace {

// Exercises the settings store, the port choice and the progress tracker against temporary
// folders, without any window. Settings are written and read back through the same object, and the
// file itself is also inspected or replaced to pin its format. Some tests change environment
// variables of the whole process, so they put them back or clear them before they end.
TEST(AppSettings, FileLocationAndDefaults) {
  th::TempDir dir;
  std::string home = (dir / "config").string();
  // The configuration folder is redirected before the object is made, so the user's own settings
  // are not touched.
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  zv::CAppSettings s((dir / "bin" / "Vocamod-Ziruvavor").string(), "");
  EXPECT_EQ(s.SettingsPath(), home + "/Arvenna/Vocamod Ziruvavor/Settings.ini");
  EXPECT_TRUE(std::filesystem::is_directory(home + "/Arvenna/Vocamod Ziruvavor"));
  EXPECT_EQ(s.GetAppFolder(), (dir / "bin").string());
  EXPECT_EQ(s.ConfigPath(), (dir / "bin" / "data" / "Config.ini").string());
  EXPECT_EQ(s.LoadLangVR(), 0);
  EXPECT_EQ(s.LoadLangID(), 1033);
  // Until something is saved the loaders give fixed defaults: 0, 1033 and -1 here, and false for
  // the window position.
  EXPECT_EQ(s.LoadSplitPos(), -1);
  zv::WindowPlacement p;
  EXPECT_FALSE(s.LoadWindowPos(&p, true));
  ASSERT_TRUE(s.SaveLangVR(4));
  ASSERT_TRUE(s.SaveSplitPos(180));
  EXPECT_EQ(s.LoadLangVR(), 4);
  EXPECT_EQ(s.LoadSplitPos(), 180);
  EXPECT_NE(th::ReadFile(s.SettingsPath()).find("[Settings]"), std::string::npos);

  // Without a folder for settings they live beside the program.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  // HOME is copied into a string before it is unset, because the pointer from getenv may not stay
  // valid after that.
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  unsetenv("HOME");
  zv::CAppSettings beside((dir / "bin" / "Vocamod-Ziruvavor").string(), "");
  EXPECT_EQ(beside.SettingsPath(), (dir / "bin" / "Vocamod-Ziruvavor.ini").string());
  if (!saved_home.empty()) setenv("HOME", saved_home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
}

TEST(AppSettings, WindowPlacementNeedsEightNumbers) {
  th::TempDir dir;
  zv::CAppSettings s((dir / "p").string(), (dir / "Settings.ini").string());
  // Only the four edges are stored as given. The last four values, 3,2,5,6, must reach the file as
  // 1,0,0,0.
  ASSERT_TRUE(s.SaveWindowPos({10, 20, 710, 520, 3, 2, 5, 6}, true));
  EXPECT_NE(th::ReadFile(dir / "Settings.ini").find("MainWndPos=10,20,710,520,1,0,0,0"), std::string::npos);
  zv::WindowPlacement p;
  ASSERT_TRUE(s.LoadWindowPos(&p, true));
  EXPECT_EQ(p.right, 710);
  EXPECT_EQ(p.show, 1);
  // Seven numbers, nine numbers, a letter in place of a number and a lone "*" must all be refused.
  for (const char* text : {"1,2,3,4,5,6,7", "1,2,3,4,5,6,7,8,9", "1,2,3,4,5,6,7,x", "*"}) {
    th::WriteFile(dir / "Settings.ini", std::string("[Settings]\nMainWndPos=") + text + "\n");
    zv::WindowPlacement q{1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_FALSE(s.LoadWindowPos(&q, true)) << text;
    EXPECT_EQ(q.left, 1);
  }
}

TEST(AppSettings, PortChoice) {
  th::TempDir dir;
  zv::CAppSettings s((dir / "p").string(), (dir / "Settings.ini").string());
  // The variable holds extra ports separated by colons. "/dev/ttyQ10" is listed as "ttyQ10", while
  // a name under /dev/pts keeps its full path.
  setenv(plat::serial::kExtraPortsVar, "/dev/ttyQ10:/dev/pts/77:ttyQ2", 1);
  ASSERT_TRUE(s.EnumPorts());
  unsetenv(plat::serial::kExtraPortsVar);
  std::vector<std::string> ours;
  // The machine's own ports may be in the list too, so only names that look like the ones added
  // here are compared.
  for (const std::string& p : s.Ports())
    if (p.find("Q") != std::string::npos || p.find("pts") != std::string::npos) ours.push_back(p);
  // Numbers in names are ordered by value: ttyQ2 comes before ttyQ10, which a plain text sort
  // would reverse.
  EXPECT_EQ(ours, (std::vector<std::string>{"/dev/pts/77", "ttyQ2", "ttyQ10"}));

  s.LoadComPort();  // nothing stored: the first port of the list
  EXPECT_EQ(s.GetComPort(), s.Ports().front());
  s.SetComPort("ttyQ10");
  // Choosing a port writes it to the file at once, with no separate save.
  EXPECT_NE(th::ReadFile(dir / "Settings.ini").find("ComPort=ttyQ10"), std::string::npos);
  s.LoadComPort();
  EXPECT_EQ(s.GetComPort(), "ttyQ10");
  // A stored port that is absent now: the first port is used, the stored one kept.
  th::WriteFile(dir / "Settings.ini", "[Settings]\nComPort=ttyGone3\n");
  s.LoadComPort();
  EXPECT_EQ(s.GetComPort(), s.Ports().front());
  EXPECT_NE(th::ReadFile(dir / "Settings.ini").find("ComPort=ttyGone3"), std::string::npos);
}

TEST(AppSettings, PortChoiceWithoutPorts) {
  th::TempDir dir;
  zv::CAppSettings s((dir / "p").string(), (dir / "Settings.ini").string());
  s.LoadComPort();  // the list is empty until ports are enumerated
  // With no ports and nothing stored the choice is "*", not an empty name.
  EXPECT_EQ(s.GetComPort(), "*");
  th::WriteFile(dir / "Settings.ini", "[Settings]\nComPort=/dev/pts/9\n");
  s.LoadComPort();
  // With an empty list there is nothing to check a stored port against, so it is taken as it
  // stands.
  EXPECT_EQ(s.GetComPort(), "/dev/pts/9");
}

TEST(AppSettings, HostBoardValuesOfTheConfigurationFile) {
  th::TempDir dir;
  std::filesystem::create_directories(dir / "data");
  th::WriteFile(dir / "data" / "Config.ini", "[BASIC Stamp 2]\r\nBridge=bridge2.bin\r\ntemplate=" +
                                                 std::string(600, 't') + "\r\n[MRC3024]\r\nBridge=" +
                                                 std::string(300, 'b') + "\r\n");
  // The program path decides where Config.ini is looked for: in "data" beside the program. The
  // settings path is separate.
  zv::CAppSettings s((dir / "Vocamod-Ziruvavor").string(), (dir / "Settings.ini").string());
  EXPECT_EQ(s.GetBridgeFile("BASIC Stamp 2"), "bridge2.bin");
  // Long values are cut, not refused: a template of 600 characters to 520, and a bridge name of
  // 300 to 260.
  EXPECT_EQ(s.GetTemplate("BASIC Stamp 2").size(), 520u);
  EXPECT_EQ(s.GetBridgeFile("MRC3024").size(), 260u);
  EXPECT_EQ(s.GetTemplate("MRC3024"), "");
  // A missing section gives the same empty text as a missing key.
  EXPECT_EQ(s.GetBridgeFile("Nothing"), "");
}

TEST(ProgressTracker, OpenTasksShareTheBar) {
  zv::CProgressTracker t;
  std::vector<std::pair<int, int>> shown;
  // Attaching reports the current state at once, so a new bar is right before any task begins.
  t.Attach([&](int range, int position) { shown.push_back({range, position}); });
  ASSERT_EQ(shown.back(), std::make_pair(1, 1));  // idle: full
  int a = t.Begin(20);
  int b = t.Begin(10);
  EXPECT_NE(a, b);
  t.Step(a, 5);
  t.Step(b, 3);
  // The range is 1 plus the open tasks' sizes, 1 + 20 + 10 = 31, and the position is 1 plus their
  // steps, 1 + 5 + 3 = 9.
  EXPECT_EQ(shown.back(), std::make_pair(31, 9));
  t.End(a);
  // Ending a task takes out both its size and its steps, leaving 1 + 10 and 1 + 3.
  EXPECT_EQ(shown.back(), std::make_pair(11, 4));  // b's share stays
  int c = t.Begin(100000);
  // The sum 1 + 10 + 100000 is capped at 0xFFFF for the range shown, while the position stays as
  // it was.
  EXPECT_EQ(shown.back(), std::make_pair(0xFFFF, 4));
  t.End(c);
  t.End(b);
  EXPECT_EQ(shown.back(), std::make_pair(1, 1));
  t.End(b);  // an unknown handle changes nothing
  EXPECT_EQ(shown.back(), std::make_pair(1, 1));
}

}  // namespace
