// The main window's menus, tool bar, pop-up menu and status pane as bands of
// named tools. A tool is one QAction wherever it stands, so its enabled,
// checked and visible state and its caption are the same in every band.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "core/ui.h"

class QAction;
class QLabel;
class QMainWindow;
class QMenu;
class QToolBar;

namespace builder::gui {

class ToolBands : public QObject, public ToolBar {
  Q_OBJECT
 public:
  /// Builds every band into `window`; `click` runs a tool's command by name.
  ToolBands(QMainWindow* window, std::function<void(const std::string&)> click);

  /// Tools whose commands are not built: they stay disabled.
  void SetUnavailable(std::set<std::string> tools);

  bool ToolChecked(const std::string& band, const std::string& tool) const override;
  void SetToolChecked(const std::string& band, const std::string& tool, bool checked) override;
  void SetToolEnabled(const std::string& band, const std::string& tool, bool enabled) override;
  void SetToolVisible(const std::string& band, const std::string& tool, bool visible) override;
  void SetToolCaption(const std::string& band, const std::string& tool, const std::string& caption) override;
  void PopupBand(const std::string& band, int x, int y) override;
  void PlaySystemSound(const std::string& eventName, int option) override;

  /// The tool of this name, or null.
  QAction* Tool(const std::string& name) const;
  QMenu* Menu(const std::string& band) const;
  QToolBar* MainToolBar() const { return toolBar_; }
  /// The status pane "Tips".
  QLabel* Tips() const { return tips_; }
  /// The last pop-up opened, for tests.
  std::string LastPopup() const { return lastPopup_; }

 private:
  QAction* Make(const std::string& name);
  QMainWindow* window_;
  std::function<void(const std::string&)> click_;
  std::map<std::string, QAction*> tools_;
  std::map<std::string, QMenu*> menus_;
  std::set<std::string> unavailable_;
  QToolBar* toolBar_ = nullptr;
  QLabel* tips_ = nullptr;
  std::string lastPopup_;
};

}  // namespace builder::gui
