/*
 * Checks how stored settings become a BuilderState and go back again. Save puts text into the
 * per-user store, Register puts values into the machine-wide one, and Read runs ReadSettings on a
 * fresh state, so a test sees what the stores hold and nothing from an earlier read. The fixture
 * keeps both stores in a temporary folder and sets the program's folder, the fallback for the
 * start folder. The caption test at the end needs none of this and calls its function directly.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/runner.h"
#include "harness.h"
#include "registry/teststores.h"
#include "registry/registry.h"

namespace builder {
namespace {

using plat::reg::Type;
using plat::reg::Value;

// Per-user and machine-wide stores of their own for each test.
class SettingsTest : public ::testing::Test {
 protected:
  void Save(const char* key, const std::string& value) {
    ASSERT_TRUE(plat::reg::SaveSetting(kSettingsApp, kSettingsSection, key, value));
  }
  void Register(const char* key, const Value& v) { ASSERT_TRUE(plat::reg::SetMachineValue(key, v)); }
  BuilderState Read() {
    BuilderState s;
    ReadSettings(s);
    return s;
  }
  // Must stay above stores: members are built in order of declaration, and stores takes its path
  // from here. It also outlives stores on the way down.
  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
  struct InstalledAt {
    InstalledAt() { SetAppFolder("/opt/sonaplex5"); }
    ~InstalledAt() { SetAppFolder(""); }
  } installed;
};

TEST_F(SettingsTest, LibraryFolderLookup) {
  const char* nk = "Software\\Quenlar\\NK";
  const char* nko = "Software\\Quenlar\\NKOstrel";
  EXPECT_EQ(LookupLibraryFolder(kKelvaneFamilyKey), "");  // nothing registered
  Register(nk, Value::Str("other", "/wrong"));
  EXPECT_EQ(LookupLibraryFolder(kKelvaneFamilyKey), "");  // a key without "folder"
  struct Case {
    // Text with a NUL inside is built with its length, 10, 13 or 3 bytes, since a plain literal
    // would end at the first NUL.
    Value value;
    std::string folder;
  } cases[] = {
      {Value::Str("FOLDER", std::string("/opt/lib/\0", 10)), "/opt/lib"},
      {Value::Str("folder", "/opt/lib"), "/opt/lib"},
      {Value::Str("folder", std::string("/opt/lib\0junk", 13)), "/opt/lib"},
      {Value::Str("folder", "/"), "/"},
      {Value::Str("folder", std::string("\0/x", 3)), ""},
      {Value::Str("folder", "/opt/lib", Type::ExpandString), ""},
      {Value::Num("folder", 1), ""},
  };
  // The rows share one key, each replacing the value before it, so FOLDER and folder have to count
  // as the same name. Text ends at its first NUL and loses a closing slash, except when the slash
  // is the whole path; the other value types tried give no folder.
  for (const Case& c : cases) {
    Register(nk, c.value);
    EXPECT_EQ(LookupLibraryFolder(kKelvaneFamilyKey), c.folder) << c.value.data;
  }
  EXPECT_EQ(LookupLibraryFolder(kOstrelFamilyKey), "");
  Register(nko, Value::Str("Folder", "/opt/ostrel/"));
  EXPECT_EQ(LookupLibraryFolder(kOstrelFamilyKey), "/opt/ostrel");
  // A name that is neither family's key falls to the second family's folder.
  EXPECT_EQ(LookupLibraryFolder("anything else"), "/opt/ostrel");
}

TEST_F(SettingsTest, PortAndRateChecks) {
  struct Port {
    const char* text;
    int16_t port;
  } ports[] = {{"255", 255}, {"256", 1}, {"0", 1}, {"", 1}, {"COM3", 1},
               {"7.6", 8},   {"2.5", 2}, {" 4", 4}, {"12abc", 12}, {"-3", 1}};
  // Ports from 1 to 255 are taken, others become 1. The leading number counts and is rounded, a
  // half going to the even side: 7.6 gives 8, 2.5 gives 2, 12abc gives 12.
  for (const Port& p : ports) {
    Save("ComPort", p.text);
    EXPECT_EQ(Read().ComPort, p.port) << p.text;
  }
  struct Rate {
    const char* text;
    int32_t rate;
  } rates[] = {{"230400", 230400}, {"115200", 115200}, {"57600", 115200}, {" 115200", 115200},
               {"230400 ", 115200}, {"", 115200}};
  // The rate is compared as exact text: 230400 with a space behind it falls back to 115200.
  for (const Rate& r : rates) {
    Save("ComRate", r.text);
    EXPECT_EQ(Read().ComRate, r.rate) << r.text;
  }
  // Nothing stored at all.
  std::filesystem::remove_all(dir / "config");
  BuilderState s = Read();
  EXPECT_EQ(s.ComPort, 1);
  EXPECT_EQ(s.ComRate, 115200);
  EXPECT_EQ(s.LastProjectFolder, "/opt/sonaplex5");
}

TEST_F(SettingsTest, StartUpChecksAndWriteBack) {
  th::WriteFile(dir / "editor", "");
  th::WriteFile(dir / "one.qxp", "");
  Save("WavEditor", (dir / "deleted-editor").string());
  Save("LastProject", "/home/me/My Projects/demo.qxp");
  Save("LastWavPath", "/home/me/waves");
  Save("RecentFile1", (dir / "one.qxp").string());
  Save("RecentFile3", (dir / "deleted.qxp").string());
  Register("Software\\Quenlar\\NK", Value::Str("folder", "/opt/kelvane4\\"));
  Register("Software\\Quenlar\\NKOstrel", Value::Str("folder", "/opt/ostrel/"));
  Save("TechLibraryPathOstrel", "/home/me/ostrel");

  BuilderState s = Read();
  EXPECT_EQ(s.WavEditor, "");  // forgotten: the program is gone
  EXPECT_EQ(s.TechLibraryPath, "/opt/kelvane4\\");
  EXPECT_EQ(s.TechLibraryPathOstrel, "/home/me/ostrel");  // a stored folder is not looked up
  EXPECT_EQ(s.Project.LastProject, "/home/me/My Projects/demo.qxp");
  EXPECT_EQ(s.LastProjectFolder, "/home/me/My Projects");
  EXPECT_EQ(s.LastWavPath, "/home/me/waves");
  EXPECT_EQ(s.RecentFiles[0], (dir / "one.qxp").string());
  EXPECT_EQ(s.RecentFiles[1], "");
  EXPECT_EQ(s.RecentFiles[2], (dir / "deleted.qxp").string());  // kept, though missing

  // Both values differ from the defaults 1 and 115200, so a lost write would show.
  s.ComPort = 12;
  s.ComRate = 230400;
  // Has to exist on disk, or the next Read would clear it like the deleted editor above.
  s.WavEditor = (dir / "editor").string();
  std::string err;
  ASSERT_TRUE(WriteSettings(s, &err)) << err;
  BuilderState back = Read();
  EXPECT_EQ(back.ComPort, 12);
  EXPECT_EQ(back.ComRate, 230400);
  EXPECT_EQ(back.WavEditor, s.WavEditor);
  EXPECT_EQ(back.TechLibraryPath, "/opt/kelvane4\\");  // the looked-up folder was stored
  EXPECT_EQ(plat::reg::GetSetting(kSettingsApp, kSettingsSection, "TechLibraryPath"), "/opt/kelvane4\\");
  EXPECT_EQ(back.RecentFiles, s.RecentFiles);
  // The default tells a slot stored as empty text from one not written at all.
  EXPECT_EQ(plat::reg::GetSetting(kSettingsApp, kSettingsSection, "RecentFile2", "absent"), "");

  // A last project that is no path keeps the program's folder as the start.
  Save("LastProject", "no folder here");
  EXPECT_EQ(Read().LastProjectFolder, "/opt/sonaplex5");
}

TEST(RecentFileCaption, LastFortyCharacters) {
  EXPECT_EQ(RecentFileCaption(1, "/a/b/c.qxp"), "&1 ... /a/b/c.qxp");
  std::string sixty = "/" + std::string(50, 'x') + "/demo.qxp";
  ASSERT_EQ(sixty.size(), 60u);
  EXPECT_EQ(RecentFileCaption(5, sixty), "&5 ... " + sixty.substr(20));
  // Forty characters, not forty bytes: "ä" is two bytes.
  std::string umlauts = "/p/" + std::string(20, 'y') + "/" + [] {
    std::string u;
    for (int i = 0; i < 20; ++i) u += "\xC3\xA4";
    return u;
  }();
  // The prefix "&2 ... " is 7 bytes. The path has 3 + 20 + 1 + 20 = 44 characters, so the first
  // four, "/p/y", go and 19 of the y remain.
  std::string shown = RecentFileCaption(2, umlauts).substr(7);
  EXPECT_EQ(shown, std::string(19, 'y') + "/" + umlauts.substr(umlauts.size() - 40));
}

}  // namespace
}  // namespace builder
