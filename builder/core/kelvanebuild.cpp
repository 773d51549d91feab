// The first family's build command: its checks and messages, the options
// dialog, the loop back through the compression run, the binary form, the
// instrument bank, and the report.
#include "kelvanebuild.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "builder.h"
#include "housekeeping.h"
#include "instruments.h"
#include "labels.h"
#include "musicencode.h"
#include "numtext.h"
#include "runner.h"
#include "sentences.h"
#include "soundlabels.h"
#include "volume.h"

namespace builder {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBuildError = "Build Error";

void Message(Builder& b, const std::string& text, const std::string& title = kBuildError,
             MsgIcon icon = MsgIcon::Stop, MsgButtons buttons = MsgButtons::OK) {
  b.ui.MessageBox(text, title, icon, buttons);
}

bool CopyWhole(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

// Writes the .INC file and then the .H file. WriteOutput notes both paths in run.written, so when
// the second fails the caller can remove the first as well.
bool IncludeFiles(KelvaneRun& run, bool binary) {
  const std::string stem = run.n.projectFolder + run.n.base;
  run.Report("    creating " + run.n.base + ".INC ...");
  if (!WriteOutput(run, stem + ".INC", binary ? BinaryIncText(run) : LinkableIncText(run))) return false;
  run.Report("    creating " + run.n.base + ".H ...");
  return WriteOutput(run, stem + ".H", binary ? BinaryHText(run) : LinkableHText(run));
}

// Assembles the table module in the work folder and copies the results to the project folder under
// the project's name. The source text is built in memory, written to TEMP.MCA, copied as .MCA,
// assembled to TEMP.MCO and copied as .MCO; the include files come last. On false the caller
// removes what run.written lists.
bool LinkableBuild(KelvaneRun& run) {
  Builder& b = run.b;
  const KelvaneNames& n = run.n;
  run.Report("    creating " + n.base + ".MCA ...");
  const std::string temp = n.work + "/TEMP.MCA";
  {
    // Opening the file now reports an unwritable work folder before the table and the instrument
    // bank are built. The block closes the probe again before the real write.
    std::ofstream probe(temp, std::ios::binary | std::ios::trunc);
    if (!probe) {
      Message(b, "Error: unable to create output file " + temp);
      return false;
    }
  }
  std::string text = TableModuleText(run);
  // The bank's text becomes the tail of the module, and no .end is added in that case. Without
  // MIDI the module is closed here.
  if (run.f.BuildHasMidi) {
    std::string bank;
    if (!MakeInstrumentDatabase(run, &bank)) return false;
    PutLine(text, "");
    text += bank;
  } else {
    PutLine(text, "");
    PutLine(text, ".end");
  }
  if (!WriteWhole(temp, text)) {
    Message(b, "Error: unable to create output file " + temp);
    return false;
  }
  const std::string stem = n.projectFolder + n.base;
  // The path is noted before the copy, so a copy that breaks off halfway is removed too.
  run.written.push_back(stem + ".MCA");
  if (!CopyWhole(temp, stem + ".MCA")) {
    Message(b, "Error: unable to create output file " + stem + ".MCA");
    return false;
  }
  run.Report("    creating " + n.base + ".MCO ...");
  b.ui.PumpEvents();
  // The tool runs inside the work folder, hence the bare file name. Its success is judged by
  // whether TEMP.MCO exists, which works because DeleteOldOutputs removed any earlier one.
  RunCommand(Command{{"asmolder", "TEMP.MCA"}, n.work, ""}, kRunLogged, [&] { b.ui.PumpEvents(); });
  const std::string mco = FindNoCase(n.work, "TEMP.MCO");
  if (mco.empty()) {
    // A missing .MCO does not fail the build: the line appears in the report, the .MCA stays and
    // the include files are still written. BuildNeeded remains set, as only a copied .MCO clears
    // it.
    run.Report("Error: unable to create .MCO file!");
  } else {
    run.written.push_back(stem + ".MCO");
    if (!CopyWhole(mco, stem + ".MCO")) {
      Message(b, "Error: unable to create output file " + stem + ".MCO");
      return false;
    }
    b.st.Project.BuildNeeded = false;
  }
  return IncludeFiles(run, false);
}

void TooLarge(KelvaneRun& run) { Message(run.b, "Error: sound table too large for binary output"); }

// Stores the low 24 bits, low byte first: 0x012345 becomes 45 23 01.
void PutAddress(std::string& entry, int32_t offset) {
  for (int k = 0; k < 3; ++k) entry += static_cast<char>((offset >> (8 * k)) & 0xFF);
}

// Builds the .BIN in memory: a 2-byte count, a 2-byte offset per entry, the entries themselves,
// then the sound data. It takes two passes over the entries, because the table holds data
// addresses that are known only after the sounds before them have been converted. Each speech
// sound also gets its own .qzb file on the way.
bool BinaryBuild(KelvaneRun& run) {
  Builder& b = run.b;
  BuilderState& st = b.st;
  const std::string path = run.n.projectFolder + run.n.base + ".BIN";
  run.Report("    creating " + run.n.base + ".BIN ...");
  run.written.push_back(path);
  {
    std::ofstream probe(path, std::ios::binary | std::ios::trunc);
    if (!probe) {
      Message(b, "Error: unable to create output file " + path);
      return false;
    }
  }
  run.Report("    creating .QZB files...");
  std::vector<int> entries;
  for (int i = 1; i <= st.Sounds.Count(); ++i)
    if (st.Sounds[i].Checked && (st.Sounds[i].Type == kSpeechSound || st.Sounds[i].Type == kSentenceSound))
      entries.push_back(i);
  const int64_t count = static_cast<int64_t>(entries.size());
  std::vector<int64_t> offsets;
  // p runs through the file layout, starting behind the count and the offsets. With two speech
  // sounds it starts at 6; as their entries take 6 bytes each, the offsets are 6 and 12 and the
  // data begin at 18.
  int64_t p = 2 + 2 * count;
  for (int i : entries) {
    offsets.push_back(p);
    p += SentenceTableEntrySize(st, i);
  }
  // Entry offsets are 16 bits and data addresses 24 bits wide.
  if (count > 65535 || (!offsets.empty() && offsets.back() > 65535)) {
    TooLarge(run);
    return false;
  }
  // Zero bytes hold the place of the table, so the sound data appended to `bin` land at their
  // final addresses.
  std::string bin(static_cast<size_t>(p), '\0');
  std::string scaled;
  for (int i : entries) {
    SoundEntry& s = st.Sounds[i];
    // Sentences have no data of their own; their entries refer to speech sounds.
    if (s.Type != kSpeechSound) continue;
    // The scaled copy stays in memory, as the linkable build's does.
    if (!ScaleDb1VolumeText(s.CmpName, &scaled, s.Volume, st.Project.IncludeSync ? s.SyncName : "")) {
      run.SoundError(i);
      return false;
    }
    // Checked before the address is stored, since PutAddress would silently drop higher bits. Only
    // the start of a sound has to fit into 24 bits.
    if (p >= (int64_t{1} << 24)) {
      TooLarge(run);
      return false;
    }
    // Marked carries the sound's address in the .BIN to the table loop below. This loop must
    // finish first, as a sentence may name a sound that comes later in the list.
    s.Marked = static_cast<int32_t>(p);
    const int64_t n = WriteQzbFiles(run, SplitTextLines(scaled), i, bin);
    if (n < 0) {
      run.SoundError(i);
      return false;
    }
    p += n;
  }
  std::string head;
  head += static_cast<char>(count & 0xFF);
  head += static_cast<char>((count >> 8) & 0xFF);
  for (int64_t o : offsets) {
    head += static_cast<char>(o & 0xFF);
    head += static_cast<char>((o >> 8) & 0xFF);
  }
  for (int i : entries) {
    std::string entry;
    // A speech entry is 1, three address bytes, 0 and the closing 255, so 6 bytes. These lengths
    // must agree with SentenceTableEntrySize, from which the offsets and the start of the data
    // were computed.
    if (st.Sounds[i].Type == kSpeechSound) {
      entry += '\1';
      PutAddress(entry, st.Sounds[i].Marked);
      entry += '\0';
    } else {
      for (const TableItem& item : SentenceTableItems(st, i)) {
        // A pause is 0 followed by its value in two bytes, low byte first: 1000 gives 0, 232, 3. A
        // spoken item has the same five bytes as a speech entry before its end mark.
        if (item.silence) {
          entry += '\0';
          entry += static_cast<char>(item.value % 256);
          entry += static_cast<char>((item.value / 256) % 256);
        } else {
          entry += '\1';
          PutAddress(entry, st.Sounds[static_cast<int>(item.value)].Marked);
          entry += '\0';
        }
      }
    }
    entry += static_cast<char>(255);
    head += entry;
  }
  // Overwrites the reserved zeros in place. A table longer than the reserved part would run over
  // the first sound's data.
  bin.replace(0, head.size(), head);
  if (!WriteWhole(path, bin)) {
    Message(b, "Error: unable to create output file " + path);
    return false;
  }
  return IncludeFiles(run, true);
}

void ClosingMessage(KelvaneRun& run, bool binary) {
  const KelvaneFlags& f = run.f;
  const std::string crlf = "\r\n";
  std::string text;
  if (binary) {
    text = "The following compression methods were used. You may need to edit CONFIG.MCA" + crlf +
           "to cause the correct QZ modules to load:";
    if (f.UsedQZL) text += crlf + "USE_QZL .EQU 1";
    if (f.UsedQZW) text += crlf + "USE_QZW .EQU 1";
    if (f.UsedQZM) text += crlf + "USE_QZM .EQU 1";
    if (f.UsedQZH) text += crlf + "USE_QZH .EQU 1";
    if (f.UsedPCM) text += crlf + "USE_PCM .EQU 1";
    if (f.UsedQZL || f.UsedQZW)
      text += crlf + crlf +
              "NOTE: QZL or QZW requires using a zero-wait-state version of the Tarnwick library, nkm4000zws.mcl or "
              "nkm2000.mcl";
  } else {
    // Nothing is shown for a linkable build that used only QZM, only QZH or none of the four. From
    // here on at least one of the two texts below applies, so the message is not empty.
    if (!(f.UsedQZL || f.UsedQZW || (f.UsedQZM && f.UsedQZH))) return;
    // QZL alone skips the list and gets just the library note; QZM with QZH gets just the list.
    if (int(f.UsedQZL) + int(f.UsedQZW) + int(f.UsedQZM) + int(f.UsedQZH) > 1) {
      text = "The following QZ compression methods were used:";
      if (f.UsedQZL) text += crlf + "    QZL";
      if (f.UsedQZW) text += crlf + "    QZW";
      if (f.UsedQZM) text += crlf + "    QZM";
      if (f.UsedQZH) text += crlf + "    QZH (QZ-2 to QZ-6)";
      text += crlf + "You can reduce the program ROM size by using only one compression method.";
    }
    if (f.UsedQZL || f.UsedQZW)
      text += crlf + "NOTE: when this speech file is included in a project, the QZL and/or QZW technology " + crlf +
              "will require using a zero-wait-state version of the Tarnwick library, nkm4000zws.mcl or nkm2000.mcl";
  }
  Message(run.b, text, "Compression Methods", MsgIcon::Information);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Clears the results of earlier builds of both output kinds, so switching from linkable to binary
// leaves no old .MCO beside the new .BIN. It also makes sure that a TEMP.MCO found after the
// assembler run is a new one.
void DeleteOldOutputs(KelvaneRun& run) {
  const KelvaneNames& n = run.n;
  DeleteNoCase(n.work, "TEMP.MCA");
  DeleteNoCase(n.work, "TEMP.MCO");
  std::string folder = n.projectFolder;
  // projectFolder ends in "/", as KelvaneBuildNames sets it; the last character is dropped to get
  // the plain folder path.
  folder.pop_back();
  for (const char* ext : {".MCA", ".MCO", ".INC", ".H", ".BIN"}) DeleteNoCase(folder, n.base + ext);
  if (run.b.st.Project.BinaryOutput) DeleteQzbFiles(CmpFolder(run.b.st));
}

// A power of two has a single bit set, so v & (v - 1) clears it to 0: 4096 & 4095 is 0, while 6 &
// 5 leaves 4. The lower limit keeps out 0, which would pass the bit test.
bool IsPowerOfTwo(int32_t v) { return v >= 1 && v <= 32768 && (v & (v - 1)) == 0; }

// Counts of pages past a whole 1 MB space would only make the assembler
// repeat its filler for ever.
constexpr int32_t kMaxPages = 4096;

// A field absent from the dialog's answer is read as empty text. With `pages` the number must also
// lie between 0 and kMaxPages; the align size passes without it, as AskBuildOptions checks that
// one itself.
bool ReadCount(const std::map<std::string, std::string>& v, const char* key, bool pages, int32_t* out) {
  auto it = v.find(key);
  std::string err;
  if (!AddressTextToLong(it == v.end() ? "" : it->second, out, &err)) return false;
  return !pages || (*out >= 0 && *out <= kMaxPages);
}

std::string Value(const std::map<std::string, std::string>& v, const char* key) {
  auto it = v.find(key);
  return it == v.end() ? "" : it->second;
}

// Assigns only a value that differs, so confirming the dialog without a change does not mark the
// project as modified.
template <typename T>
void Store(ProjectState& p, T& setting, const T& value) {
  if (setting == value) return;
  setting = value;
  p.ProjectModified = true;
}

// The options dialog, shown again while a count or the align size is
// refused. False when the user did not close it with OK.
bool AskBuildOptions(Builder& b, const std::string& base) {
  ProjectState& p = b.st.Project;
  std::map<std::string, std::string> values = BuildOptionValues(p, base);
  for (;;) {
    const DialogAnswer a = b.ui.ShowDialog(DialogRequest{"frmBuildOptionsKelvane", "", "", values});
    if (a.tag != "OK") return false;
    // All three numbers are read before the first setting is stored, so a refused number leaves
    // the project untouched. The dialog then comes back with the user's own entries.
    int32_t reserve = 0, templates = 0, align = 0;
    if (!ReadCount(a.values, "txtReserve", true, &reserve) || !ReadCount(a.values, "txtTemplates", true, &templates) ||
        !ReadCount(a.values, "txtAlign", false, &align)) {
      Message(b, "Error: value missing or invalid", kAppTitle, MsgIcon::Exclamation);
      values = a.values;
      continue;
    }
    // A missing or empty value counts as off, just like "0".
    auto on = [&](const char* key) { return Value(a.values, key) != "0" && !Value(a.values, key).empty(); };
    static const char* const kSpaces[] = {"DATA", "NDATA", "FDATA"};
    const std::string list = Value(a.values, "cbxOther");
    const int index = list == "1" ? 1 : list == "2" ? 2 : 0;
    Store(p, p.IncludeSync, on("chksync"));
    Store(p, p.BinaryOutput, on("optBinary"));
    Store(p, p.AddressSpace, on("optConst") ? std::string("CONST") : std::string(kSpaces[index]));
    Store(p, p.DataRSEG, on("optRelocatable"));
    Store(p, p.TopDown, on("optTopDown"));
    Store(p, p.LinkAddressBottom, Value(a.values, "txtAddress1"));
    Store(p, p.LinkAddressTop, Value(a.values, "txtAddress2"));
    Store(p, p.IncludeReserve, on("chkReserve"));
    Store(p, p.IncludeTemplates, on("chkTemplates"));
    Store(p, p.IncludeMessaging, on("chkMessaging"));
    Store(p, p.NumReserve, reserve);
    Store(p, p.NumTemplates, templates);
    Store(p, p.AlignSize, align);
    // The align size matters only for an absolute segment in a data space. Binary output therefore
    // accepts any number here.
    if (p.BinaryOutput || IsPowerOfTwo(p.AlignSize)) return true;
    // The align field is disabled for these choices, so the user could not correct it; a bad value
    // is replaced by 1 instead of being refused.
    if (p.AddressSpace == "CONST" || p.DataRSEG) {
      Store(p, p.AlignSize, int32_t{1});
      return true;
    }
    Message(b, "Error: align size must be an integer power of 2 between 1 and 32768", kAppTitle,
            MsgIcon::Exclamation);
    // The settings are already stored at this point, so the dialog is filled again from the
    // project and shows what was entered, the refused align size included.
    values = BuildOptionValues(p, base);
  }
}

}  // namespace

bool WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, and a full disk may show up only then, so the state is tested
  // afterwards.
  out.close();
  return static_cast<bool>(out);
}

bool WriteOutput(KelvaneRun& run, const std::string& path, const std::string& text) {
  // Noted before writing, so that RemoveWritten also catches a file that was opened but not
  // completed.
  run.written.push_back(path);
  if (WriteWhole(path, text)) return true;
  Message(run.b, "Error: unable to create output file " + path);
  return false;
}

void RemoveWritten(KelvaneRun& run) {
  std::error_code ec;
  for (const std::string& p : run.written) fs::remove(p, ec);
  run.written.clear();
  // LinkableBuild may already have cleared the flag when a later include file failed; with the
  // outputs gone, the build is due again.
  run.b.st.Project.BuildNeeded = true;
}

// Checks the sounds before any output is written: at least one is checked, each checked one has a
// label, and checked sentences can be expanded. A failure leaves nothing for RemoveWritten to do.
bool CheckBuildSounds(Builder& b) {
  int ready = 0;
  bool unlabelled = false;
  for (const SoundEntry& s : b.st.Sounds) {
    if (!s.Checked) continue;
    ++ready;
    unlabelled = unlabelled || s.LabelName.empty();
  }
  if (ready == 0) {
    Message(b, "Error: no sounds are check-marked to be included in the Build!");
    return false;
  }
  if (unlabelled) {
    Message(b, "Error: one or more sounds have no label assigned!");
    return false;
  }
  for (int i = 1; i <= b.st.Sounds.Count(); ++i) {
    if (!b.st.Sounds[i].Checked || b.st.Sounds[i].Type != kSentenceSound) continue;
    // Marks left by the previous sentence must not count against this one. The expansion is run
    // for its verdict alone, and its items are dropped.
    ClearSentenceMarks(b.st);
    std::vector<std::string> items;
    if (!ExpandSentence(b, &items, i, kSentenceBuild)) return false;
  }
  return true;
}

void DeleteQzbFiles(const std::string& folder) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (Lower(it->path().extension().string()) == ".qzb") doomed.push_back(it->path());
  for (const fs::path& p : doomed) fs::remove(p, ec);
}

