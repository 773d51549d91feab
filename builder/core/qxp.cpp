/*
 * Converts between the builder's project state and a text of key lines followed by value lines,
 * grouped in bracketed sections. Saving runs from WriteProject through FormatProjectFile, which
 * builds the whole text in a Writer, to WriteProjectFile, which replaces the file by a rename.
 * Loading runs from ReadProject through ReadWholeFile to ParseProjectFile, which fills a separate
 * ProjectFileContents by way of a Reader; the state changes after the whole text has parsed. Paths
 * below the project's folder are stored relative to it. The title is written first because a
 * different release there clears the compressed flags of the sounds that follow.
 */
#include "qxp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "builder.h"
#include "mainwindow.h"
#include "numtext.h"
#include "projectcmds.h"
#include "runner.h"
#include "textcode.h"

namespace builder {

// Gives an empty string when the path cannot be split; MakeProjectRelative then stores paths in
// full.
std::string FolderOf(const std::string& path) {
  std::string folder, err;
  return GetPathPart(path, "100", &folder, &err) ? folder : std::string();
}

std::string ProjectFolder(const BuilderState& state) { return FolderOf(state.Project.ProjectFile); }

namespace {

constexpr const char* kVersionWarning =
    "Warning: this project version does not match current release of Sonaplex, all files must be "
    "recompressed.";

// Stored paths use backslashes whatever the system; FromStored turns them back on reading.
std::string ToStored(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string FromStored(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string MakeProjectRelative(const std::string& projectFolder, const std::string& path) {
  // File names here are case-sensitive: a folder that differs only in case is another
  // folder, and storing it as ".\" would point the project at the wrong file.
  std::string prefix = projectFolder + "/";
  // The prefix ends in a slash, so a sibling folder does not match. With the folder "/w/demo",
  // "/w/demo/wav/a.wav" is stored as ".\wav\a.wav", while "/w/demo2/a.wav" keeps its full path and
  // becomes "\w\demo2\a.wav".
  if (!projectFolder.empty() && path.starts_with(prefix)) {
    return ".\\" + ToStored(path.substr(prefix.size()));
  }
  return ToStored(path);
}

std::string ResolveProjectPath(const std::string& projectFolder, const std::string& stored) {
  std::string path = FromStored(stored);
  // Undoes MakeProjectRelative: ".\wav\a.wav" becomes "./wav/a.wav", and with the folder "/w/demo"
  // the result is "/w/demo/wav/a.wav". A path without the leading dot has just its separators
  // turned.
  if (StartsWith(path, "./")) return projectFolder + "/" + path.substr(2);
  return path;
}

std::string MakeProjectRelative(const BuilderState& state, const std::string& path) {
  return MakeProjectRelative(ProjectFolder(state), path);
}

std::string ResolveProjectPath(const BuilderState& state, const std::string& stored) {
  return ResolveProjectPath(ProjectFolder(state), stored);
}

// ---------------------------------------------------------------- writing

namespace {

// Collects the file text in memory, so that nothing reaches the disk until the whole project is
// formatted. Lines end in CR LF, and a key stands on the line before its value.
class Writer {
 public:
  std::string out;

  void Line(const std::string& text) { out += text + "\r\n"; }
  void Key(const char* key) { Line(key); }

  // Writes the text in quotes with inner quotes doubled, so that Reader::String can find the
  // closing one: a"b is written as "a""b". Line ends of either kind go out as CR LF, and the
  // reader brings them back as a single "\n".
  void String(const char* key, const std::string& text) {
    Key(key);
    std::string v = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"') {
        v += "\"\"";
      } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        continue;  // the "\n" writes the line end
      } else if (c == '\n') {
        v += "\r\n";
      } else {
        v += c;
      }
    }
    Line(v + "\"");
  }
  void Int(const char* key, int32_t v) {
    Key(key);
    Line(std::to_string(v));
  }
  void Bool(const char* key, bool v) {
    Key(key);
    Line(v ? "#TRUE#" : "#FALSE#");
  }
  void Float(const char* key, float v) {
    Key(key);
    Line(FormatFloat(v));
  }
  void Date(const char* key, const std::optional<DateTime>& d) {
    Key(key);
    // A missing date is an empty value line, which Reader::Date reads back as no date.
    if (!d) return Line("");
    char buf[64];
    // Midnight is written without a time. The two forms are 12 and 21 characters long, and the
    // reader checks for exactly these lengths, so the zero padding must stay.
    if (d->hour == 0 && d->minute == 0 && d->second == 0) {
      std::snprintf(buf, sizeof buf, "#%04d-%02d-%02d#", d->year, d->month, d->day);
    } else {
      std::snprintf(buf, sizeof buf, "#%04d-%02d-%02d %02d:%02d:%02d#", d->year, d->month, d->day,
                    d->hour, d->minute, d->second);
    }
    Line(buf);
  }
};

// The file keeps the QZ methods of every rate as "QZ-" and the level.
std::string StoredMethod(const std::string& cmpType) {
  // Both prefixes are four characters long: "QZH-5" and "QZW-5" are both stored as "QZ-5". The
  // difference is recovered from CmpRate on reading.
  if (StartsWith(cmpType, "QZH-") || StartsWith(cmpType, "QZW-")) return "QZ-" + cmpType.substr(4);
  return cmpType;
}

}  // namespace

// Formats the whole state as file text without touching the disk. The key names must match the
// tables in ParseProjectFile, since the reader passes over a key it does not know and the field
// would keep its default.
std::string FormatProjectFile(const BuilderState& st) {
  const ProjectState& p = st.Project;
  std::string folder = ProjectFolder(st);
  auto rel = [&](const std::string& path) { return MakeProjectRelative(folder, path); };
  Writer w;
  // The title is a value line without a key line.
  w.String("[Copyright]", st.VersionTitle);
  w.Line("[Misc]");
  w.Int("Target", p.Target);
  w.String("AddressSpace", p.AddressSpace);
  w.Bool("BinaryOutput", p.BinaryOutput);
  w.Bool("UseQZL", p.UseQZL);
  w.Bool("UseQZW", p.UseQZW);
  w.String("LinkAddressBottom", p.LinkAddressBottom);
  w.String("LinkAddressTop", p.LinkAddressTop);
  w.Bool("DeleteQZBFiles", p.DeleteQZBFiles);
  w.Bool("SizePrefix", p.SizePrefix);
  w.Bool("PointerTable", p.PointerTable);
  w.Bool("DataRSEG", p.DataRSEG);
  w.Bool("TopDown", p.TopDown);
  w.Bool("IncludeReserve", p.IncludeReserve);
  w.Bool("IncludeTemplates", p.IncludeTemplates);
  w.Bool("IncludeMessaging", p.IncludeMessaging);
  w.Int("NumReserve", p.NumReserve);
  w.Int("NumTemplates", p.NumTemplates);
  w.Int("AlignSize", p.AlignSize);
  w.Bool("IncludeSync", p.IncludeSync);
  w.Line("[EndMisc]");
  for (const SoundEntry& s : st.Sounds) {
    w.Line("[Sound]");
    w.Int("Handle", s.Handle);
    w.Int("Version", s.Version);
    w.String("SrcName", rel(s.SrcName));
    w.Int("SrcSampleRate", s.SrcSampleRate);
    w.Int("SrcSize", s.SrcSize);
    w.Date("SrcDateTime", s.SrcDateTime);
    w.Int("Type", s.Type);
    w.Bool("Checked", s.Checked);
    w.String("LabelName", s.LabelName);
    w.Int("SubLabel", s.SubLabel);
    w.Bool("CmpCurrent", s.CmpCurrent);
    w.String("CmpName", rel(s.CmpName));
    w.Float("CmpSeconds", s.CmpSeconds);
    w.Int("CmpSize", s.CmpSize);
    w.Float("CmpBPS", s.CmpBPS);
    // The method goes out before the rate, so the reader first sees it without knowing the rate;
    // ApplyRate settles the prefix once CmpRate has been read.
    w.String("CmpType", StoredMethod(s.CmpType));
    w.Int("CmpRate", s.CmpRate);
    w.Int("Volume", s.Volume);
    w.String("SimName", rel(s.SimName));
    w.String("SyncName", rel(s.SyncName));
    w.String("LogName", rel(s.LogName));
    w.Int("DynRangeCmp", s.DynRangeCmp);
    w.Bool("SilThresholding", s.SilThresholding);
    w.Bool("Normalize", s.Normalize);
    w.Bool("PostFilterEnable", s.PostFilterEnable);
    w.Int("Preemphasis", s.Preemphasis);
    w.Int("Deemphasis", s.Deemphasis);
    w.String("Comment", s.Comment);
    w.Line("[EndSound]");
  }
  for (const InstrumentEntry& in : st.Instruments) {
    w.Line("[Instrument]");
    w.Bool("Checked", in.Checked);
    w.Bool("Standard", in.Standard);
    // The path of a standard instrument is not made relative to the project, even when it lies
    // below the project's folder.
    w.String("Path", in.Standard ? ToStored(in.Path) : rel(in.Path));
    w.Line("[EndInstrument]");
  }
  w.String("[Description]", st.Description);
  return w.out;
}

// ---------------------------------------------------------------- reading

namespace {

// Splits the text into lines once and then hands them out in order. The value readers take the
// line after the key, return false on failure and leave the message in the caller's error string.
class Reader {
 public:
  Reader(const std::string& text, std::string* err) : err_(err) {
    size_t start = 0;
    // A line end at the very end of the text opens no further line: "a\r\nb\r\n" gives the two
    // lines "a" and "b". The CR is dropped, so files with plain LF read the same way.
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      size_t end = nl == std::string::npos ? text.size() : nl;
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(std::move(line));
      start = end + 1;
    }
  }

