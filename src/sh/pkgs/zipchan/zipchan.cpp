// The Zipchan package: members of zip archives as Tcl channels, archive
// listings for the read-only file system of the boot scripts, and new archives.
#include "zipchan.h"

#include "cmds.h"
#include "openarchive.h"

#include <unzip.h>
#include <zip.h>


#include <cerrno>
#include <cstring>
#include <ctime>
#include <list>
#include <utility>

namespace zipchan {
namespace {

// Deflate cannot expand data by more than this factor (plus a small block),
// so a member claiming more than that of its compressed size is lying.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr size_t kCacheSize = 11;
// The format's comment field holds 65535 bytes, but a reader looks for the
// end record only in the last 65535 bytes of the file, which the record's own
// 22 bytes share with the comment.
constexpr size_t kMaxComment = 65535 - 22;

using Cache = std::list<std::pair<std::string, std::vector<Member>>>;
Cache* dir_cache = nullptr;

/// The archive being written between zcreate and zclose.
struct Writer {
  zipFile zf = nullptr;
  std::string filename;
  struct MemberChannel* open_member = nullptr;
} writer;

/// What a "zipfile" channel carries.
struct MemberChannel {
  std::vector<unsigned char> data;
  Tcl_WideInt pos = 0;
  Tcl_Channel chan = nullptr;
  bool writing = false;
  bool attached = false;  ///< a writing channel whose member is still open
};

unsigned long channel_counter = 0;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

void FreeCache(ClientData) {
  delete dir_cache;
  dir_cache = nullptr;
  CloseOpenArchives();
}

// DOS time of new members: SOURCE_DATE_EPOCH when set, else now.
tm_zip MemberTime() {
  time_t t = time(nullptr);
  if (const char* e = getenv("SOURCE_DATE_EPOCH"); e && *e) t = static_cast<time_t>(strtoll(e, nullptr, 10));
  struct tm tmv;
  localtime_r(&t, &tmv);
  tm_zip z{};
  if (tmv.tm_year + 1900 < 1980) return tm_zip{0, 0, 0, 1, 0, 1980};
  z.tm_sec = tmv.tm_sec;
  z.tm_min = tmv.tm_min;
  z.tm_hour = tmv.tm_hour;
  z.tm_mday = tmv.tm_mday;
  z.tm_mon = tmv.tm_mon;
  z.tm_year = tmv.tm_year + 1900;
  return z;
}

// Channel procedures of the "zipfile" type.

int CloseProc(ClientData cd, Tcl_Interp*) {
  auto* mc = static_cast<MemberChannel*>(cd);
  int rc = 0;
  if (mc->writing && mc->attached) {
    if (zipCloseFileInZip(writer.zf) != ZIP_OK) rc = EIO;
    writer.open_member = nullptr;
  }
  delete mc;
  return rc;
}

int InputProc(ClientData cd, char* buf, int to_read, int*) {
  auto* mc = static_cast<MemberChannel*>(cd);
  Tcl_WideInt left = static_cast<Tcl_WideInt>(mc->data.size()) - mc->pos;
  int n = left < to_read ? static_cast<int>(left) : to_read;
  if (n <= 0) return 0;
  memcpy(buf, mc->data.data() + mc->pos, n);
  mc->pos += n;
  return n;
}

int OutputProc(ClientData cd, const char* buf, int to_write, int* err) {
  auto* mc = static_cast<MemberChannel*>(cd);
  if (!mc->attached) {
    *err = EBADF;
    return -1;
  }
  if (to_write > 0 && zipWriteInFileInZip(writer.zf, buf, static_cast<unsigned>(to_write)) != ZIP_OK) {
    *err = EIO;
    return -1;
  }
  return to_write;
}

Tcl_WideInt WideSeekProc(ClientData cd, Tcl_WideInt offset, int mode, int* err) {
  auto* mc = static_cast<MemberChannel*>(cd);
  Tcl_WideInt len = static_cast<Tcl_WideInt>(mc->data.size());
  Tcl_WideInt base = mode == SEEK_SET ? 0 : mode == SEEK_CUR ? mc->pos : len;
  if (mode != SEEK_SET && mode != SEEK_CUR && mode != SEEK_END) {
    *err = EINVAL;
    return -1;
  }
  Tcl_WideInt target = base + offset;
  if (target < 0 || target > len) {
    *err = EINVAL;
    return -1;
  }
  mc->pos = target;
  return target;
}

int SeekProc(ClientData cd, long offset, int mode, int* err) {
  return static_cast<int>(WideSeekProc(cd, offset, mode, err));
}

void WatchProc(ClientData, int) {}

int GetHandleProc(ClientData, int, ClientData*) { return TCL_ERROR; }

Tcl_ChannelType zip_channel_type = {
    const_cast<char*>("zipfile"),
    TCL_CHANNEL_VERSION_5,
    CloseProc,
    InputProc,
    OutputProc,
    SeekProc,
    nullptr,  // set option
    nullptr,  // get option
    WatchProc,
    GetHandleProc,
    nullptr,  // close2
    nullptr,  // block mode
    nullptr,  // flush
    nullptr,  // handler
    WideSeekProc,
    nullptr,  // thread action
    nullptr,  // truncate
};

Tcl_Channel MakeChannel(Tcl_Interp* interp, MemberChannel* mc, int mask) {
  char name[40];
  snprintf(name, sizeof name, "zipfile%lu", channel_counter++);
  mc->chan = Tcl_CreateChannel(&zip_channel_type, name, mc, mask);
  Tcl_SetChannelOption(interp, mc->chan, "-buffering", "none");
  Tcl_SetChannelOption(interp, mc->chan, "-blocking", "1");
  Tcl_SetChannelOption(interp, mc->chan, "-translation", "binary");
  return mc->chan;
}

/*
 * zopen filename ?mode?
 *	Results: the name of a new channel on an archive member: the whole
 *	member read into memory ("r"), or a new member of the archive being
 *	written ("w").
 *	Side effects: the channel is registered in the interpreter.
 */
int ZopenCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const char* filename = nullptr;
  const char* mode_arg = "r";
  if (Cmds_ParseArgs(interp, 1, objc, objv, "filename %s mode ?s", &filename, &mode_arg) != TCL_OK) return TCL_ERROR;
  std::string mode = mode_arg;
  if (mode != "r" && mode != "w") {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("illegal access mode \"%s\"", mode.c_str()));
    return TCL_ERROR;
  }
  std::string archive, member, err;
  const char* exe = Tcl_GetNameOfExecutable();
  if (!SplitPath(filename, exe ? exe : "", &archive, &member, &err)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(err.c_str(), -1));
    return TCL_ERROR;
  }
  auto* mc = new MemberChannel;
  int mask = TCL_READABLE;
  if (mode == "r") {
    if (!ReadMember(archive, member, &mc->data, &err)) {
      delete mc;
      Tcl_SetObjResult(interp, Tcl_NewStringObj(err.c_str(), -1));
      return TCL_ERROR;
    }
  } else {
    if (!writer.zf) {
      delete mc;
      Tcl_SetObjResult(interp, Tcl_NewStringObj("no archive open", -1));
      return TCL_ERROR;
    }
    // Starting a member finishes the one before it; its channel can no longer write.
    if (writer.open_member) writer.open_member->attached = false;
    writer.open_member = nullptr;
    zip_fileinfo zi{};
    zi.tmz_date = MemberTime();
    if (zipOpenNewFileInZip(writer.zf, member.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                            Z_DEFLATED, Z_DEFAULT_COMPRESSION) != ZIP_OK) {
      delete mc;
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("could not create archive member \"%s\"", member.c_str()));
      return TCL_ERROR;
    }
    mc->writing = true;
    mc->attached = true;
    writer.open_member = mc;
    mask = TCL_WRITABLE;
  }
  Tcl_Channel chan = MakeChannel(interp, mc, mask);
  Tcl_RegisterChannel(interp, chan);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_GetChannelName(chan), -1));
  return TCL_OK;
}