void KelvaneRun::Report(const std::string& line) {
  // The full text is kept here because the window is given the whole report each time. A run
  // without a window still collects it.
  reportText += "\r\n" + line;
  if (report) report->SetText(reportText);
}

void KelvaneRun::SoundError(int sound) {
  Message(b, "Error: unable to process sound " + QuotedLabel(b.st, sound) + "!");
}

// Derives the names used in a build from the project file. "/p/my song.qxp" gives the folder
// "/p/", base "MY SONG", label "MY_SONG", table "SNDTBL_MY_SONG" and end symbol
// "SNDTBL_MY_SONG_END". File names use the base with its blanks, symbols use the label. `n` is
// unchanged when the path cannot be split.
bool KelvaneBuildNames(const std::string& projectFile, KelvaneNames* n) {
  std::string folder, base, err;
  if (!GetPathPart(projectFile, "100", &folder, &err) || !GetPathPart(projectFile, "010", &base, &err)) return false;
  n->projectFolder = folder + "/";
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  n->base = base;
  n->label = base;
  for (char& c : n->label)
    if (c == ' ') c = '_';
  n->table = "SNDTBL_" + n->label;
  n->end = n->table + "_END";
  n->module = "QZ_" + n->label + "_MOD";
  n->midiTable = "MIDTBL_" + n->label;
  n->segment = "Seg" + n->table;
  return true;
}

