/*
 * Turns a template into source code for a host board, filled with the command groups and labels
 * read from the table. Templates are listed, one is picked, and its text goes through the
 * generator before the output file is touched. The generator walks the lines with a current group
 * and a current command as loop counters: a tag with '>' marks a loop's start, '+' advances the
 * counter and '^' jumps back. A pattern must pass the tag check before lines are matched, because
 * the matcher looks one character past a '%' without testing for the end.
 */
#include "codegen.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>

#include "groups.h"
#include "protocol.h"
#include "savefile.h"

namespace zv {

// Rows run from 0 to kPasswordRow inclusive and index the 17-entry label array directly, so
// kPasswordRow must stay at or below 16. A row with a count of 0 keeps an empty list, which later
// makes the group loop skip it.
CodeSource CodeSourceFromTable(CGroupTable& table, int language) {
  CodeSource source;
  source.language = language;
  for (int row = 0; row <= kPasswordRow; ++row) {
    int count = table.WaitCount(row);
    for (int i = 0; i < count; ++i) source.labels[static_cast<size_t>(row)].push_back(table.GetLabel(row, i));
  }
  return source;
}

bool IsTagPattern(std::string_view pattern) {
  int chars = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    // The increment steps onto the character after '%', so "%%" is consumed as a pair and its
    // second '%' can't start a new code. A lone '%' at the end is refused here, which is what lets
    // MatchTag read pattern[i + 1] unchecked.
    if (++i == pattern.size()) return false;
    if (pattern[i] == 'c') ++chars;
    else if (pattern[i] != '%') return false;
  }
  return chars == 2;
}

namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// scanf's reading of the accepted pattern: a blank takes any run of blanks,
// "%c" any one character, the rest itself. The tag is the pattern filled in.
bool MatchTag(std::string_view pattern, std::string_view line, char* kind, char* op, size_t* tagLength) {
  char got[2];
  int n = 0;
  size_t at = 0, length = 0;
  // Matching stops at the second "%c", so literal text behind it is not compared with the line,
  // yet it still counts toward the tag's length. With the pattern "@%c%c:" the line "@G+:text"
  // gives 'G' and '+'.
  for (size_t i = 0; i < pattern.size() && n < 2; ++i) {
    char p = pattern[i];
    if (p == '%' && pattern[i + 1] == 'c') {
      ++i;
      if (at == line.size()) return false;
      got[n++] = line[at++];
      continue;
    }
    if (p == '%') ++i;  // "%%" is one '%'
    if (p != '%' && IsBlank(p)) {
      while (at < line.size() && IsBlank(line[at])) ++at;
    } else {
      if (at == line.size() || line[at] != p) return false;
      ++at;
    }
  }
  if (n < 2) return false;
  // Each "%c" and "%%" fills one character.
  length = pattern.size();
  // "@%c%c:" has 6 characters and two codes, so the length is 4 and the body of "@G+:text" is
  // "text". The length comes from the pattern, not from how far the match read, so the caller must
  // compare it with the line's size.
  for (size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] == '%') --length, ++i;
  *kind = got[0];
  *op = got[1];
  *tagLength = length;
  return true;
}

// Widths and precisions stay within what one line's formatting can hold.
constexpr int kMaxField = 255;

// Having no digits is not an error: the value is 0 and the position stays, since width and
// precision are optional. The limit is tested after each digit, so 256 is refused at once and a
// long run of digits can't overflow the int.
bool ReadNumber(std::string_view s, size_t* at, int* value) {
  *value = 0;
  while (*at < s.size() && std::isdigit(static_cast<unsigned char>(s[*at]))) {
    *value = *value * 10 + (s[*at] - '0');
    if (*value > kMaxField) return false;
    ++*at;
  }
  return true;
}

// Accepts flags, a width, a precision and one conversion letter, in that order; "02d" with the
// value 3 appends "03". The spec comes from the template and ends up as a printf format, so '*',
// length modifiers and "%s" must stay refused: one int is the sole argument passed.
bool FormatInt(std::string_view spec, int value, std::string* out) {
  size_t at = 0;
  while (at < spec.size() && std::string_view("-+ #0").find(spec[at]) != std::string_view::npos) ++at;
  int field = 0;
  if (!ReadNumber(spec, &at, &field)) return false;
  if (at < spec.size() && spec[at] == '.') {
    ++at;
    if (!ReadNumber(spec, &at, &field)) return false;
  }
  // The letter must be the last character. "ld" fails because 'l' is not in the list and another
  // character follows it.
  if (at + 1 != spec.size() || std::string_view("diuxXo").find(spec[at]) == std::string_view::npos) return false;
  std::string format = "%" + std::string(spec);
  char c = spec[at];
  int n = c == 'd' || c == 'i' ? std::snprintf(nullptr, 0, format.c_str(), value)
                               : std::snprintf(nullptr, 0, format.c_str(), static_cast<unsigned>(value));
  if (n < 0) return false;
  // The first snprintf call measured the text. The extra byte holds the terminator the second call
  // writes, and the resize below drops it again.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  if (c == 'd' || c == 'i') std::snprintf(text.data(), text.size(), format.c_str(), value);
  else std::snprintf(text.data(), text.size(), format.c_str(), static_cast<unsigned>(value));
  text.resize(static_cast<size_t>(n));
  *out += text;
  return true;
}

}  // namespace

