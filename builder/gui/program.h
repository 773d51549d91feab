// The builder as one process holds it: the main window over the sound list,
// the sound processing and the builds. main(), the window tests and the
// benchmark all start it this way.
#pragma once

#include "builderwindow.h"
#include "compressdialogs.h"
#include "downloaddialog.h"
#include "kelvanedialogs.h"
#include "core/shellservices.h"
#include "core/soundlist.h"
#include "musicdialogs.h"
#include "ostreldialogs.h"
#include "soundlistdialogs.h"

namespace builder::gui {

struct Program {
  SoundList soundList;
  ShellProcessing processing;
  ShellBuilds builds;
  BuilderWindow window{soundList, processing, builds};
  PlayerDevice player;  ///< the playback window's device, as QUENLAR_AUDIO chooses it
  PlayingWindowHost playing{&window, &player};

  Program() {
    soundList.b = &window.Core();
    soundList.device = &player;
    soundList.window = &playing;
    processing.b = &window.Core();
    RegisterSoundListDialogs(window, window.Core());
    RegisterCompressDialogs(window);
    RegisterMusicDialogs(window, window.Core());
    builds.b = &window.Core();
    builds.buildWindow = RegisterKelvaneBuildDialogs(window, window.Core());
    RegisterOstrelBuildDialogs(window);
    builds.downloadWindow = new DownloadDialog(&window);
    window.SetUnavailableTools(PendingTools());
  }
  BuilderWindow& w() { return window; }
};

}  // namespace builder::gui