bool Db1LineBytes(KelvaneRun& run, const std::vector<std::string>& lines, std::string* bytes) {
  for (const std::string& line : lines) {
    // Called for each line, before those without .db1 are skipped.
    NoteDecoderGuard(run, line);
    const size_t at = line.find(".db1");
    if (at == std::string::npos) continue;
    size_t pos = at + 4;
    for (;;) {
      // Values from -128 to 255 are accepted. The test is written in the negative so that a NaN is
      // refused as well.
      const double v = RoundHalfEven(LeadingNumber(std::string_view(line).substr(pos)));
      // The track's bytes are written as v - 256 where its parity asks; the
      // assembler stores both forms as the same byte.
      if (!(v >= -128 && v <= 255)) return false;
      // Adding 256 makes the value positive before the remainder: -1 becomes 255, and 255 becomes
      // 511 and then 255 again.
      bytes->push_back(static_cast<char>(static_cast<int>(v + 256) % 256));
      const size_t comma = line.find(',', pos);
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  return true;
}

bool Db1Bytes(KelvaneRun& run, const std::string& source, std::string* bytes) {
  std::vector<std::string> lines;
  return ReadTextLines(source, &lines) && Db1LineBytes(run, lines, bytes);
}

// Writes the sound's bytes to a .qzb file beside its compressed source and appends the same bytes
// to `combined`. Returns their number, which the caller adds to its running address, or -1 on
// failure; `combined` grows only once the file has been written.
int64_t WriteQzbFiles(KelvaneRun& run, const std::vector<std::string>& source, int sound, std::string& combined) {
  std::string bytes, stem, err;
  if (!Db1LineBytes(run, source, &bytes)) return -1;
  if (!GetPathPart(run.b.st.Sounds[sound].CmpName, "110", &stem, &err)) return -1;
  const std::string qzb = stem + ".qzb";
  std::error_code ec;
  fs::remove(qzb, ec);
  run.written.push_back(qzb);
  if (!WriteWhole(qzb, bytes)) return -1;
  combined += bytes;
  return static_cast<int64_t>(bytes.size());
}

int64_t WriteQzbFiles(KelvaneRun& run, const std::string& source, int sound, std::string& combined) {
  std::vector<std::string> lines;
  if (!ReadTextLines(source, &lines)) return -1;
  return WriteQzbFiles(run, lines, sound, combined);
}

// Lets the bank tool merge the checked instruments into one assembler text, limited by what the
// MIDI sounds use. It prepares three files in the work folder: _tmp.lst with the instrument paths,
// _tmp.txt with the usage from the sound logs, and _tmp.use naming that usage file. `bank` is
// filled only when the tool's output could be read.
bool MakeInstrumentDatabase(KelvaneRun& run, std::string* bank) {
  Builder& b = run.b;
  BuilderState& st = b.st;
  const KelvaneNames& n = run.n;
  // The tool's success is judged by the files it leaves, so those of an earlier run must go first.
  for (const char* f : {"_tmp.use", "_tmp.txt", "_tmp.lst", "_tmp.mca", "_tmp.log"}) DeleteNoCase(n.work, f);
  const std::string log = n.projectFolder + n.base + ".LOG";
  std::error_code ec;
  fs::remove(log, ec);
  run.Report("    creating instrument database ...");
  if (st.Instruments.Empty()) {
    Message(b, "Error: No instruments selected.  Select instruments using Music\\Instruments menu.");
    return false;
  }
  std::string list;
  for (const InstrumentEntry& in : st.Instruments) {
    if (!in.Checked) continue;
    if (in.Standard && !FolderExists(st.TechLibraryPath)) {
      Message(b,
              "Error: cannot find Tarnwick path. You need to use \r\nthe \\File\\options menu to set the Tarnwick "
              "path.",
              kBuildError, MsgIcon::Stop, MsgButtons::OKCancel);
      return false;
    }
    std::string path = InstrumentFile(st, in);
    // A custom instrument may be stored with a relative path; it is taken from the program's
    // folder, and the tool, which runs in the work folder, gets a full path.
    if (!path.empty() && path[0] != '/') path = BinFolder() + "/" + path;
    // A quote or line break would end the list's line or start another.
    if (!FileExists(path) || path.find_first_of("\"\r\n") != std::string::npos) {
      Message(b, "Error: cannot find instrument file:\r\n" + path);
      return false;
    }
    list += "\"" + path + "\"\r\n";
  }
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"_tmp.lst", list}}) {
    if (!WriteWhole(n.work + "/" + name, text)) {
      Message(b, "Error: unable to create output file " + n.work + "/" + name);
      return false;
    }
  }
  if (!ScanMusicLog(st, n.work + "/_tmp.txt")) {
    Message(b,
            "Error: could not create master instrument usage list.\r\nPossible missing or corrupted log file for a "
            "MIDI sound.");
    return false;
  }
  if (!WriteWhole(n.work + "/_tmp.use", "_tmp.txt\r\n")) {
    Message(b, "Error: unable to create output file " + n.work + "/_tmp.use");
    return false;
  }
  RunCommand(Command{{"bankmold", "_tmp.lst", "_tmp", n.midiTable, "-u", "_tmp.use"}, n.work, "_tmp.log"},
             kRunLogged, [&] { b.ui.PumpEvents(); });
  // Looked up without regard to case, so the tool may spell its output names either way.
  const std::string mca = FindNoCase(n.work, "_tmp.mca"), toolLog = FindNoCase(n.work, "_tmp.log");
  std::vector<std::string> logLines, bankLines;
  if (mca.empty() || toolLog.empty() || !ReadTextLines(toolLog, &logLines) || !ReadTextLines(mca, &bankLines)) {
    Message(b, "Error: unable to make combined instrument database");
    return false;
  }
  for (size_t i = 0; i < logLines.size(); ++i) {
    const std::string& line = logLines[i];
    if (line.rfind("***", 0) == 0) {
      run.Report("        " + line);
      run.Report("        SEE: " + n.base + ".LOG");
    } else if (line.find("bytes restricted") != std::string::npos) {
      run.Report("        " + line);
      // The two lines that follow belong to the same notice. Advancing i here keeps the outer loop
      // from examining them again.
      for (int k = 0; k < 2 && i + 1 < logLines.size(); ++k) run.Report("        " + logLines[++i]);
    }
  }
  // The tool's log is kept in the project folder for the user, but it belongs to this build and is
  // removed if a later step fails.
  run.written.push_back(log);
  if (!CopyWhole(toolLog, log)) {
    Message(b, "Error: unable to create output file " + log);
    return false;
  }
  bank->clear();
  for (const std::string& line : bankLines) PutLine(*bank, line);
  return true;
}

