// The in-memory copy of what the connected module holds, filled lazily by the
// reader threads while the user interface draws what is known. Every block and
// slot has its own lock; the user interface only ever tries them, and shows a
// busy entry as not known yet.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "protocol.h"

namespace zv {

class CVoiceModule;

/// A lock that the user-interface thread can try without ever waiting.
class BusyLock {
 public:
  bool TryLock();
  void Lock();
  void Unlock();

 private:
  std::mutex mutex_;
  std::atomic<int> busy_{0};
};

class Held {
 public:
  explicit Held(BusyLock& lock) : lock_(lock) { lock_.Lock(); }
  ~Held() { lock_.Unlock(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  BusyLock& lock_;
};

/// Rows of the table (and of the group list).
enum : int {
  kTriggerGroupRow = 0,
  kPasswordRow = 16,
  kSoundTableRow = 17,
  kFirstWordsetRow = 18,
  kFirstGrammarRow = 21,
  kMaxGrammars = 28,
  kRows = 50,
  kSlots = 32,
  /// The built-in trigger word(s), shown after group 0's commands.
  kTriggerWordRow = 50,
};

struct CCommandSlot {
  BusyLock lock;
  bool changed = false;
  bool loaded = false;
  std::string label;  ///< module label encoding
  int trained = 0;    ///< -1 for entries that cannot be trained
  int conflict = kTrained;
  bool hasConflict = false;
  void Clear();
};

struct CGroupBlock {
  BusyLock lock;
  bool changed = false;
  bool countKnown = false;
  bool fixed = false;
  int count = 0;
  std::array<CCommandSlot, kSlots> entries;
  /// Filled locally from a list; count = labels.size().
  void Fill(const std::vector<std::string>& labels);
  void Clear();
  /// With the block held: a fresh loaded slot at `index`, later ones moved up.
  void InsertSlot(int index);
  void RemoveSlot(int index);
  /// Untrained, and no other slot similar to it any more.
  void ClearTraining(int index);
};

/// What a view needs of one slot.
struct SlotView {
  bool loaded = false;
  std::string label;
  int trained = 0;
  bool hasConflict = false;
  int conflict = kTrained;
};

class CGroupTable {
 public:
  CGroupTable();

  // Queries of the user-interface thread: never wait.
  /// The block's count, or -1 when it is busy or not known yet.
  int GetCount(int row);
  bool IsSlotLoaded(int row, int slot);
  bool IsGroupLoaded(int row);
  bool AreGroupsLoaded();
  bool GetTrained(int row, int slot, int* trained);
  bool IsTrained(int row, int slot);
  bool HasTrainedCommand(int row);
  bool CanAddCommand();
  /// `label` in the module encoding; false when another slot than `except`
  /// holds it, or when the block is busy or its count not known. With
  /// `wait` the block's lock is waited for.
  bool IsLabelUnique(int row, int except, const std::string& label, bool wait = false);
  /// The count with the block's lock waited for; -1 when not known.
  int WaitCount(int row);
  /// Count for the group list: false when busy; `changed` is cleared as it is read.
  bool PeekCount(int row, int* count, bool* changed);
  /// The block's count field (0 while not known): false when busy.
  bool TryCount(int row, int* count);
  /// One slot for a view: false when busy. With `force` clear, a slot whose
  /// changed flag is clear gives `*changed` false and nothing else.
  bool PeekSlot(int row, int slot, bool force, bool* changed, SlotView* view);

  // Plain-lock reads.
  int GetGrammarCount();
  std::string GetLabel(int row, int slot);
  SlotView GetSlot(int row, int slot);
  bool HasSoundTable();
  bool HasGrammars();
  void SetVersionFlags(int versionId);

  // Filled by the reader threads.
  int ReadCommandCount(int row, CVoiceModule& module);
  void ReadCommand(int row, int slot, CVoiceModule& module);
  void ReadGrammarCount(CVoiceModule& module);
  void ReadWordsetSize(int grammar, CVoiceModule& module);
  void ReadWordset(int row, CVoiceModule& module);
  void ReadSoundTable(CVoiceModule& module);
  void MarkGroupEmpty(int row);
  bool IsFixed(int row);

  // Editing, on the user-interface thread; each module failure is reported
  // by the module layer and leaves the table as it was.
  bool InsertCommand(int row, int index, CVoiceModule& module);
  bool RemoveCommand(int row, int index, CVoiceModule& module);
  bool EraseTraining(int row, int index, CVoiceModule& module);
  /// The module's result, kNotTrained when it gave none.
  int32_t TrainCommand(int row, int index, CVoiceModule& module);
  /// `text` as the user typed it (digits plain).
  bool RenameCommand(int row, int index, const std::string& text, CVoiceModule& module);
  /// The recognised index (-1 - n for trigger word n), kNotTrained on failure.
  int32_t TestGroup(int row, CVoiceModule& module);

  void Reset(bool groupsEmpty);
  /// Built-in word sets and trigger word of a command language (0..5).
  void LoadBuiltinLabels(int language);
  bool TakeChanged();  ///< the table's changed flag, cleared as it is read

 private:
  CGroupBlock* Block(int row);
  CCommandSlot* Slot(int row, int slot);

  BusyLock lock_;
  bool changed_ = false;
  CGroupBlock trigger_;
  std::array<CGroupBlock, kRows> blocks_;
  int total_ = 0;
  int grammars_ = 0;
  bool hasSoundTable_ = true;
  bool hasGrammars_ = false;
  std::array<std::vector<std::string>, 4> builtin_;
};

/// Number of command languages a module of `versionId` offers (4 or 6).
int CommandLanguageCount(int versionId);
/// The built-in word sets 1..3 and the trigger word of a command language.
const std::array<std::vector<std::string>, 4>& BuiltinLabels(int language);

}  // namespace zv
