// imagesmith: builds a binary and/or Intel HEX image from object modules, HEX and
// binary files and single bytes, with an optional map file.
#include <cstdio>
#include <string>
#include <vector>

#include "linker.h"
#include "toolscommon/argfile.h"
#include "toolscommon/options.h"
#include "toolscommon/paths.h"

namespace {

void Usage() {
  static const char* const lines[] = {
      "\n",
      "imagesmith [-switch arg][,-switch arg]...\n",
      "    or\n",
      "imagesmith @file\n\n",
      "builds a binary and/or hex executable image by combining one or more\n",
      "binary, hex or MCO input files to produce an output binary or hex image.\n\n",
      "The space between the switch and the arg is optional.\n\n",
      "-m filename   optional map file output (should be first command)\n",
      "-p value      set pointer to 32-bit value, either a decimal number or a\n",
      "              hex number if followed by an 'h'\n",
      "-x val1:val2  exclude range of addresses val1 to val2 inclusive\n",
      "-c value      store byte at address of pointer, increment pointer\n",
      "-i filename   load hex file (*.hex) or binary file (default). Binary files\n",
      "              use the pointer for the load address, and the pointer is updated\n",
      "-a filename   add .MCO module at absolute location set by pointer. Only the\n",
      "              segment of a module is made absolute, and only if it is an RSEG.\n",
      "-r filename   add .MCO module\n",
      "-b filename   create binary output file\n",
      "-h filename   create hex output file\n",
      "-e            enforce max address .lnkcmd, default is treat it as a suggestion.\n",
  };
  for (const char* l : lines) std::fputs(l, stdout);
}

/// Reports an error on standard output and into the map file; status 1.
int Error(imagesmith::Linker& linker, const std::string& message) {
  linker.Map(message);
  return tc::Fail(message);
}

// On failure v keeps its old value and err holds the message for the caller to report.
bool Number(const std::string& text, uint32_t* v, std::string* err) {
  if (imagesmith::ParseSwitchNumber(text, v)) return true;
  *err = "Bad hex number: " + text + "\n";
  return false;
}

// Carries out the switches from left to right, so each sees the pointer left by those before it:
// -p 100h -c 41h stores 41h at 100h and leaves the pointer at 101h. Only the output names wait
// until the link is done.
int Run(int argc, char** argv) {
  tc::ArgCursor cur{tc::ProgramArgs(argc, argv)};
  if (cur.args.empty()) {
    Usage();
    return 1;
  }
  imagesmith::Linker linker;
  std::string binary_out, hex_out, err;
  while (!cur.Done()) {
    const std::string arg = cur.Take();
    if (arg.size() < 2 || arg[0] != '-') return Error(linker, tc::UnknownArgument(arg));
    char letter = char(arg[1] >= 'A' && arg[1] <= 'Z' ? arg[1] + 32 : arg[1]);
    if (std::string("mpxciarbhe").find(letter) == std::string::npos) return Error(linker, tc::UnknownArgument(arg));
    // Handled before a value is fetched, as it takes none. Fit reads the flag during Place, so -e
    // has the same effect anywhere on the command line.
    if (letter == 'e') {
      if (arg.size() != 2) return Error(linker, tc::UnknownArgument(arg));
      linker.enforce = true;
      continue;
    }
    std::string value;
    // The value may be joined to the switch, as in -p100h, or be the next argument.
    if (arg.size() > 2) {
      value = arg.substr(2);
      if (!tc::CheckFieldLength(letter, value, &err)) return Error(linker, err);
    } else if (!tc::TakeFieldValue(cur, letter, &value, &err)) {
      return Error(linker, err);
    }
    bool ok = true;
    uint32_t n = 0, m = 0;
    switch (letter) {
      case 'm': ok = linker.OpenMap(value); break;
      case 'p':
        if (!Number(value, &n, &err)) return Error(linker, err);
        // Any 32-bit value is accepted here; the range is checked when something is stored at the
        // pointer.
        linker.pointer = n;
        break;
      case 'x': {
        size_t colon = value.find(':');
        if (colon == std::string::npos) return Error(linker, "Bad hex number: " + value + "\n");
        // A missing number on either side of the colon fails too, since ParseSwitchNumber refuses
        // empty text. 100h:1FFh takes out 256 addresses.
        if (!Number(value.substr(0, colon), &n, &err) || !Number(value.substr(colon + 1), &m, &err))
          return Error(linker, err);
        if (n > m) return Error(linker, "\nError: bad address range: " + value + "\n");
        ok = linker.Exclude(n, m);
        break;
      }
      case 'c':
        if (!Number(value, &n, &err)) return Error(linker, err);
        ok = linker.Constant(n);
        break;
      case 'i': ok = linker.LoadFile(value); break;
      case 'r': ok = linker.ReadModule(value, false); break;
      // The module's address is taken from the pointer now, so a later -p does not move it. The
      // pointer itself is not advanced.
      case 'a': ok = linker.ReadModule(value, true); break;
      // A repeated -b or -h replaces the earlier name, so at most one file of each sort is
      // written.
      case 'b': binary_out = value; break;
      case 'h': hex_out = value; break;
    }
    if (!ok) return Error(linker, linker.error);
  }
  // Runs once, after all switches, so an -x given after -r still keeps relocatable segments out of
  // its range.
  if (!linker.Place()) return Error(linker, linker.error);
  if (!binary_out.empty() && !linker.WriteBinary(binary_out)) return Error(linker, linker.error);
  if (!hex_out.empty() && !linker.WriteHex(hex_out)) {
    // Keeps a failed run from leaving a binary behind without its hex file.
    if (!binary_out.empty()) tc::RemovePartialOutput(binary_out);
    return Error(linker, linker.error);
  }
  return 0;
}

}  // namespace

// The Linker lives inside Run, so its destructor has closed the map file by the time the status is
// returned.
int main(int argc, char** argv) {
  int status = Run(argc, argv);
  std::fflush(stdout);
  return status;
}
