/*
 * Merges the steps of overlapping tasks into one range and position, and wraps a worker thread.
 * Begin, Step and End change the totals under one lock and call the sink while still holding it,
 * so the sink must not call back into the tracker.
 */
#include "progress.h"

#include <pthread.h>

#include <algorithm>

namespace zv {

void CProgressTracker::Attach(Sink sink) {
  std::lock_guard<std::mutex> hold(lock_);
  sink_ = std::move(sink);
  range_ = 1;
  position_ = 1;
  Show();
}

void CProgressTracker::Show() {
  // The bar takes 16-bit bounds.
  if (sink_) sink_(std::min(range_, 0xFFFF), std::min(position_, 0xFFFF));
}

int CProgressTracker::Begin(int steps) {
  std::lock_guard<std::mutex> hold(lock_);
  while (next_ <= 0 || tasks_.count(next_)) ++next_;
  int handle = next_++;
  tasks_[handle] = {steps, 0};
  range_ += steps;
  Show();
  return handle;
}

void CProgressTracker::Step(int handle, int steps) {
  std::lock_guard<std::mutex> hold(lock_);
  auto t = tasks_.find(handle);
  if (t == tasks_.end()) return;
  t->second.second += steps;
  position_ += steps;
  Show();
}

// Takes out the task's whole share: with tasks at 4 of 10 and 6 of 6 the bar stands at 11 of 17,
// and ending the second leaves 5 of 11.
void CProgressTracker::End(int handle) {
  std::lock_guard<std::mutex> hold(lock_);
  auto t = tasks_.find(handle);
  if (t == tasks_.end()) return;
  range_ -= t->second.first;
  position_ -= t->second.second;
  tasks_.erase(t);
  Show();
}

void CProgressTracker::Get(int* range, int* position) const {
  std::lock_guard<std::mutex> hold(lock_);
  *range = range_;
  *position = position_;
}

CThreadT::~CThreadT() { Join(); }

void CThreadT::Start(const std::string& name) {
  // An earlier thread must be joined first, because assigning over a joinable std::thread ends the
  // program.
  thread_ = std::thread([this] { Run(); });
  pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
}

void CThreadT::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace zv
