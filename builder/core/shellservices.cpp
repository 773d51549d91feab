#include "shellservices.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "builder.h"
#include "compression.h"
#include "labels.h"
#include "runner.h"

namespace builder {

namespace fs = std::filesystem;

const std::set<std::string>& PendingTools() {
  static const std::set<std::string> pending = {
      // the sound list's commands
      "CopyWaves", "Add", "AddSentence", "Cut", "Copy", "Paste", "Remove", "EditDetails", "EditVolume",
      "EditLabel", "SortLabel", "AddSilences", "Play", "PlayCompressed", "PlayRs232", "Check", "Uncheck",
      "Properties", "AddVoiceOver",
      // sound processing
      "Compress", "StatsSelected", "StatsChecked", "AddMidi", "Instruments", "ViewLogFile", "ViewEncodedFile",
      "SyncAuto", "SyncEdit", "SyncDemo", "SyncDelete",
      // builds and downloads
      "Build", "Download"};
  return pending;
}

namespace {

std::string FileNamePart(const std::string& path) {
  std::string name, err;
  return GetPathPart(path, "011", &name, &err) ? name : "";
}

// Shortest general form of up to seven significant digits.
std::string Figure(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
  return buf;
}

constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

void ShowRow(Builder& b, int row, int index) {
  const SoundEntry& s = b.st.Sounds[index];
  ListView& list = b.ui.FileList();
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
    default:
      colour = Rgb(0, 0, 192);
      texts[1] = "<sentence>";
  }
  list.SetRowTexts(row, texts);
  list.SetRowColour(row, colour);
  list.SetRowIcon(row, s.SyncName.empty() ? 0 : 1);
  list.SetChecked(row, s.Checked);
}

uint32_t U32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

std::string EncodedColumnText(Builder& b, int index) {
  const SoundEntry& s = b.st.Sounds[index];
  if (!s.CmpCurrent || s.Type == kSentenceSound) return "---------";
  ToolBar& bar = b.ui.Bar();
  if (bar.ToolChecked("miView", "ViewSize")) return std::to_string(s.CmpSize) + " bytes";
  if (bar.ToolChecked("miView", "ViewRate")) return Figure(s.CmpBPS) + " bps";
  return Figure(s.CmpSeconds) + " sec";
}

bool ReadWaveFormat(const std::string& path, WaveFormat* out) {
  *out = WaveFormat{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const uint64_t size = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  unsigned char head[12];
  if (!in.read(reinterpret_cast<char*>(head), 12) || std::string(head, head + 4) != "RIFF" ||
      std::string(head + 8, head + 12) != "WAVE") {
    return false;
  }
  // Finds chunk `name` from `pos`, giving its body's offset and length.
  auto find = [&](uint64_t pos, const char* name, uint64_t* body, uint32_t* length) {
    unsigned char h[8];
    while (pos + 8 <= size) {
      in.clear();
      in.seekg(static_cast<std::streamoff>(pos));
      if (!in.read(reinterpret_cast<char*>(h), 8)) return false;
      uint32_t len = U32(h + 4);
      if (std::string(h, h + 4) == name) {
        *body = pos + 8;
        *length = len;
        return true;
      }
      uint64_t next = pos + 8 + len;
      // The pad byte after an odd chunk, unless the writer left it out.
      if (len % 2 && next + 1 + 8 <= size) {
        unsigned char probe[4];
        in.clear();
        in.seekg(static_cast<std::streamoff>(next + 1));
        bool text = static_cast<bool>(in.read(reinterpret_cast<char*>(probe), 4));
        for (int i = 0; text && i < 4; ++i) text = probe[i] >= 0x20 && probe[i] < 0x7f;
        if (text) ++next;
      }
      pos = next;
    }
    return false;
  };
  uint64_t body;
  uint32_t length;
  if (!find(12, "fmt ", &body, &length) || length < 16 || body + 16 > size) return false;
  unsigned char fmt[16];
  in.clear();
  in.seekg(static_cast<std::streamoff>(body));
  if (!in.read(reinterpret_cast<char*>(fmt), 16)) return false;
  out->channels = U16(fmt + 2);
  out->rate = static_cast<int32_t>(U32(fmt + 4));
  out->bits = U16(fmt + 14);
  out->hasFormat = true;
  uint64_t after = body + length + (length % 2);
  if (!find(after, "data", &body, &length) && !(length % 2 && find(body + length, "data", &body, &length)))
    return false;
  uint64_t held = std::min<uint64_t>(length, size - body);
  out->samples = static_cast<int32_t>(held / 2);
  out->readable = true;
  return true;
}

void ShellSoundList::FillSoundList() {
  ListView& list = b->ui.FileList();
  list.Clear();
  for (int i = 1; i <= b->st.Sounds.Count(); ++i) ShowRow(*b, list.AddRow({}), i);
  list.AddRow({});
}

void ShellSoundList::RefreshSoundRow(int sound) {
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
  if (!read) {
    b->ui.MessageBox("", "File error", MsgIcon::Stop, MsgButtons::OK);
    return false;
  }
  *samples = f.samples;
  return true;
}

void ShellSoundList::SelectAllItems(ListView& list, bool selected) {
  for (int r = 1; r <= list.RowCount(); ++r) list.SetSelected(r, selected);
}

int ShellSoundList::CountSelectedItems(ListView& list) {
  int n = 0;
  for (int r = 1; r <= b->st.Sounds.Count() && r <= list.RowCount(); ++r) n += list.Selected(r);
  return n;
}

int ShellSoundList::GetSelectedIndex(ListView& list) {
  for (int r = 1; r <= list.RowCount(); ++r) {
    if (list.Selected(r)) return r;
  }
  return 0;
}

void ShellProcessing::ListBoxSetup() { FillMethodList(b->compressionForm, b->st.Project.Target); }

void ShellProcessing::SetStandardInstruments() {
  BuilderState& st = b->st;
  st.Instruments.Clear();
  if (st.Project.Target != kKelvane || st.TechLibraryPath.empty()) return;
  std::error_code ec;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(st.TechLibraryPath + "/data/music/instruments", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code tec;
    if (it->is_directory(tec)) folders.push_back(it->path());
  }
  if (ec) return;
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    std::vector<fs::path> zones;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string ext = it->path().extension().string();
      for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      std::error_code tec;
      if (ext == ".zon" && it->is_regular_file(tec)) zones.push_back(it->path());
    }
    if (ec) return;
    std::sort(zones.begin(), zones.end());
    for (const fs::path& z : zones) st.Instruments.Insert(1, InstrumentEntry{z.string(), true, true});
  }
}

}  // namespace builder
