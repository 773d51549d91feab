/*
 * Runs a boot loader behind a pseudo-terminal, on one thread of its own. Bytes read from the
 * master end are given arrival times, then sorted into loose bytes and frames; a complete frame
 * passes through the injected faults, the CRC check and the repeat check before it changes the
 * flash or the image state. Answers go into a timed queue that the same thread writes out. The
 * public methods that read or change this state take the same mutex the thread holds while it
 * works, so the private handlers run with it already held and must not lock again.
 */
#include "bootsim.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace modsim {

namespace {

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// CRC-16 with polynomial 0x1021 from 0xFFFF, bit by bit: kept apart from any
// loader's code so that the two cannot share a mistake.
uint16_t Crc16(const uint8_t* data, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t k = 0; k < n; ++k) {
    crc ^= static_cast<uint16_t>(data[k] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

uint32_t Crc32(const uint8_t* data, size_t n) {
  return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(n)));
}

// Little-endian: the byte at the highest address is shifted in first. The three bytes 00 01 00
// give 256.
uint32_t Le(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}

void PutLe(std::string* s, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) s->push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// Any speed but 115200 maps to B9600, so a new line speed needs its own case here.
speed_t Code(int baud) { return baud == 115200 ? B115200 : B9600; }

}  // namespace

// Flash starts erased, all 0xFF, yet with the committed flag set, so the module begins as a
// running one and not in its boot loader. The thread starts last because it uses the descriptors
// at once.
BootSim::BootSim(BootOptions options) : options_(options), flash_(kMemory, 0xFF) {
  char name[256];
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  path_ = name;
  termios tio{};
  tcgetattr(slave_, &tio);
  cfmakeraw(&tio);
  cfsetispeed(&tio, Code(9600));
  cfsetospeed(&tio, Code(9600));
  tcsetattr(slave_, TCSANOW, &tio);
  // Our copy of the port side stays open so the line survives the loader's
  // close, but a loader's exclusive open must still succeed.
  fcntl(master_, F_SETFL, O_NONBLOCK);
  // Lets the destructor cut short the thread's sleep in ppoll.
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
}

// The thread must be joined before the descriptors close, since it polls and reads them without
// asking whether they are still open.
BootSim::~BootSim() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  uint64_t one = 1;
  // A failed wake-up costs little: the thread sleeps at most 50 ms at a time and then sees the
  // stop flag.
  if (write(wake_, &one, sizeof one) < 0) {
  }
  thread_.join();
  close(wake_);
  close(master_);
  close(slave_);
}

void BootSim::AddFault(const BootFault& fault) {
  std::lock_guard<std::mutex> hold(lock_);
  faults_.push_back(fault);
}

void BootSim::Load(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  // Bytes that would fall past the end of the flash are dropped without an error.
  for (size_t k = 0; k < bytes.size() && address + k < kMemory; ++k) flash_[address + k] = bytes[k];
  committed_ = true;
  boot_ = false;
}

std::vector<uint8_t> BootSim::Memory() {
  std::lock_guard<std::mutex> hold(lock_);
  return flash_;
}

bool BootSim::InBootLoader() {
  std::lock_guard<std::mutex> hold(lock_);
  return boot_;
}

bool BootSim::ImageCommitted() {
  std::lock_guard<std::mutex> hold(lock_);
  return committed_;
}

// Clears what a power cycle loses: the partial frame, the escape, the stored ACKs, queued output
// and the raised speed. Flash, the image's range and CRC, the log and the frame count stay, so a
// loader can resume and frame-numbered faults keep their meaning.
void BootSim::Restart() {
  std::lock_guard<std::mutex> hold(lock_);
  dead_ = stalled_ = false;
  speed_ = 9600;
  frame_.clear();
  escape_.clear();
  acked_.clear();
  ackedOrder_.clear();
  in_.clear();
  out_.clear();
  boot_ = options_.bootLoader && !committed_;
}

std::vector<BootFrame> BootSim::Frames() {
  std::lock_guard<std::mutex> hold(lock_);
  return log_;
}

std::string BootSim::LooseBytes() {
  std::lock_guard<std::mutex> hold(lock_);
  return loose_;
}

std::vector<std::string> BootSim::Violations() {
  std::lock_guard<std::mutex> hold(lock_);
  return violations_;
}

int BootSim::PagesProgrammed() {
  std::lock_guard<std::mutex> hold(lock_);
  return programmed_;
}

// Returns 0 for a speed not listed or when the settings can't be read; bytes tagged 0 then never
// match the module's speed and are dropped as noise.
int BootSim::LineBaud() {
  termios tio{};
  if (tcgetattr(master_, &tio) != 0) return 0;
  switch (cfgetospeed(&tio)) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
  }
}

