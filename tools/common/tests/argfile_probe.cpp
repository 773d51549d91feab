// Prints the arguments it was given, one "[token]" a line, then reads them with
// the option conventions: -i and -o take a field value, -x takes none.
#include <cstdio>

#include "toolscommon/argfile.h"
#include "toolscommon/options.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("\nprobe [-i file] [-o file] [-x]\n");
    return 1;
  }
  tc::ArgCursor cur{tc::ProgramArgs(argc, argv)};
  for (const auto& a : cur.args) std::printf("[%s]\n", a.c_str());
  std::string err, value;
  while (!cur.Done()) {
    std::string arg = cur.Take();
    if (!tc::IsOption(arg) || arg.size() != 2) return tc::Fail(tc::UnknownArgument(arg));
    switch (arg[1]) {
      case 'i':
      case 'o':
        if (!tc::TakeFieldValue(cur, arg[1], &value, &err)) return tc::Fail(err);
        std::printf("-%c=%s\n", arg[1], value.c_str());
        break;
      case 'x': std::printf("-x\n"); break;
      default: return tc::Fail(tc::UnknownArgument(arg));
    }
  }
  return 0;
}
