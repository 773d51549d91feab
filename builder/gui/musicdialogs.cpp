/*
 * Shows the instrument list and the lip-sync windows and passes the user's actions on. The
 * instrument dialog keeps no list of its own: each key or button goes to editor_, and Fill then
 * rebuilds the rows from it, so widget and editor stay in step. The lip-sync step window reports
 * its buttons through a callback and leaves hiding to its caller.
 */
#include "musicdialogs.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "builderwindow.h"
#include "core/builder.h"
#include "soundlistdialogs.h"

namespace builder::gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

InstrumentsDialog::InstrumentsDialog(QWidget* parent, Builder& b) : QDialog(parent), editor_(b) {
  setObjectName("frmInstruments");
  setWindowTitle("Instrument List Editor");
  auto* v = new QVBoxLayout(this);
  list_ = new QListWidget(this);
  list_->setObjectName("lvwInstruments");
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The filter sees the keys before the list does, which would otherwise use Ctrl+Up, Ctrl+Down
  // and Ctrl+A itself.
  list_->installEventFilter(this);
  v->addWidget(list_);
  auto* row = new QHBoxLayout;
  v->addLayout(row);
  auto button = [&](const char* name, const char* caption) {
    auto* p = new QPushButton(caption, this);
    p->setObjectName(name);
    // Push buttons in a dialog are auto-default, so without this Enter could press one of them.
    p->setAutoDefault(false);
    row->addWidget(p);
    return p;
  };
  auto* custom = button("cmdAddCustom", "Add Custom Instrument");
  auto* standard = button("cmdAddStandard", "Add Standard Set");
  auto* clear = button("cmdClear", "Remove All");
  auto* ok = button("cmdExit", "OK");
  auto* cancel = button("cmdCancel", "Cancel");
  connect(custom, &QPushButton::clicked, this, [this] {
    if (editor_.AddCustom()) Fill();
  });
  connect(standard, &QPushButton::clicked, this, [this] {
    if (editor_.AddStandard()) Fill();
  });
  connect(clear, &QPushButton::clicked, this, [this] {
    if (editor_.RemoveAll()) Fill();
  });
  connect(ok, &QPushButton::clicked, this, [this] {
    editor_.Ok();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    editor_.Cancel();
    // Names the base class on purpose: this class's own reject confirms the changes instead of
    // dropping them.
    QDialog::reject();
  });
  connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    // itemChanged also fires while Fill builds the rows, so filling_ keeps those changes from
    // being sent back to the editor. The editor counts rows from one: the first item, row 0, is
    // passed as 1.
    if (!filling_) editor_.SetChecked(list_->row(item) + 1, item->checkState() == Qt::Checked);
  });
  Fill();
}

