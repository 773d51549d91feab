/*
 * Holds the longer method bodies behind the scripted windows, the in-memory port and the service
 * fakes, which let the core run without a screen or a board. A window call is recorded first and
 * then answered from the front of a queue, from a hook or with a default. The sound list works on
 * the builder it points to and rebuilds the list rows from that builder's sounds, so its results
 * follow whatever state the test has set up.
 */
#include "fakes.h"

#include <stdexcept>

namespace builder::fakes {

int FakeListView::AddRow(const std::vector<std::string>& texts) {
  rows.push_back(Row{texts});
  return RowCount();
}

FakeListView::Row& FakeListView::At(int row) {
  // Rows count from 1, so 0 and RowCount() + 1 both throw instead of reaching outside the vector.
  if (row < 1 || row > RowCount()) throw std::out_of_range("list row " + std::to_string(row));
  return rows[row - 1];
}

const FakeListView::Row& FakeListView::At(int row) const {
  return const_cast<FakeListView*>(this)->At(row);
}

bool FakeToolBar::ToolChecked(const std::string& band, const std::string& tool) const {
  // A lookup with find keeps a mere query from creating an entry; a tool never set reads as
  // unchecked.
  auto it = tools.find({band, tool});
  return it != tools.end() && it->second.checked;
}

bool FakeSerial::SetPortOpen(bool o, std::string* err) {
  if (o && !openError.empty()) {
    if (err) *err = openError;
    return false;
  }
  open = o;
  return true;
}

std::string FakeSerial::Input() {
  // Length 0 takes everything pending. With inputLen 4 and 10 bytes waiting, 4 are returned and 6
  // stay for the next read.
  size_t n = inputLen > 0 ? std::min<size_t>(static_cast<size_t>(inputLen), incoming.size()) : incoming.size();
  std::string out = incoming.substr(0, n);
  incoming.erase(0, n);
  return out;
}

MsgAnswer FakeUi::MessageBox(const std::string& text, const std::string& title, MsgIcon icon,
                             MsgButtons buttons) {
  messages.push_back({text, title, icon, buttons});
  // Runs before the queue is looked at, so the hook can still push the answer for this very box.
  if (onMessage) onMessage(messages.back());
  if (!messageAnswers.empty()) {
    MsgAnswer a = messageAnswers.front();
    messageAnswers.pop_front();
    return a;
  }
  switch (buttons) {
    case MsgButtons::YesNo:
    case MsgButtons::YesNoCancel:
      return MsgAnswer::Yes;
    case MsgButtons::RetryCancel:
      return MsgAnswer::Retry;
    default:
      return MsgAnswer::OK;
  }
}

DialogAnswer FakeUi::ShowDialog(const DialogRequest& request) {
  dialogs.push_back(request);
  // Scripted answers come first here; the hook is asked only once the queue is empty.
  if (dialogAnswers.empty()) return onDialog ? onDialog(request) : DialogAnswer{};
  DialogAnswer a = dialogAnswers.front();
  dialogAnswers.pop_front();
  return a;
}

std::vector<std::string> FakeUi::FileDialog(const FileDialogRequest& request) {
  fileDialogs.push_back(request);
  if (fileAnswers.empty()) return {};
  auto a = fileAnswers.front();
  fileAnswers.pop_front();
  return a;
}

void FakeUi::PumpEvents() {
  ++pumps;
  if (onPump) onPump();
}

std::vector<std::string> FakeUi::MessageTexts() const {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.text);
  return out;
}

void FakeSoundList::FillSoundList() {
  calls.push_back("FillSoundList");
  if (!b) return;
  ListView& list = b->ui.FileList();
  list.Clear();
  for (const SoundEntry& s : b->st.Sounds) {
    int row = list.AddRow({s.LabelName, s.SrcName});
    list.SetChecked(row, s.Checked);
  }
  // A blank row follows the sounds: 3 sounds give 4 rows.
  list.AddRow({});
}

bool FakeSoundList::CheckWaveFormat(const std::string& path, bool* exists, int32_t* rate, int32_t* samples) {
  calls.push_back("CheckWaveFormat " + path);
  auto it = waves.find(path);
  // For an unlisted path only `exists` is written; the caller's rate and samples keep their old
  // values.
  if (it == waves.end()) {
    *exists = false;
    return false;
  }
  *exists = it->second.exists;
  *rate = it->second.rate;
  *samples = it->second.samples;
  return it->second.usable;
}

bool FakeSoundList::AddSentenceSound(std::string& label, std::string& def) {
  calls.push_back("AddSentenceSound " + label + " " + def);
  return false;
}

void FakeSoundList::SelectAllItems(ListView& list, bool selected) {
  calls.push_back(selected ? "SelectAllItems true" : "SelectAllItems false");
  for (int r = 1; r <= list.RowCount(); ++r) list.SetSelected(r, selected);
}

int FakeSoundList::CountSelectedItems(ListView& list) {
  int n = 0;
  // Stopping at the sound count leaves out the blank last row: with 3 sounds and all 4 rows
  // selected the result is 3.
  for (int r = 1; b && r <= b->st.Sounds.Count() && r <= list.RowCount(); ++r) n += list.Selected(r);
  return n;
}

int FakeSoundList::GetSelectedIndex(ListView& list) {
  for (int r = 1; r <= list.RowCount(); ++r) {
    if (list.Selected(r)) return r;
  }
  return 0;
}

void FakeProcessing::ListBoxSetup() {
  calls.push_back("ListBoxSetup");
  if (!b) return;
  FillMethodList(b->compressionForm, b->st.Project.Target);
}

}  // namespace builder::fakes
