/*
 * Exercises the settings and machine-wide functions end to end, through the files they leave on
 * disk. The tests on RegistryTest work with config/<app>/settings.ini and machine.ini in a
 * temporary folder; some write such a file by hand with Put and look values up, others save
 * through the API and read back. Because each of these calls loads its file anew, a value saved by
 * one and read by the next has been through both formatting and parsing. The last test drives
 * IniStore directly with random bytes, first as names and data to be kept, then as file content to
 * be survived.
 */
#include "registry/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "harness.h"
#include "registry/teststores.h"

namespace {

using plat::reg::Type;
using plat::reg::Value;

void Put(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  th::WriteFile(path, text);
}

// Points both stores into a fresh folder for the length of one test.
class RegistryTest : public ::testing::Test {
 protected:
  // Has to stand before stores, which is built from its path; members are created in this order
  // and destroyed in reverse, so the folder outlives stores.
  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
};

TEST_F(RegistryTest, SettingsRoundTripAnyText) {
  using plat::reg::GetSetting;
  using plat::reg::SaveSetting;
  // Several of these values would be damaged by a bare name=text line: outer blanks would be
  // trimmed and a line break would start a new line. They survive only if written quoted and
  // escaped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ComPort", "3"},
      {"LastProject", "/home/me/My Projects/demo=1.qxp"},
      {"Padded", "  leading and trailing blanks  "},
      {"Quotes", "say \"hi\" \\ back\\slash"},
      {"Lines", "one\ntwo\r\nthree\ttab"},
      {"Utf8", "Klänge/Straße"},
      {"Empty", ""},
  };
  // The values are all saved before the first is read, so each save must also carry over the lines
  // of the earlier ones.
  for (const auto& [key, value] : cases) {
    std::string err;
    ASSERT_TRUE(SaveSetting("Sonaplex5", "Configuration", key, value, &err)) << err;
  }
  for (const auto& [key, value] : cases)
    EXPECT_EQ(GetSetting("Sonaplex5", "Configuration", key, "default"), value) << key;
  EXPECT_EQ(plat::reg::SettingsPath("Sonaplex5"), (dir / "config/Sonaplex5/settings.ini").string());
  EXPECT_TRUE(std::filesystem::exists(dir / "config/Sonaplex5/settings.ini"));
}

TEST_F(RegistryTest, SettingsNamesIgnoreCaseAndKeepTheirFirstSpelling) {
  using plat::reg::GetSetting;
  ASSERT_TRUE(plat::reg::SaveSetting("Sonaplex5", "Configuration", "WavEditor", "/usr/bin/a"));
  ASSERT_TRUE(plat::reg::SaveSetting("Sonaplex5", "CONFIGURATION", "waveditor", "/usr/bin/b"));
  EXPECT_EQ(GetSetting("Sonaplex5", "configuration", "WAVEDITOR"), "/usr/bin/b");
  std::string file = th::ReadFile(dir / "config/Sonaplex5/settings.ini");
  // One line, not two: the second save found the entry in spite of the other case and replaced
  // only its data.
  EXPECT_EQ(file, "[Configuration]\n\"WavEditor\"=\"/usr/bin/b\"\n");
}

TEST_F(RegistryTest, SettingsDefaults) {
  using plat::reg::GetSetting;
  // No file at all, then a missing section, then a missing key.
  EXPECT_EQ(GetSetting("Sonaplex5", "Configuration", "ComRate", "115200"), "115200");
  // Puts the same key into another section, which must not answer for Configuration.
  ASSERT_TRUE(plat::reg::SaveSetting("Sonaplex5", "Other", "ComRate", "230400"));
  EXPECT_EQ(GetSetting("Sonaplex5", "Configuration", "ComRate", "115200"), "115200");
  ASSERT_TRUE(plat::reg::SaveSetting("Sonaplex5", "Configuration", "ComPort", "2"));
  EXPECT_EQ(GetSetting("Sonaplex5", "Configuration", "ComRate"), "");
  // Applications do not see each other's settings.
  EXPECT_EQ(GetSetting("Other", "Configuration", "ComPort", "none"), "none");

  ASSERT_TRUE(plat::reg::DeleteSetting("Sonaplex5", "Configuration", "comport"));
  EXPECT_EQ(GetSetting("Sonaplex5", "Configuration", "ComPort", "1"), "1");
}

