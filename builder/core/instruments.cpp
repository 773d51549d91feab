/*
 * Keeps the project's list of instruments and makes sure a newly added one wins over those it
 * overlaps. AddInstrument puts the new entry at position 1 and then compares zones: ForEachZone
 * reads program and note ranges from the zone files, the new instrument's ranges fill a bit table,
 * and other checked instruments that hit a set bit are unchecked. AddStandardInstruments feeds the
 * library's files through the same path. InstrumentEditor works directly on the project's list and
 * keeps a copy from its construction, which Cancel restores and Ok compares against.
 */
#include "instruments.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "builder.h"
#include "runner.h"
#include "state.h"

namespace builder {

namespace fs = std::filesystem;

namespace {

std::string LibraryInstruments(const BuilderState& st) { return st.TechLibraryPath + "/data/music/instruments"; }

// Only the first four characters count, in either case, so a line such as "Zone 1" also opens a
// zone.
bool IsZoneLine(const std::string& line) {
  if (line.size() < 4) return false;
  for (size_t k = 0; k < 4; ++k)
    if (std::toupper(static_cast<unsigned char>(line[k])) != "ZONE"[k]) return false;
  return true;
}

using Coverage = std::array<std::bitset<128>, 129>;

// Calls `zone` with each zone's program and note range of the zone file;
// false when the file cannot be read or holds a number out of range, or
// when `zone` asks to stop.
template <typename F>
bool ForEachZone(const std::string& file, F zone) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!IsZoneLine(line)) continue;
    std::string program, notes;
    // A zone takes three lines: "zone", "128" and "35 81" give program 128 with notes 35 to 81. A
    // file that ends inside a zone counts as unreadable.
    if (!std::getline(in, program) || !std::getline(in, notes)) return false;
    size_t p = 1, n = 1;
    const int32_t prog = ParseNextNumber(program, p);
    const int32_t lo = ParseNextNumber(notes, n);
    const int32_t hi = ParseNextNumber(notes, n);
    // ParseNextNumber never returns a negative value, so upper limits are enough to keep the
    // indices inside Coverage, which has programs 0 to 128 and notes 0 to 127. A missing number
    // reads as 0.
    if (prog > 128 || lo > 127 || hi > 127) return false;
    // Stopping early still returns true, which lets the caller tell a found overlap from a bad
    // file.
    if (!zone(prog, lo, hi)) return true;
  }
  return true;
}

}  // namespace

std::string InstrumentFile(const BuilderState& st, const InstrumentEntry& in) {
  if (!in.Standard) return in.Path;
  std::string rel = in.Path;
  // Standard paths are stored with a backslash between folder and file, as AddStandardInstruments
  // writes them.
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return LibraryInstruments(st) + "/" + rel;
}

// With "35 81" and pos 1 the first call returns 35 and leaves pos at 3; the second returns 81 and
// leaves it at 6, past the end, where further calls give 0. A minus sign is skipped like other
// non-digits.
int32_t ParseNextNumber(std::string_view text, size_t& pos) {
  while (pos <= text.size() && !(text[pos - 1] >= '0' && text[pos - 1] <= '9')) ++pos;
  if (pos > text.size()) return 0;
  int64_t v = 0;
  while (pos <= text.size() && text[pos - 1] >= '0' && text[pos - 1] <= '9') {
    // The sum is formed in 64 bits and capped at INT32_MAX, so a long run of digits cannot
    // overflow and still fails the callers' range checks.
    v = std::min<int64_t>(v * 10 + (text[pos - 1] - '0'), INT32_MAX);
    ++pos;
  }
  return static_cast<int32_t>(v);
}

void UncheckOverlappingInstruments(BuilderState& st, int index) {
  auto covered = std::make_unique<Coverage>();
  if (!ForEachZone(InstrumentFile(st, st.Instruments[index]), [&](int prog, int lo, int hi) {
        // Zones of one instrument add up in the table. A range whose low note is above its high
        // note sets nothing.
        for (int n = lo; n <= hi; ++n) (*covered)[static_cast<size_t>(prog)].set(static_cast<size_t>(n));
        return true;
      }))
    return;
  for (int i = 1; i <= st.Instruments.Count(); ++i) {
    InstrumentEntry& other = st.Instruments[i];
    if (i == index || !other.Checked) continue;
    bool hit = false;
    const bool read = ForEachZone(InstrumentFile(st, other), [&](int prog, int lo, int hi) {
      for (int n = lo; n <= hi && !hit; ++n) hit = (*covered)[static_cast<size_t>(prog)].test(static_cast<size_t>(n));
      return !hit;
    });
    if (hit) other.Checked = false;
    // A bad file ends the whole pass: instruments further down keep their check marks, while those
    // already unchecked stay so.
    if (!read) return;
  }
}

void AddInstrument(BuilderState& st, const std::string& path, bool standard) {
  // The entry has to be checked and at position 1 before the rule runs, since the rule skips the
  // index it is given.
  st.Instruments.Insert(1, InstrumentEntry{path, true, standard});
  UncheckOverlappingInstruments(st, 1);
}

void AddStandardInstruments(BuilderState& st) {
  if (st.Project.Target != kKelvane || st.TechLibraryPath.empty() || !FolderExists(LibraryInstruments(st))) return;
  std::error_code ec;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(LibraryInstruments(st), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    if (it->is_directory(tec)) folders.push_back(it->path());
  }
  if (ec) return;
  // Directory order is unspecified, so sorting makes the result repeatable. As each instrument is
  // inserted at the top, the last in sorted order ends up first and wins any overlap within the
  // set.
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    std::vector<std::string> zones;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string ext = it->path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      std::error_code tec;
      if (ext == ".zon" && it->is_regular_file(tec)) zones.push_back(it->path().filename().string());
    }
    // Instruments of the folders already handled stay in the list.
    if (ec) return;
    std::sort(zones.begin(), zones.end());
    for (const std::string& z : zones) AddInstrument(st, folder.filename().string() + "\\" + z, true);
  }
}

