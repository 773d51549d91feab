#include "views.h"

#include <QHeaderView>
#include <QPainter>

#include "protocol.h"

namespace zv {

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

namespace {

// Marks a row whose slot was busy when it was last drawn.
constexpr int kStaleRole = Qt::UserRole + 1;

void Report(QTreeWidget* w, const QStringList& headers) {
  w->setRootIsDecorated(false);
  w->setUniformRowHeights(true);
  w->setSelectionMode(QAbstractItemView::SingleSelection);
  w->setSelectionBehavior(QAbstractItemView::SelectRows);
  w->setAllColumnsShowFocus(true);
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
      image = kImgWordset;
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
  setColumnWidth(2, fontMetrics().horizontalAdvance(QString(31, 'M')) + 15);
}

int CVoiceCommandView::RowImage() const {
  if (group_ == kSoundTableRow) return kImgSound;
  if (group_ == kPasswordRow) return kImgPasswordCommand;
  if (group_ < kPasswordRow) return kImgCommand;
  return kImgWord;
}

void CVoiceCommandView::SetGroup(int row) {
  bool commands = row >= 0 && row <= kPasswordRow;
  if (commands && columnCount() < 5) {
    setColumnCount(5);
    setHeaderLabels({"   ", "Index", "Label", "Trained", "Conflict"});
    for (int c : {1, 3, 4}) headerItem()->setTextAlignment(c, Qt::AlignRight);
  } else if (!commands && columnCount() > 3) {
    setColumnCount(3);
  }
  group_ = row;
  RefreshCommands(true);
  if (topLevelItemCount() > 0) setCurrentItem(topLevelItem(0));
}

int CVoiceCommandView::SelectedCommand() const {
  QTreeWidgetItem* item = currentItem();
  if (!item || !item->isSelected()) return -1;
  int row = indexOfTopLevelItem(item);
  if (group_ == kTriggerGroupRow && row == topLevelItemCount() - 1) return -1;
  return row;
}

void CVoiceCommandView::WriteSoundRow(int i) {
  QTreeWidgetItem* item = topLevelItem(i);
  QString text = "SND_BEEP";
  if (i > 0) {
    bool changed = false;
    SlotView name;
    // The table's name sits in slot 0; the sounds themselves have no slots.
    if (!table_->PeekSlot(kSoundTableRow, 0, true, &changed, &name)) {
      item->setData(0, kStaleRole, true);
      return;
    }
    text = QString("SND_%1_%2").arg(QString::fromStdString(DecodeLabel(name.label))).arg(i);
  }
  item->setData(0, kStaleRole, false);
  item->setText(1, QString::number(i));
  item->setText(2, text);
}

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
  if (!changed) return;
  if (!v.loaded) {
    cut();
    return;
  }
  item->setForeground(2, palette().color(QPalette::Active, QPalette::Text));
  item->setText(2, QString::fromStdString(DecodeLabel(v.label)));
  if (columnCount() > 3) {
    item->setText(3, v.trained < 0 ? QString("N/A") : QString::number(v.trained));
    item->setText(4, v.hasConflict ? QString::number(v.conflict) : QString("OK"));
  }
}

void CVoiceCommandView::RefreshCommands(bool force) {
  if (group_ < 0) {
    if (force) clear();
    return;
  }
  int count = 0;
  if (!table_->TryCount(group_, &count)) return;
  bool full = force;
  for (int i = 0; i < count; ++i) {
    bool inserted = false;
    if (i >= topLevelItemCount()) {
      auto* item = new QTreeWidgetItem(this);
      item->setIcon(0, ListIcon(RowImage()));
      for (int c : {1, 3, 4}) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
      inserted = full = true;
    }
    if (group_ == kSoundTableRow) {
      if (inserted || force || topLevelItem(i)->data(0, kStaleRole).toBool()) WriteSoundRow(i);
    } else {
      WriteRow(i, group_, i, full, inserted);
    }
  }
  int rows = count;
  if (group_ == kTriggerGroupRow) {
    if (count >= topLevelItemCount()) {
      auto* item = new QTreeWidgetItem(this);
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    QTreeWidgetItem* item = topLevelItem(count);
    item->setText(1, "T");
    WriteRow(count, kTriggerWordRow, 0, true, true);
    if (columnCount() > 3) {
      item->setText(3, "N/A");
      item->setText(4, "OK");
    }
    rows = count + 1;
  }
  while (topLevelItemCount() > rows) delete takeTopLevelItem(topLevelItemCount() - 1);
}

}  // namespace zv
