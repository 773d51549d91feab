// The command line as Windows programs see it, built from and split into argv.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace glossaly {

/// Splits a command line by the rules of the Windows C runtime: blanks and tabs
/// outside double quotes separate arguments; 2n backslashes before a quote give
/// n backslashes and the quote opens or closes quoting; 2n+1 give n backslashes
/// and a literal quote; other backslashes are literal; inside quotes two quotes
/// in a row give one literal quote.
std::vector<std::string> SplitCommandLine(std::string_view line);

/// The command line of a process started with `args`, written so that
/// `SplitCommandLine` gives every argument back unchanged: arguments that hold
/// a blank or a tab, or are empty, are quoted; quotes are escaped and the
/// backslashes before them (or before a closing quote) doubled.
std::string CommandLineFromArgs(const std::vector<std::string>& args);

}  // namespace glossaly
