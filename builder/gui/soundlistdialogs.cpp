/*
 * Implements the sound list's modal dialogs, the tag and values protocol they share, and the
 * window shown during playback. A TagDialog subclass builds its controls from a request; a button
 * made by AddButton stores its answer in the tag, has Collect read the controls and closes, and
 * Run then returns tag and values. The compression dialog also writes into the Builder's form
 * while the user works. PlayingWindow stands apart from this protocol: a timer drives its
 * PlaybackSession, and the window closes itself once the session reports that it is hidden.
 */
#include "soundlistdialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QVBoxLayout>

#include "audio/audio.h"
#include "builderwindow.h"
#include "core/builder.h"
#include "core/compression.h"
#include "core/methods.h"

namespace builder::gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
// The default stands in only for a missing key. A key that is present with an empty value returns
// the empty string.
std::string Value(const DialogRequest& r, const char* key, const std::string& def = "") {
  auto it = r.values.find(key);
  return it == r.values.end() ? def : it->second;
}

// The row takes its place in the parent layout at once, so the call must come after the widgets
// that belong above it; the buttons can be added to it later.
QHBoxLayout* ButtonRow(QVBoxLayout* v) {
  auto* row = new QHBoxLayout;
  v->addLayout(row);
  return row;
}

class AskLabelDialog : public TagDialog {
 public:
  AskLabelDialog(QWidget* parent, const DialogRequest& r) : TagDialog(parent) {
    setWindowTitle("Request for Label");
    auto* v = new QVBoxLayout(this);
    auto* explanation = new QLabel(Q(Value(r, "explanation")), this);
    explanation->setObjectName("Label2");
    auto* prompt = new QLabel(r.prompt.empty() ? "Enter label for audio file:" : Q(r.prompt), this);
    prompt->setObjectName("label1");
    text_ = new QLineEdit(Q(Value(r, "text")), this);
    text_->setObjectName("txtLabel");
    // With the suggestion selected, the first typed character replaces it.
    text_->selectAll();
    v->addWidget(explanation);
    v->addWidget(prompt);
    v->addWidget(text_);
    auto* row = ButtonRow(v);
    auto* ok = AddButton("cmdOk", "&OK", "OK");
    ok->setToolTip("Accept this label");
    ok->setDefault(true);
    auto* all = AddButton("cmdOKForAll", "Auto Label &All", "OKForAll");
    all->setToolTip("Create labels based on source filename");
    // The button is created in either case and only hidden, so a lookup by object name still finds
    // it.
    all->setVisible(Value(r, "okForAll") == "1");
    auto* later = AddButton("cmdCancel", Q(Value(r, "cancelCaption", "Set Label &Later")), "Cancel");
    later->setToolTip("Label will be blank for now");
    connect(later, &QPushButton::clicked, this, [this] { text_->clear(); }, Qt::DirectConnection);
    for (auto* b : {ok, all, later}) row->addWidget(b);
    text_->setFocus();
  }

 protected:
  void Collect() override { values["text"] = S(text_->text()); }
  void reject() override {
    // Escape is the cancel button; the frame's close leaves the tag empty.
    if (!tag.empty()) return QDialog::reject();
    // The text is cleared before Collect so that the answer carries an empty label. The tag set
    // here also tells Run that the values are already collected.
    text_->clear();
    tag = "Cancel";
    Collect();
    QDialog::reject();
  }

 private:
  QLineEdit* text_;
};

// The order of the items is part of the data format: Show and Collect exchange the plain index
// with the form, so "Max" travels as "2".
QComboBox* OptionList(QWidget* parent, const char* name, const char* tip) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->addItems({"None", "Medium", "Max"});
  c->setToolTip(tip);
  return c;
}

