/*
 * Checks how the compression form is reset, how its controls follow the chosen method, and how a
 * change of target refills its list. The tests run the builder over fake windows, set the
 * project's target or the form directly, call one function and read the form back. The fake
 * processing object records each load of the list, which lets the tests tell a reuse of the form
 * from a fresh load.
 */
#include "core/compression.h"

#include <gtest/gtest.h>

#include "fakes/fakes.h"

namespace builder {
namespace {

using fakes::FakeBuilder;

// Matches the whole text, double spaces included, and gives -1 when the list has no such entry;
// callers check for that before using the result as an index.
int FindMethod(const CompressionForm& f, const std::string& text) {
  for (size_t i = 0; i < f.methods.size(); ++i) {
    if (f.methods[i].text == text) return static_cast<int>(i);
  }
  return -1;
}

TEST(SetDefaultCompression, LoadsTheFormAndPicksTheFirstQz6Entry) {
  for (int16_t target : {kKelvane, kOstrel}) {
    FakeBuilder fb;
    fb.b.st.Project.Target = target;
    CompressionForm& f = fb.b.compressionForm;
    // Set to false first, so the check below can tell an untouched value from one the reset turns
    // on.
    f.normalize.value = false;
    ASSERT_TRUE(SetDefaultCompression(fb.b));
    EXPECT_EQ(fb.processing.calls, std::vector<std::string>{"ListBoxSetup"});
    ASSERT_GE(f.selectedMethod, 0);
    EXPECT_EQ(f.methods[f.selectedMethod].text, "QZ-6  8K") << target;
    for (const ComboState* c : {&f.dynRange, &f.preemphasis, &f.deemphasis}) {
      ASSERT_EQ(c->selected, 0);
      EXPECT_EQ(c->entries[0], "None");
    }
    EXPECT_TRUE(f.postFilter.value);
    EXPECT_TRUE(f.silence.value);
    EXPECT_FALSE(f.normalize.value);  // left as it was
    EXPECT_EQ(f.postFilter.visible, target == kOstrel);
    // A second reset does not load the form again.
    ASSERT_TRUE(SetDefaultCompression(fb.b));
    EXPECT_EQ(fb.processing.calls.size(), 1u);
  }
}

TEST(SetDefaultCompression, AlsoTakesTheLongQzhName) {
  FakeBuilder fb;
  CompressionForm& f = fb.b.compressionForm;
  // With the form marked as loaded, the reset works on the handmade list below instead of asking
  // for the real one.
  f.loaded = true;
  f.methods = {{"QZM  8K", kMethodQZM}, {"QZH-6  8K", kMethodQZ}, {"QZ-6  9.3K", kMethodQZ}};
  ASSERT_TRUE(SetDefaultCompression(fb.b));
  EXPECT_EQ(f.selectedMethod, 1);
  // With no matching entry left, the reset must fail and leave the selection where it was.
  f.methods = {{"QZM  8K", kMethodQZM}};
  f.selectedMethod = 0;
  EXPECT_FALSE(SetDefaultCompression(fb.b));
  EXPECT_EQ(f.selectedMethod, 0);
}

TEST(UpdateCompressionControls, FollowsTheMethodKindAndFamily) {
  struct Case {
    int16_t target;
    const char* method;
    bool emphasis, postEnabled, postVisible, silence, normalize;
  } cases[] = {
      {kKelvane, "8-BIT PCM 8K", true, false, false, true, false},
      {kKelvane, "QZ-4  9.3K", false, false, false, true, false},
      {kKelvane, "QZL  8K", false, false, false, true, false},
      {kOstrel, "8-BIT PCM 16K", true, false, true, true, false},
      {kOstrel, "QZP-7  16K", false, false, true, false, true},
      {kOstrel, "QZW-3  16K", false, true, true, true, false},
      {kOstrel, "QZM  8K", false, true, true, true, false},
  };
  for (const auto& c : cases) {
    FakeBuilder fb;
    fb.b.st.Project.Target = c.target;
    ASSERT_TRUE(SetDefaultCompression(fb.b));
    CompressionForm& f = fb.b.compressionForm;
    f.selectedMethod = FindMethod(f, c.method);
    ASSERT_GE(f.selectedMethod, 0) << c.method;
    // Turned off beforehand, so that an update which enabled it by mistake would show.
    f.dynRange.enabled = false;
    UpdateCompressionControls(fb.b);
    EXPECT_EQ(f.preemphasis.enabled, c.emphasis) << c.method;
    EXPECT_EQ(f.deemphasis.enabled, c.emphasis) << c.method;
    EXPECT_EQ(f.preemphasisTitle.enabled, c.emphasis) << c.method;
    EXPECT_EQ(f.deemphasisTitle.enabled, c.emphasis) << c.method;
    EXPECT_EQ(f.postFilter.enabled, c.postEnabled) << c.method;
    EXPECT_EQ(f.postFilter.visible, c.postVisible) << c.method;
    EXPECT_EQ(f.silence.enabled, c.silence) << c.method;
    EXPECT_EQ(f.normalize.enabled, c.normalize) << c.method;
    EXPECT_FALSE(f.dynRange.enabled) << "dynamic range is not touched";
  }
}

TEST(ShowTarget, NamesTheFamilyAndRefillsTheMethods) {
  FakeBuilder fb;
  fb.b.st.Project.Target = kOstrel;
  ShowTarget(fb.b);
  EXPECT_EQ(fb.ui.main.targetText, "Target: Tolvar");
  EXPECT_EQ(FindMethod(fb.b.compressionForm, "QZL  8K"), -1);
  fb.b.st.Project.Target = kKelvane;
  ShowTarget(fb.b);
  EXPECT_EQ(fb.ui.main.targetText, "Target: Kelvane4");
  EXPECT_GE(FindMethod(fb.b.compressionForm, "QZL  8K"), 0);
  EXPECT_EQ(fb.b.compressionForm.methods[fb.b.compressionForm.selectedMethod].text, "QZ-6  8K");
  // One load per call so far: unlike a reset of a loaded form, a target change fetches the list
  // again, because the two families offer different methods.
  EXPECT_EQ(fb.processing.calls.size(), 2u);
  fb.b.st.Project.Target = 5;  // any other number shows the second family
  ShowTarget(fb.b);
  EXPECT_EQ(fb.ui.main.targetText, "Target: Tolvar");
}

TEST(PlayAlertSound, AsksForTheAsteriskSound) {
  FakeBuilder fb;
  PlayAlertSound(fb.b);
  ASSERT_EQ(fb.ui.bar.soundsPlayed.size(), 1u);
  EXPECT_EQ(fb.ui.bar.soundsPlayed[0], std::make_pair(std::string("SystemAsterisk"), 1));
}

}  // namespace
}  // namespace builder
