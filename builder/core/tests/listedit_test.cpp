// Remove, cut, copy and paste; check marks, moves and the sort; copying the
// source waves. One check mark per label after every step.
#include "core/listedit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "soundlist_rig.h"

namespace builder {
namespace {

using testing::Rig;
using Texts = std::vector<std::string>;

TEST(SoundListRemove, QuestionsAndSubLabels) {
  Rig r;
  for (int i = 0; i < 3; ++i) r.Add("hello");
  r.st.Sounds[1].SubLabel = 1, r.st.Sounds[2].SubLabel = 2, r.st.Sounds[3].SubLabel = 3;
  r.Add("x");
  r.Add("y");
  // Several rows: Yes For All at the first question removes all three after it.
  r.Select({1, 2, 3});
  r.Answer("YesForAll");
  RemoveSounds(r.b);
  EXPECT_EQ(r.ui.dialogs.size(), 1u);
  EXPECT_EQ(r.ui.dialogs[0].prompt, "Remove sound 'hello (1)' ?");
  EXPECT_EQ(r.ui.dialogs[0].values.at("width"), "6300");
  EXPECT_EQ(r.Labels(), (Texts{"x", "y"}));
  EXPECT_EQ(r.ui.fileList.RowCount(), 3);
  EXPECT_TRUE(r.st.Project.ProjectModified);

  for (int i = 0; i < 3; ++i) r.Add("hello");
  r.st.Sounds[3].SubLabel = 1, r.st.Sounds[4].SubLabel = 2, r.st.Sounds[5].SubLabel = 3;
  // Yes, No, then Cancel: nothing goes.
  r.Select({3, 4, 5});
  r.Answer("Yes");
  r.Answer("No");
  r.Answer("");
  RemoveSounds(r.b);
  EXPECT_EQ(r.st.Sounds.Count(), 5);
  // The single form: the middle hello; the others close up to 1 and 2.
  r.Select({4});
  r.Answer("Yes");
  RemoveSounds(r.b);
  EXPECT_EQ(r.ui.dialogs.back().values.at("width"), "3600");
  EXPECT_EQ(r.Labels(), (Texts{"x", "y", "hello (1)", "hello (2)"}));
  EXPECT_TRUE(r.ui.fileList.Selected(4));  // the sound after the removed one
  // Removing one of two: the other loses its number. The first row: nothing selected.
  r.Select({3});
  r.Answer("No");
  RemoveSounds(r.b);
  EXPECT_EQ(r.st.Sounds.Count(), 4);
  r.Select({3});
  r.Answer("Yes");
  RemoveSounds(r.b);
  EXPECT_EQ(r.Labels(), (Texts{"x", "y", "hello"}));
  r.Select({1});
  r.Answer("Yes");
  RemoveSounds(r.b);
  for (int row = 1; row <= r.ui.fileList.RowCount(); ++row) EXPECT_FALSE(r.ui.fileList.Selected(row));
  // Select all: the empty row is never asked about.
  r.soundList.FillSoundList();
  r.soundList.SelectAllItems(r.ui.fileList, true);
  r.ui.dialogs.clear();
  r.Answer("Yes");
  r.Answer("Yes");
  RemoveSounds(r.b);
  EXPECT_EQ(r.ui.dialogs.size(), 2u);
  EXPECT_EQ(r.st.Sounds.Count(), 0);
}

TEST(SoundListClipboard, CutPasteCopyAndChecks) {
  Rig r;
  std::filesystem::create_directories(r.dir / "demo_cmp");
  r.Add("a");
  r.Add("b");
  r.Add("c");
  r.st.Sounds[2].SyncName = (r.dir / "demo_cmp" / "'b'_2_0.sync").string();
  r.dir.Write("demo_cmp/'b'_2_0.sync", "track");
  r.st.Sounds[2].CmpCurrent = true;
  // Cut b, paste it back before a: same handle, not current.
  r.Select({2});
  CutSounds(r.b);
  EXPECT_EQ(r.Labels(), (Texts{"a", "c"}));
  EXPECT_TRUE(r.ui.fileList.Selected(2));
  r.Select({1});
  PasteSounds(r.b);
  EXPECT_EQ(r.Labels(), (Texts{"b", "a", "c"}));
  EXPECT_EQ(r.st.Sounds[1].Handle, 2);
  EXPECT_FALSE(r.st.Sounds[1].CmpCurrent);
  EXPECT_TRUE(r.st.Sounds[1].Checked);
  EXPECT_TRUE(r.ui.fileList.Selected(2));
  // A second paste: a fresh copy with its own track, unchecked, sub-labels 1 and 2.
  r.Select({});
  PasteSounds(r.b);
  EXPECT_EQ(r.Labels(), (Texts{"b (1)", "a", "c", "b (2)"}));
  const SoundEntry& copy = r.st.Sounds[4];
  EXPECT_EQ(copy.Handle, 4);
  EXPECT_FALSE(copy.Checked);
  // Copied as the handle's track, then named after its label.
  EXPECT_EQ(copy.SyncName, (r.dir / "demo_cmp" / "'b (2)'_4_0.sync").string());
  EXPECT_EQ(r.dir.Read("demo_cmp/'b (2)'_4_0.sync"), "track");
  EXPECT_EQ(r.dir.Read("demo_cmp/'b (1)'_2_0.sync"), "track");
  EXPECT_EQ(r.st.ClipboardSounds[1].Handle, 4);  // the clipboard record itself changed
  EXPECT_TRUE(r.OneCheckPerLabel());
  EXPECT_TRUE(r.ui.fileList.Selected(5));

  // A cut checked sound pasted while another checked sound holds its label comes back unchecked.
  r.Add("d");
  r.Select({5});
  CutSounds(r.b);
  r.Add("d");
  r.Select({});
  PasteSounds(r.b);
  EXPECT_EQ(r.Labels().back(), "d (2)");
  EXPECT_TRUE(r.st.Sounds[5].Checked);
  EXPECT_FALSE(r.st.Sounds[6].Checked);
  EXPECT_TRUE(r.OneCheckPerLabel());

  // Copy is no change of the project; its copies are not current.
  r.st.Project.ProjectModified = false;
  r.st.Sounds[2].CmpCurrent = true;
  r.Select({2, 3});
  CopySounds(r.b);
  EXPECT_FALSE(r.st.Project.ProjectModified);
  ASSERT_EQ(r.st.ClipboardSounds.Count(), 2);
  EXPECT_FALSE(r.st.ClipboardSounds[1].CmpCurrent);
  EXPECT_TRUE(r.st.Sounds[2].CmpCurrent);

  // Check marks: the last of the selected sounds of one label wins.
  r.Select({1, 4});
  CheckSelectedSounds(r.b);
  EXPECT_FALSE(r.st.Sounds[1].Checked);
  EXPECT_TRUE(r.st.Sounds[4].Checked);
  EXPECT_FALSE(r.ui.fileList.Checked(1));
  EXPECT_TRUE(r.OneCheckPerLabel());
  r.st.Project.ProjectModified = false;
  r.Select({1});
  UncheckSelectedSounds(r.b);
  EXPECT_FALSE(r.st.Project.ProjectModified) << "nothing was checked";
  r.Select({4});
  UncheckSelectedSounds(r.b);
  EXPECT_TRUE(r.st.Project.ProjectModified);
  EXPECT_FALSE(r.st.Sounds[4].Checked);
}

TEST(SoundListOrder, MovesKeepRowsAndRecordsTogether) {
  Rig r;
  for (const char* l : {"a", "b", "c", "d"}) r.Add(l);
  r.st.Sounds[3].SyncName = "t";
  r.Select({2, 3});
  MoveSelectedUp(r.b);
  EXPECT_EQ(r.Labels(), (Texts{"b", "c", "a", "d"}));
  EXPECT_EQ(r.ui.fileList.rows[1].texts[0], "c");
  EXPECT_EQ(r.ui.fileList.rows[1].icon, 1);
  EXPECT_TRUE(r.ui.fileList.Selected(1) && r.ui.fileList.Selected(2));
  r.st.Project.ProjectModified = false;
  MoveSelectedUp(r.b);
  EXPECT_EQ(r.Labels(), (Texts{"b", "c", "a", "d"}));
  EXPECT_TRUE(r.st.Project.ProjectModified);
  r.Select({1, 3});
  MoveSelectedUp(r.b);
  EXPECT_EQ(r.Labels(), (Texts{"b", "c", "a", "d"}));
  r.Select({2, 3});
  MoveSelectedDown(r.b);
  EXPECT_EQ(r.Labels(), (Texts{"b", "d", "c", "a"}));
  MoveSelectedDown(r.b);
  EXPECT_EQ(r.Labels(), (Texts{"b", "d", "c", "a"}));
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(r.ui.fileList.rows[i - 1].texts[0], r.Labels()[i - 1]);
}

TEST(SoundListOrder, SortKeys) {
  struct {
    const char *a, *b;
    bool before;
  } cases[] = {
      {"snd9", "snd10", true},   {"snd10", "Snd2", false}, {"snd01", "snd1", true}, {"snd1", "snd01", true},
      {"hello2", "hello10", true}, {"ab0", "a_b0", true}, {"a_b0", "ab0", false},   {"9", "a", true},
      {"a", "9", false},         {"", "x", true},          {"x", "", false},         {"HELLO", "hello", true},
      {"snd99999999999999999999", "snd100000000000000000000", true},
      {"snd100000000000000000000", "snd99999999999999999999", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LabelSortsBefore(c.a, c.b), c.before) << c.a << " " << c.b;

  Rig r;
  r.Sentence("zz", "");
  r.Add("snd10");
  r.Add("Snd2", kMidiSound);
  r.Sentence("aa", "");
  r.Add("snd9", kVoiceOverSound);
  r.Add("hello");
  r.st.Sounds[6].SubLabel = 2;
  r.Add("hello1");
  r.Add("hello");
  r.st.Sounds[8].SubLabel = 1;
  SortSoundsByLabel(r.b);
  EXPECT_EQ(r.Labels(), (Texts{"hello (1)", "hello (2)", "hello1", "Snd2", "snd9", "snd10", "aa", "zz"}));
  EXPECT_TRUE(r.ui.fileList.Selected(1));
  EXPECT_EQ(r.ui.fileList.RowCount(), 9);
}

TEST(SoundListWaves, CopyWavesIntoASubfolder) {
  Rig r;
  namespace fs = std::filesystem;
  fs::create_directories(r.dir / "a");
  fs::create_directories(r.dir / "b");
  r.dir.Write("a/x.wav", "first");
  r.dir.Write("b/x.wav", "second");
  r.dir.Write("a/y.wav", "why");
  r.Add("x1", kSpeechSound, r.Path("a/x.wav"));
  r.Add("x2", kSpeechSound, r.Path("b/x.wav"));
  r.Add("y", kSpeechSound, r.Path("a/y.wav"));
  r.Add("m", kMidiSound, r.Path("a/m.mid"));
  // Blanks only: the error; a missing parent folder: the other error.
  r.Answer("OK", {{"subfolder", "   "}, {"updatePaths", "1"}});
  CopyWaveFiles(r.b);
  r.Answer("OK", {{"subfolder", "p/q"}, {"updatePaths", "1"}});
  CopyWaveFiles(r.b);
  EXPECT_EQ(r.ui.MessageTexts(), (Texts{"Error: you must specify a subfolder name.", "Error: unable to create subfolder!"}));
  // Names shared across folders: the warning; the later sound's file wins.
  r.ui.messages.clear();
  r.Answer("OK", {{"subfolder", "  waves  "}, {"updatePaths", "1"}});
  CopyWaveFiles(r.b);
  EXPECT_EQ(r.ui.MessageTexts(),
            (Texts{"Warning: a set of two or more source files that are in different folders share the same name, "
                   "but only one file of each set will be copied, do you want to proceed?"}));
  EXPECT_EQ(r.dir.Read("waves/x.wav"), "second");
  EXPECT_EQ(r.st.Sounds[1].SrcName, r.Path("waves/x.wav"));
  EXPECT_EQ(r.st.Sounds[4].SrcName, r.Path("a/m.mid"));
  EXPECT_TRUE(r.st.Project.ProjectModified);
  // Again, through another spelling of the project folder: the targets are the
  // sources, nothing is copied onto itself.
  fs::create_symlink(r.dir.path(), r.dir / "link");
  for (int i = 1; i <= 3; ++i) {
    std::string& src = r.st.Sounds[i].SrcName;
    src = (r.dir / "link" / "waves" / fs::path(src).filename()).string();
  }
  r.ui.messages.clear();
  r.Answer("OK", {{"subfolder", "waves"}, {"updatePaths", "1"}});
  CopyWaveFiles(r.b);
  EXPECT_EQ(r.ui.MessageTexts(),
            (Texts{"Warning: subfolder already exists, do you want to proceed?",
                   "Warning: 3 files that already exist in the destination folder will be overwritten, do you want to proceed?"}));
  EXPECT_EQ(r.dir.Read("waves/x.wav"), "second");
  EXPECT_EQ(r.dir.Read("waves/y.wav"), "why");
  // A source that is gone: the file is named, the copies before it stay.
  r.st.Sounds[1].SrcName = r.Path("a/x.wav");
  r.st.Sounds[2].SrcName = r.Path("gone.wav");
  r.st.Project.ProjectModified = false;
  r.ui.messages.clear();
  r.ui.messageAnswers = {MsgAnswer::OK, MsgAnswer::OK, MsgAnswer::OK};
  r.Answer("OK", {{"subfolder", "w2"}, {"updatePaths", "0"}});
  CopyWaveFiles(r.b);
  ASSERT_FALSE(r.ui.messages.empty());
  EXPECT_NE(r.ui.messages.back().text.find(r.Path("gone.wav")), std::string::npos) << r.ui.messages.back().text;
  EXPECT_EQ(r.dir.Read("w2/x.wav"), "first");
  EXPECT_FALSE(r.dir.Exists("w2/x.wav.copying"));
  EXPECT_EQ(r.st.Sounds[1].SrcName, r.Path("a/x.wav"));
  EXPECT_FALSE(r.st.Project.ProjectModified);
}

}  // namespace
}  // namespace builder
