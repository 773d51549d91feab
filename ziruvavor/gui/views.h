// The two lists of the main window: the group table's rows, and the entries
// of the selected row. Both show only what the table knows already and never
// wait for a block a reader holds.
#pragma once

#include <QTreeWidget>

#include "groups.h"

namespace zv {

/// Icons of the lists, by their index.
enum ListImage { kImgWordset = 0, kImgGroup, kImgPassword, kImgTrigger, kImgSoundTable, kImgWord, kImgCommand,
                 kImgPasswordCommand, kImgSound };
QIcon ListIcon(int image);

class CVoiceGroupsView : public QTreeWidget {
  Q_OBJECT
 public:
  CVoiceGroupsView(CGroupTable* table, QWidget* parent = nullptr);
  /// One row per table row of this connection, row 0 selected.
  void FillGroups();
  /// Rewrites the counts of blocks that changed.
  void RefreshCounts();
  QString IndexText(int row) const;
  QString Description(int row) const;

 private:
  CGroupTable* table_;
};

class CVoiceCommandView : public QTreeWidget {
  Q_OBJECT
 public:
  CVoiceCommandView(CGroupTable* table, QWidget* parent = nullptr);
  void SetGroup(int row);
  int Group() const { return group_; }
  void RefreshCommands(bool force);
  /// The selected command's index: the row, except that the built-in trigger
  /// word of group 0 counts as -1 (and no selection as -1 too).
  int SelectedCommand() const;

 private:
  void WriteRow(int i, int row, int slot, bool force, bool inserted);
  void WriteSoundRow(int i);
  int RowImage() const;

  CGroupTable* table_;
  int group_ = -1;
};

}  // namespace zv
