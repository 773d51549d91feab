// The ALSA backend: PCM streams in non-blocking mode serviced from the Tcl
// event loop, software volume, device lists from the library's hints.
#include "alsa.h"

#include <alsa/asoundlib.h>
#include <errno.h>
#include <poll.h>
#include <tcl.h>

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "alsa_mixer.h"

namespace snd {
namespace alsa {

// Plays and records through ALSA without blocking, driven by the Tcl event loop of the thread that
// opened the stream. The backend turns a device number into a PCM name, opens it and hands the PCM
// to a playback or recording stream, which closes it when destroyed. File handlers, a timer and
// queued events all lead to the stream's Service, which moves samples, reports finished buffers to
// the listener and then arms the next wake-up. Listeners are called from Service alone, and may
// destroy the stream while it runs. Functions that return a Status give an empty string for
// success and a message otherwise.
std::string ErrorText(const std::string &operation, int code) {
  if (code == -EBUSY) return kDeviceBusyText;
  return operation + ": " + snd_strerror(code);
}

// Splits what follows the first colon at commas and picks out two keys, so "hw:CARD=PCH,DEV=3"
// gives card "PCH" and device 3. Other items are skipped, and a name without a colon returns the
// place as constructed.
HintPlace ParseHintName(const std::string &name) {
  HintPlace place;
  size_t colon = name.find(':');
  if (colon == std::string::npos) return place;
  std::string args = name.substr(colon + 1);
  size_t at = 0;
  while (at <= args.size()) {
    size_t comma = args.find(',', at);
    if (comma == std::string::npos) comma = args.size();
    std::string item = args.substr(at, comma - at);
    if (item.rfind("CARD=", 0) == 0) {
      place.card = item.substr(5);
    } else if (item.rfind("DEV=", 0) == 0) {
      const std::string digits = item.substr(4);
      // At most five digits, so stoi can neither throw nor overflow.
      if (!digits.empty() && digits.size() < 6 && std::all_of(digits.begin(), digits.end(), ::isdigit))
        place.device = std::stoi(digits);
    }
    at = comma + 1;
  }
  return place;
}

}  // namespace alsa

namespace {

// Reports that a method decides (Reset, Stop) reach listeners through a Tcl
// event; the event names its stream by serial number, so a stream destroyed
// before the event runs is simply not found.
class Stream;
// Tcl queues an event on the calling thread, so the map and the counter are per thread as well.
// Serials are not reused, which keeps an old event from reaching a newer stream at the same
// address.
thread_local std::unordered_map<uint64_t, Stream *> streams;
thread_local uint64_t nextSerial = 1;

// Tcl handles this as a plain Tcl_Event and frees it itself, so the header must stay first and the
// memory must come from ckalloc.
struct KickEvent {
  Tcl_Event header;
  uint64_t serial;
};

/// One open PCM with its poll descriptors on Tcl file handlers.
class Stream {
 public:
  // Takes over the PCM. The descriptor list gets its final size here, before refs_ is filled,
  // because the file handlers later hold pointers into refs_.
  Stream(snd_pcm_t *pcm, int rate, int frameBytes)
      : pcm_(pcm), rate_(rate), frameBytes_(frameBytes), serial_(nextSerial++), alive_(std::make_shared<bool>(true)) {
    streams[serial_] = this;
    int count = snd_pcm_poll_descriptors_count(pcm_);
    if (count > 0) {
      fds_.resize(static_cast<size_t>(count));
      count = snd_pcm_poll_descriptors(pcm_, fds_.data(), static_cast<unsigned>(count));
      fds_.resize(static_cast<size_t>(std::max(count, 0)));
    }
    for (size_t i = 0; i < fds_.size(); ++i) refs_.push_back({this, i});
  }
  virtual ~Stream() {
    *alive_ = false;
    // From here a queued kick no longer finds the stream. Handlers and timer go before the PCM is
    // closed, since its descriptors end with it and the callbacks carry pointers into this object.
    streams.erase(serial_);
    WatchFds(false);
    if (timer_) Tcl_DeleteTimerHandler(timer_);
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;

  // Runs on a ready descriptor, a fired timer or a kick. It may end with the object destroyed, so
  // the callers touch nothing of the stream afterwards.
  virtual void Service() = 0;

 protected:
  void WatchFds(bool on) {
    // Repeated calls with the same state cost nothing, so Arm can run after every change.
    if (on == watching_) return;
    watching_ = on;
    for (size_t i = 0; i < fds_.size(); ++i) {
      if (!on) {
        Tcl_DeleteFileHandler(fds_[i].fd);
        continue;
      }
      int mask = 0;
      if (fds_[i].events & POLLIN) mask |= TCL_READABLE;
      if (fds_[i].events & POLLOUT) mask |= TCL_WRITABLE;
      Tcl_CreateFileHandler(fds_[i].fd, mask, FdReady, &refs_[i]);
    }
  }

  // A check in ms from now; a second request keeps the earlier one.
  void WakeIn(int ms) {
    if (timer_) return;
    timer_ = Tcl_CreateTimerHandler(ms, TimerFired, this);
  }
  // Clearing the token matters as much as deleting the timer: WakeIn does nothing while it is set.
  void CancelWake() {
    if (timer_) Tcl_DeleteTimerHandler(timer_);
    timer_ = nullptr;
  }

  // Asks for a Service pass from the event loop, so that Reset and Stop return before the listener
  // hears of their buffers. Requests made before the event runs collapse into one.
  void Kick() {
    if (kicked_) return;
    kicked_ = true;
    KickEvent *ev = reinterpret_cast<KickEvent *>(ckalloc(sizeof(KickEvent)));
    ev->header.proc = KickRun;
    ev->header.nextPtr = nullptr;
    ev->serial = serial_;
    Tcl_QueueEvent(&ev->header, TCL_QUEUE_TAIL);
  }

  // Brings a stream back after an xrun or a suspend; false when it stays broken.
  bool Recover(int code) { return snd_pcm_recover(pcm_, code, 1) == 0; }

  snd_pcm_t *pcm_;
  const int rate_;
  const int frameBytes_;
  const uint64_t serial_;
  std::shared_ptr<bool> alive_;  // false once destroyed: a listener may destroy us

 private:
  static void FdReady(ClientData data, int mask) {
    const FdRef *ref = static_cast<const FdRef *>(data);
    Stream *self = ref->stream;
    // Plugins with timers behind their descriptors want them drained.
    std::vector<pollfd> fds = self->fds_;
    for (pollfd &f : fds) f.revents = 0;
    // Tcl tells of one descriptor at a time, so only that entry gets its poll bits back and the
    // others count as not ready.
    fds[ref->index].revents =
        static_cast<short>(((mask & TCL_READABLE) ? POLLIN : 0) | ((mask & TCL_WRITABLE) ? POLLOUT : 0));
    unsigned short revents = 0;
    // Called for its effect on the plugin; the resulting revents are not used, as Service asks the
    // PCM itself what it can do.
    snd_pcm_poll_descriptors_revents(self->pcm_, fds.data(), static_cast<unsigned>(fds.size()), &revents);
    self->Service();
  }
  static void TimerFired(ClientData data) {
    Stream *self = static_cast<Stream *>(data);
    // A Tcl timer fires once and its token is then spent. It is cleared before Service so that a
    // new wake-up can be set.
    self->timer_ = nullptr;
    self->Service();
  }
  static int KickRun(Tcl_Event *ev, int flags) {
    // Returning 0 leaves the event in the queue for a later pass that does take file events.
    if (!(flags & TCL_FILE_EVENTS)) return 0;
    auto it = streams.find(reinterpret_cast<KickEvent *>(ev)->serial);
    if (it != streams.end()) {
      // Cleared first, because Service may need to queue another kick.
      it->second->kicked_ = false;
      it->second->Service();
    }
    return 1;
  }

  struct FdRef {
    Stream *stream;
    size_t index;
  };
  std::vector<pollfd> fds_;
  std::vector<FdRef> refs_;  // what each descriptor's handler is given
  bool watching_ = false;
  bool kicked_ = false;
  Tcl_TimerToken timer_ = nullptr;
};

/// Playback. Positions count frames of the whole stream: each buffer starts
/// where the one before it ends; `written_` is what ALSA holds, `played_`
/// what it has played (written minus delay).
class AlsaOutput final : public OutputDevice, private Stream {
 public:
  AlsaOutput(snd_pcm_t *pcm, int rate, int channels, SampleFormat format, bool canPause, OutputListener *listener)
      : Stream(pcm, rate, (format == SampleFormat::Ulaw ? 1 : 2) * channels),
        channels_(channels),
        format_(format),
        canPause_(canPause),
        listener_(listener) {}

