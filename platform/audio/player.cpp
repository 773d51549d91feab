/*
 * Plays a wave file by streaming its samples from a worker thread to a sink chosen by the device
 * spec, then hands the result back to the calling thread. Play starts the worker, which queues its
 * end and signals an eventfd; Dispatch empties the queue and runs the callback. The mutex guards
 * the queue and the stop flag, while the rest of the player's state changes only on the calling
 * thread. A play number travels with each end, so one that belongs to a replaced or stopped play
 * is dropped. Joining the worker comes before anything it uses is changed or released.
 */
#include <sys/eventfd.h>
#include <poll.h>
#include <unistd.h>

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "audio.h"

namespace plat::audio {

namespace {

struct Format {
  uint32_t rate = 0;
  uint16_t channels = 1;
};

/// Where samples go. Begin and the writes run on the player's worker thread.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool Begin(const std::string& path, const Format& f, std::string* err) = 0;
  virtual bool Write(const int16_t* frames, size_t count, std::string* err) = 0;
  /// `stopped`: drop what is queued instead of letting it play out.
  virtual void End(bool stopped, uint64_t frames) = 0;
  /// A play that could not start, for devices that keep a record.
  virtual void Failed(const std::string& /*path*/, const std::string& /*why*/) {}
};

class NullSink : public Sink {
 public:
  bool Begin(const std::string&, const Format&, std::string*) override { return true; }
  bool Write(const int16_t*, size_t, std::string*) override { return true; }
  void End(bool, uint64_t) override {}
};

// Appends the low `bytes` bytes of v, lowest first, whatever the byte order of the host: 0x0102
// with 2 bytes gives 02 then 01.
void PutLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

/// Keeps every play as play-NNN.wav in a folder and logs one line per play
/// in plays.log: the file played, rate, channels, frames and how it ended.
class FileSink : public Sink {
 public:
  explicit FileSink(std::string dir) : dir_(std::move(dir)) {}
  bool Begin(const std::string& path, const Format& f, std::string* err) override {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    // Each play gets a new sink, so the next number comes from the folder itself: the first name
    // not taken. Recordings from earlier runs are kept.
    for (int n = 1;; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "play-%03d.wav", n);
      out_path_ = dir_ + "/" + name;
      if (!std::filesystem::exists(out_path_, ec)) break;
    }
    out_.open(out_path_, std::ios::binary | std::ios::trunc);
    if (!out_) {
      *err = "cannot write " + out_path_;
      return false;
    }
    path_ = path;
    format_ = f;
    // Holds the place of the header, whose sizes are known only when the play ends; End seeks back
    // and overwrites exactly these 44 bytes.
    out_.write(std::string(44, '\0').data(), 44);
    return true;
  }
  bool Write(const int16_t* frames, size_t count, std::string* err) override {
    std::string bytes;
    bytes.reserve(count * format_.channels * 2);
    for (size_t i = 0; i < count * format_.channels; ++i) PutLe(bytes, static_cast<uint16_t>(frames[i]), 2);
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) *err = "cannot write " + out_path_;
    return static_cast<bool>(out_);
  }
  void End(bool stopped, uint64_t frames) override {
    const uint32_t data = static_cast<uint32_t>(frames * format_.channels * 2);
    std::string h = "RIFF";
    // The RIFF size leaves out its own 8-byte prefix: 44 - 8 = 36 header bytes plus the samples.
    // One second of mono at 8000 Hz has 16000 data bytes, so 16036 is stored here.
    PutLe(h, 36 + data, 4);
    h += "WAVEfmt ";
    PutLe(h, 16, 4);
    PutLe(h, 1, 2);
    PutLe(h, format_.channels, 2);
    PutLe(h, format_.rate, 4);
    PutLe(h, format_.rate * format_.channels * 2, 4);
    PutLe(h, format_.channels * 2u, 2);
    PutLe(h, 16, 2);
    h += "data";
    PutLe(h, data, 4);
    out_.seekp(0);
    out_.write(h.data(), 44);
    out_.close();
    Log(path_ + "\t" + std::to_string(format_.rate) + "\t" + std::to_string(format_.channels) + "\t" +
        std::to_string(frames) + "\t" + (stopped ? "stopped" : "completed") + "\t" +
        std::filesystem::path(out_path_).filename().string());
  }
  void Failed(const std::string& path, const std::string& why) override { Log(path + "\tfailed\t" + why); }

 private:
  void Log(const std::string& line) {
    std::ofstream log(dir_ + "/plays.log", std::ios::app);
    log << line << "\n";
  }
  std::string dir_, path_, out_path_;
  Format format_;
  std::ofstream out_;
};

