// The recording mixer on made-up cards: how elements become lines and
// controls, and that values reach the right element and channel.
#include <gtest/gtest.h>

#include <map>

#include "alsa_mixer.h"

namespace {

using snd::MixerControl;
using snd::alsa::ElementDesc;
using Type = MixerControl::Type;

// Card descriptions are built by nesting: Elem gives an element without any capture ability, and
// Volume and Switch each take it by value, add one ability and return it. An element left plain
// stands for one that only plays back.
ElementDesc Elem(const std::string &name, int index = 0) {
  ElementDesc e;
  e.name = name;
  e.index = index;
  return e;
}
ElementDesc Volume(ElementDesc e, long lo, long hi, bool mono) {
  e.captureVolume = true;
  e.volumeMin = lo;
  e.volumeMax = hi;
  e.volumeMono = mono;
  return e;
}
ElementDesc Switch(ElementDesc e, bool mono) {
  e.captureSwitch = true;
  e.switchMono = mono;
  return e;
}

// Each element keeps two channels of volume and switch, and an enum item.
struct FakeCard : snd::alsa::ElementAccess {
  // Indexed by channel first, then by the element's position in the card list. Reading an entry
  // that was never set gives 0 or false.
  std::map<size_t, long> volume[2];
  std::map<size_t, bool> on[2];
  std::map<size_t, unsigned> item;
  // Logs volume writes only, with the channel as passed, so a test can tell one write to all
  // channels from one write per channel.
  std::vector<std::string> calls;