// Rebuilds every row from the editor. selected is matched by row from zero and may be shorter than
// the list: {false, true} with five rows selects only the second, and the empty default selects
// none.
void InstrumentsDialog::Fill(const std::vector<bool>& selected) {
  filling_ = true;
  list_->clear();
  const std::vector<InstrumentEditor::Row> rows = editor_.Rows();
  for (size_t r = 0; r < rows.size(); ++r) {
    auto* item = new QListWidgetItem(Q(rows[r].text), list_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(rows[r].checked ? Qt::Checked : Qt::Unchecked);
    item->setSelected(r < selected.size() && selected[r]);
  }
  filling_ = false;
}

// Gives one flag per row in list order, the form that Fill and the editor's move and remove calls
// take.
std::vector<bool> InstrumentsDialog::Selection() const {
  std::vector<bool> selected;
  for (int r = 0; r < list_->count(); ++r) selected.push_back(list_->item(r)->isSelected());
  return selected;
}

// Handles the list's editing keys; other keys and other objects go to the base class. Returning
// true stops the list from acting on the key as well.
bool InstrumentsDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched != list_ || event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // The keypad's arrows carry a modifier of their own; Ctrl must be alone.
  const bool ctrl = (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
  std::vector<bool> selected = Selection();
  if (ctrl && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
    if (key->key() == Qt::Key_Up)
      editor_.MoveUp(selected);
    else
      editor_.MoveDown(selected);
    // Refills from the same vector that was handed to the move, so the selection shown is the one
    // it holds afterwards.
    Fill(selected);
    return true;
  }
  // Delete is taken with any modifiers, unlike the other keys. The selection is dropped by the
  // refill, as its rows are gone.
  if (key->key() == Qt::Key_Delete) {
    if (editor_.RemoveSelected(selected)) Fill();
    return true;
  }
  if (ctrl && key->key() == Qt::Key_A) {
    if (list_->count() > 0) list_->selectAll();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// QDialog sends both Esc and the close box here. Ending in accept makes exec return Accepted, so
// the registered handler answers "OK".
void InstrumentsDialog::reject() {
  editor_.Ok();
  accept();
}

// onButton is called without a check, so it must hold a callable. The clicks do not write tag_
// here; it changes only through SetTag.
LipSyncDialog::LipSyncDialog(QWidget* parent, std::function<void(const std::string&)> onButton)
    : QDialog(parent), onButton_(std::move(onButton)) {
  setObjectName("frmLipSync");
  setWindowTitle("Lip Sync");
  setModal(false);
  auto* v = new QVBoxLayout(this);
  label_ = new QLabel(this);
  label_->setObjectName("lblLipSync");
  v->addWidget(label_);
  auto* row = new QHBoxLayout;
  v->addLayout(row);
  next_ = new QPushButton("Next", this);
  next_->setObjectName("cmdNext");
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("cmdCancel");
  row->addWidget(next_);
  row->addWidget(cancel_);
  connect(next_, &QPushButton::clicked, this, [this] { onButton_("NEXT"); });
  connect(cancel_, &QPushButton::clicked, this, [this] { onButton_("CANCEL"); });
}

// Starts with both buttons disabled; they stay so until the caller enables them through
// SetButtons.
void LipSyncDialog::Open(const std::string& caption) {
  setWindowTitle(Q(caption));
  SetButtons(false);
  show();
  raise();
}

void LipSyncDialog::SetLabel(const std::string& text) {
  label_->setText(Q(text));
  label_->repaint();
}

void LipSyncDialog::SetButtons(bool enabled) {
  next_->setEnabled(enabled);
  cancel_->setEnabled(enabled);
}

void LipSyncDialog::FocusNext() { next_->setFocus(); }

// Keeps the window up and reports a cancel, even while the Cancel button is disabled.
void LipSyncDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  onButton_("CANCEL");
}

// Leaves out the base call, which would hide the window before the caller has dealt with the
// cancel.
void LipSyncDialog::reject() { onButton_("CANCEL"); }

namespace {

// `frmLipSyncWarning`: the overwrite question; its close box keeps the track.
class LipSyncWarningDialog : public TagDialog {
 public:
  LipSyncWarningDialog(QWidget* parent, const DialogRequest& r) : TagDialog(parent) {
    setObjectName("frmLipSyncWarning");
    setWindowTitle("Lip Sync");
    auto* v = new QVBoxLayout(this);
    auto* warning = new QLabel(Q(r.prompt), this);
    warning->setObjectName("lblWarning");
    v->addWidget(warning);
    auto* row = new QHBoxLayout;
    v->addLayout(row);
    row->addWidget(AddButton("cmdYes", "Yes", "Yes"));
    row->addWidget(AddButton("cmdYesForAll", "Yes For All", "YesForAll"));
    row->addWidget(AddButton("cmdNo", "No", "No"));
  }
};

}  // namespace

void RegisterMusicDialogs(BuilderWindow& window, Builder& b) {
  window.RegisterDialog("frmLipSyncWarning", [](QWidget* p, const DialogRequest& r) {
    LipSyncWarningDialog d(p, r);
    return d.Run();
  });
  window.RegisterDialog("frmInstruments", [&b](QWidget* p, const DialogRequest&) {
    InstrumentsDialog d(p, b);
    // Only the Cancel button ends in a plain reject; OK, Esc and the close box all give "OK".
    return DialogAnswer{d.exec() == QDialog::Accepted ? "OK" : "Cancel", {}};
  });
}

}  // namespace builder::gui
