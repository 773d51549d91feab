/*
 * Tests the instrument list: reading numbers from zone files, adding files with the overlap rule,
 * the standard set, and the editor that works on the list. AddInstrument puts a file on top and
 * unchecks checked entries that share a note of the same program, so positions shift by one with
 * every addition. The editor changes the project's list directly and measures against the list it
 * was opened with: Ok reports a difference, Cancel restores the old list. Message and file answers
 * are scripted on the fake windows before the call that uses them.
 */
#include "core/instruments.h"

#include <gtest/gtest.h>

#include "core/state.h"
#include "harness.h"
#include "soundlist_rig.h"

namespace builder {
namespace {

TEST(ParseNextNumber, SkipsWhatIsNoDigit) {
  const std::string text = "ZONE -12 ab 7";
  // Positions count from 1 and end up just behind the number read. In this text "12" fills
  // positions 7 and 8, so 9 comes back; "7" is the last character, at 13, so 14 is one past the
  // end. The minus sign is skipped like any other non-digit, and with no digits left the result is
  // 0.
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
  // The zone {0, 48, 60} becomes the lines "zone", "0  ; program", "48 60" and a sample line. The
  // comments are part of the test, as the reader has to get past them.
  std::string text = "; zones\n";
  for (const auto& z : zones)
    text += "zone\n" + std::to_string(z[0]) + "  ; program\n" + std::to_string(z[1]) + " " + std::to_string(z[2]) +
            "\nsample x.wav\n";
  return text;
}

TEST(Instruments, NewZonesWinOverTheCheckedOnes) {
  th::TempDir dir;
  BuilderState st;
  // Writes a zone file and returns its full path, the form in which the list stores custom
  // instruments.
  const auto file = [&](const std::string& name, const std::string& text) {
    dir.Write(name, text);
    return (dir / name).string();
  };
  const std::string lower = file("lower.zon", Zones({{0, 48, 60}}));
  const std::string below = file("below.zon", Zones({{0, 48, 59}}));
  const std::string other = file("other.zon", Zones({{1, 60, 72}, {0, 30, 40}}));
  const std::string unchecked = file("unchecked.zon", Zones({{0, 60, 60}}));
  // Appended directly, so no overlap rule runs for it and it starts unchecked at the bottom. The
  // three below are then put on top one by one, which gives the order lower, below, other,
  // unchecked.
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
  // Everything has moved down one place, so lower is now second. Its range 48..60 and the new
  // 60..72 share note 60, and both ends count. The fourth, other, keeps its check: its zone on
  // 60..72 belongs to program 1, and its program 0 zone is 30..40.
  EXPECT_FALSE(st.Instruments[2].Checked);
  EXPECT_TRUE(st.Instruments[4].Checked);

  // A zone out of range ends the rule quietly; the new one is checked.
  AddInstrument(st, file("bad.zon", Zones({{129, 0, 10}})), false);
  // Positions moved again: the custom file is second and other is fifth, both still checked
  // because the bad file unchecks nothing.
  EXPECT_TRUE(st.Instruments[1].Checked && st.Instruments[2].Checked && st.Instruments[5].Checked);
  AddInstrument(st, (dir / "missing.zon").string(), false);
  // A file that cannot be read is still listed and checked: four entries at first, then custom,
  // bad and missing.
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
    // The stored path is relative with a backslash; InstrumentFile has to turn it into one that
    // opens here.
    EXPECT_TRUE(th::ReadFile(InstrumentFile(st, st.Instruments[i])).size() > 0);
  }
  st.Instruments.Clear();
  // For this target the call adds nothing, even with a valid library path.
  st.Project.Target = kOstrel;
  AddStandardInstruments(st);
  EXPECT_TRUE(st.Instruments.Empty());
}

// The editor over three custom instruments a, b, c (in that order, none
// overlapping) and a standard one.
struct EditorTest : ::testing::Test {
  testing::Rig r;
  void SetUp() override {
    // The names run backwards because each custom file goes on top, which leaves a, b, c, s. The
    // program number comes from the letter (a is 0, b is 1, c is 2), so equal note ranges never
    // overlap.
    for (const char* name : {"s", "c", "b", "a"}) {
      r.dir.Write(std::string(name) + ".zon", Zones({{name[0] - 'a', 10, 20}}));
      if (name[0] == 's')
        r.st.Instruments.Insert(1, InstrumentEntry{"set\\s.zon", true, true});
      else
        AddInstrument(r.st, r.Path(std::string(name) + ".zon"), false);
    }
    // Cleared so that the tests see only the flags the editor raises.
    r.st.Project.ProjectModified = r.st.Project.BuildNeeded = false;
  }
  std::string Order() {
    std::string out;
    // Takes the letter in front of ".zon", the fifth character from the end, so a list reads as a
    // string such as "abcs".
    for (const auto& in : r.st.Instruments) out += in.Path.substr(in.Path.size() - 5, 1);
    return out;
  }
};

TEST_F(EditorTest, RowsMovesAndTheOkThatComparesTheLists) {
  // Opened before any change, since the list at this moment is what Ok compares with.
  InstrumentEditor ed(r.b);
  const auto rows = ed.Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].text, r.Path("a.zon"));
  EXPECT_EQ(rows[3].text, "[STANDARD]\\set\\s.zon");
  EXPECT_TRUE(rows[3].checked);
  struct Case {
    std::vector<bool> sel;
    bool up;
    std::string order;
    std::vector<bool> after;
  };
  // The cases build on one another, each starting from the order the last one left. In the first,
  // b passes a and s passes c, turning "abcs" into "basc". If the first selected row is already at
  // the edge, the whole selection stays put, even rows that would have room.
  const Case cases[] = {
      {{false, true, false, true}, true, "basc", {true, false, true, false}},
      {{true, false, true, false}, true, "basc", {true, false, true, false}},   // the first row holds them
      {{true, false, true, false}, false, "abcs", {false, true, false, true}},
      {{false, true, false, true}, false, "abcs", {false, true, false, true}},  // the last row holds them
      {{false, true, false, false}, true, "bacs", {true, false, false, false}},
      {{true, false, false, false}, false, "abcs", {false, true, false, false}},
  };
  for (const Case& c : cases) {
    // A copy, because the moves rewrite the selection so that it follows the moved rows.
    std::vector<bool> sel = c.sel;
    if (c.up)
      ed.MoveUp(sel);
    else
      ed.MoveDown(sel);
    EXPECT_EQ(Order(), c.order);
    EXPECT_EQ(sel, c.after);
  }
  // Up and down again: the same list, no message, no flags.
  ed.Ok();
  EXPECT_TRUE(r.ui.messages.empty());
  EXPECT_FALSE(r.st.Project.ProjectModified || r.st.Project.BuildNeeded);

  // A check box is no overlap rule; a changed one is a change.
  ed.SetChecked(2, false);
  // SetChecked counts rows from 1 like the list, while the selection vectors count from 0.
  EXPECT_FALSE(r.st.Instruments[2].Checked);
  ed.Ok();
  ASSERT_EQ(r.ui.messages.size(), 1u);
  EXPECT_EQ(r.ui.messages[0].title, "Edit Instrument List");
  EXPECT_EQ(r.ui.messages[0].text,
            "The instrument list has changed which may make some or all\nof your simulation output files out-of-date.");
  EXPECT_EQ(r.ui.messages[0].icon, MsgIcon::Information);
  EXPECT_TRUE(r.st.Project.ProjectModified && r.st.Project.BuildNeeded);
}