  bool AtEnd() const { return next_ >= lines_.size(); }
  // next_ is the zero-based index of the line to come, which equals the one-based number of the
  // line just read.
  int LineNumber() const { return static_cast<int>(next_); }  ///< of the line last read
  // The caller must have checked AtEnd, as there is no bounds check here. The reference stays
  // valid because lines_ does not change after the constructor.
  const std::string& NextLine() { return lines_[next_++]; }
  void Skip() {
    if (!AtEnd()) ++next_;
  }

  // Returns false so that a value reader can report and leave in one statement.
  bool Fail(const std::string& what) {
    *err_ = "Line " + std::to_string(LineNumber()) + ": " + what;
    return false;
  }

  /// The value line of `key`; false at the end of the file.
  bool Value(const char* key, std::string* line) {
    if (AtEnd()) {
      *err_ = "The file ends where the value of " + std::string(key) + " is expected.";
      return false;
    }
    *line = NextLine();
    return true;
  }

  /// A quoted value that may go on over several lines; doubled quotes stand
  /// for one. A line that does not begin with a quote is an empty value.
  bool String(const char* key, std::string* out) {
    std::string line;
    if (!Value(key, &line)) return false;
    out->clear();
    if (line.empty() || line[0] != '"') return true;
    size_t i = 1;
    for (;;) {
      // Running off the line without a closing quote means the value goes on in the next line. The
      // lines "a""b and c" give a"b, a line feed and c.
      if (i >= line.size()) {
        *out += '\n';
        // A value still open at the end of the file is accepted as far as it goes, with the line
        // feed just added.
        if (AtEnd()) return true;
        line = NextLine();
        i = 0;
        continue;
      }
      char c = line[i];
      if (c == '"') {
        // The doubled quote has to be tested before a single one is taken as the end of the value.
        if (i + 1 < line.size() && line[i + 1] == '"') {
          *out += '"';
          i += 2;
          continue;
        }
        return true;  // the rest of the line is ignored
      }
      *out += c;
      ++i;
    }
  }

