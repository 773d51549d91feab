// Source files for the host board from a template: tagged lines repeat once
// per command group and once per command, their bodies filled from the table.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "settings.h"

namespace zv {

class CGroupTable;

/// What a template can show: groups 0..16, labels as stored (module encoding;
/// empty for a slot that is not loaded).
struct CodeSource {
  int language = 0;
  std::array<std::vector<std::string>, 17> labels;
};

/// The table's groups, waiting for each lock: a busy block must not drop a group.
CodeSource CodeSourceFromTable(CGroupTable& table, int language);

/// True when `pattern` is usable as a tag pattern: literal text, "%%" and
/// exactly two "%c". Any other pattern tags no line.
bool IsTagPattern(std::string_view pattern);

/// One body with the five inserts; false when it asks for anything outside
/// the accepted subset (then nothing is written for its line).
bool FormatBody(std::string_view body, int language, int group, int count, std::string_view label, int command,
                std::string* out);

/// The whole output for `templ` (any line ends; the output has LF). False with
/// `error` set only for a template whose loops never end.
bool GenerateCode(std::string_view templ, std::string_view tagPattern, const CodeSource& source, std::string* out,
                  std::string* error);

/// What Generate Code offers: the entries, one per file type of the save
/// dialog in the same order, "All Files (*.*)" last and without an entry.
struct CodeTemplates {
  std::vector<DataFile> entries;
  std::vector<std::string> filters;  ///< name filters, "description (pattern)"
  bool deviceOwn = false;            ///< the connected board's own template
  std::string proposedName;          ///< "" proposes none
  std::string suffix;                ///< added to a name typed without one
};

/// The connected board's entry when it has one, else every section's that
/// names a template and a file type. False when there is nothing to offer.
/// `captionFormat`'s text before "GUI" names the board's own output.
bool ListCodeTemplates(const CAppSettings& settings, const std::string& deviceEntry, const std::string& captionFormat,
                       CodeTemplates* out);

/// The entry of the filter chosen (counted from 0); nullptr for "All Files",
/// except that the board's own template is used whatever the choice.
const DataFile* PickTemplate(const CodeTemplates& templates, int chosen);

/// The first "description^pattern^" pair of a file-type text as a name
/// filter; "" when it holds none.
std::string NameFilter(const std::string& fileTypes);

enum class CodeFileResult { Written, NoTemplate, Endless, NotWritten };

/// Generates from the entry's template into `outPath`, written whole or not at
/// all; `err` is errno for NotWritten, `error` the text for Endless.
CodeFileResult WriteCodeFile(const DataFile& entry, const CodeSource& source, const std::string& outPath, int* err,
                             std::string* error);

}  // namespace zv
