// Source files for the host board from a template: tagged lines repeat once
// per command group and once per command, their bodies filled from the table.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace zv
