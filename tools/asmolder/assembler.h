// Two-pass assembly of one chip assembler source into one object module file.
#pragma once

#include <cstdint>
#include <string>

namespace asmolder {

/// How one source ended.
enum class Outcome {
  Done,
  Failed,  ///< this source failed; its object module was removed
  Fatal,   ///< the whole run must end (symbol table full)
};

/// Assembles `source` into the object module beside it, printing progress and
/// errors to standard output.
Outcome AssembleFile(const std::string& source);

/// How many bytes of source the repeat blocks of a source may replay in one pass,
/// summed over the source (32 MiB unless set): more ends the source with an error
/// before the work. For a caller that must stay quick on any source (a fuzz target).
void SetMaxRepeatedSource(uint64_t bytes);

/// The object module path of a source: its last extension replaced by ".mco"
/// (".MCO" for an upper-case extension), or ".mco" appended.
std::string ObjectPath(const std::string& source);

}  // namespace asmolder