  // Appends the bytes at the end of the stream's frame count and writes as much as fits at once.
  // With 16-bit stereo, 8000 bytes are 2000 frames, so a buffer starting at frame 5000 ends at
  // 7000. The listener is not called from here.
  Status Write(std::vector<uint8_t> bytes, uint64_t id) override {
    if (bytes.size() % static_cast<size_t>(frameBytes_) != 0) return "buffer does not hold whole frames";
    Buffer b{id, std::move(bytes), queued_, 0};
    b.frames = b.bytes.size() / static_cast<size_t>(frameBytes_);
    queued_ += b.frames;
    queue_.push_back(std::move(b));
    Feed();
    Arm();
    return "";
  }

  // Stops the sound by a hardware pause where the PCM can do it and is running, otherwise by
  // dropping what it holds. The played position is brought up to date first, because the second
  // way rewinds to it.
  Status Pause() override {
    if (paused_) return "";
    paused_ = true;
    UpdatePlayed();
    if (canPause_ && snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING && snd_pcm_pause(pcm_, 1) == 0) {
      hwPaused_ = true;
    } else {
      // Held in software: what ALSA still holds is dropped and written again
      // on restart, so nothing is lost.
      snd_pcm_drop(pcm_);
      // Makes Feed resume at the first unheard frame: with 10000 written and 7000 played, frames
      // 7000 to 9999 go out again.
      written_ = played_;
      int rc = snd_pcm_prepare(pcm_);
      if (rc < 0) return alsa::ErrorText("cannot pause the sound device", rc);
    }
    Arm();
    return "";
  }