  bool Number(const char* key, double* v) {
    std::string line;
    if (!Value(key, &line)) return false;
    if (!ParseDecimal(line, v)) return Fail("the value of " + std::string(key) + " is not a number: \"" + line + "\".");
    return true;
  }

  // Reads a number into a 16-bit or 32-bit field, chosen by the size of the field. A value outside
  // that range fails the load instead of being cut to fit.
  template <typename Int>
  bool Integer(const char* key, Int* out) {
    double v;
    if (!Number(key, &v)) return false;
    bool ok;
    // The choice has to be made at compile time, because the pointer type fits just one of the two
    // rounding functions.
    if constexpr (sizeof(Int) == 2) {
      ok = RoundToInt16(v, out, nullptr);
    } else {
      ok = RoundToInt32(v, out, nullptr);
    }
    if (!ok) return Fail("the value of " + std::string(key) + " is out of range: " + lines_[next_ - 1] + ".");
    return true;
  }

  bool Bool(const char* key, bool* out) {
    std::string line;
    if (!Value(key, &line)) return false;
    double v;
    if (line == "#TRUE#") {
      *out = true;
    } else if (line == "#FALSE#") {
      *out = false;
    } else if (ParseDecimal(line, &v)) {
      *out = v != 0;
    } else {
      return Fail("the value of " + std::string(key) + " is not #TRUE# or #FALSE#: \"" + line + "\".");
    }
    return true;
  }

