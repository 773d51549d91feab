// File names as the console programs see them: either separator, kinds by extension.
#pragma once

#include <cstdio>
#include <string>

namespace tc {

/// `path` with every '\' turned into '/', so names written on either platform open here.
std::string NativePath(const std::string& path);

/// fopen of NativePath(path).
FILE* OpenFile(const std::string& path, const char* mode);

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