// Keeps its state in the Builder's compressionForm, with the widgets as a view of it. Choosing a
// method or pressing Defaults pushes the controls into the form, lets the core adjust it and
// redraws from the result. The form is therefore changed while the dialog is open, whichever
// button closes it; the tag tells the caller whether to apply the settings.
class CompressionInfoDialog : public TagDialog {
 public:
  CompressionInfoDialog(QWidget* parent, Builder& b, const DialogRequest& r) : TagDialog(parent), b_(b) {
    setWindowTitle(r.caption.empty() ? "Compression Info" : Q(r.caption));
    auto* grid = new QGridLayout;
    auto* v = new QVBoxLayout(this);
    v->addLayout(grid);
    grid->addWidget(new QLabel("Use:", this), 0, 0);
    list_ = new QListWidget(this);
    list_->setObjectName("lstCompressionMethod");
    list_->setToolTip("Select compression method to use");
    // Rows follow the order of the methods in the form, because the row number is what Collect
    // returns and what Show selects.
    for (const auto& m : b.compressionForm.methods) list_->addItem(Q(m.text));
    grid->addWidget(list_, 1, 0, 6, 1);
    grid->addWidget(new QLabel("Typical bit rate (15% silence):", this), 0, 1);
    auto* rates = new QLabel(Q(BitRateText(b.st.Project.Target)), this);
    rates->setObjectName("Label2");
    grid->addWidget(rates, 1, 1, 6, 1);
    grid->addWidget(new QLabel("Dynamic Range Compression", this), 0, 2);
    dyn_ = OptionList(this, "cbxDynRange", "Set level of dynamic range compression");
    grid->addWidget(dyn_, 1, 2);
    auto* pre = new QGroupBox("Pre-Processing", this);
    auto* pv = new QVBoxLayout(pre);
    preTitle_ = new QLabel("High Frequency Pre-emphasis  (4-bit/8-bit only)", pre);
    preTitle_->setObjectName("lblPreemphasisTitle");
    pre_ = OptionList(pre, "cbxPreemphasis", "Preemphasis increases high frequencies before compression");
    deTitle_ = new QLabel("De-emphasis on Playback (4-bit/8-bit only)", pre);
    deTitle_->setObjectName("lblDeemphasisTitle");
    de_ = OptionList(pre, "cbxDeemphasis", "Deemphasis decreases high frequencies during playback");
    for (QWidget* w : {static_cast<QWidget*>(preTitle_), static_cast<QWidget*>(pre_),
                       static_cast<QWidget*>(deTitle_), static_cast<QWidget*>(de_)}) {
      pv->addWidget(w);
    }
    grid->addWidget(pre, 2, 2);
    auto* adv = new QGroupBox("Advanced", this);
    auto* av = new QVBoxLayout(adv);
    silence_ = new QCheckBox("    Silence Detection Enabled", adv);
    silence_->setObjectName("chkSilence");
    silence_->setToolTip("Checked if silences are identified and compressed");
    normalize_ = new QCheckBox("    Normalize", adv);
    normalize_->setObjectName("chkNormalize");
    postFilter_ = new QCheckBox("PostFilter Enabled (Recommended)", adv);
    postFilter_->setObjectName("chkPostFilter");
    for (QCheckBox* c : {silence_, normalize_, postFilter_}) av->addWidget(c);
    grid->addWidget(adv, 3, 2);
    auto* row = ButtonRow(v);
    auto* ok = AddButton("cmdOk", "&OK", "True");
    ok->setDefault(true);
    ok->setToolTip("Apply current settings");
    auto* all = AddButton("cmdOKForAll", "OK For &All", "TrueForAll");
    all->setToolTip("Apply current settings to all sounds");
    all->setVisible(Value(r, "okForAll") == "1");
    auto* cancel = AddButton("cmdCancel", "&Cancel", "False");
    // This is a plain button, since one from AddButton would close the dialog.
    auto* defaults = new QPushButton(" &Defaults", this);
    defaults->setObjectName("cmdDefaults");
    defaults->setToolTip("Change settings to recommended defaults");
    for (auto* w : {ok, all, cancel, defaults}) row->addWidget(w);
    // The request's values go into the form first, then the core derives which controls are
    // enabled or visible, and Show paints the outcome. The signals are connected only afterwards,
    // so this first filling does not set off the handlers.
    ApplyCompressionAnswer(b.compressionForm, r.values);
    UpdateCompressionControls(b);
    Show();
    // The other controls are saved into the form before the rules for the new method run; without
    // this, Show would overwrite the user's unsaved choices with old form values.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int) {
      Collect();
      ApplyCompressionAnswer(b_.compressionForm, values);
      UpdateCompressionControls(b_);
      Show();
    });
    connect(defaults, &QPushButton::clicked, this, [this] {
      Collect();
      ApplyCompressionAnswer(b_.compressionForm, values);
      // Called after the current controls are applied, so the defaults overwrite them and not the
      // other way round.
      SetDefaultCompression(b_);
      Show();
    });
  }

 protected:
  // These keys are the ones handed to ApplyCompressionAnswer. The method is "-1" when no row of
  // the list is current.
  void Collect() override {
    values["method"] = std::to_string(list_->currentRow());
    values["dynRange"] = std::to_string(dyn_->currentIndex());
    values["preemphasis"] = std::to_string(pre_->currentIndex());
    values["deemphasis"] = std::to_string(de_->currentIndex());
    values["postFilter"] = postFilter_->isChecked() ? "1" : "0";
    values["silence"] = silence_->isChecked() ? "1" : "0";
    values["normalize"] = normalize_->isChecked() ? "1" : "0";
  }

 private:
  // The model's state into the controls.
  void Show() {
    const CompressionForm& f = b_.compressionForm;
    // Selecting the row would otherwise emit currentRowChanged, whose handler collects half-filled
    // controls and calls Show again. The blocker releases the list when the method returns.
    QSignalBlocker block(list_);
    list_->setCurrentRow(f.selectedMethod);
    dyn_->setCurrentIndex(f.dynRange.selected);
    pre_->setCurrentIndex(f.preemphasis.selected);
    de_->setCurrentIndex(f.deemphasis.selected);
    // Only these check boxes follow the form's visible flag; the lists and titles below are
    // disabled but stay on screen.
    for (auto [box, state] : {std::pair{postFilter_, &f.postFilter}, std::pair{silence_, &f.silence},
                              std::pair{normalize_, &f.normalize}}) {
      box->setChecked(state->value);
      box->setEnabled(state->enabled);
      box->setVisible(state->visible);
    }
    pre_->setEnabled(f.preemphasis.enabled);
    de_->setEnabled(f.deemphasis.enabled);
    preTitle_->setEnabled(f.preemphasisTitle.enabled);
    deTitle_->setEnabled(f.deemphasisTitle.enabled);
  }
  Builder& b_;
  QListWidget* list_;
  QComboBox *dyn_, *pre_, *de_;
  QLabel *preTitle_, *deTitle_;
  QCheckBox *silence_, *normalize_, *postFilter_;
};

