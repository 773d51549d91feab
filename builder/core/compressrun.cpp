#include "compressrun.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "builder.h"
#include "compressone.h"
#include "housekeeping.h"
#include "musicencode.h"
#include "runner.h"
#include "soundlabels.h"

namespace builder {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x008000;
constexpr const char* kActive = "Active";

bool Passes(Builder& b, int i, int which) {
  const SoundEntry& s = b.st.Sounds[i];
  ListView& list = b.ui.FileList();
  if ((which & kCompressSelected) && !list.Selected(i)) return false;
  if ((which & kCompressOutOfDate) && s.CmpCurrent) return false;
  if ((which & kCompressTagged) && list.Tag(i) == 0) return false;
  if ((which & kCompressChecked) && !s.Checked) return false;
  return true;
}

}  // namespace

void ShowStatus(Builder& b, const std::string& text) {
  CompressWindow& w = b.ui.Compress();
  if (!w.IsOpen()) w.Open("Compressing");
  w.SetLog(w.Log() + text + "\r\n");
}

std::string PruneLog(const std::string& log) {
  if (log.size() <= 8192) return log;
  const size_t at = log.find("\r\n", 4095);
  if (at == std::string::npos) return log;
  return "[HISTORY PRUNED]" + log.substr(at);
}

namespace {

// What the workers tell the user-interface thread, counted for its wait so
// that news just before the wait is not slept through: chains finished, and
// chains an abort can no longer stop ("released"; their workers are free
// soon).
struct Finished {
  std::mutex m;
  std::condition_variable cv;
  uint64_t count = 0;     ///< news of either kind
  uint64_t released = 0;  ///< chains released or finished
  uint64_t Seen() {
    std::lock_guard<std::mutex> l(m);
    return count;
  }
  uint64_t Released() {
    std::lock_guard<std::mutex> l(m);
    return released;
  }
  void Tell(bool release) {
    Count(release);
    Notify();
  }
  // News counted now and told later: the wait sees it at its next turn.
  void Count(bool release) {
    std::lock_guard<std::mutex> l(m);
    ++count;
    released += release;
  }
  void Notify() { cv.notify_all(); }
};

// One sound's chain on a worker: its log lines and its result, shared with
// the user-interface thread.
struct Slot {
  CompressJob job;
  std::optional<MusicJob> music;  ///< a MIDI or voice-over sound's in place of `job`
  MusicResult musicResult;
  std::mutex m;
  std::vector<std::string> lines;
  bool done = false;
  CompressResult result;
};

// Workers that run the chains handed to them, each worker in a folder of
// its own: a chain's outputs are in their places when it ends, so the next
// chain can start there while earlier sounds are still to be committed.
class JobPool {
 public:
  JobPool(const std::vector<std::string>& folders, bool own, std::atomic<bool>& abort, Finished& finished)
      : own_(own), one_(folders.size() == 1), abort_(abort), finished_(finished) {
    for (const std::string& f : folders) threads_.emplace_back([this, f] { Work(f); });
  }
  ~JobPool() {
    Stop();
    for (std::thread& t : threads_) t.join();
  }
  // The workers end once the queue is empty, each clearing its folder
  // (`Done` after the last; each end is news for the wait).
  void Stop() {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    cv_.notify_all();
  }
  bool Done() const { return ended_ == threads_.size(); }
  void Submit(std::shared_ptr<Slot> slot) {
    {
      std::lock_guard<std::mutex> l(m_);
      queue_.push_back(std::move(slot));
    }
    cv_.notify_one();
  }