class AlsaSink : public Sink {
 public:
  explicit AlsaSink(std::string device) : device_(std::move(device)) {}
  ~AlsaSink() override { CloseDevice(); }
  bool Begin(const std::string&, const Format& f, std::string* err) override {
    int rc = snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) {
      // Keeps CloseDevice, which the destructor also runs, from closing a handle that was never
      // opened.
      pcm_ = nullptr;
      *err = "cannot open sound device " + device_ + ": " + snd_strerror(rc);
      return false;
    }
    // Resampling in the library lets every rate play (9300 Hz included).
    rc = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, f.channels, f.rate, 1,
                            200000);
    if (rc < 0) {
      *err = std::string("cannot set up sound device: ") + snd_strerror(rc);
      CloseDevice();
      return false;
    }
    channels_ = f.channels;
    return true;
  }
  bool Write(const int16_t* frames, size_t count, std::string* err) override {
    while (count > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, frames, count);
      // A successful recovery returns 0, so the pointer and count below stay put and the loop
      // offers the same frames again. Only an error that recovery cannot clear ends the play.
      if (n < 0) n = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
      if (n < 0) {
        *err = std::string("sound device failed: ") + snd_strerror(static_cast<int>(n));
        return false;
      }
      // The device may take fewer frames than offered. The pointer counts samples, so it moves by
      // frames times channels: 100 stereo frames advance it by 200.
      frames += static_cast<size_t>(n) * channels_;
      count -= static_cast<size_t>(n);
    }
    return true;
  }
  void End(bool stopped, uint64_t) override {
    // Dropping discards what the card still has queued; draining blocks the worker until it has
    // been heard, so the end of a completed play is posted after the sound.
    if (pcm_) stopped ? snd_pcm_drop(pcm_) : snd_pcm_drain(pcm_);
    CloseDevice();
  }

 private:
  void CloseDevice() {
    if (pcm_) snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }
  std::string device_;
  snd_pcm_t* pcm_ = nullptr;
  uint16_t channels_ = 1;
};

struct Device {
  std::string kind = "alsa";  ///< alsa, null, file
  std::string arg;            ///< ALSA pcm name or the file folder
  bool realtime = false;
};

// Splits a spec into its parts, taking the suffix off first so that it does not end up in the
// argument: "file:/tmp/x,realtime" gives kind "file", arg "/tmp/x" and realtime true. Without a
// colon the whole text is the kind, and "file" alone writes to the current folder.
Device ParseSpec(const std::string& spec) {
  Device d;
  std::string s = spec;
  const std::string rt = ",realtime";
  if (s.size() >= rt.size() && s.compare(s.size() - rt.size(), rt.size(), rt) == 0) {
    d.realtime = true;
    s.resize(s.size() - rt.size());
  }
  size_t colon = s.find(':');
  d.kind = s.substr(0, colon);
  if (colon != std::string::npos) d.arg = s.substr(colon + 1);
  if (d.kind == "alsa") {
    d.realtime = false;  // the card keeps the pace itself
    if (d.arg.empty()) d.arg = "default";
  } else if (d.kind != "null" && d.kind != "file") {
    d.kind = "null";  // an unknown device plays nothing rather than failing every play
  }
  if (d.kind == "file" && d.arg.empty()) d.arg = ".";
  return d;
}

std::unique_ptr<Sink> MakeSink(const Device& d) {
  if (d.kind == "alsa") return std::make_unique<AlsaSink>(d.arg);
  if (d.kind == "file") return std::make_unique<FileSink>(d.arg);
  return std::make_unique<NullSink>();
}

}  // namespace

// State shared by the calling thread and the worker. The worker gets the play number, path and
// wave info as copies; the device it reads directly is set once in the constructor.
struct Player::Impl {
  std::string spec;
  Device device;
  std::string path;
  WaveInfo info;
  bool open = false;
  std::string openError;

