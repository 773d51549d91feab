#include "compressone.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "builder.h"
#include "housekeeping.h"
#include "labels.h"
#include "numtext.h"
#include "outside.h"
#include "runner.h"
#include "soundlabels.h"
#include "volume.h"

namespace builder {

namespace fs = std::filesystem;

namespace {

// A file done with on the side thread is emptied there at once.
thread_local bool onSideThread = false;

void Remove(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Moves `from` to `to` so that `to` never exists half written: renamed where
// both are on one file system, else copied beside `to` and renamed there.
bool PlaceFile(const fs::path& from, const std::string& to) {
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) return false;
  fs::rename(from, to, ec);
  if (!ec) return true;
  const std::string part = to + ".part";
  fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    Remove(part);
    return false;
  }
  fs::rename(part, to, ec);
  if (ec) {
    Remove(part);
    return false;
  }
  Remove(from);
  return true;
}

// Writes `bytes` over the file `path` in place (made when missing) rather
// than as a new file. On ext4 making a file scans past the slots of the
// files deleted in the last minutes, which a chain's churn fills, and
// truncating a file to nothing forces its data out to the disk at close.
// Lengths above zero only shrink it by ftruncate, which does neither.
bool RewriteFile(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size();) {
    const ssize_t n = pwrite(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
    ok = n > 0;
    if (ok) at += static_cast<size_t>(n);
  }
  ok = ok && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok) Remove(path);
  return ok;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// "QZ-n" is the short form of "QZH-n".
std::string LongType(const std::string& type) { return StartsWith(type, "QZ-") ? "QZH" + type.substr(2) : type; }

long HalfEven(double v) { return static_cast<long>(RoundHalfEven(v)); }

int32_t Le32(const unsigned char* p) {
  return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

}  // namespace

ChainKind ChainOf(bool second, const std::string& cmpType, int cmpRate) {
  if (!second) {
    if (StartsWith(cmpType, "QZL")) return ChainKind::kLintrel;
    return cmpRate == 16000 ? ChainKind::kWide : ChainKind::kQuadrel;
  }
  if (StartsWith(cmpType, "QZL")) return ChainKind::kNone;
  if (StartsWith(cmpType, "QZP")) return ChainKind::kSecondQzp;
  return StartsWith(cmpType, "QZ") ? ChainKind::kSecondPulvex : ChainKind::kSecondPcm;
}

bool FitsOptionFile(const std::string& path) {
  // The tools' argument files group a quoted value up to the next quote and
  // keep values below 250 characters with their quotes.
  return path.size() <= 249 && path.find_first_of("\"\r\n") == std::string::npos;
}

std::vector<std::string> OptionFileLines(const CompressJob& job) {
  const std::string type = LongType(job.cmpType);
  const bool pcm = type == "4-BIT" || type == "8-BIT";
  const std::string quoted = "\"" + job.optionSrc + "\"";
  std::string n;  // the pulse count of QZH-n and QZW-n
  if ((StartsWith(type, "QZH-") || StartsWith(type, "QZW-")) && type.size() > 4 && type[4] >= '2' && type[4] <= '6')
    n = type.substr(4, 1);
  std::vector<std::string> l = {"-r", "temp.txt"};
  if (!job.second && job.cmpRate != 16000) {
    if (StartsWith(type, "QZL")) {
      l.push_back("-i " + quoted);
    } else if (StartsWith(type, "QZM")) {
      l.insert(l.end(), {"-c1", "-h0"});
    } else if (StartsWith(type, "QZH-") && !n.empty()) {
      l.insert(l.end(), {"-c1", "-h" + n});
    } else if (type == "4-BIT") {
      l.push_back("-c0");
    } else if (type == "8-BIT") {
      l.push_back("-c8");
    }
    if (job.cmpRate == 9300) l.push_back("-z1");
  } else {
    if (job.cmpRate == 8000) l.push_back("-l");
    l.insert(l.end(), {"-i", quoted});
    if (StartsWith(type, "QZM")) {
      l.push_back("-h0");
    } else if (!n.empty()) {
      l.push_back("-h" + n);
    } else if (type == "4-BIT") {
      l.push_back("-c4");
    } else if (type == "8-BIT") {
      l.push_back("-c8 -u");
    }
  }
  if (pcm) {
    if (job.cmpRate == 16000) l.push_back("-h");
    l.push_back("-p" + std::to_string(job.preemphasis));
    l.push_back("-d" + std::to_string(job.deemphasis));
  }
  l.push_back("-k" + std::to_string(job.dynRange));
  l.push_back(job.silence ? "-t1" : "-t0");
  l.push_back("-a");
  if (job.second) {
    l.insert(l.end(), {"#flags#", "-s", "#section#", "-n", "#label#", "-z"});
    // The PCM coder reads its pre-emphasis from the last "-p": a post-filter
    // line would override the user's choice.
    if (!pcm) l.push_back(job.postFilter ? "-p0" : "-p1");
  } else {
    l.insert(l.end(), {"const", "-s", "#segment#", "-n", "#label#"});
  }
  switch (job.chain) {
    case ChainKind::kQuadrel: l.insert(l.end(), {"temp.raw", "temp.mca"}); break;
    case ChainKind::kLintrel:
    case ChainKind::kWide: l.push_back("-o temp.mca"); break;
    case ChainKind::kSecondPcm:
    case ChainKind::kSecondPulvex: l.push_back("-o temp.s"); break;
    default: break;
  }
  return l;
}

namespace {

std::string OptionFileText(const CompressJob& job) {
  std::string text;
  for (const std::string& line : OptionFileLines(job)) text += line + '\n';
  return text;
}

// The samples of the wave read by `in`, halved, as 16-bit little-endian values.
bool HalfSamples(std::ifstream& in, std::string* out) {
  unsigned char head[12];
  if (!in.read(reinterpret_cast<char*>(head), 12)) return false;
  if (std::string(reinterpret_cast<char*>(head), 4) != "RIFF" || std::string(reinterpret_cast<char*>(head) + 8, 4) != "WAVE")
    return false;
  bool fmt = false;
  int64_t dataSize = -1;
  for (;;) {
    unsigned char ch[8];
    if (!in.read(reinterpret_cast<char*>(ch), 8)) return false;
    const std::string id(reinterpret_cast<char*>(ch), 4);
    const uint32_t size = static_cast<uint32_t>(Le32(ch + 4));
    if (fmt && id == "data") {
      dataSize = size;
      break;
    }
    if (id == "fmt ") fmt = true;
    in.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
    if (!in) return false;
  }
  // The bytes present, as every wave reader takes them; whole samples only.
  const std::streamoff here = in.tellg();
  in.seekg(0, std::ios::end);
  const int64_t present = static_cast<int64_t>(in.tellg() - here);
  in.seekg(here);
  const int64_t samples = std::min(dataSize, present) / 2;
  if (samples == 0) return false;
  std::string bytes(static_cast<size_t>(samples) * 2, '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
  for (size_t k = 0; k < bytes.size(); k += 2) {
    const int16_t v = static_cast<int16_t>(static_cast<unsigned char>(bytes[k]) | (static_cast<unsigned char>(bytes[k + 1]) << 8));
    // v / 2 to the nearest, a half to the even neighbour, without floating point.
    const int q = v >> 1;
    const int16_t h = static_cast<int16_t>((v & 1) && (q & 1) ? q + 1 : q);
    bytes[k] = static_cast<char>(h & 0xFF);
    bytes[k + 1] = static_cast<char>((h >> 8) & 0xFF);
  }
  *out = std::move(bytes);
  return true;
}

}  // namespace

bool MakeHalfRawFile(const std::string& wave, const std::string& raw) {
  // An old `raw` is written over, not replaced (see RewriteFile), and goes
  // when the wave cannot be read.
  bool ok = false;
  std::string bytes;
  {
    std::ifstream in(wave, std::ios::binary);
    ok = in && HalfSamples(in, &bytes);
  }
  if (!ok || !RewriteFile(raw, bytes)) {
    Remove(raw);
    return false;
  }
  return true;
}

void ReadResultsFile(const std::string& path, CompressResult* result) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  for (int k = 0; k < 3 && std::getline(in, line); ++k) {
    double v = LeadingNumber(line);
    if (!std::isfinite(v)) v = 0;
    if (k == 0) result->size = static_cast<int32_t>(RoundHalfEven(std::fmin(std::fmax(v, -2147483648.0), 2147483647.0)));
    if (k == 1) result->seconds = static_cast<float>(v);
    if (k == 2) result->bps = static_cast<float>(v);
  }
}

namespace {

class Chain {
 public:
  Chain(const CompressJob& job, const ChainHooks& hooks) : job_(job), hooks_(hooks), dir_(job.folder) {}

