// File names as the console programs see them: either separator, kinds by extension.
// Also the one place outputs are opened and written whole.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tc {

/// `path` with every '\' turned into '/', so names written on either platform open here.
std::string NativePath(const std::string& path);

/// fopen of NativePath(path).
FILE* OpenFile(const std::string& path, const char* mode);

/// Opens `path` to be written from its start, as "wb" does; a regular file that
/// is already there is written over in place ("r+b") and cut to what was written
/// by CloseRewritten, which keeps its cached pages instead of having them freed
/// by a truncation and taken anew (programs write their temporary files again
/// at every run).
FILE* OpenForRewrite(const std::string& path);

/// Flushes and closes a file from OpenForRewrite, a regular file cut to the
/// position reached. False when that fails.
bool CloseRewritten(FILE* f);

/// Removes an output that could not be completed, when it is a regular file
/// (a device or pipe named as the output is left alone).
void RemovePartialOutput(const std::string& path);

/// Writes `bytes` as the whole file at `path` ("wb"), or leaves no file: one that
/// cannot be completed is removed. False when it could not be written.
bool WriteWholeFile(const std::string& path, const std::string& bytes);

/// Reads the whole file at `path` into `bytes`. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* bytes);

/// The lines of a text file, LF or CR LF ended, without their line ends; false
/// when the file cannot be opened.
bool ReadTextLines(const std::string& path, std::vector<std::string>* lines);

/// The same lines as views into `*text`, which then holds the whole file: no
/// allocation per line.
bool ReadTextLines(const std::string& path, std::string* text, std::vector<std::string_view>* lines);

/// The extension after the last '.' of the file name, lower-cased, without the dot;
/// empty when the name has no dot. Folders ('\' or '/') are not searched.
std::string ExtensionOf(const std::string& path);

/// True when the file name part of `path` holds a '.'.
bool HasExtension(const std::string& path);

/// `path` without everything up to its last '\' or '/' and without its extension.
std::string BaseNameNoExt(const std::string& path);

/// `path` without its extension (the folder stays).
std::string StripExtension(const std::string& path);

}  // namespace tc