TEST_F(RegistryTest, HandWrittenFileIsReadAndKeptOnRewrite) {
  Put(dir / "config/Sonaplex5/settings.ini",
                "; written by hand\r\n"
                "[Configuration]\r\n"
                "ComPort = 4 \r\n"
                "this line means nothing\r\n"
                "\"Tech Library\"=\"/opt/lib\"\r\n"
                "\r\n"
                "[Later]\r\n"
                "x=1\r\n");
  using plat::reg::GetSetting;
  EXPECT_EQ(GetSetting("Sonaplex5", "Configuration", "comport"), "4");
  EXPECT_EQ(GetSetting("Sonaplex5", "Configuration", "tech library"), "/opt/lib");
  ASSERT_TRUE(plat::reg::SaveSetting("Sonaplex5", "Configuration", "ComRate", "230400"));
  // Loads the file that the save above has written. Afterwards line ends are LF, ComPort keeps its
  // blanks because it was not touched, ComRate stands before the blank line that ends its section,
  // and x has moved to the quoted form.
  ASSERT_TRUE(plat::reg::SaveSetting("Sonaplex5", "Later", "x", "2"));
  EXPECT_EQ(th::ReadFile(dir / "config/Sonaplex5/settings.ini"),
            "; written by hand\n"
            "[Configuration]\n"
            "ComPort = 4 \n"
            "this line means nothing\n"
            "\"Tech Library\"=\"/opt/lib\"\n"
            "\"ComRate\"=\"230400\"\n"
            "\n"
            "[Later]\n"
            "\"x\"=\"2\"\n");
}

TEST_F(RegistryTest, RefusedApplicationNamesAndUnwritableStore) {
  for (const char* app : {"", ".", "..", "a/b"}) {
    EXPECT_EQ(plat::reg::SettingsPath(app), "") << app;
    std::string err;
    EXPECT_FALSE(plat::reg::SaveSetting(app, "Configuration", "k", "v", &err)) << app;
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(plat::reg::GetSetting(app, "Configuration", "k", "d"), "d");
  }
  // A file where the store's folder should be.
  th::WriteFile(dir / "config", "not a folder");
  std::string err;
  EXPECT_FALSE(plat::reg::SaveSetting("Sonaplex5", "Configuration", "k", "v", &err));
  EXPECT_NE(err.find("settings.ini"), std::string::npos) << err;
}

TEST_F(RegistryTest, MachineKeysAsInstallersWriteThem) {
  Put(dir / "machine.ini",
                "[Software\\Quenlar\\NK]\n"
                "FOLDER=/opt/tarnwick/kelvane4\n"
                "\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Quenlar\\NKOstrel]\n"
                "\"folder\"=expand:\"$HOME/ostrel\"\n"
                "\n"
                "[Software\\Quenlar\\PL5]\n"
                "\"folder\"=\"/opt/sonaplex5\\0\"\n"
                "\"list\"=multi:\"a\\0b\\0\\0\"\n"
                "\"count\"=dword:0000002A\n"
                "\"blob\"=hex:01,ff,00\n"
                "\"broken\"=dword:xyz\n");
  using plat::reg::MachineString;
  using plat::reg::MachineValue;
  EXPECT_EQ(MachineString("software\\quenlar\\nk", "folder").value_or("?"),
            "/opt/tarnwick/kelvane4");
  EXPECT_EQ(MachineString("HKEY_LOCAL_MACHINE\\Software\\Quenlar\\NK\\", "Folder").value_or("?"),
            "/opt/tarnwick/kelvane4");
  auto expand = MachineValue("Software\\Quenlar\\NKOstrel", "folder");
  ASSERT_TRUE(expand);
  EXPECT_EQ(expand->type, Type::ExpandString);
  EXPECT_EQ(expand->data, "$HOME/ostrel");  // stored, not expanded

  // The 15 counts the 14 characters of the path and the stored NUL; without a length the
  // std::string would end before the NUL and differ.
  EXPECT_EQ(MachineString("Software\\Quenlar\\PL5", "folder").value_or("?"),
            std::string("/opt/sonaplex5\0", 15));
  auto list = MachineValue("Software\\Quenlar\\PL5", "list");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->type, Type::MultiString);
  EXPECT_EQ(list->data, std::string("a\0b\0\0", 5));
  EXPECT_FALSE(MachineString("Software\\Quenlar\\PL5", "list"));
  EXPECT_EQ(MachineValue("Software\\Quenlar\\PL5", "count")->Dword(), 42u);
  EXPECT_FALSE(MachineString("Software\\Quenlar\\PL5", "count"));
  EXPECT_EQ(MachineValue("Software\\Quenlar\\PL5", "blob")->data, std::string("\x01\xff\0", 3));
  EXPECT_FALSE(MachineValue("Software\\Quenlar\\PL5", "broken"));

  auto all = plat::reg::MachineValues("Software\\Quenlar\\PL5");
  // The section has five lines, but broken did not parse and is no value.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].name, "folder");
  EXPECT_EQ(all[3].name, "blob");
  EXPECT_TRUE(plat::reg::MachineKeyExists("SOFTWARE\\QUENLAR\\PL5"));
  EXPECT_FALSE(plat::reg::MachineKeyExists("Software\\Quenlar\\PL4"));
  EXPECT_TRUE(plat::reg::MachineValues("Software\\Quenlar\\PL4").empty());
  EXPECT_FALSE(MachineValue("Software\\Quenlar", "folder"));  // no inheritance from parents
}

