/*
 * Shows the group table as two lists, one of groups with their counts and one of the entries in
 * the chosen group, and lets labels be edited in place. Reads from the table can fail, so a row
 * that could not be read is marked and drawn again at a later refresh. SetGroup chooses the
 * content, and RefreshCommands adds, rewrites and trims rows to match it. Typed labels are
 * normalised by the validator and handed to the owner's hook, not stored in the list.
 * UpdateBackgrounds alone paints rows, joining the conflict mark with the blink.
 */
#include "views.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>

#include "protocol.h"

namespace zv {

// The image number is the index into kinds[], so the tiles must stay in the order of the kImg
// constants. A number outside 0 to 8 gives an empty icon.
QIcon ListIcon(int image) {
  // Drawn here: a coloured tile with the kind's letter.
  static const struct {
    QColor colour;
    char letter;
  } kinds[] = {{QColor(0x2e, 0x7d, 0x32), 'W'}, {QColor(0x15, 0x65, 0xc0), 'G'}, {QColor(0xc6, 0x28, 0x28), 'P'},
               {QColor(0xef, 0x6c, 0x00), 'T'}, {QColor(0x6a, 0x1b, 0x9a), 'S'}, {QColor(0x66, 0xbb, 0x6a), 'w'},
               {QColor(0x42, 0xa5, 0xf5), 'c'}, {QColor(0xef, 0x53, 0x50), 'p'}, {QColor(0xab, 0x47, 0xbc), 's'}};
  if (image < 0 || image > 8) return {};
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(kinds[image].colour);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setPixelSize(11);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString(QChar(kinds[image].letter)));
  return QIcon(pixmap);
}

// The module's colours are 0x00BBGGRR: 0xC0FFFF is a light yellow.
QColor ConflictColour() { return QColor(0xFF, 0xFF, 0xC0); }
// Light green if the highlighted row was the expected one, light red if not.
QColor BlinkColour(bool expected) { return expected ? QColor(0xC0, 0xFF, 0xC0) : QColor(0xFF, 0xC0, 0xC0); }

// Letters are raised to upper case, '-' and space become '_', and other characters are dropped at
// no cost. A digit costs 2 units and the rest 1, with 31 units at most: "go-2 b" becomes "GO_2_B"
// at a cost of 7. Fifteen digits cost 30 and leave room for one letter, while a sixteenth digit
// would need 32 and is cut.
QString LabelValidator::Normalise(const QString& text, bool* cut) {
  QString out;
  int cost = 0;
  if (cut) *cut = false;
  for (QChar q : text) {
    char16_t c = q.unicode();
    if (c == '-' || c == ' ') c = '_';
    if (c >= 'a' && c <= 'z') c = static_cast<char16_t>(c - 'a' + 'A');
    bool digit = c >= '0' && c <= '9';
    if (!(digit || (c >= 'A' && c <= 'Z') || c == '_')) continue;
    if (cost + (digit ? 2 : 1) > 31) {
      if (cut) *cut = true;
      // Stops at the first character that does not fit, even if a cheaper one follows, so the
      // result is never missing a piece from its middle.
      break;
    }
    cost += digit ? 2 : 1;
    out += QChar(c);
  }
  return out;
}

QValidator::State LabelValidator::validate(QString& input, int& pos) const {
  bool cut = false;
  QString normal = Normalise(input, &cut);
  if (cut) {
    if (beep_) beep_();
    // A key at the limit is refused; a paste or drop keeps what fits.
    if (input.size() == last_.size() + 1) return Invalid;
  }
  // The cursor moves to where the normalised text before it ends. For "a!b" with the cursor at 3,
  // the text becomes "AB" and the cursor 2.
  pos = std::min<int>(static_cast<int>(Normalise(input.left(pos)).size()), static_cast<int>(normal.size()));
  input = normal;
  // Only accepted text is remembered. After a refused key the edit goes back to its old text,
  // which last_ still matches.
  last_ = normal;
  return Acceptable;
}