 private:
  void Work(const std::string& folder) {
    SideWork side;
    // With one job the sounds' old files go on a thread of their own.
    std::optional<SideWork> sweep;
    if (one_) sweep.emplace();
    // One job wakes the user-interface thread for its news only once its
    // next tool has started (at once when none is about to), and from the
    // side thread: a thread of ours woken just before a start made the start
    // dearer, by half a millisecond and more, and so did each wake-up from
    // the worker on the new process's processor. A finished chain's news
    // waits for the next chain's release, which asks for a plan anyway:
    // nothing can be planned before it. The news is counted at once, so the
    // wait misses none.
    bool held = false, planWanted = false;
    uint64_t prepared = 0;  ///< the side thread's task preparing the next job
    const auto tellHeld = [&](bool beside) {
      if (held && beside)
        side.Post([this] { finished_.Notify(); }, false);
      else if (held)
        finished_.Notify();
      held = false;
    };
    for (;;) {
      std::shared_ptr<Slot> slot;
      {
        std::unique_lock<std::mutex> l(m_);
        if (queue_.empty()) tellHeld(false);
        cv_.wait(l, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) break;
        slot = std::move(queue_.front());
        queue_.pop_front();
      }
      ChainHooks hooks;
      hooks.status = [&](const std::string& line) {
        std::lock_guard<std::mutex> l(slot->m);
        slot->lines.push_back(line);
      };
      hooks.aborted = [this] { return abort_.load(); };
      bool released = false;
      // While one job's tool runs, the next sound's chain, already planned,
      // is prepared (with more jobs, another worker may be free to take it),
      // and once this chain decodes, its first files are written; the plan
      // asked for as the decoder started is waited for then.
      bool wanted = false;
      hooks.news = [&] {
        if (!one_ || !planWanted) return;
        wanted = held;
        tellHeld(true);
        planWanted = false;
      };
      hooks.pump = [&] {
        if (!one_) return;
        if (slot->music) tellHeld(true);  // a chain without the hook
        // The decoder's time: on the worker, that work ran on the decoder's
        // processor and made the decoder wait for it.
        if (!released)
          PrepareNext(folder, nullptr, false);
        else if (prepared == 0)
          prepared = side.Post([this, &folder, &side, &sweep, wanted] {
            PrepareNext(folder, &side, wanted, sweep ? &*sweep : nullptr);
          }, false);
        side.Wake();
      };
      hooks.side = &side;
      hooks.sweep = sweep ? &*sweep : nullptr;
      // With a processor for each job there is none to spare for the side
      // thread: the worker would wait for it after the decoder.
      hooks.besideOnSide = one_;
      // Nothing here needs a turn while a tool runs: the worker waits for
      // it as a lone waitpid does.
      hooks.pumpOnce = true;
      hooks.pastAbort = [&] {
        released = true;
        if (!one_) return finished_.Tell(true);
        finished_.Count(true);
        held = planWanted = true;
      };
      CompressResult r;
      MusicResult mr;
      if (slot->music) {
        slot->music->folder = folder;
        mr = RunMusicJob(*slot->music, hooks);
      } else {
        slot->job.folder = folder;
        slot->job.keepTemp = true;
        r = RunCompressJob(slot->job, hooks);
      }
      {
        std::lock_guard<std::mutex> l(slot->m);
        slot->result = r;
        slot->musicResult = mr;
        slot->done = true;
      }
      if (prepared != 0) side.WaitFor(prepared);  // before the next job is taken
      prepared = 0;
      if (!one_) {
        finished_.Tell(!released);
        continue;
      }
      finished_.Count(!released);
      held = true;
      planWanted = false;
    }
    tellHeld(false);
    // All at once, and while the user-interface thread turns its event
    // loop: one after the other on that thread, removing the folders (and
    // the files the chains were done with) held up the end of a run.
    side.WaitFor(side.Posted());
    if (sweep) sweep->WaitFor(sweep->Posted());
    std::error_code ec;
    RemoveKeptFiles(folder, &side);
    if (own_) fs::remove_all(folder, ec);
    ++ended_;
    finished_.Tell(false);
  }

  // Only the one worker takes jobs, so the queue's head is its own to change.
  // With `side` (run there) the files are placed too. `wait`: the next
  // sound's plan was just asked for; it comes in well under a millisecond,
  // and the tool runs meanwhile.
  void PrepareNext(const std::string& folder, SideWork* side, bool wait, SideWork* sweep = nullptr) {
    std::shared_ptr<Slot> next;
    {
      std::unique_lock<std::mutex> l(m_);
      if (wait) cv_.wait_for(l, std::chrono::milliseconds(2), [this] { return stop_ || !queue_.empty(); });
      if (!queue_.empty()) next = queue_.front();
    }
    if (!next || next->music) return;
    next->job.folder = folder;
    next->job.keepTemp = true;
    PrepareAhead(next->job, side != nullptr, side, sweep);
  }

