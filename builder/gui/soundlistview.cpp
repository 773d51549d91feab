/*
 * Shows the sound list as a five-column tree behind an interface with one-based rows, and passes
 * key, mouse and check box events to callbacks. New rows wait in pending_ and enter the tree as
 * one batch, either when the event loop runs or when a call needs them there. Item finds a row in
 * either place, while work on selection, order or scrolling calls Flush first. The quiet_ flag is
 * raised around the list's own edits, so that itemChanged reports only the user's.
 */
#include "soundlistview.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <algorithm>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include "builderwindow.h"
#include "core/mainwindow.h"

namespace builder::gui {

namespace {

constexpr int kTagRole = Qt::UserRole + 1;

// Set and cleared around the list's own changes of check boxes.
struct Quiet {
  // The destructor restores the earlier value instead of clearing the flag, so a nested Quiet
  // doesn't end the silence of the outer one.
  bool& flag;
  bool was;
  explicit Quiet(bool& f) : flag(f), was(f) { flag = true; }
  ~Quiet() { flag = was; }
};

int ShiftBits(Qt::KeyboardModifiers m) {
  return (m & Qt::ShiftModifier ? kShiftMask : 0) | (m & Qt::ControlModifier ? kCtrlMask : 0) |
         (m & Qt::AltModifier ? kAltMask : 0);
}

}  // namespace

SoundListView::SoundListView(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("FileList");
  setColumnCount(5);
  setHeaderLabels({"Label", "File", "Use", "Volume", "Encoded Size"});
  headerItem()->setTextAlignment(2, Qt::AlignCenter);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSortingEnabled(false);
  setDragEnabled(false);
  setAcceptDrops(false);
  header()->setSectionsClickable(false);
  header()->setSectionsMovable(false);
  setColumnWidth(0, 120);
  setColumnWidth(1, 140);
  setColumnWidth(2, 100);
  setColumnWidth(3, 60);
  // Only column 0 carries a check box. The tree counts from 0, so 1 is added for the callback.
  connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    if (quiet_ || column != 0 || !onItemCheck) return;
    onItemCheck(indexOfTopLevelItem(item) + 1);
  });
}

QIcon SoundListView::SyncIcon() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(64, 64, 0));
  p.setBrush(QColor(255, 255, 0));
  p.drawEllipse(1, 1, 14, 14);
  p.setPen(QPen(QColor(32, 32, 32), 1.5));
  p.drawLine(QPointF(5.5, 4.5), QPointF(5.5, 7.5));
  p.drawLine(QPointF(10.5, 4.5), QPointF(10.5, 7.5));
  p.drawLine(QPointF(5, 11), QPointF(11, 11));
  return QIcon(pm);
}

// Pending items have no tree to delete them yet, so the view must. Flushed items belong to the
// tree.
SoundListView::~SoundListView() {
  for (QTreeWidgetItem* item : pending_) delete item;
}

// Rows beyond the tree continue in pending_. With 10 rows shown and 3 waiting, row 12 is
// pending_[1] and row 14 throws. For row 0 the unsigned index wraps round, but the test against
// shown rejects it.
QTreeWidgetItem* SoundListView::Item(int row) const {
  const int shown = topLevelItemCount();
  if (row >= 1 && row <= shown) return topLevelItem(row - 1);
  size_t waiting = static_cast<size_t>(row - 1 - shown);
  if (row > shown && waiting < pending_.size()) return pending_[waiting];
  throw std::out_of_range("Invalid property value");
}

// Const, because readers such as Selected need it too. The list is emptied before the insertion,
// so code running during it does not count the rows twice.
void SoundListView::Flush() const {
  if (pending_.empty()) return;
  auto* self = const_cast<SoundListView*>(this);
  Quiet q(self->quiet_);
  QList<QTreeWidgetItem*> items(pending_.begin(), pending_.end());
  pending_.clear();
  self->addTopLevelItems(items);
}

int SoundListView::RowCount() const { return topLevelItemCount() + static_cast<int>(pending_.size()); }

// A flush already queued finds pending_ empty and simply returns.
void SoundListView::Clear() {
  Quiet q(quiet_);
  for (QTreeWidgetItem* item : pending_) delete item;
  pending_.clear();
  clear();
}

// Missing texts blank their columns, and texts beyond the fifth are ignored.
void SoundListView::Fill(QTreeWidgetItem* item, const std::vector<std::string>& texts) {
  for (int c = 0; c < 5; ++c) {
    item->setText(c, c < static_cast<int>(texts.size()) ? QString::fromStdString(texts[c]) : QString());
  }
}

int SoundListView::AddRow(const std::vector<std::string>& texts) {
  Quiet q(quiet_);
  auto* item = new QTreeWidgetItem;
  Fill(item, texts);
  item->setTextAlignment(2, Qt::AlignCenter);
  // Only the first row of a batch starts the timer; later ones join the same flush.
  pending_.push_back(item);
  // The view takes the rows when the program next waits for events, or
  // sooner when the selection or the scrolling needs them.
  if (pending_.size() == 1) QTimer::singleShot(0, this, [this] { Flush(); });
  return RowCount();
}

void SoundListView::SetRowTexts(int row, const std::vector<std::string>& texts) {
  Quiet q(quiet_);
  Fill(Item(row), texts);
}

