// resample: takes a raw 16-bit file down to another sample rate, writing the
// result under the input's name into a folder it creates. Equal rates copy.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "toolscommon/options.h"
#include "toolscommon/paths.h"
#include "toolscommon/preprocess.h"

namespace {

/// A rate given as a whole number of 1 to 9 digits above 0; 0 when it is not one.
uint32_t Rate(const std::string& text) {
  if (text.empty() || text.size() > 9) return 0;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

std::string FileName(const std::string& path) {
  const std::string p = tc::NativePath(path);
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

int Run(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("\nresample <in.raw> <output folder> <input rate> <output rate>\n\n", stdout);
    std::fputs("writes <output folder>/<in.raw>: 16-bit samples without header at the output rate\n", stdout);
    return 1;
  }
  const std::string input = argv[1], folder = tc::NativePath(argv[2]);
  const uint32_t in_rate = Rate(argv[3]), out_rate = Rate(argv[4]);
  if (!in_rate) return tc::Fail(std::string("\nError: input rate must be a whole number above 0: ") + argv[3] + "\n");
  if (!out_rate) return tc::Fail(std::string("\nError: output rate must be a whole number above 0: ") + argv[4] + "\n");
  if (out_rate > in_rate)
    return tc::Fail("\nError: output rate " + std::to_string(out_rate) + " is above input rate " +
                    std::to_string(in_rate) + ": recordings are not converted up\n");
  std::string bytes;
  const bool copy = in_rate == out_rate;
  struct stat st;
  FILE* f = tc::OpenFile(input, "rb");
  if (!f) return tc::Fail("\nError: unable to open input file " + input + "\n");
  // A folder or a device has no length to take samples from.
  const bool regular = ::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  std::fclose(f);
  if (!regular) return tc::Fail("\nError: input is not a file: " + input + "\n");
  if (copy && !tc::ReadWholeFile(input, &bytes)) return tc::Fail("\nError: unable to read input file " + input + "\n");
  const std::string name = FileName(input);

  const bool made = ::mkdir(folder.c_str(), 0777) == 0;
  if (!made && errno != EEXIST) return tc::Fail("\nError: unable to create folder " + folder + "\n");
  const std::string output = folder + "/" + name;
  bool ok;
  std::string err;
  if (copy) {
    bytes.resize(bytes.size() & ~static_cast<size_t>(1));  // whole samples only
    ok = tc::WriteWholeFile(output, bytes);
  } else {
    uint32_t n = 0, peak = 0;
    ok = tc::ResampleRaw(input, output, in_rate, out_rate, &n, &peak, &err);
    if (!ok) tc::RemovePartialOutput(output);
  }
  if (!ok) {
    if (made) ::rmdir(folder.c_str());
    return tc::Fail(err.empty() ? "\nError: unable to write output file " + output + "\n" : err);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