  CompressResult Run() {
    CompressResult r = Steps();
    DiscardRaw();
    ClearScratch();
    if (job_.optionSrc != job_.srcName) Remove(dir_ / "source.wav");
    StaleGone();
    return r;
  }

 private:
  void Beside(uint64_t* ticket, std::function<void()> task) {
    if (hooks_.side)
      *ticket = hooks_.side->Post(std::move(task), false);
    else
      task();
  }
  // The tools' scratch files go with their chain, so that the next chain's
  // tools make theirs afresh: rewriting one waits on the disk, for the
  // allocation of its blocks or for freeing them.
  void ClearScratch() {
    if (scratchCleared_) return;
    scratchCleared_ = true;
    for (const std::string& f : ScratchFiles(job_.folder)) Discard(f);
  }
  // A file the chain is done with. In a run it is renamed out of the way,
  // into the run's kept folder, and deleted with it when the run ends: on
  // ext4 without a journal every file made after a deletion scans past the
  // slots freed in the last minutes of its group, so deleting during the run
  // made the tools' own outputs dearer (quadrel's by a tenth).
  void Discard(const fs::path& file) {
    static std::atomic<uint64_t> count{0};
    if (!job_.keepTemp) return Remove(file);
    const fs::path kept = dir_ / "temp";
    const fs::path to = kept / (std::to_string(++count) + "." + file.filename().string());
    std::error_code ec;
    fs::rename(file, to, ec);
    if (ec && !FolderExists(kept.string())) {
      fs::create_directory(kept, ec);
      fs::rename(file, to, ec);
    }
    if (ec)
      Remove(file);
    else if (onSideThread)
      truncate(to.c_str(), 0);
    else if (hooks_.side)
      emptied_.push_back(to);
  }
  // The encoder's input goes once the decoder runs (or as the chain ends),
  // before the next sound's halved source takes its name.
  void DiscardRaw() {
    if (!rawUsed_) return;
    rawUsed_ = false;
    Discard(dir_ / "temp.raw");
  }
  // Emptied beside the chain while a tool runs, a kept file costs half as
  // much to delete as the run ends (its pages are dropped then, not there).
  void EmptyKept() {
    if (emptied_.empty()) return;
    hooks_.side->Post([files = std::move(emptied_)] {
      for (const fs::path& f : files) truncate(f.c_str(), 0);
    }, false);
    emptied_.clear();
  }
  // The sound's old files go beside the chain once its first tool has
  // started: a thread of ours woken just before a start makes the start
  // dearer (by half a millisecond and more here), as the new process then
  // waits for it or is moved to another processor as it begins.
  void AskStale() {
    if (staleAsked_) return;
    if (job_.staleTask != 0) {
      staleAsked_ = true;
      staleGone_ = job_.staleTask;
      return;
    }
    if (job_.stale.empty()) return;
    staleAsked_ = true;
    if (hooks_.sweep) {
      staleGone_ = hooks_.sweep->Post([stale = job_.stale] {
        for (const std::string& old : stale) Remove(old);
      });
      return;
    }
    Beside(&staleGone_, [this] {
      for (const std::string& old : job_.stale) Remove(old);
    });
  }
  // A new name may be an old one. Deleted on a thread of their own, the old
  // files are waited for only then; the run waits for the rest as it ends.
  void StaleGone() {
    AskStale();
    if (hooks_.sweep) {
      if (StaleClash(job_)) hooks_.sweep->WaitFor(staleGone_);
    } else if (hooks_.side) {
      hooks_.side->WaitFor(staleGone_);
    }
  }