  std::thread worker;
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu while a worker runs; it is both the order to stop and the condition that cuts
  // the worker's timed waits short.
  bool stop = false;

  uint64_t generation = 0;  ///< plays started; a queued end of an older one is dropped
  struct Due {
    uint64_t generation;
    PlayEnd end;
  };
  std::deque<Due> due;  ///< guarded by mu
  std::function<void(const PlayEnd&)> onEnd;
  int efd = -1;

  // Queues the end before signalling, so whoever wakes on the descriptor finds it there. Called
  // from the worker, and from Play when no file is open.
  void Post(uint64_t gen, PlayEnd end) {
    {
      std::lock_guard<std::mutex> lock(mu);
      due.push_back({gen, std::move(end)});
    }
    if (efd >= 0) {
      uint64_t one = 1;
      ssize_t w = write(efd, &one, sizeof one);
      (void)w;
    }
  }

  void Join() {
    {
      // Setting the flag under the lock means a worker about to wait either sees it or is already
      // waiting when the notification comes. After the join no worker is left, so the flag can be
      // reset for the next play.
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    cv.notify_all();
    if (worker.joinable()) worker.join();
    stop = false;
  }

  // Worker: streams the data chunk to the device in blocks.
  void Run(uint64_t gen, std::string file, WaveInfo wi) {
    std::unique_ptr<Sink> sink = MakeSink(device);
    PlayEnd end;
    Format f{wi.rate, wi.channels};
    std::string err;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      end.error = "cannot read " + file;
      sink->Failed(file, end.error);
      return Post(gen, end);
    }
    if (!sink->Begin(file, f, &err)) {
      end.error = err;
      sink->Failed(file, err);
      return Post(gen, end);
    }
    in.seekg(static_cast<std::streamoff>(wi.dataOffset));
    const size_t frameBytes = 2u * wi.channels;
    const size_t block = 1024;
    std::vector<char> raw(block * frameBytes);
    std::vector<int16_t> frames(block * wi.channels);
    // Counts whole frames, dropping an incomplete last one: 4099 bytes of 16-bit stereo make 1024
    // frames, and 3 bytes are left out.
    uint64_t left = wi.dataBytes / frameBytes, done = 0;
    auto start = std::chrono::steady_clock::now();
    bool stopped = false;
    while (left > 0) {
      {
        std::unique_lock<std::mutex> lock(mu);
        if (device.realtime) {
          // Each block is due when the frames before it would have finished sounding, measured
          // from the start so that delays do not add up. At 8000 Hz the first block goes at once,
          // the second after 1024 / 8000 s = 128 ms.
          auto due_at = start + std::chrono::microseconds(done * 1000000 / wi.rate);
          cv.wait_until(lock, due_at, [&] { return stop; });
        }
        if (stop) {
          stopped = true;
          break;
        }
      }
      size_t n = static_cast<size_t>(left < block ? left : block);
      in.read(raw.data(), static_cast<std::streamsize>(n * frameBytes));
      n = static_cast<size_t>(in.gcount()) / frameBytes;
      if (n == 0) break;  // the file got shorter: play what there was
      for (size_t i = 0; i < n * wi.channels; ++i) {
        // WAVE samples are little-endian. The bytes go through unsigned char so that a low byte of
        // 0x80 or more does not spread its sign over the high one.
        frames[i] = static_cast<int16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                         static_cast<unsigned char>(raw[2 * i + 1]) << 8);
      }
      if (!sink->Write(frames.data(), n, &err)) {
        end.error = err;
        break;
      }
      done += n;
      left -= n;
    }
    if (!stopped && end.error.empty() && device.realtime) {
      std::unique_lock<std::mutex> lock(mu);
      auto due_at = start + std::chrono::microseconds(done * 1000000 / wi.rate);
      // The loop waits only before a block, so the last block's duration is waited out here. The
      // result is true only if a stop came, and false once the time is up.
      stopped = cv.wait_until(lock, due_at, [&] { return stop; });
    }
    sink->End(stopped, done);
    end.completed = !stopped && end.error.empty();
    if (!stopped) Post(gen, end);
  }
};

