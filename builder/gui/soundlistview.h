// The sound list `FileList`: a report view of five columns with a check box
// per row and several rows selectable. Rows are counted from 1 as the core
// counts them; the core's handlers get the user's checks, keys, clicks and
// double clicks, never the list's own changes.
#pragma once

#include <QTreeWidget>
#include <functional>

#include "core/ui.h"

namespace builder::gui {

class SoundListView : public QTreeWidget, public ListView {
  Q_OBJECT
 public:
  explicit SoundListView(QWidget* parent);
  ~SoundListView() override;

  std::function<void(int row)> onItemCheck;
  std::function<void(int key, int shift)> onKeyDown;
  std::function<void(int button, int x, int y)> onMouseUp;  ///< position in the list's window
  std::function<void()> onDoubleClick;

  int RowCount() const override;
  void Clear() override;
  int AddRow(const std::vector<std::string>& texts) override;
  void SetRowTexts(int row, const std::vector<std::string>& texts) override;
  std::vector<std::string> RowTexts(int row) const override;
  bool Selected(int row) const override;
  void SetSelected(int row, bool selected) override;
  bool Checked(int row) const override;
  void SetChecked(int row, bool checked) override;
  int32_t Tag(int row) const override;
  void SetTag(int row, int32_t tag) override;
  void SetRowColour(int row, uint32_t rgb) override;
  void SetRowIcon(int row, int icon) override;
  void SwapRows(int a, int b) override;
  void EnsureVisible(int row) override;
  void SetColumnHeader(int column, const std::string& text) override;
  void SetColumnWidth(int column, int twips) override;
  std::vector<int> SelectedRows(int last, int limit) const override;

  /// The picture of rows whose sound has a lip-sync track.
  static QIcon SyncIcon();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QTreeWidgetItem* Item(int row) const;
  void Fill(QTreeWidgetItem* item, const std::vector<std::string>& texts);
  /// Puts the rows added since the last time into the view, in one step.
  void Flush() const;
  bool quiet_ = false;  ///< true while the program itself changes check boxes
  /// Rows added but not yet in the view: a rebuild fills them without the
  /// view hearing of every text, colour and check box.
  mutable std::vector<QTreeWidgetItem*> pending_;
};

}  // namespace builder::gui
