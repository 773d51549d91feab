// One progress bar for every long operation that runs at the same time, and
// the thread base of the background workers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace zv {

/// Adds the tasks open at once into one bar: range = their steps + 1,
/// position = their steps done + 1, so an idle bar is full.
class CProgressTracker {
 public:
  /// Receives (range, position) after every change, from whichever thread made it.
  using Sink = std::function<void(int range, int position)>;

  void Attach(Sink sink);
  int Begin(int steps);  ///< a handle no other open task has
  void Step(int handle, int steps);
  void End(int handle);
  void Get(int* range, int* position) const;

 private:
  void Show();  // with lock_ held
  mutable std::mutex lock_;
  Sink sink_;
  std::map<int, std::pair<int, int>> tasks_;  // handle → (total, done)
  int range_ = 1, position_ = 1, next_ = 1;
};

/// A named worker thread.
class CThreadT {
 public:
  virtual ~CThreadT();
  /// Starts Run() on a thread named `name` (at most 15 characters show).
  void Start(const std::string& name);
  void Join();
  bool Running() const { return thread_.joinable(); }

 protected:
  virtual void Run() = 0;

 private:
  std::thread thread_;
};

}  // namespace zv
