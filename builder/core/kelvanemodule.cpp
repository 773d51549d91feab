// The linkable table module's text: its header, segments and link commands,
// the data areas of an absolute data segment, the entry table, each sound's
// source, and the include files of both build forms.
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "builder.h"
#include "compression.h"
#include "kelvanebuild.h"
#include "labels.h"
#include "numtext.h"
#include "sentences.h"
#include "version.h"
#include "volume.h"

namespace builder {

namespace {

// Only `text` is put in lower case, so `what` must be passed in lower case or it will not be
// found.
bool ContainsNoCase(const std::string& text, const std::string& what) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return lower(text).find(what) != std::string::npos;
}

// Text already at or beyond `n` comes back uncut, so a long label pushes what follows it to the
// right and loses no characters.
std::string Pad(std::string s, size_t n) {
  if (s.size() < n) s.append(n - s.size(), ' ');
  return s;
}

// Adds a zero below 10, so 7 becomes "07"; larger values are not cut.
std::string TwoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string DateTimeText(const DateTime& t) {
  return std::to_string(t.year) + "-" + TwoDigits(t.month) + "-" + TwoDigits(t.day) + " " + TwoDigits(t.hour) +
         ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}

}  // namespace

// A sound without a recorded source time gives an empty text, which leaves the comment line in the
// module without a value.
std::string SourceDateText(const SoundEntry& s) { return s.SrcDateTime ? DateTimeText(*s.SrcDateTime) : ""; }

// The build's own time: SOURCE_DATE_EPOCH when set (in UTC, so that outputs
// repeat on any machine), else the local clock.
std::string NowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // A variable that is set but empty counts as not set.
  if (const char* e = std::getenv("SOURCE_DATE_EPOCH"); e && *e) {
    t = static_cast<std::time_t>(std::strtoll(e, nullptr, 10));
    gmtime_r(&t, &tm);
  } else {
    localtime_r(&t, &tm);
  }
  // std::tm counts years from 1900 and months from 0, hence the two additions.
  return DateTimeText({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

namespace {

// Everything other than "CONST" counts as a data space, including names that the code below does
// not treat specially.
bool DataSpace(const ProjectState& p) { return p.AddressSpace != "CONST"; }
bool AbsoluteData(const ProjectState& p) { return DataSpace(p) && !p.DataRSEG; }

// Gives "<" and the top address for top-down linking, else ">" and the bottom address. The
// addresses are copied as the text the project holds.
std::string Placement(const ProjectState& p) {
  return p.TopDown ? "<" + p.LinkAddressTop : ">" + p.LinkAddressBottom;
}

// The segment and link lines of a speech or MIDI section in CONST space.
void ConstPlacement(const ProjectState& p, const std::string& segment, std::string& out) {
  // In a data space the sound stays in the segment already open, so no segment or link line is
  // written.
  if (DataSpace(p)) return;
  PutLine(out, "");
  PutLine(out, "    .RSEG " + segment + ", const");
  PutLine(out, ".lnkcmd '-S CONST(" + segment + Placement(p) + ")'");
}

// Index of the first line holding "#label#:", or -1.
int LabelLine(const std::vector<std::string>& lines) {
  // The marker may stand anywhere in the line. The writers copy from the line after it, and treat
  // -1 as an error of that sound.
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("#label#:") != std::string::npos) return static_cast<int>(i);
  return -1;
}

std::string DataSymbol(const SoundEntry& s) {
  switch (s.Type) {
    case kSpeechSound: return "QZ_" + s.LabelName;
    case kMidiSound: return "MID_" + s.LabelName;
    case kVoiceOverSound: return "VOM_" + s.LabelName;
    // A sentence has no data of its own and therefore no symbol. TableModuleText skips sentences
    // before it asks for one.
    default: return "";
  }
}

// The "#" comments of a sound's definition after its equate line.
void EquateLines(BuilderState& st, int i, int number, bool header, std::string& out) {
  const std::string& label = st.Sounds[i].LabelName;
  // The header columns lie 8 further right than the assembler ones, which is the length of
  // "#define " including its blank.
  const size_t pad = header ? 31 : 23, col = header ? 44 : 36;
  const std::string mark = header ? "//" : ";";
  std::string line = header ? Pad("#define SND_" + label, pad) + " " + std::to_string(number)
                            : Pad("SND_" + label, pad) + " .EQU " + std::to_string(number);
  const std::vector<std::string> comments = GetSentenceComments(st, i);
  // Entry 0 of the list is not written. Entry 1 goes on the equate line, and later ones get lines
  // of their own at the same column.
  if (comments.size() > 1) line = Pad(line, col) + mark + comments[1];
  PutLine(out, line);
  for (size_t k = 2; k < comments.size(); ++k) PutLine(out, std::string(col, ' ') + mark + comments[k]);
}

void AllEquates(KelvaneRun& run, bool header, std::string& out) { SoundIndexLines(run.b.st, header, out); }

// Visits the checked sounds in list order and passes their 1-based index. A negative `type` stands
// for every type.
template <typename Fn>
void EachChecked(BuilderState& st, int type, Fn fn) {
  for (int i = 1; i <= st.Sounds.Count(); ++i)
    if (st.Sounds[i].Checked && (type < 0 || st.Sounds[i].Type == type)) fn(i, st.Sounds[i]);
}

std::string LowerText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Numbers count checked sounds only: if sounds 1 and 3 are checked they become 1 and 2.
// TableModuleText writes its entries in the same order with the same test, and the two must stay
// in step or a SND_ constant would select the wrong entry.
void SoundIndexLines(BuilderState& st, bool header, std::string& out) {
  int number = 0;
  for (int i = 1; i <= st.Sounds.Count(); ++i)
    if (st.Sounds[i].Checked) EquateLines(st, i, ++number, header, out);
}

// Takes LF and CR LF endings. Empty lines inside the text are kept, but a final line break adds no
// extra line: "a\r\n\r\nb\r\n" gives "a", "" and "b".
std::vector<std::string> SplitTextLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) lf = text.size();
    std::string line = text.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = lf + 1;
  }
  return lines;
}

