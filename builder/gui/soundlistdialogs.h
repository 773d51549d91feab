// The sound list's dialogs and its playback window. Each dialog shows what
// the core's request holds and answers with its tag and the state of its
// controls; the settings models themselves stay in the core.
#pragma once

#include <QDialog>
#include <QTimer>
#include <map>
#include <memory>
#include <string>

#include "core/playback.h"
#include "core/ui.h"

class QLabel;
class QSocketNotifier;

namespace builder {
struct Builder;
}

namespace builder::gui {

class BuilderWindow;

/// Registers every sound-list dialog with the main window.
void RegisterSoundListDialogs(BuilderWindow& window, Builder& b);

/// A dialog that answers with a tag, set by its buttons; closing it through
/// its frame leaves the tag empty (the core's cancel).
class TagDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TagDialog(QWidget* parent) : QDialog(parent) {}
  std::string tag;
  std::map<std::string, std::string> values;
  /// A button that sets `answer` and closes.
  class QPushButton* AddButton(const char* name, const QString& caption, const std::string& answer);
  DialogAnswer Run();

 protected:
  virtual void Collect() {}  ///< fills `values` from the controls before closing
};

/// `frmPlaying` over a playback session: ticks every 100 ms, takes the
/// device's ends as they come, Next and Cancel.
class PlayingWindow : public QDialog {
  Q_OBJECT
 public:
  PlayingWindow(QWidget* parent, PlaybackSession& session, PlayerDevice* device);

 protected:
  void reject() override;  ///< Escape and the close box cancel

 private:
  void Tick();
  PlaybackSession& session_;
  QLabel* label_;
  QTimer timer_;
  QSocketNotifier* notifier_ = nullptr;
};

/// Shows `PlayingWindow` modally over the main window.
class PlayingWindowHost : public PlaybackWindow {
 public:
  PlayingWindowHost(QWidget* parent, PlayerDevice* device) : parent_(parent), device_(device) {}
  void ShowPlaying(PlaybackSession& session) override;

 private:
  QWidget* parent_;
  PlayerDevice* device_;
};

}  // namespace builder::gui
