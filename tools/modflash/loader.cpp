/*
 * Runs a download as a fixed series of requests: enter the boot loader, identify, perhaps change
 * speed, announce the image, compare page CRCs, write the pages that differ, check and restart.
 * Download ends at the first step that fails and returns its status, except that a refused speed
 * change is passed over. Session numbers the requests and repeats them, Link cuts checked frames
 * out of the byte stream, and a Wire moves the bytes. Requests and page writes draw on one
 * sequence counter, by which replies are matched to what was sent.
 */
#include "loader.h"

#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

namespace modflash {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTries = 5;
constexpr int kReplyMs = 500;  // beyond the wire time of what is in flight
constexpr uint8_t kAck = 0x06, kNak = 0x15, kSync = 0x7E;

// Entry n is what byte n leaves in the register after eight shifts, high bit first; entry 1 is
// 0x1021. With it a CRC takes one lookup per byte.
std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> t{};
  for (int n = 0; n < 256; ++n) {
    uint16_t c = static_cast<uint16_t>(n << 8);
    for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    t[static_cast<size_t>(n)] = c;
  }
  return t;
}

// Low byte first: 0x2C000 in three bytes is 00 C0 02. Bits above the given width are dropped.
void PutLe(std::string* s, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) s->push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// The caller must have checked that s holds at + bytes characters.
uint32_t Le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(k)]);
  return v;
}

bool midLine = false;  // a progress line ended by CR is showing

void Say(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
  size_t n = strlen(text);
  midLine = n > 0 && text[n - 1] == '\r';
}

/// A reply frame.
struct Reply {
  uint8_t kind = 0;
  int seq = 0;
  std::string payload;
};

class Link {
 public:
  explicit Link(Wire* wire) : wire_(wire) {}

  int Baud() const { return wire_->Baud(); }
  // Ten bits go out per byte, start and stop bit included, so a 266-byte page frame at 9600 baud
  // takes 277 ms plus one for rounding.
  int WireMs(size_t bytes) const { return static_cast<int>(bytes * 10 * 1000 / static_cast<size_t>(Baud())) + 1; }

  bool Send(const std::string& bytes) { return wire_->Write(bytes, 2000 + WireMs(bytes.size())); }

  /// Next byte before `deadline`.
  bool Byte(uint8_t* byte, Clock::time_point deadline) {
    // Buffered bytes are handed out even after the deadline; only an empty buffer makes it count,
    // and then a late call still reads with a wait of 0.
    if (at_ == buffer_.size()) {
      buffer_.clear();
      at_ = 0;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      char chunk[4096];
      size_t got = wire_->Read(chunk, sizeof chunk, static_cast<int>(std::max<decltype(left)>(left, 0)));
      buffer_.assign(chunk, got);
      if (got == 0) return false;
    }
    *byte = static_cast<uint8_t>(buffer_[at_++]);
    return true;
  }

  // Both the bytes already read and those still at the wire have to go, or an old answer could
  // pass for the next one.
  void Forget() {
    buffer_.clear();
    at_ = 0;
    wire_->Purge();
  }

  /// Waits for `want` among whatever comes before the deadline.
  bool Expect(const std::string& want, int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::string seen;
    uint8_t b;
    while (Byte(&b, deadline)) {
      seen.push_back(static_cast<char>(b));
      // Comparing only the tail lets noise come before the answer; bytes after the match stay
      // buffered for the next reader.
      if (seen.size() >= want.size() && seen.compare(seen.size() - want.size(), want.size(), want) == 0) return true;
    }
    return false;
  }

