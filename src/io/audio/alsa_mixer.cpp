// The recording mixer on ALSA's simple mixer.
#include "alsa_mixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>

#include "alsa.h"

namespace snd::alsa {

namespace {

using Type = MixerControl::Type;

// ALSA's master capture control belongs to the destination line.
bool IsMaster(const ElementDesc &e) { return e.name == "Capture"; }

std::string LineName(const ElementDesc &e) {
  std::string name = e.name;
  if (e.index > 0) name += " " + std::to_string(e.index);
  // Scripts look for the microphone as a line whose name begins with "Mic".
  if (name.find("Mic") != std::string::npos && name.rfind("Mic", 0) != 0) name = "Mic (" + name + ")";
  return name;
}

std::string ShortName(const ElementDesc &e) {
  return e.index > 0 ? e.name + " " + std::to_string(e.index) : e.name;
}

MixerControl Fader(const ElementDesc &e, const std::string &name) {
  MixerControl c;
  c.type = Type::Fader;
  c.shortName = c.name = name;
  c.minimum = e.volumeMin;
  c.maximum = e.volumeMax;
  c.channels = e.volumeMono ? 1 : 2;
  return c;
}

MixerControl OnOff(const ElementDesc &e, const std::string &name) {
  MixerControl c;
  c.type = Type::OnOff;
  c.shortName = c.name = name;
  c.maximum = 1;
  c.channels = e.switchMono ? 1 : 2;
  return c;
}

MixerControl List(Type type, const std::string &name, std::vector<std::string> items) {
  MixerControl c;
  c.type = type;
  c.shortName = c.name = name;
  c.maximum = 1;
  c.items = std::move(items);
  return c;
}

}  // namespace

MixerModel MapCaptureMixer(const std::vector<ElementDesc> &elements) {
  MixerModel m;
  m.destination.shortName = "Capture";
  m.destination.name = "Capture";
  std::vector<size_t> switched;  // elements of source lines with a capture switch
  for (size_t i = 0; i < elements.size(); ++i) {
    const ElementDesc &e = elements[i];
    if (e.captureEnum) {
      m.destination.controls.push_back(List(Type::Mux, ShortName(e), e.enumItems));
      m.destinationBindings.push_back({ControlBinding::Kind::Enum, i, {}});
    }
  }
  const bool chooser = !m.destination.controls.empty();
  for (size_t i = 0; i < elements.size(); ++i) {
    const ElementDesc &e = elements[i];
    if (e.captureEnum || (!e.captureVolume && !e.captureSwitch) || IsMaster(e)) continue;
    MixerLine line;
    line.shortName = ShortName(e);
    line.name = LineName(e);
    std::vector<ControlBinding> bindings;
    if (e.captureVolume) {
      line.controls.push_back(Fader(e, "Volume"));
      bindings.push_back({ControlBinding::Kind::Volume, i, {}});
    }
    if (e.captureSwitch) {
      line.controls.push_back(OnOff(e, "Capture"));
      bindings.push_back({ControlBinding::Kind::Switch, i, {}});
      switched.push_back(i);
    }
    m.sources.push_back(std::move(line));
    m.sourceBindings.push_back(std::move(bindings));
  }
  // Without a source chooser, the capture switches choose what is recorded.
  if (!chooser && !switched.empty()) {
    std::vector<std::string> items;
    for (size_t i : switched) items.push_back(LineName(elements[i]));
    m.destination.controls.push_back(List(Type::MultipleSelect, "Capture Source", std::move(items)));
    m.destinationBindings.push_back({ControlBinding::Kind::SwitchSet, 0, switched});
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    const ElementDesc &e = elements[i];
    if (!IsMaster(e) || e.captureEnum) continue;
    if (e.captureVolume) {
      m.destination.controls.push_back(Fader(e, ShortName(e)));
      m.destinationBindings.push_back({ControlBinding::Kind::Volume, i, {}});
    }
    if (e.captureSwitch) {
      m.destination.controls.push_back(OnOff(e, ShortName(e) + " Switch"));
      m.destinationBindings.push_back({ControlBinding::Kind::Switch, i, {}});
    }
  }
  return m;
}

namespace {

class ModelMixer final : public Mixer {
 public:
  ModelMixer(MixerModel model, std::unique_ptr<ElementAccess> access)
      : m_(std::move(model)), access_(std::move(access)) {}

  const MixerLine &Destination() const override { return m_.destination; }
  const std::vector<MixerLine> &Sources() const override { return m_.sources; }

