/*
 * Keeps a local copy of the module's command groups, wordsets, grammars and sound table, filled by
 * the Read methods and changed only after the module has accepted an edit. Three levels of lock
 * guard it: one for the table's totals and flags, one for each block's count, one for each slot.
 * Where locks nest, a thread waits for them in the order block, then slot or table. Block and slot
 * locks stay held during exchanges with the module, so readers that must not wait try the lock and
 * report failure when it is taken. The `changed` flags tell a polling reader what to fetch again.
 */
#include "groups.h"

#include "module.h"

namespace zv {

// Never waits: false means that somebody holds the lock.
bool BusyLock::TryLock() {
  // Both checks: the flag answers at once, try_lock closes the gap between
  // reading it and taking the lock.
  if (busy_.load()) return false;
  if (!mutex_.try_lock()) return false;
  busy_.store(1);
  return true;
}

void BusyLock::Lock() {
  mutex_.lock();
  busy_.store(1);
}

// The flag is cleared while the mutex is still held. The other way round, the next owner could set
// it to 1 and then have it overwritten with 0.
void BusyLock::Unlock() {
  busy_.store(0);
  mutex_.unlock();
}

namespace {

// Tries a lock for the length of a scope.
class Tried {
 public:
  explicit Tried(BusyLock& lock) : lock_(lock), held_(lock.TryLock()) {}
  // Unlocks only what this object locked; after a failed try the lock belongs to someone else.
  ~Tried() {
    if (held_) lock_.Unlock();
  }
  explicit operator bool() const { return held_; }