  Status Restart() override {
    if (!paused_) return "";
    paused_ = false;
    // After a software pause there is nothing to release: the PCM is already prepared and Feed
    // refills it. If the hardware refuses to resume, the same drop and rewind is used here.
    if (hwPaused_) {
      hwPaused_ = false;
      if (snd_pcm_pause(pcm_, 0) < 0) {
        snd_pcm_drop(pcm_);
        written_ = played_;
        int rc = snd_pcm_prepare(pcm_);
        if (rc < 0) return alsa::ErrorText("cannot restart the sound device", rc);
      }
    }
    Feed();
    Arm();
    return "";
  }

  // Discards all sound and moves the unreported ids to dropped_, to be reported by the kicked
  // Service. A pause stays in force, so buffers written afterwards wait for Restart.
  Status Reset() override {
    snd_pcm_drop(pcm_);
    hwPaused_ = false;
    for (const Buffer &b : queue_) dropped_.push_back(b.id);
    queue_.clear();
    // Positions never go back to zero; the next buffer starts at queued_, and the dropped frames
    // count as passed.
    written_ = played_ = queued_;
    int rc = snd_pcm_prepare(pcm_);
    Arm();
    if (!dropped_.empty()) Kick();
    return rc < 0 ? alsa::ErrorText("cannot reset the sound device", rc) : "";
  }

  Status SetVolume(uint32_t volume) override {
    // Takes effect on frames written from now on; those already handed to ALSA keep the volume
    // they were given.
    volume_ = volume;
    return "";
  }
  Status GetVolume(uint32_t *volume) override {
    *volume = volume_;
    return "";
  }
  // Buffers dropped but not yet reported still count as work.
  bool Idle() const override { return queue_.empty() && dropped_.empty(); }

 private:
  struct Buffer {
    uint64_t id;
    std::vector<uint8_t> bytes;  // kept until reported: a software pause writes them again
    uint64_t start;
    uint64_t frames;
  };