class VoiceOverDialog : public TagDialog {
 public:
  // Any value of "bits" other than "4" selects 8-Bit, and the loop choice falls back to "NL". Each
  // group thus starts with one button checked, and since radio buttons under one parent exclude
  // each other, Collect finds exactly one in each.
  VoiceOverDialog(QWidget* parent, const DialogRequest& r) : TagDialog(parent) {
    setWindowTitle(r.caption.empty() ? "Voice-Over Encoding" : Q(r.caption));
    auto* v = new QVBoxLayout(this);
    auto* bits = new QGroupBox("Bits-Per-Sample", this);
    auto* bv = new QVBoxLayout(bits);
    four_ = new QRadioButton("4-Bit", bits);
    four_->setObjectName("opt4Bit");
    auto* eight = new QRadioButton("8-Bit", bits);
    eight->setObjectName("opt8Bit");
    bv->addWidget(four_);
    bv->addWidget(eight);
    (Value(r, "bits") == "4" ? four_ : eight)->setChecked(true);
    auto* loops = new QGroupBox("Looping", this);
    auto* lv = new QVBoxLayout(loops);
    const std::pair<const char*, const char*> kLoops[] = {{"optLoopOnly", "Loop Segment Only (LO)"},
                                                          {"optAttackLoop", "Loop Segment After Attack Segment (LA)"},
                                                          {"optLoopEntire", "Loop Entire File (LE)"},
                                                          {"optNoLoop", "Not Looped (NL)"}};
    for (const auto& [name, caption] : kLoops) {
      auto* o = new QRadioButton(caption, loops);
      o->setObjectName(name);
      lv->addWidget(o);
      // The two-letter code is cut from the caption, which must therefore end in a code in
      // parentheses. "Not Looped (NL)" has 15 characters, so two characters from index 12 give
      // "NL".
      std::string code = std::string(caption).substr(std::string(caption).size() - 3, 2);
      loops_[code] = o;
    }
    // A missing key gives "NL" here, and an unknown code gives it on the next line. The count
    // check matters because indexing the map with an unknown code would insert a null button.
    std::string loop = Value(r, "loop", "NL");
    (loops_.count(loop) ? loops_[loop] : loops_["NL"])->setChecked(true);
    v->addWidget(bits);
    v->addWidget(loops);
    auto* row = ButtonRow(v);
    auto* ok = AddButton("cmdOk", "&OK", "True");
    ok->setDefault(true);
    auto* all = AddButton("cmdOKForAll", "OK For All", "TrueForAll");
    all->setVisible(Value(r, "okForAll") == "1");
    auto* cancel = AddButton("cmdCancel", "&Cancel", "False");
    for (auto* w : {ok, all, cancel}) row->addWidget(w);
  }