void EditInstruments(Builder& b) {
  DialogRequest r;
  r.form = "frmInstruments";
  b.ui.ShowDialog(r);
}

InstrumentEditor::InstrumentEditor(Builder& b) : b_(b), saved_(b.st.Instruments.Items()) {}

std::vector<InstrumentEditor::Row> InstrumentEditor::Rows() const {
  std::vector<Row> rows;
  for (const InstrumentEntry& in : b_.st.Instruments)
    rows.push_back({in.Standard ? "[STANDARD]\\" + in.Path : in.Path, in.Checked});
  return rows;
}

void InstrumentEditor::SetChecked(int row, bool checked) {
  if (row >= 1 && row <= b_.st.Instruments.Count()) b_.st.Instruments[row].Checked = checked;
}

void InstrumentEditor::MoveUp(std::vector<bool>& selected) {
  const int n = std::min(b_.st.Instruments.Count(), static_cast<int>(selected.size()));
  // Going from the top keeps a selected block together: with rows 2 and 3 selected, 2 swaps with
  // 1, then 3 with 2. A selected row 1 is met before any swap, so nothing has moved when it
  // returns.
  for (int r = 1; r <= n; ++r) {
    if (!selected[static_cast<size_t>(r - 1)]) continue;
    if (r == 1) return;
    b_.st.Instruments.Swap(r, r - 1);
    // Elements of vector<bool> are proxies, for which the class has its own static swap.
    std::vector<bool>::swap(selected[static_cast<size_t>(r - 1)], selected[static_cast<size_t>(r - 2)]);
  }
}

void InstrumentEditor::MoveDown(std::vector<bool>& selected) {
  const int n = std::min(b_.st.Instruments.Count(), static_cast<int>(selected.size()));
  // The reverse order serves the same purpose as in MoveUp: the lowest selected row makes room
  // first.
  for (int r = n; r >= 1; --r) {
    if (!selected[static_cast<size_t>(r - 1)]) continue;
    if (r == b_.st.Instruments.Count()) return;
    b_.st.Instruments.Swap(r, r + 1);
    std::vector<bool>::swap(selected[static_cast<size_t>(r - 1)], selected[static_cast<size_t>(r)]);
  }
}

bool InstrumentEditor::RemoveSelected(const std::vector<bool>& selected) {
  if (b_.ui.MessageBox("Are you sure you want to remove selected items?", "Remove Instruments", MsgIcon::Question,
                       MsgButtons::YesNo) == MsgAnswer::No)
    return false;
  const int n = std::min(b_.st.Instruments.Count(), static_cast<int>(selected.size()));
  // Removing from the bottom keeps the positions of the rows still to be checked in step with
  // their flags.
  for (int r = n; r >= 1; --r)
    if (selected[static_cast<size_t>(r - 1)]) b_.st.Instruments.Remove(r);
  return true;
}

bool InstrumentEditor::AddCustom() {
  FileDialogRequest q;
  q.title = "Add Instrument (.ZON) File";
  q.filter = "Instrument files (*.zon)|*.zon";
  std::string folder, err;
  if (GetPathPart(b_.st.Project.ProjectFile, "100", &folder, &err)) q.initialFolder = folder;
  q.multiSelect = true;
  q.mustExist = true;
  const std::vector<std::string> files = b_.ui.FileDialog(q);
  for (const std::string& f : files) AddInstrument(b_.st, f, false);
  return !files.empty();
}

bool InstrumentEditor::AddStandard() {
  if (b_.st.TechLibraryPath.empty() || !FolderExists(b_.st.TechLibraryPath)) {
    b_.ui.MessageBox("Error: you must set the path to the Tarnwick Library\nbefore adding the standard set. Use the "
                     "File\\Options menu.",
                     "Add Standard Set", MsgIcon::Stop, MsgButtons::OK);
    return false;
  }
  AddStandardInstruments(b_.st);
  return true;
}

bool InstrumentEditor::RemoveAll() {
  if (b_.ui.MessageBox("Are you sure you want to remove all items?", "Remove Instruments", MsgIcon::Question,
                       MsgButtons::YesNo) == MsgAnswer::No)
    return false;
  b_.st.Instruments.Clear();
  return true;
}

void InstrumentEditor::Ok() {
  const std::vector<InstrumentEntry>& now = b_.st.Instruments.Items();
  // The order of the list counts as well, so a moved row is a change. The four-iterator form also
  // copes with lists of different length.
  const bool same = std::equal(now.begin(), now.end(), saved_.begin(), saved_.end(),
                               [](const InstrumentEntry& a, const InstrumentEntry& c) {
                                 return a.Path == c.Path && a.Checked == c.Checked && a.Standard == c.Standard;
                               });
  if (same) return;
  MarkProjectChanged(b_.st.Project);
  b_.ui.MessageBox("The instrument list has changed which may make some or all\nof your simulation output files "
                   "out-of-date.",
                   "Edit Instrument List", MsgIcon::Information, MsgButtons::OK);
}

void InstrumentEditor::Cancel() { b_.st.Instruments.Items() = saved_; }

}  // namespace builder
