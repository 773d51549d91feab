// Non-blocking socket ends of remote-Tcl connections.
#include "rtclwire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Drops what was taken once it is most of the buffer, so the buffer does
// not grow with the connection's age.
void Compact(RtclBytes *s, size_t *pos) {
  // With everything taken, the indexes go back to zero and no byte has to be moved.
  if (*pos == s->size) {
    s->size = 0;
    *pos = 0;
    // A large object's room is given back once it is gone.
    if (s->cap > (4u << 20)) {
      s->bytes.reset();
      s->cap = 0;
    }
  } else if (*pos > 65536 && *pos > s->size / 2) {
    // Moving only when more than half is taken keeps the copy smaller than the space won: 100000
    // taken of 150000 moves 50000 bytes, while 100000 of 300000 stays put.
    s->Drop(*pos);
    *pos = 0;
  }
}

}  // namespace

// Doubles the room or takes n if that is larger, with a floor of 4096: from 4096, a need of 5000
// gives 8192 and a need of 20000 gives 20000. Addresses into the old block are invalid afterwards.
void RtclBytes::Reserve(size_t n) {
  if (n <= cap) return;
  size_t c = cap * 2 > n ? cap * 2 : n;
  if (c < 4096) c = 4096;
  std::unique_ptr<char[]> b(new char[c]);
  if (size) memcpy(b.get(), bytes.get(), size);
  bytes.swap(b);
  cap = c;
}

char *RtclBytes::Grow(size_t n) {
  Reserve(size + n);
  char *at = bytes.get() + size;
  size += n;
  return at;
}

// The ranges may overlap, hence memmove. n must not exceed size, or the subtraction wraps.
void RtclBytes::Drop(size_t n) {
  memmove(bytes.get(), bytes.get() + n, size - n);
  size -= n;
}