// Ten bits a byte, rounded down: 1041 µs at 9600 and 86 µs at 115200. Without pacing it is 0 and
// bytes are due at once.
int64_t BootSim::ByteUs(int baud) const {
  return options_.pacing && baud > 0 ? 10'000'000LL / baud : 0;
}

// Each pass reads new input, handles the bytes that are due, writes the output that is due and
// then sleeps until the next due time, or 50 ms at most.
void BootSim::Run() {
  struct In {
    int64_t due;
    uint8_t byte;
    int baud;
  };
  std::deque<In> heard;
  for (;;) {
    int64_t waitUs = 50'000;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stop_) return;
      int64_t now = NowUs();
      uint8_t buf[512];
      ssize_t n;
      while ((n = read(master_, buf, sizeof buf)) > 0) {
        // Sampled once for each chunk read, so all bytes of a chunk carry the same speed.
        int baud = LineBaud();
        for (ssize_t k = 0; k < n; ++k) {
          // Bytes queue behind one another on the line: three read together at a paced 9600 fall
          // due 1041, 2082 and 3123 µs later. Due times never decrease, so looking at the front of
          // the queue is enough.
          int64_t due = std::max(now, rxFree_);
          rxFree_ = due + ByteUs(baud);
          heard.push_back({rxFree_, buf[k], baud});
        }
      }
      while (!heard.empty() && heard.front().due <= now) {
        In b = heard.front();
        heard.pop_front();
        if (dead_) continue;
        // A byte sent at another speed than the module listens at is noise.
        if (b.baud != speed_) continue;
        lastHeardUs_ = b.due;
        Take(b.byte, b.due);
      }
      // After a second without a byte at the right speed the boot loader returns to 9600, so a
      // loader that starts afresh can reach it. Noise at other speeds does not extend the wait.
      if (boot_ && speed_ != 9600 && heard.empty() && now - lastHeardUs_ > 1'000'000) speed_ = 9600;
      std::string burst;
      while (!out_.empty() && out_.front().first <= now) {
        burst.push_back(static_cast<char>(out_.front().second));
        out_.pop_front();
      }
      if (!burst.empty() && write(master_, burst.data(), burst.size()) < 0) {
      }
      if (!heard.empty()) waitUs = std::min(waitUs, heard.front().due - now);
      if (!out_.empty()) waitUs = std::min(waitUs, out_.front().first - now);
      if (boot_ && speed_ != 9600) waitUs = std::min<int64_t>(waitUs, 100'000);
      waitUs = std::max<int64_t>(waitUs, 0);
    }
    // The sleep happens outside the lock, or callers would block for its whole length.
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
    timespec ts{static_cast<time_t>(waitUs / 1'000'000), static_cast<long>((waitUs % 1'000'000) * 1000)};
    // Reading the counter resets it; left set, it would make each later ppoll return at once.
    if (ppoll(fds, 2, &ts, nullptr) > 0 && (fds[1].revents & POLLIN)) {
      uint64_t v;
      if (read(wake_, &v, sizeof v) < 0) {
      }
    }
    // A closed port side reports a hang-up until someone opens it again.
    if (fds[0].revents & POLLHUP) usleep(2000);
  }
}

// Times the bytes by the module's speed at the moment of queueing. A change of speed afterwards
// does not alter what is already queued, so an answer must be sent before the speed is switched.
void BootSim::Send(const std::string& bytes, int64_t atUs) {
  int64_t byteUs = ByteUs(speed_);
  for (char c : bytes) {
    int64_t due = std::max(atUs, txFree_);
    txFree_ = due + byteUs;
    out_.push_back({txFree_, static_cast<uint8_t>(c)});
  }
}

