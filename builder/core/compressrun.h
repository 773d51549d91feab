// The compression run: the chosen sounds brought up to date one after the
// other in the progress log `frmCompress`, which the user may abort; the
// project's unused derived files tidied at the end.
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

/// Compresses the sounds that pass every filter set in `which`
/// (`CompressSelection`), in list order, and waits for the user's OK.
void CompressSounds(Builder& b, int which);

/// The buttons of `frmCompress`. Closing the window by its frame is the
/// button that is enabled: abort while the run works, OK once it waits.
void OnCompressOk(Builder& b);
void OnCompressAbort(Builder& b);

}  // namespace builder
