// Compressing one speech sound: the plan made on the user-interface thread
// (version raised, old files gone, derived names chosen), the tool chain run
// in a folder of its own under fixed names, and the results put back on the
// sound. The chain touches no project state, so several can run at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace builder {

struct Builder;
struct BuilderState;
struct SoundEntry;

/// How a speech sound is compressed, from its family and method.
enum class ChainKind {
  kNone,         ///< QZL in a second-family project: not compressed
  kQuadrel,      ///< first family at 8000 or 9300 Hz, but QZL
  kLintrel,      ///< first family QZL
  kWide,         ///< first family at 16000 Hz (pulvex)
  kSecondPcm,    ///< second family, types not beginning "QZ" (rawpak)
  kSecondQzp,    ///< second family QZP: the three-tool chain
  kSecondPulvex  ///< second family, the other "QZ" types
};

ChainKind ChainOf(bool second, const std::string& cmpType, int cmpRate);

/// One sound's compression, everything the chain needs and nothing it may
/// change.
struct CompressJob {
  int32_t Handle = 0;
  bool second = false;
  ChainKind chain = ChainKind::kNone;
  std::string cmpType;
  int cmpRate = 8000;
  std::string srcName;     ///< the source wave
  std::string optionSrc;   ///< the source as the option file names it
  int32_t srcRate = 0;
  int volume = 100;
  int dynRange = 0, preemphasis = 0, deemphasis = 0;
  bool silence = false, normalize = false, postFilter = false;
  std::string folder;   ///< where the chain runs; the temporary files' names are fixed inside it
  /// The folder is a run's for the length of the run: the resampler's
  /// folder inside it and the chain's own files are kept for the next chain
  /// to write over, the files a chain is done with wait in that folder, and
  /// the run removes them all as it ends (RemoveKeptFiles).
  bool keepTemp = false;
  std::string cmpName;  ///< the compressed source to write
  std::string simName;  ///< the simulation wave to write
  /// The sound's files of its last compression, deleted as the chain starts
  /// (beside it where it has a `SideWork`) and gone before its outputs are
  /// placed; on a sweeping thread (ChainHooks::sweep), only when one of
  /// them has a new name, else by the run's end.
  std::vector<std::string> stale;
  /// The task deleting them, when they were handed over ahead of the chain
  /// (PrepareAhead): on the side thread (`stale` is empty then), or on the
  /// sweeping one (`stale` kept, for StaleClash).
  uint64_t staleTask = 0;
  /// The halved source, when made ahead (PrepareAhead).
  std::optional<std::string> halved;
  /// Its halved source and option file are in the folder already
  /// (PrepareAhead with `place`).
  bool placed = false;
};

/// What the chain left.
struct CompressResult {
  bool finished = false;    ///< ran to the results; the names are the sound's now
  bool compressed = false;  ///< the compressed source is in place
  int32_t size = 0;
  float seconds = 0, bps = 0;
};

/// A thread beside a worker's chains for their old files' deletions, which can
/// wait on the disk (for a millisecond or more when a file's blocks are
/// freed). Tasks run in the order posted.
class SideWork {
 public:
  SideWork();
  ~SideWork();  ///< after what was posted has run
  SideWork(const SideWork&) = delete;
  SideWork& operator=(const SideWork&) = delete;
  /// The task's number, from 1. Without `wake` the thread is not told of it
  /// until `Wake` or a `WaitFor`, so that several posts cost one wake-up; a
  /// task posted by the thread itself needs no telling.
  uint64_t Post(std::function<void()> task, bool wake = true);
  void Wake();
  uint64_t Posted();            ///< the last task's number
  void WaitFor(uint64_t task);  ///< until that task and those before it have run

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  uint64_t posted_ = 0, done_ = 0;
  bool stop_ = false, unwoken_ = false;
  std::thread thread_;
};

