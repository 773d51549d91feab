// One builder process as the core sees it: the shared state, the windows
// and the subsystems that fill the sound list and sound processing.
#pragma once

#include "compression.h"
#include "methods.h"
#include "services.h"
#include "state.h"
#include "ui.h"
#include "wavewatch.h"

namespace builder {

struct Builder {
  Builder(Ui& ui, SoundListServices& soundList, SoundProcessingServices& processing, BuildServices& builds,
          WindowActions& window)
      : ui(ui), soundList(soundList), processing(processing), builds(builds), window(window) {}

  BuilderState st;
  CompressionForm compressionForm;
  VoiceOverForm voiceOverForm;  ///< frmVOEncoding, kept between showings
  int refreshCursor = 0;  ///< the refresh timer's place in the source-wave watch
  SourceWaveWatch waveWatch;
  bool soundTextLive = true;    ///< false while the core itself fills txtSound
  bool projectTextLive = true;  ///< false while the core itself fills txtProject
  bool closeRefused = false;    ///< the close was asked for while a command ran
  int abortPresses = 0;         ///< abort requests since the run began
  Ui& ui;
  SoundListServices& soundList;
  SoundProcessingServices& processing;
  BuildServices& builds;
  WindowActions& window;
};

}  // namespace builder
