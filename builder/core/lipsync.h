// The lip-sync commands: tracks of the selected speech sounds made by the
// lip-sync program in batch runs, one sound's track edited, the tracks
// shown, and tracks forgotten. Every run is serial and works in the work
// folder.
#pragma once

#include <string>

namespace builder {

struct Builder;

/// True when the selection holds speech sounds and the user goes on with
/// them (the other sounds are passed over).
bool CheckLipSyncSelection(Builder& b);

/// "SyncAuto": a batch run for each selected speech sound, in the log
/// window, with the overwrite question for tracks that exist.
void AutoSyncSounds(Builder& b);
/// One sound's batch run. Its old track stays until the new one exists.
void RunBatchSync(Builder& b, int index);

/// "SyncEdit": the first selected speech sound's track in the editor.
void EditSyncData(Builder& b);
void RunSyncEditor(Builder& b, int index);

/// "SyncDemo": the selected speech sounds' tracks shown one after the
/// other, the step dialog between them.
void DemoSyncData(Builder& b);
void RunSyncDemo(Builder& b, int index);

/// "SyncDelete": the selected sounds forget their tracks, after a question.
void DeleteSyncData(Builder& b);

/// The step dialog's buttons and its frame's close.
void OnLipSyncButton(Builder& b, const std::string& tag);

}  // namespace builder
