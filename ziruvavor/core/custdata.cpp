/*
 * Gathers the built outputs lying beside a list of projects and packs them into one downloadable
 * file with an external tool. The project list holds the order and the selection, and the build
 * turns that order into a response file of headers followed by modules, runs the tool on it and
 * reads the resulting header back as result rows. File times decide whether an output counts as
 * current. The temporary base name is shared by the response file and the tool's results, and it
 * is kept between builds until the files are deleted.
 */
#include "custdata.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "savefile.h"

namespace fs = std::filesystem;

namespace zv {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Both searches fail together on a blank string, so testing the first is enough.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string TrimLeft(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a);
}

// The line feed is part of the result, so joined paths form the response file's one-path-per-line
// list, and the quotes keep a path with blanks in one piece.
std::string Quoted(const fs::path& p) { return "\"" + p.string() + "\"\n"; }

bool ReadText(const fs::path& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

// Splitting at the line feed leaves a carriage return at the end of CRLF lines; the trim removes
// it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) lines.push_back(Trim(line));
  return lines;
}

// Whether `output` exists and is at least as new as `than`.
bool Fresh(const fs::path& output, const fs::path& than) {
  std::error_code e1, e2;
  auto a = fs::last_write_time(output, e1), b = fs::last_write_time(than, e2);
  // Equal times count as fresh, since an output written within the clock's resolution has the same
  // time as its source. A missing file sets an error code and so is never fresh.
  return !output.empty() && !e1 && !e2 && a >= b;
}

bool Exists(const fs::path& p) {
  std::error_code e;
  return !p.empty() && fs::is_regular_file(p, e);
}

}  // namespace

ProjectKind KindOf(const std::string& path) {
  std::string ext = Lower(fs::path(path).extension().string());
  if (ext == ".qxp") return ProjectKind::Sound;
  if (ext == ".kelvane") return ProjectKind::Vocabulary;
  if (ext == ".amc") return ProjectKind::Combined;
  return ProjectKind::None;
}

int ProjectImage(ProjectKind kind) {
  switch (kind) {
    case ProjectKind::Sound: return 4;
    case ProjectKind::Vocabulary: return 5;
    default: return 0;
  }
}

bool ProjectList::HasSound() const {
  return std::any_of(rows.begin(), rows.end(), [](const Project& p) { return p.kind == ProjectKind::Sound; });
}

// Once a sound project is listed its file type disappears from the filter, in step with Add, which
// refuses a second one.
std::string ProjectList::ImportFilter() const {
  if (HasSound())
    return "All Supported Files (*.amc *.kelvane);;Velloran Project (*.kelvane);;"
           "Acoustic Model Combiner Project (*.amc)";
  return "All Supported Files (*.qxp *.amc *.kelvane);;Sonaplex Project (*.qxp);;Velloran Project (*.kelvane);;"
         "Acoustic Model Combiner Project (*.amc)";
}

// Returns false, with the list and selection unchanged, for an unknown extension, a second sound
// project or a file already listed. Otherwise the new row goes last and becomes the selected one.
bool ProjectList::Add(const std::string& path) {
  ProjectKind kind = KindOf(path);
  if (kind == ProjectKind::None || (kind == ProjectKind::Sound && HasSound())) return false;
  // The same file is the same project however it is spelled; two names that
  // differ only in case are two files here.
  std::error_code e;
  // "./a.amc" and "a.amc" resolve to the same path. The weak form also accepts a path whose last
  // parts don't exist.
  fs::path canon = fs::weakly_canonical(path, e);
  for (const Project& p : rows) {
    std::error_code e2;
    if (fs::weakly_canonical(p.path, e2) == canon) return false;
  }
  std::string name = fs::path(path).stem().string();
  // The upper-case name is for showing. Build takes the spelling from the path again, because
  // output files are named after it.
  for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  rows.push_back({name, path, kind});
  selected = static_cast<int>(rows.size()) - 1;
  return true;
}

// The selection keeps its index and so moves to the row that followed. Removing the last of three
// rows changes it from 2 to 1, and removing the only row gives -1, which stands for no selection.
void ProjectList::Remove() {
  if (selected < 0 || selected >= static_cast<int>(rows.size())) return;
  rows.erase(rows.begin() + selected);
  if (selected >= static_cast<int>(rows.size())) selected = static_cast<int>(rows.size()) - 1;
}

// The selection follows the moved row, so repeated calls carry the same project upward until it is
// first.
void ProjectList::MoveUp() {
  if (selected <= 0 || selected >= static_cast<int>(rows.size())) return;
  std::swap(rows[static_cast<size_t>(selected)], rows[static_cast<size_t>(selected - 1)]);
  --selected;
}

void ProjectList::MoveDown() {
  if (selected < 0 || selected + 1 >= static_cast<int>(rows.size())) return;
  std::swap(rows[static_cast<size_t>(selected)], rows[static_cast<size_t>(selected + 1)]);
  ++selected;
}