  bool Float(const char* key, float* out) {
    std::string line;
    if (!Value(key, &line)) return false;
    if (!ParseFloat(line, out)) return Fail("the value of " + std::string(key) + " is not a number: \"" + line + "\".");
    return true;
  }

  bool Date(const char* key, std::optional<DateTime>* out) {
    std::string line;
    if (!Value(key, &line)) return false;
    if (line.empty()) {
      out->reset();
      return true;
    }
    // Tries the form with a time first, then the date alone. The tail character must be the
    // closing "#", and the length check rejects unpadded fields and trailing text: "#2004-5-6#"
    // has 10 characters, not 12, and fails.
    DateTime d;
    char tail = 0;
    int n = std::sscanf(line.c_str(), "#%4d-%2d-%2d %2d:%2d:%2d%c", &d.year, &d.month, &d.day, &d.hour,
                        &d.minute, &d.second, &tail);
    bool ok = (n == 7 && tail == '#' && line.back() == '#' && line.size() == 21);
    if (!ok) {
      // The first attempt may have filled some fields before it gave up, so the second starts from
      // a fresh value.
      d = DateTime{};
      n = std::sscanf(line.c_str(), "#%4d-%2d-%2d%c", &d.year, &d.month, &d.day, &tail);
      ok = n == 4 && tail == '#' && line.size() == 12;
    }
    if (!ok || !ValidDate(d)) {
      return Fail("the value of " + std::string(key) + " is not a date: \"" + line + "\".");
    }
    *out = d;
    return true;
  }

 private:
  // Accepts years 100 to 9999. The table gives February 29 days, cut to 28 outside leap years:
  // 2000 is a leap year, 1900 is not.
  static bool ValidDate(const DateTime& d) {
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.year < 100 || d.year > 9999 || d.month < 1 || d.month > 12) return false;
    bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    int days = d.month == 2 && !leap ? 28 : kDays[d.month - 1];
    return d.day >= 1 && d.day <= days && d.hour >= 0 && d.hour < 24 && d.minute >= 0 && d.minute < 60 &&
           d.second >= 0 && d.second < 60;
  }

  std::vector<std::string> lines_;
  size_t next_ = 0;
  std::string* err_;
};

