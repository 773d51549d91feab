// Editing the sound list: remove, cut, copy and paste through the builder's
// own clipboard, check marks (one per label), moving and sorting, and
// gathering the source waves into a project subfolder.
#pragma once

#include <string>

#include "state.h"

namespace builder {

struct Builder;

/// Takes sound `i` out of the list, closing up its label group.
void DeleteSound(BuilderState& st, int i);
/// Inserts `record` as sound `p` (1 to N + 1). A record whose handle is in
/// use becomes a fresh, unchecked, uncompressed copy with its own track; the
/// record itself is changed, so the next paste of it copies again.
void InsertSound(Builder& b, SoundEntry& record, int p);

void RemoveSounds(Builder& b);
void CopySounds(Builder& b);
void CutSounds(Builder& b);
void PasteSounds(Builder& b);

void CheckSelectedSounds(Builder& b);
void UncheckSelectedSounds(Builder& b);
void MoveSelectedUp(Builder& b);
void MoveSelectedDown(Builder& b);
void SortSoundsByLabel(Builder& b);

/// Sort key of a sound: label and sub-label ("hello2", "hello0").
std::string SortKey(const SoundEntry& s);
/// True when key `a` sorts before key `b` or ranks equal with it: letters
/// without regard to case, digit runs by value at any length, digits before
/// letters, other characters ignored except that of two keys equal without
/// them the shorter comes first.
bool LabelSortsBefore(const std::string& a, const std::string& b);

void CopyWaveFiles(Builder& b);

}  // namespace builder