// The label editor of the command list: a line edit over the Label column
// whose text is what typing would give. The list shows the new label once
// the module has it.
class LabelDelegate : public QStyledItemDelegate {
 public:
  explicit LabelDelegate(CVoiceCommandView* view) : QStyledItemDelegate(view), view_(view) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName("labelEditor");
    edit->setFrame(false);
    edit->setValidator(new LabelValidator(view_->beep_, edit));
    // Lets EditRow see that an editor opened and SetGroup close it.
    view_->editor_ = edit;
    return edit;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* edit = static_cast<QLineEdit*>(editor);
    QString text = LabelValidator::Normalise(index.data().toString());
    edit->setText(text);
    // The validator measures keys against the text it last saw.
    int pos = static_cast<int>(text.size());
    const_cast<QValidator*>(edit->validator())->validate(text, pos);
    edit->selectAll();
  }
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    // The list keeps the module's label; the rename runs once the editor is gone.
    QString text = static_cast<QLineEdit*>(editor)->text();
    // Row and text are copied because the editor and the index may be gone when the queued call
    // runs. The view is the call's context object, so Qt drops the call if the view is destroyed
    // first.
    int row = index.row();
    CVoiceCommandView* view = view_;
    QMetaObject::invokeMethod(
        view, [view, row, text] { if (view->finished_) view->finished_(row, text); }, Qt::QueuedConnection);
  }
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    // Only the editor on record is cleared, so the late removal of an old editor does not lose
    // track of a newer one.
    if (view_->editor_ == editor) view_->editor_ = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
  }

 private:
  CVoiceCommandView* view_;
};

namespace {

// Marks a row whose slot was busy when it was last drawn.
constexpr int kStaleRole = Qt::UserRole + 1;

void Report(QTreeWidget* w, const QStringList& headers) {
  w->setRootIsDecorated(false);
  w->setUniformRowHeights(true);
  w->setSelectionMode(QAbstractItemView::SingleSelection);
  w->setSelectionBehavior(QAbstractItemView::SelectRows);
  w->setAllColumnsShowFocus(true);
  // Row positions are used as group and command indexes, so the lists must never be reordered.
  w->setSortingEnabled(false);
  w->header()->setSectionsClickable(false);
  w->setIconSize(QSize(16, 16));
  w->setColumnCount(headers.size());
  w->setHeaderLabels(headers);
}

}  // namespace

CVoiceGroupsView::CVoiceGroupsView(CGroupTable* table, QWidget* parent) : QTreeWidget(parent), table_(table) {
  setObjectName("groupList");
  Report(this, {"   ", "Index", "Description", "Commands"});
  headerItem()->setTextAlignment(1, Qt::AlignRight);
  setColumnWidth(0, 28);
}

// Rows outside the list, as before the first FillGroups, give an empty string.
QString CVoiceGroupsView::IndexText(int row) const {
  if (row < 0 || row >= topLevelItemCount()) return {};
  return topLevelItem(row)->text(1);
}

QString CVoiceGroupsView::Description(int row) const {
  if (row < 0 || row >= topLevelItemCount()) return {};
  return topLevelItem(row)->text(2);
}

void CVoiceGroupsView::FillGroups() {
  clear();
  // Grammar rows are added only if the table has grammars; the rows before them are always listed.
  int rows = kFirstGrammarRow + (table_->HasGrammars() ? table_->GetGrammarCount() : 0);
  for (int row = 0; row < rows; ++row) {
    int image = kImgGroup;
    QString index = QString::number(row), text = "Group";
    if (row == kTriggerGroupRow) {
      image = kImgTrigger;
      text = "Trigger";
    } else if (row == kPasswordRow) {
      image = kImgPassword;
      text = "Password";
    } else if (row == kSoundTableRow) {
      image = kImgSoundTable;
      index = table_->HasSoundTable() ? "--" : "n/a";
      text = "SoundTable";
    } else if (row >= kFirstGrammarRow) {
      // Grammar rows lie after the wordset rows and would pass the wordset test as well, so they
      // are tested first.
      image = kImgWordset;
      // Grammars and wordsets subtract the same 17, so their numbering runs on from one kind to
      // the other: row 20 shows 3.
      index = QString::number(row - 17);
      text = "Grammar";
    } else if (row >= kFirstWordsetRow) {
      image = kImgWordset;
      index = QString::number(row - 17);
      text = "Wordset";
    }
    auto* item = new QTreeWidgetItem(this);
    item->setIcon(0, ListIcon(image));
    item->setText(1, index);
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(2, text);
    // Stays in place if the count cannot be read below.
    item->setText(3, "0");
  }
  // Wide enough for the longest description in bold.
  QFont bold = font();
  bold.setBold(true);
  setColumnWidth(2, QFontMetrics(bold).horizontalAdvance("SoundTable") + 16);
  // Every count is written afresh.
  for (int row = 0; row < rows; ++row) {
    int count = 0;
    bool changed = false;
    // The changed flag is ignored here because the rows are new and need their count either way.
    // Rows with at least one command are shown in bold.
    if (table_->PeekCount(row, &count, &changed)) {
      topLevelItem(row)->setText(3, QString::number(count));
      QFont f = font();
      f.setBold(count >= 1);
      topLevelItem(row)->setFont(3, f);
      for (int c = 0; c < 3; ++c) topLevelItem(row)->setFont(c, f);
    }
  }
  if (rows > 0) setCurrentItem(topLevelItem(0));
}