std::vector<std::string> SoundListView::RowTexts(int row) const {
  std::vector<std::string> out;
  QTreeWidgetItem* item = Item(row);
  for (int c = 0; c < 5; ++c) out.push_back(item->text(c).toStdString());
  return out;
}

bool SoundListView::Selected(int row) const {
  // Selection belongs to the tree, so a waiting item has none to report.
  Flush();
  return Item(row)->isSelected();
}

void SoundListView::SetSelected(int row, bool selected) {
  Flush();
  Item(row)->setSelected(selected);
}

bool SoundListView::Checked(int row) const { return Item(row)->checkState(0) == Qt::Checked; }

void SoundListView::SetChecked(int row, bool checked) {
  Quiet q(quiet_);
  QTreeWidgetItem* item = Item(row);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  // Setting a state is what makes the box appear; a row that never gets one shows no box and reads
  // as unchecked.
  item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

int32_t SoundListView::Tag(int row) const { return Item(row)->data(0, kTagRole).toInt(); }

void SoundListView::SetTag(int row, int32_t tag) {
  Quiet q(quiet_);
  Item(row)->setData(0, kTagRole, tag);
}

void SoundListView::SetRowColour(int row, uint32_t rgb) {
  Quiet q(quiet_);
  // Red is in the high byte: 0xFF8000 gives 255, 128, 0.
  QBrush brush(QColor((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255));
  for (int c = 0; c < 5; ++c) Item(row)->setForeground(c, brush);
}

void SoundListView::SetRowIcon(int row, int icon) {
  Quiet q(quiet_);
  // Built on the first call and then shared, because a QPixmap needs the running GUI application.
  static const QIcon sync = SyncIcon();
  Item(row)->setIcon(0, icon == 1 ? sync : QIcon());
}

void SoundListView::SwapRows(int a, int b) {
  if (a == b) return;
  Flush();
  Quiet q(quiet_);
  if (a > b) std::swap(a, b);
  // These calls only check the range: a bad row throws here, before an item has been taken out.
  Item(a);
  Item(b);
  bool selA = Selected(a), selB = Selected(b);
  // The later row leaves first, so the earlier index stays valid, and they return in the opposite
  // order. For rows 2 and 5, indexes 4 and 1 are taken, then 1 and 4 filled. Removal loses the
  // selection, hence the saved flags.
  QTreeWidgetItem* itemB = takeTopLevelItem(b - 1);
  QTreeWidgetItem* itemA = takeTopLevelItem(a - 1);
  insertTopLevelItem(a - 1, itemB);
  insertTopLevelItem(b - 1, itemA);
  itemB->setSelected(selB);
  itemA->setSelected(selA);
}

void SoundListView::EnsureVisible(int row) {
  Flush();
  scrollToItem(Item(row));
}

void SoundListView::SetColumnHeader(int column, const std::string& text) {
  headerItem()->setText(column - 1, QString::fromStdString(text));
}

void SoundListView::SetColumnWidth(int column, int twips) { setColumnWidth(column - 1, TwipsToPixels(twips)); }

// Returns at most limit selected rows from 1 to last, in ascending order. Ranges come in no fixed
// order, so each gives up to limit rows before sorting. With a limit of 2, ranges 8 to 10 and 2 to
// 3 collect 8, 9, 2, 3 and return 2, 3.
std::vector<int> SoundListView::SelectedRows(int last, int limit) const {
  // From the selection itself: a scan of every row costs a lookup each.
  Flush();
  std::vector<int> rows;
  for (const QItemSelectionRange& range : selectionModel()->selection()) {
    if (range.parent().isValid()) continue;
    // The first rows of each range are the only ones that can be among the first overall.
    for (int r = range.top(); r <= range.bottom() && r < last && r < range.top() + limit; ++r) rows.push_back(r + 1);
  }
  std::sort(rows.begin(), rows.end());
  // Duplicates go before the cut, or a repeated row would use up the limit.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (static_cast<int>(rows.size()) > limit) rows.resize(limit);
  return rows;
}

// The callback runs before the list moves its current row, so it still sees the old selection.
void SoundListView::keyPressEvent(QKeyEvent* event) {
  int code = event->key() == Qt::Key_Up ? kKeyUp : event->key() == Qt::Key_Down ? kKeyDown : 0;
  if (code && onKeyDown) onKeyDown(code, ShiftBits(event->modifiers()));
  // The key is the list's own too.
  QTreeWidget::keyPressEvent(event);
}

void SoundListView::mouseReleaseEvent(QMouseEvent* event) {
  // The list finishes its own handling first, so the callback finds it up to date.
  QTreeWidget::mouseReleaseEvent(event);
  if (!onMouseUp) return;
  int button = event->button() == Qt::RightButton ? kRightButton : event->button() == Qt::LeftButton ? 1 : 4;
  // The callback gets window coordinates, while the event's are relative to the viewport.
  QPoint at = viewport()->mapTo(window(), event->position().toPoint());
  onMouseUp(button, at.x(), at.y());
}

void SoundListView::mouseDoubleClickEvent(QMouseEvent* event) {
  QTreeWidget::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton && onDoubleClick) onDoubleClick();
}

}  // namespace builder::gui
