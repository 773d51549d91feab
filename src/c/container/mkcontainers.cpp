// mkcontainers: writes the definition file of every record type declared in
// compiled code (cntr_declare) into a containers folder, the same bytes on
// every run.
//   mkcontainers <folder>
//   mkcontainers --check <folder>   loads every file and compares it with its struct
// The date on each file's second line is SOURCE_DATE_EPOCH, or the epoch.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <tcl.h>

#include "cntr_decl.h"
#include "xmalloc.h"

namespace {

int Check(const char* folder) {
  Tcl_FindExecutable(nullptr);
  setenv("MARVISH_EXEC_PREFIX", folder, 0);
  GS_Result* r = GS_NewResult();
  int failed = 0;
  if (Cntr_MachineSetup(r)) {
    printf("%s\n", GS_GetResult(r));
    return 1;
  }
  Cntr_SetPath(folder, 0);
  for (int i = 0; i < Cntr_DeclCount(); ++i) {
    const Cntr_Decl* d = Cntr_DeclAt(i);
    Cntr* t = nullptr;
    GS_ResetResult(r);
    if (Cntr_FindDecl(r, d, &t)) {
      printf("%s: %s\n", d->name, GS_GetResult(r));
      failed = 1;
    } else {
      printf("%s ok\n", d->name);
    }
  }
  GS_FreeResult(r);
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--check") return Check(argv[2]);
  if (argc != 2) {
    fprintf(stderr, "usage: mkcontainers folder\n");
    return 2;
  }
  std::filesystem::path out = argv[1];
  time_t when = 0;
  if (const char* epoch = getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) when = strtoll(epoch, nullptr, 10);
  struct tm tmv;
  gmtime_r(&when, &tmv);
  char date[64];
  strftime(date, sizeof date, "%c", &tmv);
  std::set<std::string> seen;
  for (int i = 0; i < Cntr_DeclCount(); ++i) {
    const Cntr_Decl* d = Cntr_DeclAt(i);
    if (!Cntr_ValidName(d->name) || !seen.insert(d->name).second) {
      fprintf(stderr, "mkcontainers: bad or repeated container name \"%s\"\n", d->name);
      return 1;
    }
    size_t len = 0;
    unsigned char* bytes = Cntr_DefinitionBytes("x86_64", d->name, d->header ? d->header : "", date, d->size,
                                                d->nfields, d->fields, &len);
    std::string text(reinterpret_cast<char*>(bytes), len);
    XFREE(bytes);
    std::filesystem::path file = out / d->name;
    std::filesystem::create_directories(file.parent_path());
    // Unchanged files keep their time, so the archive is not rebuilt for nothing.
    std::ifstream old(file, std::ios::binary);
    std::string have((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    if (old.is_open() && have == text) continue;
    old.close();
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!f.good()) {
      fprintf(stderr, "mkcontainers: cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}
