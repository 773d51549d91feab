// The main window's three small tools: the module's I/O pins, its DTMF
// dialler, and the sound tokens it sends and receives. Each is window-modal
// over the main window and drives the module through the core.
#pragma once

#include <atomic>

#include "dialogs.h"
#include "tooldata.h"

class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTimer;

namespace zv {

class CPinControlDlg : public HeaderDialog {
  Q_OBJECT
 public:
  CPinControlDlg(CVoiceModule* module, QWidget* parent);
  /// The radio mode of pin 1..3 (4 at start, before any click).
  int Mode(int pin) const { return modes_[pin - 1]; }

 private:
  void OnClicked(int pin);

  CVoiceModule* module_;
  int modes_[3] = {4, 4, 4};
  QButtonGroup* groups_[3] = {};
  QGroupBox* boxes_[3] = {};
};

class CToneDlg : public HeaderDialog {
  Q_OBJECT
 public:
  CToneDlg(CVoiceModule* module, QWidget* parent);

 private:
  void ReadFields();
  void OnKey(int tone);
  void OnCompose();

  CVoiceModule* module_;
  QLineEdit* number_;
  QLineEdit* duration_;
  int durationMs_ = 120;
};

/// Exit codes of the token dialog.
enum TessitonResult : int { kTokenDelayed = 1, kTokenClosed = 2 };

class CTessitonDlg : public HeaderDialog {
  Q_OBJECT
 public:
  CTessitonDlg(CVoiceModule* module, ModuleUi* ui, const std::string& programFolder, bool connected, QWidget* parent);
  ~CTessitonDlg() override;
  bool Listening() const { return listening_; }
  /// The own prompt box while continuous listening shows, else nullptr.
  CPromptDlg* PromptBox() const { return prompt_; }

  /// Close, Escape and the window's close box: stops listening first, and
  /// waits for a tool that runs.
  void reject() override;

 private:
  void ReadFields(bool limit);
  void ShowFields();
  void UpdateState();
  void OnLength();
  void OnSend();
  void OnListen();
  void OnPoll();
  void StopListening();
  void OnPlay();
  void OnGenerate();
  /// Runs chirpmint with the controls off; Close waits for it.
  void RunTool(const std::function<void()>& run);

  CVoiceModule* module_;
  ModuleUi* ui_;
  std::string folder_;
  bool connected_;
  TokenFields fields_;
  bool listening_ = false;
  bool polling_ = false;
  bool toolRunning_ = false;
  bool closeAfterTool_ = false;
  CPromptDlg* prompt_ = nullptr;
  QTimer* poll_;
  QSpinBox* index_;
  QLineEdit* delay_;
  QLineEdit* timeout_;
  QSlider* rejection_;
  QLabel* rejectionValue_;
  QRadioButton* short_;
  QRadioButton* long_;
  QPushButton* listen_;
  QPushButton* send_;
  QPushButton* play_;
  QPushButton* generate_;
  QPushButton* close_;
};

}  // namespace zv