  /// A whole reply frame with a good CRC; damaged ones are passed over.
  bool Frame(Reply* reply, Clock::time_point deadline) {
    // A frame is 0x01, kind, sequence number, length in two bytes, payload and CRC in two, low
    // bytes first. The one deadline covers all frames tried.
    static const std::array<uint16_t, 256> table = MakeTable();
    uint8_t b;
    for (;;) {
      do {
        if (!Byte(&b, deadline)) return false;
      } while (b != 0x01);
      std::string body;
      bool whole = true;
      for (int k = 0; k < 4 && whole; ++k) whole = Byte(&b, deadline) && (body.push_back(static_cast<char>(b)), true);
      if (!whole) return false;
      size_t length = Le(body, 2, 2);
      // A damaged length could claim up to 65535 bytes and eat the good replies behind it, so the
      // search for 0x01 starts again.
      if (length > 1024) continue;
      for (size_t k = 0; k < length + 2 && whole; ++k)
        whole = Byte(&b, deadline) && (body.push_back(static_cast<char>(b)), true);
      if (!whole) return false;
      uint16_t crc = 0xFFFF;
      for (size_t k = 0; k < 4 + length; ++k)
        crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ static_cast<uint8_t>(body[k])) & 0xFF]);
      if (crc != Le(body, 4 + length, 2)) continue;
      reply->kind = static_cast<uint8_t>(body[0]);
      reply->seq = static_cast<uint8_t>(body[1]);
      reply->payload = body.substr(4, length);
      return true;
    }
  }

 private:
  Wire* wire_;
  std::string buffer_;
  size_t at_ = 0;
};

