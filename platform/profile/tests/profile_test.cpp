/*
 * Checks GetString, GetSectionNames and WriteString against real INI files in a temporary folder
 * that each test makes for itself. The reading tests share one text in Windows style, kWindowsIni,
 * and compare return value and output together. The writing tests compare whole files byte for
 * byte, so a change to an untouched line, a line end or a blank fails them, and then read the
 * value back through GetString. The rest pin down what must fail, such as input that would break
 * the line structure or a path whose folder is missing.
 */
#include "profile/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "harness.h"

namespace {

using plat::profile::GetString;
using plat::profile::WriteString;

// As a Windows editor leaves it: CR LF, names in any case, comments, blanks
// around names and values, a repeated key and a repeated section.
const std::string kWindowsIni =
    "; settings of the demo\r\n"
    "Orphan=above every section\r\n"
    "[General]\r\n"
    "Port=COM3\r\n"
    "  Speed  =  9600  \r\n"
    "port=second\r\n"
    "Empty=\r\n"
    "Formula=a=b+c\r\n"
    "; Hidden=comment\r\n"
    "#Also=comment\r\n"
    "\r\n"
    "[ Paths ]\r\n"
    "Data=C:\\data\\here\r\n"
    "[general]\r\n"
    "Late=in the second block\r\n";

TEST(Profile, ReadsWindowsMadeFile) {
  th::TempDir dir;
  dir.Write("win.ini", kWindowsIni);
  const std::string file = (dir / "win.ini").string();
  struct Case {
    const char* section;
    const char* key;
    bool found;
    const char* value;
  } cases[] = {
      {"General", "Port", true, "COM3"},
      {"GENERAL", "port", true, "COM3"},  // first of two keys wins
      {" general ", " speed ", true, "9600"},
      {"General", "Empty", true, ""},
      {"General", "Formula", true, "a=b+c"},
      {"General", "Hidden", false, ""},
      {"General", "; Hidden", false, ""},
      {"General", "#Also", false, ""},
      {"General", "Late", false, ""},  // only the first section of a name counts
      {"General", "Data", false, ""},
      {"paths", "DATA", true, "C:\\data\\here"},
      {"", "Orphan", false, ""},
      {"Missing", "Port", false, ""},
  };
  for (const Case& c : cases) {
    // Starting from a non-empty text shows that a miss must clear the output: a lookup that
    // returned false and left it alone would fail the second check.
    std::string v = "stale";
    EXPECT_EQ(GetString(file, c.section, c.key, &v), c.found) << c.section << "/" << c.key;
    EXPECT_EQ(v, c.value) << c.section << "/" << c.key;
  }
  std::string v;
  EXPECT_FALSE(GetString((dir / "none.ini").string(), "General", "Port", &v));
  EXPECT_FALSE(GetString(dir.path().string(), "General", "Port", &v));  // a folder
}

// Section names in file order, a repeated section once under its first spelling.
TEST(Profile, ListsSectionNames) {
  th::TempDir dir;
  // The added lines bring a new name holding a blank, another spelling of Paths and a header
  // without its closing bracket, which must yield no name.
  dir.Write("win.ini", kWindowsIni + "[Last one]\r\n[PATHS]\r\n[broken\r\n");
  std::vector<std::string> names{"stale"};
  EXPECT_TRUE(plat::profile::GetSectionNames((dir / "win.ini").string(), &names));
  EXPECT_EQ(names, (std::vector<std::string>{"General", "Paths", "Last one"}));
  // names still holds three entries from the call above, so the check that follows proves that a
  // failed call empties the list.
  EXPECT_FALSE(plat::profile::GetSectionNames((dir / "none.ini").string(), &names));
  EXPECT_TRUE(names.empty());
}

TEST(Profile, WritesKeepOtherBytes) {
  struct Case {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    std::string value;
    std::string after;
  } cases[] = {
      {"new file", "", "Main", "Key", "v", "[Main]\nKey=v\n"},
      {"section appended", "[A]\nx=1\n", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
      {"CR LF kept for new lines", "[A]\r\nx=1\r\n", "B", "y", "2", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
      {"last line without line end", "[A]\r\nx=1", "B", "y", "2", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
      {"replaced in place", "; c\r\n[a]\r\n  Key = old \r\nz=9\r\n", "A", "key", "new value",
       "; c\r\n[a]\r\n  Key =new value\r\nz=9\r\n"},
      {"added after the section's last key", "[A]\nx=1\n; note\n\n[B]\nq=0\n", "a", "y", "2",
       "[A]\nx=1\ny=2\n; note\n\n[B]\nq=0\n"},
      {"added to a section without keys", "[A]\n[B]\nq=0\n", "A", "y", "2", "[A]\ny=2\n[B]\nq=0\n"},
      {"added at the end of the file", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
      {"blanks around names dropped", "", " S ", " k ", " v ", "[S]\nk= v \n"},
      {"first of two keys replaced", "[A]\nk=1\nK=2\n", "A", "k", "3", "[A]\nk=3\nK=2\n"},
      {"long value", "", "A", "k", std::string(300, 'x'), "[A]\nk=" + std::string(300, 'x') + "\n"},
  };
  for (const Case& c : cases) {
    th::TempDir dir;
    // An empty before leaves the file absent, so those cases also cover its creation.
    if (!c.before.empty()) dir.Write("f.ini", c.before);
    const std::string file = (dir / "f.ini").string();
    std::string err;
    ASSERT_TRUE(WriteString(file, c.section, c.key, c.value, &err)) << c.what << ": " << err;
    EXPECT_EQ(dir.Read("f.ini"), c.after) << c.what;
    std::string back;
    EXPECT_TRUE(GetString(file, c.section, c.key, &back)) << c.what;
    // The file keeps the blanks of the value and reading trims them: " v " is stored as "k= v "
    // and comes back as "v", with from = 1 and a length of 1 + 1 - 1 = 1. A table value must hold
    // some character other than a blank, or from is npos and substr throws.
    const size_t from = c.value.find_first_not_of(' ');
    EXPECT_EQ(back, c.value.substr(from, c.value.find_last_not_of(' ') + 1 - from)) << c.what;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"f.ini"}) << c.what << ": temporary left";
  }
}

TEST(Profile, RefusesWhatWouldChangeTheFileStructure) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after an embedded NUL; a plain literal would end there and the
  // case would test an ordinary name.
  struct Case {
    std::string section, key, value;
  } cases[] = {
      {"A\r\n[B", "k", "v"}, {"A", "k\nj", "v"}, {"A", "k", "v\r\n[Injected]"}, {"A", "k", "v\rw"},
      {"A\0B"s, "k", "v"},   {"A", "k\0j"s, "v"}, {"A", "k", "v\0w"s},          {"A]B", "k", "v"},
      {"A", "k=j", "v"},     {"A", ";k", "v"},    {"A", " #k", "v"},            {"A", "[k", "v"},
  };
  th::TempDir dir;
  const std::string before = "[A]\r\nk=old\r\n";
  dir.Write("f.ini", before);
  for (const Case& c : cases) {
    std::string err;
    EXPECT_FALSE(WriteString((dir / "f.ini").string(), c.section, c.key, c.value, &err))
        << c.section << "/" << c.key << "/" << c.value;
    EXPECT_FALSE(err.empty());
  }
  EXPECT_EQ(dir.Read("f.ini"), before);
  // "]" and "=" are plain text in a value, "=" in a section name.
  EXPECT_TRUE(WriteString((dir / "f.ini").string(), "A=B", "k", "x]=y"));
  std::string v;
  EXPECT_TRUE(GetString((dir / "f.ini").string(), "a=b", "K", &v));
  EXPECT_EQ(v, "x]=y");
}

TEST(Profile, MissingFolderIsNotCreated) {
  th::TempDir dir;
  std::string err;
  EXPECT_FALSE(WriteString((dir / "no/such/f.ini").string(), "A", "k", "v", &err));
  EXPECT_NE(err.find("No such file"), std::string::npos) << err;
  // WriteString may create the file but not its parents, so even the first folder of the path must
  // stay absent.
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
  EXPECT_FALSE(WriteString("", "A", "k", "v"));
}

TEST(Profile, ReplacesTheFileALinkNamesAndKeepsItsMode) {
  th::TempDir dir;
  dir.Write("real.ini", "[A]\nk=1\n");
  // 0600 lacks the group and other bits, so a replacement made with a common default such as 0644
  // would show.
  chmod((dir / "real.ini").c_str(), 0600);
  std::filesystem::create_symlink(dir / "real.ini", dir / "link.ini");
  ASSERT_TRUE(WriteString((dir / "link.ini").string(), "A", "k", "2"));
  // Renaming a new file onto the link's own path would turn the link into a regular file and leave
  // real.ini at k=1; this check and the next catch that.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.ini"));
  EXPECT_EQ(dir.Read("real.ini"), "[A]\nk=2\n");
  struct stat st;
  ASSERT_EQ(stat((dir / "real.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