  void Service() override {
    // Refills the device before any report, so that a slow listener does not use up the time left
    // in the PCM buffer.
    UpdatePlayed();
    Feed();
    // A local copy of the pointer, so the flag can still be read after a listener has destroyed
    // this object.
    std::shared_ptr<bool> alive = alive_;
    while (!dropped_.empty()) {
      uint64_t id = dropped_.front();
      // Removed before the call, since the listener may write, reset or destroy the stream from
      // inside it. For the same reason the loops look at the queues afresh on each turn.
      dropped_.pop_front();
      listener_->BufferDone(id);
      if (!*alive) return;
    }
    // Buffers finish in order, so looking at the front is enough. An empty buffer passes as soon
    // as the one before it has been played.
    while (!queue_.empty() && queue_.front().start + queue_.front().frames <= played_) {
      uint64_t id = queue_.front().id;
      queue_.pop_front();
      listener_->BufferDone(id);
      if (!*alive) return;
    }
    Arm();
  }

  void UpdatePlayed() {
    switch (snd_pcm_state(pcm_)) {
      case SND_PCM_STATE_RUNNING:
      case SND_PCM_STATE_DRAINING: {
        snd_pcm_sframes_t delay = 0;
        int rc = snd_pcm_delay(pcm_, &delay);
        if (rc == 0) {
          uint64_t held = static_cast<uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0));
          // The delay is what ALSA still has to play: 10000 written with a delay of 3000 means
          // 7000 played. Capping it at the unplayed part keeps an odd delay from moving the
          // position backwards.
          held = std::min(held, written_ - played_);
          played_ = std::max(played_, written_ - held);
        } else if (rc == -EPIPE) {
          Underrun();
        }
        break;
      }
      case SND_PCM_STATE_XRUN:
        Underrun();
        break;
      case SND_PCM_STATE_SUSPENDED:
        // Played frames are left as they were, since a suspend, unlike an underrun, does not show
        // that everything was heard.
        Recover(-ESTRPIPE);
        break;
      default:
        break;
    }
  }

  // Everything written has been played; the stream waits for more.
  void Underrun() {
    // Counted before recovery, which prepares the PCM again and loses its old delay.
    played_ = written_;
    Recover(-EPIPE);
  }

  // Writes queued frames until ALSA is full or nothing is left. An error that can be recovered
  // from leads to another try; one that cannot ends the pass.
  void Feed() {
    if (paused_) return;
    while (written_ < queued_) {
      snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
      if (avail < 0) {
        if (avail == -EPIPE) played_ = written_;
        if (!Recover(static_cast<int>(avail))) return;
        continue;
      }
      if (avail == 0) break;
      // Finds the buffer that holds the next frame to write. After a rewind that may be one
      // already written in full, which is why buffers stay queued until they are reported.
      auto b = std::find_if(queue_.begin(), queue_.end(),
                            [&](const Buffer &x) { return written_ >= x.start && written_ < x.start + x.frames; });
      if (b == queue_.end()) break;
      const uint64_t offset = written_ - b->start;
      const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(avail), b->frames - offset);
      const uint8_t *from = b->bytes.data() + offset * static_cast<uint64_t>(frameBytes_);
      // Volume is applied to a copy, because the original may have to be written again after a
      // pause, perhaps at another volume.
      scratch_.assign(from, from + count * static_cast<uint64_t>(frameBytes_));
      ApplyVolume(format_, channels_, volume_, scratch_.data(), scratch_.size());
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, scratch_.data(), count);
      if (n == -EAGAIN) break;
      if (n < 0) {
        if (n == -EPIPE) played_ = written_;
        if (!Recover(static_cast<int>(n))) return;
        continue;
      }
      // ALSA may take fewer frames than offered; the next turn works out buffer and offset again
      // from the new position.
      written_ += static_cast<uint64_t>(n);
    }
    // A short stream never reaches the start threshold: start it by hand.
    if (written_ == queued_ && written_ > played_ && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED)
      snd_pcm_start(pcm_);
  }

  // Sets up the next call of Service to match the current state. Every operation that changes the
  // queue or the pause state ends here when it succeeds.
  void Arm() {
    const bool playing = !paused_ && !queue_.empty();
    // A playback descriptor is ready whenever there is room, so watching it with nothing left to
    // write would keep the event loop spinning.
    WatchFds(playing && written_ < queued_);
    // WakeIn keeps an earlier request, so the old one has to go before a new time can count.
    CancelWake();
    // Buffers played before a pause are still reported during it.
    if (paused_ && !queue_.empty() && queue_.front().start + queue_.front().frames <= played_) Kick();
    if (!playing) return;
    // Wake when the next buffer should have played out; short steps keep
    // reports close to the sound even when the delay jumps.
    const Buffer &next = queue_.front();
    const uint64_t end = next.start + next.frames;
    const uint64_t left = end > played_ ? end - played_ : 0;
    // At 44100 Hz, 4410 frames left make 100 ms, cut to 50 below; less than a millisecond is
    // raised to 1.
    const uint64_t ms = left * 1000 / static_cast<uint64_t>(rate_);
    WakeIn(static_cast<int>(std::clamp<uint64_t>(ms, 1, 50)));
  }

  const int channels_;
  const SampleFormat format_;
  const bool canPause_;
  OutputListener *listener_;
  std::deque<Buffer> queue_;     // queued and not yet reported, in order
  std::deque<uint64_t> dropped_;  // dropped by Reset, to be reported
  std::vector<uint8_t> scratch_;
  uint64_t queued_ = 0, written_ = 0, played_ = 0;
  uint32_t volume_ = 0xFFFFFFFF;
  bool paused_ = false, hwPaused_ = false;
};

