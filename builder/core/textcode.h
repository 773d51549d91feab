// Text of project files: UTF-8, and Windows-1252 for files of older
// projects that are not valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace builder {

/// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view bytes);

/// Windows-1252 bytes as UTF-8. The five bytes the code page leaves
/// undefined become the C1 controls of the same number.
std::string Windows1252ToUtf8(std::string_view bytes);

/// File bytes as UTF-8 text: a UTF-8 byte-order mark is dropped; text that
/// is not valid UTF-8 is taken as Windows-1252.
std::string DecodeProjectText(std::string_view bytes);

/// The last `count` characters of UTF-8 text (all of it when shorter); a
/// multi-byte character is never cut in two.
std::string LastCharacters(std::string_view text, size_t count);

}  // namespace builder
