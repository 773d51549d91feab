// Timer-paced devices of the null and file backends.
#include "paced.h"

#include <tcl.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <algorithm>
#include <deque>


namespace snd {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

/// One Tcl timer that calls a member when it fires; deleted with its owner.
class Timer {
 public:
  // The timer hands its own address to Tcl, so it must not move while a call is pending, and the
  // destructor cancels so that Tcl is never left with a dangling pointer.
  explicit Timer(std::function<void()> fire) : fire_(std::move(fire)) {}
  ~Timer() { Cancel(); }
  void At(Clock::time_point due) {
    Cancel();
    double wait = Ms(due - Clock::now());
    // Tcl timers take whole milliseconds. Rounding up keeps the call from coming early: 2.3 ms
    // waits 3. A due time already past gives 0, which still fires from the event loop and not from
    // inside At.
    token_ = Tcl_CreateTimerHandler(wait > 0 ? (int)std::ceil(wait) : 0, Fire, this);
  }
  void Cancel() {
    if (token_) Tcl_DeleteTimerHandler(token_);
    token_ = nullptr;
  }
  bool Pending() const { return token_ != nullptr; }

 private:
  static void Fire(ClientData cd) {
    Timer *t = static_cast<Timer *>(cd);
    // Cleared before the call, so that Pending() is false inside the callback and the callback can
    // set the timer again with At.
    t->token_ = nullptr;
    t->fire_();  // may destroy the owner: nothing after this
  }
  std::function<void()> fire_;
  Tcl_TimerToken token_ = nullptr;
};

Clock::duration FramesTime(size_t frames, int rate) {
  // The cast to double keeps fractions of a second: 11025 frames at 22050 Hz give 0.5 s, where
  // integer division would give 0.
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((double)frames / rate));
}

// Plays a queue of buffers with one timer that runs for the head alone. Write and Restart start
// it, Pause stops it and notes the time already played, and Reset empties the queue. Listener
// calls come only from the two timers, which keeps the promise that no device method calls its
// listener directly.
class PacedOutput : public OutputDevice {
 public:
  PacedOutput(bool realtime, int rate, int channels, SampleFormat format, OutputListener *listener, Sink sink,
              std::shared_ptr<OpenCounts> counts, int devid)
      : realtime_(realtime), rate_(rate), channels_(channels), format_(format), listener_(listener),
        sink_(std::move(sink)), counts_(std::move(counts)), devid_(devid), timer_([this] { Played(); }),
        dropTimer_([this] { ReportDropped(); }) {
    counts_->out[devid_]++;
  }
  ~PacedOutput() override { counts_->out[devid_]--; }

  Status Write(std::vector<uint8_t> bytes, uint64_t id) override {
    bool wasEmpty = queue_.empty();
    queue_.push_back({std::move(bytes), id});
    // Only a buffer that becomes the head starts the clock; later ones wait their turn. While
    // paused nothing is scheduled, and Restart does it instead.
    if (wasEmpty) {
      headStart_ = Clock::now();
      headDone_ = {};
      if (!paused_) Schedule();
    }
    return "";
  }
  Status Pause() override {
    if (paused_) return "";
    paused_ = true;
    if (timer_.Pending()) {
      timer_.Cancel();
      // Sums up over repeated pauses. A 1000 ms buffer paused after 300 ms has 300 ms here, so
      // after Restart it is due 700 ms later.
      headDone_ += Clock::now() - headStart_;
    }
    return "";
  }
  Status Restart() override {
    if (!paused_) return "";
    paused_ = false;
    headStart_ = Clock::now();
    if (!queue_.empty()) Schedule();
    return "";
  }
  Status Reset() override {
    timer_.Cancel();
    // Appends, so that a second Reset before the report keeps the ids of the first, in queue
    // order.
    for (auto &b : queue_) dropped_.push_back(b.id);
    queue_.clear();
    // Due at once, but reported from the event loop, because the listener must not be called from
    // inside Reset.
    if (!dropped_.empty()) dropTimer_.At(Clock::now());
    return "";
  }
  Status SetVolume(uint32_t volume) override {
    volume_ = volume;
    return "";
  }
  Status GetVolume(uint32_t *volume) override {
    *volume = volume_;
    return "";
  }
  // Dropped buffers count until they are reported, since the device may only be destroyed when
  // idle.
  bool Idle() const override { return queue_.empty() && dropped_.empty(); }