TEST_F(EditorTest, RemovalsAskAndCancelPutsEverythingBack) {
  InstrumentEditor ed(r.b);
  // Used in turn by the four removals below: a No must leave the list as it is and return false.
  r.ui.messageAnswers = {MsgAnswer::No, MsgAnswer::Yes, MsgAnswer::No, MsgAnswer::Yes};
  EXPECT_FALSE(ed.RemoveSelected({true, false, true, false}));
  EXPECT_EQ(Order(), "abcs");
  EXPECT_TRUE(ed.RemoveSelected({true, false, true, false}));
  EXPECT_EQ(Order(), "bs");
  EXPECT_FALSE(ed.RemoveAll());
  EXPECT_EQ(Order(), "bs");
  EXPECT_TRUE(ed.RemoveAll());
  EXPECT_EQ(r.st.Instruments.Count(), 0);
  ASSERT_EQ(r.ui.messages.size(), 4u);
  EXPECT_EQ(r.ui.messages[1].text, "Are you sure you want to remove selected items?");
  EXPECT_EQ(r.ui.messages[3].text, "Are you sure you want to remove all items?");
  for (const auto& m : r.ui.messages) {
    EXPECT_EQ(m.title, "Remove Instruments");
    EXPECT_EQ(m.buttons, MsgButtons::YesNo);
  }
  // Removals had already reached the project's list, so Cancel has to bring back all four entries,
  // with the standard mark of the last.
  ed.Cancel();
  EXPECT_EQ(Order(), "abcs");
  EXPECT_TRUE(r.st.Instruments[4].Standard);
  EXPECT_FALSE(r.st.Project.ProjectModified);
}

