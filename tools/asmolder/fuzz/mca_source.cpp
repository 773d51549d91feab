// .mca sources through asmolder's two passes: lexer, expressions, directives, object writer.
#include <cstdint>

#include "assembler.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::QuietStdout();
  // Replaying a line costs a few microseconds here: the program's own bound would let
  // one input run for a minute. Sources past this one end with the same error.
  asmolder::SetMaxRepeatedSource(256 << 10);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  asmolder::AssembleFile(fz::ScratchFile("in.mca", data, size));
  return 0;
}