 private:
  struct Buffer {
    std::vector<uint8_t> bytes;
    uint64_t id;
  };

  Clock::duration HeadTime() const {
    if (!realtime_) return {};
    return FramesTime(queue_.front().bytes.size() / FrameBytes(format_, channels_), rate_);
  }
  void Schedule() { timer_.At(headStart_ + HeadTime() - headDone_); }

  void Played() {
    Buffer b = std::move(queue_.front());
    queue_.pop_front();
    Clock::time_point end = headStart_ + HeadTime() - headDone_;
    if (realtime_ && end < Clock::now() - std::chrono::milliseconds(5)) end = Clock::now();
    // The volume is applied when the buffer finishes, so a change made while it plays affects the
    // whole buffer.
    ApplyVolume(format_, channels_, volume_, b.bytes.data(), b.bytes.size());
    Status st = sink_(b.bytes);
    // Write has long since returned success, so a sink error can only be printed; the buffer is
    // still reported done.
    if (!st.empty()) fprintf(stderr, "sound device: %s\n", st.c_str());
    if (!queue_.empty()) {
      headStart_ = end;  // the next buffer follows without a gap
      headDone_ = {};
      Schedule();
    }
    // Last, because the listener may call back into the device or, once it is idle, destroy it.
    listener_->BufferDone(b.id);
  }
  void ReportDropped() {
    std::deque<uint64_t> ids;
    // The ids are moved out first, so a Reset made by the listener fills a fresh list with its own
    // timer call and does not change the one being walked.
    ids.swap(dropped_);
    for (uint64_t id : ids) listener_->BufferDone(id);
  }

  bool realtime_;
  int rate_, channels_;
  SampleFormat format_;
  OutputListener *listener_;
  Sink sink_;
  std::shared_ptr<OpenCounts> counts_;
  int devid_;
  std::deque<Buffer> queue_;
  std::deque<uint64_t> dropped_;
  bool paused_ = false;
  uint32_t volume_ = 0xFFFFFFFFu;
  Clock::time_point headStart_;
  Clock::duration headDone_{};  // the head's time played before a pause
  Timer timer_, dropTimer_;
};

// Fills queued buffers one after another, with the timer running for the first. Buffers may be
// added before Start, and nothing is recorded until then. Full buffers come back through Filled,
// those handed back by Stop through ReportReturned.
class PacedInput : public InputDevice {
 public:
  PacedInput(bool realtime, int rate, int channels, SampleFormat format, InputListener *listener, Source source,
             std::shared_ptr<OpenCounts> counts, int devid)
      : realtime_(realtime), rate_(rate), frameBytes_(FrameBytes(format, channels)), listener_(listener),
        source_(std::move(source)), counts_(std::move(counts)), devid_(devid), timer_([this] { Filled(); }),
        backTimer_([this] { ReportReturned(); }) {
    counts_->in[devid_]++;
  }
  ~PacedInput() override { counts_->in[devid_]--; }