  CompressResult Steps() {
    CompressResult r;
    if (job_.optionSrc != job_.srcName) {
      Remove(dir_ / "source.wav");
      std::error_code ec;
      fs::create_symlink(job_.srcName, dir_ / "source.wav", ec);
      if (ec) return r;
    }
    if (job_.chain == ChainKind::kQuadrel && !PrepareRaw()) return r;
    if (job_.chain == ChainKind::kSecondQzp) {
      if (!RunQzp()) return r;
    } else if (!Encode()) {
      return r;
    }
    if (hooks_.pastAbort) hooks_.pastAbort();
    Status("   ...decompressing to simulation file");
    const char* out = job_.second ? "temp.s" : "temp.mca";
    const char* scaled = job_.second ? "temp2.s" : "temp2.mca";
    if (!fs::exists(dir_ / out)) {
      Status("Error: compression failed");
      return r;
    }
    std::string text;
    const bool ok = job_.second ? ScaleWordVolumeText(Path(out), &text, job_.volume, "")
                                : ScaleDb1VolumeText(Path(out), &text, job_.volume, "");
    if (!ok || !RewriteFile(Path(scaled), text)) return r;
    // The decoder reads only the scaled copy and writes only the wave, so
    // the results and the compressed source are seen to while it runs.
    Tool(DecoderArgs(), kRunLogged, [&] {
      DiscardRaw();
      ReadResultsFile(Path("temp.txt"), &r);
      Discard(dir_ / "temp.txt");
      StaleGone();
      r.compressed = PlaceFile(dir_ / out, job_.cmpName);
    });
    ClearScratch();  // the last tool has run
    if (!job_.keepTemp) {
      Remove(dir_ / "temp2.mca");
      Remove(dir_ / "temp2.s");
    }
    r.finished = true;
    if (!r.compressed) return r;
    if (!PlaceFile(dir_ / "temp.wav", job_.simName)) Status("Error: unable to create simulation file");
    return r;
  }

