// What a module wired straight to the port answers once the direct link has
// found it: replies, argument bytes and the break into the command state.
// The input's first byte gives the number of operations, the next bytes
// choose them, the rest is the line's incoming side, written into a
// pseudo-terminal the proxy holds open. Each answer read must be the byte
// the line carried, and the bytes sent must be the protocol's.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "direct_port.h"
#include "protocol.h"

namespace {

using direct::proxy;
using direct::TakeSent;

// After a failed operation: what went out must be a prefix of what the protocol sends.
// `expected` ends where the answers ran out, so the wait ends as the last byte comes.
int Finish(const std::string& expected) {
  const std::string sent = TakeSent(expected.size(), 200);
  proxy->Purge();
  if (expected.compare(0, sent.size(), sent) != 0) std::abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  direct::Open();
  // Only a missing answer waits; the answers are on the line before they are asked for.
  proxy->SetReplyTimeout(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 96) return -1;
  const size_t ops = data[0] % 8 + 1;
  if (size < 1 + ops) return -1;
  const uint8_t* answers = data + 1 + ops;
  const size_t count = size - 1 - ops;
  if (!direct::PutOnLine(answers, count)) {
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
        // A blank for each value up to the first missing one.
        expected.append(next + n <= count ? static_cast<size_t>(n) : count - next + 1, ' ');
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
        expected += next < count ? "bb" : "b";  // the second 'b' after the first answer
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