  Status AddBuffer(size_t bytes, uint64_t token) override {
    buffers_.push_back({bytes, token});
    if (started_ && !timer_.Pending()) {
      // Recording had run out of buffers. Moving the start up to now keeps the time spent without
      // one from counting as recorded.
      if (headStart_ < Clock::now()) headStart_ = Clock::now();
      Schedule();
    }
    return "";
  }
  Status Start() override {
    if (started_) return "";
    started_ = true;
    headStart_ = Clock::now();
    if (!buffers_.empty()) Schedule();
    return "";
  }
  // In real time the buffer being recorded keeps what was recorded so far.
  Status Stop() override {
    bool recording = started_ && timer_.Pending();
    started_ = false;
    timer_.Cancel();
    for (auto &b : buffers_) {
      std::vector<uint8_t> bytes;
      if (recording && realtime_) {
        // Frames recorded so far: 250 ms at 8000 Hz make 2000. The lower bound of 0 matters
        // because converting a negative double to size_t is undefined.
        double due = std::max(0.0, Ms(Clock::now() - headStart_)) * rate_ / 1000;
        // Limited to the whole frames that fit: a buffer of 1001 bytes with 4-byte frames returns
        // at most 1000.
        bytes.resize(std::min(b.bytes / frameBytes_, (size_t)due) * frameBytes_);
        if (!bytes.empty()) source_(&bytes);
      }
      // Only the first buffer was being recorded; the others come back empty, as do all of them
      // when not in real time.
      recording = false;
      returned_.push_back({b.token, std::move(bytes)});
    }
    buffers_.clear();
    if (!returned_.empty()) backTimer_.At(Clock::now());
    return "";
  }
  Status Reset() override { return Stop(); }
  bool Idle() const override { return buffers_.empty() && returned_.empty(); }

 private:
  struct Buffer {
    size_t bytes;
    uint64_t token;
  };
  Clock::duration HeadTime() const {
    if (!realtime_) return {};
    return FramesTime(buffers_.front().bytes / frameBytes_, rate_);
  }
  void Schedule() { timer_.At(headStart_ + HeadTime()); }

  void Filled() {
    Buffer b = buffers_.front();
    buffers_.pop_front();
    headStart_ += HeadTime();
    // Rounds down to whole frames, as Source expects: 10 bytes with 4-byte frames become 8.
    std::vector<uint8_t> bytes(b.bytes / frameBytes_ * frameBytes_);
    source_(&bytes);
    if (!buffers_.empty()) Schedule();
    listener_->BufferFilled(b.token, std::move(bytes));
  }
  void ReportReturned() {
    std::deque<std::pair<uint64_t, std::vector<uint8_t>>> back;
    back.swap(returned_);
    for (auto &b : back) listener_->BufferFilled(b.first, std::move(b.second));
  }

  bool realtime_;
  int rate_;
  int frameBytes_;
  InputListener *listener_;
  Source source_;
  std::shared_ptr<OpenCounts> counts_;
  int devid_;
  std::deque<Buffer> buffers_;
  std::deque<std::pair<uint64_t, std::vector<uint8_t>>> returned_;
  bool started_ = false;
  Clock::time_point headStart_;
  Timer timer_, backTimer_;
};

}  // namespace

std::unique_ptr<OutputDevice> MakePacedOutput(bool realtime, int rate, int channels, SampleFormat format,
                                              OutputListener *listener, Sink sink,
                                              std::shared_ptr<OpenCounts> counts, int devid) {
  return std::make_unique<PacedOutput>(realtime, rate, channels, format, listener, std::move(sink),
                                       std::move(counts), devid);
}

std::unique_ptr<InputDevice> MakePacedInput(bool realtime, int rate, int channels, SampleFormat format,
                                            InputListener *listener, Source source,
                                            std::shared_ptr<OpenCounts> counts, int devid) {
  return std::make_unique<PacedInput>(realtime, rate, channels, format, listener, std::move(source),
                                      std::move(counts), devid);
}

std::vector<std::string> FormatNames(bool pcm16) {
  std::vector<std::string> out;
  for (const char *family : {"1", "2", "4"})
    for (const char *mode : {"m", "s"})
      for (const char *bits : {"08", "16"})
        if (pcm16 || bits[0] == '0') out.push_back(std::string(family) + mode + bits);
  return out;
}

}  // namespace snd
