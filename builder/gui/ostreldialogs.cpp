/*
 * Builds the modal options dialog for one kind of build and registers it with the main window
 * under its form name. The request's values fill the radio buttons, labels and section list. Each
 * click on a radio button reads the controls back into the values map, from which the core works
 * out the widgets to enable. Widget object names serve as map keys and as lookup names for that
 * enabling, so renaming a widget means renaming it in the core as well.
 */
#include "ostreldialogs.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "builderwindow.h"
#include "core/ostrelbuild.h"
#include "soundlistdialogs.h"

namespace builder::gui {

namespace {

// Multi-line label texts can arrive with "\r\n" line ends; reducing them to "\n" keeps carriage
// returns out of the QLabel text.
QString Q(const std::string& s) {
  QString t = QString::fromStdString(s);
  t.replace("\r\n", "\n");
  return t;
}

class OstrelOptionsDialog : public TagDialog {
 public:
  OstrelOptionsDialog(QWidget* parent, const DialogRequest& r) : TagDialog(parent) {
    setObjectName("frmBuildOptionsOstrel");
    setWindowTitle("Tolvar Build Options");
    auto* frame1 = new QGroupBox(this);
    frame1->setObjectName("Frame1");
    auto* linkable = new QGroupBox(frame1);
    linkable->setObjectName("fraLinkable");
    cbxOther_ = new QComboBox(linkable);
    cbxOther_->setObjectName("cbxOther");
    // The name becomes both the object name and the key in options_, which Fill and Collect walk.
    // The clicked signal comes from user action and not from setChecked, so Fill can set the
    // buttons without starting an update for each of them.
    auto option = [&](const char* name, const QString& text, QWidget* parent) {
      auto* o = new QRadioButton(text, parent);
      o->setObjectName(name);
      options_[name] = o;
      connect(o, &QRadioButton::clicked, this, [this] { UpdateOstrelOptionControls(); });
      return o;
    };
    // The groups make each pair exclusive on its own, so picking a section option leaves the
    // choice between optBinary and optLinkable untouched.
    auto* sections = new QButtonGroup(this);
    sections->addButton(option("optOther", "Speech data and sentence table in section:", linkable));
    sections->addButton(option("optSDATA", "On-chip speech data in .sdata section,  sentence table in .rdata", linkable));
    auto* kinds = new QButtonGroup(this);
    kinds->addButton(option("optBinary", "", frame1));
    kinds->addButton(option("optLinkable", "", frame1));
    auto label = [&](const char* name) {
      auto* l = new QLabel(frame1);
      l->setObjectName(name);
      labels_[name] = l;
      return l;
    };
    QLabel* lblLinkable = label("lblLinkable");
    QLabel* lblBinary = label("lblBinary");
    QPushButton* cancel = AddButton("cmdCancel", "Cancel", "");
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("cmdOk");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] {
      tag = "OK";
      accept();
    });

    auto* inner = new QVBoxLayout(linkable);
    inner->addWidget(options_["optSDATA"]);
    auto* other = new QHBoxLayout;
    other->addWidget(options_["optOther"]);
    other->addWidget(cbxOther_);
    inner->addLayout(other);
    auto* outer = new QVBoxLayout(frame1);
    auto row = [&](QRadioButton* o, QLabel* l) {
      auto* h = new QHBoxLayout;
      h->addWidget(o);
      h->addWidget(l, 1);
      outer->addLayout(h);
    };
    row(options_["optLinkable"], lblLinkable);
    outer->addWidget(linkable);
    row(options_["optBinary"], lblBinary);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* v = new QVBoxLayout(this);
    v->addWidget(frame1);
    v->addLayout(buttons);
    // This must come last, because it walks options_ and labels_ and looks up child widgets by
    // name.
    Fill(r.values);
  }

  std::string GetOstrelSectionName() const {
    return builder::GetOstrelSectionName(options_.at("optSDATA")->isChecked(), cbxOther_->currentText().toStdString());
  }

 protected:
  // Writes the same forms that Fill reads: "1" or "0" for a radio button and the index as text for
  // the list. With the second section chosen, cbxOther becomes "1".
  void Collect() override {
    for (const auto& [name, o] : options_) values[name] = o->isChecked() ? "1" : "0";
    values["cbxOther"] = std::to_string(cbxOther_->currentIndex());
  }

 private:
  void Fill(const std::map<std::string, std::string>& v) {
    auto get = [&](const std::string& k) {
      auto it = v.find(k);
      return it == v.end() ? std::string() : it->second;
    };
    cbxOther_->clear();
    for (const std::string& item : OstrelSectionItems()) cbxOther_->addItem(QString::fromStdString(item));
    // A missing value, or one other than "1", selects the first section.
    cbxOther_->setCurrentIndex(get("cbxOther") == "1" ? 1 : 0);
    for (const auto& [name, o] : options_) o->setChecked(get(name) == "1");
    for (const auto& [name, l] : labels_) l->setText(Q(get(name)));
    UpdateOstrelOptionControls();
  }
  // The enabling rules read the values map, so it is refreshed from the controls first. A name
  // that matches no child widget is skipped.
  void UpdateOstrelOptionControls() {
    Collect();
    for (const auto& [name, on] : OstrelOptionEnables(values))
      if (QWidget* w = findChild<QWidget*>(QString::fromStdString(name))) w->setEnabled(on);
  }

  std::map<std::string, QRadioButton*> options_;
  std::map<std::string, QLabel*> labels_;
  QComboBox* cbxOther_;
};

}  // namespace

void RegisterOstrelBuildDialogs(BuilderWindow& window) {
  window.RegisterDialog("frmBuildOptionsOstrel", [](QWidget* p, const DialogRequest& r) {
    OstrelOptionsDialog d(p, r);
    return d.Run();
  });
}

}  // namespace builder::gui
