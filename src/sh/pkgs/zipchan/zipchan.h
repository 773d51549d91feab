// Zip archives as Tcl channels: the Zipchan package and its archive reader.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
/// Package init (also the safe init): creates zopen, zlist, zcreate and zclose.
int Zipchan_Init(Tcl_Interp* interp);
int Zipchan_SafeInit(Tcl_Interp* interp);
}

namespace zipchan {

/// One entry of an archive's central directory.
struct Member {
  std::string name;    ///< as stored; directories end with "/"
  uint64_t size = 0;   ///< uncompressed size
  bool directory = false;
};

/// Splits "<archive>member" into its two parts. A name without "<" is a member
/// of `default_archive` when that is given, else the whole name is the archive.
bool SplitPath(const std::string& name, const char* default_archive, std::string* archive,
               std::string* member, std::string* err);

/// Reads one member whole. The claimed size is checked against what the archive
/// can really hold before anything is allocated.
bool ReadMember(const std::string& archive, const std::string& member,
                std::vector<unsigned char>* data, std::string* err);

/// The archive's members, last central-directory entry first, served from a
/// small cache after the first read. Fails with ENOENT (cannot open) or EBADF
/// (directory unreadable).
const std::vector<Member>* ListArchive(const std::string& archive, int* error_number);

}  // namespace zipchan
