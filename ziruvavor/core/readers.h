// The two background readers that fill the group table: the group reader
// learns which groups exist and their sizes, the command reader reads every
// entry, starting with the group the user looks at.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "progress.h"

namespace zv {

class CProgramData;

class CProgramThreadImpl : public CThreadT {
 public:
  CProgramThreadImpl(CProgramData* owner, std::string name) : owner_(owner), name_(std::move(name)) {}
  ~CProgramThreadImpl() override;
  /// Called on the reader's thread after every pass.
  void SetNotify(std::function<void()> passFinished) { notify_ = std::move(passFinished); }
  /// Starts the thread idle, with its flags cleared.
  void Start();
  /// Asks for a pass (from row `arg` for the command reader); a running pass
  /// ends at its next check and the new one starts.
  void Request(int arg = 0);
  /// Ends the thread. `pump` runs while waiting, so that the reader can finish
  /// what it needs of the waiting thread (a message box, for one).
  void Stop(const std::function<void()>& pump = {});
  bool IsCurrent();

 protected:
  void Run() override;
  virtual void Pass(int arg) = 0;
  CProgramData* owner_;

 private:
  std::string name_;
  std::function<void()> notify_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool mayContinue_ = false, requestPending_ = false, stop_ = false;
  int arg_ = 0;
  std::atomic<bool> ended_{false};
};

class CGroupReaderThread : public CProgramThreadImpl {
 public:
  explicit CGroupReaderThread(CProgramData* owner) : CProgramThreadImpl(owner, "GroupReader") {}
  ~CGroupReaderThread() override { Stop(); }

 protected:
  void Pass(int arg) override;
};

class CCommandReaderThread : public CProgramThreadImpl {
 public:
  explicit CCommandReaderThread(CProgramData* owner) : CProgramThreadImpl(owner, "CommandReader") {}
  ~CCommandReaderThread() override { Stop(); }

 protected:
  void Pass(int startRow) override;
};

}  // namespace zv