// An empty file is a success with no lines; false means that the file could not be opened or that
// reading it broke off.
bool ReadTextLines(const std::string& path, std::vector<std::string>* lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *lines = SplitTextLines(all.str());
  return !in.bad();
}

std::vector<TableItem> SentenceTableItems(BuilderState& st, int sound) {
  // Marks left by an earlier expansion are cleared before the sentence is expanded again.
  ClearSentenceMarks(st);
  std::vector<std::string> expanded;
  std::string err;
  ExpandSentence(st, &expanded, sound, kSentenceBuild, &err);
  std::vector<TableItem> items;
  for (const std::string& item : expanded) {
    if (item.empty()) continue;
    // "$25" becomes a silence of 25 units and "7" a reference to sound 7. The rest of the text
    // must start with a number, since std::stoll throws otherwise.
    items.push_back(item[0] == '$' ? TableItem{true, std::stoll(item.substr(1))} : TableItem{false, std::stoll(item)});
  }
  return items;
}

// Writes CR LF on every platform, so the generated text does not depend on where the build runs.
void PutLine(std::string& out, const std::string& line) {
  out += line;
  out += "\r\n";
}

// Takes the four characters after "_USE_", so a line with "_USE_QZL_" sets the QZL flags. QZL and
// QZW are also noted in the project, where the download command reads them to choose zero wait
// states. Flags are only set here, so clearing them for a new build has to happen before.
void NoteDecoderGuard(KelvaneRun& run, const std::string& line) {
  const size_t at = line.find("_USE_");
  if (at == std::string::npos) return;
  // "_USE_" has 5 characters. substr shortens its result at the end of the line, so a short line
  // gives a text that matches no branch.
  const std::string kind = line.substr(at + 5, 4);
  ProjectState& p = run.b.st.Project;
  if (kind == "QZL_") p.UseQZL = run.f.UsedQZL = true;
  else if (kind == "QZW_") p.UseQZW = run.f.UsedQZW = true;
  else if (kind == "QZM_") run.f.UsedQZM = true;
  else if (kind == "QZH_") run.f.UsedQZH = true;
  else if (kind == "PCM_") run.f.UsedPCM = true;
}