// Another release wrote the file when the titles differ in their first
// characters up to two past the first "." of the file's title.
bool OtherRelease(const std::string& fileTitle, const std::string& ownTitle) {
  if (fileTitle.empty()) return false;
  // With the file title "Tool 4.12b" the dot is at index 6, so n is 9 and "Tool 4.12" is compared.
  // An own title "Tool 4.12c" is then the same release and "Tool 4.13" another. Without a dot the
  // length of the own title decides.
  size_t dot = fileTitle.find('.');
  size_t n = dot == std::string::npos ? ownTitle.size() : dot + 3;
  return fileTitle.substr(0, n) != ownTitle.substr(0, n);
}

std::string RestoredMethod(const std::string& stored, int16_t rate) {
  // The exact match must come before the prefix test, which would otherwise turn "QZ-1" into
  // "QZH-1" or "QZW-1".
  if (stored == "QZ-1") return "QZM";
  if (StartsWith(stored, "QZ-")) return (rate >= 16000 ? "QZW-" : "QZH-") + stored.substr(3);
  return stored;
}

// Corrects the prefix that RestoredMethod chose while the rate was still unread: "QZH-5" becomes
// "QZW-5" at 16000, and "QZW-5" becomes "QZH-5" at 8000. The level after the prefix is kept.
void ApplyRate(SoundEntry& s) {
  if (StartsWith(s.CmpType, "QZH-") && s.CmpRate == 16000) s.CmpType = "QZW-" + s.CmpType.substr(4);
  else if (StartsWith(s.CmpType, "QZW-") && s.CmpRate < 16000) s.CmpType = "QZH-" + s.CmpType.substr(4);
}

using KeyReader = std::pair<const char*, std::function<bool()>>;

