/*
 * Takes option values off an ArgCursor and checks them, leaving failures as text in `*err`; only
 * Fail prints.
 */
#include "toolscommon/options.h"

#include <cstdio>

namespace tc {

// A lone "-" is no option and can be taken as a value; "-5" counts as one and cannot.
bool IsOption(const std::string& arg) { return arg.size() >= 2 && arg[0] == '-'; }

bool TakeOptionValue(ArgCursor& cur, char letter, std::string* value, std::string* err) {
  if (cur.Done() || IsOption(cur.args[cur.next])) {
    *err = std::string("\nError: expected argument after switch: -") + letter + "\n";
    return false;
  }
  *value = cur.Take();
  return true;
}

bool CheckFieldLength(char letter, const std::string& value, std::string* err) {
  if (value.size() <= kFieldMax) return true;
  *err = std::string("\nError: argument of -") + letter + " is longer than 255 characters: " + value + "\n";
  return false;
}

bool TakeFieldValue(ArgCursor& cur, char letter, std::string* value, std::string* err) {
  // The length is checked after the value is taken, so on refusal the cursor has already moved
  // past it.
  return TakeOptionValue(cur, letter, value, err) && CheckFieldLength(letter, *value, err);
}

std::string UnknownArgument(const std::string& arg) { return "\nError: unknown argument: " + arg + "\n"; }

int Fail(const std::string& message) {
  std::fputs(message.c_str(), stdout);
  std::fflush(stdout);
  return 1;
}

}  // namespace tc