// The text is built locally and appended to the output at the very end, so a body refused halfway
// leaves the output as it was. "%5!02d! %4%n" with command 3 and the label "GO" gives "03 GO" and
// a line feed.
bool FormatBody(std::string_view body, int language, int group, int count, std::string_view label, int command,
                std::string* out) {
  std::string text;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '%') {
      text += c;
      continue;
    }
    if (++i == body.size()) return false;
    c = body[i];
    // "%0" ends the body and drops what follows, including the template line's own line feed, so
    // the next output continues on the same line.
    if (c == '0') break;
    if (c == 'n') text += '\n';
    else if (c == 't') text += '\t';
    else if (c == '%' || c == ' ' || c == '.' || c == '!') text += c;
    else if (c >= '1' && c <= '9') {
      // Insert numbers have up to two digits; only 1..5 exist.
      if (i + 1 < body.size() && std::isdigit(static_cast<unsigned char>(body[i + 1]))) return false;
      if (c > '5') return false;
      std::string_view spec;
      if (i + 1 < body.size() && body[i + 1] == '!') {
        size_t end = body.find('!', i + 2);
        if (end == std::string_view::npos) return false;
        // In "%5!02d!" the digit is at 1 and the closing mark at 6, so the spec is the 3
        // characters from position 3. Setting i to the closing mark lets the loop step past it.
        spec = body.substr(i + 2, end - i - 2);
        i = end;
      }
      if (c == '4') {
        if (!spec.empty() && spec != "s") return false;
        text += label;
      } else {
        // Numbers need an explicit spec such as "!d!", whereas the label in "%4" may go without
        // one or with "!s!".
        if (spec.empty()) return false;
        int value = c == '1' ? language : c == '2' ? group : c == '3' ? count : command;
        if (!FormatInt(spec, value, &text)) return false;
      }
    } else {
      return false;
    }
  }
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
  *out += text;
  return true;
}

bool GenerateCode(std::string_view templ, std::string_view tagPattern, const CodeSource& source, std::string* out,
                  std::string* error) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < templ.size();) {
    size_t end = templ.find('\n', at);
    size_t next = end == std::string_view::npos ? templ.size() : end + 1;
    std::string line(templ.substr(at, next - at));
    // Lines keep their line feed, because untagged ones are copied out unchanged and a body
    // carries its own ending. The last line may have none.
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.erase(line.size() - 2, 1);
    lines.push_back(std::move(line));
    at = next;
  }
  bool tags = IsTagPattern(tagPattern);
  int group = -1, command = -1, count = 0;
  std::string label;
  size_t groupStart = 0, commandStart = 0;
  // Every line runs at most once per group and command in a sound template.
  size_t steps = 0, maxSteps = (lines.size() + 1) * 18 * (kSlots + 2);
  out->clear();
  for (size_t i = 0; i < lines.size();) {
    // A loop can fail to end when a second '+' and '^' pair follows a finished loop without a '>'
    // of its own: its '^' jumps to the old start, the first loop runs out again, and the second
    // '+' starts over at the first group.
    if (++steps > maxSteps) {
      out->clear();
      *error = "The code generation template repeats without end.";
      return false;
    }
    const std::string& line = lines[i];
    size_t next = i + 1;
    char kind = 0, op = 0;
    size_t tagLength = 0;
    // Lines with an unknown kind are ordinary text. Untagged lines ignore the loop state, so
    // inside a loop they are copied on each pass, including the last one, where '+' finds nothing
    // more.
    if (!tags || !MatchTag(tagPattern, line, &kind, &op, &tagLength) || (kind != 'G' && kind != 'C' && kind != 'L')) {
      *out += line;
      i = next;
      continue;
    }
    std::string_view body = tagLength < line.size() ? std::string_view(line).substr(tagLength) : std::string_view();
    bool write = false;
    if (kind == 'L') {
      write = true;
    } else if (kind == 'G') {
      // For a group with two labels the order is: '>' resets, '+' selects the group, the command
      // loop runs for 0 and 1, and '^' returns to the line after '>'. The next '+' finds no
      // further group and sets -1, which silences the remaining group and command lines and lets
      // '^' fall through.
      if (op == '>') {
        group = -1;
        groupStart = next;
        write = true;
      } else if (op == '+') {
        int g = group + 1;
        while (g <= kPasswordRow && source.labels[static_cast<size_t>(g)].empty()) ++g;
        if (g > kPasswordRow) {
          group = -1;
        } else {
          group = g;
          count = static_cast<int>(source.labels[static_cast<size_t>(g)].size());
          write = true;
        }
      } else if (op == '^') {
        if (group >= 0) {
          write = true;
          next = groupStart;
        }
      } else {
        write = group >= 0;
      }
    } else if (group >= 0) {
      if (op == '>') {
        // Resetting here makes the command loop start at 0 again for each new group, because the
        // group's '+' leaves the command alone.
        command = -1;
        commandStart = next;
        write = true;
      } else if (op == '+') {
        if (command + 1 >= count) {
          command = -1;
        } else {
          ++command;
          const auto& labels = source.labels[static_cast<size_t>(group)];
          label = static_cast<size_t>(command) < labels.size() ? labels[static_cast<size_t>(command)] : "";
          // The number in the substitute name is the command's index within its group, so an empty
          // label at index 3 becomes UNNAMED_COMMAND_3.
          label = label.empty() ? "UNNAMED_COMMAND_" + std::to_string(command) : DecodeLabel(label);
          write = true;
        }
      } else if (op == '^') {
        if (command >= 0) {
          write = true;
          next = commandStart;
        }
      } else {
        write = command >= 0;
      }
    }
    // The result is ignored on purpose of the contract in the header: a refused body writes
    // nothing and generation goes on, and a '^' line still jumps.
    if (write) FormatBody(body, source.language, group, count, label, command, out);
    i = next;
  }
  return true;
}