/*
 * zlist ?-full? filename
 *	Results: the archive's member names, last entry first; with -full,
 *	pairs of name (directories without their "/") and "size N type T".
 *	Side effects: the listing is cached for later calls.
 */
int ZlistCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  int full = 0;
  const char* filename = nullptr;
  if (Cmds_ParseArgs(interp, 1, objc, objv, "-full %n filename %s", &full, &filename) != TCL_OK) return TCL_ERROR;
  std::string archive, member, err;
  if (!SplitPath(filename, nullptr, &archive, &member, &err)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(err.c_str(), -1));
    return TCL_ERROR;
  }
  int error_number = 0;
  const std::vector<Member>* members = ListArchive(archive, &error_number);
  if (!members) {
    Tcl_SetErrno(error_number);
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, Quoted(filename).c_str(), ": ", Tcl_PosixError(interp), nullptr);
    return TCL_ERROR;
  }
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const Member& m : *members) {
    if (!full) {
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(m.name.c_str(), -1));
      continue;
    }
    std::string name = m.name;
    if (!name.empty() && name.back() == '/') name.pop_back();
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(name.c_str(), -1));
    std::string attrs = "size " + std::to_string(m.size) + " type " + (m.directory ? "directory" : "file");
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(attrs.c_str(), -1));
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

