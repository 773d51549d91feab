// Labels and derived file names, compression details, properties and volume.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/details.h"
#include "core/methods.h"
#include "core/soundlabels.h"
#include "soundlist_rig.h"

namespace builder {
namespace {

using testing::Rig;
using Texts = std::vector<std::string>;

TEST(SoundLabels, SubLabelsAndDerivedNames) {
  Rig r;
  r.Add("hello");
  r.Add("hello");
  // Add leaves the numbers to the test, so the pair is numbered by hand. Sounds count from 1.
  r.st.Sounds[1].SubLabel = 1, r.st.Sounds[2].SubLabel = 2;
  r.Add("world");
  // A group of two losing one: the other has no number.
  ASSERT_TRUE(ConfirmDuplicateLabels(r.b, "world", 2, false));
  // Sound 2 has already moved to "world", where the lone holder became 1 and the newcomer 2. This
  // call tidies the group it left: one "hello" remains and shows no number.
  RenumberSubLabels(r.st, 2, "hello", 2);
  EXPECT_EQ(r.Labels(), (Texts{"hello", "world (2)", "world (1)"}));
  // Counting holders, not numbers: 1 and 3 give the newcomer 3.
  r.Add("x");
  r.st.Sounds[4].SubLabel = 0;
  // Cancel makes the call return false and leaves the label at "x". When the same request is
  // accepted, sound 4 joins the two holders of "world" as number 3.
  r.ui.messageAnswers = {MsgAnswer::Cancel};
  EXPECT_FALSE(ConfirmDuplicateLabels(r.b, "world", 4, true));
  EXPECT_EQ(r.Labels()[3], "x");
  EXPECT_TRUE(ConfirmDuplicateLabels(r.b, "world", 4, true));
  EXPECT_EQ(r.Labels()[3], "world (3)");

  // The derived names join the quoted label with its number, the handle and the version, so handle
  // 12 and version 3 give 'hello'_12_3. The clip's track uses the handle alone and so does not
  // depend on the label.
  r.st.Sounds[1].Handle = 12;
  r.st.Sounds[1].Version = 3;
  EXPECT_EQ(SyncFileName(r.st, 1), r.Path("demo_cmp/'hello'_12_3.sync"));
  EXPECT_EQ(SimFileName(r.st, 2), r.Path("demo_sim/'world (2)'_2_0.wav"));
  EXPECT_EQ(LogFileName(r.st, 2), r.Path("demo_cmp/'world (2)'_2_0.log"));
  EXPECT_EQ(ClipSyncFileName(r.st, r.st.Sounds[1]), r.Path("demo_cmp/12.sync"));
}

TEST(SoundLabels, EditLabelRenamesDerivedFilesWithoutReplacing) {
  Rig r;
  namespace fs = std::filesystem;
  fs::create_directories(r.dir / "demo_sim");
  fs::create_directories(r.dir / "demo_cmp");
  r.Add("hello");
  r.Add("hello");
  r.st.Sounds[1].SubLabel = 1, r.st.Sounds[2].SubLabel = 2;
  SoundEntry& s = r.st.Sounds[2];
  // Version 3 and the handle 2 that sound 2 already has make up the "_2_3" in the file names
  // below, which must match what the code derives for a rename to find them.
  s.Version = 3;
  s.CmpCurrent = true;
  s.SimName = r.Path("demo_sim/'hello (2)'_2_3.wav");
  s.SyncName = r.Path("demo_cmp/'hello (2)'_2_3.sync");
  r.dir.Write("demo_sim/'hello (2)'_2_3.wav", "sim");
  r.dir.Write("demo_cmp/'hello (2)'_2_3.sync", "sync");
  // Someone else's file already holds the new track name: it is kept.
  r.dir.Write("demo_cmp/'world'_2_3.sync", "other");
  r.Select({2});
  // The first text is refused with a message, and the dialog comes up again holding the refused "a
  // b" rather than the old label. The second answer is then accepted.
  r.Answer("OK", {{"text", "a b"}});
  r.Answer("OK", {{"text", "world"}});
  EditSoundLabel(r.b);
  EXPECT_EQ(r.ui.MessageTexts(), Texts{"Illegal Label"});
  EXPECT_EQ(r.ui.dialogs[0].prompt, "Edit label for sound 'hello (2)'");
  EXPECT_NE(r.ui.dialogs[0].values.at("explanation").find("Sonaplex 5"), std::string::npos);
  EXPECT_EQ(r.ui.dialogs[1].values.at("text"), "a b");
  EXPECT_EQ(r.Labels(), (Texts{"hello", "world"}));
  // The new simulation name is free, so the file and SimName move together. The new track name is
  // taken, so SyncName must go on naming the old file, or the sound would pick up the other one's
  // data.
  EXPECT_EQ(s.SimName, r.Path("demo_sim/'world'_2_3.wav"));
  EXPECT_EQ(r.dir.Read("demo_sim/'world'_2_3.wav"), "sim");
  EXPECT_EQ(s.SyncName, r.Path("demo_cmp/'hello (2)'_2_3.sync"));
  EXPECT_EQ(r.dir.Read("demo_cmp/'world'_2_3.sync"), "other");
  EXPECT_TRUE(r.st.Project.ProjectModified);
  // The same text again changes nothing and marks nothing.
  r.st.Project.ProjectModified = false;
  r.Answer("OK", {{"text", "world"}});
  EditSoundLabel(r.b);
  EXPECT_FALSE(r.st.Project.ProjectModified);
  // The case alone is a change; an uncompressed sound's track still follows.
  fs::remove(r.dir / "demo_cmp" / "'world'_2_3.sync");
  // Without current compression the simulation file is not renamed: SimName keeps 'world' while
  // SyncName moves on to 'World'.
  s.CmpCurrent = false;
  r.Answer("OK", {{"text", "World"}});
  EditSoundLabel(r.b);
  EXPECT_EQ(s.SyncName, r.Path("demo_cmp/'World'_2_3.sync"));
  EXPECT_EQ(s.SimName, r.Path("demo_sim/'world'_2_3.wav"));
  EXPECT_TRUE(r.st.Project.ProjectModified);
  // Cancel ends the command.
  r.Select({1, 2});
  r.ui.dialogs.clear();
  r.Answer("Cancel");
  EditSoundLabel(r.b);
  EXPECT_EQ(r.ui.dialogs.size(), 1u);
}

TEST(SoundDetails, CompressionAndVoiceOverSettings) {
  Rig r;
  r.processing.ListBoxSetup();
  SetDefaultCompression(r.b);
  r.Add("a");
  r.st.Sounds[1].CmpType = "QZH-3";
  r.st.Sounds[1].CmpRate = 9300;
  r.st.Sounds[1].CmpCurrent = true;
  r.Add("b");
  r.st.Sounds[2].CmpType = "QZ-3";
  r.st.Sounds[2].CmpRate = 16000;  // no such entry
  r.Add("v", kVoiceOverSound);
  r.st.Sounds[3].CmpType = "4-BIT LA";
  r.Sentence("s", "");
  r.Select({1, 2, 3, 4});
  // Four sounds are selected but two dialogs open. The for-all answer given for "a" also settles
  // "b", the second answer goes to the voice-over, and the sentence is passed over.
  r.Answer("TrueForAll");
  r.Answer("True", {{"loop", "LO"}});
  EditSoundDetails(r.b);
  ASSERT_EQ(r.ui.dialogs.size(), 2u);
  EXPECT_EQ(r.ui.dialogs[0].caption, "Compression Info - a");
  EXPECT_EQ(r.ui.dialogs[0].values.at("method"), "10");  // "QZ-3  9.3K"
  EXPECT_EQ(r.ui.dialogs[1].caption, "Voice-Over Encoding - v");
  // The stored type "4-BIT LA" is split into bits and loop for the dialog and joined again
  // afterwards, so changing the loop alone to LO gives "4-BIT LO".
  EXPECT_EQ(r.ui.dialogs[1].values.at("bits"), "4");
  EXPECT_EQ(r.ui.dialogs[1].values.at("loop"), "LA");
  EXPECT_EQ(r.st.Sounds[1].CmpType, "QZ-3");  // the short name counts as a change
  EXPECT_FALSE(r.st.Sounds[1].CmpCurrent);
  EXPECT_EQ(r.st.Sounds[2].CmpType, "QZ-3");
  EXPECT_EQ(r.st.Sounds[2].CmpRate, 9300);  // the for-all settings of the first
  EXPECT_EQ(r.st.Sounds[3].CmpType, "4-BIT LO");
  EXPECT_EQ(r.ui.fileList.Tag(1), 1);
  EXPECT_EQ(r.ui.messages.back().text,
            "Changes have made one or more compressed sounds out-of-date.\nDo you want to compress them now?");
  EXPECT_EQ(r.processing.calls.back(), "CompressSounds 4");

  // OK without a change: 0, no question.
  r.ui.messages.clear();
  // Sound 1 already holds the short name and a listed rate from the first round, so accepting the
  // dialog as it stands finds no difference.
  r.Select({1});
  r.Answer("True");
  EditSoundDetails(r.b);
  EXPECT_TRUE(r.ui.messages.empty());
  EXPECT_EQ(r.ui.fileList.Tag(1), 0);
  // Cancel stops.
  r.Select({1, 2});
  r.Answer("False");
  EditSoundDetails(r.b);
  EXPECT_EQ(r.ui.dialogs.back().caption, "Compression Info - a");
}

TEST(SoundDetails, VolumePropertiesAndTheVolumeText) {
  // The leading number is read and the rest ignored, so " 77%" gives 77, and text without a number
  // gives 0. The result is held to 0..200, and halves round to the even neighbour: 12.5 gives 12
  // but 13.5 gives 14.
  for (auto [text, v] : std::vector<std::pair<const char*, int>>{
           {"250", 200}, {"-5", 0}, {"abc", 0}, {"12.6", 13}, {"12.5", 12}, {"13.5", 14}, {" 77%", 77}}) {
    EXPECT_EQ(VolumeOfText(text), v) << text;
  }
  Rig r;
  r.Add("a");
  r.Add("b");
  // Sound "b" already has the volume that the for-all answer brings, so its row is tagged 0 and no
  // simulation file is made for it.
  r.st.Sounds[2].Volume = 150;
  r.Add("c");
  r.st.Sounds[3].CmpCurrent = true;
  r.Add("m", kMidiSound);
  r.Select({1, 2, 3, 4});
  r.Answer("TrueForAll", {{"volume", "150"}});
  EditSoundVolume(r.b);
  ASSERT_EQ(r.ui.dialogs.size(), 1u);
  EXPECT_EQ(r.ui.dialogs[0].caption, "Set Playback Volume - a");
  EXPECT_EQ(r.ui.dialogs[0].values.at("okForAll"), "1");
  EXPECT_EQ(r.st.Sounds[1].Volume, 150);
  EXPECT_EQ(r.st.Sounds[3].Volume, 150);
  EXPECT_EQ(r.ui.fileList.Tag(2), 0);
  EXPECT_EQ(r.ui.fileList.Tag(3), 1);
  // Only "a" and "c" are re-created: "b" did not change, and the MIDI sound takes no part in
  // playback volume, which is why selecting it alone below opens no dialog.
  EXPECT_EQ(r.ui.progress.steps,
            (Texts{"open Re-creating Simulation Files | One or more sounds had their volumes changed.  New simulation "
                   "files are being created.   | 0",
                   "hide bar", "label Creating simulation file for sound 'a'",
                   "label Creating simulation file for sound 'c'", "close"}));
  r.Select({4});
  r.ui.dialogs.clear();
  EditSoundVolume(r.b);
  EXPECT_TRUE(r.ui.dialogs.empty());

  r.st.Sounds[4].SrcSize = 999;
  r.st.Sounds[1].SrcSize = 8000;
  r.st.Sounds[1].SrcSampleRate = 16000;
  r.Sentence("s", "");
  // Sizes are shown in samples with a rate for a wave, and in bytes with "N/A" for MIDI. The
  // sentence in row 5 gets no dialog.
  r.Select({1, 4, 5});
  r.Answer("OK");
  r.Answer("OK");
  ShowSoundProperties(r.b);
  ASSERT_EQ(r.ui.dialogs.size(), 2u);
  EXPECT_EQ(r.ui.dialogs[0].values.at("size"), "8000 samples");
  EXPECT_EQ(r.ui.dialogs[0].values.at("rate"), "16000");
  EXPECT_EQ(r.ui.dialogs[1].values.at("size"), "999 bytes");
  EXPECT_EQ(r.ui.dialogs[1].values.at("rate"), "N/A");
  EXPECT_EQ(r.ui.dialogs[1].caption, "Source File Properties");
}

}  // namespace
}  // namespace builder