void CVoiceGroupsView::RefreshCounts() {
  for (int row = 0; row < topLevelItemCount(); ++row) {
    int count = 0;
    bool changed = false;
    // A row whose count cannot be read, or has not changed, keeps its text and font.
    if (!table_->PeekCount(row, &count, &changed) || !changed) continue;
    QTreeWidgetItem* item = topLevelItem(row);
    item->setText(3, QString::number(count));
    QFont f = font();
    f.setBold(count >= 1);
    for (int c = 0; c < 4; ++c) item->setFont(c, f);
  }
}

CVoiceCommandView::CVoiceCommandView(CGroupTable* table, QWidget* parent) : QTreeWidget(parent), table_(table) {
  setObjectName("commandList");
  Report(this, {"   ", "Index", "Label", "Trained", "Conflict"});
  for (int c : {1, 3, 4}) headerItem()->setTextAlignment(c, Qt::AlignRight);
  setColumnWidth(0, 28);
  // Room for 31 wide letters, the longest label that Normalise lets through.
  setColumnWidth(2, fontMetrics().horizontalAdvance(QString(31, 'M')) + 15);
  // Clicks and keys do not open an editor by themselves; editing starts through EditRow, which
  // checks the row first.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A view does not own its column delegates, so the delegate is made a child of the view to be
  // deleted with it.
  setItemDelegateForColumn(2, new LabelDelegate(this));
  blink_ = new QTimer(this);
  blink_->setInterval(200);
  connect(blink_, &QTimer::timeout, this, &CVoiceCommandView::OnBlink);
  connect(this, &QTreeWidget::itemSelectionChanged, this, &CVoiceCommandView::UpdateBackgrounds);
}

// The hooks are tested before use, so a view without them still works: mayEdit_ then counts as yes
// and a finished edit goes nowhere.
void CVoiceCommandView::SetEditHooks(std::function<bool()> mayEdit, std::function<void(int, const QString&)> finished,
                                     std::function<void()> beep) {
  mayEdit_ = std::move(mayEdit);
  finished_ = std::move(finished);
  beep_ = std::move(beep);
}

QWidget* CVoiceCommandView::Editor() const { return editor_; }

bool CVoiceCommandView::EditRow(int row) {
  if (mayEdit_ && !mayEdit_()) return false;
  // Only the groups up to kPasswordRow hold commands that can be renamed; sounds and words cannot.
  if (row < 0 || row >= topLevelItemCount() || group_ < 0 || group_ > kPasswordRow) return false;
  // The trigger group's last row is the built-in trigger word, which is not a command.
  if (group_ == kTriggerGroupRow && row == topLevelItemCount() - 1) return false;
  QTreeWidgetItem* item = topLevelItem(row);
  // Rows are reused from group to group, and one created for sounds or words did not get this
  // flag.
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  setFocus();
  editItem(item, 2);
  // createEditor has set editor_ by now if the edit really opened.
  return editor_ != nullptr;
}

int CVoiceCommandView::SelectedRow() const {
  QTreeWidgetItem* item = currentItem();
  // The current item may be unselected, as Highlight leaves it during a blink, and then counts as
  // no selection.
  if (!item || !item->isSelected()) return -1;
  return indexOfTopLevelItem(item);
}

void CVoiceCommandView::SelectRow(int row) {
  if (row < 0 || row >= topLevelItemCount()) return;
  setCurrentItem(topLevelItem(row));
  topLevelItem(row)->setSelected(true);
}

// Turns a command index into a list row, or -1 if there is none. In the trigger group, index -1 is
// the trigger word at the end: with three commands there are four rows, so 2 gives row 2, -1 gives
// row 3 and 3 gives -1.
int CVoiceCommandView::RowOfIndex(int index) const {
  int rows = topLevelItemCount();
  int commands = group_ == kTriggerGroupRow ? rows - 1 : rows;
  if (index >= 0 && index < commands) return index;
  if (index == -1 && group_ == kTriggerGroupRow && rows > 0) return rows - 1;
  return -1;
}

