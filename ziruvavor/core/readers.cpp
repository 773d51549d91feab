/*
 * A reader thread sleeps until a pass is requested, runs it over the group table without holding
 * the lock, then sleeps again. Three flags under one mutex steer it: a new request or a stop
 * clears mayContinue_, and the running pass sees that at its next IsCurrent() and returns early.
 * Passes reach the table, the module and the progress tracker through the owner. Start has to come
 * before Request, because it clears a pending request.
 */
#include "readers.h"

#include <chrono>
#include <thread>

#include "programdata.h"

namespace zv {

CProgramThreadImpl::~CProgramThreadImpl() { Stop(); }

void CProgramThreadImpl::Start() {
  if (Running()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    mayContinue_ = requestPending_ = stop_ = false;
  }
  ended_ = false;
  CThreadT::Start(name_);
}

void CProgramThreadImpl::Request(int arg) {
  // Requests do not queue up: of several made during one pass, the last arg is the one that runs.
  std::lock_guard<std::mutex> hold(lock_);
  mayContinue_ = false;
  requestPending_ = true;
  arg_ = arg;
  wake_.notify_all();
}

void CProgramThreadImpl::Stop(const std::function<void()>& pump) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    mayContinue_ = requestPending_ = false;
    stop_ = true;
    wake_.notify_all();
  }
  if (!Running()) return;
  // Polls instead of joining at once, since the reader may be waiting for something this thread
  // has to serve through pump.
  while (!ended_) {
    if (pump) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Join();
}

bool CProgramThreadImpl::IsCurrent() {
  std::lock_guard<std::mutex> hold(lock_);
  return mayContinue_;
}

void CProgramThreadImpl::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stop_) {
    wake_.wait(hold, [this] { return stop_ || requestPending_; });
    if (stop_) break;
    mayContinue_ = true;
    requestPending_ = false;
    int arg = arg_;
    // Pass calls IsCurrent(), which locks the same non-recursive mutex, so holding it here would
    // deadlock.
    hold.unlock();
    Pass(arg);
    if (notify_) notify_();
    hold.lock();
  }
  hold.unlock();
  ended_ = true;
}

void CGroupReaderThread::Pass(int) {
  CGroupTable& table = owner_->Table();
  CVoiceModule& module = owner_->Module();
  CProgressTracker& progress = owner_->Progress();
  int n = table.GetGrammarCount();
  int task = progress.Begin(n + 20);
  progress.Step(task, 1);
  uint32_t mask = 0;
  if (module.ReadGroupMask(&mask)) {
    if (IsCurrent()) {
      progress.Step(task, 1);
      if (table.HasSoundTable()) table.ReadSoundTable(module);
    }
    if (IsCurrent()) {
      progress.Step(task, 1);
      for (int row = 0; row <= kPasswordRow; ++row) {
        // One bit per row: with mask 5, rows 0 and 2 are read and row 1 is marked empty.
        if (mask & (1u << row))
          table.ReadCommandCount(row, module);
        else
          table.MarkGroupEmpty(row);
        if (!IsCurrent()) break;
        progress.Step(task, 1);
      }
    }
    for (int g = 0; g < n; ++g) {
      table.ReadWordsetSize(g, module);
      if (!IsCurrent()) break;
      progress.Step(task, 1);
    }
  }
  progress.End(task);
}

void CCommandReaderThread::Pass(int startRow) {
  CGroupTable& table = owner_->Table();
  CVoiceModule& module = owner_->Module();
  CProgressTracker& progress = owner_->Progress();
  int m = table.GetGrammarCount() + kFirstGrammarRow;
  int outer = progress.Begin(m);
  int row = startRow >= 0 && startRow < m ? startRow : 0;
  // Visits each row once, wrapping at the end: with m = 20 and a start of 18 the order is 18, 19,
  // 0 and on to 17.
  for (int k = 0; k < m; ++k, row = (row + 1) % m) {
    if (!IsCurrent()) break;
    progress.Step(outer, 1);
    if (row == kSoundTableRow) continue;
    if (row >= kFirstGrammarRow) {
      table.ReadWordset(row, module);
      continue;
    }
    if (table.IsFixed(row)) continue;
    int count = table.ReadCommandCount(row, module);
    if (count == -1) break;
    int inner = progress.Begin(count);
    for (int i = 0;; ++i) {
      // The count is fetched again for each entry, so a group that grows or shrinks during the
      // pass is followed.
      int now = table.GetCount(row);
      // A busy block keeps the count it had: wait for it rather than stop early.
      if (now < 0) now = count;
      if (i >= now || !IsCurrent()) break;
      progress.Step(inner, 1);
      table.ReadCommand(row, i, module);
    }
    progress.End(inner);
  }
  progress.End(outer);
}

}  // namespace zv
