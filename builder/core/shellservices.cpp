/*
 * Connects the shell's service interfaces to the functions that do the work. List rows and Sounds
 * share one numbering from 1, with an empty row after the last sound; filling and refreshing both
 * draw a row through ShowRow, so they cannot differ. Wave files are read by ReadWaveFormat and
 * judged, with messages, by CheckWaveFormat. The processing and build methods mostly forward to
 * free functions of the same name.
 */
#include "shellservices.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "audio/audio.h"
#include "builder.h"
#include "kelvanebuild.h"
#include "kelvanedownload.h"
#include "ostreldownload.h"
#include "ostrelbuild.h"
#include "compression.h"
#include "compressone.h"
#include "compressrun.h"
#include "details.h"
#include "instruments.h"
#include "labels.h"
#include "lipsync.h"
#include "musicencode.h"
#include "numtext.h"
#include "runner.h"
#include "stats.h"

namespace builder {

namespace fs = std::filesystem;

const std::set<std::string>& PendingTools() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The set is empty, so no tool counts as pending.
  static const std::set<std::string> pending = {};
  return pending;
}

namespace {

std::string FileNamePart(const std::string& path) {
  std::string name, err;
  // A path that cannot be split gives "", which leaves the column blank in ShowRow and makes
  // CheckWaveFormat try another way to get the name.
  return GetPathPart(path, "011", &name, &err) ? name : "";
}

// Red is in the high byte: Rgb(128, 0, 128) is 0x800080.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

void ShowRow(Builder& b, int row, int index) {
  const SoundEntry& s = b.st.Sounds[index];
  ListView& list = b.ui.FileList();
  // All five texts start empty, so a column that a type does not set is passed on as blank. MIDI
  // sounds, for instance, set neither compression nor volume.
  std::vector<std::string> texts(5);
  texts[0] = ListLabelText(s);
  uint32_t colour;
  switch (s.Type) {
    case kSpeechSound:
      colour = Rgb(0, 0, 0);
      texts[1] = FileNamePart(s.SrcName);
      texts[2] = CompressionTypeText(s.CmpType, s.CmpRate);
      texts[3] = std::to_string(s.Volume);
      texts[4] = EncodedColumnText(b, index);
      break;
    case kMidiSound:
      colour = Rgb(128, 0, 128);
      texts[1] = FileNamePart(s.SrcName);
      texts[4] = EncodedColumnText(b, index);
      break;
    case kVoiceOverSound:
      colour = Rgb(192, 0, 0);
      texts[1] = FileNamePart(s.SrcName);
      texts[2] = CompressionTypeText(s.CmpType, s.CmpRate);
      texts[4] = EncodedColumnText(b, index);
      break;
    // Takes sentences and any type not named above. They show no source file, compression or
    // encoded figure.
    default:
      colour = Rgb(0, 0, 192);
      texts[1] = "<sentence>";
  }
  list.SetRowTexts(row, texts);
  list.SetRowColour(row, colour);
  list.SetRowIcon(row, s.SyncName.empty() ? 0 : 1);
  list.SetChecked(row, s.Checked);
}

}  // namespace

std::string EncodedColumnText(Builder& b, int index) {
  const SoundEntry& s = b.st.Sounds[index];
  // Figures of an encoding that is no longer current would mislead, so dashes stand in for them
  // until the sound is compressed again.
  if (!s.CmpCurrent || s.Type == kSentenceSound) return "---------";
  ToolBar& bar = b.ui.Bar();
  // Size is tested before rate, and seconds are shown when neither view is checked.
  if (bar.ToolChecked("miView", "ViewSize")) return std::to_string(s.CmpSize) + " bytes";
  if (bar.ToolChecked("miView", "ViewRate")) return FormatFigure(s.CmpBPS) + " bps";
  return FormatFigure(s.CmpSeconds) + " sec";
}

// Can fail with part of `out` filled: when the format was found but the status is not Ok,
// hasFormat, channels, rate and bits are set while readable stays false. CheckWaveFormat uses this
// to name a wrong format even when the data cannot be read.
bool ReadWaveFormat(const std::string& path, WaveFormat* out) {
  *out = WaveFormat{};
  plat::audio::WaveInfo info;
  std::string err;
  plat::audio::WaveStatus status = plat::audio::ReadWaveInfo(path, &info, &err);
  if (!info.hasFmt) return false;
  out->channels = info.channels;
  out->rate = static_cast<int32_t>(info.rate);
  out->bits = info.bits;
  out->hasFormat = true;
  if (status != plat::audio::WaveStatus::Ok) return false;
  out->dataBytes = info.dataBytes;
  // Counts two bytes a sample whatever `bits` says, and drops an odd byte: 7 bytes give 3 here,
  // while CheckWaveFormat rounds 3.5 to 4.
  out->samples = static_cast<int32_t>(info.dataBytes / 2);
  out->readable = true;
  return true;
}

void ShellSoundList::FillSoundList() {
  ListView& list = b->ui.FileList();
  list.Clear();
  // Rows are added in sound order to a cleared list, so row i shows sound i. RefreshSoundRow
  // relies on this.
  for (int i = 1; i <= b->st.Sounds.Count(); ++i) ShowRow(*b, list.AddRow({}), i);
  list.AddRow({});
  // Narrower once the rows need the vertical scroll bar.
  list.SetColumnWidth(5, b->st.Sounds.Count() <= 19 ? 1520 : 1300);
}