// A byte goes to one of three places: the frame being received, the start of a new frame, or the
// loose bytes with their escape and sync handling.
void BootSim::Take(uint8_t byte, int64_t atUs) {
  if (boot_ && !frame_.empty()) {
    // A frame broken off (its loader went away) is forgotten.
    if (atUs - frameUs_ > 100'000) {
      frame_.clear();
    } else {
      frame_.push_back(byte);
      frameUs_ = atUs;
      // Five header bytes (0x01, kind, sequence, two of length) come before the payload and two
      // CRC bytes after it, so a page write with its 259 payload bytes is complete at 266.
      if (frame_.size() >= 5) {
        size_t length = frame_[3] | (frame_[4] << 8);
        // The longest payload accepted is 259 bytes, so a larger claim is a damaged length.
        // Dropping the frame here keeps the module from waiting for bytes that will not come.
        if (length > 300) frame_.clear();
        else if (frame_.size() == 5 + length + 2) Frame(atUs);
      }
      return;
    }
  }
  if (boot_ && byte == 0x01) {
    frame_.assign(1, byte);
    frameUs_ = atUs;
    return;
  }
  char hex[4];
  snprintf(hex, sizeof hex, "%02X", byte);
  if (!loose_.empty()) loose_ += ' ';
  loose_ += hex;
  // The escape into the boot loader; harmless once it runs.
  if (byte == 0x1B) escape_ = "\x1B";
  else if (!escape_.empty()) escape_.push_back(static_cast<char>(byte));
  if (escape_ == "\x1BL") return;
  if (escape_ == "\x1BLD") {
    escape_.clear();
    // A plain module swallows the whole sequence without an answer.
    if (options_.bootLoader) {
      boot_ = true;
      Send("L", atUs);
    }
    return;
  }
  // A byte that breaks the sequence is still handled below: ESC followed by 'b' gets its 'o'.
  if (escape_ != "\x1B") escape_.clear();
  if (!boot_) {
    if (byte == 'b') Send("o", atUs);
    return;
  }
  // A sync starts a new session. The stored ACKs must go, or a new loader reusing sequence numbers
  // would have its first frames taken for repeats.
  if (byte == 0x7E) {
    acked_.clear();
    ackedOrder_.clear();
    Send("\x7EL", atUs);
  }
}

