// printf-style formatting into a std::string, for message and source texts whose
// formats are fixed by the file formats and messages they reproduce.
#pragma once

#include <string>

namespace tc {

/// The text `fmt` makes of the values that follow, whatever its length.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/// Appends `v` (0 to 999) right-aligned in three columns, as "%3d" prints it:
/// for the byte rows of source texts, where a formatted print per byte costs
/// more than some coders' coding.
void AppendThreeColumns(std::string* out, unsigned v);

/// Data rows of a source text: `first` (such as "\n.DB1 %3d") opens a row, `next`
/// (",%3d") continues it, and a new row starts every `per_row` values or at NewRow.
struct ValueRows {
  std::string* out;
  int per_row;
  const char* first;
  const char* next;
  int in_row = 0;
  void Add(int v);
  void NewRow() { in_row = 0; }
};

}  // namespace tc