  std::string Path(const char* name) const { return (dir_ / name).string(); }
  void Status(const std::string& s) const { hooks_.status(s); }
  bool Aborted() const { return hooks_.aborted(); }

  // Runs a tool in the job folder, and `meanwhile` once while it runs (or
  // after it, if it never started); a tool that cannot start is logged in
  // the modes that start it directly. What the side thread takes goes there
  // in one wake-up (with `besideOnSide`, what runs beside the tool too): the
  // worker, woken on the tool's processor as the tool's exec releases it,
  // would make the new process wait for that work. The news goes first, so
  // that the next sound's plan comes while the rest is done.
  bool Tool(std::vector<std::string> args, int16_t mode, const std::function<void()>& meanwhile = nullptr) {
    std::string err;
    const std::string name = fs::path(args[0]).filename().string();
    bool done = !meanwhile;
    uint64_t besideTask = 0;
    const std::function<void()> pump = [&] {
      if (hooks_.news) hooks_.news();
      AskStale();
      if (!done) {
        done = true;
        if (hooks_.side && hooks_.besideOnSide)
          besideTask = hooks_.side->Post(meanwhile, false);
        else
          meanwhile();
      }
      EmptyKept();
      if (hooks_.pump) hooks_.pump();
      if (hooks_.side) hooks_.side->Wake();
    };
    Command cmd{std::move(args), job_.folder, ""};
    cmd.PumpOnce = hooks_.pumpOnce;
    const int32_t rc = RunCommand(cmd, mode, pump, &err);
    if (!done) meanwhile();
    if (besideTask != 0) hooks_.side->WaitFor(besideTask);
    if (rc == -1) {
      Status("Error: unable to run " + name + ": " + err);
      return false;
    }
    return true;
  }

  std::string ToolFolder() const {
    const std::string tolvar = BinFolder() + "/tolvar";
    return FolderExists(tolvar) ? tolvar : BinFolder() + "/ostrel";
  }

  bool PrepareRaw() {
    Status("   ...making temporary raw file");
    std::error_code ec;
    if (!job_.placed) {
      // The last chain's halved source, if any, to be written over.
      if (job_.keepTemp) fs::rename(dir_ / "temp/temp.raw", dir_ / "temp.raw", ec);
      if (!(job_.halved ? RewriteFile(Path("temp.raw"), *job_.halved) : MakeHalfRawFile(job_.srcName, Path("temp.raw")))) {
        Status("Error: aborting");
        return false;
      }
    }
    Status("   ...resampling ");
    long from = job_.srcRate, to = job_.cmpRate;
    while (from > 25600) {
      from = HalfEven(from / 2.0);
      to = HalfEven(to / 2.0);
    }
    // Making and removing a folder costs more than the file in it, so a run
    // keeps the resampler's, and the halved source swaps places with the
    // resampled one, to be written over by the next chain.
    if (job_.keepTemp)
      Remove(dir_ / "temp/temp.raw");
    else
      fs::remove_all(dir_ / "temp", ec);
    Tool({"resample", "temp.raw", "temp", std::to_string(from), std::to_string(to)}, kRunLogged);
    bool moved = job_.keepTemp && renameat2(AT_FDCWD, Path("temp/temp.raw").c_str(), AT_FDCWD, Path("temp.raw").c_str(),
                                            RENAME_EXCHANGE) == 0;
    if (!moved) {
      Remove(dir_ / "temp.raw");
      fs::rename(dir_ / "temp/temp.raw", dir_ / "temp.raw", ec);
      moved = !ec;
    }
    if (!job_.keepTemp) fs::remove_all(dir_ / "temp", ec);
    return moved && !Aborted();
  }

