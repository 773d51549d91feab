// boardsim: one of the demonstration boards' loaders on a pseudo-terminal,
// for trying the builder's downloads by hand or from a script. Prints the
// port's path, answers until SIGTERM or SIGINT, then prints what the loader
// counted as violations and writes its memories when asked to.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "boardsim.h"

namespace {

int Usage() {
  std::fputs("usage: boardsim --kelvane [--name NAME] [--version MAJOR.MINOR] [--id ID] [--pace] [--dump FILE]\n"
             "       boardsim --ostrel [--version TEXT] [--pace] [--dump PREFIX]\n"
             "--dump: the first family's flash into FILE; the second family's chip memory and serial flash\n"
             "into PREFIX.chip and PREFIX.serial, when the simulator ends.\n",
             stderr);
  return 2;
}

// A path that cannot be opened leaves the stream in a failed state, so the write does nothing and
// the result is false.
bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string kind = argv[1];
  if (kind != "--kelvane" && kind != "--ostrel") return Usage();
  boardsim::KelvaneConfig kc;
  boardsim::OstrelConfig oc;
  bool pace = false;
  std::string dump;
  // An option that takes a value matches only when another argument follows it, so a trailing
  // "--dump" falls through to the usage text, as does a first-family option given with --ostrel.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--pace") {
      pace = true;
    } else if (a == "--name" && more && kind == "--kelvane") {
      kc.name = argv[++i];
      // The handshake hands the name over character by character and counts on exactly four of
      // them.
      if (kc.name.size() != 4) return Usage();
    } else if (a == "--version" && more) {
      std::string v = argv[++i];
      if (kind == "--ostrel") {
        oc.version = v;
      } else if (std::sscanf(v.c_str(), "%d.%d", &kc.major, &kc.minor) != 2) {
        return Usage();
      }
    } else if (a == "--id" && more && kind == "--kelvane") {
      // Base 0 lets the id be written as 0xB9 or as 185.
      kc.flashId = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
      // This id also moves the boot blocks' base to 0x70000; other ids keep the configuration's
      // default.
      if (kc.flashId == 0xB9) kc.bootBlockBase = 0x70000;
    } else if (a == "--dump" && more) {
      dump = argv[++i];
    } else {
      return Usage();
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before the simulator's thread starts, so that only sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::unique_ptr<boardsim::KelvaneBoard> kelvane;
  std::unique_ptr<boardsim::OstrelBoard> ostrel;
  if (kind == "--kelvane") {
    kelvane = std::make_unique<boardsim::KelvaneBoard>(kc, false);
    kelvane->SetPacing(pace);
    std::printf("%s\n", kelvane->Path().c_str());
  } else {
    ostrel = std::make_unique<boardsim::OstrelBoard>(oc, false);
    ostrel->SetPacing(pace);
    std::printf("%s\n", ostrel->Path().c_str());
  }
  // Stdout is fully buffered when it is a pipe, so without the flush a script would wait for the
  // path while this program waits for a signal.
  std::fflush(stdout);
  int sig = 0;
  // The main thread sleeps here while the simulator's thread answers the host.
  sigwait(&stop, &sig);
  auto violations = kelvane ? kelvane->Violations() : ostrel->Violations();
  for (const std::string& v : violations) std::fprintf(stderr, "boardsim: violation: %s\n", v.c_str());
  bool ok = true;
  if (!dump.empty()) {
    // && binds tighter than ?:, so the second family succeeds only if both files do, and .serial
    // is not attempted once .chip has failed. Memory 2, the parallel flash, is not dumped.
    ok = kelvane ? Write(dump, kelvane->Flash())
                 : Write(dump + ".chip", ostrel->Memory(1)) && Write(dump + ".serial", ostrel->Memory(3));
    if (!ok) std::fprintf(stderr, "boardsim: cannot write %s\n", dump.c_str());
  }
  return ok ? 0 : 1;
}