 protected:
  void Collect() override {
    values["bits"] = four_->isChecked() ? "4" : "8";
    // The map is keyed by code, so the checked button's key is already the value to return.
    for (const auto& [code, button] : loops_) {
      if (button->isChecked()) values["loop"] = code;
    }
  }

 private:
  QRadioButton* four_;
  std::map<std::string, QRadioButton*> loops_;
};

class RemoveDialog : public TagDialog {
 public:
  RemoveDialog(QWidget* parent, const DialogRequest& r) : TagDialog(parent) {
    setWindowTitle("Remove");
    auto* v = new QVBoxLayout(this);
    auto* text = new QLabel(Q(r.prompt), this);
    text->setObjectName("label1");
    v->addWidget(text);
    const bool multi = Value(r, "multi") == "1";
    auto* row = ButtonRow(v);
    auto* yes = AddButton("cmdYes", "&Yes", "Yes");
    yes->setDefault(true);
    auto* no = AddButton("cmdNo", "&No", multi ? "No" : "No");
    auto* all = AddButton("cmdYesForAll", "Yes For &All", "YesForAll");
    // An empty answer makes this button equal to closing the dialog through its frame.
    auto* cancel = AddButton("cmdCancel", "&Cancel", "");
    all->setVisible(multi);
    cancel->setVisible(multi);
    for (auto* w : {yes, no, all, cancel}) row->addWidget(w);
    // This comes to 420 pixels for the form with four buttons and 240 for the one with two.
    setMinimumWidth((multi ? 6300 : 3600) / 15);
    // With a single item, Escape means "No". With several, it leaves the tag empty, which cancels
    // the whole operation instead of declining one item.
    escapeTag_ = multi ? "" : "No";
  }

 protected:
  void reject() override {
    if (tag.empty()) tag = escapeTag_;
    QDialog::reject();
  }

 private:
  std::string escapeTag_;
};

