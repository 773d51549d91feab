/*
 * Starts a console tool and moves its output from a reader thread to the caller. The reader cuts
 * the raw bytes into decoded lines and puts them in a queue under a mutex; the calling side
 * empties that queue into owner.line, both while the tool runs and afterwards until the reader is
 * done or the time bound is reached. A cancel terminates the tool but still goes through the same
 * draining, so lines already printed are not lost to it. The reader uses locals of the run by
 * reference and must be joined before they go away.
 */
#include "runner.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "process/process.h"

namespace zv {

std::string DecodeLine(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  size_t k = 0;
  while (k < b.size()) {
    unsigned char c = static_cast<unsigned char>(b[k]);
    // The lead byte gives the sequence length, and 0 marks a byte that cannot start one: a
    // continuation byte, 0xC0 and 0xC1 (overlong forms), or anything above 0xF4.
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 && c >= 0xC2 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 && c <= 0xF4 ? 4 : 0;
    bool ok = n > 0 && k + n <= b.size();
    for (size_t j = 1; ok && j < n; ++j) ok = (static_cast<unsigned char>(b[k + j]) & 0xC0) == 0x80;
    if (ok && n == 3) {
      unsigned char d = static_cast<unsigned char>(b[k + 1]);
      ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);  // overlong, surrogate
    }
    if (ok && n == 4) {
      unsigned char d = static_cast<unsigned char>(b[k + 1]);
      // After 0xF0 a second byte below 0x90 is overlong; after 0xF4 one from 0x90 up would pass
      // U+10FFFF.
      ok = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    if (ok) {
      out.append(b.substr(k, n));
      k += n;
    } else {
      // Writes the byte as a two-byte character and moves on by one, so the bytes after it get
      // their own chance to decode. A lone 0xE9 becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      ++k;
    }
  }
  return out;
}

void LineCutter::Emit(std::string_view line, std::vector<std::string>* lines) {
  lines->push_back((overwrite_ ? "\r" : "") + DecodeLine(line));
}

void LineCutter::Feed(std::string_view bytes, std::vector<std::string>* lines) {
  pending_.append(bytes);
  size_t at = 0;
  for (;;) {
    size_t end = pending_.find_first_of("\r\n", at);
    if (end == std::string::npos) break;
    if (pending_[end] == '\n') {
      Emit(std::string_view(pending_).substr(at, end - at), lines);
      overwrite_ = false;
      at = end + 1;
    } else if (end + 1 == pending_.size()) {
      break;  // an LF may follow in the next read
    } else if (pending_[end + 1] == '\n') {
      Emit(std::string_view(pending_).substr(at, end - at), lines);
      overwrite_ = false;
      at = end + 2;
    } else {
      // A bare CR marks the line after it, not this one: "10%\r20%\r\n" gives "10%" and then
      // "\r20%".
      Emit(std::string_view(pending_).substr(at, end - at), lines);
      overwrite_ = true;
      at = end + 1;
    }
  }
  // Emit was given views into pending_, so the used part goes only after the loop. An unfinished
  // line stays, together with a CR at its end.
  pending_.erase(0, at);
}

void LineCutter::Finish(std::vector<std::string>* lines) {
  // No LF can follow any more, so a held CR is dropped as a plain line end.
  if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
  if (!pending_.empty()) Emit(pending_, lines);
  pending_.clear();
  overwrite_ = false;
}

ToolRun RunToolAndWait(const std::vector<std::string>& argv, const std::string& workDir, const ToolOwner& owner) {
  ToolRun result;
  plat::proc::Process proc;
  plat::proc::StartOptions opts;
  opts.workDir = workDir;
  opts.hidden = true;
  opts.stdoutTo = plat::proc::Output::Pipe;
  opts.stderrTo = plat::proc::Output::SameAsStdout;
  opts.ownGroup = true;
  std::string err;
  if (!proc.Start(argv, opts, &err)) {
    result.error = proc.StartError();
    result.errorText = err;
    return result;
  }
  result.ran = true;

  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> queue;
  bool readerDone = false;
  std::atomic<bool> stopReader{false};
  std::thread reader([&] {
    LineCutter cutter;
    std::vector<std::string> lines;
    std::string chunk;
    for (;;) {
      auto r = proc.ReadOutput(&chunk, 100);
      if (r == plat::proc::Process::ReadResult::End || stopReader) break;
      // A read that brings no data comes back here, which lets the loop look at stopReader again.
      if (r != plat::proc::Process::ReadResult::Data) continue;
      cutter.Feed(chunk, &lines);
      if (!lines.empty()) {
        std::lock_guard<std::mutex> hold(lock);
        for (std::string& l : lines) queue.push_back(std::move(l));
        lines.clear();
        changed.notify_all();
      }
    }
    cutter.Finish(&lines);
    // The last lines and readerDone change under one lock, so whoever sees readerDone finds the
    // queue complete.
    std::lock_guard<std::mutex> hold(lock);
    for (std::string& l : lines) queue.push_back(std::move(l));
    readerDone = true;
    changed.notify_all();
  });

  auto deliver = [&] {
    std::deque<std::string> taken;
    {
      std::lock_guard<std::mutex> hold(lock);
      // Swapping the queue out lets owner.line run without the lock, so a slow receiver does not
      // hold up the reader.
      taken.swap(queue);
    }
    for (const std::string& l : taken)
      if (owner.line) owner.line(l);
  };
  auto step = [&] {
    deliver();
    if (owner.pump) owner.pump();
    // Checking result.cancelled first keeps Terminate from being called again on later steps.
    if (!result.cancelled && owner.cancel && owner.cancel->load()) {
      proc.Terminate();
      result.cancelled = true;
    }
  };
  int status = proc.Wait(step, 20);
  // Whatever the tool (or a child of it) still writes is delivered before
  // the run returns, within the bound.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReaderWaitMs);
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait_for(hold, std::chrono::milliseconds(20), [&] { return readerDone || !queue.empty(); });
      // Lines still queued at this point are handed over by the deliver() after the join.
      if (readerDone) break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    deliver();
    if (owner.pump) owner.pump();
  }
  stopReader = true;
  reader.join();
  deliver();
  // A cancelled run leaves exitCode at -1, whatever status Wait returned.
  if (result.cancelled) {
    result.error = ECANCELED;
    result.errorText = strerror(ECANCELED);
  } else {
    result.exitCode = status;
  }
  return result;
}

}  // namespace zv