// Copies the sound's compressed source from the line after its "#label#:" marker, with the volume
// applied, under a label made from the sound's name. `segment` only names the CONST segment.
void WriteSpeechSource(KelvaneRun& run, int sound, std::string& out, int32_t segment) {
  const ProjectState& p = run.b.st.Project;
  const SoundEntry& s = run.b.st.Sounds[sound];
  // The scaled copy stays in memory: a file per sound costs more than the rest of the build.
  std::string scaled;
  std::vector<std::string> lines;
  // The sync name is passed on only when the project includes sync. A failed scaling and a missing
  // label both end up as -1.
  const int at = ScaleDb1VolumeText(s.CmpName, &scaled, s.Volume, p.IncludeSync ? s.SyncName : "")
                     ? LabelLine(lines = SplitTextLines(scaled))
                     : -1;
  // Reported before the first line is written, so `out` gains nothing from a sound that fails.
  if (at < 0) return run.SoundError(sound);
  ConstPlacement(p, "SegQZ_" + std::to_string(segment), out);
  PutLine(out, "");
  PutLine(out, "; " + CompressionTypeText(s.CmpType, s.CmpRate));
  PutLine(out, "; " + std::to_string(s.CmpSize) + " bytes   " + FormatFigure(s.CmpBPS) + " bps");
  PutLine(out, std::string("; dynamic range compression = ") +
                   (s.DynRangeCmp == 0 ? "None" : s.DynRangeCmp == 1 ? "Typical" : "Max"));
  PutLine(out, std::string("; silence detection = ") + (s.SilThresholding ? "True" : "False"));
  PutLine(out, "; source file = " + s.SrcName);
  PutLine(out, "; source date/time = " + SourceDateText(s));
  PutLine(out, "");
  PutLine(out, "QZ_" + s.LabelName + ":");
  for (size_t i = static_cast<size_t>(at) + 1; i < lines.size(); ++i) {
    // Copying stops at the first line containing ".end", since the module goes on with other
    // sounds after this one.
    if (lines[i].find(".end") != std::string::npos) break;
    // The flags are gathered while the lines are copied, so they are complete only after the last
    // speech sound has been written.
    NoteDecoderGuard(run, lines[i]);
    PutLine(out, lines[i]);
  }
  PutLine(out, "");
}

// Works like WriteSpeechSource, but copies the file without scaling, names the segment by the
// sound's label and looks for ".end" without regard to case.
void WriteMidiSource(KelvaneRun& run, int sound, std::string& out) {
  const SoundEntry& s = run.b.st.Sounds[sound];
  std::vector<std::string> lines;
  const int at = ReadTextLines(s.CmpName, &lines) ? LabelLine(lines) : -1;
  if (at < 0) return run.SoundError(sound);
  ConstPlacement(run.b.st.Project, "SegMID_" + s.LabelName, out);
  PutLine(out, "");
  PutLine(out, "; source file = " + s.SrcName);
  PutLine(out, "; source date/time = " + SourceDateText(s));
  PutLine(out, "");
  PutLine(out, "MID_" + s.LabelName + ":");
  for (size_t i = static_cast<size_t>(at) + 1; i < lines.size(); ++i) {
    if (ContainsNoCase(lines[i], ".end")) break;
    PutLine(out, lines[i]);
  }
  PutLine(out, "");
}

