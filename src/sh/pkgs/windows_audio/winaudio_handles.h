// The records behind winaudio/out and winaudio/in objects. A record lives
// while its object, its open device or a queued event of the loop needs it;
// "freed" marks one whose object and device are gone.
#pragma once

#include <tcl.h>

#include <list>
#include <map>
#include <memory>
#include <string>

#include "cntr_decl.h"
#include "sound.h"

/// A script waiting for the audio queued before it to be played.
struct WaEvent {
  std::string command;
  uint64_t id;  ///< the handle's last buffer id when it was set
};

/// A recording buffer in flight and what its data is handed to.
struct WaRecBuffer {
  size_t bytes;
  std::string command;
  int rate, channels, format;
};

struct WaOut final : snd::OutputListener {
  int refs = 1;
  Tcl_Interp *interp = nullptr;
  bool hasDone = false;
  std::string done;
  std::list<WaEvent> events;
  std::unique_ptr<snd::OutputDevice> device;
  int devid = 0, rate = 0, channels = 0;
  int format = 0;  ///< 0 not chosen, 1 16-bit PCM, 2 u-law
  uint64_t lastId = 0;
  bool deleted = false, freed = false;
  uint64_t generation = 0;  ///< counts device opens
  bool volumeSet = false;
  uint32_t volume = 0;
  void BufferDone(uint64_t id) override;
};

struct WaIn final : snd::InputListener {
  int refs = 1;
  Tcl_Interp *interp = nullptr;
  std::unique_ptr<snd::InputDevice> device;
  int format = 0;
  int devid = 0, rate = 0, channels = 0;
  bool recording = false, mixerReady = false, mixerPending = true;
  int inFlight = 0;
  bool deleted = false, freed = false;
  uint64_t generation = 0;
  std::unique_ptr<snd::Mixer> mixer;
  bool hasDone = false;
  std::string done;
  std::map<uint64_t, WaRecBuffer> buffers;
  uint64_t nextToken = 0;
  void BufferFilled(uint64_t token, std::vector<uint8_t> bytes) override;
};

extern "C" const Cntr_Decl kWinaudioOutDecl;
extern "C" const Cntr_Decl kWinaudioInDecl;
