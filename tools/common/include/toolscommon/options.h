// Option conventions shared by the console programs: "-" and one letter, values
// in the next argument or (for some letters) attached, errors as "\nError: ...\n".
#pragma once

#include <string>
#include <vector>

namespace tc {

/// Longest value a file, label, segment or area option may hold.
constexpr size_t kFieldMax = 255;

/// Walks a program's arguments in order.
struct ArgCursor {
  std::vector<std::string> args;
  size_t next = 0;

  bool Done() const { return next >= args.size(); }
  /// The next argument; call only when !Done().
  const std::string& Take() { return args[next++]; }
};

/// True when `arg` is an option: '-' followed by at least one character.
bool IsOption(const std::string& arg);

/// Takes the value of option -`letter` from the next argument. Fails with
/// "\nError: expected argument after switch: -%c\n" when no argument follows or
/// the next one is itself an option.
bool TakeOptionValue(ArgCursor& cur, char letter, std::string* value, std::string* err);

/// As TakeOptionValue, for values kept in 255-character fields (files, labels,
/// segments, areas): a longer value is refused with
/// "\nError: argument of -%c is longer than 255 characters: %s\n".
bool TakeFieldValue(ArgCursor& cur, char letter, std::string* value, std::string* err);

/// Refuses a field value longer than kFieldMax with the message above.
bool CheckFieldLength(char letter, const std::string& value, std::string* err);

/// "\nError: unknown argument: %s\n".
std::string UnknownArgument(const std::string& arg);

/// Prints a message the way the console programs report errors (standard output,
/// flushed) and gives back exit status 1 for `return Fail(msg);` in main.
int Fail(const std::string& message);

}  // namespace tc