/// Recording: buffers fill in the order they were added.
class AlsaInput final : public InputDevice, private Stream {
 public:
  AlsaInput(snd_pcm_t *pcm, int rate, int frameBytes, InputListener *listener)
      : Stream(pcm, rate, frameBytes), listener_(listener) {}

  Status AddBuffer(size_t bytes, uint64_t token) override {
    // Sizes are rounded down to whole frames: 1001 bytes at 4 bytes a frame give a buffer of 1000.
    const size_t frames = bytes / static_cast<size_t>(frameBytes_);
    if (frames == 0) return "recording buffer is smaller than one frame";
    Buffer b{token, {}, frames * static_cast<size_t>(frameBytes_)};
    b.bytes.reserve(b.size);
    buffers_.push_back(std::move(b));
    Arm();
    return "";
  }

  Status Start() override {
    if (running_) return "";
    snd_pcm_state_t state = snd_pcm_state(pcm_);
    int rc = 0;
    // Any other state, such as one left by an overrun, has to be prepared before the PCM can
    // start.
    if (state != SND_PCM_STATE_PREPARED && state != SND_PCM_STATE_RUNNING) rc = snd_pcm_prepare(pcm_);
    if (rc == 0 && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) rc = snd_pcm_start(pcm_);
    if (rc < 0) return alsa::ErrorText("cannot start recording", rc);
    running_ = true;
    Arm();
    return "";
  }

  Status Stop() override { return Halt("cannot stop recording"); }
  Status Reset() override { return Halt("cannot reset the recording device"); }
  bool Idle() const override { return buffers_.empty() && returned_.empty(); }

 private:
  struct Buffer {
    uint64_t token;
    std::vector<uint8_t> bytes;
    size_t size;
  };

  // Stops the PCM and hands back every waiting buffer, the first with whatever it has collected so
  // far. Samples still inside ALSA are dropped. Preparing the PCM again leaves it ready for
  // another Start.
  Status Halt(const char *operation) {
    running_ = false;
    snd_pcm_drop(pcm_);
    for (Buffer &b : buffers_) returned_.push_back(std::move(b));
    buffers_.clear();
    int rc = snd_pcm_prepare(pcm_);
    Arm();
    if (!returned_.empty()) Kick();
    return rc < 0 ? alsa::ErrorText(operation, rc) : "";
  }