// "#define SND_BEEP 3" gives the row {8, "3", "SND_BEEP"}, and "// Sound table" gives {4, "#",
// "Sound table"}. Comments and defines with other beginnings are dropped. The "#" in place of an
// index marks a heading, which ExportHeader relies on to write it back as a comment.
std::vector<ResultRow> ParseBuiltHeader(const std::string& text) {
  std::vector<ResultRow> rows;
  for (const std::string& line : Lines(text)) {
    if (line.rfind("//", 0) == 0) {
      std::string rest = TrimLeft(line.substr(2));
      if (rest.rfind("Sound", 0) == 0) rows.push_back({4, "#", rest});
      else if (rest.rfind("Gramm", 0) == 0) rows.push_back({0, "#", rest});
    } else if (line.rfind("#define", 0) == 0 && line.size() > 8) {
      std::string rest = TrimLeft(line.substr(8));
      size_t gap = rest.find_first_of(" \t");
      std::string name = rest.substr(0, gap);
      // Everything after the gap is the value, and a name without one gets an empty value.
      std::string value = gap == std::string::npos ? std::string() : TrimLeft(rest.substr(gap));
      if (name.empty()) continue;
      if (name.rfind("SND_", 0) == 0) rows.push_back({8, value, name});
      else if (name.rfind("WS", 0) == 0) rows.push_back({5, value, name});
    }
  }
  return rows;
}

std::vector<std::string> CombinedGrammarNames(const std::string& text) {
  std::vector<std::string> names;
  for (const std::string& line : Lines(text)) {
    if (line.empty()) continue;
    // Either separator ends a folder: a name never leads into one.
    size_t slash = line.find_last_of("\\/");
    std::string g = slash == std::string::npos ? line : line.substr(slash + 1);
    size_t dot = g.find_last_of('.');
    // A dot in first place is not taken as the start of an extension, so the name can't become
    // empty through the cut.
    if (dot != std::string::npos && dot > 0) g = g.substr(0, dot);
    names.push_back(g);
  }
  return names;
}

bool ExportHeader(const std::vector<ResultRow>& rows, const std::string& path, int* err) {
  // The first pass finds the longest name so that the second can align the values. With SND_A and
  // SND_LONG the width is 8, and SND_A gets three blanks of padding before the separating one.
  size_t width = 0;
  for (const ResultRow& r : rows)
    if (r.index != "#") width = std::max(width, r.label.size());
  std::string text;
  for (const ResultRow& r : rows) {
    if (r.index == "#") {
      text += "// " + r.label + "\n";
    } else {
      std::string name = r.label;
      name.resize(std::max(width, name.size()), ' ');
      text += "#define " + name + " " + r.index + "\n";
    }
  }
  return SaveWholeFile(path, text, err);
}

// The exact spelling wins; otherwise the first entry that matches without regard to case is taken,
// in whatever order the folder lists them. An empty path means not found, which Fresh and Exists
// both treat as missing.
fs::path FindOutput(const fs::path& folder, const std::string& name) {
  if (Exists(folder / name)) return folder / name;
  std::error_code e;
  std::string want = Lower(name);
  for (fs::directory_iterator it(folder, e), end; !e && it != end; it.increment(e))
    if (Lower(it->path().filename().string()) == want && it->is_regular_file(e)) return it->path();
  return {};
}

// Old build files go first, because the deletion needs the old base name. The last four characters
// are cut from the reserved name, so it must end in an extension of that length including its dot.
bool CustomData::NewBase() {
  DeleteBuildFiles();
  std::string made;
  if (!ReserveTempFile("snd", &made)) return false;
  base_ = made.substr(0, made.size() - 4);
  return true;
}