class PropertiesDialog : public TagDialog {
 public:
  PropertiesDialog(QWidget* parent, const DialogRequest& r) : TagDialog(parent) {
    setWindowTitle("Source File Properties");
    auto* v = new QVBoxLayout(this);
    auto* path = new QLabel(Q(Value(r, "path")), this);
    path->setObjectName("lblPath");
    v->addWidget(path);
    auto* grid = new QGridLayout;
    v->addLayout(grid);
    // The second string is both the key in the request and the tail of the object name, so "rate"
    // fills the label lbl_rate.
    const std::pair<const char*, const char*> kRows[] = {
        {"Size:", "size"}, {"Sample Rate:", "rate"}, {"Date / Time:", "date"}};
    int row = 0;
    for (const auto& [caption, key] : kRows) {
      grid->addWidget(new QLabel(caption, this), row, 0);
      auto* value = new QLabel(Q(Value(r, key)), this);
      value->setObjectName(QString("lbl_") + key);
      // The row advances only with the second cell, which keeps caption and value side by side.
      grid->addWidget(value, row++, 1);
    }
    auto* buttons = ButtonRow(v);
    auto* ok = AddButton("cmdOk", "OK", "OK");
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(AddButton("cmdCancel", "Cancel", "Cancel"));
  }
};

class CopyWavesDialog : public TagDialog {
 public:
  CopyWavesDialog(QWidget* parent, const DialogRequest& r) : TagDialog(parent) {
    setWindowTitle("Copy Wave Files");
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel("This operation will copy all source .wave files into a subfolder under the project folder.", this));
    v->addWidget(new QLabel("Subfolder Name:", this));
    name_ = new QLineEdit(Q(Value(r, "subfolder")), this);
    name_->setObjectName("txtSubDirectory");
    v->addWidget(name_);
    update_ = new QCheckBox("Update paths to point to new location", this);
    update_->setObjectName("chkUpdatePaths");
    // The box is ticked when the request doesn't mention it; any value other than "1" clears it.
    update_->setChecked(Value(r, "updatePaths", "1") == "1");
    v->addWidget(update_);
    auto* row = ButtonRow(v);
    auto* ok = AddButton("cmdOk", "OK", "OK");
    ok->setDefault(true);
    row->addWidget(ok);
    // This tag is in capitals, unlike the "Cancel" of the label and properties dialogs, so callers
    // can't count on one spelling.
    row->addWidget(AddButton("cmdCancel", "Cancel", "CANCEL"));
  }

 protected:
  void Collect() override {
    values["subfolder"] = S(name_->text());
    values["updatePaths"] = update_->isChecked() ? "1" : "0";
  }

 private:
  QLineEdit* name_;
  QCheckBox* update_;
};