void ShellSoundList::RefreshSoundRow(int sound) {
  // The row count is checked as well as the sound count, because Sounds can grow before the list
  // is filled again.
  if (sound < 1 || sound > b->st.Sounds.Count() || sound > b->ui.FileList().RowCount()) return;
  ShowRow(*b, sound, sound);
}

void ShellSoundList::RefreshAllRows() {
  for (int i = 1; i <= b->st.Sounds.Count(); ++i) RefreshSoundRow(i);
}

bool ShellSoundList::CheckWaveFormat(const std::string& path, bool* exists, int32_t* sampleRate,
                                     int32_t* samples) {
  *sampleRate = 0;
  *samples = 0;
  *exists = FileExists(path);
  // A missing file fails without a message; `exists` tells the caller why.
  if (!*exists) return false;
  std::string name = FileNamePart(path);
  if (name.empty()) name = fs::path(path).filename().string();
  if (!name.empty() && name[0] == '-') {
    b->ui.MessageBox("The file name you selected starts with '-', this is not allowed.\n"
                     "Please rename the file removing the initial dash.",
                     "Wrong file name", MsgIcon::Stop, MsgButtons::OK);
    return false;
  }
  WaveFormat f;
  bool read = ReadWaveFormat(path, &f);
  // Set before the format is judged, so a refused 6000 Hz file still reports 6000. The sample
  // count stays 0 unless every check passes.
  if (f.hasFormat) *sampleRate = f.rate;
  if (f.hasFormat && (f.channels != 1 || f.bits != 16 || f.rate < 8000)) {
    b->ui.MessageBox("The file '" + name + "' does not have the right format:\n   Channels: " +
                         std::to_string(f.channels) + "\n   Sample rate: " + std::to_string(f.rate) +
                         "\n   Bit per sample: " + std::to_string(f.bits) +
                         "\n\nWav files for QZ must have this format:\n   Sample rate: >= 8000\n"
                         "   Channels: 1\n   Bit per sample: 16\n",
                     "Wrong Wav file format", MsgIcon::Stop, MsgButtons::OK);
    return false;
  }
  // Reached when no format was found, or when the format is right but the data could not be read.
  if (!read) {
    b->ui.MessageBox("", "File error", MsgIcon::Stop, MsgButtons::OK);
    return false;
  }
  // Half a sample rounds as the project's numbers do: to the even neighbour.
  *samples = static_cast<int32_t>(RoundHalfEven(f.dataBytes / 2.0));
  return true;
}

void ShellSoundList::SelectAllItems(ListView& list, bool selected) {
  for (int r = 1; r <= list.RowCount(); ++r) list.SetSelected(r, selected);
}

int ShellSoundList::CountSelectedItems(ListView& list) {
  int n = 0;
  // Stops at the last sound, so the empty row at the end is not counted even when selected.
  for (int r = 1; r <= b->st.Sounds.Count() && r <= list.RowCount(); ++r) n += list.Selected(r);
  return n;
}

int ShellSoundList::GetSelectedIndex(ListView& list) {
  // Unlike CountSelectedItems, this looks at the empty last row too. With three sounds and just
  // row 4 selected it returns 4, which is no sound, while the count is 0.
  for (int r = 1; r <= list.RowCount(); ++r) {
    if (list.Selected(r)) return r;
  }
  return 0;
}

void ShellProcessing::ListBoxSetup() { FillMethodList(b->compressionForm, b->st.Project.Target); }

void ShellProcessing::SetStandardInstruments() {
  // Cleared first, so the standard set replaces the instruments instead of adding to them.
  b->st.Instruments.Clear();
  AddStandardInstruments(b->st);
}

// The `builder::` is needed here and below: without it the name would find the member itself,
// which takes different arguments. `which` is passed on by reference, so the caller sees changes
// to it.
void ShellProcessing::CompressSounds(int& which) { builder::CompressSounds(*b, which); }
void ShellProcessing::ShowStatsSelected() { builder::ShowStatsSelected(*b); }
void ShellProcessing::ShowStatsChecked() { builder::ShowStatsChecked(*b); }
void ShellProcessing::AddMidiFiles() { builder::AddMidiFiles(*b); }
void ShellProcessing::EditInstruments() { builder::EditInstruments(*b); }
void ShellProcessing::AutoSyncSounds() { builder::AutoSyncSounds(*b); }
void ShellProcessing::EditSyncData() { builder::EditSyncData(*b); }
void ShellProcessing::DemoSyncData() { builder::DemoSyncData(*b); }
void ShellProcessing::DeleteSyncData() { builder::DeleteSyncData(*b); }
void ShellProcessing::ShowLogFile() { builder::ShowLogFile(*b); }
void ShellProcessing::ShowEncodedFile() { builder::ShowEncodedFile(*b); }
// The volume is not passed on, so a caller must have stored it in the sound before this call.
void ShellProcessing::ReSimulateSound(int sound, int /*volume*/) { builder::ReSimulateSound(*b, sound); }

void ShellBuilds::BuildKelvaneProject() {
  // Without a builder the command does nothing; buildWindow is handed on unchecked.
  if (b) builder::BuildKelvaneProject(*b, buildWindow);
}

void ShellBuilds::BuildOstrelProject() {
  if (b) builder::BuildOstrelProject(*b, buildWindow);
}

void ShellBuilds::DownloadKelvaneProject() {
  // The window is dereferenced here, so a download without one is silently skipped.
  if (b && downloadWindow) builder::DownloadKelvaneProject(*b, *downloadWindow);
}

void ShellBuilds::DownloadOstrelProject() {
  if (b && downloadWindow) builder::DownloadOstrelProject(*b, *downloadWindow);
}

}  // namespace builder