// Puts the sound in a const segment of its own whatever the project's address space, so whatever
// is written after it must open its own segment.
void WriteVoiceOverSource(KelvaneRun& run, int sound, std::string& out) {
  const SoundEntry& s = run.b.st.Sounds[sound];
  std::vector<std::string> lines;
  const bool read = ReadTextLines(s.CmpName, &lines);
  if (!read) return run.SoundError(sound);
  PutLine(out, "");
  PutLine(out, "    .RSEG SegVOM_" + s.LabelName + ", const");
  PutLine(out, "");
  PutLine(out, "; encoding type = " + s.CmpType);
  PutLine(out, "; source file = " + s.SrcName);
  PutLine(out, "; source date/time = " + SourceDateText(s));
  const int at = LabelLine(lines);
  // Alignment lines from before the label are carried over so that they still apply to the label
  // written below; the rest of the file's heading is dropped.
  for (int i = 0; i < (at < 0 ? static_cast<int>(lines.size()) : at); ++i)
    if (ContainsNoCase(lines[i], ".align")) PutLine(out, lines[i]);
  if (at < 0) return run.SoundError(sound);
  PutLine(out, "");
  PutLine(out, "VOM_" + s.LabelName + ":");
  for (size_t i = static_cast<size_t>(at) + 1; i < lines.size(); ++i) {
    std::string line = lines[i];
    // The loop label a sound defines and its references take one number
    // throughout the module.
    size_t pos = line.find("LOOP");
    // LOOP in the first column is the definition and takes the next number; elsewhere it is a
    // reference and takes the current one. With the counter at 1, a definition becomes LOOP2 and
    // later references in the sound become LOOP2 as well.
    if (pos == 0) {
      line.replace(0, 4, "LOOP" + std::to_string(++run.f.VoiceOverLoopCounter));
    } else {
      while (pos != std::string::npos) {
        const std::string name = "LOOP" + std::to_string(run.f.VoiceOverLoopCounter);
        line.replace(pos, 4, name);
        // The search goes on behind the inserted name, because that name contains LOOP itself and
        // would otherwise be found again without end.
        pos = line.find("LOOP", pos + name.size());
      }
    }
    if (const size_t l = line.find("#label#"); l != std::string::npos) {
      // 7 is the length of "#label#". The first occurrence in the line is replaced, and such a
      // line is not tested for ".end".
      line.replace(l, 7, "VOM_" + s.LabelName);
    } else if (ContainsNoCase(line, ".end")) {
      break;
    }
    PutLine(out, line);
  }
  PutLine(out, "");
}

// Writes a list of code bytes with their operands, closed by 255. Code 0 is a silence with a
// 16-bit length, and codes 1 to 4 are followed by a 32-bit address. SentenceTableEntrySize
// computes the length of this list, so a change here needs the same change there.
void WriteSentenceTable(KelvaneRun& run, int sound, std::string& out) {
  BuilderState& st = run.b.st;
  const SoundEntry& s = st.Sounds[sound];
  PutLine(out, "sen_" + s.LabelName + ":");
  switch (s.Type) {
    case kSpeechSound:
      PutLine(out, "    .dcb 1");
      PutLine(out, "    .dcd QZ_" + s.LabelName);
      break;
    case kMidiSound:
      PutLine(out, "    .dcb 2");
      PutLine(out, "    .dcd MID_" + s.LabelName);
      break;
    case kVoiceOverSound: {
      // A type ending in "NL" selects code 3, other voice-over types code 4. The length is tested
      // first because the comparison starts two characters from the end.
      const bool noLoop = s.CmpType.size() >= 2 && s.CmpType.compare(s.CmpType.size() - 2, 2, "NL") == 0;
      PutLine(out, noLoop ? "    .dcb 3" : "    .dcb 4");
      PutLine(out, "    .dcd VOM_" + s.LabelName);
      break;
    }
    case kSentenceSound:
      for (const TableItem& item : SentenceTableItems(st, sound)) {
        if (item.silence) {
          PutLine(out, "    .dcb 0");
          // A silence unit is 8 milliseconds, so a value of 25 is commented as 200 msec.
          PutLine(out, "    .dcw " + std::to_string(item.value) + "  ; sil " + std::to_string(item.value * 8) + " msec");
        } else {
          PutLine(out, "    .dcb 1");
          // The item's value is an index into the sound list, and the sound is addressed through
          // its QZ_ symbol.
          PutLine(out, "    .dcd QZ_" + st.Sounds[static_cast<int>(item.value)].LabelName);
        }
      }
      break;
  }
  PutLine(out, "    .dcb 255");
}