// Edits a volume in percent through a scroll bar and a text field. The bar holds the real value
// and limits it to 0 to 200; the text is only a draft until Commit passes it through the bar.
class VolumeDialog : public TagDialog {
 public:
  // Watches the text field and the bar. It uses ok_ without a null check, so the constructor must
  // assign that pointer before the dialog is shown and focus events begin.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == text_) {
      // While the field has the focus, OK is not the default button; it becomes so again once the
      // text is committed on leaving.
      if (event->type() == QEvent::FocusIn) ok_->setDefault(false);
      if (event->type() == QEvent::FocusOut) {
        Commit();
        ok_->setDefault(true);
      }
      if (event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        // Enter takes the value and moves on to OK; it does not press it.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
          Commit();
          ok_->setFocus();
          // Returning true ends the handling here, so the key never reaches QDialog, which could
          // press a default button.
          return true;
        }
      }
    } else if (watched == bar_ && event->type() == QEvent::FocusIn) {
      // The bar hands the focus straight to OK, so it can be dragged but doesn't keep the
      // keyboard.
      ok_->setFocus();
    }
    return TagDialog::eventFilter(watched, event);
  }

  VolumeDialog(QWidget* parent, const DialogRequest& r) : TagDialog(parent) {
    setWindowTitle(r.caption.empty() ? "Set Playback Volume" : Q(r.caption));
    auto* v = new QVBoxLayout(this);
    auto* frame = new QGroupBox("Volume", this);
    auto* fl = new QHBoxLayout(frame);
    bar_ = new QScrollBar(Qt::Horizontal, frame);
    bar_->setObjectName("scrVolume");
    bar_->setRange(0, 200);
    bar_->setPageStep(10);
    text_ = new QLineEdit(frame);
    text_->setObjectName("txtVolume");
    text_->setToolTip("Enter playback volume, 0 to 200%");
    fl->addWidget(bar_);
    fl->addWidget(text_);
    fl->addWidget(new QLabel("%", frame));
    v->addWidget(frame);
    // The text follows the bar with no risk of a loop, because changing the text does not move the
    // bar until Commit.
    connect(bar_, &QScrollBar::valueChanged, this, [this](int value) { text_->setText(QString::number(value)); });
    connect(bar_, &QScrollBar::sliderMoved, this, [this] { ok_->setFocus(); });
    text_->installEventFilter(this);
    bar_->installEventFilter(this);
    bar_->setValue(VolumeOfText(Value(r, "volume", "100")));
    // The bar signals only real changes. It starts at 0, so a requested volume of 0 emits nothing
    // and the field would stay empty without this line.
    text_->setText(QString::number(bar_->value()));
    auto* row = ButtonRow(v);
    auto* ok = AddButton("cmdOk", "&OK", "True");
    ok->setToolTip("Apply this volume");
    ok->setDefault(true);
    ok_ = ok;
    auto* all = AddButton("cmdOKForAll", "OK For &All", "TrueForAll");
    all->setToolTip("Apply this volume for all selected file(s)");
    all->setVisible(Value(r, "okForAll") == "1");
    auto* cancel = AddButton("cmdCancel", "&Cancel", "False");
    cancel->setToolTip("Leave volume unchanged");
    for (auto* w : {ok, all, cancel}) row->addWidget(w);
  }

 protected:
  void Collect() override {
    // A button can be pressed by its shortcut while the field still has the focus, so the draft
    // text is taken over before the bar is read.
    Commit();
    values["volume"] = std::to_string(bar_->value());
  }

 private:
  // If the text yields 250, the bar stores 200 and the field is rewritten to 200. The rewrite is
  // explicit because a bar already standing at 200 would emit no signal and leave 250 on display.
  void Commit() {
    bar_->setValue(VolumeOfText(S(text_->text())));
    text_->setText(QString::number(bar_->value()));
  }
  QScrollBar* bar_;
  QLineEdit* text_;
  QPushButton* ok_ = nullptr;
};

class WantToCompressDialog : public TagDialog {
 public:
  WantToCompressDialog(QWidget* parent, const DialogRequest& r) : TagDialog(parent) {
    setWindowTitle("Play Compressed Error");
    auto* v = new QVBoxLayout(this);
    auto* text = new QLabel(Q(r.prompt), this);
    text->setObjectName("label1");
    v->addWidget(text);
    auto* row = ButtonRow(v);
    auto* ok = AddButton("cmdOk", "&Compress", "OK");
    ok->setDefault(true);
    row->addWidget(ok);
    row->addWidget(AddButton("cmdSkip", "&Skip", "Skip"));
    // The empty tag keeps a cancel apart from "Skip", which is an answer of its own.
    row->addWidget(AddButton("cmdCancel", "Cancel", ""));
  }
};

// Creates the dialog on the stack, runs it and returns its answer before it is destroyed.
// Forwarding keeps references intact, so the compression dialog works on the caller's Builder and
// not on a copy.
template <typename D, typename... Args>
DialogAnswer Show(QWidget* parent, Args&&... args) {
  D d(parent, std::forward<Args>(args)...);
  return d.Run();
}

}  // namespace

// The answer is captured by value, since the reference is not valid by the time of the click.
// Collect runs before accept, while the controls still show the user's choices. Cancel buttons
// also close through accept, so the reject overrides are left to Escape and the frame.
QPushButton* TagDialog::AddButton(const char* name, const QString& caption, const std::string& answer) {
  auto* b = new QPushButton(caption, this);
  b->setObjectName(name);
  connect(b, &QPushButton::clicked, this, [this, answer] {
    tag = answer;
    Collect();
    accept();
  });
  return b;
}