TEST_F(EditorTest, CustomFilesFromTheProjectsFolderAndTheStandardSet) {
  InstrumentEditor ed(r.b);
  r.dir.Write("wide.zon", Zones({{1, 0, 127}}));  // over b's program 1
  r.dir.Write("d.zon", Zones({{3, 0, 5}}));
  // One answer holding two files stands for a multiple selection in a single dialog.
  r.ui.fileAnswers = {{r.Path("d.zon"), r.Path("wide.zon")}};
  EXPECT_TRUE(ed.AddCustom());
  ASSERT_EQ(r.ui.fileDialogs.size(), 1u);
  const FileDialogRequest& q = r.ui.fileDialogs[0];
  EXPECT_EQ(q.title, "Add Instrument (.ZON) File");
  EXPECT_EQ(q.filter, "Instrument files (*.zon)|*.zon");
  EXPECT_EQ(q.initialFolder, r.dir.path().string());
  EXPECT_TRUE(q.multiSelect && q.mustExist && !q.save);
  // Each on top: the later file first.
  ASSERT_EQ(r.st.Instruments.Count(), 6);
  EXPECT_EQ(r.st.Instruments[1].Path, r.Path("wide.zon"));
  EXPECT_EQ(r.st.Instruments[2].Path, r.Path("d.zon"));
  // With wide and d on top, b has moved from second to fourth place. Its notes 10..20 on program 1
  // lie within 0..127.
  EXPECT_FALSE(r.st.Instruments[4].Checked) << "b's zone is covered by wide";
  EXPECT_FALSE(r.st.Instruments[1].Standard);
  // No file answer is left, so the dialog counts as cancelled and the list stays at six.
  EXPECT_FALSE(ed.AddCustom()) << "cancelled";
  EXPECT_EQ(r.st.Instruments.Count(), 6);

  r.st.TechLibraryPath = "";
  EXPECT_FALSE(ed.AddStandard());
  r.st.TechLibraryPath = r.Path("no-such-library");
  // A path to a folder that does not exist is refused with a message just like an unset one.
  EXPECT_FALSE(ed.AddStandard());
  ASSERT_EQ(r.ui.messages.size(), 2u);
  EXPECT_EQ(r.ui.messages[0].title, "Add Standard Set");
  EXPECT_EQ(r.ui.messages[0].text, "Error: you must set the path to the Tarnwick Library\nbefore adding the "
                                   "standard set. Use the File\\Options menu.");
  EXPECT_EQ(r.ui.messages[0].icon, MsgIcon::Stop);
  r.st.TechLibraryPath = CHIPLIB;
  EXPECT_TRUE(ed.AddStandard());
  // The six entries from before plus the five of the standard set.
  EXPECT_EQ(r.st.Instruments.Count(), 11);
  EXPECT_EQ(r.st.Instruments[1].Path, "standard\\strings.zon");

  EditInstruments(r.b);
  ASSERT_EQ(r.ui.dialogs.size(), 1u);
  EXPECT_EQ(r.ui.dialogs[0].form, "frmInstruments");
}

}  // namespace
}  // namespace builder