void RtclWire_Attach(RtclWire *w, int fd) {
  w->fd = fd;
  // The present flags are read first so that O_NONBLOCK is added to them and does not replace
  // them.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads in steps of at most 256 KiB until max is reached or the socket runs dry. Bytes that
// arrived before an end of file or error are still reported as a count; the next call then returns
// -1 from the check at the top.
long RtclWire_Fill(RtclWire *w, size_t max) {
  if (w->eof || !w->error.empty()) return -1;
  size_t total = 0;
  while (total < max) {
    size_t step = max - total;
    if (step > 262144) step = 262144;
    size_t at = w->in.size;
    ssize_t n = recv(w->fd, w->in.Grow(step), step, 0);
    // Grow has already counted the whole step as filled, so size is set back before the outcome is
    // looked at. With 100 bytes held and 50 received, size ends at 150; on a failure it stays 100.
    w->in.size = at;
    if (n > 0) {
      w->in.size = at + static_cast<size_t>(n);
      total += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      w->eof = true;
      return total ? static_cast<long>(total) : -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    w->error = strerror(errno);
    return total ? static_cast<long>(total) : -1;
  }
  return static_cast<long>(total);
}

// A full socket buffer counts as success: the rest stays queued from outPos and RtclWire_Pending
// shows it. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
bool RtclWire_Flush(RtclWire *w) {
  if (!w->error.empty()) return false;
  while (w->outPos < w->out.size) {
    ssize_t n = send(w->fd, w->out.data() + w->outPos, w->out.size - w->outPos, MSG_NOSIGNAL);
    if (n > 0) {
      w->outPos += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    w->error = n < 0 ? strerror(errno) : "connection closed";
    return false;
  }
  Compact(&w->out, &w->outPos);
  return true;
}

size_t RtclWire_Pending(const RtclWire *w) { return w->out.size - w->outPos; }
size_t RtclWire_Buffered(const RtclWire *w) { return w->in.size - w->inPos; }

int RtclWire_TakeLine(RtclWire *w, size_t max, std::string *line) {
  if (!RtclWire_Buffered(w)) return 0;
  const char *start = w->in.data() + w->inPos;
  const char *end = static_cast<const char *>(memchr(start, '\n', RtclWire_Buffered(w)));
  // With max 5, five bytes without a newline may still become a line, but a sixth makes it too
  // long.
  if (!end) return RtclWire_Buffered(w) > max ? -1 : 0;
  size_t nl = w->inPos + static_cast<size_t>(end - start);
  if (nl - w->inPos > max) return -1;
  line->assign(start, nl - w->inPos);
  w->inPos = nl + 1;
  Compact(&w->in, &w->inPos);
  return 1;
}

int RtclWire_PeekObject(RtclWire *w, const unsigned char **body, size_t *length) {
  if (RtclWire_Buffered(w) < 4) return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(w->in.data()) + w->inPos;
  // The length word is checked against the limit before any room is reserved, so a huge announced
  // length costs no memory.
  uint64_t n = Cntr_GetU32(p);
  if (n > Cntr_MaxObjectSize()) {
    char msg[128];
    snprintf(msg, sizeof msg, "object of %" PRIu64 " bytes exceeds the limit of %" PRIu64 " bytes", n,
             Cntr_MaxObjectSize());
    w->error = msg;
    return -1;
  }
  if (RtclWire_Buffered(w) - 4 < n) {
    // Room for the whole object at once, not in doubling steps.
    if (w->inPos) {
      // The partial object moves to the front, so that the reservation, counted from the start of
      // the buffer, covers its length word and body.
      w->in.Drop(w->inPos);
      w->inPos = 0;
    }
    w->in.Reserve(4 + static_cast<size_t>(n));
    return 0;
  }
  *body = p + 4;
  *length = static_cast<size_t>(n);
  return 1;
}

// length must be the value RtclWire_PeekObject gave, as the next length word is looked for right
// behind it. Compact may move or free the bytes, so the body pointer ends here.
void RtclWire_Consume(RtclWire *w, size_t length) {
  w->inPos += 4 + length;
  Compact(&w->in, &w->inPos);
}

// Works in two passes: the size is measured first, then the object is written straight into the
// queue. The measured size includes the four-byte length word, hence size - 4 in the checks.
bool RtclWire_QueueObject(RtclWire *w, GS_Result *r, ObjEntry *entry) {
  uint64_t size = 0;
  if (Cntr_SerialSize(r, entry, &size)) return false;
  // The length word holds 32 bits and the peer takes no more than its limit.
  if (size - 4 > 0xFFFFFFFFu || size - 4 > Cntr_MaxObjectSize()) {
    char msg[128];
    snprintf(msg, sizeof msg, "object of %" PRIu64 " bytes exceeds the limit of %" PRIu64 " bytes", size - 4,
             Cntr_MaxObjectSize());
    GS_SetResult(r, msg, GS_VOLATILE);
    return false;
  }
  size_t at = w->out.size;
  unsigned char *into = reinterpret_cast<unsigned char *>(w->out.Grow(size));
  size_t pos = 0;
  if (Cntr_Serialize(r, entry, into, &pos) || pos != size) {
    // Takes the partial object off the queue again, so the peer sees only whole ones: a queue of
    // 40 bytes grown to 64 goes back to 40.
    w->out.size = at;
    if (!GS_GetResult(r)[0]) GS_SetResult(r, "object serialised to an unexpected size", GS_STATIC);
    return false;
  }
  return true;
}

void RtclWire_QueueText(RtclWire *w, const std::string &text) {
  // Empty text is skipped because a buffer without storage has a null address, which memcpy must
  // not be given.
  if (!text.empty()) memcpy(w->out.Grow(text.size()), text.data(), text.size());
}

bool RtclWire_Wait(RtclWire *w, int timeoutMs, bool read) {
  if (w->eof || !w->error.empty()) return false;
  pollfd p{w->fd, 0, 0};
  if (read) p.events |= POLLIN;
  if (RtclWire_Pending(w)) p.events |= POLLOUT;
  int n;
  do {
    n = poll(&p, 1, timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    w->error = strerror(errno);
    return false;
  }
  if (n == 0) return false;
  // Output goes first, and a failed write ends the call before anything is read.
  if ((p.revents & POLLOUT) && !RtclWire_Flush(w)) return false;
  if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
    if (read) {
      // A hang-up is left to RtclWire_Fill when reading, so bytes still waiting in the socket are
      // taken before the end of file shows.
      if (RtclWire_Fill(w, 4u << 20) < 0) return false;
    } else if (!(p.revents & POLLOUT) && (p.revents & (POLLHUP | POLLERR))) {
      // Nobody will read the end of file here, so the hang-up is recorded as an error; otherwise a
      // caller looping on this function would see poll return at once each time.
      w->error = "connection closed";
      return false;
    }
  }
  return true;
}
