// The project's instrument list: the chip library's standard set, custom
// zone files, and the rule that a new instrument unchecks the checked ones
// whose zones it overlaps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state.h"

namespace builder {

struct Builder;

/// The zone file of an instrument: a standard one's path joined to the
/// library's instruments folder, a custom one's path as stored.
std::string InstrumentFile(const BuilderState& st, const InstrumentEntry& in);

/// The next decimal number of `text` from `pos` (1-based), skipping what is
/// not a digit; `pos` is left after it. 0 when no digit follows.
int32_t ParseNextNumber(std::string_view text, size_t& pos);

/// Unchecks every other checked instrument that plays a (program, note) of
/// instrument `index`'s zones. A zone file that cannot be read, or a number
/// out of range, ends it quietly.
void UncheckOverlappingInstruments(BuilderState& st, int index);

/// Puts a checked instrument at the top of the list and applies the rule.
void AddInstrument(BuilderState& st, const std::string& path, bool standard);

/// Adds the library's standard set (first family only): the ".zon" files of
/// each folder of the instruments folder, both in sorted order.
void AddStandardInstruments(BuilderState& st);

/// The "Instruments" command: the instrument list editor, modally.
void EditInstruments(Builder& b);

/// The instrument list editor `frmInstruments` without its window: every
/// edit changes the project's list at once; Cancel puts back the list it
/// found, OK reports a change. Rows are the list's positions, from 1;
/// selections hold one flag per row, row 1 first.
class InstrumentEditor {
 public:
  explicit InstrumentEditor(Builder& b);

  struct Row {
    std::string text;  ///< "[STANDARD]\" + path for the library's instruments
    bool checked = false;
  };
  std::vector<Row> Rows() const;

  void SetChecked(int row, bool checked);  ///< the user's click: no overlap rule
  /// Selected rows move one place; nothing moves when the first (last) row
  /// is among them. The selection follows its rows.
  void MoveUp(std::vector<bool>& selected);
  void MoveDown(std::vector<bool>& selected);
  /// Delete: asks, then removes the selected rows. True when removed.
  bool RemoveSelected(const std::vector<bool>& selected);
  /// The dialog's buttons; each is true when the list may have changed.
  bool AddCustom();
  bool AddStandard();
  bool RemoveAll();
  /// Also the close box: a list that differs from the one found sets the
  /// project's flags and says so.
  void Ok();
  void Cancel();

 private:
  Builder& b_;
  std::vector<InstrumentEntry> saved_;
};

}  // namespace builder