// Key lines up to `end` or the end of the file; a known key reads its value,
// an unknown one is passed over together with the line after it.
template <size_t N>
bool ReadKeys(Reader& r, const KeyReader (&keys)[N], const char* end) {
  // A section cut off by the end of the file counts as complete, so fields whose keys were not
  // reached keep their defaults.
  while (!r.AtEnd()) {
    const std::string key = r.NextLine();
    if (key == end) break;
    const KeyReader* found = nullptr;
    for (const auto& k : keys) {
      if (key == k.first) found = &k;
    }
    if (!found) {
      r.Skip();
    } else if (!found->second()) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Parses the text into *out without touching the builder's state. With a null ui a release
// mismatch raises no message but still clears the compressed flags. When this returns false, *out
// may be partly filled and should be discarded.
bool ParseProjectFile(const std::string& text, const std::string& projectFile,
                      const std::string& versionTitle, Ui* ui, ProjectFileContents* out,
                      std::string* err) {
  *out = ProjectFileContents{};
  ProjectState& p = out->settings;
  ResetProjectSettings(p, kKelvane);
  p.AddressSpace.clear();  // its default follows the target read
  std::string folder = FolderOf(projectFile);
  bool mismatch = false;
  Reader r(text, err);

  // Lines between sections that match no known heading are passed over singly.
  while (!r.AtEnd()) {
    const std::string line = r.NextLine();
    if (line == "[Copyright]") {
      std::string title;
      if (!r.String("[Copyright]", &title)) return false;
      if (OtherRelease(title, versionTitle)) {
        if (ui) ui->MessageBox(kVersionWarning, "Project error", MsgIcon::Stop, MsgButtons::OK);
        // Affects the sounds read from here on, which is why the title has to stand before the
        // first "[Sound]".
        mismatch = true;
      }
    } else if (line == "[Description]") {
      if (!r.String("[Description]", &out->description)) return false;
    } else if (line == "[Misc]") {
      const KeyReader keys[] = {
          {"Target", [&] { return r.Integer("Target", &p.Target); }},
          {"AddressSpace", [&] { return r.String("AddressSpace", &p.AddressSpace); }},
          {"BinaryOutput", [&] { return r.Bool("BinaryOutput", &p.BinaryOutput); }},
          {"UseQZL", [&] { return r.Bool("UseQZL", &p.UseQZL); }},
          {"UseQZW", [&] { return r.Bool("UseQZW", &p.UseQZW); }},
          {"LinkAddressBottom", [&] { return r.String("LinkAddressBottom", &p.LinkAddressBottom); }},
          {"LinkAddressTop", [&] { return r.String("LinkAddressTop", &p.LinkAddressTop); }},
          {"DeleteQZBFiles", [&] { return r.Bool("DeleteQZBFiles", &p.DeleteQZBFiles); }},
          {"SizePrefix", [&] { return r.Bool("SizePrefix", &p.SizePrefix); }},
          {"PointerTable", [&] { return r.Bool("PointerTable", &p.PointerTable); }},
          {"DataRSEG", [&] { return r.Bool("DataRSEG", &p.DataRSEG); }},
          {"TopDown", [&] { return r.Bool("TopDown", &p.TopDown); }},
          {"IncludeReserve", [&] { return r.Bool("IncludeReserve", &p.IncludeReserve); }},
          {"IncludeTemplates", [&] { return r.Bool("IncludeTemplates", &p.IncludeTemplates); }},
          {"IncludeMessaging", [&] { return r.Bool("IncludeMessaging", &p.IncludeMessaging); }},
          {"NumReserve", [&] { return r.Integer("NumReserve", &p.NumReserve); }},
          {"NumTemplates", [&] { return r.Integer("NumTemplates", &p.NumTemplates); }},
          {"AlignSize", [&] { return r.Integer("AlignSize", &p.AlignSize); }},
          {"IncludeSync", [&] { return r.Bool("IncludeSync", &p.IncludeSync); }},
      };
      if (!ReadKeys(r, keys, "[EndMisc]")) return false;
      // Filled in after the whole section, because the default depends on the target and the keys
      // may come in either order.
      if (p.AddressSpace.empty()) p.AddressSpace = DefaultAddressSpace(p.Target);
    } else if (line == "[Instrument]") {
      out->instruments.Append(InstrumentEntry{});
      // The list counts from 1, so the entry at Count() is the one just appended. The reference is
      // used up to the end of this section, with no further append in between.
      InstrumentEntry& in = out->instruments[out->instruments.Count()];
      while (!r.AtEnd()) {
        const std::string key = r.NextLine();
        if (key == "[EndInstrument]") break;
        if (key == "Checked") {
          if (!r.Bool("Checked", &in.Checked)) return false;
        } else if (key == "Standard") {
          if (!r.Bool("Standard", &in.Standard)) return false;
        } else if (key == "Path") {
          std::string stored;
          if (!r.String("Path", &stored)) return false;
          in.Path = ResolveProjectPath(folder, stored);
        }
      }
    } else if (line == "[Sound]") {
      out->sounds.Append(SoundEntry{});
      SoundEntry& s = out->sounds[out->sounds.Count()];
      // Reads a stored path and resolves it against the project's folder; the field is left alone
      // when reading fails.
      auto path = [&](const char* key, std::string* field) {
        std::string stored;
        if (!r.String(key, &stored)) return false;
        *field = ResolveProjectPath(folder, stored);
        return true;
      };
      // Built anew for each sound, because the readers hold a reference to this entry.
      const KeyReader keys[] = {
          {"Handle",
           [&] {
             if (!r.Integer("Handle", &s.Handle)) return false;
             // Keeps nextHandle one above the largest handle read: from 1, the handles 3, 7 and 5
             // take it to 4, then to 8, and then leave it. The largest 32-bit handle is refused
             // because adding one would overflow.
             if (s.Handle >= out->nextHandle) {
               if (s.Handle == INT32_MAX) return r.Fail("sound handle " + std::to_string(s.Handle) + " is too large.");
               out->nextHandle = s.Handle + 1;
             }
             return true;
           }},
          {"Version", [&] { return r.Integer("Version", &s.Version); }},
          {"SrcName", [&] { return path("SrcName", &s.SrcName); }},
          {"SrcSampleRate", [&] { return r.Integer("SrcSampleRate", &s.SrcSampleRate); }},
          {"SrcSize", [&] { return r.Integer("SrcSize", &s.SrcSize); }},
          {"SrcDateTime", [&] { return r.Date("SrcDateTime", &s.SrcDateTime); }},
          {"Type", [&] { return r.Integer("Type", &s.Type); }},
          {"Checked", [&] { return r.Bool("Checked", &s.Checked); }},
          {"LabelName", [&] { return r.String("LabelName", &s.LabelName); }},
          {"SubLabel", [&] { return r.Integer("SubLabel", &s.SubLabel); }},
          {"CmpCurrent",
           [&] {
             if (!r.Bool("CmpCurrent", &s.CmpCurrent)) return false;
             // Files compressed by another release count as out of date whatever the project file
             // says.
             if (mismatch) s.CmpCurrent = false;
             return true;
           }},
          {"CmpName", [&] { return path("CmpName", &s.CmpName); }},
          {"CmpSeconds", [&] { return r.Float("CmpSeconds", &s.CmpSeconds); }},
          {"CmpSize", [&] { return r.Integer("CmpSize", &s.CmpSize); }},
          {"CmpBPS", [&] { return r.Float("CmpBPS", &s.CmpBPS); }},
          {"CmpType",
           [&] {
             std::string stored;
             if (!r.String("CmpType", &stored)) return false;
             s.CmpType = RestoredMethod(stored, s.CmpRate);
             return true;
           }},
          {"CmpRate",
           [&] {
             if (!r.Integer("CmpRate", &s.CmpRate)) return false;
             ApplyRate(s);
             return true;
           }},
          {"Volume", [&] { return r.Integer("Volume", &s.Volume); }},
          {"SimName", [&] { return path("SimName", &s.SimName); }},
          {"SyncName", [&] { return path("SyncName", &s.SyncName); }},
          {"LogName", [&] { return path("LogName", &s.LogName); }},
          {"DynRangeCmp", [&] { return r.Integer("DynRangeCmp", &s.DynRangeCmp); }},
          {"SilThresholding", [&] { return r.Bool("SilThresholding", &s.SilThresholding); }},
          {"Normalize", [&] { return r.Bool("Normalize", &s.Normalize); }},
          {"LTPEnable", [&] { return r.Bool("LTPEnable", &s.LTPEnable); }},
          {"PostFilterEnable", [&] { return r.Bool("PostFilterEnable", &s.PostFilterEnable); }},
          {"Preemphasis", [&] { return r.Integer("Preemphasis", &s.Preemphasis); }},
          {"Deemphasis", [&] { return r.Integer("Deemphasis", &s.Deemphasis); }},
          {"Comment", [&] { return r.String("Comment", &s.Comment); }},
      };
      if (!ReadKeys(r, keys, "[EndSound]")) return false;
    }
  }
  // Covers a file without a "[Misc]" section, where the default inside the loop was not reached.
  if (p.AddressSpace.empty()) p.AddressSpace = DefaultAddressSpace(p.Target);
  return true;
}

// ---------------------------------------------------------------- files

namespace {

std::string SystemError(const std::string& path, int errnum) {
  return path + ": " + std::strerror(errnum);
}

// One write call may take fewer bytes than asked, so the loop goes on from where it stopped. An
// interrupted call is repeated and not counted as a failure.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = SystemError(path, errno);
    return false;
  }
  struct stat st;
  // Opening a directory for reading succeeds on POSIX systems, so it is caught here and reported
  // as such.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    *err = SystemError(path, EISDIR);
    return false;
  }
  bytes->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = SystemError(path, errno);
      ::close(fd);
      return false;
    }
    // A read of zero bytes is the end of the file; shorter reads before that are simply appended.
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