  const bool own_, one_;
  std::atomic<bool>& abort_;
  Finished& finished_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Slot>> queue_;
  bool stop_ = false;
  std::atomic<size_t> ended_{0};
  std::vector<std::thread> threads_;
};

// The folders a run's chains work in: the lease's folder itself for one job
// at a time, else "job.<k>" inside it.
class JobFolders {
 public:
  explicit JobFolders(int jobs) {
    const fs::path base = lease_.Folder();
    std::error_code ec;
    if (jobs == 1) {
      folders_.push_back(base.string());
      RemoveKeptFiles(base.string());
      return;
    }
    for (int k = 1; k <= jobs; ++k) {
      const fs::path f = base / ("job." + std::to_string(k));
      fs::remove_all(f, ec);
      fs::create_directories(f, ec);
      made_.push_back(f);
      folders_.push_back(f.string());
    }
  }
  ~JobFolders() {
    // The workers removed their own; this is for any they could not.
    std::error_code ec;
    for (const fs::path& f : made_) fs::remove_all(f, ec);
    if (made_.empty()) RemoveKeptFiles(folders_.front());
  }
  const std::vector<std::string>& All() const { return folders_; }
  bool Own() const { return !made_.empty(); }  ///< made for this run, removed after it

 private:
  WorkLease lease_;
  std::vector<fs::path> made_;
  std::vector<std::string> folders_;
};

// A sound's place in the log: its lines, shown in list order.
struct Block {
  std::shared_ptr<Slot> slot;     ///< null: nothing runs for it
  std::vector<std::string> lines;  ///< lines of a block without a chain
  size_t shown = 0;
};

// Turns the event loop (noting when in `pumped`; an abort it brought is
// passed to `abort` at once, before the wait), then sleeps up to 20 ms unless
// there is news since `seen`. On a busy machine a wake-up lands on some
// tool's processor and holds the tool up: at 5 ms this thread preempted a
// one-job run's tools three times as often.
void Turn(Builder& b, Finished& finished, uint64_t seen, std::chrono::steady_clock::time_point& pumped,
          std::atomic<bool>* abort) {
  b.ui.PumpEvents();
  pumped = std::chrono::steady_clock::now();
  if (abort && b.st.AbortRequested) *abort = true;
  std::unique_lock<std::mutex> l(finished.m);
  finished.cv.wait_for(l, std::chrono::milliseconds(20), [&] { return finished.count != seen; });
}

// The end of a run that was not aborted, before its count line.
void CleanUp(Builder& b, bool rateStop) {
  if (rateStop) {
    ShowStatus(b, "Error: source sample rate is less than compressed rate!");
    ShowStatus(b, "Aborting");
  }
  ShowStatus(b, "Cleaning up old files...");
  CleanUpUnusedFiles(b.st);
  RenameDerivedFiles(b);
}

}  // namespace