  bool Encode() {
    if (!job_.placed && !RewriteFile(Path("temp.cmd"), OptionFileText(job_))) return false;
    Remove(dir_ / "temp.txt");
    Status("   ...compressing ");
    std::string encoder;
    switch (job_.chain) {
      case ChainKind::kLintrel: encoder = "lintrel"; break;
      case ChainKind::kWide: encoder = "pulvex"; break;
      case ChainKind::kQuadrel: encoder = "quadrel"; break;
      case ChainKind::kSecondPcm: encoder = ToolFolder() + "/rawpak"; break;
      default: encoder = ToolFolder() + "/pulvex"; break;
    }
    Tool({encoder, "@temp.cmd"}, kRunLogged);
    rawUsed_ = job_.chain == ChainKind::kQuadrel;
    if (!job_.keepTemp) Remove(dir_ / "temp.cmd");
    return !Aborted();
  }

  bool RunQzp() {
    Status("   ...preprocessing");
    for (const char* f : {"temp.raw", "temp.txt", "temp.spx"}) Remove(dir_ / f);
    const std::string tolvar = BinFolder() + "/tolvar/";
    std::vector<std::string> gate = {tolvar + "levelgate", job_.srcName, "temp.raw", "-k", std::to_string(job_.dynRange)};
    if (job_.normalize) gate.push_back("-n");
    const bool started = Tool(gate, kRunHidden);
    Remove(dir_ / "_tmp1.raw");
    Remove(dir_ / "_tmp2.raw");
    if (!started || Aborted()) return false;
    Status("   ...compressing ");
    if (!Tool(SpeexEncoderArgs(job_.cmpType.size() > 4 ? job_.cmpType.substr(4) : "", "temp.raw", "temp.spx"), kRunHidden))
      return false;
    if (!Tool({tolvar + "spexwrap", "-i", "temp.spx", "-o", "temp.s", "-r", "temp.txt", "-a", "#flags#", "-s",
               "#section#", "-n", "#label#", "-z", "-g", "125"},
              kRunHidden))
      return false;
    Remove(dir_ / "temp.raw");
    Remove(dir_ / "temp.spx");
    return !Aborted();
  }

  std::vector<std::string> DecoderArgs() const {
    switch (job_.chain) {
      case ChainKind::kLintrel: return {"lintrel", "-i", "temp2.mca", "-o", "temp.wav"};
      case ChainKind::kWide: return {"pulvex", "-i", "temp2.mca", "-o", "temp.wav"};
      case ChainKind::kQuadrel: return {"quadplay", "-i0", "temp2.mca", "temp.wav"};
      case ChainKind::kSecondPcm: return {ToolFolder() + "/rawpak", "-i", "temp2.s", "-o", "temp.wav"};
      case ChainKind::kSecondQzp: return {ToolFolder() + "/spexplay", "temp2.s", "temp.wav"};
      default: return {ToolFolder() + "/pulvex", "-i", "temp2.s", "-o", "temp.wav"};
    }
  }

  const CompressJob& job_;
  const ChainHooks& hooks_;
  fs::path dir_;
  uint64_t staleGone_ = 0;
  bool staleAsked_ = false;
  std::vector<fs::path> emptied_;  ///< kept files not yet emptied
  bool scratchCleared_ = false;
  bool rawUsed_ = false;  ///< the encoder's resampled source, not yet discarded
};

}  // namespace

std::vector<std::string> RetireSound(Builder& b, int index) {
  SoundEntry& s = b.st.Sounds[index];
  std::vector<std::string> stale;
  if (s.CmpCurrent) {
    for (const std::string* old : {&s.CmpName, &s.SimName, &s.LogName})
      if (!old->empty()) stale.push_back(*old);
  }
  s.CmpCurrent = false;
  b.soundList.RefreshSoundRow(index);
  ++s.Version;
  return stale;
}

int FindHandle(const BuilderState& st, int32_t handle) {
  for (int i = 1; i <= st.Sounds.Count(); ++i)
    if (st.Sounds[i].Handle == handle) return i;
  return 0;
}

CompressResult RunCompressJob(const CompressJob& job, const ChainHooks& hooks) { return Chain(job, hooks).Run(); }

bool StaleClash(const CompressJob& job) {
  // By the file's own name, whatever case: the folders may be spelt otherwise.
  const auto same = [](const std::string& a, const std::string& b) {
    const std::string x = fs::path(a).filename().string(), y = fs::path(b).filename().string();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char c, char d) {
             return std::tolower(static_cast<unsigned char>(c)) == std::tolower(static_cast<unsigned char>(d));
           });
  };
  for (const std::string& old : job.stale)
    if (same(old, job.cmpName) || same(old, job.simName)) return true;
  return false;
}