std::string MakeFrame(char kind, int seq, const std::string& payload) {
  std::string body;
  body.push_back(kind);
  body.push_back(static_cast<char>(seq));
  PutLe(&body, static_cast<uint32_t>(payload.size()), 2);
  body += payload;
  uint16_t crc = Crc16(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  std::string frame = "\x01" + body;
  PutLe(&frame, crc, 2);
  return frame;
}

class Session {
 public:
  explicit Session(Wire* wire) : link_(wire) {}

  bool Sync() {
    for (int k = 0; k < 3; ++k) {
      link_.Forget();
      if (!link_.Send(std::string(1, static_cast<char>(kSync)))) return false;
      if (link_.Expect("\x7EL", 250)) return true;
    }
    return false;
  }

  /// Entry: a boot loader already running answers SYNC; a module application
  /// is woken with 'b' and asked to start its boot loader. No other module
  /// command goes out, so a module without this boot loader is left as it is.
  bool Enter() {
    if (Sync()) return true;
    // Whether "o" arrives does not matter here; the "L" after the escape sequence decides, and
    // Sync then confirms that the boot loader is listening.
    link_.Forget();
    link_.Send("b");
    link_.Expect("o", 100);
    link_.Send("b");
    link_.Expect("o", 250);
    link_.Forget();
    link_.Send("\x1BLD");
    if (!link_.Expect("L", 1000)) return false;
    return Sync();
  }

  /// One request, resent on silence or a damaged frame. False with `why` set:
  /// "" when nothing answered, else the module's reason.
  bool Request(char kind, const std::string& payload, std::string* answer, std::string* why) {
    // One number serves all tries, so a late answer to an earlier sending still counts.
    int seq = NextSeq();
    std::string frame = MakeFrame(kind, seq, payload);
    for (int tries = 0; tries < kTries; ++tries) {
      if (!link_.Send(frame)) break;
      // Allows for the request and some 300 bytes of answer on the wire, besides the module's own
      // time.
      auto deadline = Clock::now() + std::chrono::milliseconds(kReplyMs + link_.WireMs(frame.size() + 300));
      Reply reply;
      while (link_.Frame(&reply, deadline)) {
        if (reply.seq != seq) continue;
        if (reply.kind == kAck) {
          *answer = reply.payload;
          return true;
        }
        if (reply.kind == kNak && reply.payload != "crc") {
          *why = reply.payload;
          return false;
        }
        break;
      }
    }
    why->clear();
    return false;
  }

  /// Writes the listed pages, two frames in flight; replies may come for
  /// either. Progress goes from `done0` of `total`.
  bool WritePages(const Image& image, const std::vector<uint32_t>& pages, std::string* why) {
    struct Flight {
      int seq;
      std::string frame;
      Clock::time_point deadline;
      int tries;
    };
    // Ordered by time of sending: a repeated frame moves to the back, so the front is the one
    // whose deadline is waited for.
    std::deque<Flight> flight;
    size_t next = 0, done = 0;
    int shown = -1;
    auto progress = [&] {
      int percent = pages.empty() ? 100 : static_cast<int>(done * 100 / pages.size());
      if (percent == shown) return;
      shown = percent;
      char line[32];
      snprintf(line, sizeof line, "Writing %d%%\r", percent);
      Say(line);
    };
    auto send = [&](Flight& f) {
      ++f.tries;
      if (!link_.Send(f.frame)) return false;
      // f must not be in flight when this is called, or its bytes would count twice. The other
      // frame may still be queued ahead: 532 bytes plus 300 at 9600 baud make 867 ms, and with
      // kReplyMs 1367 ms.
      size_t queued = 0;
      for (const Flight& g : flight) queued += g.frame.size();
      f.deadline = Clock::now() + std::chrono::milliseconds(kReplyMs + link_.WireMs(queued + f.frame.size() + 300));
      return true;
    };
    progress();
    while (done < pages.size()) {
      while (flight.size() < 2 && next < pages.size()) {
        uint32_t page = pages[next++];
        std::string payload;
        PutLe(&payload, image.start + page * kPage, 3);
        payload.append(reinterpret_cast<const char*>(&image.bytes[page * kPage]), kPage);
        int seq = NextSeq();
        Flight f{seq, MakeFrame('W', seq, payload), {}, 0};
        if (!send(f)) return false;
        flight.push_back(std::move(f));
      }
      Reply reply;
      if (!link_.Frame(&reply, flight.front().deadline)) {
        // The oldest frame or its reply was lost: send it again.
        if (flight.front().tries >= kTries) {
          why->clear();
          return false;
        }
        Flight f = std::move(flight.front());
        flight.pop_front();
        if (!send(f)) return false;
        flight.push_back(std::move(f));
        continue;
      }
      // A reply whose number matches no frame in flight, such as a second ACK after a repeat,
      // falls through and is ignored.
      for (auto it = flight.begin(); it != flight.end(); ++it) {
        if (it->seq != reply.seq) continue;
        if (reply.kind == kAck) {
          flight.erase(it);
          ++done;
          progress();
        } else if (reply.kind == kNak) {
          if (reply.payload != "crc") {
            *why = reply.payload;
            return false;
          }
          if (it->tries >= kTries) {
            why->clear();
            return false;
          }
          Flight f = std::move(*it);
          flight.erase(it);
          if (!send(f)) return false;
          flight.push_back(std::move(f));
        }
        // Erasing made the iterator invalid, so the loop must not go round again.
        break;
      }
    }
    Say("\n");
    return true;
  }

 private:
  // Wraps from 255 to 0 to fit the frame's single byte; with at most two frames in flight the
  // numbers stay distinct.
  int NextSeq() { return seq_++ & 0xFF; }

  Link link_;
  int seq_ = 0;
};

// A progress line ends in CR, so without the newline the error would be written over it.
int Fail(int status, const std::string& text) {
  Say(((midLine ? "\n" : "") + ("Error: " + text + "\n")).c_str());
  return status;
}

int Refused(const char* what, const std::string& why) {
  if (why.empty()) return Fail(kTransfer, std::string("no answer from the module (") + what + ").");
  return Fail(kTransfer, std::string("the module refused ") + what + ": " + why + ".");
}

}  // namespace

uint16_t Crc16(const uint8_t* data, size_t length) {
  static const std::array<uint16_t, 256> table = MakeTable();
  uint16_t crc = 0xFFFF;
  for (size_t k = 0; k < length; ++k) crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[k]) & 0xFF]);
  return crc;
}

bool PortWire::Write(const std::string& bytes, int ms) {
  size_t written = 0;
  return port_->Write(bytes.data(), bytes.size(), &written, ms) == 0 && written == bytes.size();
}