int32_t SentenceTableEntrySize(BuilderState& st, int sound) {
  // One code byte, a 4-byte address and the closing 255 make 6.
  if (st.Sounds[sound].Type != kSentenceSound) return 6;
  int32_t size = 1;
  // A silence takes 1 + 2 bytes and a sound 1 + 4; the initial 1 is the closing 255. Two sounds
  // and one silence give 1 + 5 + 5 + 3 = 14.
  for (const TableItem& item : SentenceTableItems(st, sound)) size += item.silence ? 3 : 5;
  return size;
}

// Builds the module from top to bottom: public symbols, the segment, the reserved areas, the entry
// table, the sentence lists, then the sound data. The writers called here also set flags and
// report errors in `run`, so those are complete only when this returns.
std::string TableModuleText(KelvaneRun& run) {
  BuilderState& st = run.b.st;
  const ProjectState& p = st.Project;
  const KelvaneNames& n = run.n;
  const bool data = DataSpace(p), absolute = AbsoluteData(p);
  std::string o;
  PutLine(o, ";" + std::string(38, '-'));
  PutLine(o, "; Project:   " + n.base);
  PutLine(o, "; Created:   " + NowText());
  PutLine(o, "; PL4:     " + ProgramVersion());
  PutLine(o, ";" + std::string(38, '-'));
  PutLine(o, "");
  PutLine(o, "    .PMODULE " + n.module);
  PutLine(o, "    .PUBLIC " + n.table);
  PutLine(o, "    .TYPE " + n.table + " (.NOCHECK)");
  if (data) {
    PutLine(o, "    .PUBLIC " + n.end);
    PutLine(o, "    .TYPE " + n.end + " (.NOCHECK)");
  }
  PutLine(o, "");
  EachChecked(st, -1, [&](int, const SoundEntry& s) {
    // A sentence refers to other sounds and has no data symbol to publish.
    if (s.Type == kSentenceSound) return;
    PutLine(o, "    .PUBLIC " + DataSymbol(s));
    PutLine(o, "    .TYPE " + DataSymbol(s) + " (.NOCHECK)");
  });
  PutLine(o, "");
  // Templates and messaging areas exist only in an absolute data segment. The same condition
  // guards their contents further down, so a symbol is not made public without being defined.
  if (absolute && p.IncludeTemplates) {
    PutLine(o, "    .PUBLIC TEMPLATES");
    PutLine(o, "    .TYPE TEMPLATES(.NOCHECK)");
    PutLine(o, "");
  }
  if (absolute && p.IncludeMessaging) {
    for (const char* sym : {"flashFat", "flashDir", "flashMessages"}) {
      PutLine(o, std::string("    .PUBLIC ") + sym);
      PutLine(o, std::string("    .TYPE ") + sym + "(.NOCHECK)");
    }
    PutLine(o, "");
  }
  if (!data) {
    PutLine(o, "    .RSEG " + n.segment + ", const");
    PutLine(o, "");
  } else if (p.DataRSEG) {
    PutLine(o, "    .RSEG " + n.segment + ", data");
    PutLine(o, "");
  } else {
    PutLine(o, "    .ASEG " + n.segment + ", data");
    PutLine(o, "");
    // Reserved pages move the origin by 256 bytes each: with 4 pages the data starts at 1024.
    if (p.IncludeReserve && p.NumReserve != 0) {
      PutLine(o, "RESERVED_PAGES = " + std::to_string(p.NumReserve));
      PutLine(o, "    .ORG RESERVED_PAGES * 256");
    } else {
      PutLine(o, "    .ORG 0");
    }
    PutLine(o, "");
  }
  if (!data) {
    // Const segments get their address range here, while a data space is only named to the linker,
    // as its origin comes from the lines above or from the linker.
    PutLine(o, ".lnkcmd '-S CONST(" + n.segment + Placement(p) + ")'");
  } else {
    PutLine(o, ".lnkcmd '-C " + p.AddressSpace + "'");
    if (p.AddressSpace == "NDATA") PutLine(o, ".lnkcmd '-H NDATA(NDA)'");
    if (p.AddressSpace == "FDATA") PutLine(o, ".lnkcmd '-H FDATA(FDA)'");
  }
  PutLine(o, "");
  if (absolute && p.IncludeTemplates) {
    PutLine(o, "TEMPLATES:");
    PutLine(o, "NUM_TEMPLATES = " + std::to_string(p.NumTemplates));
    // Fills the area with 255, 256 bytes per template: 3 templates take 768 bytes.
    PutLine(o, "    .rept NUM_TEMPLATES * 256");
    PutLine(o, "       .dcb 255");
    PutLine(o, "    .endmac");
    PutLine(o, "");
  }
  if (absolute && p.IncludeMessaging) {
    // One page of 256 bytes each, placed ahead of the sound table. The third messaging symbol,
    // flashMessages, is defined after the sound data.
    for (const char* sym : {"flashDir:", "flashFat:"}) {
      PutLine(o, sym);
      PutLine(o, "    .rept 1 * 256");
      PutLine(o, "       .dcb 255");
      PutLine(o, "    .endmac");
    }
    PutLine(o, "");
  }
  // Counted in a pass of its own because the number stands in front of the entries.
  int ready = 0;
  EachChecked(st, -1, [&](int, const SoundEntry&) { ++ready; });
  PutLine(o, n.table + ":");
  PutLine(o, "    .dcw " + std::to_string(ready) + "   ; number of sounds");
  // An entry is the distance from the table's start to the sound's list, held in 16 bits.
  EachChecked(st, -1, [&](int, const SoundEntry& s) { PutLine(o, "    .dcw sen_" + s.LabelName + " - " + n.table); });
  // Follows the last sound entry, so its position depends on the number of sounds.
  if (run.f.BuildHasMidi) PutLine(o, "    .dcw " + n.midiTable + "   ; near pointer to MIDI instrument database");
  PutLine(o, "");
  // The lists come before the sound data, which keeps their distance from the table small enough
  // for the 16-bit entries.
  EachChecked(st, -1, [&](int i, const SoundEntry&) { WriteSentenceTable(run, i, o); });
  int32_t segment = 0;
  EachChecked(st, -1, [&](int i, const SoundEntry& s) {
    if (s.Type == kSpeechSound) {
      WriteSpeechSource(run, i, o, segment);
      // Segment numbers run from 0 to 255 and start over, so the 257th speech sound shares SegQZ_0
      // with the first.
      segment = (segment + 1) % 256;
    } else if (s.Type == kMidiSound) {
      WriteMidiSource(run, i, o);
    }
  });
  if (data) {
    if (absolute) {
      PutLine(o, "ALIGN_SIZE = " + std::to_string(p.AlignSize));
      PutLine(o, "ADDRESS_MASK = ALIGN_SIZE - 1");
      PutLine(o, "CURRENT_ADDRESS_MASKED = $ & ADDRESS_MASK");
      // Pads up to the next multiple of ALIGN_SIZE. With 256 and an address ending in 0x34, 256 -
      // 52 = 204 bytes are added. The condition is needed because an aligned address would
      // otherwise get a full block of padding. The mask is right only for powers of two.
      PutLine(o, "    .if  CURRENT_ADDRESS_MASKED .ne 0");
      PutLine(o, "       .rept  ALIGN_SIZE - CURRENT_ADDRESS_MASKED");
      PutLine(o, "          .dcb 255");
      PutLine(o, "       .endmac");
      PutLine(o, "    .endif");
      if (p.IncludeMessaging) PutLine(o, "flashMessages:");
    }
    // Placed after the padding, so the end symbol is the aligned address and equals flashMessages
    // when messaging is included.
    PutLine(o, n.end + ":");
  }
  if (run.f.BuildHasVoiceOver) {
    PutLine(o, "");
    // Voice-over sounds come last because they switch to const segments; written among the others,
    // they would pull the following data and the end label out of the table's segment.
    EachChecked(st, kVoiceOverSound, [&](int i, const SoundEntry&) { WriteVoiceOverSource(run, i, o); });
  }
  return o;
}