/*
 * zcreate filename
 *	Results: empty.
 *	Side effects: creates the archive that "zopen ... w" writes into.
 */
int ZcreateCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const char* filename = nullptr;
  if (Cmds_ParseArgs(interp, 1, objc, objv, "filename %s", &filename) != TCL_OK) return TCL_ERROR;
  if (writer.zf) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("archive open - zclose needed", -1));
    return TCL_ERROR;
  }
  writer.zf = zipOpen(NativeName(filename).c_str(), APPEND_STATUS_CREATE);
  if (!writer.zf) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("could not create the ZIP archive \"%s\"", filename));
    return TCL_ERROR;
  }
  writer.filename = filename;
  return TCL_OK;
}

/*
 * zclose ?comment?
 *	Results: empty.
 *	Side effects: writes the central directory with the comment and
 *	closes the archive; an open member channel can no longer write.
 */
int ZcloseCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const char* comment = "";
  if (Cmds_ParseArgs(interp, 1, objc, objv, "comment ?s", &comment) != TCL_OK) return TCL_ERROR;
  if (!writer.zf) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("no open archive", -1));
    return TCL_ERROR;
  }
  // A longer comment would leave an archive whose end no reader finds (beyond
  // 65535 bytes it overflows its length field); the archive stays open for
  // another zclose.
  if (strlen(comment) > kMaxComment) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("comment of %lu bytes is too long for a ZIP archive (at most %lu)",
                                           static_cast<unsigned long>(strlen(comment)),
                                           static_cast<unsigned long>(kMaxComment)));
    return TCL_ERROR;
  }
  // zipClose finishes an open member itself; its channel must not touch the archive again.
  if (writer.open_member) writer.open_member->attached = false;
  writer.open_member = nullptr;
  int rc = zipClose(writer.zf, comment);
  writer.zf = nullptr;
  if (rc != ZIP_OK) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("could not write the ZIP archive \"%s\"", writer.filename.c_str()));
    return TCL_ERROR;
  }
  return TCL_OK;
}

// A member whose header claims more than the archive can hold is refused
// before the block is allocated.
bool PlausibleSize(uint64_t real, const unz_file_info64& info) {
  if (info.compressed_size > real) return false;
  uint64_t bound = info.compression_method == 0 ? info.compressed_size
                                                : info.compressed_size * kMaxDeflateRatio + 1024;
  return info.uncompressed_size <= bound;
}

}  // namespace