  void Service() override {
    std::shared_ptr<bool> alive = alive_;
    // Buffers from an earlier Halt go out before new samples are read, which keeps reports in the
    // order the buffers were added.
    while (!returned_.empty()) {
      Buffer b = std::move(returned_.front());
      returned_.pop_front();
      listener_->BufferFilled(b.token, std::move(b.bytes));
      if (!*alive) return;
    }
    // What the device holds now, and no more: a source that never runs dry
    // (the null device) must not keep the loop here.
    snd_pcm_sframes_t budget = -1;
    while (running_ && !buffers_.empty() && budget != 0) {
      snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
      // Recovery from an overrun only prepares a capture PCM; without the explicit start it would
      // record nothing more.
      if (avail < 0) {
        // An overrun loses what the card recorded meanwhile; go on after it.
        if (!Recover(static_cast<int>(avail)) || snd_pcm_start(pcm_) < 0) break;
        continue;
      }
      // -1 means not yet measured. The first good reading sets the limit for this pass, and later
      // readings cannot raise it.
      if (budget < 0) budget = avail;
      avail = std::min(avail, budget);
      if (avail == 0) break;
      Buffer &b = buffers_.front();
      const size_t have = b.bytes.size();
      const size_t want = (b.size - have) / static_cast<size_t>(frameBytes_);
      const size_t count = std::min(want, static_cast<size_t>(avail));
      // Grown to full size so readi has room, then cut back to what arrived: with 400 bytes held
      // and 100 frames of 4 bytes read, 800 remain. A failed read leaves the earlier bytes as they
      // were.
      b.bytes.resize(b.size);
      snd_pcm_sframes_t n = snd_pcm_readi(pcm_, b.bytes.data() + have, count);
      b.bytes.resize(have + static_cast<size_t>(std::max<snd_pcm_sframes_t>(n, 0)) * static_cast<size_t>(frameBytes_));
      if (n == -EAGAIN) break;
      if (n < 0) {
        if (!Recover(static_cast<int>(n)) || snd_pcm_start(pcm_) < 0) break;
        continue;
      }
      budget -= n;
      if (b.bytes.size() == b.size) {
        // Moved out before the pop, because b refers to the front element. The listener may then
        // add buffers or stop recording, and the loop condition sees either.
        Buffer full = std::move(b);
        buffers_.pop_front();
        listener_->BufferFilled(full.token, std::move(full.bytes));
        if (!*alive) return;
      }
    }
    Arm();
  }

  // With no buffer to fill, the descriptor would stay readable and call Service without end, so it
  // is watched only while there is one.
  void Arm() { WatchFds(running_ && !buffers_.empty()); }

  InputListener *listener_;
  std::deque<Buffer> buffers_;   // waiting for samples, the first one filling
  std::deque<Buffer> returned_;  // handed back by Stop or Reset, to be reported
  bool running_ = false;
};

// Both directions hold unless the hint has an IOID, which limits the device to the one it names.
struct Hint {
  std::string name, description;
  bool output = true, input = true;
};

// The library's PCM hints, each name once, in the library's order.
std::vector<Hint> ReadHints() {
  std::vector<Hint> hints;
  void **list = nullptr;
  if (snd_device_name_hint(-1, "pcm", &list) < 0 || !list) return hints;
  for (void **p = list; *p; ++p) {
    char *name = snd_device_name_get_hint(*p, "NAME");
    char *desc = snd_device_name_get_hint(*p, "DESC");
    char *ioid = snd_device_name_get_hint(*p, "IOID");
    if (name) {
      Hint h;
      h.name = name;
      h.description = desc ? desc : "";
      std::replace(h.description.begin(), h.description.end(), '\n', ' ');
      if (ioid) {
        h.output = std::string(ioid) == "Output";
        h.input = std::string(ioid) == "Input";
      }
      // Device numbers are positions in this list, so a repeated name must not take a second
      // place.
      if (std::none_of(hints.begin(), hints.end(), [&](const Hint &x) { return x.name == h.name; }))
        hints.push_back(std::move(h));
    }
    // The hint strings are the caller's to free, and free accepts the null of a missing one.
    free(name);
    free(desc);
    free(ioid);
  }
  snd_device_name_free_hint(list);
  return hints;
}

// Opening devices for a look prints the library's complaints about each one
// that is missing; a listing is no place for them.
void Quiet(const char *, int, const char *, int, const char *, ...) {}

