/*
 * Runs start-up and close against a fake window, with settings and project files kept in a
 * temporary folder. The tests store settings first, then pass StartUp a command line and a folder,
 * and read the result from the builder state and from what the fake window recorded. CommandBusy
 * ties the two halves together: it is set on a fresh builder and cleared by StartUp, and a close
 * asked for while it is set is held until then.
 */
#include "core/startup.h"

#include <gtest/gtest.h>

#include "core/qxp.h"
#include "core/runner.h"
#include "core/settings.h"
#include "fakes/fakes.h"
#include "harness.h"
#include "registry/registry.h"
#include "registry/teststores.h"

namespace builder {
namespace {

using fakes::FakeBuilder;

struct StartUpTest : ::testing::Test {
  // Members are built in this order: the stores and root need the folder's path, and st refers
  // into fb.
  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
  std::string root = dir.path().string();
  FakeBuilder fb;
  BuilderState& st = fb.b.st;

  StartUpTest() { st.VersionTitle = "Quenlar Sonaplex 5.1.07"; }
  void Setting(const char* key, const std::string& value) {
    std::string err;
    ASSERT_TRUE(plat::reg::SaveSetting("Sonaplex5", "Configuration", key, value, &err)) << err;
  }
  // Writes through a separate state, so st stays untouched. The kOstrel target differs from the
  // one left when no project opens, which shows whether the file was really read.
  std::string Project(const std::string& name) {
    BuilderState p;
    p.VersionTitle = st.VersionTitle;
    p.Project.ProjectFile = root + "/" + name;
    ResetProjectSettings(p.Project, kOstrel);
    std::string err;
    EXPECT_TRUE(WriteProjectFile(p, p.Project.ProjectFile, &err)) << err;
    return p.Project.ProjectFile;
  }
};

TEST_F(StartUpTest, PreparesTheWindowAndReadsTheSettings) {
  std::string kept = Project("kept.qxp");
  Setting("RecentFile1", kept);
  Setting("RecentFile3", root + "/deleted.qxp");
  // A fraction is rounded to the nearest port, giving 8; cutting it off would give 7.
  Setting("ComPort", "7.6");
  st.ClipboardSounds.Append(SoundEntry{});
  StartUp(fb.b, "", root);

  EXPECT_FALSE(st.CommandBusy);
  EXPECT_TRUE(st.Project.BuildNeeded);
  EXPECT_FALSE(st.Project.Downloaded);
  EXPECT_EQ(st.ComPort, 8);
  EXPECT_EQ(fb.ui.main.caption, "Quenlar Sonaplex 5");
  EXPECT_EQ(fb.ui.main.targetText, "Target: Kelvane4");
  EXPECT_EQ(fb.ui.main.projectText, "    --- No Project ---");
  EXPECT_TRUE(fb.ui.main.projectEnabled);
  EXPECT_TRUE(fb.ui.main.soundEnabled);
  EXPECT_EQ(st.Project.ProjectFile, "");
  EXPECT_EQ(st.ClipboardSounds.Count(), 0);
  auto tool = [&](const char* band, std::string name) { return fb.ui.bar.tools[{band, name}]; };
  EXPECT_EQ(tool("sBar", "Tips").caption, st.VersionTitle);
  EXPECT_TRUE(tool("miFile", "FileList1").visible);
  EXPECT_EQ(tool("miFile", "FileList1").caption, RecentFileCaption(1, kept));
  for (const char* hidden : {"FileList2", "FileList3", "FileList4", "FileList5"}) {
    EXPECT_FALSE(tool("miFile", hidden).visible) << hidden;
  }
  EXPECT_EQ(st.RecentFiles[2], root + "/deleted.qxp") << "kept for the close";
  EXPECT_TRUE(tool("miView", "ViewSize").checked);
  EXPECT_FALSE(tool("miView", "ViewRate").checked);
  const CompressionForm& f = fb.b.compressionForm;
  // Stops the test here when no method is selected, since a negative index would read outside the
  // list below.
  ASSERT_GE(f.selectedMethod, 0);
  EXPECT_EQ(f.methods[f.selectedMethod].text, "QZ-6  8K");
}

TEST_F(StartUpTest, OpensTheProjectTheCommandLineNames) {
  std::string path = Project("My Demo.QXP");
  // The file name holds a space, so the unquoted lines show that the whole line is taken as one
  // path. An opening quote without its partner is accepted too.
  struct Case { std::string line; bool opens; } cases[] = {
      {"\"" + path + "\"", true},
      {path, true},
      {"My Demo.QXP", true},  // relative to the current folder
      {"\"My Demo.QXP", true},
      {root + "/missing.qxp", false},
      {"", false},
  };
  th::WriteFile(dir / "sound.wav", "RIFF");
  cases[4].line = root + "/sound.wav";
  for (const auto& c : cases) {
    // A new builder for each line, so a project opened by an earlier one cannot pass for a later
    // result.
    FakeBuilder other;
    other.b.st.VersionTitle = st.VersionTitle;
    StartUp(other.b, c.line, root);
    EXPECT_EQ(other.b.st.Project.ProjectFile, c.opens ? path : "") << c.line;
    EXPECT_EQ(other.b.st.Project.Target, c.opens ? kOstrel : kKelvane) << c.line;
    EXPECT_FALSE(other.b.st.CommandBusy);
  }
}

// A close asked for before the window has started waits for the start-up.
TEST_F(StartUpTest, CloseDuringTheStartUpIsAskedForAtItsEnd) {
  ASSERT_TRUE(st.CommandBusy);
  // True means the window stays open for now; no call goes out until StartUp ends.
  EXPECT_TRUE(CloseRequest(fb.b));
  EXPECT_TRUE(fb.other.calls.empty());
  StartUp(fb.b, "", root);
  EXPECT_EQ(fb.other.calls, std::vector<std::string>{"CloseMainWindow"});
  EXPECT_FALSE(st.CommandBusy);
}

TEST_F(StartUpTest, CloseWritesTheSettingsEvenWhenCancelled) {
  StartUp(fb.b, "", root);
  st.Project.ProjectFile = root + "/x.qxp";
  st.Project.ProjectModified = true;
  st.LastWavPath = root + "/waves";
  st.ComRate = 230400;
  fb.ui.messageAnswers = {MsgAnswer::Cancel};
  EXPECT_TRUE(CloseRequest(fb.b));
  EXPECT_EQ(plat::reg::GetSetting("Sonaplex5", "Configuration", "LastWavPath"), root + "/waves");
  EXPECT_EQ(plat::reg::GetSetting("Sonaplex5", "Configuration", "ComRate"), "230400");
  fb.ui.messageAnswers = {MsgAnswer::No};
  EXPECT_FALSE(CloseRequest(fb.b));
  // With nothing modified no question is asked, so three closes leave two messages.
  st.Project.ProjectModified = false;
  EXPECT_FALSE(CloseRequest(fb.b));
  EXPECT_EQ(fb.ui.messages.size(), 2u);
}

}  // namespace
}  // namespace builder