void PrepareAhead(CompressJob& job, bool place, SideWork* side, SideWork* sweep) {
  if (job.staleTask == 0 && !job.stale.empty()) {
    if (sweep) {
      job.staleTask = sweep->Post([stale = job.stale] {
        for (const std::string& old : stale) Remove(old);
      });
    } else if (side) {
      job.staleTask = side->Post([stale = std::move(job.stale)] {
        for (const std::string& old : stale) Remove(old);
      }, false);
      job.stale.clear();
    }
  }
  if (job.placed) return;
  const bool raw = job.chain == ChainKind::kQuadrel;
  if (raw && !job.halved) {
    std::ifstream in(job.srcName, std::ios::binary);
    std::string bytes;
    if (!in || !HalfSamples(in, &bytes)) return;  // the chain says why
    job.halved = std::move(bytes);
  }
  // The three-tool chain has no option file.
  if (!place || !job.keepTemp || job.chain == ChainKind::kSecondQzp) return;
  const fs::path dir = job.folder;
  if (raw) {
    std::error_code ec;
    fs::rename(dir / "temp/temp.raw", dir / "temp.raw", ec);
    if (!RewriteFile((dir / "temp.raw").string(), *job.halved)) return;
  }
  job.placed = RewriteFile((dir / "temp.cmd").string(), OptionFileText(job));
}

void RemoveKeptFiles(const std::string& folder, SideWork* side) {
  std::error_code ec;
  const fs::path kept = fs::path(folder) / "temp";
  if (side) {
    // A run's hundreds of files: half of them on the side thread at once.
    std::vector<fs::path> files;
    for (fs::directory_iterator it(kept, ec), end; !ec && it != end; it.increment(ec)) files.push_back(it->path());
    const size_t half = files.size() / 2;
    const uint64_t task = side->Post([&files, half] {
      for (size_t k = 0; k < half; ++k) Remove(files[k]);
    });
    for (size_t k = half; k < files.size(); ++k) Remove(files[k]);
    side->WaitFor(task);
  }
  fs::remove_all(kept, ec);
  for (const char* f : {"temp.cmd", "temp.raw", "temp2.mca", "temp2.s"}) Remove(fs::path(folder) / f);
}

SideWork::SideWork() {
  thread_ = std::thread([this] {
    onSideThread = true;
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      l.unlock();
      task();
      l.lock();
      ++done_;
      cv_.notify_all();
    }
  });
}