// Declares for assembler code the symbols that TableModuleText makes public, so the conditions
// here have to agree with the ones there.
std::string LinkableIncText(KelvaneRun& run) {
  BuilderState& st = run.b.st;
  const ProjectState& p = st.Project;
  const KelvaneNames& n = run.n;
  const bool data = DataSpace(p);
  const std::string space = data ? "(data)" : "(const)";
  std::string o;
  // The same test as AbsoluteData together with IncludeTemplates, under which the module defines
  // TEMPLATES.
  if (data && p.IncludeTemplates && !p.DataRSEG) {
    PutLine(o, "; start of templates area (" + std::to_string(p.NumTemplates) + " * 256 bytes)");
    PutLine(o, "");
    PutLine(o, "    .EXTRN (data) TEMPLATES");
    PutLine(o, "");
  }
  PutLine(o, "; external declaration of sound table:");
  PutLine(o, "");
  if (data) {
    PutLine(o, "    .EXTRN (data) " + n.table);
    PutLine(o, "    .EXTRN (data) " + n.end + "  ; first byte after end of speech data");
  } else {
    PutLine(o, "    .EXTRN (const) " + n.table);
  }
  PutLine(o, "");
  if (run.f.BuildHasMidi) {
    PutLine(o, "; external declaration of MIDI instrument table:");
    PutLine(o, "");
    PutLine(o, "    .EXTRN (const) " + n.midiTable);
    PutLine(o, "");
  } else {
    PutLine(o, "");
  }
  PutLine(o, "");
  PutLine(o, "; external declarations of addresses of sounds for direct access:");
  PutLine(o, "");
  EachChecked(st, kSpeechSound, [&](int, const SoundEntry& s) { PutLine(o, "    .EXTRN " + space + " QZ_" + s.LabelName); });
  PutLine(o, "");
  if (run.f.BuildHasMidi) {
    EachChecked(st, kMidiSound, [&](int, const SoundEntry& s) { PutLine(o, "    .EXTRN " + space + " MID_" + s.LabelName); });
    PutLine(o, "");
  }
  if (run.f.BuildHasVoiceOver) {
    // Const even when the table is in a data space, because WriteVoiceOverSource puts these sounds
    // in const segments.
    EachChecked(st, kVoiceOverSound, [&](int, const SoundEntry& s) { PutLine(o, "    .EXTRN (const) VOM_" + s.LabelName); });
    PutLine(o, "");
    PutLine(o, "");
  } else {
    PutLine(o, "");
  }
  PutLine(o, "; equates defining sounds as entries in the sound table:");
  PutLine(o, "");
  AllEquates(run, false, o);
  PutLine(o, "");
  return o;
}