  Status GetValues(int line, int control, std::vector<long> *values) override {
    const MixerControl *c = nullptr;
    const ControlBinding *b = nullptr;
    Status st = Find(line, control, &c, &b);
    if (!st.empty()) return st;
    values->clear();
    switch (b->kind) {
      case ControlBinding::Kind::Volume:
        for (int ch = 0; ch < c->channels; ++ch) {
          long v = 0;
          if (!(st = access_->GetVolume(b->element, ch, &v)).empty()) return st;
          values->push_back(v);
        }
        break;
      case ControlBinding::Kind::Switch:
        for (int ch = 0; ch < c->channels; ++ch) {
          bool on = false;
          if (!(st = access_->GetSwitch(b->element, ch, &on)).empty()) return st;
          values->push_back(on ? 1 : 0);
        }
        break;
      case ControlBinding::Kind::Enum: {
        unsigned item = 0;
        if (!(st = access_->GetEnum(b->element, &item)).empty()) return st;
        for (size_t i = 0; i < c->items.size(); ++i) values->push_back(i == item ? 1 : 0);
        break;
      }
      case ControlBinding::Kind::SwitchSet:
        for (size_t e : b->elements) {
          bool on = false;
          if (!(st = access_->GetSwitch(e, 0, &on)).empty()) return st;
          values->push_back(on ? 1 : 0);
        }
        break;
    }
    return "";
  }

  Status SetValues(int line, int control, const std::vector<long> &values) override {
    const MixerControl *c = nullptr;
    const ControlBinding *b = nullptr;
    Status st = Find(line, control, &c, &b);
    if (!st.empty()) return st;
    const bool list = b->kind == ControlBinding::Kind::Enum || b->kind == ControlBinding::Kind::SwitchSet;
    const size_t want = list ? c->items.size() : static_cast<size_t>(c->channels);
    if (values.size() != want) return "the control takes " + std::to_string(want) + " values";
    switch (b->kind) {
      case ControlBinding::Kind::Volume:
        for (int ch = 0; ch < c->channels; ++ch) {
          const long v = std::clamp(values[static_cast<size_t>(ch)], c->minimum, c->maximum);
          if (!(st = access_->SetVolume(b->element, c->channels == 1 ? -1 : ch, v)).empty()) return st;
        }
        break;
      case ControlBinding::Kind::Switch:
        for (int ch = 0; ch < c->channels; ++ch) {
          const bool on = values[static_cast<size_t>(ch)] != 0;
          if (!(st = access_->SetSwitch(b->element, c->channels == 1 ? -1 : ch, on)).empty()) return st;
        }
        break;
      case ControlBinding::Kind::Enum: {
        auto it = std::find_if(values.begin(), values.end(), [](long v) { return v != 0; });
        if (it == values.end()) return "one item of the control must be chosen";
        return access_->SetEnum(b->element, static_cast<unsigned>(it - values.begin()));
      }
      case ControlBinding::Kind::SwitchSet:
        for (size_t i = 0; i < b->elements.size(); ++i)
          if (!(st = access_->SetSwitch(b->elements[i], -1, values[i] != 0)).empty()) return st;
        break;
    }
    return "";
  }

 private:
  Status Find(int line, int control, const MixerControl **c, const ControlBinding **b) const {
    const MixerLine *l = nullptr;
    const std::vector<ControlBinding> *bindings = nullptr;
    if (line == -1) {
      l = &m_.destination;
      bindings = &m_.destinationBindings;
    } else if (line >= 0 && static_cast<size_t>(line) < m_.sources.size()) {
      l = &m_.sources[static_cast<size_t>(line)];
      bindings = &m_.sourceBindings[static_cast<size_t>(line)];
    } else {
      return "no mixer line " + std::to_string(line);
    }
    if (control < 0 || static_cast<size_t>(control) >= l->controls.size())
      return "no control " + std::to_string(control) + " on mixer line \"" + l->name + "\"";
    *c = &l->controls[static_cast<size_t>(control)];
    *b = &(*bindings)[static_cast<size_t>(control)];
    return "";
  }

  MixerModel m_;
  std::unique_ptr<ElementAccess> access_;
};

snd_mixer_selem_channel_id_t Channel(int ch) {
  return ch == 1 ? SND_MIXER_SCHN_FRONT_RIGHT : SND_MIXER_SCHN_FRONT_LEFT;
}

/// The card's own elements; values are read fresh, since other programs
/// change them too.
class CardAccess final : public ElementAccess {
 public:
  CardAccess(snd_mixer_t *mixer, std::vector<snd_mixer_elem_t *> elems) : mixer_(mixer), elems_(std::move(elems)) {}
  ~CardAccess() override { snd_mixer_close(mixer_); }
  CardAccess(const CardAccess &) = delete;
  CardAccess &operator=(const CardAccess &) = delete;