// Writes the text to a temporary file and renames it over the target, so the old project stays
// whole until the new one is complete. On failure the temporary file is removed and *err names the
// project path.
bool WriteProjectFile(const BuilderState& state, const std::string& path, std::string* err) {
  const std::string bytes = FormatProjectFile(state);
  // Beside the old file, so the rename stays within one file system.
  std::string tmp = path + ".XXXXXX";
  // mkstemp writes the chosen name into its argument, so it needs a buffer of its own that ends in
  // a zero byte.
  std::vector<char> tmpl(tmp.begin(), tmp.end());
  tmpl.push_back('\0');
  int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    *err = SystemError(path, errno);
    return false;
  }
  tmp = tmpl.data();
  // The new file keeps the old one's permissions, or gets the usual ones.
  struct stat old;
  mode_t mode;
  if (stat(path.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    // The mask can be read just by setting it, so it is set to 0 and put back at once. A mask of
    // 022 gives the mode 0644.
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // mkstemp creates the file with access for the owner alone, hence the fchmod. The fsync comes
  // before the rename, so the project's name does not pass to data that has not reached the disk.
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
  // Taken at once, because the close below may change errno. A failing close replaces it just when
  // the steps before it succeeded, so the first error is the one reported.
  int errnum = errno;
  if (::close(fd) != 0 && ok) ok = false, errnum = errno;
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false, errnum = errno;
  if (!ok) {
    ::unlink(tmp.c_str());
    *err = SystemError(path, errnum);
  }
  return ok;
}

bool WriteProject(Builder& b) {
  std::string err;
  if (WriteProjectFile(b.st, b.st.Project.ProjectFile, &err)) return true;
  b.ui.Main().SetMousePointer(MousePointer::Default);
  b.ui.MessageBox("Error saving the project!\n" + err, "Save project", MsgIcon::Stop, MsgButtons::OK);
  // Marks the project as changed, so that leaving it brings up the question about saving.
  b.st.Project.ProjectModified = true;
  return false;
}

bool ReadProject(Builder& b, const std::string& path) {
  std::string bytes, err;
  // Parsing fills this separate object, so a file that cannot be read or parsed leaves the sounds,
  // instruments and settings of the open project as they were.
  ProjectFileContents got;
  bool ok = ReadWholeFile(path, &bytes, &err);
  if (ok) {
    // On success the hourglass stays on for the caller's further work; OpenProject sets the
    // pointer back.
    b.ui.Main().SetMousePointer(MousePointer::Hourglass);
    ok = ParseProjectFile(DecodeProjectText(bytes), path, b.st.VersionTitle, &b.ui, &got, &err);
  }
  if (!ok) {
    b.ui.Main().SetMousePointer(MousePointer::Default);
    b.ui.MessageBox("Error loading the project!\n" + err, "Load project", MsgIcon::Stop, MsgButtons::OK);
    b.soundList.FillSoundList();
    return false;
  }
  BuilderState& st = b.st;
  ProjectState& p = st.Project;
  ProjectState settings = got.settings;
  settings.ProjectFile = path;
  settings.ProjectModified = false;
  settings.BuildNeeded = true;
  // Downloaded and LastProject are not in the project file, so they are carried over before the
  // settings are replaced as a whole.
  settings.Downloaded = p.Downloaded;
  settings.LastProject = p.LastProject;
  p = settings;
  UpdateRecentFiles(b, path);
  st.Sounds = std::move(got.sounds);
  st.Instruments = std::move(got.instruments);
  st.Description = std::move(got.description);
  // Already above the handles in the file, so sounds added later do not repeat one of them.
  st.NextHandle = got.nextHandle;
  ShowProjectText(b);
  return true;
}

}  // namespace builder