// Channels and formats of a device, where it opens at once.
void Probe(const std::string &pcmName, snd_pcm_stream_t stream, DeviceInfo *info) {
  snd_pcm_t *pcm = nullptr;
  // Non-blocking, so a device in use fails at once instead of holding up the listing; its info
  // then keeps the values it came with.
  if (snd_pcm_open(&pcm, pcmName.c_str(), stream, SND_PCM_NONBLOCK) < 0) return;
  snd_pcm_hw_params_t *any = nullptr, *trial = nullptr;
  snd_pcm_hw_params_malloc(&any);
  snd_pcm_hw_params_malloc(&trial);
  if (snd_pcm_hw_params_any(pcm, any) >= 0) {
    // Counts down, so the first match is the largest channel count up to 4.
    for (unsigned c = 4; c >= 1; --c) {
      if (snd_pcm_hw_params_test_channels(pcm, any, c) == 0) {
        info->channels = static_cast<int>(c);
        break;
      }
    }
    static const struct {
      char family;
      unsigned rate;
    } families[] = {{'1', 11025}, {'2', 22050}, {'4', 44100}};
    for (const auto &f : families) {
      for (unsigned c = 1; c <= 2; ++c) {
        for (snd_pcm_format_t fmt : {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE}) {
          // Setting a rate or channel count narrows the parameters, so each combination starts
          // from a fresh copy.
          snd_pcm_hw_params_copy(trial, any);
          if (snd_pcm_hw_params_test_rate(pcm, trial, f.rate, 0) != 0 ||
              snd_pcm_hw_params_set_rate(pcm, trial, f.rate, 0) != 0 ||
              snd_pcm_hw_params_test_channels(pcm, trial, c) != 0 ||
              snd_pcm_hw_params_set_channels(pcm, trial, c) != 0 || snd_pcm_hw_params_test_format(pcm, trial, fmt) != 0)
            continue;
          // Family, then m or s, then the sample width: 44100 Hz stereo at 16 bits becomes "4s16".
          std::string flag{f.family, c == 1 ? 'm' : 's'};
          flag += fmt == SND_PCM_FORMAT_U8 ? "08" : "16";
          info->formats.push_back(flag);
        }
      }
    }
  }
  snd_pcm_hw_params_free(trial);
  snd_pcm_hw_params_free(any);
  snd_pcm_close(pcm);
}

class AlsaBackend final : public Backend {
 public:
  explicit AlsaBackend(std::string pcm) : default_(pcm.empty() ? "default" : std::move(pcm)) {}

  std::vector<DeviceInfo> OutputDevices() override { return List(true); }
  std::vector<DeviceInfo> InputDevices() override { return List(false); }

  // The listener is kept as a bare pointer, so it has to stay valid for as long as the device can
  // be serviced.
  Status OpenOutput(int devid, int rate, int channels, SampleFormat format, OutputListener *listener,
                    std::unique_ptr<OutputDevice> *device) override {
    snd_pcm_t *pcm = nullptr;
    bool canPause = false;
    Status st = Open(devid, true, rate, channels, format, &pcm, &canPause);
    if (!st.empty()) return st;
    *device = std::make_unique<AlsaOutput>(pcm, rate, channels, format, canPause, listener);
    return "";
  }

  Status OpenInput(int devid, int rate, int channels, SampleFormat format, InputListener *listener,
                   std::unique_ptr<InputDevice> *device) override {
    snd_pcm_t *pcm = nullptr;
    bool canPause = false;
    Status st = Open(devid, false, rate, channels, format, &pcm, &canPause);
    if (!st.empty()) return st;
    *device = std::make_unique<AlsaInput>(pcm, rate, (format == SampleFormat::Ulaw ? 1 : 2) * channels, listener);
    return "";
  }

  std::unique_ptr<Mixer> OpenMixer(int devid) override {
    std::string name;
    if (!Resolve(devid, false, &name).empty()) return nullptr;
    // The handler is global to the library, so it is set just around the call; passing null puts
    // the default back.
    snd_lib_error_set_handler(Quiet);
    std::unique_ptr<Mixer> mixer = alsa::OpenCardMixer(name);
    snd_lib_error_set_handler(nullptr);
    return mixer;
  }

