// A builder with the real sound list over fake windows and a project in a
// fresh folder, for the sound list's tests.
#pragma once

#include <string>
#include <vector>

#include "core/builder.h"
#include "core/soundlist.h"
#include "fakes/fakes.h"
#include "harness.h"
#include "wavfix.h"

namespace builder::testing {

struct Rig {
  th::TempDir dir;
  fakes::FakeUi ui;
  SoundList soundList;
  fakes::FakeProcessing processing;
  fakes::FakeBuildsAndWindow other;
  Builder b{ui, soundList, processing, other, other};
  BuilderState& st = b.st;

  Rig() {
    soundList.b = &b;
    processing.b = &b;
    st.Project.ProjectFile = (dir / "demo.qxp").string();
    st.CommandBusy = false;
    ui.bar.tools[{"miView", "ViewSize"}].checked = true;
  }

  std::string Path(const std::string& name) const { return (dir / name).string(); }

  /// Writes a 16-bit mono wave of `samples` at `rate`.
  std::string Wave(const std::string& name, const std::vector<int16_t>& samples, uint32_t rate = 8000) {
    th::WavShape shape;
    shape.rate = rate;
    dir.Write(name, th::MakeWav(shape, th::Pcm16(samples)));
    return Path(name);
  }

  /// Appends a sound and returns its index; handles follow NextHandle.
  int Add(const std::string& label, int16_t type = kSpeechSound, const std::string& src = "", bool checked = true) {
    SoundEntry s;
    s.Handle = st.NextHandle++;
    s.Type = type;
    s.LabelName = label;
    s.SrcName = src.empty() ? Path(label + ".wav") : src;
    s.SrcSampleRate = 8000;
    s.CmpType = type == kSentenceSound ? "0" : "QZ-6";
    s.CmpRate = 8000;
    s.Volume = 100;
    s.Checked = checked;
    st.Sounds.Append(s);
    return st.Sounds.Count();
  }
  int Sentence(const std::string& label, const std::string& def, bool checked = true) {
    int i = Add(label, kSentenceSound, "", checked);
    st.Sounds[i].SrcName.clear();
    st.Sounds[i].Comment = def;
    return i;
  }

  /// Rebuilds the list and selects these rows only.
  void Select(const std::vector<int>& rows) {
    soundList.FillSoundList();
    for (int r : rows) ui.fileList.SetSelected(r, true);
  }

  std::vector<std::string> Labels() const {
    std::vector<std::string> out;
    for (const SoundEntry& s : st.Sounds) {
      out.push_back(s.SubLabel ? s.LabelName + " (" + std::to_string(s.SubLabel) + ")" : s.LabelName);
    }
    return out;
  }

  /// No two checked sounds share a label.
  bool OneCheckPerLabel() const {
    for (int i = 1; i <= st.Sounds.Count(); ++i) {
      for (int j = i + 1; j <= st.Sounds.Count(); ++j) {
        if (st.Sounds[i].Checked && st.Sounds[j].Checked && st.Sounds[i].LabelName == st.Sounds[j].LabelName) {
          return false;
        }
      }
    }
    return true;
  }

  void Answer(const std::string& tag, std::map<std::string, std::string> values = {}) {
    ui.dialogAnswers.push_back({tag, std::move(values)});
  }
};

}  // namespace builder::testing