void CVoiceCommandView::UpdateBackgrounds() {
  int target = -1;
  int selected = SelectedRow();
  if (selected >= 0 && columnCount() > 4) {
    QString conflict = topLevelItem(selected)->text(4);
    if (!conflict.isEmpty() && (conflict[0] == '-' || conflict[0].isDigit())) target = RowOfIndex(conflict.toInt());
  }
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QBrush brush;
    if (i == target) brush = ConflictColour();
    // The blink comes after the conflict colour and so wins when both fall on one row. Odd counts
    // are coloured, even ones are not.
    if (i == blinkRow_ && blinkCount_ % 2 == 1) brush = BlinkColour(blinkExpected_);
    QTreeWidgetItem* item = topLevelItem(i);
    // Columns are painted together, so the first one tells for the whole row, and unchanged rows
    // cause no repaint.
    if (item->background(0) == brush) continue;
    for (int c = 0; c < columnCount(); ++c) item->setBackground(c, brush);
  }
}

void CVoiceCommandView::Highlight(int index, bool expected) {
  int row = RowOfIndex(index);
  // A blink still running is wiped from its old row first: a count of 0 is even, so the repaint
  // removes its colour.
  if (blinkRow_ >= 0) {
    blinkCount_ = 0;
    UpdateBackgrounds();
  }
  blinkRow_ = row;
  if (row < 0) {
    blink_->stop();
    return;
  }
  blinkSelected_ = row == SelectedRow();
  blinkExpected_ = expected;
  // Ten ticks of 200 ms make two seconds. The count starts even and is coloured at 9, 7, 5, 3 and
  // 1, which gives five flashes.
  blinkCount_ = 10;
  blink_->start();
  // The selection would hide the colours.
  if (blinkSelected_) topLevelItem(row)->setSelected(false);
  scrollToItem(topLevelItem(row));
}

void CVoiceCommandView::OnBlink() {
  if (blinkCount_ > 0) --blinkCount_;
  if (blinkCount_ == 0) {
    blink_->stop();
    int row = blinkRow_;
    blinkRow_ = -1;
    // The selection taken away by Highlight comes back. SelectRow ignores the row if it has been
    // removed in the meantime.
    if (blinkSelected_) SelectRow(row);
  }
  UpdateBackgrounds();
}

int CVoiceCommandView::RowImage() const {
  if (group_ == kSoundTableRow) return kImgSound;
  if (group_ == kPasswordRow) return kImgPasswordCommand;
  if (group_ < kPasswordRow) return kImgCommand;
  return kImgWord;
}

void CVoiceCommandView::SetGroup(int row) {
  bool commands = row >= 0 && row <= kPasswordRow;
  // Command groups have five columns; sounds and words have no training or conflict, so they show
  // three. Columns that come back need their titles and alignment set again.
  if (commands && columnCount() < 5) {
    setColumnCount(5);
    setHeaderLabels({"   ", "Index", "Label", "Trained", "Conflict"});
    for (int c : {1, 3, 4}) headerItem()->setTextAlignment(c, Qt::AlignRight);
  } else if (!commands && columnCount() > 3) {
    setColumnCount(3);
  }
  // An edit of the old group is cancelled, not committed.
  if (QWidget* e = editor_) closeEditor(e, QAbstractItemDelegate::NoHint);
  group_ = row;
  // The blinking row number belonged to the old group and would point at an unrelated entry in the
  // new one.
  blinkRow_ = -1;
  blink_->stop();
  RefreshCommands(true);
  if (topLevelItemCount() > 0) setCurrentItem(topLevelItem(0));
}

// Like SelectedRow, but the trigger word also gives -1, as it has no command index.
int CVoiceCommandView::SelectedCommand() const {
  QTreeWidgetItem* item = currentItem();
  if (!item || !item->isSelected()) return -1;
  int row = indexOfTopLevelItem(item);
  if (group_ == kTriggerGroupRow && row == topLevelItemCount() - 1) return -1;
  return row;
}

// Row 0 has a fixed name and needs no table. Other rows join the table's name and their number:
// DEMO and 3 give SND_DEMO_3.
void CVoiceCommandView::WriteSoundRow(int i) {
  QTreeWidgetItem* item = topLevelItem(i);
  QString text = "SND_BEEP";
  if (i > 0) {
    bool changed = false;
    SlotView name;
    // The table's name sits in slot 0; the sounds themselves have no slots.
    if (!table_->PeekSlot(kSoundTableRow, 0, true, &changed, &name)) {
      // The old text stays, and the mark makes the next RefreshCommands write the row even without
      // force.
      item->setData(0, kStaleRole, true);
      return;
    }
    text = QString("SND_%1_%2").arg(QString::fromStdString(DecodeLabel(name.label))).arg(i);
  }
  item->setData(0, kStaleRole, false);
  item->setText(1, QString::number(i));
  item->setText(2, text);
}

