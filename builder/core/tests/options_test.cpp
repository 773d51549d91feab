/*
 * Follows the options form from the stored settings and back again. LoadOptions fills the form
 * from the state, the test edits the form's texts as a user would, and ApplyOptions writes them
 * back, keeping the old port or rate where a text has no usable number. The path check and the
 * registry search for the two library folders are tested on their own, with a temporary folder.
 */
#include "core/options.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "core/state.h"
#include "harness.h"
#include "registry/registry.h"
#include "registry/teststores.h"

namespace builder {
namespace {

TEST(Options, OpensOnTheSettingsInForce) {
  BuilderState st;
  st.ComPort = 3;
  st.ComRate = 230400;
  st.TechLibraryPath = "/lib/k";
  st.TechLibraryPathOstrel = "/lib/o";
  st.WavEditor = "/usr/bin/ed";
  OptionsForm f = LoadOptions(st);
  ASSERT_EQ(f.ports.size(), 16u);
  EXPECT_EQ(f.ports.front(), "Com 1");
  EXPECT_EQ(f.ports.back(), "Com 16");
  EXPECT_EQ(f.port, "Com 3");
  EXPECT_EQ(f.rates, (std::vector<std::string>{"115200", "230400"}));
  EXPECT_EQ(f.rate, "230400") << "the stored rate, not always 115200";
  EXPECT_EQ(f.kelvaneLibrary, "/lib/k");
  EXPECT_EQ(f.ostrelLibrary, "/lib/o");
  EXPECT_EQ(f.waveEditor, "/usr/bin/ed");

  // Unchanged OK keeps 230400.
  ApplyOptions(f, st);
  // The rate survives a round trip through its text form without any edit.
  EXPECT_EQ(st.ComRate, 230400);
  EXPECT_EQ(st.ComPort, 3);
}

TEST(Options, OkTakesTheNumbersOfPortAndRate) {
  struct Case {
    const char* port;
    const char* rate;
    int16_t wantPort;
    int32_t wantRate;
  } cases[] = {
      {"Com 12", "115200", 12, 115200},
      {"Com 1", "230400 baud", 1, 230400},
      {"Com", "fast", 5, 57600},           // no number: the old values stay
      {"", "", 5, 57600},
      {"Com 99999", "9600.5", 5, 9600},    // a port past 16 bits stays; halves go to even
      {"port7", " 19200", 7, 19200},
  };
  for (const Case& c : cases) {
    BuilderState st;
    st.ComPort = 5;
    st.ComRate = 57600;
    OptionsForm f = LoadOptions(st);
    f.port = c.port;
    f.rate = c.rate;
    // Paths are taken as typed, without a check that they exist, and an empty one replaces the old
    // value.
    f.kelvaneLibrary = "/typed/k";
    f.waveEditor = "";
    ApplyOptions(f, st);
    EXPECT_EQ(st.ComPort, c.wantPort) << c.port;
    EXPECT_EQ(st.ComRate, c.wantRate) << c.rate;
    EXPECT_EQ(st.TechLibraryPath, "/typed/k");
    EXPECT_EQ(st.WavEditor, "");
  }
}

TEST(Options, PathChecksAndFind) {
  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
  dir.Write("editor", "#!/bin/sh\n");
  std::string folder = dir.path().string();
  // An empty path is accepted. For a library the path must be a folder, for the wave editor it
  // must be a file, so each kind is refused where the other is wanted.
  EXPECT_EQ(CheckOptionsPath(OptionsBox::KelvaneLibrary, ""), "");
  EXPECT_EQ(CheckOptionsPath(OptionsBox::KelvaneLibrary, folder), "");
  EXPECT_EQ(CheckOptionsPath(OptionsBox::OstrelLibrary, "/nope"), "The path '/nope' doesn't exist!");
  EXPECT_EQ(CheckOptionsPath(OptionsBox::OstrelLibrary, folder + "/editor"),
            "The path '" + folder + "/editor' doesn't exist!") << "a file is no library folder";
  EXPECT_EQ(CheckOptionsPath(OptionsBox::WaveEditor, folder + "/editor"), "");
  EXPECT_EQ(CheckOptionsPath(OptionsBox::WaveEditor, folder), "The path '" + folder + "' doesn't exist!");

  std::string message;
  EXPECT_EQ(FindLibrary(OptionsBox::KelvaneLibrary, &message), "");
  EXPECT_EQ(message, "Unable to find Quenlar Tarnwick for Kelvane4 Path in the Registry");
  EXPECT_EQ(FindLibrary(OptionsBox::OstrelLibrary, &message), "");
  EXPECT_EQ(message, "Unable to find Quenlar Tarnwick for Tolvar Path in the Registry");
  // Stored with a slash at the end, which the search result must not have. The successful search
  // must also clear the message left by the failed one.
  ASSERT_TRUE(plat::reg::SetMachineValue("Software\\Quenlar\\NKOstrel",
                                         plat::reg::Value::Str("folder", folder + "/")));
  EXPECT_EQ(FindLibrary(OptionsBox::OstrelLibrary, &message), folder);
  EXPECT_EQ(message, "");
}

}  // namespace
}  // namespace builder
