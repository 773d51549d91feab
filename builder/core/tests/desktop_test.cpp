/*
 * Checks what the program takes from the desktop around it: a text viewer found in a folder, web
 * addresses handed to an opener, and the help, version and about texts. A temporary folder, a
 * recording opener and the test's own settings stores take the place of the real ones, so no
 * browser starts.
 */
#include "core/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/runner.h"
#include "core/state.h"
#include "core/version.h"
#include "harness.h"
#include "registry/registry.h"
#include "registry/teststores.h"

namespace builder {
namespace {

TEST(Desktop, TextViewerIsTheDesktopsOpenerWhenThere) {
  th::TempDir dir;
  std::string folder = dir.path().string();
  EXPECT_EQ(ChooseTextViewer(folder), "");
  dir.Write("xdg-open", "#!/bin/sh\n");
  EXPECT_EQ(ChooseTextViewer(folder), "") << "not executable";
  chmod((dir / "xdg-open").c_str(), 0755);
  EXPECT_EQ(ChooseTextViewer(folder), folder + "/xdg-open");
}

TEST(Desktop, WebAddressesGetAScheme) {
  std::vector<std::string> opened;
  // Records each address as it is handed over and fails for one containing "fail", so the result
  // of OpenWebAddress can be seen to come from the opener.
  auto open = [&](const std::string& a) {
    opened.push_back(a);
    return a.find("fail") == std::string::npos;
  };
  EXPECT_TRUE(OpenWebAddress("HTTPS://Example.org/x", open));
  EXPECT_TRUE(OpenWebAddress("www.example.org", open));
  EXPECT_FALSE(OpenWebAddress("fail.example", open));
  EXPECT_TRUE(OpenWebAddress("htt", open));
  EXPECT_EQ(opened, (std::vector<std::string>{"HTTPS://Example.org/x", "http://www.example.org",
                                              "http://fail.example", "http://htt"}));

  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
  EXPECT_EQ(MakerWebAddress(), "www.quenlar.example");
  ASSERT_TRUE(plat::reg::SaveSetting("Sonaplex5", "Configuration", "WebAddress", "intranet/q"));
  EXPECT_EQ(MakerWebAddress(), "intranet/q");
}

TEST(Desktop, HelpAndVersionTexts) {
  SetAppFolder("/opt/s5");
  EXPECT_EQ(HelpFilePath(), "/opt/s5/bin/Sonaplex5.html");
  // The folder outlives this test, so it is set back for those that follow.
  SetAppFolder("");

  BuilderState st;
  SetVersionTexts(st);
  const std::string v = ProgramVersion();
  ASSERT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
  EXPECT_EQ(st.ProgramVersion, v);
  // The project reader's version check compares the name, the major version
  // and two characters after its dot: the title must begin with them.
  EXPECT_EQ(st.VersionTitle.rfind("Quenlar Sonaplex " + v + " ", 0), 0u) << st.VersionTitle;
  EXPECT_EQ(AboutProductLine(), "Quenlar Sonaplex (release: " + v + ")");
  std::string notices = AboutNotices();
  EXPECT_NE(notices.find("\n\n"), std::string::npos);
}

}  // namespace
}  // namespace builder
