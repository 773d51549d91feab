/*
 * Runs the external music tools that turn a MIDI song or a voice-over sample into an encoded
 * source, a simulation wave and a log. PlanMusic copies what the tools need out of the project
 * into a MusicJob, RunMusicJob works from that job alone, and CommitMusic finds the sound again by
 * its handle and stores the figures. EncodeOne takes these three steps in order inside one leased
 * work folder. A tool counts as successful when its output file exists, so old outputs have to be
 * deleted before it starts. The remaining functions open a finished file in the text viewer or
 * collect note usage lines from the logs.
 */
#include "musicencode.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "builder.h"
#include "instruments.h"
#include "numtext.h"
#include "process/process.h"
#include "runner.h"
#include "soundlabels.h"

namespace builder {

namespace fs = std::filesystem;

namespace {

// Carries its own line break, and Log adds another, so an empty line follows each row of dashes.
const std::string kSeparator = std::string(30, '-') + "\n";

// The error code overload does not throw, so a file that is already gone is no failure.
void Remove(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Searching backwards from position 0 can match at the start only, so the rest of a long line is
// not scanned.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Clamps before the cast, because converting a double outside the int32_t range is undefined: 3e9
// becomes 2147483647, while 2.5 is rounded to 2.
int32_t WholeNumber(double v) {
  return static_cast<int32_t>(RoundHalfEven(std::fmin(std::fmax(v, -2147483648.0), 2147483647.0)));
}

// One run of one job. It keeps references to the job and the hooks, so both must outlive it;
// RunMusicJob creates it and runs it within a single expression.
class MusicChain {
 public:
  MusicChain(const MusicJob& job, const ChainHooks& hooks) : job_(job), hooks_(hooks), dir_(job.folder) {}

  // Clears the outputs before the tools start, so that a later existence check cannot be satisfied
  // by the previous encoding's files.
  MusicResult Run() {
    for (const std::string& old : job_.stale) Remove(old);
    for (const std::string* f : {&job_.simName, &job_.cmpName, &job_.logName}) Remove(*f);
    MusicResult r = job_.midi ? Midi() : VoiceOver();
    if (!r.current) {
      // Nothing under the sound's names may look like a finished encoding.
      for (const std::string* f : {&job_.simName, &job_.cmpName, &job_.logName}) Remove(*f);
    }
    return r;
  }

 private:
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  bool Has(const char* name) const { return FileExists(Path(name)); }
  void Status(const std::string& s) const { hooks_.status(s); }
  // Writes to the same "_tmp.log" that Tool names in its commands, so headings and separators land
  // between the tools' output.
  bool Log(const std::string& text) const { return AppendLine(text, Path("_tmp.log")); }

  // Gives no result back; the callers look for the tool's output file instead.
  void Tool(std::vector<std::string> args) const {
    RunCommand(Command{std::move(args), job_.folder, "_tmp.log"}, kRunLogged, hooks_.pump);
  }

  bool Copy(const std::string& from, const std::string& to) const {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
  }

  // The song passes through four tools: ScoreCast makes "_tmp.mca" from the MIDI copy, TuneList
  // lists it in "_tmp.txt", BankMold builds the instrument bank "_tmp2.mca" from the zone and
  // usage lists, and TuneRender joins both into the final files. Each early return leaves
  // `current` false, which makes Run delete the outputs.
  MusicResult Midi() {
    MusicResult r;
    // The names are the same for every job, so a leftover "_tmp.mca" would make a failed ScoreCast
    // look successful.
    for (const char* f : {"_tmp.mid", "_tmp.mca", "_tmp.log", "_tmp.txt", "_tmp.lst", "_tmp2.mca", "_tmp.cmd",
                          "_tmp.wav", "_tmp.use", "sim.wav", "song.mca"})
      Remove(dir_ / f);
    if (!Log("Encoding MIDI file " + job_.srcName + "\n") || !Log(kSeparator)) return r;
    if (!Copy(job_.srcName, Path("_tmp.mid"))) return r;
    Status("   ScoreCast ...");
    Tool({"scorecast", "_tmp.mid", "_tmp.mca", "#label#", "-v"});
    if (!Has("_tmp.mca")) {
      Status("ScoreCast failed!");
      return r;
    }
    if (!Log(kSeparator)) return r;
    Status("   TuneList ...");
    Tool({"tunelist", "_tmp.mca"});
    if (!Has("_tmp.txt")) {
      Status("TuneList failed!");
      return r;
    }
    // The listing has to reach the log, since ScanMusicLog later reads the note usage from the
    // sound's log file.
    if (!AppendFile(Path("_tmp.txt"), Path("_tmp.log"))) return r;
    // Tests for an empty instrument list, not for an empty selection: with instruments present but
    // none checked, the chain goes on with an empty "_tmp.lst".
    if (job_.noInstruments) {
      Status("Error: no instruments selected!");
      r.box = "Error encoding MIDI file:\nNo instruments selected.  Select instruments using Music\\Instruments menu.";
      return r;
    }
    if (!WriteZoneList(&r)) return r;
    {
      // The inner block closes the stream before BankMold starts; otherwise the line could still
      // sit in this process's buffer.
      std::ofstream use(Path("_tmp.use"), std::ios::binary | std::ios::trunc);
      use << "_tmp.txt\n";
      if (!use) return r;
    }
    if (!Log(kSeparator)) return r;
    Status("   BankMold ...");
    Tool({"bankmold", "_tmp.lst", "_tmp2", "#label#", "-u", "_tmp.use"});
    if (!Has("_tmp2.mca")) {
      Status("BankMold failed!");
      return r;
    }
    // Outputs whose names the argument file cannot carry are written here
    // and copied to their names afterwards.
    const bool simHere = !FitsOptionFile(job_.simName), cmpHere = !FitsOptionFile(job_.cmpName);
    {
      // The quotes keep an output path with blanks in one piece. As above, leaving the block
      // closes the file before the tool reads it.
      std::ofstream cmd(Path("_tmp.cmd"), std::ios::binary | std::ios::trunc);
      cmd << "-s _tmp.mca\n-i _tmp2.mca\n-o \"" << (simHere ? "sim.wav" : job_.simName) << "\"\n-a _tmp.log\n-n \""
          << (cmpHere ? "song.mca" : job_.cmpName) << "\"\n-v 8\n";
      if (!cmd) return r;
    }
    if (!Log(kSeparator)) return r;
    Status("   TuneRender ...");
    Tool({"tunerender", "@_tmp.cmd"});
    // A missing "sim.wav" is passed over here, so that the existence test below reports it as a
    // TuneRender failure.
    if (simHere && Has("sim.wav") && !Copy(Path("sim.wav"), job_.simName)) return r;
    if (cmpHere && Has("song.mca") && !Copy(Path("song.mca"), job_.cmpName)) return r;
    if (!FileExists(job_.cmpName) || !FileExists(job_.simName)) {
      Status("TuneRender failed!");
      return r;
    }
    if (!Copy(Path("_tmp.log"), job_.logName)) return r;
    std::vector<double> f;
    // The six figures are size, seconds, bps, errors, warnings and overflows, in that order. A log
    // without the results block yields six zeros and still counts as a current encoding.
    if (!ReadLogFigures(job_.logName, 6, &f)) return r;
    r.size = WholeNumber(f[0]);
    r.seconds = static_cast<float>(f[1]);
    r.bps = static_cast<float>(f[2]);
    const char* const what[] = {" errors: see log file", " warnings: see log file", " overflows: reduce channel volumes"};
    // Figures 3 to 5 pair with the three texts. They are reported but do not reject the result: a
    // count of 2 errors shows "2 errors: see log file" and the encoding still becomes current.
    for (int k = 0; k < 3; ++k) {
      const int32_t n = WholeNumber(f[static_cast<size_t>(3 + k)]);
      if (n > 0) Status(std::to_string(n) + what[k]);
    }
    r.current = true;
    return r;
  }

  // "_tmp.lst": the checked instruments' zone files, each checked first.
  bool WriteZoneList(MusicResult* r) {
    std::ofstream lst(Path("_tmp.lst"), std::ios::binary | std::ios::trunc);
    for (const ZoneRef& z : job_.zones) {
      std::string full = z.path;
      // Looked at for standard zones only, so a project with just its own instruments works
      // without the library folder. The zone's path itself is used as given.
      if (z.standard) {
        if (job_.library.empty() || !FolderExists(job_.library)) {
          Status("Cant find Tarnwick library!");
          r->box = "Error: path to Tarnwick library missing or incorrect.\nYou need to set the path to the library "
                   "using the File\\options menu.";
          return false;
        }
      } else if (!full.empty() && full[0] != '/') {
        // A relative path of a non-standard zone is taken from the program's folder, not from the
        // job folder the tools run in.
        full = BinFolder() + "/" + full;
      }
      // A quote or line break would change what the bank tool reads.
      if (full.find_first_of("\"\r\n") != std::string::npos || !FileExists(full)) {
        Status("Cannot find instrument!");
        r->box = "Error: cannot find instrument file:\n" + full;
        return false;
      }
      lst << '"' << full << "\"\n";
    }
    // Closing first flushes the buffer, so a write that fails at that point also turns the result
    // false.
    lst.close();
    return static_cast<bool>(lst);
  }

  // Needs a single tool, and reports failures through the status line alone: `box` stays empty.
  MusicResult VoiceOver() {
    MusicResult r;
    for (const char* f : {"_tmp.wav", "_tmp.mca", "_tmp.log", "_tmp2.wav"}) Remove(dir_ / f);
    if (!Log("Encoding Voice-Over file " + job_.srcName + "\n") || !Log(kSeparator)) return r;
    // This copy is where a missing voice-over source shows up, since PlanMusic checks the source
    // of MIDI sounds only.
    if (!Copy(job_.srcName, Path("_tmp.wav"))) {
      Status("Error: source file not found! Encoding failed.");
      return r;
    }
    std::vector<std::string> args = {"loopforge", "_tmp.wav", "_tmp.mca", "#label#", "-s", "_tmp2.wav"};
    for (std::string& o : LoopForgeOptions(job_.cmpType)) args.push_back(std::move(o));
    Status("   LoopForge ...");
    Tool(std::move(args));
    if (!Has("_tmp.mca")) {
      Status("LoopForge failed!");
      return r;
    }
    if (!Log(kSeparator)) return r;
    // The log is copied last, with the separator already in it, and the figures are then read from
    // that copy.
    if (!Copy(Path("_tmp.mca"), job_.cmpName) || !Copy(Path("_tmp2.wav"), job_.simName) ||
        !Copy(Path("_tmp.log"), job_.logName))
      return r;
    std::vector<double> f;
    if (!ReadLogFigures(job_.logName, 3, &f)) return r;
    r.size = WholeNumber(f[0]);
    r.seconds = static_cast<float>(f[1]);
    r.bps = static_cast<float>(f[2]);
    r.current = true;
    return r;
  }

  const MusicJob& job_;
  const ChainHooks& hooks_;
  fs::path dir_;
};

// `field` selects which of the sound's file names is opened. List row i stands for sound i, and
// the loop is bounded by both counts in case they differ.
void ShowFile(Builder& b, const std::string& title, std::string SoundEntry::*field) {
  const BuilderState& st = b.st;
  ListView& list = b.ui.FileList();
  int found = 0;
  for (int i = 1; i <= st.Sounds.Count() && i <= list.RowCount() && found == 0; ++i) {
    const int16_t type = st.Sounds[i].Type;
    if (list.Selected(i) && (type == kMidiSound || type == kVoiceOverSound)) found = i;
  }
  if (found == 0) {
    b.ui.MessageBox("No MIDI or Voice-Over sound selected", title, MsgIcon::Exclamation, MsgButtons::OK);
    return;
  }
  const SoundEntry& s = st.Sounds[found];
  if (!s.CmpCurrent) {
    b.ui.MessageBox("Encoding of the selected MIDI or Voice-Over file is not current", title, MsgIcon::Information,
                    MsgButtons::OK);
    return;
  }
  const std::string& file = s.*field;
  if (!FileExists(file)) return;
  plat::proc::StartOptions opts;
  opts.hidden = false;
  plat::proc::Process viewer;
  // This text is shown when no viewer is set, because Start is then not called and cannot replace
  // it.
  std::string err = "no text viewer was found";
  if (!st.TextViewer.empty() && viewer.Start({st.TextViewer, file}, opts, &err)) {
    // Lets the viewer run on after its Process object is gone.
    viewer.Detach();
    return;
  }
  b.ui.MessageBox("Error: unable to start the text viewer: " + err, title, MsgIcon::Exclamation, MsgButtons::OK);
}

// The lease lives to the end of the function, so the folder stays reserved through planning, the
// tools and the commit.
void EncodeOne(Builder& b, int index, const std::function<void(const std::string&)>& status) {
  const WorkLease lease;
  const std::optional<MusicJob> job = PlanMusic(b, index, lease.Folder(), status);
  if (!job) return;
  // MusicChain uses the status and pump hooks; the middle one answers false at every call. Pumping
  // keeps the windows responsive while a tool runs.
  ChainHooks hooks{status, [] { return false; }, [&b] { b.ui.PumpEvents(); }};
  CommitMusic(b, job->Handle, RunMusicJob(*job, hooks));
}

}  // namespace

bool ReadLogFigures(const std::string& log, int count, std::vector<double>* figures) {
  // Filled with zeros first, so the caller finds `count` entries whatever is returned.
  figures->assign(static_cast<size_t>(count), 0.0);
  std::ifstream in(log, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line))
    if (line.find("bytes in encoded file") != std::string::npos) break;
  if (!in) return true;
  for (int k = 0; k < count; ++k) {
    // The first figure comes from the line already found; each further one takes the next line.
    // "1200 bytes in encoded file" gives 1200.
    if (k > 0 && !std::getline(in, line)) return false;
    const double v = LeadingNumber(line);
    (*figures)[static_cast<size_t>(k)] = std::isfinite(v) ? v : 0.0;
  }
  return true;
}

bool AppendLine(const std::string& text, const std::string& file) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << text << '\n';
  out.close();
  return static_cast<bool>(out);
}