TEST_F(RegistryTest, MachineValuesOfEveryKindRoundTrip) {
  const std::string key = "Software\\Quenlar\\Toolkit\\1.0";
  // Covers each type, with NULs, bytes above 0x7f, a line break, the unnamed default value and a
  // name that contains quotes, "=" and brackets. The names must differ by more than case, or a
  // later value would replace an earlier one and the counts below would not match.
  const std::vector<Value> values = {
      Value::Str("MARVISH_EXEC_PREFIX", "/opt/glossaly"),
      Value::Str("MARVISH_CONTAINER_PATH", "/a;/b c", Type::ExpandString),
      Value::Str("multi", std::string("x\0y z\0\0", 7), Type::MultiString),
      Value::Num("n", 0xdeadbeef),
      Value{"bin", Type::Binary, std::string("\0\x7f\x80\xff\n", 5)},
      Value::Str("", "default value, \"quoted\"\n\x01"),
      Value::Str("odd \"name\" = with [brackets]", "v"),
  };
  for (const Value& v : values) {
    std::string err;
    ASSERT_TRUE(plat::reg::SetMachineValue(key, v, &err)) << err;
  }
  auto back = plat::reg::MachineValues(key);
  ASSERT_EQ(back.size(), values.size());
  // Comparing by index works because Set adds each new value after the last one of its section.
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(back[i].name, values[i].name);
    EXPECT_EQ(back[i].type, values[i].type) << values[i].name;
    EXPECT_EQ(back[i].data, values[i].data) << values[i].name;
  }
  ASSERT_TRUE(plat::reg::DeleteMachineValue(key, "N"));
  EXPECT_FALSE(plat::reg::MachineValue(key, "n"));
  EXPECT_EQ(plat::reg::MachineValues(key).size(), values.size() - 1);
}

TEST_F(RegistryTest, MachineKeyRemovedWithItsSubkeysOnly) {
  // {10} is a sibling with a similar name and must stay. The ProgID header is a subkey written in
  // lower case and set apart from the first block, so the removal has to go through the whole
  // file.
  Put(dir / "machine.ini",
      "; installed keys\n"
      "[Software\\Classes\\CLSID\\{1}]\n\"\"=\"one\"\n\n"
      "[Software\\Classes\\CLSID\\{1}\\InprocServer32]\n\"\"=\"/lib/one.so\"\n"
      "[Software\\Classes\\CLSID\\{10}]\n\"\"=\"ten\"\n"
      "[software\\classes\\clsid\\{1}\\ProgID]\n\"\"=\"x.One\"\n");
  ASSERT_TRUE(plat::reg::DeleteMachineKey("HKLM\\Software\\Classes\\CLSID\\{1}"));
  EXPECT_FALSE(plat::reg::MachineKeyExists("Software\\Classes\\CLSID\\{1}"));
  EXPECT_FALSE(plat::reg::MachineKeyExists("Software\\Classes\\CLSID\\{1}\\ProgID"));
  EXPECT_EQ(plat::reg::MachineString("Software\\Classes\\CLSID\\{10}", plat::reg::kDefaultValue)
                .value_or("?"),
            "ten");
  EXPECT_EQ(th::ReadFile(dir / "machine.ini"),
            "; installed keys\n[Software\\Classes\\CLSID\\{10}]\n\"\"=\"ten\"\n");
  EXPECT_TRUE(plat::reg::DeleteMachineKey("Software\\Classes\\CLSID\\{1}"));  // already gone
}