// Takes what is waiting without delay, otherwise waits for a single byte, so a short reply is not
// held up until max bytes come.
size_t PortWire::Read(char* buffer, size_t max, int ms) {
  size_t pending = 0, got = 0;
  if (port_->Pending(&pending) == 0 && pending > 0) port_->Read(buffer, std::min(pending, max), &got, 0);
  else if (ms > 0) port_->Read(buffer, 1, &got, ms);
  return got;
}

bool PortWire::SetBaud(int baud) {
  // Drain first, or bytes still queued would go out at the new speed.
  return port_->Drain() == 0 && port_->Setup(baud, 8, plat::serial::Parity::None, plat::serial::StopBits::One) == 0;
}

void PortWire::Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int Download(Wire* wire, const std::string& portName, const Image& image, bool fast) {
  Session s(wire);
  if (!s.Enter()) return Fail(kNoBootLoader, "no boot loader answers on " + portName + ".");
  std::string answer, why;
  if (!s.Request('I', "", &answer, &why) || answer.size() < 6) return Refused("the identification", why);
  // The answer holds the page size at bytes 1 and 2 and the memory size at 3 to 5, hence the
  // minimum of six.
  uint32_t pageSize = Le(answer, 1, 2), memory = Le(answer, 3, 3);
  if (pageSize != kPage) return Fail(kTransfer, "the module's page size is " + std::to_string(pageSize) + ".");
  if (image.start + image.bytes.size() > memory) return Fail(kFile, "the image does not fit the module's memory.");
  if (fast) {
    if (s.Request('S', std::string(1, '\x01'), &answer, &why)) {
      if (!wire->SetBaud(115200)) return Fail(kTransfer, "cannot set the port to 115200 baud.");
      wire->Pause(20);
      if (!s.Sync()) return Fail(kTransfer, "the module did not answer at 115200 baud.");
    } else if (!why.empty()) {
      // The module keeps its speed; the transfer goes on at 9600.
    } else {
      return Refused("the speed change", why);
    }
  }
  uint32_t pages = static_cast<uint32_t>(image.bytes.size() / kPage);
  std::string range;
  PutLe(&range, image.start, 3);
  PutLe(&range, static_cast<uint32_t>(image.bytes.size()), 3);
  PutLe(&range, static_cast<uint32_t>(crc32(0, image.bytes.data(), static_cast<uInt>(image.bytes.size()))), 4);
  if (!s.Request('B', range, &answer, &why)) return Refused("the image range", why);
  // Pages already holding the file's bytes (a resumed download) are not written again.
  std::vector<uint32_t> dirty;
  // Asks in groups: 130 pages go as 64, 64 and 2. Each page answers with four bytes, so a reply
  // has at most 256, under Frame's limit of 1024.
  for (uint32_t first = 0; first < pages; first += 64) {
    uint32_t count = std::min<uint32_t>(64, pages - first);
    std::string q;
    PutLe(&q, image.start / kPage + first, 2);
    q.push_back(static_cast<char>(count));
    if (!s.Request('Q', q, &answer, &why) || answer.size() != count * 4) return Refused("the page scan", why);
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t page = first + k;
      uint32_t want = static_cast<uint32_t>(crc32(0, &image.bytes[page * kPage], kPage));
      if (Le(answer, k * 4, 4) != want) dirty.push_back(page);
    }
  }
  // With nothing dirty this prints 100% and returns at once.
  if (!s.WritePages(image, dirty, &why)) return Refused("a page", why);
  Say("Verifying...\n");
  if (!s.Request('C', "", &answer, &why)) {
    if (why == "verify") return Fail(kVerify, "verification failed: the module's memory differs from the file.");
    return Refused("the image check", why);
  }
  // The restart is asked for only after the check has passed, so a module with a wrong image is
  // not started from here.
  if (!s.Request('R', "", &answer, &why)) return Refused("the restart", why);
  Say("Done.\n");
  return kOk;
}

}  // namespace modflash
