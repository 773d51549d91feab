// The two lists of the main window: the group table's rows, and the entries
// of the selected row. Both show only what the table knows already and never
// wait for a block a reader holds.
#pragma once

#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QValidator>
#include <functional>

#include "groups.h"

class QTimer;

namespace zv {

/// Icons of the lists, by their index.
enum ListImage { kImgWordset = 0, kImgGroup, kImgPassword, kImgTrigger, kImgSoundTable, kImgWord, kImgCommand,
                 kImgPasswordCommand, kImgSound };
QIcon ListIcon(int image);

/// Backgrounds of the command list: the selected command's conflict, and the
/// blink of a recognised or similar command.
QColor ConflictColour();
QColor BlinkColour(bool expected);

/// What a label may be: 'A'..'Z', '0'..'9' and '_', at most 31 module
/// characters (a digit costs two). '-' and blanks become '_', letters upper
/// case, anything else is dropped, for a paste as for a key.
class LabelValidator : public QValidator {
 public:
  LabelValidator(std::function<void()> beep, QObject* parent) : QValidator(parent), beep_(std::move(beep)) {}
  State validate(QString& input, int& pos) const override;
  /// The normalised text, cut at 31 module characters.
  static QString Normalise(const QString& text, bool* cut = nullptr);

 private:
  std::function<void()> beep_;
  mutable QString last_;
};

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
  /// The selected row, -1 for none.
  int SelectedRow() const;
  void SelectRow(int row);

  /// Makes the row of command `index` blink, green when `expected`, else red.
  /// In group 0 a negative index counts from the end (-1: the trigger word);
  /// an index without a row blinks nothing.
  void Highlight(int index, bool expected);
  int BlinkingRow() const { return blinkRow_; }
  /// The row a command index stands for, -1 for none.
  int RowOfIndex(int index) const;

  /// Label editing: `mayEdit` says whether the editor may open, `finished`
  /// gets the row and the text of an edit that was not cancelled.
  void SetEditHooks(std::function<bool()> mayEdit, std::function<void(int, const QString&)> finished,
                    std::function<void()> beep);
  /// Opens the label editor on `row` (false when not allowed or no such row).
  bool EditRow(int row);
  /// The open label editor, nullptr when none.
  QWidget* Editor() const;

 private:
  friend class LabelDelegate;
  void WriteRow(int i, int row, int slot, bool force, bool inserted);
  void WriteSoundRow(int i);
  int RowImage() const;
  void UpdateBackgrounds();
  void OnBlink();

  CGroupTable* table_;
  int group_ = -1;
  int blinkRow_ = -1, blinkCount_ = 0;
  bool blinkSelected_ = false, blinkExpected_ = false;
  QTimer* blink_ = nullptr;
  std::function<bool()> mayEdit_;
  std::function<void(int, const QString&)> finished_;
  std::function<void()> beep_;
  QWidget* editor_ = nullptr;
};

}  // namespace zv
