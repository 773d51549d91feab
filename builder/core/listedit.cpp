/*
 * Edits the project's sounds through the rows of the list view, where row i stands for sound i and
 * both count from 1. Remove, cut, paste and sort read the selection first, change `st.Sounds`, and
 * only then call FillSoundList and select again, since refilling too early would lose the match
 * between rows and sounds. Moves and check marks change the sounds and the rows side by side
 * instead. Copy and cut fill `ClipboardSounds`, and InsertSound decides by the handle whether a
 * pasted entry is the returning sound or a second copy. CopyWaveFiles stands apart: it works on
 * files and source paths.
 */
#include "listedit.h"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <system_error>
#include <unistd.h>

#include "builder.h"
#include "housekeeping.h"
#include "labels.h"
#include "qxp.h"
#include "runner.h"
#include "soundlabels.h"

namespace builder {

namespace fs = std::filesystem;

namespace {

// The list can have fewer rows than there are sounds, so the row is checked before it is asked
// for; a sound without a row counts as not selected.
bool RowSelected(Builder& b, int i) {
  ListView& list = b.ui.FileList();
  return i <= list.RowCount() && list.Selected(i);
}

void Busy(Builder& b, bool on) { b.ui.Main().SetMousePointer(on ? MousePointer::Hourglass : MousePointer::Default); }

// Clears the old selection even when `row` is past the end, in which case nothing is selected
// afterwards.
void SelectOnly(Builder& b, int row) {
  ListView& list = b.ui.FileList();
  b.soundList.SelectAllItems(list, false);
  if (row <= list.RowCount()) list.SetSelected(row, true);
}

// Deletes the selected sounds from the end; the lowest index removed (1 when none).
int DeleteSelected(Builder& b) {
  int lowest = 1;
  // Going down keeps the indexes still to be visited valid, and the rows, not yet refilled, still
  // match them. With 2 and 4 selected, 4 goes first, then 2, and 2 is returned.
  for (int i = b.st.Sounds.Count(); i >= 1; --i) {
    if (!RowSelected(b, i)) continue;
    DeleteSound(b.st, i);
    lowest = i;
  }
  return lowest;
}

// A linear search over the list alone; the clipboard's handles don't count as in use, which is
// what lets a cut sound keep its handle when it is pasted.
bool HandleInUse(const BuilderState& st, int32_t handle) {
  for (const SoundEntry& s : st.Sounds) {
    if (s.Handle == handle) return true;
  }
  return false;
}

// Keys of the sort, made once: upper case, and upper case without anything
// but letters and digits.
struct Key {
  std::string upper, filtered;
};

// Only ASCII letters are raised, so the result doesn't depend on the locale. "Hello_2" gives upper
// "HELLO_2" and filtered "HELLO2".
Key MakeKey(const std::string& k) {
  Key out;
  for (char ch : k) {
    char c = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
    out.upper += c;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) out.filtered += c;
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digit runs compare by value: leading zeros dropped, then length, then digits.
int CompareRuns(const std::string& a, size_t& i, const std::string& b, size_t& j) {
  // `i` and `j` move past the whole runs, so the caller goes on after them when the result is 0;
  // `ai` and `bj` mark the first digit that counts. Comparing lengths before digits needs no
  // conversion to a number, so a run of any length can't overflow. "10" against "9" is 2 digits
  // against 1 and ranks higher; "007" against "7" is equal.
  size_t ai = i, bj = j;
  while (i < a.size() && IsDigit(a[i])) ++i;
  while (j < b.size() && IsDigit(b[j])) ++j;
  while (ai < i && a[ai] == '0') ++ai;
  while (bj < j && b[bj] == '0') ++bj;
  if (i - ai != j - bj) return i - ai < j - bj ? -1 : 1;
  int c = a.compare(ai, i - ai, b, bj, j - bj);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// True on a tie as well, so it is not a strict "less than": for equal keys it holds in both
// directions. A caller that needs a strict order has to swap the arguments and negate the result,
// as SortSoundsByLabel does.
bool SortsBefore(const Key& A, const Key& B) {
  const std::string &fa = A.filtered, &fb = B.filtered;
  // A key without letters or digits goes before one that has some; two such keys tie, whatever
  // their other characters are.
  if (fa.empty() || fb.empty()) return !(fa.size() > fb.size());
  // With equal letters and digits, the length of the unfiltered key decides: "A1" comes before
  // "A_1".
  if (fa == fb) return !(A.upper.size() > B.upper.size());
  size_t i = 0, j = 0;
  for (;;) {
    // Reached when all of `fa` matched: it is a prefix of `fb`, or the two differ only in leading
    // zeros, as "A01" and "A1" do, and both run out together.
    if (i >= fa.size()) return true;
    if (j >= fb.size()) return false;
    char a = fa[i], b = fb[j];
    if (!IsDigit(a) && !IsDigit(b)) {
      if (a != b) return a < b;
      ++i, ++j;
    } else if (IsDigit(a) != IsDigit(b)) {
      // One side has a digit and the other a letter here, and the digit goes first: "A1" before
      // "AB".
      return IsDigit(a);
    } else {
      int c = CompareRuns(fa, i, fb, j);
      if (c != 0) return c < 0;
    }
  }
}

// Copies `from` onto `to` through a temporary file beside it, so that a
// failed copy never leaves a cut-off target.
bool CopyThroughTemp(const std::string& from, const std::string& to, std::string* why) {
  std::string tmp = to + ".copying";
  std::error_code ec;
  // The temporary file lies in the target's own folder, so the rename stays on one file system and
  // replaces the target in one step. A leftover of the same name is overwritten.
  fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(tmp, to, ec);
  // The message has to be taken before the clean-up, because `remove` stores its own result in
  // `ec`.
  if (ec) {
    *why = ec.message();
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

// Strips blanks only, not tabs; a text of nothing but blanks becomes empty, which CopyWaveFiles
// then refuses.
std::string TrimSpaces(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string NameOf(const std::string& path) {
  std::string name, err;
  if (GetPathPart(path, "011", &name, &err)) return name;
  return fs::path(path).filename().string();
}

// Equal text settles it without touching the disk. Otherwise the file system decides, and an
// error, such as for a file that doesn't exist, counts as "not the same".
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// Any answer other than Cancel counts as consent.
bool Confirm(Builder& b, const std::string& text, MsgIcon icon) {
  return b.ui.MessageBox(text, kAppTitle, icon, MsgButtons::OKCancel) != MsgAnswer::Cancel;
}

void Say(Builder& b, const std::string& text) {
  b.ui.MessageBox(text, kAppTitle, MsgIcon::Exclamation, MsgButtons::OK);
}

}  // namespace

void DeleteSound(BuilderState& st, int i) {
  // `s` refers into the list, so the renumbering, which needs its label and sub-label, must come
  // before Remove takes the entry away.
  const SoundEntry& s = st.Sounds[i];
  RenumberSubLabels(st, i, s.LabelName, s.SubLabel);
  st.Sounds.Remove(i);
}

void InsertSound(Builder& b, SoundEntry& r, int p) {
  BuilderState& st = b.st;
  // A copied sound is still in the list under its handle and gets a new identity here. A cut one
  // is gone from the list, so its first paste skips this block and keeps its handle, file names
  // and check mark; a second paste of it lands here.
  if (HandleInUse(st, r.Handle)) {
    std::string err;
    int32_t handle;
    // The exception leaves before the record or the list has been changed.
    if (!TakeNextHandle(st, &handle, &err)) throw std::overflow_error(err);
    r.Handle = handle;
    // The version, the compression results and the derived file names belong to the sound that
    // already holds the old handle; keeping them would make two sounds share the same files.
    r.Version = 0;
    r.Checked = false;
    r.CmpCurrent = false;
    r.CmpSize = 0;
    r.CmpBPS = 0;
    r.CmpSeconds = 0;
    r.SimName.clear();
    r.CmpName.clear();
    r.LogName.clear();
    if (!r.SyncName.empty()) {
      // The sync track is duplicated, not shared, so that editing one sound's track leaves the
      // other's alone. If the file is gone, the copy starts without a track.
      if (FileExists(r.SyncName)) {
        std::string copy = ClipSyncFileName(st, r);
        std::error_code ec;
        fs::copy_file(r.SyncName, copy, fs::copy_options::overwrite_existing, ec);  // a failed copy is passed over
        r.SyncName = copy;
      } else {
        r.SyncName.clear();
      }
    }
  }
  st.Sounds.Insert(p, r);
  ConfirmDuplicateLabels(b, r.LabelName, p, false);
  // A cut sound comes back checked; two checked sounds of one label would
  // give the build two symbols of one name.
  SoundEntry& in = st.Sounds[p];
  // The newcomer gives way and the sound already in the list keeps its mark. The loop ends as soon
  // as the mark is cleared, since `in.Checked` is part of its condition.
  for (int j = 1; in.Checked && j <= st.Sounds.Count(); ++j) {
    if (j != p && st.Sounds[j].Checked && st.Sounds[j].LabelName == in.LabelName) in.Checked = false;
  }
}

void RemoveSounds(Builder& b) {
  BuilderState& st = b.st;
  ListView& list = b.ui.FileList();
  const int n = st.Sounds.Count();
  // The tags carry the user's answers from the questions to the deletion, so marks from an earlier
  // run have to go first.
  for (int r = 1; r <= list.RowCount(); ++r) list.SetTag(r, 0);
  auto ask = [&](int i, bool multi) {
    DialogRequest q;
    q.form = "dlgRemove";
    q.caption = "Remove";
    q.prompt = "Remove sound " + QuotedLabel(st, i) + " ?";
    q.values = {{"width", multi ? "6300" : "3600"}, {"multi", multi ? "1" : "0"}};
    return b.ui.ShowDialog(q).tag;
  };
  // With several sounds selected, the questions only set tags. An empty answer at any of them
  // returns before the first deletion, so breaking off halfway removes nothing.
  if (b.soundList.CountSelectedItems(list) != 1) {
    bool all = false;
    for (int i = 1; i <= n; ++i) {
      if (!RowSelected(b, i)) continue;
      if (all) {
        list.SetTag(i, 1);
        continue;
      }
      std::string tag = ask(i, true);
      if (tag.empty()) return;
      // This sound and the selected ones after it are tagged without another question, while
      // earlier answers stand. With 2, 3 and 5 selected, "No" and then "YesForAll" tag 3 and 5.
      if (tag == "YesForAll") all = true;
      if (tag != "No") list.SetTag(i, 1);
    }
  } else {
    int i = b.soundList.GetSelectedIndex(list);
    // The selected row may lie past the last sound, so the index is checked before the question
    // quotes its label. Here only a plain "Yes" goes on.
    if (i < 1 || i > n || ask(i, false) != "Yes") return;
    list.SetTag(i, 1);
  }
  Busy(b, true);
  int lowest = 1;
  // Runs from the end so that a removal doesn't shift the tagged rows still to come. For tags on 3
  // and 5, `lowest` ends as 3.
  for (int i = n; i >= 1; --i) {
    if (i <= list.RowCount() && list.Tag(i) != 0) {
      DeleteSound(st, i);
      lowest = i;
    }
  }
  CleanUpUnusedFiles(st);
  RenameDerivedFiles(b);
  MarkProjectChanged(st.Project);
  b.soundList.FillSoundList();
  // After the refill, row `lowest` holds whatever followed the first removed sound. The value 1
  // also stands for "nothing removed", so no row is selected then.
  if (lowest > 1) SelectOnly(b, lowest);
  Busy(b, false);
}

// Replaces the clipboard by copies of the selected sounds; a pasted sound
// is always compressed again.
static void FillClipboard(Builder& b) {
  BuilderState& st = b.st;
  st.ClipboardSounds.Clear();
  CleanUpUnusedFiles(st);
  for (int i = 1; i <= st.Sounds.Count(); ++i) {
    if (!RowSelected(b, i)) continue;
    // The clipboard entry is a copy of its own, so clearing CmpCurrent leaves the listed sound's
    // compression valid. The handle goes along unchanged, and InsertSound depends on it.
    SoundEntry copy = st.Sounds[i];
    copy.CmpCurrent = false;
    st.ClipboardSounds.Append(copy);
  }
}

void CopySounds(Builder& b) {
  Busy(b, true);
  FillClipboard(b);
  RenameDerivedFiles(b);
  Busy(b, false);
}

void CutSounds(Builder& b) {
  BuilderState& st = b.st;
  Busy(b, true);
  // The clipboard must be filled before the deletion, and the deletion must come before the
  // refill, because both steps read the same selected rows.
  FillClipboard(b);
  int lowest = DeleteSelected(b);
  MarkProjectChanged(st.Project);
  b.soundList.FillSoundList();
  if (lowest > 1) SelectOnly(b, lowest);
  RenameDerivedFiles(b);
  Busy(b, false);
}

void PasteSounds(Builder& b) {
  BuilderState& st = b.st;
  if (st.ClipboardSounds.Empty()) return;
  Busy(b, true);
  CleanUpUnusedFiles(st);
  ListView& list = b.ui.FileList();
  // Without a selection the sounds go to the end; otherwise they go before the first selected row.
  // A selected row beyond the sounds is cut back to N + 1, the highest place Insert takes.
  int p = st.Sounds.Count() + 1;
  for (int r = 1; r <= list.RowCount(); ++r) {
    if (list.Selected(r)) {
      p = std::min(r, st.Sounds.Count() + 1);
      break;
    }
  }
  const int m = st.ClipboardSounds.Count();
  // The clipboard entry is passed by reference and keeps the handle InsertSound gives it. With 5
  // sounds, 2 on the clipboard and row 3 selected, the new ones land at 3 and 4, and the former
  // sound 3, now at 5, is selected.
  for (int k = 1; k <= m; ++k) InsertSound(b, st.ClipboardSounds[k], p + k - 1);
  RenameDerivedFiles(b);
  MarkProjectChanged(st.Project);
  b.soundList.FillSoundList();
  SelectOnly(b, p + m);
  // Scrolls to the first pasted sound and then to the row after the last, so the second call has
  // the final say when both don't fit.
  if (p <= list.RowCount()) list.EnsureVisible(p);
  if (p + m <= list.RowCount()) list.EnsureVisible(p + m);
  Busy(b, false);
}

void CheckSelectedSounds(Builder& b) {
  BuilderState& st = b.st;
  ListView& list = b.ui.FileList();
  for (int i = 1; i <= st.Sounds.Count(); ++i) {
    if (!RowSelected(b, i)) continue;
    st.Sounds[i].Checked = true;
    list.SetChecked(i, true);
    // Each newly checked sound takes the mark from the others of its label, so when two selected
    // sounds share one, the later wins: with 2 and 4 selected, 4 stays checked.
    for (int j = 1; j <= st.Sounds.Count(); ++j) {
      if (j == i || st.Sounds[j].LabelName != st.Sounds[i].LabelName) continue;
      st.Sounds[j].Checked = false;
      if (j <= list.RowCount()) list.SetChecked(j, false);
    }
  }
  MarkProjectChanged(st.Project);
}

void UncheckSelectedSounds(Builder& b) {
  BuilderState& st = b.st;
  ListView& list = b.ui.FileList();
  for (int i = 1; i <= st.Sounds.Count(); ++i) {
    if (!RowSelected(b, i) || !st.Sounds[i].Checked) continue;
    list.SetChecked(i, false);
    st.Sounds[i].Checked = false;
    // Marked only when a check really goes away, so unchecking unchecked sounds leaves the project
    // as it was.
    MarkProjectChanged(st.Project);
  }
}

void MoveSelectedUp(Builder& b) {
  BuilderState& st = b.st;
  // Going upwards lets neighbours move as a block, since each swap touches only rows already
  // passed. In A B C D with C and D selected, the swaps give A C B D, then A C D B.
  for (int i = 1; i <= st.Sounds.Count(); ++i) {
    if (!RowSelected(b, i)) continue;
    MarkProjectChanged(st.Project);
    // Sound 1 is the first one looked at, so if it is selected the whole move stops before any
    // swap and the selection keeps its shape.
    if (i == 1) return;
    st.Sounds.Swap(i - 1, i);
    b.ui.FileList().SwapRows(i, i - 1);
  }
}

void MoveSelectedDown(Builder& b) {
  BuilderState& st = b.st;
  const int n = st.Sounds.Count();
  // The mirror of MoveSelectedUp: it runs from the end so that a block keeps its order, and a
  // selected last sound stops the move before any swap.
  for (int i = n; i >= 1; --i) {
    if (!RowSelected(b, i)) continue;
    MarkProjectChanged(st.Project);
    if (i == n) return;
    st.Sounds.Swap(i, i + 1);
    b.ui.FileList().SwapRows(i, i + 1);
  }
}

std::string SortKey(const SoundEntry& s) { return s.LabelName + std::to_string(s.SubLabel); }

// Builds both keys anew on each call; for a whole list, SortSoundsByLabel makes each key once
// instead.
bool LabelSortsBefore(const std::string& a, const std::string& b) { return SortsBefore(MakeKey(a), MakeKey(b)); }

void SortSoundsByLabel(Builder& b) {
  BuilderState& st = b.st;
  Busy(b, true);
  const int n = st.Sounds.Count();
  if (n < 2) {
    Busy(b, false);
    return;
  }
  std::vector<SoundEntry>& v = st.Sounds.Items();
  // Sentences to the end, by the exchanges the list has always made.
  int last = n - 1;  // zero-based scan for the last non-sentence
  for (int i = 0; i < n - 1; ++i) {
    if (v[i].Type != kSentenceSound) continue;
    while (last > i && v[last].Type == kSentenceSound) --last;
    if (last <= i) break;
    std::swap(v[i], v[last]);
  }
  // The loop above has already parted the two kinds, so this moves nothing and serves to find the
  // border `c`.
  auto c = std::stable_partition(v.begin(), v.end(), [](const SoundEntry& s) { return s.Type != kSentenceSound; });
  auto sortBlock = [](std::vector<SoundEntry>::iterator from, std::vector<SoundEntry>::iterator to) {
    std::vector<std::pair<Key, SoundEntry>> keyed;
    keyed.reserve(static_cast<size_t>(to - from));
    // The sounds are moved out of the list into `keyed`, which leaves emptied entries in `v` until
    // the last loop moves them back in their new order.
    for (auto it = from; it != to; ++it) keyed.emplace_back(MakeKey(SortKey(*it)), std::move(*it));
    // SortsBefore is true both ways for equal keys, which std::stable_sort doesn't allow in a
    // comparison. Swapped and negated, it is false both ways, and equal sounds keep their order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& x, const auto& y) { return !SortsBefore(y.first, x.first); });
    for (auto& k : keyed) *from++ = std::move(k.second);
  };
  sortBlock(v.begin(), c);
  sortBlock(c, v.end());
  MarkProjectChanged(st.Project);
  b.soundList.FillSoundList();
  SelectOnly(b, 1);
  b.ui.FileList().EnsureVisible(1);
  Busy(b, false);
}

void CopyWaveFiles(Builder& b) {
  BuilderState& st = b.st;
  DialogRequest q;
  q.form = "frmCopyWaves";
  q.caption = "Copy Wave Files";
  q.values = {{"subfolder", ""}, {"updatePaths", "1"}};
  DialogAnswer a = b.ui.ShowDialog(q);
  if (a.tag != "OK") return;
  std::string name = TrimSpaces(a.values["subfolder"]);
  if (name.empty()) return Say(b, "Error: you must specify a subfolder name.");
  const std::string folder = ProjectFolder(st) + "/" + name;
  std::error_code ec;
  // create_directory makes one level only, so a name with a further folder in it fails unless the
  // parent already exists.
  if (fs::exists(folder, ec)) {
    if (!Confirm(b, "Warning: subfolder already exists, do you want to proceed?", MsgIcon::Question)) return;
  } else if (!fs::create_directory(folder, ec)) {
    return Say(b, "Error: unable to create subfolder!");
  }
  auto target = [&](const SoundEntry& s) { return folder + "/" + NameOf(s.SrcName); };
  int existing = 0;
  // All questions come before the first copy, so a Cancel leaves the files and paths untouched,
  // though a folder just created stays.
  for (const SoundEntry& s : st.Sounds) {
    if (s.Type == kSpeechSound && FileExists(target(s))) ++existing;
  }
  if (existing == 1 &&
      !Confirm(b, "Warning:  a file that already exist in the destination folder will be overwritten, do you want to proceed?",
               MsgIcon::Question)) {
    return;
  }
  if (existing >= 2 && !Confirm(b, "Warning: " + std::to_string(existing) +
                                        " files that already exist in the destination folder will be overwritten, do you want to proceed?",
                                MsgIcon::Question)) {
    return;
  }
  bool sameNames = false;
  const int n = st.Sounds.Count();
  for (int i = 1; i <= n && !sameNames; ++i) {
    for (int j = i + 1; j <= n && !sameNames; ++j) {
      const SoundEntry &x = st.Sounds[i], &y = st.Sounds[j];
      // Sounds that use the very same source path don't clash, because they copy the same file.
      // "a/x.wav" and "b/x.wav" do: both go to x.wav in the subfolder, and the later copy replaces
      // the earlier.
      sameNames = x.Type == kSpeechSound && y.Type == kSpeechSound && NameOf(x.SrcName) == NameOf(y.SrcName) &&
                  x.SrcName != y.SrcName;
    }
  }
  if (sameNames &&
      !Confirm(b, "Warning: a set of two or more source files that are in different folders share the same name, "
                  "but only one file of each set will be copied, do you want to proceed?",
               MsgIcon::Exclamation)) {
    return;
  }
  const bool update = a.values["updatePaths"] == "1";
  // Set before the loop because a failed copy returns from the middle of it, when earlier sounds
  // may already have their new paths.
  if (update) st.Project.ProjectModified = true;
  for (SoundEntry& s : st.Sounds) {
    if (s.Type != kSpeechSound) continue;
    const std::string to = target(s);
    // Another spelling of the same file (a link in the path) is no copy to make.
    if (SameFile(s.SrcName, to)) continue;
    std::string why;
    if (!CopyThroughTemp(s.SrcName, to, &why)) {
      b.ui.MessageBox("Error: unable to copy " + s.SrcName + " to " + to + ": " + why, kAppTitle, MsgIcon::Stop,
                      MsgButtons::OK);
      // Stops at the first failure; files already copied stay, and with `update` their sounds
      // already point to them.
      return;
    }
    if (update) s.SrcName = to;
  }
}

}  // namespace builder