// Blocks in a nested event loop until the dialog closes. A non-empty tag means the values were
// collected on the way out; an empty one can mean that no button was pressed, so they are
// collected here and the caller still gets the state of the controls.
DialogAnswer TagDialog::Run() {
  exec();
  if (tag.empty()) Collect();
  return {tag, values};
}

// The compression dialog's handler captures the Builder by reference, so it must outlive these
// registrations. The other handlers capture nothing, and each call builds a fresh dialog from its
// request.
void RegisterSoundListDialogs(BuilderWindow& w, Builder& b) {
  w.RegisterDialog("frmAskLabel", [](QWidget* p, const DialogRequest& r) { return Show<AskLabelDialog>(p, r); });
  w.RegisterDialog("frmCompressionInfo",
                   [&b](QWidget* p, const DialogRequest& r) { return Show<CompressionInfoDialog>(p, b, r); });
  w.RegisterDialog("frmVOEncoding", [](QWidget* p, const DialogRequest& r) { return Show<VoiceOverDialog>(p, r); });
  w.RegisterDialog("dlgRemove", [](QWidget* p, const DialogRequest& r) { return Show<RemoveDialog>(p, r); });
  w.RegisterDialog("frmProperties", [](QWidget* p, const DialogRequest& r) { return Show<PropertiesDialog>(p, r); });
  w.RegisterDialog("frmCopyWaves", [](QWidget* p, const DialogRequest& r) { return Show<CopyWavesDialog>(p, r); });
  w.RegisterDialog("frmVolume", [](QWidget* p, const DialogRequest& r) { return Show<VolumeDialog>(p, r); });
  w.RegisterDialog("frmWantToCompress",
                   [](QWidget* p, const DialogRequest& r) { return Show<WantToCompressDialog>(p, r); });
}

// The session and the device are borrowed and must outlive the window. The device can be null.
PlayingWindow::PlayingWindow(QWidget* parent, PlaybackSession& session, PlayerDevice* device)
    : QDialog(parent), session_(session) {
  setWindowTitle(Q(session.Caption()));
  auto* v = new QVBoxLayout(this);
  label_ = new QLabel(Q(session.Label()), this);
  label_->setObjectName("label1");
  v->addWidget(label_);
  auto* row = ButtonRow(v);
  auto* next = new QPushButton("&Next", this);
  next->setObjectName("cmdNext");
  next->setToolTip("Advance to next sound");
  auto* cancel = new QPushButton("&Cancel", this);
  cancel->setObjectName("cmdCancel");
  cancel->setToolTip("Stop playing");
  row->addWidget(next);
  row->addWidget(cancel);
  // Next only informs the session; the label catches up at the next tick, up to about 100 ms
  // later.
  connect(next, &QPushButton::clicked, this, [this] { session_.Next(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  // With a valid descriptor, the player's events are dispatched as soon as it becomes readable.
  // Without a device or a descriptor, the session advances by the timer alone.
  if (device && device->Player().NotifyFd() >= 0) {
    notifier_ = new QSocketNotifier(device->Player().NotifyFd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [device] { device->Player().Dispatch(); });
  }
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  timer_.start();
}

// The session moves first, so that the label shows the sound it has just reached. Once it is
// hidden, the timer stops before the window closes, and no further tick reaches a finished
// session.
void PlayingWindow::Tick() {
  session_.Tick();
  label_->setText(Q(session_.Label()));
  if (session_.Hidden()) {
    timer_.stop();
    accept();
  }
}

// The Cancel button, Escape and the close box all arrive here, and the session is cancelled before
// the window goes. A normal end goes through accept and so does not cancel it.
void PlayingWindow::reject() {
  session_.Cancel();
  timer_.stop();
  QDialog::reject();
}

// Returns only when playback has ended or been cancelled. The timer and the notifier go with the
// window, while the device stays for the next use.
void PlayingWindowHost::ShowPlaying(PlaybackSession& session) {
  PlayingWindow w(parent_, session, device_);
  w.exec();
}

}  // namespace builder::gui