int CompressJobs() {
  if (const char* env = std::getenv("SONAPLEX_JOBS")) {
    const int n = std::atoi(env);
    if (n > 0) return n;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return 1;
}

void CompressSounds(Builder& b, int which) {
  CompressWindow& w = b.ui.Compress();
  b.st.AbortRequested = false;
  w.Open("Compressing");
  w.SetTag(kActive);
  w.SetLogColour(kRed);
  const auto status = [&b](const std::string& line) { ShowStatus(b, line); };

  // The first speech sound whose source is slower than its method ends the
  // run before it; the sounds before it are compressed as usual.
  const int last = b.st.Sounds.Count();
  int stop = last + 1;
  for (int i = 1; i <= last && stop > last; ++i) {
    const SoundEntry& s = b.st.Sounds[i];
    if (Passes(b, i, which) && s.Type == kSpeechSound && s.CmpRate > s.SrcSampleRate) stop = i;
  }

  const int jobs = CompressJobs();
  int count = 0;
  bool aborted = false;
  {
    JobFolders folders(jobs);
    std::atomic<bool> abort{false};
    Finished finished;
    JobPool pool(folders.All(), folders.Own(), abort, finished);
    std::chrono::steady_clock::time_point pumped = std::chrono::steady_clock::now();
    std::deque<Block> blocks;
    int next = 1;
    uint64_t submitted = 0, uncommittedMusic = 0;
    // At most one chain per worker is planned and not yet past the point
    // where an abort stops it, so an abort leaves at most that many sounds
    // not current. A chain past that point (decoding) lets the next sound be
    // planned, so that its worker finds it waiting; chains waiting for an
    // earlier sound's commit hold no worker back. One job at a time keeps a
    // MIDI or voice-over sound's commit, and its box, before the next plan,
    // so the box comes over the work folder that sound left.
    const auto room = [&] {
      if (jobs == 1 && uncommittedMusic > 0) return false;
      return submitted - finished.Released() < static_cast<uint64_t>(jobs);
    };
    for (;;) {
      while (!aborted && next < stop && room()) {
        const int i = next++;
        if (!Passes(b, i, which)) continue;
        const int16_t type = b.st.Sounds[i].Type;
        Block block;
        if (type == kSpeechSound || type == kMidiSound || type == kVoiceOverSound) {
          ++count;
          const auto line = [&](const std::string& l) { block.lines.push_back(l); };
          std::shared_ptr<Slot> slot = std::make_shared<Slot>();
          bool planned = false;
          if (type == kSpeechSound) {
            std::optional<CompressJob> job = PlanCompression(b, i, "", line);
            if (job) slot->job = std::move(*job);
            planned = job.has_value();
          } else {
            slot->music = PlanMusic(b, i, "", line);
            planned = slot->music.has_value();
          }
          if (planned) {
            block.slot = std::move(slot);
            block.slot->lines = std::move(block.lines);
            block.lines.clear();
            pool.Submit(block.slot);
            ++submitted;
            uncommittedMusic += block.slot->music.has_value();
          }
        }
        blocks.push_back(std::move(block));
      }
      if (blocks.empty()) {
        // Every sound is committed; the workers clear their folders while
        // the project's folders are tidied here (they share no folder).
        pool.Stop();
        if (!aborted) CleanUp(b, stop <= last);
        for (;;) {
          const uint64_t seen = finished.Seen();
          if (pool.Done()) break;
          Turn(b, finished, seen, pumped, nullptr);
        }
        break;
      }
      const uint64_t seen = finished.Seen();
      Block& head = blocks.front();
      bool done = true;
      std::vector<std::string> fresh;
      if (head.slot) {
        std::lock_guard<std::mutex> l(head.slot->m);
        fresh.assign(head.slot->lines.begin() + static_cast<long>(head.shown), head.slot->lines.end());
        head.shown = head.slot->lines.size();
        done = head.slot->done;
      } else {
        fresh = head.lines;
      }
      for (const std::string& line : fresh) status(line);
      if (!done) {
        Turn(b, finished, seen, pumped, &abort);
        // No sound is planned after an abort, even when a worker frees.
        if (b.st.AbortRequested) {
          aborted = true;
          abort = true;
        }
        continue;
      }
      if (head.slot) {
        if (head.slot->music)
          CommitMusic(b, head.slot->music->Handle, head.slot->musicResult);
        else
          CommitCompression(b, head.slot->job.Handle, head.slot->result, head.slot->job);
        uncommittedMusic -= head.slot->music.has_value();
      }
      blocks.pop_front();
      const std::string pruned = PruneLog(w.Log());
      if (pruned.size() != w.Log().size()) w.SetLog(pruned);
      // Many sounds finished at once still leave the window alive.
      if (std::chrono::steady_clock::now() - pumped > std::chrono::milliseconds(20)) {
        b.ui.PumpEvents();
        pumped = std::chrono::steady_clock::now();
      }
      if (b.st.AbortRequested) {
        aborted = true;
        abort = true;
      }
    }
  }
  if (aborted) {
    DeleteTempFiles();
    w.Close();
    return;
  }
  status(std::to_string(count) + " file(s) encoded.");
  w.SetLogColour(kGreen);
  w.SetButtons(true, false);
  // An OK that a turn of the event loop brings ends the wait at once.
  const auto waiting = [&w] { return w.IsOpen() && w.Tag() == kActive; };
  for (Finished idle; waiting();) {
    b.ui.PumpEvents();
    if (!waiting()) break;
    std::unique_lock<std::mutex> l(idle.m);
    idle.cv.wait_for(l, std::chrono::milliseconds(5));
  }
  DeleteTempFiles();
  w.Close();
}

void OnCompressOk(Builder& b) { b.ui.Compress().SetTag("OK"); }

void OnCompressAbort(Builder& b) {
  b.ui.Compress().SetTag("Cancel");
  b.st.AbortRequested = true;
  ++b.abortPresses;
}

}  // namespace builder