// Runs the whole command: checks names and tools, asks for the options, loops until the checked
// sounds are compressed, builds one of the two forms, and waits for the user to close the report.
// Failures before the options dialog return without opening the report window; later ones close it
// through `stop`.
void BuildKelvaneProject(Builder& b, BuildWindow* window) {
  HeadlessBuildWindow headless;
  BuildWindow& report = window ? *window : headless;
  KelvaneRun run(b);
  run.report = &report;
  ProjectState& p = b.st.Project;
  if (!KelvaneBuildNames(p.ProjectFile, &run.n)) return;
  run.n.work = WorkFolder();
  if (!FileExists(BinFolder() + "/asmolder")) {
    Message(b,
            "Error: unable to locate path to assembler ASMOLDER.EXE.\r\nIt should be located in the \\bin directory "
            "of the Sonaplex4 root directory.");
    return;
  }
  // A name no assembler takes would only fail later, with nothing to say why.
  if (run.n.label.empty() || !IsLegalLabel(run.n.label)) {
    Message(b, "Error: the project file name must hold only letters, digits, blanks and '_'\r\n" + p.ProjectFile);
    return;
  }
  if (!AskBuildOptions(b, run.n.base)) return;
  b.ui.PumpEvents();
  // Read once, after the dialog: the loop below does not ask for the options again.
  const bool binary = p.BinaryOutput;
  auto stop = [&] { report.Close(); };
  // Each pass starts afresh with new flags, report and cleared outputs, since the compression run
  // at its end changes the state of the sounds. It is left when nothing is pending or the user
  // declines to compress.
  for (;;) {
    run.f = KelvaneFlags{};
    run.reportText = "Building project " + run.n.base + "...";
    report.Open("Build Project", run.reportText);
    p.Downloaded = false;
    p.BuildNeeded = true;
    p.UseQZL = p.UseQZW = false;
    DeleteOldOutputs(run);
    bool midi = false, voiceOver = false, pending = false;
    for (const SoundEntry& s : b.st.Sounds) {
      if (!s.Checked) continue;
      midi = midi || s.Type == kMidiSound;
      voiceOver = voiceOver || s.Type == kVoiceOverSound;
      // A sentence has no compressed form of its own, so it never holds up the build.
      pending = pending || (!s.CmpCurrent && s.Type != kSentenceSound);
    }
    // Tested before the offer to compress, so the user does not wait for a compression run that
    // could not lead to a binary build.
    if (binary && (midi || voiceOver)) {
      Message(b,
              midi ? "Error: you cannot include MIDI sounds in an Kelvane4x project when creating binary outputs."
                   : "Error: you cannot include voice-over-music sounds in an Kelvane4x project when creating binary "
                     "outputs.",
              "Binary Output Error", MsgIcon::Exclamation);
      return stop();
    }
    run.f.BuildHasMidi = midi;
    run.f.BuildHasVoiceOver = voiceOver;
    if (!pending) break;
    if (b.ui.MessageBox("Error: some check-marked sounds are not compressed yet!\r\nDo you want to compress them now?",
                        kBuildError, MsgIcon::Stop, MsgButtons::YesNo) != MsgAnswer::Yes)
      return stop();
    int which = kCompressOutOfDate | kCompressChecked;
    b.processing.CompressSounds(which);
  }
  if (!CheckBuildSounds(b)) return stop();
  if (!(binary ? BinaryBuild(run) : LinkableBuild(run))) {
    // The list of written files is worked off before the window closes, so a failed build leaves
    // no partial set in the project folder.
    RemoveWritten(run);
    DeleteTempFiles(run.n.work);
    return stop();
  }
  run.Report("Done!");
  report.ShowOk();
  // The window is not modal, so its OK button works only while events are pumped here. The short
  // sleep keeps the wait from using a full processor core.
  while (report.Tag() != "OK") {
    b.ui.PumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ClosingMessage(run, binary);
  DeleteTempFiles(run.n.work);
  report.Close();
}

// Turns the project's settings into control values for the dialog. Option buttons come in pairs
// with opposite values, so that one of each pair is on.
std::map<std::string, std::string> BuildOptionValues(const ProjectState& p, const std::string& base) {
  auto flag = [](bool v) { return std::string(v ? "1" : "0"); };
  std::map<std::string, std::string> v;
  v["optBinary"] = flag(p.BinaryOutput);
  v["optLinkable"] = flag(!p.BinaryOutput);
  v["optRelocatable"] = flag(p.DataRSEG);
  v["optAbsolute"] = flag(!p.DataRSEG);
  v["optTopDown"] = flag(p.TopDown);
  v["optBottomUp"] = flag(!p.TopDown);
  const bool isConst = p.AddressSpace == "CONST";
  v["optConst"] = flag(isConst);
  v["optOther"] = flag(!isConst);
  // The list has no entry for CONST; that case shows "0", the same as DATA, and optConst tells the
  // two apart.
  v["cbxOther"] = p.AddressSpace == "NDATA" ? "1" : p.AddressSpace == "FDATA" ? "2" : "0";
  v["txtAddress1"] = p.LinkAddressBottom;
  v["txtAddress2"] = p.LinkAddressTop;
  v["chksync"] = flag(p.IncludeSync);
  v["chkReserve"] = flag(p.IncludeReserve);
  v["txtReserve"] = std::to_string(p.NumReserve);
  v["chkTemplates"] = flag(p.IncludeTemplates);
  v["txtTemplates"] = std::to_string(p.NumTemplates);
  v["chkMessaging"] = flag(p.IncludeMessaging);
  v["txtAlign"] = std::to_string(p.AlignSize);
  v["label1"] = "Build binary output file " + base + ".BIN in project directory,\r\nand .QZB files in sub-directory " +
                base + "_CMP.";
  return v;
}

// The choices narrow step by step. Binary output disables the listed controls; linkable output in
// CONST opens the link addresses; another space opens the list and the segment kind; and only an
// absolute segment there opens the reserve, template, messaging and align fields.
std::map<std::string, bool> BuildOptionEnables(const std::map<std::string, std::string>& values) {
  const bool B = Value(values, "optBinary") == "1", O = Value(values, "optOther") == "1",
             A = Value(values, "optAbsolute") == "1";
  std::map<std::string, bool> e;
  for (const char* c : {"optConst", "optOther"}) e[c] = !B;
  for (const char* c : {"cbxOther", "optRelocatable", "optAbsolute"}) e[c] = !B && O;
  for (const char* c : {"optBottomUp", "optTopDown", "txtAddress1", "txtAddress2"}) e[c] = !B && !O;
  for (const char* c : {"chkReserve", "txtReserve", "chkTemplates", "txtTemplates", "chkMessaging", "txtAlign",
                        "lblReserve", "lblTemplates", "lblAlign1", "lblAlign2"})
    e[c] = !B && O && A;
  return e;
}

// Returns the name of the first box with a bad address, or an empty text when there is none.
// Addresses are checked only for linkable output in CONST, the one case in which their boxes are
// enabled.
std::string CheckBuildOptionAddresses(std::map<std::string, std::string>& values) {
  if (Value(values, "optLinkable") != "1" || Value(values, "optConst") != "1") return "";
  for (const char* box : {"txtAddress1", "txtAddress2"}) {
    int32_t v = -1;
    std::string err;
    // A value past 31 bits is as invalid as one without digits.
    if (!HexToLong(Value(values, box), &v, &err) || v < 0) return box;
    // An accepted address is written back in uniform form. The first box may already be rewritten
    // when the second is refused.
    values[box] = FormatHexAddress(v);
  }
  return "";
}

std::string OutputHelpText() {
  return "For most projects, build a linkable .MCO module and link it with your program. The speech data and "
         "its tables are then placed in CONST space, the same internal or external ROM as the program. When the "
         "speech data must lie in another memory, build a linkable module in another space: DATA, or one of the "
         "two spaces of the C compiler, NDATA and FDATA.\r\n\r\n"
         "A module for a data space can be a relocatable segment (.RSEG) or an absolute one (.ASEG); only an "
         "absolute segment offers the reserved areas described below. The linker places at most 1 MByte in one "
         "space; for very large projects use the binary output.\r\n\r\n"
         "With binary output every sound becomes a binary file with the extension \".QZB\", and all of them are "
         "combined into one .BIN file in the project folder. An optional lookup table at the start of the .BIN "
         "holds the number of sounds in its first 2 bytes, then the 3-byte offset of each sound from the start of "
         "the file.\r\n\r\n"
         "The include files (.inc and .h) differ between binary and linkable output.\r\n\r\n"
         "**NOTE**:  When creating binary output files, you cannot use sentences. This means that you need to use "
         "the QzTalk function rather than PlaySnd for binary files.\r\n\r\n"
         "For a linkable module in a data space with an absolute segment you can reserve pages for the "
         "application at the start of the memory (initialise them from an .ASEG in an assembly source or, for "
         "FDATA, from a .C source); reserve pages of 256 bytes each for speaker-dependent recognition templates in "
         "external data memory (public symbol TEMPLATES); and include the record-and-playback messaging tables, "
         "public symbols \"flashFat\" and \"flashDir\", with \"flashMessages\" for the first address after the end "
         "of the speech data, aligned to the chosen boundary. The align value pads the end of the speech data to a "
         "power-of-two boundary; the default 1 means no alignment.\r\n\r\n"
         "For files in a data space a public symbol marks the first address after the aligned end of the speech "
         "data: for project MYPROJECT the data start at SNDTBL_MYPROJECT and end before SNDTBL_MYPROJECT_END.";
}

}  // namespace builder
