// custpack: the voice module's custom-data builder.
#include <cstdio>
#include <string>
#include <vector>

#include "custpack.h"

namespace {

const char kUsage[] =
    "Arguments: [-o <out-prefix>] [ -d <data-addr> ] FILES...\n\n"
    "\t<out-prefix>\t is the output file path (without extension)\n"
    "\t<data-addr> \t is an integer number in C format\n\n"
    "\t            \t (inputs are generated .h and .mco files with QZ data)\n";

}  // namespace

// The exit status is the number of the reported error, or 0 after a build or the usage text.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string folder;
  // Looked up before the arguments are read, so a missing installation is reported ahead of any
  // mistake in them.
  if (!custpack::FindToolFolder(argv[0], &folder)) return custpack::ReportError(1);
  std::vector<std::string> list;
  int bad = custpack::ReadResponseFile(&list, argc, argv);
  // Index 0 is a valid failure, hence the test against -1's side; the + 1 skips the '@' so that
  // the message shows the bare file name.
  if (bad >= 0) return custpack::ReportError(5, argv[bad] + 1);
  custpack::Request request;
  if (int e = custpack::ParseArguments(list, &request)) return e;
  return custpack::BuildCustomData(request.prefix, request.data_address, request.inputs, folder);
}
