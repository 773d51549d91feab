// Encoding MIDI songs and voice-over samples for the chip's music player:
// the plan made on the user-interface thread, the music tools run in a job
// folder under fixed "_tmp" names, and the results put back on the sound.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "compressone.h"

namespace builder {

struct Builder;
struct BuilderState;

/// Appends `text` and a line break to `file`, creating it when missing.
bool AppendLine(const std::string& text, const std::string& file);

/// Appends an empty line and then every line of `source` to `target`.
bool AppendFile(const std::string& source, const std::string& target);

/// The figures of the results block in the log `log`: the leading numbers
/// of the "bytes in encoded file" line and the `count` - 1 lines after it.
/// False when the block stops short or the log cannot be read; a log
/// without the block gives every figure 0.
bool ReadLogFigures(const std::string& log, int count, std::vector<double>* figures);

/// One zone file of the project's checked instruments.
struct ZoneRef {
  bool standard = false;
  std::string path;  ///< the zone file
};

/// One MIDI or voice-over sound's encoding, everything the tools need.
struct MusicJob {
  int32_t Handle = 0;
  bool midi = true;
  std::string srcName;
  std::string cmpType;  ///< voice-over: width and loop code
  std::string folder;
  std::string cmpName, simName, logName;
  std::vector<std::string> stale;  ///< the last encoding's files, deleted first
  bool noInstruments = false;      ///< the project's instrument list is empty
  std::vector<ZoneRef> zones;      ///< the checked instruments, in list order
  std::string library;             ///< the chip library's folder
};

/// What the tools left; `box` is the message the encoding ended with.
struct MusicResult {
  bool current = false;
  int32_t size = 0;
  float seconds = 0, bps = 0;
  std::string box;
};

/// The title of the MIDI encoding's message boxes.
inline constexpr const char* kMidiBoxTitle = "Encoding MIDI File";

/// The voice-over tool's options for `cmpType`: width, then loop code.
std::vector<std::string> LoopForgeOptions(const std::string& cmpType);

/// Steps of sound `index` up to its tools: flags, folders, the first status
/// line, the version raised and the new names put on the sound. Nothing
/// when a MIDI sound's source is gone (the sound is left as it was).
std::optional<MusicJob> PlanMusic(Builder& b, int index, const std::string& folder,
                                  const std::function<void(const std::string&)>& status);

/// Runs the job's tools in its folder. Thread-safe: it reads only the job.
MusicResult RunMusicJob(const MusicJob& job, const ChainHooks& hooks);

/// Puts the results on the sound with `handle` and shows the box, if any.
void CommitMusic(Builder& b, int32_t handle, const MusicResult& result);

/// Encodes MIDI sound `index` in the work folder, logging through `status`.
void EncodeMidiSound(Builder& b, int index, const std::function<void(const std::string&)>& status);
/// Encodes voice-over sound `index` in the work folder.
void EncodeVoiceOverSound(Builder& b, int index, const std::function<void(const std::string&)>& status);

/// Writes to `listFile` the "INST" lines, each with the line after it, of
/// the note usage section of every checked MIDI sound's log, in list order.
/// False when a log is missing or has no such section.
bool ScanMusicLog(const BuilderState& st, const std::string& listFile);

/// "ViewLogFile" and "ViewEncodedFile": the log or encoded source of the
/// first selected MIDI or voice-over sound, opened in the text viewer
/// without waiting.
void ShowLogFile(Builder& b);
void ShowEncodedFile(Builder& b);

}  // namespace builder