 private:
  BusyLock& lock_;
  bool held_;
};

}  // namespace

// The caller holds the slot's lock. `changed` is set so that a polling reader sees the slot become
// empty, and `loaded` is dropped so that ReadCommand asks the module again.
void CCommandSlot::Clear() {
  label.clear();
  trained = 0;
  conflict = kTrained;
  hasConflict = false;
  changed = true;
  loaded = false;
}

// Makes the block a fixed list, with the entries past the last label emptied. The caller holds the
// block's lock but no slot lock, as these are taken here one by one.
void CGroupBlock::Fill(const std::vector<std::string>& labels) {
  fixed = true;
  count = static_cast<int>(labels.size());
  for (size_t k = 0; k < entries.size(); ++k) {
    Held hold(entries[k].lock);
    entries[k].Clear();
    if (k < labels.size()) {
      entries[k].label = labels[k];
      // -1 marks a word that has no training at all, as against 0 for a command not trained yet.
      // Tests for training ask for more than 0.
      entries[k].trained = -1;
      entries[k].loaded = true;
    }
  }
  changed = true;
  countKnown = true;
}

void CGroupBlock::Clear() {
  count = 0;
  fixed = false;
  for (CCommandSlot& s : entries) {
    Held hold(s.lock);
    s.Clear();
  }
  changed = true;
  // With the count unknown, the next read goes to the module instead of using the kept number.
  countKnown = false;
}

namespace {

void CopySlot(const CCommandSlot& from, CCommandSlot* to) {
  to->label = from.label;
  to->trained = from.trained;
  to->conflict = from.conflict;
  to->hasConflict = from.hasConflict;
  to->loaded = from.loaded;
  // The flag is set, not copied: the target shows something new even if the source had been read
  // already.
  to->changed = true;
}

}  // namespace

// Needs the block's lock, a free entry and an index from 0 to count. With 3 commands and index 1,
// entry 2 goes to 3 and 1 to 2, then 1 is emptied and the count is 4. Going from the top down
// keeps an entry from being overwritten before it is copied.
void CGroupBlock::InsertSlot(int index) {
  for (int k = count - 1; k >= index; --k) {
    CCommandSlot& to = entries[static_cast<size_t>(k + 1)];
    CCommandSlot& from = entries[static_cast<size_t>(k)];
    // Two slot locks are held at once here and in RemoveSlot, which takes them in the opposite
    // order. The block's lock keeps the two from running together on one block and blocking each
    // other.
    Held ht(to.lock);
    Held hf(from.lock);
    CopySlot(from, &to);
  }
  {
    CCommandSlot& fresh = entries[static_cast<size_t>(index)];
    Held hs(fresh.lock);
    fresh.Clear();
    // An empty new command is already fully known, so it counts as loaded and is not read from the
    // module.
    fresh.loaded = true;
  }
  ++count;
  changed = true;
  for (int k = 0; k < count; ++k) {
    CCommandSlot& s = entries[static_cast<size_t>(k)];
    Held hs(s.lock);
    // Conflicts are slot numbers, so they move with the slots: after an insert at 1, a conflict
    // with 2 becomes 3 and one with 0 stays. `hasConflict` is tested first because `conflict`
    // otherwise holds kTrained, which is no slot number.
    if (k != index && s.hasConflict && s.conflict >= index) {
      ++s.conflict;
      s.changed = true;
    }
  }
}

// Also drops the conflicts other commands have with this one, since there is no longer any
// training to conflict with.
void CGroupBlock::ClearTraining(int index) {
  for (int k = 0; k < count; ++k) {
    CCommandSlot& s = entries[static_cast<size_t>(k)];
    Held hs(s.lock);
    if (k == index) {
      s.trained = 0;
      s.conflict = kTrained;
      s.hasConflict = false;
      s.changed = true;
    } else if (s.hasConflict && s.conflict == index) {
      s.conflict = kTrained;
      s.hasConflict = false;
      s.changed = true;
    }
  }
}

void CGroupBlock::RemoveSlot(int index) {
  // Must come first: it removes the conflicts that name this very slot, so that below only higher
  // numbers are left to adjust.
  ClearTraining(index);
  --count;
  // Runs upwards, each entry taking its successor. With 4 commands and index 1, entry 2 goes to 1
  // and 3 to 2, then 3 is emptied; a conflict with 3 becomes 2.
  for (int k = index; k < count; ++k) {
    CCommandSlot& to = entries[static_cast<size_t>(k)];
    CCommandSlot& from = entries[static_cast<size_t>(k + 1)];
    Held ht(to.lock);
    Held hf(from.lock);
    CopySlot(from, &to);
  }
  {
    CCommandSlot& gone = entries[static_cast<size_t>(count)];
    Held hg(gone.lock);
    gone.Clear();
  }
  changed = true;
  for (int k = 0; k < count; ++k) {
    CCommandSlot& s = entries[static_cast<size_t>(k)];
    Held hs(s.lock);
    if (s.hasConflict && s.conflict > index) {
      --s.conflict;
      s.changed = true;
    }
  }
}

CGroupTable::CGroupTable() { LoadBuiltinLabels(0); }

CGroupBlock* CGroupTable::Block(int row) {
  // The trigger word has a block of its own outside the array, so its row is tested before the
  // range.
  if (row == kTriggerWordRow) return &trigger_;
  if (row < 0 || row >= kRows) return nullptr;
  return &blocks_[static_cast<size_t>(row)];
}

// Takes no lock; the caller locks the slot before using it. The limit is kSlots, not the group's
// count, so unused entries can be reached too.
CCommandSlot* CGroupTable::Slot(int row, int slot) {
  CGroupBlock* b = Block(row);
  // The sound table counts its sounds beyond the entries; they have none.
  if (!b || slot < 0 || slot >= kSlots) return nullptr;
  return &b->entries[static_cast<size_t>(slot)];
}

// -1 stands for an unknown row, a block in use and a count not read yet alike.
int CGroupTable::GetCount(int row) {
  CGroupBlock* b = Block(row);
  if (!b) return -1;
  Tried t(b->lock);
  if (!t || !b->countKnown) return -1;
  return b->count;
}

bool CGroupTable::IsSlotLoaded(int row, int slot) {
  CCommandSlot* s = Slot(row, slot);
  if (!s) return false;
  Tried t(s->lock);
  return t && s->loaded;
}

// False can also mean that a lock was taken just now. A group known to be empty counts as loaded.
bool CGroupTable::IsGroupLoaded(int row) {
  CGroupBlock* b = Block(row);
  if (!b) return false;
  Tried t(b->lock);
  if (!t || !b->countKnown) return false;
  for (int k = 0; k < b->count && k < kSlots; ++k) {
    CCommandSlot& s = b->entries[static_cast<size_t>(k)];
    Tried ts(s.lock);
    if (!ts || !s.loaded) return false;
  }
  return true;
}

bool CGroupTable::AreGroupsLoaded() {
  // This holds the table's lock while going for block locks, the reverse of ReadCommandCount. It
  // cannot deadlock, because each of these locks is only tried.
  Tried t(lock_);
  if (!t) return false;
  for (int row = 0; row <= kPasswordRow; ++row)
    if (!IsGroupLoaded(row)) return false;
  return true;
}

// Reading clears the flag, so a change is reported to one caller only. TryCount gives the count
// and leaves the flag alone.
bool CGroupTable::PeekCount(int row, int* count, bool* changed) {
  CGroupBlock* b = Block(row);
  if (!b) return false;
  Tried t(b->lock);
  if (!t) return false;
  *count = b->count;
  *changed = b->changed;
  b->changed = false;
  return true;
}

bool CGroupTable::TryCount(int row, int* count) {
  CGroupBlock* b = Block(row);
  if (!b) return false;
  Tried t(b->lock);
  if (!t) return false;
  *count = b->count;
  return true;
}

// On true with `*changed` false, `view` is left untouched. The flag is cleared only when the view
// is filled, so no change is lost while the slot is busy.
bool CGroupTable::PeekSlot(int row, int slot, bool force, bool* changed, SlotView* view) {
  CCommandSlot* s = Slot(row, slot);
  if (!s) return false;
  Tried t(s->lock);
  if (!t) return false;
  *changed = force || s->changed;
  if (!*changed) return true;
  s->changed = false;
  *view = SlotView{s->loaded, s->label, s->trained, s->hasConflict, s->conflict};
  return true;
}

int CGroupTable::GetGrammarCount() {
  Held hold(lock_);
  return grammars_;
}

// Waits for the slot, which can last as long as an exchange with the module, since ReadCommand and
// TrainCommand hold this lock throughout.
std::string CGroupTable::GetLabel(int row, int slot) {
  CCommandSlot* s = Slot(row, slot);
  if (!s) return "";
  Held hold(s->lock);
  return s->loaded ? s->label : "";
}

SlotView CGroupTable::GetSlot(int row, int slot) {
  CCommandSlot* s = Slot(row, slot);
  if (!s) return {};
  Held hold(s->lock);
  return SlotView{s->loaded, s->label, s->trained, s->hasConflict, s->conflict};
}

bool CGroupTable::HasSoundTable() {
  Held hold(lock_);
  return hasSoundTable_;
}

bool CGroupTable::HasGrammars() {
  Held hold(lock_);
  return hasGrammars_;
}

// Version 0 has neither, 1 the sound table, 2 and up both. Reset uses the sound flag to decide how
// to prepare that row, so a later change shows there only at the next Reset.
void CGroupTable::SetVersionFlags(int versionId) {
  Held hold(lock_);
  hasSoundTable_ = versionId >= 1;
  hasGrammars_ = versionId >= 2;
}

bool CGroupTable::IsFixed(int row) {
  CGroupBlock* b = Block(row);
  if (!b) return true;
  Held hold(b->lock);
  return b->fixed;
}

int CGroupTable::ReadCommandCount(int row, CVoiceModule& module) {
  CGroupBlock* b = Block(row);
  if (!b || row > kPasswordRow) return -1;
  Held hold(b->lock);
  // Returning the known count also keeps `total_` right, as the group is added to it only when its
  // count is first read.
  if (b->countKnown) return b->count;
  int n = 0;
  if (!module.ReadCommandCount(row, &n)) return -1;
  // A count out of range is taken as 0, not cut to kSlots.
  if (n < 0 || n > kSlots) n = 0;
  {
    Held table(lock_);
    total_ += n;
  }
  b->count = n;
  b->changed = true;
  b->countKnown = true;
  return n;
}

void CGroupTable::ReadCommand(int row, int slot, CVoiceModule& module) {
  if (row < 0 || row > kPasswordRow) return;
  CCommandSlot* s = Slot(row, slot);
  if (!s) return;
  Held hold(s->lock);
  if (s->loaded) return;
  std::string label;
  int trained = 0, conflict = kTrained;
  bool has = false;
  // The reply goes into locals, so a failed read leaves the slot unchanged and not loaded, and a
  // later call tries again.
  if (!module.ReadCommand(row, slot, &label, &trained, &has, &conflict)) return;
  s->label = label;
  // A negative value would read as a word without training, so it becomes 0.
  s->trained = trained < 0 ? 0 : trained;
  s->conflict = has ? conflict : kTrained;
  s->hasConflict = has;
  s->changed = true;
  s->loaded = true;
}

void CGroupTable::ReadGrammarCount(CVoiceModule& module) {
  int n = 0;
  // The first four wordsets are not grammars: a reply of 7 gives 3 grammars. A failed read is
  // taken as 4 and so gives none. The table's lock is taken only after the exchange.
  if (!module.ReadWordsetCount(&n)) n = 4;
  n -= 4;
  if (n < 0 || n > kMaxGrammars) n = 0;
  Held hold(lock_);
  grammars_ = n;
}

// Gets only the size; the labels come with ReadWordset.
void CGroupTable::ReadWordsetSize(int grammar, CVoiceModule& module) {
  if (grammar < 0 || grammar >= kMaxGrammars) return;
  CGroupBlock* b = Block(kFirstGrammarRow + grammar);
  Held hold(b->lock);
  if (b->countKnown) return;
  int n = 0;
  if (!module.ReadWordsetSize(grammar + 4, &n)) return;
  if (n < 0 || n > kSlots) n = 0;
  b->count = n;
  b->changed = true;
  b->countKnown = true;
}

void CGroupTable::ReadWordset(int row, CVoiceModule& module) {
  if (row < kFirstGrammarRow || row >= kFirstGrammarRow + kMaxGrammars) return;
  CGroupBlock* b = Block(row);
  {
    // A loaded first entry stands for the whole wordset. Its lock is released before the block's
    // is taken, because other methods hold the block while waiting for a slot.
    Held slot0(b->entries[0].lock);
    if (b->entries[0].loaded) return;
  }
  Held hold(b->lock);
  int first = 0, count = 0;
  std::vector<std::string> labels;
  if (!module.ReadWordset(row - 17, &first, &count, &labels)) return;
  if (count < 0) count = 0;
  b->count = count;
  b->countKnown = true;
  b->changed = true;
  for (size_t k = 0; k < labels.size() && k < b->entries.size(); ++k) {
    CCommandSlot& s = b->entries[k];
    Held hs(s.lock);
    s.label = labels[k];
    s.trained = -1;
    s.changed = true;
    s.loaded = true;
  }
}

void CGroupTable::ReadSoundTable(CVoiceModule& module) {
  CGroupBlock* b = Block(kSoundTableRow);
  Held hold(b->lock);
  if (b->countKnown) return;
  std::string name;
  int n = 0;
  if (!module.ReadSoundTable(&name, &n)) return;
  // Slot 0 holds the name; the sounds are rows of the list, not entries.
  b->Fill({name});
  // Fill has set the count to 1 for the name alone. With 5 sounds the row counts 6, and entries
  // exist only for the name.
  b->count = n + 1;
  b->changed = true;
}

// Sets only the count. With no entries left to check, IsGroupLoaded then holds for the row.
void CGroupTable::MarkGroupEmpty(int row) {
  CGroupBlock* b = Block(row);
  if (!b) return;
  Held hold(b->lock);
  b->count = 0;
  b->changed = true;
  b->countKnown = true;
}

bool CGroupTable::GetTrained(int row, int slot, int* trained) {
  CCommandSlot* s = Slot(row, slot);
  if (!s) return false;
  Tried t(s->lock);
  if (!t) return false;
  *trained = s->trained;
  return true;
}

bool CGroupTable::IsTrained(int row, int slot) {
  CGroupBlock* b = Block(row);
  if (!b) return false;
  Tried tb(b->lock);
  if (!tb || slot < 0 || slot >= b->count) return false;
  int trained = 0;
  return GetTrained(row, slot, &trained) && trained > 0;
}

bool CGroupTable::HasTrainedCommand(int row) {
  CGroupBlock* b = Block(row);
  if (!b) return false;
  Tried tb(b->lock);
  if (!tb) return false;
  for (int k = 0; k < b->count && k < kSlots; ++k) {
    int trained = 0;
    if (GetTrained(row, k, &trained) && trained > 0) return true;
  }
  return false;
}

// `total_` covers only the groups whose counts were read, so every command group must be known
// first. The limit of kSlots is for all groups together, not for each.
bool CGroupTable::CanAddCommand() {
  for (int row = 0; row <= kPasswordRow; ++row) {
    CGroupBlock& b = blocks_[static_cast<size_t>(row)];
    Tried t(b.lock);
    if (!t || !b.countKnown) return false;
  }
  Tried t(lock_);
  return t && total_ < kSlots;
}

// With `wait` false, a busy lock gives false, so false may mean "cannot tell". An unknown count
// gives false as well. `except` leaves out the command being renamed, and empty labels never
// clash.
bool CGroupTable::IsLabelUnique(int row, int except, const std::string& label, bool wait) {
  CGroupBlock* b = Block(row);
  if (!b) return false;
  if (wait) b->lock.Lock();
  else if (!b->lock.TryLock()) return false;
  bool unique = b->countKnown;
  for (int k = 0; unique && k < b->count && k < kSlots; ++k) {
    if (k == except) continue;
    CCommandSlot& s = b->entries[static_cast<size_t>(k)];
    if (wait) s.lock.Lock();
    else if (!s.lock.TryLock()) {
      // This slot's lock was not obtained, so the loop is left before the slot's Unlock; the
      // block's is still released below.
      unique = false;
      break;
    }
    if (!s.label.empty() && s.label == label) unique = false;
    s.lock.Unlock();
  }
  b->lock.Unlock();
  return unique;
}

int CGroupTable::WaitCount(int row) {
  CGroupBlock* b = Block(row);
  if (!b) return -1;
  Held hold(b->lock);
  return b->countKnown ? b->count : -1;
}

// The module goes first and the copy follows only on success, which keeps both in step;
// RemoveCommand and EraseTraining do the same. An index equal to the count appends.
bool CGroupTable::InsertCommand(int row, int index, CVoiceModule& module) {
  if (row < 0 || row > kPasswordRow) return false;
  CGroupBlock& b = blocks_[static_cast<size_t>(row)];
  Held hold(b.lock);
  // A full block has no slot to move into; the module would part from us.
  if (!b.countKnown || b.count >= kSlots || index < 0 || index > b.count) return false;
  if (!module.CreateCommand(row, index)) return false;
  {
    Held table(lock_);
    ++total_;
  }
  b.InsertSlot(index);
  return true;
}

bool CGroupTable::RemoveCommand(int row, int index, CVoiceModule& module) {
  if (row < 0 || row > kPasswordRow) return false;
  CGroupBlock& b = blocks_[static_cast<size_t>(row)];
  Held hold(b.lock);
  if (index < 0 || index >= b.count) return false;
  if (!module.RemoveCommand(row, index)) return false;
  {
    Held table(lock_);
    --total_;
  }
  b.RemoveSlot(index);
  return true;
}

bool CGroupTable::EraseTraining(int row, int index, CVoiceModule& module) {
  if (row < 0 || row > kPasswordRow) return false;
  CGroupBlock& b = blocks_[static_cast<size_t>(row)];
  Held hold(b.lock);
  if (index < 0 || index >= b.count) return false;
  if (!module.EraseTraining(row, index)) return false;
  b.ClearTraining(index);
  return true;
}

// Holds only this slot's lock during training, so the group's count and its other slots can still
// be read. The result is kTrained or the number of the conflicting command; if training fails the
// slot stays as it was.
int32_t CGroupTable::TrainCommand(int row, int index, CVoiceModule& module) {
  int32_t result = kNotTrained;
  CCommandSlot* s = row >= 0 && row <= kPasswordRow ? Slot(row, index) : nullptr;
  if (!s) return result;
  Held hold(s->lock);
  int error = 0;
  if (module.TrainCommand(row, index, &result, &error)) {
    ++s->trained;
    s->conflict = result;
    s->hasConflict = result != kTrained;
    s->changed = true;
  }
  return result;
}

bool CGroupTable::RenameCommand(int row, int index, const std::string& text, CVoiceModule& module) {
  CCommandSlot* s = row >= 0 && row <= kPasswordRow ? Slot(row, index) : nullptr;
  if (!s) return false;
  std::string label = EncodeLabel(text);
  // The limit applies to the encoded form, in which '^' begins a pair. If a 32-character label has
  // '^' as its 31st, the cut would leave it alone at the end, so it goes too and 30 remain.
  if (label.size() > 31) {
    label.resize(31);
    if (label.back() == '^') label.pop_back();  // half a digit
  }
  Held hold(s->lock);
  // The label is passed by pointer and stored after the call, so the copy holds whatever the
  // module call left in it.
  if (!module.RenameCommand(row, index, &label)) return false;
  s->label = label;
  s->changed = true;
  return true;
}

// The block stays locked while the module listens, so no command can be inserted or removed and
// the number returned still fits the slots. -1 means a row that cannot be tested, kNotTrained a
// failed exchange.
int32_t CGroupTable::TestGroup(int row, CVoiceModule& module) {
  CGroupBlock* b = Block(row);
  if (!b || row == kSoundTableRow || row == kTriggerWordRow) return -1;
  Held hold(b->lock);
  int32_t result = kNotTrained;
  bool ok = row <= kPasswordRow ? module.RecognizeCommand(row, &result) : module.RecognizeWord(row - 17, &result);
  return ok ? result : kNotTrained;
}

// With `groupsEmpty` the command groups become known to be empty and the other rows are kept.
// Without it everything the module holds becomes unknown and will be read again, and the built-in
// words are filled in from the kept lists.
void CGroupTable::Reset(bool groupsEmpty) {
  // The table lock is never held while a block lock is taken: readers take
  // them the other way round.
  bool sounds_there;
  std::array<std::vector<std::string>, 4> builtin;
  {
    Held hold(lock_);
    total_ = 0;
    grammars_ = 0;
    sounds_there = hasSoundTable_;
    builtin = builtin_;
  }
  for (int row = 0; row <= kPasswordRow; ++row) {
    CGroupBlock& b = blocks_[static_cast<size_t>(row)];
    Held hb(b.lock);
    b.Clear();
    if (groupsEmpty) b.countKnown = true;
  }
  if (!groupsEmpty) {
    for (int row = kFirstGrammarRow; row < kFirstGrammarRow + kMaxGrammars; ++row) {
      CGroupBlock& b = blocks_[static_cast<size_t>(row)];
      Held hb(b.lock);
      b.Clear();
    }
    for (int k = 0; k < 3; ++k) {
      CGroupBlock& b = blocks_[static_cast<size_t>(kFirstWordsetRow + k)];
      Held hb(b.lock);
      b.Fill(builtin[static_cast<size_t>(k)]);
    }
    {
      Held ht(trigger_.lock);
      trigger_.Fill(builtin[3]);
    }
    CGroupBlock& sounds = blocks_[kSoundTableRow];
    Held hs(sounds.lock);
    if (sounds_there) {
      sounds.Fill({""});
      // Fill marks the count as known; undoing that makes ReadSoundTable ask the module. Without a
      // sound table the row stays known and empty.
      sounds.countKnown = false;
    } else {
      sounds.Fill({});
    }
  }
  // The flag is raised last, so whoever sees it finds the blocks already in their new state.
  Held hold(lock_);
  changed_ = true;
}

// Keeps the lists for later Resets as well as showing them now. The first three go to the wordset
// rows, the fourth to the trigger word.
void CGroupTable::LoadBuiltinLabels(int language) {
  const auto& lists = BuiltinLabels(language);
  {
    Held hold(lock_);
    builtin_ = lists;
  }
  for (int k = 0; k < 3; ++k) {
    CGroupBlock& b = blocks_[static_cast<size_t>(kFirstWordsetRow + k)];
    Held hb(b.lock);
    b.Fill(lists[static_cast<size_t>(k)]);
  }
  {
    Held ht(trigger_.lock);
    trigger_.Fill(lists[3]);
  }
  Held hold(lock_);
  changed_ = true;
}

bool CGroupTable::TakeChanged() {
  Tried t(lock_);
  // When the lock is busy the flag stays set, so a later call still reports the change.
  if (!t) return false;
  bool c = changed_;
  changed_ = false;
  return c;
}

int CommandLanguageCount(int versionId) { return versionId >= 1 ? 6 : 4; }

// The lists are static, so the reference stays valid. Within a language the order is actions,
// directions, numbers, trigger word, and the callers rely on these places.
const std::array<std::vector<std::string>, 4>& BuiltinLabels(int language) {
  static const std::array<std::array<std::vector<std::string>, 4>, 6> labels = {{
      {{{"Action", "Move", "Turn", "Run", "Look", "Attack", "Stop", "Hello"},
        {"Left", "Right", "Up", "Down", "Forward", "Backward"},
        {"Zero", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten"},
        {"Robot"}}},
      {{{"Azione", "Muovi", "Gira", "Corri", "Guarda", "Attacca", "Fermo", "Ciao"},
        {"Sinistra", "Destra", "Su", "Giu", "Avanti", "Indietro"},
        {"Zero", "Uno", "Due", "Tre", "Quattro", "Cinque", "Sei", "Sette", "Otto", "Nove", "Dieci"},
        {"Robot"}}},
      {{{"Akushon", "Ugoke", "Mawatte", "Hashire", "Miro", "Kougeki", "Tomare", "Konnichiwa"},
        {"Hidari", "Migi", "Ue", "Shita", "Mae", "Ushiro"},
        {"Zero", "Ichi", "Ni", "San", "Yon", "Go", "Roku", "Nana", "Hachi", "Kyuu", "Juu"},
        {"Robotto"}}},
      {{{"Aktion", "Bewegen", "Drehen", "Laufen", "Schauen", "Angriff", "Stopp", "Hallo"},
        {"Links", "Rechts", "Hoch", "Runter", "Vorwaerts", "Rueckwaerts"},
        {"Null", "Eins", "Zwei", "Drei", "Vier", "Fuenf", "Sechs", "Sieben", "Acht", "Neun", "Zehn"},
        {"Roboter"}}},
      {{{"Accion", "Mueve", "Gira", "Corre", "Mira", "Ataca", "Para", "Hola"},
        {"Izquierda", "Derecha", "Arriba", "Abajo", "Adelante", "Atras"},
        {"Cero", "Uno", "Dos", "Tres", "Cuatro", "Cinco", "Seis", "Siete", "Ocho", "Nueve", "Diez"},
        {"Robot"}}},
      {{{"Action", "Bouge", "Tourne", "Cours", "Regarde", "Attaque", "Stop", "Bonjour"},
        {"Gauche", "Droite", "Haut", "Bas", "Avant", "Arriere"},
        {"Zero", "Un", "Deux", "Trois", "Quatre", "Cinq", "Six", "Sept", "Huit", "Neuf", "Dix"},
        {"Robot"}}},
  }};
  // A language outside 0 to 5, such as -1 or 6, gets the first set.
  return labels[language >= 0 && language < 6 ? static_cast<size_t>(language) : 0];
}

}  // namespace zv
