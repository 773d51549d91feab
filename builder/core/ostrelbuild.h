// The second family's build: a GNU-assembler module with its C header, or
// binary images with one file per sound, and in both kinds the combined
// sound image for the board's serial flash.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kelvanebuild.h"

namespace builder {

/// Decoders the build's sounds need, for the firmware's configuration.
struct OstrelFlags {
  bool QZW = false, QZL = false, PCM = false, QZP = false;
};

/// One build run: the shared report, names and written outputs, the
/// decoder flags and the folder of the compressed files.
struct OstrelRun : KelvaneRun {
  OstrelFlags of;
  std::string cmp;  ///< the project's "_cmp" folder
  /// Each sound's source with its volume applied, made once for the module
  /// and the image: a file per sound and output cost more than the rest.
  std::map<int, std::vector<std::string>> scaled;
  explicit OstrelRun(Builder& builder) : KelvaneRun(builder) {}
};

/// The decoder a sound's compression method needs sets its flag.
void NoteOstrelDecoder(OstrelRun& run, const std::string& cmpType);

/// True when the sound data go into the chip's own memory.
bool OstrelOnChip(const std::string& addressSpace);

/// Appends the block of speech sound `sound` (its comments, its description
/// and its scaled rows under its data label) to `out`; shows "unable to
/// process sound" and appends nothing when its source cannot be used.
void WriteOstrelSoundSource(OstrelRun& run, int sound, std::string& out);
/// Appends the entry list of sentence `sound`; `table` is "" for data on
/// chip, else the table's label.
void WriteOstrelSentences(OstrelRun& run, int sound, std::string& out, const std::string& table);

/// The linkable module and its header.
std::string OstrelModuleText(OstrelRun& run);
std::string OstrelLinkableHText(OstrelRun& run);

/// Appends the words of the ".word" rows of the source text `lines` to
/// `image` (and, for binary output, writes them as the sound's ".qzb" file).
/// The number of words; -1 on a value outside 0..65535 or a file that
/// cannot be written.
int64_t WriteOstrelSoundWords(OstrelRun& run, const std::vector<std::string>& lines, int sound, std::string& image,
                              bool binary);
/// Appends the word list of sentence `sound` to `image` from the table's
/// entries (entry p of the p-th sound in the table, from 1); the number of
/// 16-bit words written.
int64_t WriteOstrelSentenceWords(OstrelRun& run, int sound, std::string& image, const std::vector<uint32_t>& table);

/// The combined image (and for binary output the ".qzb" files and header).
/// False after its own message.
bool WriteOstrelImage(OstrelRun& run);
std::string OstrelBinaryHText(OstrelRun& run, const std::vector<uint32_t>& table);

/// The whole "Build" command of a second-family project.
void BuildOstrelProject(Builder& b, BuildWindow* report);

/// The external sections the options list offers, in their order.
const std::vector<std::string>& OstrelSectionItems();
/// The options dialog's controls as the settings fill them (`optBinary`,
/// `optLinkable`, `optSDATA`, `optOther`, "1"/"0"; `cbxOther` the item's
/// index; the two labels' captions).
std::map<std::string, std::string> OstrelOptionValues(const ProjectState& p, const std::string& base);
/// Which section controls are enabled for these values.
std::map<std::string, bool> OstrelOptionEnables(const std::map<std::string, std::string>& values);
/// The section the values select: ".sdata", else the list item's text up
/// to its first blank, in lower case.
std::string GetOstrelSectionName(bool sdata, const std::string& itemText);
std::string GetOstrelSectionName(const std::map<std::string, std::string>& values);

}  // namespace builder
