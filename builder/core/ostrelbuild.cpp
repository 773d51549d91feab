// The second family's build command: its options, checks and messages, the
// linkable module and header, the combined sound image, the per-sound files
// and the report with the decoders the firmware must include.
#include "ostrelbuild.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "builder.h"
#include "compression.h"
#include "housekeeping.h"
#include "labels.h"
#include "numtext.h"
#include "runner.h"
#include "sentences.h"
#include "soundlabels.h"
#include "version.h"
#include "volume.h"

namespace builder {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBuildError = "Build Error";

void Message(Builder& b, const std::string& text) { b.ui.MessageBox(text, kBuildError, MsgIcon::Stop, MsgButtons::OK); }

std::string Lower(std::string s) {
  // The cast matters because tolower is undefined for negative values, which a plain char above
  // 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only lengthens; a text of `n` characters or more comes back whole.
std::string Pad(std::string s, size_t n) {
  if (s.size() < n) s.append(n - s.size(), ' ');
  return s;
}

void HeaderLines(OstrelRun& run, std::string& o) {
  const std::string rule = "//" + std::string(38, '-');
  PutLine(o, rule);
  PutLine(o, "// Project:   " + run.n.base);
  PutLine(o, "// Created:   " + NowText());
  PutLine(o, "// PL Ver.:   " + ProgramVersion());
  PutLine(o, rule);
}

// The label of the sound's data. The same name with one leading underscore labels a word that
// holds this address, and the header declares that word as "QZ_...".
std::string DataLabel(const SoundEntry& s) { return "__QZ_" + s.LabelName; }

// A sound's reference in an external table: its word offset from the table.
std::string ExternalRef(const SoundEntry& s, const std::string& table) {
  return "((" + DataLabel(s) + " - __" + table + ")>> 1) + (1 << 27)";
}

// Passes the one-based sound index and the entry. The order of this walk is the order of the sound
// table, so functions that count along with it arrive at the same table positions.
template <typename Fn>
void EachChecked(BuilderState& st, Fn fn) {
  for (int i = 1; i <= st.Sounds.Count(); ++i)
    if (st.Sounds[i].Checked) fn(i, st.Sounds[i]);
}

bool IsSentence(const SoundEntry& s) { return s.Type == kSentenceSound; }

// Low byte first, whatever the host's byte order: 0xAB000003 is stored as 03 00 00 AB.
void PutWord(std::string& image, uint32_t w) {
  for (int k = 0; k < 4; ++k) image += static_cast<char>((w >> (8 * k)) & 0xFF);
}

void DeleteOldOutputs(OstrelRun& run) {
  DeleteNoCase(run.n.work, "TEMP.S");
  DeleteNoCase(run.n.work, "TEMP.OBJ");
  std::string folder = run.n.projectFolder;
  // The folder carries a trailing separator, because file names are appended to it directly
  // elsewhere; here it is taken off.
  folder.pop_back();
  for (const char* ext : {".S", ".OBJ", ".H", ".BIN"}) DeleteNoCase(folder, run.n.base + ext);
  // The per-sound files are cleared only when this build is going to write them again.
  if (run.b.st.Project.BinaryOutput) DeleteQzbFiles(run.cmp);
}

// Marks the project modified on a real change only, so confirming the dialog unchanged does not
// ask for a save.
void Store(ProjectState& p, bool& setting, bool value) {
  if (setting == value) return;
  setting = value;
  p.ProjectModified = true;
}

bool AskOstrelOptions(Builder& b, const std::string& base) {
  ProjectState& p = b.st.Project;
  const DialogAnswer a =
      b.ui.ShowDialog(DialogRequest{"frmBuildOptionsOstrel", "", "", OstrelOptionValues(p, base)});
  // Any tag but "OK" ends the build before a setting is touched.
  if (a.tag != "OK") return false;
  auto it = a.values.find("optBinary");
  Store(p, p.BinaryOutput, it != a.values.end() && it->second == "1");
  const std::string section = GetOstrelSectionName(a.values);
  if (section != p.AddressSpace) {
    p.AddressSpace = section;
    p.ProjectModified = true;
  }
  return true;
}

// The sound's scaled source lines, or null when the copy fails.
const std::vector<std::string>* ScaledSource(OstrelRun& run, int sound) {
  // The module and the image both need these lines, so the first request scales them and later
  // ones reuse the copy in `run.scaled`. A failure is not remembered and is tried again.
  auto it = run.scaled.find(sound);
  if (it != run.scaled.end()) return &it->second;
  const SoundEntry& s = run.b.st.Sounds[sound];
  std::string text;
  if (!ScaleWordVolumeText(s.CmpName, &text, s.Volume, "")) return nullptr;
  return &(run.scaled[sound] = SplitTextLines(text));
}

}  // namespace

// Flags are only ever switched on here, so noting a sound twice does no harm; BuildOstrelProject
// clears them at the start of a pass. A type that matches none of the tests, "QZ-6" for example,
// counts as QZW.
void NoteOstrelDecoder(OstrelRun& run, const std::string& t) {
  const std::string three = t.substr(0, 3);
  if (three == "QZL") run.of.QZL = true;
  else if (t == "4-BIT" || t == "8-BIT") run.of.PCM = true;
  else if (three == "QZP") run.of.QZP = true;
  else run.of.QZW = true;
}

// Decides the table's form: on-chip tables hold plain addresses, external ones hold word offsets
// from the table. Any name that begins with ".rdata" counts as on-chip, and the comparison is
// case-sensitive.
bool OstrelOnChip(const std::string& space) { return space == ".sdata" || space.substr(0, 6) == ".rdata"; }

// Copies the compressed source into the module under the sound's own label. The "#label#:" line
// divides it: comments are kept from the part before, and data lines from the part after.
void WriteOstrelSoundSource(OstrelRun& run, int sound, std::string& out) {
  const SoundEntry& s = run.b.st.Sounds[sound];
  NoteOstrelDecoder(run, s.CmpType);
  const std::vector<std::string>* source = ScaledSource(run, sound);
  const bool scaled = source != nullptr;
  const std::vector<std::string> none;
  const std::vector<std::string>& lines = scaled ? *source : none;
  size_t at = 0;
  while (scaled && at < lines.size() && lines[at].find("#label#:") == std::string::npos) ++at;
  // Without the label line there is no telling where the data starts, so the sound is reported and
  // nothing of it is written.
  if (!scaled || at == lines.size()) return run.SoundError(sound);
  // Set before the line is written and cleared after it, so the opening and closing lines of a
  // block comment are copied too. Both marks count only at the start of a line.
  bool block = false;
  for (size_t k = 0; k < at; ++k) {
    const std::string& line = lines[k];
    if (line.rfind("/*", 0) == 0) block = true;
    if (block || line.rfind("//", 0) == 0) PutLine(out, line);
    if (line.rfind("*/", 0) == 0) block = false;
  }
  PutLine(out, "// " + CompressionTypeText(s.CmpType, s.CmpRate));
  PutLine(out, "// " + std::to_string(s.CmpSize) + " bytes   " + FormatFigure(s.CmpBPS) + " bps");
  PutLine(out, std::string("// dynamic range compression = ") +
                   (s.DynRangeCmp == 0 ? "None" : s.DynRangeCmp == 1 ? "Typical" : "Max"));
  PutLine(out, std::string("// silence detection = ") + (s.SilThresholding ? "True" : "False"));
  PutLine(out, "// source file = " + s.SrcName);
  PutLine(out, "// source date/time = " + SourceDateText(s));
  PutLine(out, "");
  PutLine(out, DataLabel(s) + ":");
  // Stops before the source's own ".end", since more sounds follow and OstrelModuleText closes the
  // module with a single one.
  for (size_t k = at + 1; k < lines.size() && lines[k].find(".end") == std::string::npos; ++k) PutLine(out, lines[k]);
  PutLine(out, "");
}

// Works one item behind: an item waits in `pending` until the next shows that it is not the last,
// because the last one is written in a different form. A sound, a silence and a sound give two
// linked lines and one final line.
void WriteOstrelSentences(OstrelRun& run, int sound, std::string& out, const std::string& table) {
  BuilderState& st = run.b.st;
  std::string pending;
  bool silence = false;
  for (const TableItem& item : SentenceTableItems(st, sound)) {
    // The count is a signed 16-bit field below the flag bits.
    if (item.silence && item.value > 32767) {
      PutLine(out, "    .long 0  // error or null sentence");
      return;
    }
    if (!pending.empty()) {
      // The silence text already opens a comment with "//", so this ending just continues it.
      if (silence) PutLine(out, "    .long (1 << 30) + " + pending + " sets bits 30 and 29");
      else if (!table.empty()) PutLine(out, "    .long (1 << 29) + " + pending + " // sets bits 30 and 28");
      else PutLine(out, "    .long (1 << 30) + " + pending + " // sets bit 30");
    }
    silence = item.silence;
    if (silence) {
      // One count of silence lasts 8 msec, so a value of 25 is noted as 200 msec.
      pending = "(1 << 29) + " + std::to_string(item.value) + "  // sil " + std::to_string(8 * item.value) + " msec";
    } else {
      const SoundEntry& s = st.Sounds[static_cast<int>(item.value)];
      pending = table.empty() ? DataLabel(s) : ExternalRef(s, table);
    }
  }
  if (pending.empty()) PutLine(out, "    .long 0  // error or null sentence");
  else if (silence) PutLine(out, "    .long " + pending + " sets bit 29");
  else if (!table.empty()) PutLine(out, "    .long " + pending + " // sets bit 28");
  else PutLine(out, "    .long " + pending);
}

// The order of the parts matters: a pointer to the table in ".rdata", the table with its count,
// the sentence lists, then the sound data. With an external section the direct pointers come
// before the section change, so they stay in ".rdata".
std::string OstrelModuleText(OstrelRun& run) {
  BuilderState& st = run.b.st;
  const std::string& space = st.Project.AddressSpace;
  const std::string& tbl = run.n.table;
  const bool onChip = OstrelOnChip(space);
  int count = 0;
  // Sentences are counted as well, since each takes a table entry.
  EachChecked(st, [&](int, const SoundEntry&) { ++count; });
  std::string o;
  HeaderLines(run, o);
  PutLine(o, "");
  PutLine(o, "    .global _" + tbl);
  PutLine(o, "");
  EachChecked(st, [&](int, const SoundEntry& s) {
    if (!IsSentence(s)) PutLine(o, "    .global _QZ_" + s.LabelName);
  });
  PutLine(o, "");
  PutLine(o, "    .section .rdata, \"a\"");
  PutLine(o, "");
  PutLine(o, "_" + tbl + ":");
  PutLine(o, "    .long __" + tbl);
  if (!onChip) {
    EachChecked(st, [&](int, const SoundEntry& s) {
      if (IsSentence(s)) return;
      PutLine(o, "_QZ_" + s.LabelName + ":");
      PutLine(o, "    .long " + DataLabel(s));
    });
    PutLine(o, "");
    PutLine(o, "    .section " + space + ", \"a\"");
  }
  PutLine(o, "");
  PutLine(o, "__" + tbl + ":");
  // Together these two halves match the image's first word: with 3 sounds, 3 and 0xab00 read low
  // half first give 0xAB000003.
  PutLine(o, "    .word " + std::to_string(count) + "   // number of sounds");
  PutLine(o, "    .word 0xab00");
  PutLine(o, "");
  EachChecked(st, [&](int, const SoundEntry& s) {
    if (IsSentence(s)) {
      if (onChip) PutLine(o, "    .long (1 << 30) + sen_" + s.LabelName);
      else PutLine(o, "    .long ((sen_" + s.LabelName + " - __" + tbl + ")>> 1) + (5 << 27)  // sets bits 30 and 28");
    } else if (onChip) {
      // An on-chip entry already holds the sound's address, so the label for direct access sits on
      // the entry itself and no separate pointer word is needed.
      PutLine(o, "_QZ_" + s.LabelName + ":");
      PutLine(o, "    .long " + DataLabel(s));
    } else {
      PutLine(o, "    .long " + ExternalRef(s, tbl) + "  // sets bit 28");
    }
  });
  PutLine(o, "");
  // Written before the section change below, so the sentence lists stay in the same section as the
  // table.
  EachChecked(st, [&](int i, const SoundEntry& s) {
    if (!IsSentence(s)) return;
    PutLine(o, "sen_" + s.LabelName + ":");
    WriteOstrelSentences(run, i, o, onChip ? "" : tbl);
  });
  PutLine(o, "");
  // For an external section the data simply follows the table; on-chip data gets a section line of
  // its own.
  if (onChip) PutLine(o, "    .section " + Lower(space) + (space == ".sdata" ? ", \"ax\"" : ", \"a\""));
  EachChecked(st, [&](int i, const SoundEntry& s) {
    if (!IsSentence(s)) WriteOstrelSoundSource(run, i, o);
  });
  PutLine(o, "");
  PutLine(o, ".end");
  return o;
}

std::string OstrelLinkableHText(OstrelRun& run) {
  BuilderState& st = run.b.st;
  const std::string& tbl = run.n.table;
  std::string o;
  HeaderLines(run, o);
  PutLine(o, "");
  PutLine(o, "// sound table:");
  PutLine(o, "");
  PutLine(o, "extern unsigned long " + tbl + ";");
  PutLine(o, "");
  PutLine(o, "// addresses of sounds for direct access:");
  PutLine(o, "");
  int count = 0;
  EachChecked(st, [&](int, const SoundEntry& s) {
    ++count;
    // A sentence has an index in the table but no direct-access word in the module, so none is
    // declared for it.
    if (!IsSentence(s)) PutLine(o, "extern unsigned long QZ_" + s.LabelName + ";");
  });
  PutLine(o, "");
  PutLine(o, "// constants defining sound indexes in the sound table:");
  PutLine(o, "");
  SoundIndexLines(st, true, o);
  PutLine(o, "");
  PutLine(o, "#define " + tbl + "_NUM_SOUNDS " + std::to_string(count));
  PutLine(o, "");
  return o;
}

// Collects the numbers of the ".word" lines as 16-bit words, low byte first, and returns how many
// there were, or -1 on failure. "    .word 1, 258" adds the bytes 01 00 02 01 and counts as 2.
int64_t WriteOstrelSoundWords(OstrelRun& run, const std::vector<std::string>& lines, int sound, std::string& image,
                              bool binary) {
  std::string bytes;
  for (const std::string& line : lines) {
    const size_t at = line.find(".word");
    if (at == std::string::npos) continue;
    // Starts just behind the five characters of ".word" and moves on behind each comma;
    // LeadingNumber skips the blanks.
    for (size_t pos = at + 5;;) {
      const double v = RoundHalfEven(LeadingNumber(std::string_view(line).substr(pos)));
      // A word that does not fit would shift every later sound of the image.
      if (!(v >= 0 && v <= 65535)) return -1;
      const int w = static_cast<int>(v);
      bytes += static_cast<char>(w & 0xFF);
      bytes += static_cast<char>(w >> 8);
      const size_t comma = line.find(',', pos);
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  if (binary) {
    std::string stem, err;
    if (!GetPathPart(run.b.st.Sounds[sound].CmpName, "110", &stem, &err)) return -1;
    const std::string qzb = stem + ".qzb";
    std::error_code ec;
    fs::remove(qzb, ec);
    // Noted before the write, so that the clean-up after a failure also covers a partly written
    // file.
    run.written.push_back(qzb);
    if (!WriteWhole(qzb, bytes)) return -1;
  }
  // Appended last, so a sound that fails leaves the image as it was.
  image += bytes;
  return static_cast<int64_t>(bytes.size() / 2);
}

// Needs the table words of the sounds to be final, because a sentence refers to a sound by a copy
// of its table word. The result counts 16-bit words, two for each item.
int64_t WriteOstrelSentenceWords(OstrelRun& run, int sound, std::string& image, const std::vector<uint32_t>& table) {
  BuilderState& st = run.b.st;
  // Positions in the table of the sounds a sentence may name.
  std::vector<int> position(static_cast<size_t>(st.Sounds.Count()) + 1, 0);
  int p = 0;
  // With sounds 2 and 5 checked, position[2] is 1 and position[5] is 2. Unchecked sounds keep 0,
  // which is the table's head and no sound, so a sentence may name checked sounds only.
  EachChecked(st, [&](int i, const SoundEntry&) { position[static_cast<size_t>(i)] = ++p; });
  int64_t words = 0;
  bool have = false;
  uint32_t pending = 0;
  for (const TableItem& item : SentenceTableItems(st, sound)) {
    if (have) {
      // Every item but the last gets this bit: a sound entry of 0x10000010 is written as
      // 0x50000010 when another item follows.
      PutWord(image, pending + 0x40000000u);
      words += 2;
    }
    have = true;
    pending = item.silence ? 0x20000000u + static_cast<uint32_t>(item.value)
                           : table[static_cast<size_t>(position[static_cast<size_t>(item.value)])];
  }
  // A final silence of 25 is written as 0x20000019. A sentence without items still takes one zero
  // word, so its table entry leads to something valid.
  PutWord(image, have ? pending : 0u);
  return words + 2;
}

std::string OstrelBinaryHText(OstrelRun& run, const std::vector<uint32_t>& table) {
  BuilderState& st = run.b.st;
  const std::string& tbl = run.n.table;
  std::string o;
  HeaderLines(run, o);
  PutLine(o, "");
  for (const char* line : {"#ifndef EXTMEM_BASE", "# define EXTMEM_BASE 0x10000000L", "#endif", "#ifndef EXTSERIAL_BASE",
                           "# define EXTSERIAL_BASE 0x20000000L", "#endif", ""})
    PutLine(o, line);
  PutLine(o, "// default setting for base of sound table is word address 0");
  PutLine(o, "// with the EXTMEM_BASE flag set for external parallel memory");
  PutLine(o, "");
  PutLine(o, "#define " + tbl + "  EXTMEM_BASE+0L");
  PutLine(o, "");
  PutLine(o, "// constants defining sound indexes in the sound table:");
  PutLine(o, "");
  SoundIndexLines(st, true, o);
  PutLine(o, "");
  // The head word is not a sound, hence one less than the table's size.
  PutLine(o, "#define " + tbl + "_NUM_SOUNDS " + std::to_string(table.size() - 1));
  PutLine(o, "");
  PutLine(o, "// direct addresses of individual sounds:");
  PutLine(o, "");
  size_t k = 0;
  EachChecked(st, [&](int, const SoundEntry& s) {
    // Advances for sentences too, to stay in step with the table; skipping them would give later
    // sounds the wrong address.
    ++k;
    if (IsSentence(s)) return;
    char hex[16];
    // Masks off the flag bits and leaves the word offset: 0x10000010 is printed as 0x10.
    std::snprintf(hex, sizeof hex, "%X", table[k] & 0x0FFFFFFFu);
    PutLine(o, Pad("#define QZ_" + s.LabelName, 31) + " " + tbl + " + 0x" + hex);
  });
  PutLine(o, "");
  return o;
}

// Runs for both kinds of output. A linkable build gets the .BIN as well, but no .QZB files, and
// keeps the header written before this call.
bool WriteOstrelImage(OstrelRun& run) {
  Builder& b = run.b;
  BuilderState& st = b.st;
  const bool binary = st.Project.BinaryOutput;
  const std::string path = run.n.projectFolder + run.n.base + ".BIN";
  run.Report("    creating " + run.n.base + ".BIN ...");
  run.written.push_back(path);
  {
    // Creates the file up front, so an unwritable folder is reported before the sounds are worked
    // through.
    std::ofstream probe(path, std::ios::binary | std::ios::trunc);
    if (!probe) {
      Message(b, "Error: unable to create output file " + path);
      return false;
    }
  }
  // Entry 0 is the head; entries 1 to n follow the checked sounds in list order.
  std::vector<uint32_t> table{0};
  EachChecked(st, [&](int, const SoundEntry& s) {
    table.push_back(0);
    if (!IsSentence(s)) NoteOstrelDecoder(run, s.CmpType);
  });
  const size_t n = table.size() - 1;
  table[0] = 0xAB000000u + static_cast<uint32_t>(n);
  // Zero bytes hold the table's place until the offsets are known; the finished table replaces
  // them at the end.
  std::string image(4 * (n + 1), '\0');
  if (binary) run.Report("    creating .QZB files...");
  // The next free position in 16-bit words. With 3 sounds the table has 4 entries or 16 bytes, so
  // the first sound lies at word 8 and its entry becomes 0x10000008.
  int64_t w = 2 * static_cast<int64_t>(n + 1);
  // Entries hold 28 bits of word offset.
  auto fits = [&] { return w < (int64_t{1} << 28); };
  size_t k = 0;
  bool ok = true;
  EachChecked(st, [&](int i, const SoundEntry& s) {
    ++k;
    // EachChecked cannot be left early, so after a failure the remaining calls return here without
    // doing anything.
    if (!ok || IsSentence(s)) return;
    int64_t words = -1;
    const std::vector<std::string>* lines = fits() ? ScaledSource(run, i) : nullptr;
    if (lines) words = WriteOstrelSoundWords(run, *lines, i, image, binary);
    if (words < 0) {
      run.SoundError(i);
      ok = false;
      return;
    }
    table[k] = 0x10000000u + static_cast<uint32_t>(w);
    w += words;
  });
  if (!ok) return false;
  k = 0;
  // A second pass, because a sentence may name a sound further down the list, and all sounds must
  // have their entries before any sentence copies them.
  EachChecked(st, [&](int i, const SoundEntry& s) {
    ++k;
    if (!ok || !IsSentence(s)) return;
    if (!fits()) {
      Message(b, "Error: sound table too large for binary output");
      ok = false;
      return;
    }
    table[k] = 0x50000000u + static_cast<uint32_t>(w);
    w += WriteOstrelSentenceWords(run, i, image, table);
  });
  if (!ok) return false;
  std::string head;
  for (uint32_t e : table) PutWord(head, e);
  // The table is exactly as long as the space reserved for it, so nothing behind it moves.
  image.replace(0, head.size(), head);
  if (!WriteWhole(path, image)) {
    Message(b, "Error: unable to create output file " + path);
    return false;
  }
  if (!binary) return true;
  run.Report("    creating " + run.n.base + ".H ...");
  return WriteOutput(run, run.n.projectFolder + run.n.base + ".H", OstrelBinaryHText(run, table));
}

// Asks for the options, brings the checked sounds up to date, writes the files and shows the
// report. A null `window` is replaced by a headless one, so the steps below need no test for it.
void BuildOstrelProject(Builder& b, BuildWindow* window) {
  HeadlessBuildWindow headless;
  BuildWindow& report = window ? *window : headless;
  OstrelRun run(b);
  run.report = &report;
  ProjectState& p = b.st.Project;
  if (!KelvaneBuildNames(p.ProjectFile, &run.n)) return;
  run.n.work = WorkFolder();
  run.cmp = CmpFolder(b.st);
  if (!AskOstrelOptions(b, run.n.base)) return;
  b.ui.PumpEvents();
  auto stop = [&] { report.Close(); };
  // Repeats after a compression run, so sounds that are still not current are asked about again.
  // It ends when nothing is pending, or when the build is given up.
  for (;;) {
    run.of = OstrelFlags{};
    run.reportText = "Building project " + run.n.base + "...";
    report.Open("Build Project", run.reportText);
    p.Downloaded = false;
    // Stays set until all files are written, so an abandoned or failed build is still due.
    p.BuildNeeded = true;
    p.UseQZL = p.UseQZW = false;
    DeleteOldOutputs(run);
    bool pending = false, foreign = false;
    for (const SoundEntry& s : b.st.Sounds) {
      if (!s.Checked) continue;
      foreign = foreign || s.Type == kMidiSound || s.Type == kVoiceOverSound;
      // A sentence has no compressed file of its own and so is never pending.
      pending = pending || (!s.CmpCurrent && !IsSentence(s));
    }
    // Records pasted from the other family have no data this build can write.
    if (foreign) {
      Message(b, "Error: MIDI and voice-over sounds cannot be built for the Tolvar family");
      return stop();
    }
    if (!pending) break;
    if (b.ui.MessageBox("Error: some check-marked sounds are not compressed yet!\r\nDo you want to compress them now?",
                        kBuildError, MsgIcon::Stop, MsgButtons::YesNo) != MsgAnswer::Yes)
      return stop();
    int which = kCompressOutOfDate | kCompressChecked;
    b.processing.CompressSounds(which);
  }
  if (!CheckBuildSounds(b)) return stop();
  // From here on outputs may exist, so a failure has to remove them; the earlier exits only close
  // the window.
  auto fail = [&] {
    RemoveWritten(run);
    DeleteTempFiles(run.n.work);
    stop();
  };
  const std::string stem = run.n.projectFolder + run.n.base;
  if (!p.BinaryOutput) {
    run.Report("    creating " + run.n.base + ".S ...");
    const std::string temp = run.n.work + "/TEMP.S";
    run.written.push_back(stem + ".S");
    // The module is first completed in the work folder and then copied to the project, so the copy
    // starts from a whole file.
    if (!WriteOutput(run, temp, OstrelModuleText(run))) return fail();
    std::error_code ec;
    fs::copy_file(temp, stem + ".S", fs::copy_options::overwrite_existing, ec);
    if (ec) {
      Message(b, "Error: unable to create output file " + stem + ".S");
      return fail();
    }
    run.Report("    creating " + run.n.base + ".H ...");
    if (!WriteOutput(run, stem + ".H", OstrelLinkableHText(run))) return fail();
  }
  // Comes after the module and reuses its scaled lines. It also adds to the decoder flags, which
  // is why the report is put together afterwards.
  if (!WriteOstrelImage(run)) return fail();
  p.BuildNeeded = false;
  auto flag = [](bool v) { return std::string(v ? "1" : "0"); };
  run.Report("Done!");
  run.reportText += "\r\n\r\nEdit config.c parameters to include the following decoders:\r\n\r\n";
  run.reportText += "  #define _USE_QZW_ " + flag(run.of.QZW) + "\r\n";
  run.reportText += "  #define _USE_QZL_ " + flag(run.of.QZL) + "\r\n";
  run.reportText += "  #define _USE_PCM_ " + flag(run.of.PCM) + "\r\n";
  run.reportText += "  #define _USE_QZP_ " + flag(run.of.QZP) + "\r\n";
  report.SetText(run.reportText);
  report.ShowOk();
  // Keeps handling events until the user confirms. The window's tag must become "OK" at some
  // point, a headless one's too, or the loop does not end.
  while (report.Tag() != "OK") {
    b.ui.PumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  DeleteTempFiles(run.n.work);
  report.Close();
}

// The order is part of the contract: "cbxOther" carries a position in this list, and both the
// dialog values and GetOstrelSectionName rely on it.
const std::vector<std::string>& OstrelSectionItems() {
  static const std::vector<std::string> items = {".extmem -- external parallel memory",
                                                 ".extserial -- external serial flash"};
  return items;
}

std::map<std::string, std::string> OstrelOptionValues(const ProjectState& p, const std::string& base) {
  auto flag = [](bool v) { return std::string(v ? "1" : "0"); };
  std::map<std::string, std::string> v;
  v["optBinary"] = flag(p.BinaryOutput);
  v["optLinkable"] = flag(!p.BinaryOutput);
  const bool sdata = p.AddressSpace == ".sdata";
  v["optSDATA"] = flag(sdata);
  v["optOther"] = flag(!sdata);
  // The list has two entries, so any stored section other than ".sdata" and ".extmem" is shown as
  // the second one.
  v["cbxOther"] = sdata || p.AddressSpace == ".extmem" ? "0" : "1";
  v["lblBinary"] = "Build combined binary file " + base + ".BIN in project directory,\r\nand individual .QZB files in "
                   "sub-directory " + base + "_CMP.";
  v["lblLinkable"] = "Build source file module " + base + ".S in project directory.";
  return v;
}

// The section choices matter to the linkable module alone, so they are disabled for binary output.
// A field missing from `values` counts as off.
std::map<std::string, bool> OstrelOptionEnables(const std::map<std::string, std::string>& values) {
  auto on = [&](const char* key) {
    auto it = values.find(key);
    return it != values.end() && it->second == "1";
  };
  return {{"optSDATA", on("optLinkable")},
          {"optOther", on("optLinkable")},
          {"cbxOther", on("optLinkable") && on("optOther")}};
}

// The section name is the item's text up to its first blank: ".extmem -- external parallel memory"
// gives ".extmem". Text that starts with a blank is not cut.
std::string GetOstrelSectionName(bool sdata, const std::string& itemText) {
  if (sdata) return ".sdata";
  std::string text = itemText;
  const size_t blank = text.find(' ');
  if (blank != std::string::npos && blank >= 1) text.resize(blank);
  return Lower(text);
}

std::string GetOstrelSectionName(const std::map<std::string, std::string>& values) {
  auto it = values.find("optSDATA");
  const bool sdata = it != values.end() && it->second == "1";
  it = values.find("cbxOther");
  // Anything but "1", a missing field included, selects the first entry, so the index stays within
  // the list.
  const size_t index = it != values.end() && it->second == "1" ? 1 : 0;
  return GetOstrelSectionName(sdata, OstrelSectionItems()[index]);
}

}  // namespace builder
