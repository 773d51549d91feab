// The builder as one process holds it: the main window over the sound list,
// the sound processing and the builds. main(), the window tests and the
// benchmark all start it this way.
#pragma once

#include "builderwindow.h"
#include "core/shellservices.h"

namespace builder::gui {

struct Program {
  ShellSoundList soundList;
  ShellProcessing processing;
  ShellBuilds builds;
  BuilderWindow window{soundList, processing, builds};

  Program() {
    soundList.b = &window.Core();
    processing.b = &window.Core();
    window.SetUnavailableTools(PendingTools());
  }
  BuilderWindow& w() { return window; }
};

}  // namespace builder::gui
