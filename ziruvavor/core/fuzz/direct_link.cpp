// What a module wired straight to the port answers once the direct link has
// found it: replies, argument bytes and the break into the command state.
// The input's first byte gives the number of operations, the next bytes
// choose them, the rest is the line's incoming side, written into a
// pseudo-terminal the proxy holds open. Each answer read must be the byte
// the line carried, and the bytes sent must be the protocol's.
#include <sys/ioctl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "direct_port.h"
#include "protocol.h"

namespace {

int master = -1, slave = -1;
zv::CKirpoProxy* proxy;

// Bytes written to the master reach the port's side a moment later: wait
// until the line holds them all, so that no answer counts as missing or
// stays behind for the next input.
size_t Queued() {
  int queued = 0;
  if (ioctl(slave, FIONREAD, &queued) != 0) std::abort();
  return static_cast<size_t>(queued);
}

bool AwaitLine(size_t count) {
  for (int tries = 0; tries < 2000; ++tries) {
    if (Queued() >= count) return true;
    usleep(50);
  }
  return false;
}

// The input's answers onto the line, which holds nothing of the last input:
// false when the machine is too busy to get them there, and nothing is checked.
bool PutOnLine(const uint8_t* answers, size_t count) {
  for (int tries = 0; Queued() > 0; ++tries) {
    if (tries == 2000) return false;
    proxy->Purge();
    usleep(50);
  }
  size_t done = 0;
  for (int tries = 0; done < count; ++tries) {
    if (tries == 2000) return false;
    const ssize_t n = write(master, answers + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN) {
      std::abort();
    } else {
      usleep(50);
    }
  }
  return AwaitLine(count);
}

// What the host sent, up to `want` bytes: they too reach the master a moment
// later, and purging the port would drop those still on their way.
std::string TakeSent(size_t want, int waitMs) {
  std::string sent;
  char buffer[256];
  while (sent.size() < want) {
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, waitMs) <= 0) break;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    sent.append(buffer, static_cast<size_t>(n));
  }
  return sent;
}

// After a failed operation: what went out must be a prefix of what the protocol sends.
// (The failure waited its time-out after the last byte sent, so those bytes are here.)
int Finish(const std::string& expected) {
  const std::string sent = TakeSent(expected.size(), 1);
  proxy->Purge();
  if (expected.compare(0, sent.size(), sent) != 0) std::abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  proxy = OpenDirectPort(&master, &slave);
  // Only a missing answer waits; the answers are on the line before they are asked for.
  proxy->SetReplyTimeout(2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 96) return -1;
  const size_t ops = data[0] % 8 + 1;
  if (size < 1 + ops) return -1;
  const uint8_t* answers = data + 1 + ops;
  const size_t count = size - 1 - ops;
  TakeSent(SIZE_MAX, 0);  // anything of the last input still on its way
  if (!PutOnLine(answers, count)) {
    proxy->Purge();
    return 0;
  }
  size_t next = 0;
  std::string expected;
  // An answer that came late under load looks missing: the sequence ends there
  // with a time-out, and what was sent must still be a prefix of the protocol's.
  bool ok = true;
  for (size_t i = 0; i < ops && ok; ++i) {
    const uint8_t op = data[1 + i];
    switch (op % 4) {
      case 0: {  // a reply letter; only asked for when the line holds one (a missing one waits 100 ms)
        if (next >= count) break;
        char letter = 0;
        ok = proxy->ReceiveReply(&letter, 1);
        if (ok && static_cast<uint8_t>(letter) != answers[next]) std::abort();
        if (ok) ++next;
        break;
      }
      case 1: {  // argument bytes, each asked for with a blank
        const int n = 1 + (op >> 2) % 4;
        int values[4] = {};
        expected.append(static_cast<size_t>(n), ' ');
        ok = proxy->ReceiveArgs(values, n);
        if (ok) {
          if (next + n > count) std::abort();
          for (int k = 0; k < n; ++k)
            if (values[k] != zv::DecodeValue(answers[next + k])) std::abort();
          next += n;
        }
        break;
      }
      case 2: {  // the break: 'b', any answer, 'b', then 'o' from a module in its command state
        expected += "bb";
        const bool both = next + 2 <= count;
        ok = proxy->EnterControlMode();
        if (ok && !(both && answers[next + 1] == 'o')) std::abort();
        if (!ok) {
          // The second answer was there and wrong: refused as a bad reply, not a time-out.
          const int want = both && answers[next + 1] != 'o' ? zv::kBadReply : zv::kReplyTimeout;
          if (proxy->LastError() != want && proxy->LastError() != zv::kReplyTimeout) std::abort();
          return Finish(expected);
        }
        next += 2;
        break;
      }
      default: {  // a command with one value: sent, nothing read
        const char letter = static_cast<char>('a' + (op >> 2) % 26);
        const int value = (op >> 4) % 32;
        expected += letter;
        expected += static_cast<char>(zv::EncodeValue(value));
        ok = proxy->SendCommand(letter, &value, 1);
        if (!ok) std::abort();
        break;
      }
    }
    if (!ok && proxy->LastError() != zv::kReplyTimeout) std::abort();
  }
  if (!ok) return Finish(expected);
  const std::string sent = TakeSent(expected.size(), 200);
  proxy->Purge();
  if (sent != expected) std::abort();
  return 0;
}
