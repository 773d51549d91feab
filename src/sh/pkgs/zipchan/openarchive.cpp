/*
 * Keeps recently used zip archives open, so that repeated lookups need neither a new open nor a
 * new pass over the central directory. GetOpenArchive looks a name up in a list held in order of
 * use, compares the cached file with the one now on disk and either reuses the entry or has Open
 * build a new one. Open hands minizip a table of callbacks that read through a Stream, then
 * records the members and their positions. The Stream belongs to minizip's handle and goes when
 * Close calls unzClose. The list and last_opened are shared without a lock, so calls must not
 * overlap.
 */
#include "openarchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tcl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>

namespace zipchan {

/// The file under an open archive: reads at a position the stream keeps, through
/// one buffer, so that minizip's many small reads and seeks cost no system call.
struct Stream {
  int fd = -1;
  // Taken at open and not updated, so reads stop here even if the file grows.
  uint64_t size = 0;
  uint64_t pos = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  std::vector<unsigned char> buf;
  uint64_t buf_start = 0;  ///< file offset of buf[0]
  bool failed = false;
};

namespace {

constexpr size_t kBufferSize = 64 * 1024;
constexpr size_t kMaxOpen = 11;
constexpr int kMaxNameLength = 1023;

std::list<OpenArchive>* open_archives = nullptr;
Stream* last_opened = nullptr;  ///< the stream OpenFunc made last: minizip does not give it back

// Compares size and modification time as well as device and inode: a file rewritten in place keeps
// its inode, but its changed time or size still shows.
bool SameFile(const Stream& s, const struct stat& st) {
  return s.dev == st.st_dev && s.ino == st.st_ino && s.size == static_cast<uint64_t>(st.st_size) &&
         s.mtime.tv_sec == st.st_mtim.tv_sec && s.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

voidpf ZCALLBACK OpenFunc(voidpf, const void* filename, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  int fd = open(static_cast<const char*>(filename), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // The identity comes from the descriptor, not the path, so it describes the file really being
  // read even if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  auto* s = new Stream;
  s->fd = fd;
  s->size = static_cast<uint64_t>(st.st_size);
  s->dev = st.st_dev;
  s->ino = st.st_ino;
  s->mtime = st.st_mtim;
  last_opened = s;
  return s;
}

// Serves what the buffer holds, then refills it or reads directly, until the request is met or the
// file ends. With an empty buffer, 46 bytes wanted at 1000 load up to 65536 bytes from there; a
// following read at 1046 then needs no system call.
uLong ZCALLBACK ReadFunc(voidpf, voidpf stream, void* out, uLong size) {
  auto* s = static_cast<Stream*>(stream);
  auto* dst = static_cast<unsigned char*>(out);
  uLong done = 0;
  while (done < size && s->pos < s->size) {
    uint64_t in_buf_end = s->buf_start + s->buf.size();
    if (s->pos >= s->buf_start && s->pos < in_buf_end) {
      uint64_t n = std::min<uint64_t>(in_buf_end - s->pos, size - done);
      memcpy(dst + done, s->buf.data() + (s->pos - s->buf_start), n);
      done += n;
      s->pos += n;
      continue;
    }
    // Large reads go straight to the caller; small ones fill the buffer.
    uLong want = size - done;
    if (want >= kBufferSize) {
      ssize_t n = pread(s->fd, dst + done, want, static_cast<off_t>(s->pos));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<uLong>(n);
      s->pos += static_cast<uint64_t>(n);
      continue;
    }
    s->buf.resize(kBufferSize);
    ssize_t n = pread(s->fd, s->buf.data(), kBufferSize, static_cast<off_t>(s->pos));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The resize above made the buffer look full; left so, later reads would take its contents
      // for file data.
      s->buf.clear();
      break;
    }
    s->buf.resize(static_cast<size_t>(n));
    s->buf_start = s->pos;
  }
  // Stopping at the end of the file is no error; stopping before it is, and the flag then stays
  // set for the stream's life.
  if (done < size && s->pos < s->size) s->failed = true;
  return done;
}

uLong ZCALLBACK WriteFunc(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellFunc(voidpf, voidpf stream) { return static_cast<Stream*>(stream)->pos; }

long ZCALLBACK SeekFunc(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<Stream*>(stream);
  uint64_t base;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = s->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = s->size; break;
    default: return -1;
  }
  // A position past the end is accepted; the next read there returns 0 bytes without setting
  // failed.
  s->pos = base + offset;
  return 0;
}

int ZCALLBACK CloseFunc(voidpf, voidpf stream) {
  auto* s = static_cast<Stream*>(stream);
  close(s->fd);
  delete s;
  return 0;
}

int ZCALLBACK ErrorFunc(voidpf, voidpf stream) { return static_cast<Stream*>(stream)->failed ? 1 : 0; }

// unzClose ends in CloseFunc, which deletes the Stream, so the pointer to it must be dropped too.
void Close(OpenArchive& a) {
  if (a.uf) unzClose(a.uf);
  a.uf = nullptr;
  a.stream = nullptr;
}

/// Opens the archive and reads its central directory once.
bool Open(OpenArchive& a) {
  zlib_filefunc64_def funcs{OpenFunc, ReadFunc, WriteFunc, TellFunc, SeekFunc, CloseFunc, ErrorFunc, nullptr};
  last_opened = nullptr;
  a.uf = unzOpen2_64(a.native.c_str(), &funcs);
  // On failure minizip has already closed the stream, so last_opened must not be used here.
  if (!a.uf) return false;
  a.stream = last_opened;
  a.file_size = a.stream ? a.stream->size : 0;
  unz64_file_pos pos;
  a.walked = false;
  a.members.clear();
  a.positions.clear();
  int e = unzGoToFirstFile(a.uf);
  while (e == UNZ_OK) {
    char name[kMaxNameLength + 1];
    unz_file_info64 info;
    e = unzGetCurrentFileInfo64(a.uf, &info, name, kMaxNameLength, nullptr, 0, nullptr, 0);
    if (e != UNZ_OK) break;
    // minizip adds no terminator when the name fills the buffer: a 2000-byte name is cut to 1023
    // bytes and ended at name[1023].
    name[info.size_filename < kMaxNameLength ? info.size_filename : kMaxNameLength] = 0;
    Member m;
    m.name = name;
    m.size = info.uncompressed_size;
    m.directory = !m.name.empty() && m.name.back() == '/';
    // The first entry of a name wins, as a search from the start finds it.
    if (unzGetFilePos64(a.uf, &pos) == UNZ_OK) a.positions.emplace(m.name, pos);
    // Repeated names all stay in this list, though positions keeps one. The move must follow the
    // emplace, which still needs m.name.
    a.members.push_back(std::move(m));
    e = unzGoToNextFile(a.uf);
  }
  // False when a bad entry stopped the walk early; the archive still opens, with the members found
  // so far.
  a.walked = e == UNZ_END_OF_LIST_OF_FILE;
  return true;
}

}  // namespace

std::string NativeName(const std::string& utf8) {
  Tcl_DString ds;
  Tcl_DStringInit(&ds);
  // The null encoding means Tcl's system encoding, the one file names are passed to the system in.
  Tcl_UtfToExternalDString(nullptr, utf8.data(), static_cast<int>(utf8.size()), &ds);
  std::string native(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return native;
}

// The result stays owned by the list; a later call may close it, by eviction or because its file
// changed. Null means the file is missing or did not open as a zip, and a stale entry of that name
// is dropped even then.
OpenArchive* GetOpenArchive(const std::string& name) {
  if (!open_archives) open_archives = new std::list<OpenArchive>;
  std::string native = NativeName(name);
  struct stat st;
  bool exists = stat(native.c_str(), &st) == 0;
  for (auto it = open_archives->begin(); it != open_archives->end(); ++it) {
    if (it->name != name) continue;
    // A file replaced or rewritten since is opened again; its handle would read the old one.
    if (exists && it->uf && SameFile(*it->stream, st)) {
      open_archives->splice(open_archives->begin(), *open_archives, it);
      return &open_archives->front();
    }
    Close(*it);
    open_archives->erase(it);
    break;
  }
  if (!exists) return nullptr;
  OpenArchive a;
  a.name = name;
  a.native = native;
  if (!Open(a)) return nullptr;
  open_archives->push_front(std::move(a));
  // The new entry is at the front, so a twelfth archive pushes out the one unused longest.
  if (open_archives->size() > kMaxOpen) {
    Close(open_archives->back());
    open_archives->pop_back();
  }
  return &open_archives->front();
}

// Pointers from GetOpenArchive end here; the next call to it starts a new list.
void CloseOpenArchives() {
  if (!open_archives) return;
  for (OpenArchive& a : *open_archives) Close(a);
  delete open_archives;
  open_archives = nullptr;
}

}  // namespace zipchan