  Status GetVolume(size_t e, int ch, long *value) override {
    snd_mixer_handle_events(mixer_);
    return Check("cannot read the mixer", snd_mixer_selem_get_capture_volume(elems_[e], Channel(ch), value));
  }
  Status SetVolume(size_t e, int ch, long value) override {
    return Check("cannot set the mixer", ch < 0 ? snd_mixer_selem_set_capture_volume_all(elems_[e], value)
                                                : snd_mixer_selem_set_capture_volume(elems_[e], Channel(ch), value));
  }
  Status GetSwitch(size_t e, int ch, bool *on) override {
    snd_mixer_handle_events(mixer_);
    int v = 0;
    Status st = Check("cannot read the mixer", snd_mixer_selem_get_capture_switch(elems_[e], Channel(ch), &v));
    *on = v != 0;
    return st;
  }
  Status SetSwitch(size_t e, int ch, bool on) override {
    return Check("cannot set the mixer", ch < 0 ? snd_mixer_selem_set_capture_switch_all(elems_[e], on)
                                                : snd_mixer_selem_set_capture_switch(elems_[e], Channel(ch), on));
  }
  Status GetEnum(size_t e, unsigned *item) override {
    snd_mixer_handle_events(mixer_);
    return Check("cannot read the mixer", snd_mixer_selem_get_enum_item(elems_[e], SND_MIXER_SCHN_FRONT_LEFT, item));
  }
  Status SetEnum(size_t e, unsigned item) override {
    // Every channel records from the one source.
    Status st = Check("cannot set the mixer", snd_mixer_selem_set_enum_item(elems_[e], SND_MIXER_SCHN_FRONT_LEFT, item));
    unsigned other = 0;
    for (int ch = 1; st.empty() && ch <= SND_MIXER_SCHN_LAST; ++ch) {
      const auto id = static_cast<snd_mixer_selem_channel_id_t>(ch);
      if (snd_mixer_selem_get_enum_item(elems_[e], id, &other) < 0) break;
      st = Check("cannot set the mixer", snd_mixer_selem_set_enum_item(elems_[e], id, item));
    }
    return st;
  }

 private:
  static Status Check(const char *what, int rc) { return rc < 0 ? ErrorText(what, rc) : ""; }
  snd_mixer_t *mixer_;
  std::vector<snd_mixer_elem_t *> elems_;
};

int CardOf(const std::string &pcmName) {
  const HintPlace place = ParseHintName(pcmName);
  if (!place.card.empty()) return snd_card_get_index(place.card.c_str());
  snd_pcm_t *pcm = nullptr;
  if (snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) return -1;
  snd_pcm_info_t *info = nullptr;
  snd_pcm_info_malloc(&info);
  int card = snd_pcm_info(pcm, info) == 0 ? snd_pcm_info_get_card(info) : -1;
  snd_pcm_info_free(info);
  snd_pcm_close(pcm);
  return card;
}

}  // namespace

std::unique_ptr<Mixer> MakeMixer(MixerModel model, std::unique_ptr<ElementAccess> access) {
  return std::make_unique<ModelMixer>(std::move(model), std::move(access));
}

std::unique_ptr<Mixer> OpenCardMixer(const std::string &pcmName) {
  const int card = CardOf(pcmName);
  if (card < 0) return nullptr;
  return OpenControlMixer("hw:" + std::to_string(card));
}

std::unique_ptr<Mixer> OpenControlMixer(const std::string &ctlName) {
  snd_mixer_t *mixer = nullptr;
  if (snd_mixer_open(&mixer, 0) < 0) return nullptr;
  if (snd_mixer_attach(mixer, ctlName.c_str()) < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 ||
      snd_mixer_load(mixer) < 0 || snd_mixer_get_count(mixer) == 0) {
    snd_mixer_close(mixer);
    return nullptr;
  }
  std::vector<ElementDesc> descs;
  std::vector<snd_mixer_elem_t *> elems;
  for (snd_mixer_elem_t *e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e)) {
    if (!snd_mixer_selem_is_active(e)) continue;
    ElementDesc d;
    d.name = snd_mixer_selem_get_name(e);
    d.index = static_cast<int>(snd_mixer_selem_get_index(e));
    d.captureVolume = snd_mixer_selem_has_capture_volume(e) != 0;
    if (d.captureVolume) {
      snd_mixer_selem_get_capture_volume_range(e, &d.volumeMin, &d.volumeMax);
      d.volumeMono = snd_mixer_selem_is_capture_mono(e) || snd_mixer_selem_has_capture_volume_joined(e);
    }
    d.captureSwitch = snd_mixer_selem_has_capture_switch(e) != 0;
    d.switchMono = snd_mixer_selem_is_capture_mono(e) || snd_mixer_selem_has_capture_switch_joined(e);
    d.captureEnum = snd_mixer_selem_is_enum_capture(e) != 0;
    if (d.captureEnum) {
      const int n = snd_mixer_selem_get_enum_items(e);
      for (int i = 0; i < n; ++i) {
        char name[64] = {0};
        snd_mixer_selem_get_enum_item_name(e, static_cast<unsigned>(i), sizeof name - 1, name);
        d.enumItems.push_back(name);
      }
    }
    descs.push_back(std::move(d));
    elems.push_back(e);
  }
  return MakeMixer(MapCaptureMixer(descs), std::make_unique<CardAccess>(mixer, std::move(elems)));
}

}  // namespace snd::alsa