// The CRC covers kind, sequence, length and payload, but not the leading 0x01. An ACK is stored
// even when it is to be lost, because the repeat that follows needs it; a NAK is not stored, so
// the same sequence number can be tried again. The 16 newest ACKs are kept.
void BootSim::Reply(uint8_t kind, int seq, const std::string& payload, int64_t atUs, bool lost) {
  std::string body;
  body.push_back(static_cast<char>(kind));
  body.push_back(static_cast<char>(seq));
  PutLe(&body, static_cast<uint32_t>(payload.size()), 2);
  body += payload;
  uint16_t crc = Crc16(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  std::string frame = "\x01" + body;
  PutLe(&frame, crc, 2);
  if (kind == 0x06) {
    acked_[seq] = frame;
    ackedOrder_.push_back(seq);
    if (ackedOrder_.size() > 16) {
      acked_.erase(ackedOrder_.front());
      ackedOrder_.pop_front();
    }
  }
  if (!lost) Send(frame, atUs);
}

void BootSim::Frame(int64_t atUs) {
  std::vector<uint8_t> f;
  // Taking the bytes out first leaves the receive buffer empty on every return below.
  f.swap(frame_);
  // Counted before any fault applies, so dropped and damaged frames use up a number too.
  int number = frames_++;
  BootFrame entry;
  entry.kind = static_cast<char>(f[1]);
  entry.seq = f[2];
  size_t length = f[3] | (f[4] << 8);
  // A copy from before the faults, kept to tell later whether the flash got what the loader sent.
  std::vector<uint8_t> sent(f.begin() + 5, f.begin() + 5 + static_cast<long>(length));
  if (entry.kind == 'W' && length >= 3) entry.address = Le(sent.data(), 3);
  if (entry.kind == 'Q' && length >= 2) entry.address = Le(sent.data(), 2) * kPage;
  bool lostAck = false, powerCut = false, refuseSpeed = false, flipStored = false;
  // Faults stay in the list, and several can strike one frame. A dropped frame returns at once, so
  // faults listed after it are not looked at.
  for (const BootFault& fault : faults_) {
    if (fault.kind == BootFault::RefuseSpeed) refuseSpeed = true;
    if (fault.kind == BootFault::FlipStored) flipStored = true;
    if (fault.frame != number) continue;
    switch (fault.kind) {
      case BootFault::FlipByte:
        // The bound keeps the flip inside the payload: with 10 payload bytes the frame has 17, and
        // index 9 is the last accepted. Header and CRC stay intact, so the damage shows as a CRC
        // mismatch.
        if (fault.index >= 0 && static_cast<size_t>(fault.index) + 5 < f.size() - 2) f[5 + fault.index] ^= 0x10;
        break;
      case BootFault::DropFrame: log_.push_back(entry); return;
      case BootFault::DropAck: lostAck = true; break;
      case BootFault::Stall: stalled_ = true; break;
      case BootFault::PowerCut: powerCut = true; break;
      default: break;
    }
  }
  if (stalled_) {
    log_.push_back(entry);
    return;
  }
  const uint8_t* payload = f.data() + 5;
  uint16_t crc = static_cast<uint16_t>(f[5 + length] | (f[6 + length] << 8));
  auto nak = [&](const std::string& why) {
    Reply(0x15, entry.seq, why, atUs, false);
    log_.push_back(entry);
  };
  if (Crc16(f.data() + 1, 4 + length) != crc) return nak("crc");
  // A repeat gets the stored ACK and is not carried out again, so a lost ACK does not program a
  // page twice.
  auto repeat = acked_.find(entry.seq);
  if (repeat != acked_.end()) {
    if (!lostAck) Send(repeat->second, atUs);
    log_.push_back(entry);
    return;
  }
  std::string answer;
  int64_t replyAt = atUs;
  switch (entry.kind) {
    case 'I':
      answer.push_back(1);
      PutLe(&answer, kPage, 2);
      PutLe(&answer, kMemory, 3);
      break;
    case 'S':
      if (length != 1 || payload[0] != 1 || refuseSpeed) return nak("speed");
      break;
    case 'B': {
      if (length != 10) return nak("length");
      uint32_t start = Le(payload, 3), size = Le(payload + 3, 3);
      // Both values come from three bytes, so their sum can't overflow 32 bits.
      if (start % kPage || size % kPage || size == 0 || start + size > kMemory) return nak("range");
      uint32_t crcImage = Le(payload + 6, 4);
      if (committed_ || start != imageStart_ || size != imageLength_ || crcImage != imageCrc_) {
        imageStart_ = start;
        imageLength_ = size;
        imageCrc_ = crcImage;
      }
      // From here until the check passes, a restart lands in the boot loader. The flash is left
      // untouched, so pages from an earlier attempt can still be compared and kept.
      committed_ = false;
      break;
    }
    case 'Q': {
      if (length != 3) return nak("length");
      uint32_t first = Le(payload, 2), count = payload[2];
      // At most 64 pages, hence 256 bytes of CRCs in one answer. Page 2047 with a count of 1 ends
      // exactly at 512 KB and passes; a count of 2 is refused.
      if (count < 1 || count > 64 || (first + count) * kPage > kMemory) return nak("range");
      for (uint32_t p = first; p < first + count; ++p) PutLe(&answer, Crc32(&flash_[p * kPage], kPage), 4);
      break;
    }
    case 'W': {
      if (length != 3 + kPage) return nak("length");
      uint32_t address = Le(payload, 3);
      if (address % kPage || address + kPage > kMemory) return nak("address");
      // Pages are programmed one after another: with 1 ms a page, two frames taken at the same
      // moment are acknowledged 1 and 2 ms later. The flash changes at once; just the ACK waits.
      replyAt = std::max(atUs, busyUntil_) + options_.pageMs * 1000LL;
      busyUntil_ = replyAt;
      // Leaves a half-written page: 128 new bytes, then 128 erased ones. The module neither
      // answers nor hears anything until it is restarted.
      if (powerCut) {
        std::copy(payload + 3, payload + 3 + kPage / 2, flash_.begin() + address);
        std::fill(flash_.begin() + address + kPage / 2, flash_.begin() + address + kPage, 0xFF);
        dead_ = true;
        log_.push_back(entry);
        return;
      }
      std::copy(payload + 3, payload + 3 + kPage, flash_.begin() + address);
      ++programmed_;
      // Differs only when a damaged payload got past the CRC check above.
      if (!std::equal(sent.begin() + 3, sent.end(), flash_.begin() + address)) {
        char text[64];
        snprintf(text, sizeof text, "page 0x%05X programmed from a damaged frame", address);
        violations_.push_back(text);
      }
      break;
    }
    case 'C':
      if (imageLength_ == 0) return nak("no image");
      if (flipStored) flash_[imageStart_] ^= 0x01;
      // A mismatch leaves the image pending, so the loader can rewrite pages and ask again.
      if (Crc32(&flash_[imageStart_], imageLength_) != imageCrc_) return nak("verify");
      committed_ = true;
      break;
    case 'R':
      if (!committed_) return nak("no image");
      break;
    default: return nak("kind");
  }
  // Reached only by a frame that was carried out; refusals, repeats and the power cut have
  // returned before.
  entry.acted = true;
  log_.push_back(entry);
  Reply(0x06, entry.seq, answer, replyAt, lostAck);
  // The ACK still goes out at the old speed; the next byte must come at the new one.
  if (entry.kind == 'S') speed_ = 115200;
  // The ACK is already queued with its timing, so leaving the boot loader does not hold it back.
  if (entry.kind == 'R') {
    boot_ = false;
    speed_ = 9600;
  }
}

}  // namespace modsim