Player::Player(std::string spec) : impl_(std::make_unique<Impl>()) {
  if (spec.empty()) {
    const char* env = std::getenv(kAudioVar);
    spec = env && *env ? env : "alsa";
  }
  impl_->spec = spec;
  impl_->device = ParseSpec(spec);
  impl_->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Player::~Player() {
  // Must come first: it joins the worker, which may still write to the descriptor closed below,
  // and a thread must not be destroyed while joinable.
  Close();
  if (impl_->efd >= 0) close(impl_->efd);
}

bool Player::Open(const std::string& path, std::string* err) {
  Close();
  Impl& m = *impl_;
  m.path = path;
  std::string why;
  WaveStatus st = ReadWaveInfo(path, &m.info, &why);
  if (st == WaveStatus::Ok && m.info.formatTag != 1 && m.info.formatTag != 0xFFFE) {
    why = "not PCM";
  } else if (st == WaveStatus::Ok && (m.info.bits != 16 || m.info.channels < 1 || m.info.channels > 2 ||
                                      m.info.rate == 0)) {
    why = "not 16-bit mono or stereo";
  } else if (st != WaveStatus::Ok) {
    if (why.empty()) why = "not a wave file";
  }
  // Every rejected case above leaves a reason in `why`, so an empty reason is what marks the file
  // as playable. The reason is kept for a later Play to report.
  m.open = why.empty();
  m.openError = why.empty() ? "" : path + ": " + why;
  if (!m.open && err) *err = m.openError;
  return m.open;
}

void Player::Play(std::function<void(const PlayEnd&)> onEnd) {
  Impl& m = *impl_;
  // The previous worker must be gone before the callback is replaced and the thread object reused.
  m.Join();
  const uint64_t gen = ++m.generation;
  m.onEnd = std::move(onEnd);
  if (!m.open) {
    PlayEnd end;
    end.error = m.openError.empty() ? "no file open" : m.openError;
    MakeSink(m.device)->Failed(m.path, end.error);
    // The failure takes the same queue as a normal end, so the callback runs from Dispatch and not
    // inside this call.
    m.Post(gen, end);
    return;
  }
  m.worker = std::thread(&Impl::Run, &m, gen, m.path, m.info);
}

void Player::Stop() {
  Impl& m = *impl_;
  m.Join();
  // The join comes before this, so no worker can queue another end after the queue is cleared.
  ++m.generation;  // an end already queued belongs to the stopped play
  std::lock_guard<std::mutex> lock(m.mu);
  m.due.clear();
}

void Player::Close() {
  Stop();
  impl_->open = false;
  impl_->openError.clear();
}

int Player::NotifyFd() const { return impl_->efd; }

int Player::Dispatch() {
  Impl& m = *impl_;
  if (m.efd >= 0) {
    uint64_t count;
    // Resets the signal before the queue is emptied. An end posted after this read raises it
    // again; resetting afterwards could swallow that wake-up. The descriptor is non-blocking, so
    // calling with nothing due returns at once.
    ssize_t r = read(m.efd, &count, sizeof count);
    (void)r;
  }
  int reported = 0;
  for (;;) {
    Impl::Due d;
    {
      std::lock_guard<std::mutex> lock(m.mu);
      if (m.due.empty()) break;
      d = std::move(m.due.front());
      m.due.pop_front();
    }
    if (d.generation != m.generation) continue;
    if (m.worker.joinable()) m.worker.join();  // it has posted its end: nothing left to do
    ++reported;
    // The callback runs on a copy and without the lock, so it may itself call Play, which replaces
    // onEnd, or Stop, which takes the lock.
    auto cb = m.onEnd;
    if (cb) cb(d.end);
  }
  return reported;
}

int Player::WaitAndDispatch(int timeoutMs) {
  if (impl_->efd >= 0) {
    pollfd p{impl_->efd, POLLIN, 0};
    // The result is not needed: after a timeout Dispatch finds an empty queue and returns 0.
    // Without a descriptor there is no wait at all.
    poll(&p, 1, timeoutMs);
  }
  return Dispatch();
}

const std::string& Player::Spec() const { return impl_->spec; }

}  // namespace plat::audio