// "C Files^*.c;*.h^" becomes "C Files (*.c *.h)". An empty pattern becomes "*", and a description
// that already ends in the bracketed pattern is not given it twice.
std::string NameFilter(const std::string& fileTypes) {
  size_t caret = fileTypes.find('^');
  if (caret == std::string::npos || caret == 0) return "";
  std::string description = fileTypes.substr(0, caret);
  size_t end = fileTypes.find('^', caret + 1);
  std::string pattern = fileTypes.substr(caret + 1, end == std::string::npos ? std::string::npos : end - caret - 1);
  // The dialog separates patterns by blanks.
  std::replace(pattern.begin(), pattern.end(), ';', ' ');
  if (pattern.empty()) pattern = "*";
  std::string shown = "(" + pattern + ")";
  if (description.size() >= shown.size() && description.compare(description.size() - shown.size(), shown.size(), shown) == 0)
    return description;
  return description + " " + shown;
}

bool ListCodeTemplates(const CAppSettings& settings, const std::string& deviceEntry, const std::string& captionFormat,
                       CodeTemplates* out) {
  *out = {};
  if (!deviceEntry.empty()) {
    DataFile own = settings.GetDataFile(deviceEntry);
    out->deviceOwn = true;
    out->entries.push_back(own);
    if (std::string f = NameFilter(own.fileTypes); !f.empty()) out->filters.push_back(f);
    // With the extension "c", a caption "Board GUI 2" proposes "Board.c". A caption without "GUI",
    // or with nothing but blanks before it, proposes no name.
    size_t gui = captionFormat.find("GUI");
    std::string name = gui == std::string::npos ? "" : captionFormat.substr(0, gui);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    // A name of the extension alone would be a hidden file.
    if (!name.empty()) out->proposedName = name + "." + own.extension;
    out->suffix = own.extension;
  } else {
    // An entry without a template or a file type has no type of its own to
    // be chosen by: it would make the types pick the entry before theirs.
    for (const std::string& section : settings.GetConfigSections()) {
      std::string entry = settings.GetTemplate(section);
      if (entry.empty()) continue;
      DataFile file = settings.GetDataFile(entry);
      std::string filter = NameFilter(file.fileTypes);
      if (file.templatePath.empty() || filter.empty()) continue;
      // Entry and filter are added together, because the dialog's filter index is later used
      // directly as the entry index.
      out->entries.push_back(file);
      out->filters.push_back(filter);
    }
    if (out->entries.empty()) return false;
  }
  out->filters.push_back("All Files (*.*)");
  return true;
}

// The result points into `templates`, so it is valid only while that object lives and its entries
// are unchanged. "All Files" has the index entries.size() and therefore falls out of range here.
const DataFile* PickTemplate(const CodeTemplates& templates, int chosen) {
  if (templates.deviceOwn) return &templates.entries.front();
  if (chosen < 0 || static_cast<size_t>(chosen) >= templates.entries.size()) return nullptr;
  return &templates.entries[static_cast<size_t>(chosen)];
}

// The code is generated completely in memory before anything is saved, so a missing template or an
// endless one leaves an existing output file untouched.
CodeFileResult WriteCodeFile(const DataFile& entry, const CodeSource& source, const std::string& outPath, int* err,
                             std::string* error) {
  std::error_code e;
  std::ifstream in(entry.templatePath, std::ios::binary);
  if (entry.templatePath.empty() || !std::filesystem::is_regular_file(entry.templatePath, e) || !in)
    return CodeFileResult::NoTemplate;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return CodeFileResult::NoTemplate;
  std::string code;
  if (!GenerateCode(text.str(), entry.tagPattern, source, &code, error)) return CodeFileResult::Endless;
  if (!SaveWholeFile(outPath, code, err)) return CodeFileResult::NotWritten;
  return CodeFileResult::Written;
}

}  // namespace zv