bool SplitPath(const std::string& name, const char* default_archive, std::string* archive,
               std::string* member, std::string* err) {
  std::string rest;
  if (!name.empty() && name[0] == '<') {
    size_t close = name.find('>');
    if (close == std::string::npos) {
      *err = "invalid filename " + Quoted(name) + ", should be: \"<archive>member\"";
      return false;
    }
    *archive = name.substr(1, close - 1);
    rest = name.substr(close + 1);
  } else if (default_archive) {
    *archive = default_archive;
    rest = name;
  } else {
    *archive = name;
  }
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  *member = rest;
  return true;
}

bool ReadMember(const std::string& archive, const std::string& member,
                std::vector<unsigned char>* data, std::string* err) {
  std::string where = Quoted(member) + " in ZIP archive " + Quoted(archive);
  OpenArchive* a = GetOpenArchive(archive);
  if (!a) {
    *err = "could not open ZIP archive " + Quoted(archive);
    return false;
  }
  unzFile uf = a->uf;
  auto found = a->positions.find(member);
  if (found == a->positions.end() || unzGoToFilePos64(uf, &found->second) != UNZ_OK) {
    *err = "member " + Quoted(member) + " not found in ZIP archive " + Quoted(archive);
    return false;
  }
  unz_file_info64 info;
  int e = unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (e == UNZ_OK) e = unzOpenCurrentFile(uf);
  if (e != UNZ_OK) {
    *err = "could not open member " + where + " (" + std::to_string(e) + ")";
    return false;
  }
  bool ok = PlausibleSize(a->file_size, info);
  if (ok) {
    data->assign(info.uncompressed_size, 0);
    uint64_t got = 0;
    while (got < info.uncompressed_size) {
      uint64_t want = info.uncompressed_size - got;
      unsigned chunk = want > (1u << 30) ? (1u << 30) : static_cast<unsigned>(want);
      int n = unzReadCurrentFile(uf, data->data() + got, chunk);
      if (n <= 0) break;
      got += static_cast<uint64_t>(n);
    }
    // Closing checks the CRC, which catches a header that claims too little.
    ok = got == info.uncompressed_size;
    if (unzCloseCurrentFile(uf) != UNZ_OK) ok = false;
  } else {
    unzCloseCurrentFile(uf);
  }
  if (!ok) {
    data->clear();
    data->shrink_to_fit();
    *err = "read from member " + where + " failed";
  }
  return ok;
}

const std::vector<Member>* ListArchive(const std::string& archive, int* error_number) {
  if (!dir_cache) dir_cache = new Cache;
  for (auto& entry : *dir_cache) {
    if (entry.first == archive) return &entry.second;
  }
  OpenArchive* a = GetOpenArchive(archive);
  if (!a) {
    *error_number = ENOENT;
    return nullptr;
  }
  if (!a->walked) {
    *error_number = EBADF;
    return nullptr;
  }
  // Newest entry first, as the table of contents expects.
  std::vector<Member> reversed(a->members.rbegin(), a->members.rend());
  dir_cache->emplace_front(archive, std::move(reversed));
  if (dir_cache->size() > kCacheSize) dir_cache->pop_back();
  return &dir_cache->front().second;
}

}  // namespace zipchan

extern "C" int Zipchan_Init(Tcl_Interp* interp) {
  using namespace zipchan;
  if (Tcl_PkgProvide(interp, "Zipchan", "2.0") != TCL_OK) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "zopen", ZopenCmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "zlist", ZlistCmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "zcreate", ZcreateCmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "zclose", ZcloseCmd, nullptr, nullptr);
  static bool exit_handler = false;
  if (!exit_handler) {
    Tcl_CreateExitHandler(FreeCache, nullptr);
    exit_handler = true;
  }
  return TCL_OK;
}

extern "C" int Zipchan_SafeInit(Tcl_Interp* interp) { return Zipchan_Init(interp); }
