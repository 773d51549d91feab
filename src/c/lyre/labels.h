/*
 * labels.h --
 *
 *	Labels of the 2-D view: regions of an array held as ranges of peak
 *	numbers per array column (column labels) or per element index (row
 *	labels), of named phonetic classes; their editing, the words that
 *	describe a class, and the "2DLABELV1.0" files they are kept in.
 */
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "peaks.h"

namespace lyre {

/// A phonetic class: its name and colour fractions, in the class file's order.
struct LabelClass {
  std::string name;
  float r, g, b;
};

/// Classes of a class file: lines "name r g b", others passed over.
std::vector<LabelClass> ParseLabelClasses(const std::string &text);
/// Index of the class of that name, -1 when none.
int FindClass(const std::vector<LabelClass> &classes, const std::string &name);
/// The words a class name stands for ("bl^P": "Bilabial Plosive "); the name when none apply.
std::string ClassDescription(const std::string &name);
/// A recording's name from the corpus folder on ("SPECDATA/nasals/f01.wav"), else unchanged.
std::string NormaliseWaveName(const std::string &name);

/// -labeltype bits.
constexpr int kColumnLabels = 1;
constexpr int kRowLabels = 2;

/// An inclusive range of peak numbers.
struct PeakRange {
  int lo, hi;
  bool operator==(const PeakRange &o) const { return lo == o.lo && hi == o.hi; }
};

/// One label: columns [c0, c1) each with its peak range, and the same across rows.
struct Label {
  int number = 0;
  int cls = -1;
  bool active = true;
  int c0 = -1, c1 = -1;
  std::vector<PeakRange> cols;
  int r0 = -1, r1 = -1;
  std::vector<PeakRange> rows;
  int current = 0;                             ///< the column being edited
  std::vector<std::pair<int, int>> outline;  ///< (column, element) of a drawn label
};

/// What the labels lie over: the peaks of the attached array.
struct LabelGrid {
  int columns = 0, rows = 0;
  const PeakTable *colPeaks = nullptr;
  const PeakTable *rowPeaks = nullptr;  ///< NULL until row labels are used

  int ColumnPeak(int i, int j) const;  ///< 0 when none or outside
  int RowPeak(int i, int j) const;
};

/// Whether a label holds element j of column i: by its column ranges with column labels,
/// else by its row ranges with row labels.
bool LabelContains(const Label &l, const LabelGrid &g, int type, int i, int j);

/// The saved labels (in save order) and the one being edited.
struct LabelSet {
  std::vector<Label> saved;
  bool hasCurrent = false;
  Label current;

  void Free() {
    saved.clear();
    hasCurrent = false;
  }
};

/// First saved label holding the element (any state), or NULL.
const Label *LabelAt(const LabelSet &s, const LabelGrid &g, int type, int i, int j);
/// Class index of the first active saved label holding the element, -1 when none.
int ActiveClassAt(const LabelSet &s, const LabelGrid &g, int type, int i, int j);
bool AnyActive(const LabelSet &s);

/// "number column lo hi peaks" of the current label, "" when none or an outline.
std::string LabelReport(const LabelSet &s, const LabelGrid &g);

/// new (flag 1, 2) and edit (flag 0) at element row of column; errors "No column peak", "Not labeled".
bool LabelNew(LabelSet *s, const LabelGrid &g, int type, int column, int row, int flag, std::string *err);
/// Moves the current column to n inside the label, or grows the label by the column beside it.
void LabelColumn(LabelSet *s, const LabelGrid &g, int n);
/// One peak more or less at the top or bottom of the current column, where no saved label has it.
void LabelTopPlus(LabelSet *s, const LabelGrid &g);
void LabelTopMinus(LabelSet *s, const LabelGrid &g);
void LabelBottomPlus(LabelSet *s, const LabelGrid &g);
void LabelBottomMinus(LabelSet *s, const LabelGrid &g);
/// Turns an outline into ranges; errors "No column peak", "No row peak".
bool OutlineToRanges(Label *l, const LabelGrid &g, int type, std::string *err);
/// save: 1 appends, 0 replaces the label of its number, 3 and more converts the outline first,
/// other flags drop it. Afterwards there is no current label.
bool LabelSave(LabelSet *s, const LabelGrid &g, int type, int flag, int cls, std::string *err);

/// The text of a label file.
std::string WriteLabelFile(const LabelSet &s, const std::vector<LabelClass> &classes, int type,
                           const std::string &wave, double colPerSecond);
/// Reads a label file's text for a recording; on success the labels (inactive) and the
/// -labeltype the file's labels imply. rowPeaks gives the row peaks when a label needs them.
bool ReadLabelFile(const std::string &text, const std::string &wave, double colPerSecond,
                   const std::vector<LabelClass> &classes, int columns, int rows, const PeakTable &colPeaks,
                   const std::function<const PeakTable *()> &rowPeaks, std::vector<Label> *out, int *type,
                   std::string *err);

}  // namespace lyre