bool AppendFile(const std::string& source, const std::string& target) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  std::ofstream out(target, std::ios::binary | std::ios::app);
  out << '\n';
  std::string line;
  while (std::getline(in, line)) {
    // Drops the carriage return of CRLF text, so the log keeps plain line feeds.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out << line << '\n';
  }
  out.close();
  return static_cast<bool>(out);
}

// "8-BIT NL" gives -8 -i -u, "4-BIT LE" gives -4 -i and "8-BIT LO" gives -8 -a. Other codes, such
// as "LA", add nothing to the width.
std::vector<std::string> LoopForgeOptions(const std::string& cmpType) {
  std::vector<std::string> o = {!cmpType.empty() && cmpType[0] == '4' ? "-4" : "-8"};
  // The length test keeps the subtraction from wrapping round, which would make substr throw.
  const std::string code = cmpType.size() >= 2 ? cmpType.substr(cmpType.size() - 2) : "";
  if (code == "NL") {
    o.insert(o.end(), {"-i", "-u"});
  } else if (code == "LE") {
    o.push_back("-i");
  } else if (code == "LO") {
    o.push_back("-a");
  }
  return o;
}

std::optional<MusicJob> PlanMusic(Builder& b, int index, const std::string& folder,
                                  const std::function<void(const std::string&)>& status) {
  BuilderState& st = b.st;
  SoundEntry& s = st.Sounds[index];
  const bool midi = s.Type == kMidiSound;
  st.Project.ProjectModified = true;
  st.Project.BuildNeeded = true;
  std::error_code ec;
  fs::create_directories(SimFolder(st), ec);
  fs::create_directories(CmpFolder(st), ec);
  status((midi ? "Encoding MIDI file " : "Encoding Voice-Over file ") + s.SrcName + "...");
  // Must come before RetireSound, so that a missing source leaves the sound's names untouched; the
  // project flags are already set by then.
  if (midi && !FileExists(s.SrcName)) {
    status("Error: source file not found! Encoding failed.");
    return std::nullopt;
  }
  MusicJob job;
  // Called while the sound still holds its old names, which are overwritten just below. Run
  // deletes the returned files first.
  job.stale = RetireSound(b, index);
  s.SimName = SimFileName(st, index);
  s.LogName = LogFileName(st, index);
  // Swaps the last three characters, so "song.log" becomes "song.mca"; the log name must end in a
  // three-letter extension.
  s.CmpName = s.LogName.substr(0, s.LogName.size() - 3) + "mca";
  job.Handle = s.Handle;
  job.midi = midi;
  job.srcName = s.SrcName;
  job.cmpType = s.CmpType;
  job.folder = folder;
  job.cmpName = s.CmpName;
  job.simName = s.SimName;
  job.logName = s.LogName;
  // Instruments are copied into the job, so that the run itself never looks at the project.
  if (midi) {
    job.noInstruments = st.Instruments.Empty();
    for (const InstrumentEntry& in : st.Instruments)
      if (in.Checked) job.zones.push_back(ZoneRef{in.Standard, InstrumentFile(st, in)});
    job.library = st.TechLibraryPath;
  }
  return job;
}