// The C counterpart of LinkableIncText; a symbol added to one is normally needed in the other.
std::string LinkableHText(KelvaneRun& run) {
  BuilderState& st = run.b.st;
  const ProjectState& p = st.Project;
  const KelvaneNames& n = run.n;
  const bool data = DataSpace(p);
  const std::string space = LowerText(p.AddressSpace);
  // A data space is declared by its own name in lower case, so FDATA gives "extern fdata "; const
  // data is declared as far cdata.
  const std::string decl = data ? "extern " + space + " " : "extern far cdata ";
  std::string o;
  if (data && p.IncludeTemplates && !p.DataRSEG) {
    PutLine(o, "// start of templates area (" + std::to_string(p.NumTemplates) + " * 256 bytes)");
    PutLine(o, "");
    PutLine(o, "extern " + space + " TEMPLATES;");
    PutLine(o, "");
  }
  PutLine(o, "// external declaration of sound table:");
  PutLine(o, "");
  if (data) {
    PutLine(o, decl + n.table + ";");
    PutLine(o, decl + n.end + ";  // first byte after end of speech data");
  } else {
    PutLine(o, decl + n.table + ";");
  }
  PutLine(o, "");
  if (run.f.BuildHasMidi) {
    PutLine(o, "// external declaration of MIDI instrument database:");
    PutLine(o, "");
    // Near, unlike the sound symbols, to match the 16-bit pointer that the sound table holds.
    PutLine(o, "extern near cdata " + n.midiTable + ";");
    PutLine(o, "");
  }
  PutLine(o, "// external declarations of addresses of sounds for direct access:");
  PutLine(o, "");
  EachChecked(st, kSpeechSound, [&](int, const SoundEntry& s) { PutLine(o, decl + "QZ_" + s.LabelName + ";"); });
  if (run.f.BuildHasMidi) {
    PutLine(o, "");
    EachChecked(st, kMidiSound, [&](int, const SoundEntry& s) { PutLine(o, decl + "MID_" + s.LabelName + ";"); });
  }
  if (run.f.BuildHasVoiceOver) {
    PutLine(o, "");
    EachChecked(st, kVoiceOverSound,
                [&](int, const SoundEntry& s) { PutLine(o, "extern far cdata VOM_" + s.LabelName + ";"); });
    PutLine(o, "");
  } else {
    PutLine(o, "");
  }
  PutLine(o, "// constants defining sounds as entries in the sound table:");
  PutLine(o, "");
  AllEquates(run, true, o);
  PutLine(o, "");
  return o;
}

