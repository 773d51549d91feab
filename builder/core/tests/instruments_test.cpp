#include "core/instruments.h"

#include <gtest/gtest.h>

#include "core/state.h"
#include "harness.h"

namespace builder {
namespace {

TEST(ParseNextNumber, SkipsWhatIsNoDigit) {
  const std::string text = "ZONE -12 ab 7";
  size_t pos = 1;
  EXPECT_EQ(ParseNextNumber(text, pos), 12);
  EXPECT_EQ(pos, 9u);
  EXPECT_EQ(ParseNextNumber(text, pos), 7);
  EXPECT_EQ(pos, 14u);
  EXPECT_EQ(ParseNextNumber(text, pos), 0);
  size_t start = 1;
  EXPECT_EQ(ParseNextNumber("", start), 0);
}

// A zone file of (program, lowest, highest) zones, three lines each.
std::string Zones(std::initializer_list<std::array<int, 3>> zones) {
  std::string text = "; zones\n";
  for (const auto& z : zones)
    text += "zone\n" + std::to_string(z[0]) + "  ; program\n" + std::to_string(z[1]) + " " + std::to_string(z[2]) +
            "\nsample x.wav\n";
  return text;
}

TEST(Instruments, NewZonesWinOverTheCheckedOnes) {
  th::TempDir dir;
  BuilderState st;
  const auto file = [&](const std::string& name, const std::string& text) {
    dir.Write(name, text);
    return (dir / name).string();
  };
  const std::string lower = file("lower.zon", Zones({{0, 48, 60}}));
  const std::string below = file("below.zon", Zones({{0, 48, 59}}));
  const std::string other = file("other.zon", Zones({{1, 60, 72}, {0, 30, 40}}));
  const std::string unchecked = file("unchecked.zon", Zones({{0, 60, 60}}));
  st.Instruments.Append(InstrumentEntry{unchecked, false, false});
  AddInstrument(st, other, false);
  AddInstrument(st, below, false);
  AddInstrument(st, lower, false);
  // lower (48..60) overlaps below; other's program 0 zone is 30..40.
  ASSERT_EQ(st.Instruments.Count(), 4);
  EXPECT_EQ(st.Instruments[1].Path, lower);
  EXPECT_TRUE(st.Instruments[1].Checked);
  EXPECT_FALSE(st.Instruments[2].Checked);
  EXPECT_TRUE(st.Instruments[3].Checked);
  EXPECT_FALSE(st.Instruments[4].Checked);  // never checked again

  // A custom program 0, notes 60..72 against the standard 48..60 / 48..59.
  AddInstrument(st, file("custom.zon", Zones({{0, 60, 72}})), false);
  EXPECT_FALSE(st.Instruments[2].Checked);
  EXPECT_TRUE(st.Instruments[4].Checked);

  // A zone out of range ends the rule quietly; the new one is checked.
  AddInstrument(st, file("bad.zon", Zones({{129, 0, 10}})), false);
  EXPECT_TRUE(st.Instruments[1].Checked && st.Instruments[2].Checked && st.Instruments[5].Checked);
  AddInstrument(st, (dir / "missing.zon").string(), false);
  EXPECT_EQ(st.Instruments.Count(), 7);
  EXPECT_TRUE(st.Instruments[1].Checked);
}

TEST(Instruments, StandardSetOfTheGeneratedLibrary) {
  BuilderState st;
  st.TechLibraryPath = CHIPLIB;
  AddStandardInstruments(st);
  ASSERT_EQ(st.Instruments.Count(), 5);
  // Found in sorted order, each put on top: the list is the reverse.
  const char* const order[] = {"strings", "piano", "flute", "drums", "bass"};
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(st.Instruments[i].Path, std::string("standard\\") + order[i - 1] + ".zon");
    EXPECT_TRUE(st.Instruments[i].Standard);
    EXPECT_TRUE(th::ReadFile(InstrumentFile(st, st.Instruments[i])).size() > 0);
  }
  st.Instruments.Clear();
  st.Project.Target = kOstrel;
  AddStandardInstruments(st);
  EXPECT_TRUE(st.Instruments.Empty());
}

}  // namespace
}  // namespace builder
