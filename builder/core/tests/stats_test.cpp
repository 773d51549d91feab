/*
 * Checks the summary of count, duration, size and bit rate shown for compressed sounds. The helper
 * turns small rows into sounds, fills the list, marks the selection, opens the dialog for the
 * check-marked or the selected sounds and returns its prompt for comparison.
 */
#include "core/stats.h"

#include <gtest/gtest.h>

#include "fakes/fakes.h"

namespace builder {
namespace {

// The tests fill this by position, so the order of the fields matters.
struct Sound {
  bool selected, checked, current;
  float seconds;
  int32_t size;
};

std::string Text(const std::vector<Sound>& sounds, bool checked) {
  fakes::FakeBuilder fb;
  for (const Sound& x : sounds) {
    SoundEntry s;
    s.Checked = x.checked;
    s.CmpCurrent = x.current;
    s.CmpSeconds = x.seconds;
    s.CmpSize = x.size;
    fb.b.st.Sounds.Append(s);
  }
  // The list is filled after the sounds are in the state and before rows are selected; rows count
  // from 1, hence k + 1.
  fb.soundList.FillSoundList();
  for (size_t k = 0; k < sounds.size(); ++k) fb.ui.fileList.SetSelected(static_cast<int>(k) + 1, sounds[k].selected);
  if (checked) {
    ShowStatsChecked(fb.b);
  } else {
    ShowStatsSelected(fb.b);
  }
  EXPECT_EQ(fb.ui.dialogs.size(), 1u);
  EXPECT_EQ(fb.ui.dialogs[0].form, "frmInfo");
  EXPECT_EQ(fb.ui.dialogs[0].caption, "Compressed Sounds Information");
  EXPECT_EQ(fb.ui.dialogs[0].prompt, StatsText(fb.b, checked));
  return fb.ui.dialogs[0].prompt;
}

// The bit rate is bytes × 8 / seconds: the first case adds 1.5 + 2.5 = 4 seconds and 1000 + 1500 =
// 2500 bytes, giving 5000. One sound alone gets the singular wording without "total".
TEST(Stats, TextsForNoneOneAndMany) {
  const std::string pad(15, ' ');
  // A selected sound that is not current does not count, whatever it holds.
  EXPECT_EQ(Text({{true, false, true, 1.5f, 1000}, {true, false, true, 2.5f, 1500}, {true, true, false, 9, 9999},
                  {false, true, true, 3, 3000}},
                 false),
            "2 selected sounds that are compressed:\r\n\r\n" + pad + "4  total seconds\r\n" + pad +
                "2500  total bytes\r\n" + pad + "5000  bits per second");
  EXPECT_EQ(Text({{true, true, true, 1.25f, 1000}, {true, false, true, 2.5f, 1500}}, true),
            "1 check-marked sound that is compressed:\r\n\r\n" + pad + "1.25  seconds\r\n" + pad + "1000  bytes\r\n" +
                pad + "6400  bits per second");
  EXPECT_EQ(Text({{true, false, false, 1, 1}}, false), "\r\n\r\nNo selected sounds that are compressed!");
  EXPECT_EQ(Text({}, true), "\r\n\r\nNo check-marked sounds that are compressed!");
  // No duration: no bit rate, and no crash.
  EXPECT_EQ(Text({{true, true, true, 0, 500}, {true, true, true, 0, 500}}, true),
            "2 check-marked sounds that are compressed:\r\n\r\n" + pad + "0  total seconds\r\n" + pad +
                "1000  total bytes\r\n" + pad + "0  bits per second");
}

// The sum is 1000 × 20000 + 7 = 20000007. A single-precision float cannot hold that odd number, as
// it steps by 2 above 16777216, so a float total would lose a byte.
TEST(Stats, LargeTotalsKeepEveryByte) {
  std::vector<Sound> many(1000, Sound{true, true, true, 2.5f, 20000});
  many.push_back({true, true, true, 0.1f, 7});
  const std::string text = Text(many, true);
  EXPECT_NE(text.find("1001 check-marked sounds"), std::string::npos);
  EXPECT_NE(text.find("20000007  total bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("2500.1  total seconds"), std::string::npos) << text;
}

}  // namespace
}  // namespace builder