SideWork::~SideWork() {
  {
    std::lock_guard<std::mutex> l(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

uint64_t SideWork::Post(std::function<void()> task, bool wake) {
  std::lock_guard<std::mutex> l(m_);
  tasks_.push_back(std::move(task));
  // The thread's own post needs no wake-up: it runs after the task that
  // posted it. A wake-up, or one left for later, would wake a waiting
  // poster, or this thread from its sleep, for nothing.
  if (std::this_thread::get_id() != thread_.get_id()) {
    unwoken_ = !wake;
    if (wake) cv_.notify_all();
  }
  return ++posted_;
}

void SideWork::Wake() {
  std::lock_guard<std::mutex> l(m_);
  if (unwoken_) cv_.notify_all();
  unwoken_ = false;
}

uint64_t SideWork::Posted() {
  std::lock_guard<std::mutex> l(m_);
  return posted_;
}

void SideWork::WaitFor(uint64_t task) {
  std::unique_lock<std::mutex> l(m_);
  if (unwoken_) cv_.notify_all();
  unwoken_ = false;
  cv_.wait(l, [&] { return done_ >= task; });
}

std::optional<CompressJob> PlanCompression(Builder& b, int index, const std::string& folder,
                                           const std::function<void(const std::string&)>& status) {
  SoundEntry& s = b.st.Sounds[index];
  const bool second = IsOstrelTarget(b.st);
  const ChainKind chain = ChainOf(second, s.CmpType, s.CmpRate);
  if (chain == ChainKind::kNone) return std::nullopt;
  b.st.Project.ProjectModified = true;
  b.st.Project.BuildNeeded = true;
  std::error_code ec;
  fs::create_directories(SimFolder(b.st), ec);
  fs::create_directories(CmpFolder(b.st), ec);
  if (b.st.AbortRequested) return std::nullopt;
  status("Compressing file " + s.SrcName + "...");
  CompressJob job;
  job.stale = RetireSound(b, index);
  job.Handle = s.Handle;
  job.second = second;
  job.chain = chain;
  job.cmpType = s.CmpType;
  job.cmpRate = s.CmpRate;
  job.srcName = s.SrcName;
  job.optionSrc = FitsOptionFile(s.SrcName) ? s.SrcName : "source.wav";
  job.srcRate = s.SrcSampleRate;
  job.volume = s.Volume;
  job.dynRange = s.DynRangeCmp;
  job.preemphasis = s.Preemphasis;
  job.deemphasis = s.Deemphasis;
  job.silence = s.SilThresholding;
  job.normalize = s.Normalize;
  job.postFilter = s.PostFilterEnable;
  job.folder = folder;
  job.cmpName = CmpFolder(b.st) + "/" + std::to_string(s.Handle) + "_" + std::to_string(s.Version) +
                (second ? ".src" : ".mca");
  job.simName = SimFileName(b.st, index);
  return job;
}

void CommitCompression(Builder& b, int32_t handle, const CompressResult& result, const CompressJob& job) {
  const int index = FindHandle(b.st, handle);
  if (index == 0 || !result.finished) return;
  SoundEntry& s = b.st.Sounds[index];
  s.CmpSize = result.size;
  s.CmpSeconds = result.seconds;
  s.CmpBPS = result.bps;
  s.SimName = job.simName;
  s.CmpName = job.cmpName;
  s.CmpCurrent = result.compressed;
  b.soundList.RefreshSoundRow(index);
}

WorkLease::WorkLease() {
  const fs::path w = WorkFolder();
  folder_ = w.string();
  std::error_code ec;
  fs::create_directories(w, ec);
  lock_ = open((w / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_ < 0 || flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    folder_ = (w / std::to_string(getpid())).string();
    own_ = true;
    fs::create_directories(folder_, ec);
  }
}

WorkLease::~WorkLease() {
  std::error_code ec;
  if (own_) fs::remove_all(folder_, ec);
  if (lock_ >= 0) close(lock_);
}

void CompressOneSound(Builder& b, int index, const std::function<void(const std::string&)>& status) {
  const WorkLease lease;
  const std::optional<CompressJob> job = PlanCompression(b, index, lease.Folder(), status);
  if (!job) return;
  ChainHooks hooks{status, [&b] { return b.st.AbortRequested; }, [&b] { b.ui.PumpEvents(); }};
  CommitCompression(b, job->Handle, RunCompressJob(*job, hooks), *job);
}

}  // namespace builder

namespace builder {

void ReSimulateSound(Builder& b, int index) {
  SoundEntry& s = b.st.Sounds[index];
  if (!s.CmpCurrent) return;
  s.CmpCurrent = false;
  b.st.Project.ProjectModified = true;
  b.st.Project.BuildNeeded = true;
  Remove(s.SimName);
  ++s.Version;
  s.SimName = SimFileName(b.st, index);
  const WorkLease lease;
  const fs::path dir = lease.Folder();
  if (!ScaleDb1Volume(s.CmpName, (dir / "temp.mca").string(), s.Volume, "")) return;
  std::vector<std::string> args;
  if (s.CmpType == "QZL")
    args = {"lintrel", "-i", "temp.mca", "-o", "temp.wav"};
  else if (s.CmpRate != 16000)
    args = {"quadplay", "-i0", "temp.mca", "temp.wav"};
  else
    args = {"pulvex", "-i", "temp.mca", "-o", "temp.wav"};
  RunCommand(Command{args, dir.string(), ""}, kRunLogged, [&b] { b.ui.PumpEvents(); });
  Remove(dir / "temp.mca");
  s.CmpCurrent = PlaceFile(dir / "temp.wav", s.SimName);
}

}  // namespace builder
