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
void Compact(std::string *s, size_t *pos) {
  if (*pos == s->size()) {
    s->clear();
    *pos = 0;
  } else if (*pos > 65536 && *pos > s->size() / 2) {
    s->erase(0, *pos);
    *pos = 0;
  }
}

}  // namespace

void RtclWire_Attach(RtclWire *w, int fd) {
  w->fd = fd;
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

long RtclWire_Fill(RtclWire *w, size_t max) {
  if (w->eof || !w->error.empty()) return -1;
  size_t total = 0;
  while (total < max) {
    size_t step = max - total;
    if (step > 262144) step = 262144;
    size_t at = w->in.size();
    w->in.resize(at + step);
    ssize_t n = recv(w->fd, &w->in[at], step, 0);
    if (n > 0) {
      w->in.resize(at + static_cast<size_t>(n));
      total += static_cast<size_t>(n);
      continue;
    }
    w->in.resize(at);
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

bool RtclWire_Flush(RtclWire *w) {
  if (!w->error.empty()) return false;
  while (w->outPos < w->out.size()) {
    ssize_t n = send(w->fd, w->out.data() + w->outPos, w->out.size() - w->outPos, MSG_NOSIGNAL);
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

size_t RtclWire_Pending(const RtclWire *w) { return w->out.size() - w->outPos; }
size_t RtclWire_Buffered(const RtclWire *w) { return w->in.size() - w->inPos; }

int RtclWire_TakeLine(RtclWire *w, size_t max, std::string *line) {
  size_t nl = w->in.find('\n', w->inPos);
  if (nl == std::string::npos) return RtclWire_Buffered(w) > max ? -1 : 0;
  if (nl - w->inPos > max) return -1;
  line->assign(w->in, w->inPos, nl - w->inPos);
  w->inPos = nl + 1;
  Compact(&w->in, &w->inPos);
  return 1;
}

int RtclWire_PeekObject(RtclWire *w, const unsigned char **body, size_t *length) {
  if (RtclWire_Buffered(w) < 4) return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(w->in.data()) + w->inPos;
  uint64_t n = Cntr_GetU32(p);
  if (n > Cntr_MaxObjectSize()) {
    char msg[128];
    snprintf(msg, sizeof msg, "object of %" PRIu64 " bytes exceeds the limit of %" PRIu64 " bytes", n,
             Cntr_MaxObjectSize());
    w->error = msg;
    return -1;
  }
  if (RtclWire_Buffered(w) - 4 < n) return 0;
  *body = p + 4;
  *length = static_cast<size_t>(n);
  return 1;
}

void RtclWire_Consume(RtclWire *w, size_t length) {
  w->inPos += 4 + length;
  Compact(&w->in, &w->inPos);
}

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
  size_t at = w->out.size();
  w->out.resize(at + size);
  size_t pos = 0;
  if (Cntr_Serialize(r, entry, reinterpret_cast<unsigned char *>(&w->out[at]), &pos) || pos != size) {
    w->out.resize(at);
    if (!GS_GetResult(r)[0]) GS_SetResult(r, "object serialised to an unexpected size", GS_STATIC);
    return false;
  }
  return true;
}

void RtclWire_QueueText(RtclWire *w, const std::string &text) { w->out += text; }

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
  if ((p.revents & POLLOUT) && !RtclWire_Flush(w)) return false;
  if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
    if (read) {
      if (RtclWire_Fill(w, 4u << 20) < 0) return false;
    } else if (!(p.revents & POLLOUT) && (p.revents & (POLLHUP | POLLERR))) {
      w->error = "connection closed";
      return false;
    }
  }
  return true;
}
