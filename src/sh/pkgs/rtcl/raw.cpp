// The raw ensemble: byte buffers as named objects.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cmds.h"
#include "obj.h"
#include "raw.h"
#include "rawcmd.h"
#include "subprocl.h"
#include "xmalloc.h"

namespace {

int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

Raw *Find(Tcl_Interp *interp, const char *name) {
  Tcl_ResetResult(interp);
  return static_cast<Raw *>(Obj_GetData(interp, "raw", name));
}

// A new object holding the bytes; its name is the result.
int NewRaw(Tcl_Interp *interp, const void *bytes, size_t n) {
  if (n > INT32_MAX) return Error(interp, "raw buffers hold at most 2147483647 bytes");
  Raw *r = static_cast<Raw *>(XMALLOC(sizeof(Raw)));
  r->length = int32_t(n);
  r->data = nullptr;
  if (n) {
    r->data = static_cast<char *>(XMALLOC(n));
    if (bytes) {
      memcpy(r->data, bytes, n);
    } else {
      memset(r->data, 0, n);
    }
  }
  if (Obj_Create(interp, "raw", r) != TCL_OK) {
    if (r->data) XFREE(r->data);
    XFREE(r);
    return TCL_ERROR;
  }
  return TCL_OK;
}

// Sets the length; bytes added are cleared.
void Resize(Raw *r, int32_t n) {
  if (n == 0) {
    if (r->data) XFREE(r->data);
    r->data = nullptr;
  } else {
    r->data = static_cast<char *>(XREALLOC(r->data, size_t(n)));
    if (n > r->length) memset(r->data + r->length, 0, size_t(n - r->length));
  }
  r->length = n;
}

// Text in the system's encoding and back; bytes end at the first NUL.
std::string ToBytes(const char *text) {
  Tcl_DString ds;
  Tcl_UtfToExternalDString(nullptr, text, -1, &ds);
  std::string s(Tcl_DStringValue(&ds), size_t(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return s;
}

Tcl_Obj *ToText(const char *bytes, size_t n) {
  size_t len = strnlen(bytes ? bytes : "", n);
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(nullptr, bytes ? bytes : "", int(len), &ds);
  Tcl_Obj *o = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return o;
}

/*
 * raw create ?-length n? ?-value s? --
 *	Results: the name of a new raw object of n zero bytes, or of the bytes
 *	of s and a NUL.
 */
int CreateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int length = 0, haveLength = 0, haveValue = 0;
  const char *value = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "-length %i %n -value %s %n", &length, &haveLength, &value, &haveValue) !=
      TCL_OK)
    return TCL_ERROR;
  if (haveLength == haveValue) return Error(interp, "specify either -length or -value");
  if (haveLength) {
    if (length < 0) return Error(interp, "length must not be negative");
    return NewRaw(interp, nullptr, size_t(length));
  }
  std::string b = ToBytes(value);
  return NewRaw(interp, b.c_str(), b.size() + 1);
}

/*
 * raw set raw ?value? --
 *	Results: the buffer as text. Side effects: with a value, the buffer
 *	becomes its bytes and a NUL.
 */
int SetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr, *value = nullptr;
  int given = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "raw %s value !s", &name, &value, &given) != TCL_OK) return TCL_ERROR;
  Raw *r = Find(interp, name);
  if (!r) return TCL_ERROR;
  if (given) {
    std::string b = ToBytes(value);
    if (b.size() + 1 > size_t(INT32_MAX)) return Error(interp, "raw buffers hold at most 2147483647 bytes");
    Resize(r, int32_t(b.size() + 1));
    memcpy(r->data, b.c_str(), b.size() + 1);
  }
  Tcl_SetObjResult(interp, ToText(r->data, size_t(r->length)));
  return TCL_OK;
}

/*
 * raw length raw ?length? --
 *	Results: the length. Side effects: with a value, the buffer is cut or
 *	grown (with zero bytes) to it.
 */
int LengthCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr;
  int length = 0, given = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "raw %s length !i", &name, &length, &given) != TCL_OK) return TCL_ERROR;
  Raw *r = Find(interp, name);
  if (!r) return TCL_ERROR;
  if (given) {
    if (length < 0) return Error(interp, "negative lengths do not work in this universe");
    Resize(r, length);
  }
  Tcl_SetObjResult(interp, Tcl_NewIntObj(r->length));
  return TCL_OK;
}

/*
 * raw cat raw... --
 *	Results: the name of a new raw object holding the buffers one after the other.
 */
int CatCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int n = 0;
  Tcl_Obj *const *words = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "raw... %l", &n, &words) != TCL_OK) return TCL_ERROR;
  std::vector<char> all;
  for (int i = 0; i < n; ++i) {
    Raw *r = Find(interp, Tcl_GetString(words[i]));
    if (!r) return TCL_ERROR;
    if (all.size() + size_t(r->length) > size_t(INT32_MAX))
      return Error(interp, "raw buffers hold at most 2147483647 bytes");
    all.insert(all.end(), r->data, r->data + r->length);
  }
  return NewRaw(interp, all.data(), all.size());
}

/*
 * raw cut raw start length --
 *	Results: the name of a new raw object with the bytes from start (as
 *	many as remain when length reaches beyond the end).
 */
int CutCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr;
  int start = 0, length = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "raw %s start %i length %i", &name, &start, &length) != TCL_OK)
    return TCL_ERROR;
  Raw *r = Find(interp, name);
  if (!r) return TCL_ERROR;
  if (start < 0 || start >= r->length) return Error(interp, "start value out of range");
  if (length < 0) return Error(interp, "negative length");
  if (length > r->length - start) length = r->length - start;
  return NewRaw(interp, r->data + start, size_t(length));
}

/// The item commands: their size and kind.
struct Item {
  int size;
  char kind;  // 'c' char, 'i' integer, 'f' float, 'd' double
};

const Item kChar{1, 'c'}, kShort{2, 'i'}, kInt{4, 'i'}, kFloat{4, 'f'}, kDouble{8, 'd'};

/*
 * raw char|short|int|float|double raw index ?value? ?-msb? --
 *	Results: the item read back at index (little-endian, big-endian with
 *	-msb). Side effects: a given value is stored first.
 */
int ItemCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const Item &item = *static_cast<const Item *>(cd);
  const char *name = nullptr;
  int index = 0, given = 0, msb = 0, ivalue = 0;
  float fvalue = 0;
  double dvalue = 0;
  int rc;
  switch (item.kind) {
    case 'c':
      rc = Cmds_ParseArgs(interp, 2, objc, objv, "raw %s index %i value !i", &name, &index, &ivalue, &given);
      break;
    case 'i':
      rc = Cmds_ParseArgs(interp, 2, objc, objv, "raw %s index %i value !i -msb %n", &name, &index, &ivalue, &given,
                          &msb);
      break;
    case 'f':
      rc = Cmds_ParseArgs(interp, 2, objc, objv, "raw %s index %i value !f -msb %n", &name, &index, &fvalue, &given,
                          &msb);
      break;
    default:
      rc = Cmds_ParseArgs(interp, 2, objc, objv, "raw %s index %i value !d -msb %n", &name, &index, &dvalue, &given,
                          &msb);
      break;
  }
  if (rc != TCL_OK) return TCL_ERROR;
  Raw *r = Find(interp, name);
  if (!r) return TCL_ERROR;
  // In 64 bits: index + size must not wrap.
  if (index < 0 || int64_t(index) + item.size > int64_t(r->length)) return Error(interp, "index value out of range");
  unsigned char *p = reinterpret_cast<unsigned char *>(r->data) + index;
  uint64_t bits = 0;
  if (given) {
    if (item.kind == 'f') {
      uint32_t u;
      memcpy(&u, &fvalue, 4);
      bits = u;
    } else if (item.kind == 'd') {
      memcpy(&bits, &dvalue, 8);
    } else {
      bits = uint64_t(uint32_t(ivalue));
    }
    for (int k = 0; k < item.size; ++k) {
      int at = msb ? item.size - 1 - k : k;
      p[at] = static_cast<unsigned char>(bits >> (8 * k));
    }
  }
  bits = 0;
  for (int k = 0; k < item.size; ++k) bits |= uint64_t(p[msb ? item.size - 1 - k : k]) << (8 * k);
  Tcl_Obj *result;
  switch (item.kind) {
    case 'c': result = Tcl_NewIntObj(int(bits)); break;
    case 'i': result = Tcl_NewIntObj(item.size == 2 ? int(int16_t(bits)) : int(int32_t(uint32_t(bits)))); break;
    case 'f': {
      uint32_t u = uint32_t(bits);
      float f;
      memcpy(&f, &u, 4);
      result = Tcl_NewDoubleObj(f);
      break;
    }
    default: {
      double d;
      memcpy(&d, &bits, 8);
      result = Tcl_NewDoubleObj(d);
      break;
    }
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

/*
 * raw string ?-length n? raw index ?value? --
 *	Results: the field's bytes as text. Side effects: a value is copied
 *	into the field, padded with NULs.
 */
int StringCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int length = 0, haveLength = 0, index = 0, given = 0;
  const char *name = nullptr, *value = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "-length %i %n raw %s index %i value !s", &length, &haveLength, &name,
                     &index, &value, &given) != TCL_OK)
    return TCL_ERROR;
  Raw *r = Find(interp, name);
  if (!r) return TCL_ERROR;
  if (index < 0 || index >= r->length) return Error(interp, "index value out of range");
  std::string b = given ? ToBytes(value) : std::string();
  int64_t field = haveLength ? length : given ? int64_t(b.size()) : int64_t(r->length) - index;
  if (field < 0 || int64_t(index) + field > int64_t(r->length)) return Error(interp, "index value out of range");
  char *p = r->data + index;
  if (given) {
    size_t n = b.size() < size_t(field) ? b.size() : size_t(field);
    memcpy(p, b.data(), n);
    memset(p + n, 0, size_t(field) - n);
  }
  Tcl_SetObjResult(interp, ToText(p, size_t(field)));
  return TCL_OK;
}

unsigned Reflect(unsigned v, int bits) {
  unsigned r = 0;
  for (int k = 0; k < bits; ++k)
    if (v & (1u << k)) r |= 1u << (bits - 1 - k);
  return r;
}

/*
 * raw crc raw start ?-reverse? ?-init? --
 *	Results: the 16-bit CRC-CCITT of the buffer from the start value.
 */
int CrcCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr;
  int start = 0, reverse = 0, init = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "raw %s crc %i -reverse %n -init %n", &name, &start, &reverse, &init) !=
      TCL_OK)
    return TCL_ERROR;
  Raw *r = Find(interp, name);
  if (!r) return TCL_ERROR;
  unsigned crc = Raw_Crc(reinterpret_cast<const unsigned char *>(r->data), size_t(r->length), unsigned(start) & 0xFFFF,
                         reverse, init);
  Tcl_SetObjResult(interp, Tcl_NewIntObj(int(crc)));
  return TCL_OK;
}

/*
 * raw gets ?-keepnewline? channel --
 *	Results: the name of a new raw object with one line's bytes (and "\n"
 *	with -keepnewline). Side effects: reads the line.
 */
int GetsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int keep = 0;
  const char *name = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "-keepnewline %n channel %s", &keep, &name) != TCL_OK) return TCL_ERROR;
  Tcl_Channel chan = Raw_Channel(interp, name, TCL_READABLE);
  if (!chan) return TCL_ERROR;
  Tcl_Obj *line = Tcl_NewObj();
  Tcl_IncrRefCount(line);
  Tcl_SetErrno(0);
  if (Tcl_GetsObj(chan, line) < 0) {
    Tcl_DecrRefCount(line);
    if (Tcl_Eof(chan)) return Error(interp, "eof in input");
    if (Tcl_InputBlocked(chan)) return Error(interp, "data not abailable");
    return Error(interp, std::string("read failed: ") + Tcl_ErrnoMsg(Tcl_GetErrno()));
  }
  // Back to the bytes the channel read.
  Tcl_DString opt;
  Tcl_DStringInit(&opt);
  Tcl_GetChannelOption(nullptr, chan, "-encoding", &opt);
  Tcl_Encoding e = Tcl_GetEncoding(nullptr, strcmp(Tcl_DStringValue(&opt), "binary") == 0 ? "iso8859-1"
                                                                                          : Tcl_DStringValue(&opt));
  Tcl_DStringFree(&opt);
  int n = 0;
  const char *utf = Tcl_GetStringFromObj(line, &n);
  Tcl_DString ds;
  Tcl_UtfToExternalDString(e, utf, n, &ds);
  if (e) Tcl_FreeEncoding(e);
  std::string bytes(Tcl_DStringValue(&ds), size_t(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  Tcl_DecrRefCount(line);
  if (keep) bytes += '\n';
  return NewRaw(interp, bytes.data(), bytes.size());
}

/*
 * raw read channel ?bytes? --
 *	Results: the name of a new raw object with up to that many bytes (all
 *	to the end without a count). Side effects: reads them.
 */
int ReadCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr;
  int count = 0, given = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "channel %s bytes !i", &name, &count, &given) != TCL_OK) return TCL_ERROR;
  Tcl_Channel chan = Raw_Channel(interp, name, TCL_READABLE);
  if (!chan) return TCL_ERROR;
  if (given && count < 0) return Error(interp, "can't read a negative number of bytes");
  // In blocks: a huge count costs only what the channel holds.
  std::vector<char> data;
  size_t want = given ? size_t(count) : SIZE_MAX;
  while (data.size() < want) {
    size_t step = want - data.size();
    if (step > 65536) step = 65536;
    size_t at = data.size();
    data.resize(at + step);
    Tcl_SetErrno(0);
    int got = Tcl_Read(chan, data.data() + at, int(step));
    if (got < 0) return Error(interp, std::string("read: ") + Tcl_ErrnoMsg(Tcl_GetErrno()));
    data.resize(at + size_t(got));
    if (got == 0 || Tcl_Eof(chan) || Tcl_InputBlocked(chan)) break;
  }
  return NewRaw(interp, data.data(), data.size());
}

/*
 * raw write channel raw --
 *	Results: empty. Side effects: writes the whole buffer and flushes.
 */
int WriteCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr, *rname = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "channel %s raw %s", &name, &rname) != TCL_OK) return TCL_ERROR;
  Tcl_Channel chan = Raw_Channel(interp, name, TCL_WRITABLE);
  if (!chan) return TCL_ERROR;
  Raw *r = Find(interp, rname);
  if (!r) return TCL_ERROR;
  Tcl_SetErrno(0);
  if ((r->length && Tcl_Write(chan, r->data, r->length) != r->length) || Tcl_Flush(chan) != TCL_OK)
    return Error(interp, std::string("write: ") + Tcl_ErrnoMsg(Tcl_GetErrno()));
  Tcl_ResetResult(interp);
  return TCL_OK;
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/*
 * raw encode raw ?-width w? ?-pad p? --
 *	Results: the buffer in base64, in lines of about w characters, each
 *	starting with p blanks.
 */
int EncodeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr;
  int width = 76, pad = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "raw %s -width %i -pad %i", &name, &width, &pad) != TCL_OK)
    return TCL_ERROR;
  Raw *r = Find(interp, name);
  if (!r) return TCL_ERROR;
  if (pad < 0) pad = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(r->data);
  std::string out(size_t(pad), ' ');
  size_t line = size_t(pad);
  int32_t n = r->length, i = 0;
  for (; i + 3 <= n; i += 3) {
    if (int64_t(line) >= width) {
      out += '\n';
      out.append(size_t(pad), ' ');
      line = size_t(pad);
    }
    unsigned v = (unsigned(p[i]) << 16) | (unsigned(p[i + 1]) << 8) | p[i + 2];
    for (int k = 3; k >= 0; --k) out += kAlphabet[(v >> (6 * k)) & 63];
    line += 4;
  }
  if (i < n) {
    unsigned v = unsigned(p[i]) << 16;
    if (i + 1 < n) v |= unsigned(p[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(out.data(), int(out.size())));
  return TCL_OK;
}

/*
 * raw decode string --
 *	Results: the name of a new raw object with the bytes the base64 text
 *	encodes (up to "=" or the end; blanks and line ends skipped).
 */
int DecodeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *text = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "string %s", &text) != TCL_OK) return TCL_ERROR;
  std::vector<char> out;
  unsigned acc = 0;
  int bits = 0;
  for (const char *c = text; *c && *c != '='; ++c) {
    if (strchr(" \t\n\r\f", *c)) continue;
    const char *at = strchr(kAlphabet, *c);
    if (!at) return Error(interp, "bad character in base64 string");
    acc = (acc << 6) | unsigned(at - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xFF));
    }
  }
  return NewRaw(interp, out.data(), out.size());
}

struct Sub {
  const char *name;
  Tcl_ObjCmdProc *proc;
  const Item *item;
  bool channel;
};

const Sub kSubs[] = {
    {"create", CreateCmd, nullptr, false}, {"set", SetCmd, nullptr, false},       {"length", LengthCmd, nullptr, false},
    {"cat", CatCmd, nullptr, false},       {"cut", CutCmd, nullptr, false},       {"char", ItemCmd, &kChar, false},
    {"short", ItemCmd, &kShort, false},    {"int", ItemCmd, &kInt, false},        {"float", ItemCmd, &kFloat, false},
    {"double", ItemCmd, &kDouble, false},  {"string", StringCmd, nullptr, false}, {"crc", CrcCmd, nullptr, false},
    {"gets", GetsCmd, nullptr, true},      {"read", ReadCmd, nullptr, true},      {"write", WriteCmd, nullptr, true},
    {"encode", EncodeCmd, nullptr, false}, {"decode", DecodeCmd, nullptr, false},
};

}  // namespace

extern "C" {

Tcl_Channel Raw_Channel(Tcl_Interp *interp, const char *name, int want) {
  int mode = 0;
  Tcl_Channel chan = Tcl_GetChannel(interp, name, &mode);
  if (!chan) return nullptr;
  if (!(mode & want)) {
    Error(interp, std::string("\"") + name + "\" was not opened for " + (want == TCL_READABLE ? "reading" : "writing"));
    return nullptr;
  }
  return chan;
}

unsigned Raw_Crc(const unsigned char *data, size_t n, unsigned start, int reverse, int init) {
  static unsigned table[256];
  static bool made = false;
  if (!made) {
    for (unsigned b = 0; b < 256; ++b) {
      unsigned v = b << 8;
      for (int k = 0; k < 8; ++k) v = (v & 0x8000) ? (v << 1) ^ 0x1021 : v << 1;
      table[b] = v & 0xFFFF;
    }
    made = true;
  }
  unsigned reg = start & 0xFFFF;
  if (reverse && !init) reg = Reflect(reg, 16);
  for (size_t i = 0; i < n; ++i) {
    unsigned b = reverse ? Reflect(data[i], 8) : data[i];
    reg = (table[(b ^ (reg >> 8)) & 0xFF] ^ (reg << 8)) & 0xFFFF;
  }
  return reverse ? Reflect(reg, 16) : reg;
}

int Raw_Init(Tcl_Interp *interp, int safe) {
  if (!Subproc_Create(interp, "raw", nullptr, nullptr)) return TCL_ERROR;
  for (const Sub &s : kSubs) {
    if (safe && s.channel) continue;
    if (Subproc_AddOption(interp, "raw", s.name, s.proc, const_cast<Item *>(s.item), nullptr) != TCL_OK)
      return TCL_ERROR;
  }
  return TCL_OK;
}

}  // extern "C"