/// Lines of the progress log, whether the user asked to stop, and the
/// events to handle while a tool runs.
struct ChainHooks {
  std::function<void(const std::string&)> status;
  std::function<bool()> aborted;
  std::function<void()> pump;
  /// Called as each tool has started, before anything else is handed to the
  /// side thread; may be empty.
  std::function<void()> news = nullptr;
  /// Called once an abort can no longer stop the chain (it decodes and
  /// ends current); may be empty.
  std::function<void()> pastAbort = nullptr;
  /// Where the chain's deletions run beside it; without one they run in
  /// line.
  SideWork* side = nullptr;
  /// Where the sound's old files are deleted instead, when given: a deletion
  /// can wait on the disk for many milliseconds (a freed block is discarded
  /// as it goes), and on `side` it held up the work queued behind it, which
  /// the worker waits for. The chain waits for it only when a new name is an
  /// old one (StaleClash); the run, as it ends.
  SideWork* sweep = nullptr;
  /// What runs beside a tool (the results and the compressed source while
  /// the decoder runs) goes to the side thread too: for one job at a time,
  /// with processors to spare.
  bool besideOnSide = false;
  /// The pump only hands work off: it is called once as each tool has
  /// started, and the wait then sleeps until the tool's end (an abort is
  /// seen between the tools anyway).
  bool pumpOnce = false;
};

/// A source path that the encoders' option files cannot carry (a quote, a
/// line break, or too long) is named "source.wav" there, a link in the job
/// folder.
bool FitsOptionFile(const std::string& path);

/// The option file's lines for the job, ending with its class's output lines.
std::vector<std::string> OptionFileLines(const CompressJob& job);

/// Writes the samples of the WAV `wave` halved (to the nearest, a half to the
/// even one) as 16-bit little-endian values to `raw`; false when the wave is
/// no RIFF WAVE with a "fmt " and a "data" chunk holding samples.
bool MakeHalfRawFile(const std::string& wave, const std::string& raw);

/// Reads the encoder's results file: bytes, seconds, bits per second.
void ReadResultsFile(const std::string& path, CompressResult* result);

/// Does ahead what of the job's chain comes before its first tool, so that one
/// job at a time does it while the chain before decodes: the halved source,
/// and with `place` (the chain before is past its encoder in `job.folder`,
/// which the decoders leave alone) that source and the option file written
/// into the folder. Called on `side`'s thread, it hands that thread the
/// sound's old files too, so that the chain's first tools start with nothing
/// to hand over.
void PrepareAhead(CompressJob& job, bool place, SideWork* side = nullptr, SideWork* sweep = nullptr);
/// One of the sound's old files has the name of one of its new ones.
bool StaleClash(const CompressJob& job);

/// Runs the job's tools in its folder. Thread-safe: it reads only the job.
CompressResult RunCompressJob(const CompressJob& job, const ChainHooks& hooks);

/// Removes from `folder` what chains with `keepTemp` left there for the next,
/// sharing the work with `side` when given.
void RemoveKeptFiles(const std::string& folder, SideWork* side = nullptr);

/// Steps up to the chain for sound `index` of `b`: flags, folders, the
/// "Compressing file" line, old files listed for the chain, version raised,
/// names chosen.
/// Nothing when the sound is not compressed or an abort is pending.
std::optional<CompressJob> PlanCompression(Builder& b, int index, const std::string& folder,
                                           const std::function<void(const std::string&)>& status);

/// Marks sound `index` not current and raises its version; the files of its
/// last encoding when it was current, for the chain to delete.
std::vector<std::string> RetireSound(Builder& b, int index);

/// Place in the list of the sound with `handle`, 0 when none has it.
int FindHandle(const BuilderState& st, int32_t handle);

/// Puts a finished chain's results on the sound with `handle`.
void CommitCompression(Builder& b, int32_t handle, const CompressResult& result, const CompressJob& job);

/// The folder this process's chains work in: the work folder while this
/// process holds its lock ("W/.lock"), else a folder of the process id inside
/// it, removed when the lease ends, so two builders never share temp files.
class WorkLease {
 public:
  WorkLease();
  ~WorkLease();
  WorkLease(const WorkLease&) = delete;
  WorkLease& operator=(const WorkLease&) = delete;
  const std::string& Folder() const { return folder_; }

 private:
  int lock_ = -1;
  bool own_ = false;
  std::string folder_;
};

/// Re-creates the simulation wave of a current first-family sound at its
/// volume. A sound that is not current is left alone; any failure leaves it
/// not current, for the next compression run.
void ReSimulateSound(Builder& b, int index);

/// Compresses sound `index` in the work folder, logging through `status`.
void CompressOneSound(Builder& b, int index, const std::function<void(const std::string&)>& status);

}  // namespace builder