void CustomData::DeleteBuildFiles() {
  if (base_.empty()) return;
  fs::path base(base_);
  // The dot belongs to the comparison: without it, the base "snd1" would also match files of
  // "snd12".
  std::string stem = base.filename().string() + ".";
  std::error_code e;
  for (fs::directory_iterator it(base.parent_path(), e), end; !e && it != end; it.increment(e)) {
    std::string n = it->path().filename().string();
    std::error_code ignored;
    if (n.rfind(stem, 0) == 0 && it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
  base_.clear();
}

// kStale means an output is missing or older than its project and `force` was not set; the caller
// can repeat the call with it. With `force`, old outputs are used and missing ones are left out.
// Earlier results are cleared first, so after a failure there is no download file. An empty list
// succeeds without producing one.
int CustomData::Build(const std::vector<Project>& projects, bool force, const BuildHost& host) {
  downloadFile_.clear();
  results_.clear();
  error_ = {};
  if (projects.empty()) return kOk;
  auto status = [&](const std::string& s) {
    if (host.status) host.status(s);
  };
  std::string headers, modules;
  // A vocabulary grammar's pairs beside `folder`; false when stale and not forced.
  auto grammar = [&](const fs::path& folder, const std::string& name, const fs::path& against) {
    // The trigger pair is optional and its age isn't checked; its header is added only together
    // with its module. The command module below is the one that decides whether the grammar is
    // current.
    fs::path trigMco = FindOutput(folder, "trig_kelvaneGram_" + name + ".mco");
    fs::path trigH = FindOutput(folder, "trig_kelvaneApp_" + name + ".h");
    if (!trigMco.empty()) {
      if (!trigH.empty()) headers += Quoted(trigH);
      modules += Quoted(trigMco);
    } else {
      status("Could not find a trigger grammar.");
    }
    fs::path commMco = FindOutput(folder, "comm_kelvaneGram_" + name + ".mco");
    fs::path commH = FindOutput(folder, "comm_kelvaneApp_" + name + ".h");
    if (!Fresh(commMco, against)) {
      status("Could not find a freshly built command grammar.");
      if (!force) return false;
    }
    if (!commH.empty()) headers += Quoted(commH);
    if (!commMco.empty()) modules += Quoted(commMco);
    return true;
  };
  auto model = [&](const fs::path& folder, const std::string& name, const fs::path& against) {
    fs::path net = FindOutput(folder, "kelvaneNet_" + name + ".mco");
    if (!Fresh(net, against)) {
      status("Could not find a freshly built acoustic model.");
      if (!force) return false;
    }
    if (!net.empty()) modules += Quoted(net);
    return true;
  };
  // No builder is started in this loop: it looks for outputs that already exist and collects their
  // paths. The list's order becomes the order within the headers and within the modules.
  for (const Project& p : projects) {
    if (host.header) host.header("Processing project \"" + p.name + "\"...");
    fs::path path(p.path), folder = path.parent_path();
    std::string name = path.stem().string();  // the project's own spelling
    switch (p.kind) {
      case ProjectKind::Sound: {
        status("Running sound table builder...");
        fs::path mco = FindOutput(folder, name + ".mco"), h = FindOutput(folder, name + ".h");
        if (!Fresh(mco, path)) {
          status("Could not find a freshly built sound table.");
          if (!force) return kStale;
        }
        if (!h.empty()) headers += Quoted(h);
        if (!mco.empty()) modules += Quoted(mco);
        break;
      }
      case ProjectKind::Vocabulary:
        status("Running single grammar builder...");
        if (!grammar(folder, name, path)) return kStale;
        if (!model(folder, name, path)) return kStale;
        break;
      case ProjectKind::Combined: {
        status("Running combined grammar builder...");
        if (!model(folder, name, path)) return kStale;
        std::string text;
        if (!ReadText(path, &text)) {
          status("Could not open the file.");
          return kFailed;
        }
        // The grammars are looked up beside the combined project, whatever folder its lines name,
        // and their age is measured against the combined project file.
        for (const std::string& g : CombinedGrammarNames(text))
          if (!grammar(folder, g, path)) return kStale;
        break;
      }
      case ProjectKind::None: break;
    }
  }
  if (base_.empty() && !NewBase()) {
    status("Could not run sound table builder.");
    error_ = {BuildError::System, errno};
    return kFailed;
  }
  std::string rsp = base_ + ".rsp";
  {
    // The inner block closes the file before its time is read and the tool opens it. The explicit
    // flush brings out write errors, such as a full disk, while they can still be reported.
    std::ofstream out(rsp, std::ios::binary | std::ios::trunc);
    if (!out || !(out << "-o " << Quoted(base_) << headers << modules) || !out.flush()) {
      status("Could not run sound table builder.");
      error_ = {BuildError::System, errno ? errno : EIO};
      return kFailed;
    }
  }
  if (host.header) host.header("Building custom data ...");
  // Fresh output is judged against the response file's own time, from the
  // same clock as the output's.
  std::error_code e;
  auto noted = fs::last_write_time(rsp, e);
  // Unlike the status and header callbacks, run is called without a test, so the host must provide
  // it.
  ToolRun run = host.run({(fs::path(appFolder_) / "custpack").string(), "@" + rsp});
  // Cancelling is tested first, so that it is reported as such whatever the other fields of the
  // run say.
  if (run.cancelled) {
    error_ = {BuildError::Cancelled, ECANCELED};
    return kFailed;
  }
  if (!run.ran) {
    status("Custom data builder failed or not found.");
    error_ = {BuildError::System, run.error};
    return kFailed;
  }
  if (run.exitCode != 0) {
    error_ = {BuildError::ExitCode, run.exitCode};
    return kFailed;
  }
  fs::path hex = base_ + ".hex";
  // The base name is reused between builds, so a .hex file may remain from an earlier one. A time
  // before the response file's gives it away.
  if (!Exists(hex) || fs::last_write_time(hex, e) < noted) {
    status("Custom data build failed, no output file.");
    return kFailed;
  }
  std::string text;
  if (!ReadText(base_ + ".h", &text)) {
    status("Could not open processed user data.");
    return kFailed;
  }
  results_ = ParseBuiltHeader(text);
  status("Custom data built successfully.");
  // Set as the last step, so a path here means that the tool succeeded and its header was read.
  downloadFile_ = hex.string();
  return kOk;
}

}  // namespace zv
