// Argument files: a program started as `prog @file` reads its arguments from file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tc {

/// Longest line piece the argument file reader tokenizes at once; longer lines
/// are read in pieces of this size, each tokenized as a line of its own.
constexpr size_t kArgLinePiece = 254;

/// Tokenizes one line of an argument file. With a line, starts on that line;
/// without, continues in the line given last. Tokens are separated by commas and
/// by every byte below 33 or above 127; double quotes group a token (and are not
/// part of it). Returns nothing when the line holds no further token.
std::optional<std::string> NextArgToken(std::optional<std::string_view> line = std::nullopt);

/// Next token of the argument file at `path` (the path is used only on the first
/// call; the file stays open for the life of the process). Nothing when the file
/// is exhausted, or cannot be opened, in which case "\nError: unable to open input
/// text file %s\n" is printed and the argument list is empty.
std::optional<std::string> GetFileArg(const std::string& path);

/// The arguments a program was started with: every token of the argument file
/// when the only argument begins with '@', else argv[1..] in order.
std::vector<std::string> ProgramArgs(int argc, char** argv);

}  // namespace tc