 private:
  // The PCM name of a device number; "" when there is none.
  Status Resolve(int devid, bool output, std::string *name) {
    if (devid == -1) {
      *name = default_;
      return "";
    }
    if (devid >= 0) {
      int n = 0;
      // The hints are read anew and counted with the same direction filter as in List, which is
      // what makes its numbers valid here. With A for output, B for input and C for both, output 1
      // is C and input 0 is B.
      for (const Hint &h : ReadHints()) {
        if (!(output ? h.output : h.input)) continue;
        if (n++ == devid) {
          *name = h.name;
          return "";
        }
      }
    }
    return "The specified device ID is out of range.";
  }

  // On success the caller owns *pcm; if the setup fails it is closed here and set to null.
  Status Open(int devid, bool output, int rate, int channels, SampleFormat format, snd_pcm_t **pcm, bool *canPause) {
    std::string name;
    Status st = Resolve(devid, output, &name);
    if (!st.empty()) return st;
    const std::string what = std::string("cannot open \"") + name + "\" for " + (output ? "playback" : "recording");
    if (rate <= 0 || channels < 1) return alsa::ErrorText(what, -EINVAL);
    int rc = snd_pcm_open(pcm, name.c_str(), output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE,
                          SND_PCM_NONBLOCK);
    if (rc < 0) return alsa::ErrorText(what, rc);
    // ALSA converts rates and channels where the hardware lacks them.
    rc = snd_pcm_set_params(*pcm, format == SampleFormat::Ulaw ? SND_PCM_FORMAT_MU_LAW : SND_PCM_FORMAT_S16_LE,
                            SND_PCM_ACCESS_RW_INTERLEAVED, static_cast<unsigned>(channels), static_cast<unsigned>(rate),
                            1, 200000);
    if (rc == 0) {
      snd_pcm_hw_params_t *hw = nullptr;
      snd_pcm_hw_params_malloc(&hw);
      // If this query fails canPause stays false, and playback falls back to pausing in software.
      if (snd_pcm_hw_params_current(*pcm, hw) == 0) *canPause = snd_pcm_hw_params_can_pause(hw) != 0;
      snd_pcm_hw_params_free(hw);
    }
    if (rc < 0) {
      snd_pcm_close(*pcm);
      *pcm = nullptr;
      return alsa::ErrorText(std::string("cannot set up \"") + name + "\"", rc);
    }
    return "";
  }

  std::vector<DeviceInfo> List(bool output) {
    const snd_pcm_stream_t stream = output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
    int major = 0, minor = 0;
    sscanf(snd_asoundlib_version(), "%d.%d", &major, &minor);
    snd_lib_error_set_handler(Quiet);
    std::vector<DeviceInfo> list;
    // Builds one entry. Where the name gives no card, or the card is unknown, mid is not taken
    // from a negative index.
    auto add = [&](int devid, const std::string &pcmName, const std::string &label) {
      DeviceInfo info;
      info.devid = devid;
      info.versionMajor = major;
      info.versionMinor = minor;
      info.name = label;
      const alsa::HintPlace place = alsa::ParseHintName(pcmName);
      if (!place.card.empty()) info.mid = std::max(snd_card_get_index(place.card.c_str()), 0);
      info.pid = std::max(place.device, 0);
      Probe(pcmName, stream, &info);
      if (output) info.support = {"lrvolume", "volume"};
      list.push_back(std::move(info));
    };
    // The default device has number -1 and comes first, outside the count of the hints.
    add(-1, default_, default_ == "default" ? "Default device" : default_);
    int n = 0;
    for (const Hint &h : ReadHints()) {
      if (!(output ? h.output : h.input)) continue;
      add(n++, h.name, h.description.empty() ? h.name : h.description + " (" + h.name + ")");
    }
    snd_lib_error_set_handler(nullptr);
    return list;
  }

  const std::string default_;
};

}  // namespace

std::unique_ptr<Backend> MakeAlsaBackend(const std::string &pcm) { return std::make_unique<AlsaBackend>(pcm); }

}  // namespace snd
