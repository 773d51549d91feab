// A card's capture controls as the recording mixer of the sound-card layer:
// the mapping is a pure function of the card's simple-mixer elements, so a
// made-up card tests it as well as a real one.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "sound.h"

namespace snd::alsa {

/// One simple-mixer element, as far as recording sees it.
struct ElementDesc {
  std::string name;
  int index = 0;
  bool captureVolume = false;
  long volumeMin = 0, volumeMax = 0;
  bool volumeMono = true;
  bool captureSwitch = false;
  bool switchMono = true;
  bool captureEnum = false;  // a capture source chooser
  std::vector<std::string> enumItems;
};

/// Where the values of one control live.
struct ControlBinding {
  enum class Kind { Volume, Switch, Enum, SwitchSet };
  Kind kind = Kind::Volume;
  size_t element = 0;            // Volume, Switch, Enum
  std::vector<size_t> elements;  // SwitchSet: one capture switch per item
};

/// The mixer's lines with the binding of each control, in the same order.
struct MixerModel {
  MixerLine destination;
  std::vector<MixerLine> sources;
  std::vector<ControlBinding> destinationBindings;
  std::vector<std::vector<ControlBinding>> sourceBindings;
};

MixerModel MapCaptureMixer(const std::vector<ElementDesc> &elements);

/// Values of elements by their place in the description list; channel 0 is
/// left (or mono), 1 right. Setting channel -1 sets every channel.
class ElementAccess {
 public:
  virtual ~ElementAccess() = default;
  virtual Status GetVolume(size_t element, int channel, long *value) = 0;
  virtual Status SetVolume(size_t element, int channel, long value) = 0;
  virtual Status GetSwitch(size_t element, int channel, bool *on) = 0;
  virtual Status SetSwitch(size_t element, int channel, bool on) = 0;
  virtual Status GetEnum(size_t element, unsigned *item) = 0;
  virtual Status SetEnum(size_t element, unsigned item) = 0;
};

std::unique_ptr<Mixer> MakeMixer(MixerModel model, std::unique_ptr<ElementAccess> access);

/// The simple mixer of the card behind a capture PCM; null when the PCM has
/// no card or the card no mixer.
std::unique_ptr<Mixer> OpenCardMixer(const std::string &pcmName);

/// The simple mixer of a control device ("hw:0"); null without elements.
std::unique_ptr<Mixer> OpenControlMixer(const std::string &ctlName);

}  // namespace snd::alsa