// i is the position in the list, while row and slot address the table. They differ for the trigger
// word, which stands last in the list but is slot 0 of kTriggerWordRow; its index text is left to
// the caller.
void CVoiceCommandView::WriteRow(int i, int row, int slot, bool force, bool inserted) {
  QTreeWidgetItem* item = topLevelItem(i);
  int image = (row == kTriggerWordRow || group_ > kPasswordRow) ? kImgWord : RowImage();
  item->setIcon(0, ListIcon(image));
  if (row != kTriggerWordRow) item->setText(1, QString::number(i));
  bool changed = false;
  SlotView v;
  auto cut = [&] {
    item->setForeground(2, palette().color(QPalette::Disabled, QPalette::Text));
    item->setText(2, "???");
    if (columnCount() > 3) {
      item->setText(3, "?");
      item->setText(4, "??");
    }
  };
  // A row drawn while its slot was busy is drawn whole at the next turn: the
  // slot's changed flag may have been taken already and will not come back.
  bool whole = force || inserted || item->data(0, kStaleRole).toBool();
  if (!table_->PeekSlot(row, slot, whole, &changed, &v)) {
    cut();
    item->setData(0, kStaleRole, true);
    return;
  }
  item->setData(0, kStaleRole, false);
  // Nothing new in the slot, so the texts already shown are still right.
  if (!changed) return;
  // The slot could be read but holds nothing loaded yet. The row is not marked stale here, because
  // the slot's changed flag will bring it back.
  if (!v.loaded) {
    cut();
    return;
  }
  // Undoes the grey that an earlier placeholder may have left.
  item->setForeground(2, palette().color(QPalette::Active, QPalette::Text));
  item->setText(2, QString::fromStdString(DecodeLabel(v.label)));
  if (columnCount() > 3) {
    item->setText(3, v.trained < 0 ? QString("N/A") : QString::number(v.trained));
    // UpdateBackgrounds parses this text, so a conflict must stay a plain number.
    item->setText(4, v.hasConflict ? QString::number(v.conflict) : QString("OK"));
  }
}

void CVoiceCommandView::RefreshCommands(bool force) {
  // Without a group there is nothing to read; only a forced refresh empties the list.
  if (group_ < 0) {
    if (force) clear();
    return;
  }
  int count = 0;
  // If the count cannot be read now, the rows stay as they are for a later call.
  if (!table_->TryCount(group_, &count)) return;
  bool full = force;
  for (int i = 0; i < count; ++i) {
    bool inserted = false;
    if (i >= topLevelItemCount()) {
      auto* item = new QTreeWidgetItem(this);
      if (group_ <= kPasswordRow) item->setFlags(item->flags() | Qt::ItemIsEditable);
      item->setIcon(0, ListIcon(RowImage()));
      for (int c : {1, 3, 4}) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
      inserted = full = true;
    }
    if (group_ == kSoundTableRow) {
      // Sound rows are not checked for changes, so they are written only when new, forced or
      // marked stale.
      if (inserted || force || topLevelItem(i)->data(0, kStaleRole).toBool()) WriteSoundRow(i);
    } else {
      WriteRow(i, group_, i, full, inserted);
    }
  }
  int rows = count;
  if (group_ == kTriggerGroupRow) {
    // The trigger word needs one row beyond the commands: with three commands it is row 3, the
    // fourth.
    if (count >= topLevelItemCount()) {
      auto* item = new QTreeWidgetItem(this);
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    QTreeWidgetItem* item = topLevelItem(count);
    item->setText(1, "T");
    WriteRow(count, kTriggerWordRow, 0, true, true);
    // The trigger word has no training count or conflict, so whatever WriteRow put there is
    // replaced.
    if (columnCount() > 3) {
      item->setText(3, "N/A");
      item->setText(4, "OK");
    }
    // Counts the trigger word's row in, or the trimming below would remove it.
    rows = count + 1;
  }
  while (topLevelItemCount() > rows) delete takeTopLevelItem(topLevelItemCount() - 1);
  // New conflict texts or removed rows can change which row is marked.
  UpdateBackgrounds();
}

}  // namespace zv