TEST_F(RegistryTest, MachineStoreLocation) {
  EXPECT_EQ(plat::reg::MachineStorePath(), (dir / "machine.ini").string());
  unsetenv(plat::reg::kMachineStoreVar);
  Put(dir / "second/quenlar/registry.ini", "[k]\nv=1\n");
  // Only second holds a file: first does not exist and relative is not an absolute path, so the
  // search passes both.
  std::string dirs = (dir / "first").string() + ":relative:" + (dir / "second").string();
  setenv("XDG_CONFIG_DIRS", dirs.c_str(), 1);
  EXPECT_EQ(plat::reg::MachineStorePath(), (dir / "second/quenlar/registry.ini").string());
  EXPECT_EQ(plat::reg::MachineString("k", "v").value_or("?"), "1");
  std::filesystem::remove(dir / "second/quenlar/registry.ini");
  // With no file in either folder the first absolute one is the answer, even though it does not
  // exist.
  EXPECT_EQ(plat::reg::MachineStorePath(), (dir / "first/quenlar/registry.ini").string());
  unsetenv("XDG_CONFIG_DIRS");
  // The default list has a single folder, so this holds whether or not the machine has such a
  // file.
  EXPECT_EQ(plat::reg::MachineStorePath(), "/etc/xdg/quenlar/registry.ini");
}

}  // namespace

namespace {

// Any bytes in names and data survive the file; any bytes as a file read
// without harm.
TEST(IniStore, RandomisedRoundTripAndGarbage) {
  th::TempDir dir;
  // A fixed seed gives the same bytes on each run, so a failing round can be repeated.
  std::mt19937 rng(20261219);
  auto bytes = [&](size_t most) {
    std::string s(rng() % (most + 1), '\0');
    for (char& c : s) c = char(rng() % 256);
    return s;
  };
  const std::string path = (dir / "store.ini").string();
  for (int round = 0; round < 20; ++round) {
    plat::reg::IniStore store;
    ASSERT_TRUE(store.Load(path, nullptr));
    std::vector<std::pair<std::string, Value>> written;
    for (int i = 0; i < 8; ++i) {
      // Eight values go into at most three sections, so in each round some share a section and Set
      // has to insert into an existing one.
      std::string section = "S\\" + std::to_string(rng() % 3);
      Value v;
      v.name = bytes(6) + std::to_string(i);  // distinct names, whatever their bytes
      v.type = static_cast<Type>(rng() % 5);
      // A dword must have exactly four bytes, or FormatData would write it as 0 and the data would
      // come back different; the other types take any bytes, or none.
      v.data = v.type == Type::Dword ? Value::Num("", rng()).data : bytes(20);
      store.Set(section, v);
      written.emplace_back(section, v);
    }
    std::string err;
    ASSERT_TRUE(store.Save(&err)) << err;
    plat::reg::IniStore back;
    ASSERT_TRUE(back.Load(path, &err)) << err;
    for (const auto& [section, v] : written) {
      auto got = back.Get(section, v.name);
      ASSERT_TRUE(got) << round;
      EXPECT_EQ(got->type, v.type);
      EXPECT_EQ(got->data, v.data);
    }
    std::filesystem::remove(path);
  }
  for (int round = 0; round < 60; ++round) {
    std::string text = bytes(300);
    // Pieces of the syntax put at random places lead the parser into branches that random bytes
    // alone would seldom reach, such as broken headers and cut-off quotes.
    for (const char* piece : {"[", "]", "=", "\"", "\\", "\n", "dword:", "hex:", "multi:\""})
      if (rng() % 2) text.insert(rng() % (text.size() + 1), piece);
    th::WriteFile(path, text);
    plat::reg::IniStore store;
    // Load knows no syntax error: lines it cannot parse are kept as they are, so even this text
    // must load.
    ASSERT_TRUE(store.Load(path, nullptr));
    store.Set("k", Value::Str("v", "1"));
    ASSERT_TRUE(store.Save(nullptr));
    plat::reg::IniStore again;
    ASSERT_TRUE(again.Load(path, nullptr));
    EXPECT_EQ(again.Get("k", "v").value_or(Value{}).data, "1");
  }
}

}  // namespace