// For a build without a linkable module there are no external symbols, so speech sounds are given
// as plain numbers. They are taken from Marked as it stands, so it must be filled in before this
// is called.
std::string BinaryIncText(KelvaneRun& run) {
  BuilderState& st = run.b.st;
  std::string o;
  AllEquates(run, false, o);
  int count = 0;
  EachChecked(st, -1, [&](int, const SoundEntry&) { ++count; });
  PutLine(o, "");
  // The inner padding sets the .EQU column and the outer one the comment column, the same 23 and
  // 36 that EquateLines uses.
  PutLine(o, Pad(Pad("SNDNUM_", 23) + " .EQU " + std::to_string(count), 36) + "; number of sounds");
  PutLine(o, "");
  EachChecked(st, kSpeechSound, [&](int, const SoundEntry& s) {
    PutLine(o, Pad("QZ_" + s.LabelName, 23) + " .EQU " + std::to_string(s.Marked));
  });
  PutLine(o, "");
  return o;
}

// Gives the same numbers as BinaryIncText in C form, so the two have to change together.
std::string BinaryHText(KelvaneRun& run) {
  BuilderState& st = run.b.st;
  std::string o;
  AllEquates(run, true, o);
  int count = 0;
  EachChecked(st, -1, [&](int, const SoundEntry&) { ++count; });
  PutLine(o, "");
  // 31 and 44 are the header columns of EquateLines, which keeps this line level with the SND_
  // lines above it.
  PutLine(o, Pad(Pad("#define SNDNUM_", 31) + " " + std::to_string(count), 44) + "// number of sounds");
  PutLine(o, "");
  EachChecked(st, kSpeechSound, [&](int, const SoundEntry& s) {
    PutLine(o, Pad("#define QZ_" + s.LabelName, 31) + " " + std::to_string(s.Marked));
  });
  PutLine(o, "");
  return o;
}

}  // namespace builder
