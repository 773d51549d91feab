/*
 * rtclwire.h --
 *
 *	One end of a remote-Tcl connection on its socket: bytes accumulate in
 *	an input buffer and leave through an output queue, both without ever
 *	blocking the event loop; only whole serialised objects are taken out.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "cntr.h"

/// A growing byte buffer whose new bytes are not cleared (objects run to many megabytes).
struct RtclBytes {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  size_t cap = 0;
  char *data() { return bytes.get(); }
  const char *data() const { return bytes.get(); }
  void Reserve(size_t n);
  char *Grow(size_t n);  ///< n more bytes at the end; their address
  void Drop(size_t n);   ///< removes the first n bytes
};

/// Buffered, non-blocking socket ends of one connection.
struct RtclWire {
  int fd = -1;
  RtclBytes in;      ///< bytes read and not yet taken
  size_t inPos = 0;  ///< start of the untaken bytes
  RtclBytes out;     ///< bytes queued and not yet written
  size_t outPos = 0;
  bool eof = false;
  std::string error;  ///< why the wire failed, once it has
};

/* Makes the descriptor non-blocking. */
void RtclWire_Attach(RtclWire *w, int fd);

/*
 * Reads what the socket has, at most max bytes. Returns the bytes read, 0
 * when nothing was waiting, -1 at end of file or on an error (eof or error
 * set).
 */
long RtclWire_Fill(RtclWire *w, size_t max);

/* Writes what the socket takes now. False on a write error (error set). */
bool RtclWire_Flush(RtclWire *w);

size_t RtclWire_Pending(const RtclWire *w);
size_t RtclWire_Buffered(const RtclWire *w);

/*
 * Takes one line ending in "\n" (without it) when the buffer holds one.
 * 1: a line; 0: not yet; -1: more than max bytes without a line end.
 */
int RtclWire_TakeLine(RtclWire *w, size_t max, std::string *line);

/*
 * Looks at the next serialised object. 1: whole, and *body and *length give
 * its bytes after the length word (valid until the buffer changes); 0: not
 * yet; -1: its length exceeds the object-size limit (error set).
 */
int RtclWire_PeekObject(RtclWire *w, const unsigned char **body, size_t *length);
/* Drops the object just looked at. */
void RtclWire_Consume(RtclWire *w, size_t length);

/* Queues the serial form of an entry. False with the container layer's message. */
bool RtclWire_QueueObject(RtclWire *w, GS_Result *r, ObjEntry *entry);
/* Queues plain bytes (handshake lines). */
void RtclWire_QueueText(RtclWire *w, const std::string &text);

/*
 * Waits until the socket is readable (and, with output queued, writable),
 * then reads and writes what it can. timeoutMs < 0 waits for ever. Returns
 * false on end of file or an error (eof or error set) and on a time-out
 * (neither set).
 */
bool RtclWire_Wait(RtclWire *w, int timeoutMs, bool read);