MusicResult RunMusicJob(const MusicJob& job, const ChainHooks& hooks) { return MusicChain(job, hooks).Run(); }

void CommitMusic(Builder& b, int32_t handle, const MusicResult& result) {
  if (!result.box.empty()) b.ui.MessageBox(result.box, kMidiBoxTitle, MsgIcon::Stop, MsgButtons::OK);
  // Looked up by handle after the run and the box, because events handled meanwhile may have moved
  // or removed the sound. 0 means it is gone, and the results are dropped.
  const int index = FindHandle(b.st, handle);
  if (index == 0 || !result.current) return;
  SoundEntry& s = b.st.Sounds[index];
  s.CmpSize = result.size;
  s.CmpSeconds = result.seconds;
  s.CmpBPS = result.bps;
  s.CmpCurrent = true;
  b.soundList.RefreshSoundRow(index);
}

void EncodeMidiSound(Builder& b, int index, const std::function<void(const std::string&)>& status) {
  EncodeOne(b, index, status);
}

void EncodeVoiceOverSound(Builder& b, int index, const std::function<void(const std::string&)>& status) {
  EncodeOne(b, index, status);
}

void ShowLogFile(Builder& b) { ShowFile(b, "View Log File", &SoundEntry::LogName); }
void ShowEncodedFile(Builder& b) { ShowFile(b, "View Encoded File", &SoundEntry::CmpName); }

// On false, the list file may already hold lines from earlier sounds.
bool ScanMusicLog(const BuilderState& st, const std::string& listFile) {
  std::ofstream out(listFile, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  for (const SoundEntry& s : st.Sounds) {
    if (!s.Checked || s.Type != kMidiSound) continue;
    std::ifstream in(s.LogName, std::ios::binary);
    if (s.LogName.empty() || !FileExists(s.LogName) || !in) return false;
    std::string line;
    bool banner = false;
    while (std::getline(in, line))
      if (StartsWith(line, "TUNELIST")) {
        banner = true;
        break;
      }
    // A banner that ends the log counts as no section.
    if (!banner || in.peek() == std::char_traits<char>::eof()) return false;
    // The section ends at the "BANKMOLD" line or at the end of the log.
    while (std::getline(in, line) && !StartsWith(line, "BANKMOLD")) {
      if (!StartsWith(line, "INST")) continue;
      out << line << '\n';
      // Copied without a look at its contents, so this line can neither start a new entry nor end
      // the section.
      if (std::getline(in, line)) out << line << '\n';
    }
  }
  out.close();
  return static_cast<bool>(out);
}

}  // namespace builder
