// The compression run: the chosen sounds brought up to date in the progress
// log `frmCompress`, which the user may abort; the project's unused derived
// files tidied at the end.
#pragma once

#include <string>

namespace builder {

struct Builder;

/// Appends `text` and a line end to the log of `frmCompress`, opening the
/// window first when it is not open.
void ShowStatus(Builder& b, const std::string& text);

/// The log after a sound: past 8192 characters it restarts with
/// "[HISTORY PRUNED]" at the first line end from character 4096 on.
std::string PruneLog(const std::string& log);

/// How many sounds a run compresses at once: $SONAPLEX_JOBS when it is a
/// positive number, else the processors this process may run on.
int CompressJobs();

/// Compresses the sounds that pass every filter set in `which`
/// (`CompressSelection`) and waits for the user's OK. Their chains run on
/// `CompressJobs()` workers, each in a folder of its own; versions, names,
/// results and the log's lines follow the list order as one sound after the
/// other would give them.
void CompressSounds(Builder& b, int which);

/// The buttons of `frmCompress`. Closing the window by its frame is the
/// button that is enabled: abort while the run works, OK once it waits.
void OnCompressOk(Builder& b);
void OnCompressAbort(Builder& b);

}  // namespace builder