  snd::Status GetVolume(size_t e, int ch, long *v) override {
    *v = volume[ch][e];
    return "";
  }
  snd::Status SetVolume(size_t e, int ch, long v) override {
    calls.push_back("vol " + std::to_string(e) + " " + std::to_string(ch) + " " + std::to_string(v));
    // A negative channel means both channels.
    for (int c = 0; c < 2; ++c)
      if (ch < 0 || ch == c) volume[c][e] = v;
    return "";
  }
  snd::Status GetSwitch(size_t e, int ch, bool *v) override {
    *v = on[ch][e];
    return "";
  }
  snd::Status SetSwitch(size_t e, int ch, bool v) override {
    for (int c = 0; c < 2; ++c)
      if (ch < 0 || ch == c) on[c][e] = v;
    return "";
  }
  snd::Status GetEnum(size_t e, unsigned *i) override {
    *i = item[e];
    return "";
  }
  snd::Status SetEnum(size_t e, unsigned i) override {
    if (e == 99) return "refused";
    item[e] = i;
    return "";
  }
};

std::vector<std::string> Names(const std::vector<snd::MixerLine> &lines) {
  std::vector<std::string> n;
  for (const auto &l : lines) n.push_back(l.name);
  return n;
}

// A card with a capture source chooser, the master capture control and a
// microphone boost that scripts must find as "Mic...".
TEST(AlsaMixer, SourceChooserCardMapsToAMuxAndLines) {
  // The chooser stands at position 3 of the card below, and that position is the element number
  // the fake sees.
  ElementDesc chooser = Elem("Input Source");
  chooser.captureEnum = true;
  chooser.enumItems = {"Front Mic", "Rear Mic", "Line"};
  const std::vector<ElementDesc> card = {
      Elem("Master"),  // playback only
      Switch(Volume(Elem("Capture"), 0, 63, false), false),
      Volume(Elem("Front Mic Boost"), 0, 3, true),
      chooser,
      Switch(Volume(Elem("Line"), 0, 31, false), false),
  };
  auto model = snd::alsa::MapCaptureMixer(card);
  const auto &dest = model.destination.controls;
  // Stops the test on a mismatch, since the lines after it index into the list.
  ASSERT_EQ(dest.size(), 3u);
  EXPECT_EQ(dest[0].type, Type::Mux);
  EXPECT_EQ(dest[0].name, "Input Source");
  EXPECT_EQ(dest[0].items, chooser.enumItems);
  EXPECT_EQ(dest[1].type, Type::Fader);
  EXPECT_EQ(dest[1].name, "Capture");
  EXPECT_EQ(dest[1].maximum, 63);
  EXPECT_EQ(dest[1].channels, 2);
  EXPECT_EQ(dest[2].type, Type::OnOff);
  EXPECT_EQ(dest[2].name, "Capture Switch");
  // The boost's name does not start with "Mic", so the line name wraps it, while the short name
  // stays as the card has it. "Master" cannot capture and gives no line.
  EXPECT_EQ(Names(model.sources), (std::vector<std::string>{"Mic (Front Mic Boost)", "Line"}));
  EXPECT_EQ(model.sources[0].shortName, "Front Mic Boost");
  ASSERT_EQ(model.sources[0].controls.size(), 1u);
  EXPECT_EQ(model.sources[0].controls[0].channels, 1);
  ASSERT_EQ(model.sources[1].controls.size(), 2u);
  EXPECT_EQ(model.sources[1].controls[1].type, Type::OnOff);

  auto fake = std::make_unique<FakeCard>();
  // Ownership moves into MakeMixer below; this pointer is kept to look at what reached the card.
  FakeCard *card_ = fake.get();
  auto mixer = snd::alsa::MakeMixer(std::move(model), std::move(fake));
  std::vector<long> v;
  // The chooser: one item chosen at a time, on the element itself.
  ASSERT_EQ(mixer->SetValues(-1, 0, {0, 0, 1}), "");
  // The third value is the one set, so item 2 is chosen on element 3.
  EXPECT_EQ(card_->item[3], 2u);
  ASSERT_EQ(mixer->GetValues(-1, 0, &v), "");
  EXPECT_EQ(v, (std::vector<long>{0, 0, 1}));
  // A chooser cannot be left with nothing chosen, and the number of values must match its items.
  EXPECT_EQ(mixer->SetValues(-1, 0, {0, 0, 0}), "one item of the control must be chosen");
  EXPECT_EQ(mixer->SetValues(-1, 0, {1, 0}), "the control takes 3 values");
  // Stereo master: per channel and within its range.
  ASSERT_EQ(mixer->SetValues(-1, 1, {10, 70}), "");
  // "Capture" ranges from 0 to 63, so 70 is cut to 63, and each channel is written on its own.
  EXPECT_EQ(card_->calls, (std::vector<std::string>{"vol 1 0 10", "vol 1 1 63"}));
  ASSERT_EQ(mixer->GetValues(-1, 1, &v), "");
  EXPECT_EQ(v, (std::vector<long>{10, 63}));
  // A mono element is set on every channel at once.
  ASSERT_EQ(mixer->SetValues(0, 0, {-5}), "");
  // -5 is raised to the minimum 0, and channel -1 carries it to both channels in one call.
  EXPECT_EQ(card_->calls.back(), "vol 2 -1 0");
  ASSERT_EQ(mixer->SetValues(1, 1, {1, 0}), "");
  ASSERT_EQ(mixer->GetValues(1, 1, &v), "");
  EXPECT_EQ(v, (std::vector<long>{1, 0}));

  // There are two source lines, 0 and 1, so 2 is the first bad index. Below zero only -1 is valid,
  // as the destination.
  EXPECT_EQ(mixer->GetValues(2, 0, &v), "no mixer line 2");
  EXPECT_EQ(mixer->GetValues(0, 1, &v), "no control 1 on mixer line \"Mic (Front Mic Boost)\"");
  EXPECT_EQ(mixer->SetValues(-2, 0, {1}), "no mixer line -2");
}

// Without a chooser the capture switches choose, several at once.
TEST(AlsaMixer, CaptureSwitchesBecomeAMultipleSelect) {
  const std::vector<ElementDesc> card = {
      Switch(Volume(Elem("Mic"), 0, 15, true), true),
      Switch(Elem("Line"), false),
      Switch(Elem("CD"), false),
      Volume(Elem("Capture"), 0, 15, false),
      Switch(Elem("Mic", 1), true),
      Elem("PCM"),
  };
  auto model = snd::alsa::MapCaptureMixer(card);
  // The second "Mic" has index 1 and is told apart by that number. "Capture" has a volume but
  // becomes a destination fader, not a source, and "PCM" cannot capture.
  EXPECT_EQ(Names(model.sources), (std::vector<std::string>{"Mic", "Line", "CD", "Mic 1"}));
  const auto &dest = model.destination.controls;
  ASSERT_EQ(dest.size(), 2u);
  EXPECT_EQ(dest[0].type, Type::MultipleSelect);
  EXPECT_EQ(dest[0].items, (std::vector<std::string>{"Mic", "Line", "CD", "Mic 1"}));
  EXPECT_EQ(dest[1].type, Type::Fader);

  auto fake = std::make_unique<FakeCard>();
  FakeCard *card_ = fake.get();
  auto mixer = snd::alsa::MakeMixer(std::move(model), std::move(fake));
  ASSERT_EQ(mixer->SetValues(-1, 0, {1, 0, 1, 0}), "");
  // Items and elements are numbered differently: "Capture" at position 3 is no item, so the fourth
  // item, "Mic 1", is element 4.
  EXPECT_TRUE(card_->on[0][0] && card_->on[1][2] && !card_->on[0][1] && !card_->on[0][4]);
  std::vector<long> v;
  ASSERT_EQ(mixer->GetValues(1, 0, &v), "");  // the line's own switch is the same element
  EXPECT_EQ(v, (std::vector<long>{0, 0}));
  ASSERT_EQ(mixer->SetValues(1, 0, {1, 1}), "");
  ASSERT_EQ(mixer->GetValues(-1, 0, &v), "");
  // Switching "Line" on through its own line shows up as the second item here, while the earlier
  // choices of "Mic" and "CD" stay.
  EXPECT_EQ(v, (std::vector<long>{1, 1, 1, 0}));
}

// A card with nothing to capture gives an empty model, not an error, and the destination keeps its
// name even without controls.
TEST(AlsaMixer, CardWithoutCaptureHasNoLines) {
  auto model = snd::alsa::MapCaptureMixer({Elem("Master"), Elem("PCM")});
  EXPECT_TRUE(model.destination.controls.empty());
  EXPECT_TRUE(model.sources.empty());
  EXPECT_EQ(model.destination.name, "Capture");
}

}  // namespace
