// Wave file readers and writers over the engine's file layer.
#include "waveio.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adpcm.h"
#include "g711.h"
#include "shortpack.h"
#include "shorten.h"
#include "xmalloc.h"
#include "zfile.h"

namespace {

// The top byte is widened to uint32_t before its shift, because a byte of 128 or more moved up 24
// bits would overflow the int it promotes to.
uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t Le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t Be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
// Bytes go out low end first whatever the host's own order, so 0x0102 in four bytes becomes 02 01
// 00 00.
void PutLe32(std::string *s, uint32_t v) {
  for (int i = 0; i < 4; i++) s->push_back((char)(v >> (8 * i)));
}
void PutLe16(std::string *s, uint16_t v) {
  s->push_back((char)v);
  s->push_back((char)(v >> 8));
}

// An empty recording still gets room for one sample, so the readers hand back a real block that is
// freed like the others.
int16_t *NewSamples(int64_t n) { return (int16_t *)XMALLOC((size_t)(n > 0 ? n : 1) * 2); }

// Appends the file to out block by block until a read returns nothing, then asks Z_ferror whether
// that was the end or a failure. After a failed read, out keeps what had arrived.
bool ReadWhole(GS_Result *r, const char *file, std::vector<uint8_t> *out) {
  Z_File *f = Z_fopen(file, "rb");
  if (!f) {
    GS_SetResult(r, GS_ErrnoText(), GS_VOLATILE);
    return false;
  }
  uint8_t block[65536];
  size_t got;
  while ((got = Z_fread(block, 1, sizeof block, f)) > 0) out->insert(out->end(), block, block + got);
  bool failed = Z_ferror(f);
  // Closing may change errno, so the read's own error is kept aside and put back before its text
  // is fetched.
  int err = errno;
  Z_fclose(f);
  if (failed) {
    errno = err;
    GS_SetResult(r, GS_ErrnoText(), GS_VOLATILE);
    return false;
  }
  return true;
}

// Both prefixes go in front of the errno text. openPrefix has to end in an opening quote, since
// the quote after the file name is added here; when it is null the result is the bare errno text.
bool WriteWhole(GS_Result *r, const char *file, const std::string &bytes, const char *openPrefix,
                const char *writePrefix) {
  Z_File *f = Z_fopen(file, "wb");
  if (!f) {
    if (openPrefix)
      GS_AppendResult(r, openPrefix, file, "\" for output: ", GS_ErrnoText(), (char *)NULL);
    else
      GS_SetResult(r, GS_ErrnoText(), GS_VOLATILE);
    return false;
  }
  bool ok = Z_fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int err = errno;
  // A failed close also fails the write, as buffered bytes may only go out then. If the write had
  // already failed, its errno is the one reported.
  if (Z_fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    errno = err;
    GS_AppendResult(r, writePrefix, GS_ErrnoText(), (char *)NULL);
  }
  return ok;
}

/// A chunk found in a RIFF file: where its contents start and how long they say they are.
struct Chunk {
  // Offset from the start of the whole file, past the eight bytes of id and length.
  uint64_t at;
  // Taken from the file unchecked; a caller compares at + size with the file's length before
  // reading the contents.
  uint64_t size;
};

// The WAVE form: its contents and end. Returns false with the search's message.
bool FindForm(GS_Result *r, const uint8_t *d, size_t size, Chunk *form) {
  // Offsets are 64-bit, so adding a 32-bit length cannot wrap, and each round moves on at least
  // eight bytes, so the search ends.
  uint64_t at = 0;
  for (;;) {
    if (at + 8 > size) {
      GS_SetResult(r, "RIFF form type not found", GS_STATIC);
      return false;
    }
    uint64_t len = Le32(d + at + 4);
    if (memcmp(d + at, "RIFF", 4) == 0) {
      if (at + 12 > size) {
        GS_SetResult(r, "RIFF form type not found", GS_STATIC);
        return false;
      }
      if (memcmp(d + at + 8, "WAVE", 4) == 0) {
        form->at = at + 12;
        // The stated length counts the four bytes of "WAVE", which at has already passed. A length
        // of 44 leaves 40 bytes of chunks; one below 4 leaves none.
        form->size = len >= 4 ? len - 4 : 0;
        return true;
      }
    }
    at += 8 + len;
  }
}

// Sub-chunks are skipped by their stated sizes, without RIFF's pad byte.
bool FindChunk(GS_Result *r, const uint8_t *d, size_t size, const Chunk &form, const char *id,
               Chunk *out) {
  // Each search starts again at the front of the form, so "fmt " and "data" are found in either
  // order.
  uint64_t at = form.at;
  uint64_t end = form.at + form.size;
  for (;;) {
    // The form's stated end may lie beyond the file, so the chunk header is checked against both
    // limits.
    if (at + 8 > size || at >= end) {
      GS_SetResult(r, "RIFF chunk not found", GS_STATIC);
      return false;
    }
    uint64_t len = Le32(d + at + 4);
    if (memcmp(d + at, id, 4) == 0) {
      out->at = at + 8;
      out->size = len;
      return true;
    }
    at += 8 + len;
  }
}

// Milliseconds to a sample index; huge values are held in 64 bits.
int64_t Index(double v) {
  // The value is already in samples, the callers having multiplied by the rate. Written as a
  // negated test, this also catches NaN. Casting a double outside the 64-bit range is undefined,
  // and the halved limits leave room for later subtraction.
  if (!(v > -9e18)) return INT64_MIN / 2;
  if (!(v < 9e18)) return INT64_MAX / 2;
  return (int64_t)v;
}

// NIST header keys of the first block: 0 found, else a message set.
int NistLookup(const char *head, const char *key, char type, std::string *s, int64_t *i) {
  (void)type;
  // The first match of the key counts. The value's type comes from the letter after the next '-',
  // not from the type argument: numbers go to i and strings to s. Returns 1 for a missing or
  // cut-off field and 2 for an unknown letter.
  const char *k = strstr(head, key);
  if (!k) return 1;
  const char *minus = strchr(k + strlen(key), '-');
  if (!minus) return 1;
  char letter = minus[1];
  if (letter == 'f' || letter == 'i') {
    // With at least three characters left, minus + 3 is at worst the terminator, which parses as
    // 0. In "-i 16000" it points at the 1.
    if (strlen(minus) < 3) return 1;
    *i = letter == 'f' ? (int64_t)floor(strtod(minus + 3, NULL)) : strtoll(minus + 3, NULL, 10);
  } else if (letter == 's') {
    // In "-s2 01" the length is 2, the scan stops at the space, one character is skipped and "01"
    // is copied.
    char *after;
    long len = strtol(minus + 2, &after, 10);
    const char *p = after;
    while (*p && !isspace((unsigned char)*p)) p++;
    if (*p) p++;
    size_t left = strlen(p);
    if (len < 0) len = 0;
    // The declared length is cut to the text that remains, so a too large one cannot read past the
    // header.
    s->assign(p, (size_t)len < left ? (size_t)len : left);
  } else {
    return 2;
  }
  return 0;
}

}  // namespace

// Takes begin and end in milliseconds, with 0 and -1 for the whole recording. In two-channel PCM,
// channel 1 picks the left side, 2 the right, and other values mix both. Returns the sample count
// with a new buffer in samples, or -1 with a message and samples untouched.
int64_t Riff_Read(GS_Result *r, const uint8_t *d, size_t size, double begin, double end,
                  int16_t **samples, float *rate, int channel) {
  Chunk form, fmt, data;
  if (!FindForm(r, d, size, &form)) {
    GS_AppendResult(r, "\nnot a RIFF waveform audio file", (char *)NULL);
    return -1;
  }
  if (!FindChunk(r, d, size, form, "fmt ", &fmt)) {
    GS_AppendResult(r, "\nwaveform audio file has no \"fmt \" chunk.", (char *)NULL);
    return -1;
  }
  // The fields used below reach to byte 16 of the chunk, so a shorter one, or one running past the
  // file, is refused before it is read.
  if (fmt.size < 16 || fmt.at + fmt.size > size) {
    GS_SetResult(r, "fmt chunk read failed.", GS_STATIC);
    return -1;
  }
  const uint8_t *f = d + fmt.at;
  int tag = Le16(f), channels = Le16(f + 2), bits = Le16(f + 14);
  uint32_t hz = Le32(f + 4);
  if (!FindChunk(r, d, size, form, "data", &data)) {
    GS_AppendResult(r, "\nwaveform audio file has no \"data\" chunk.", (char *)NULL);
    return -1;
  }
  // The decoding loops index by the stated size alone, so it has to fit in the file here.
  if (data.at + data.size > size) {
    GS_SetResult(r, "truncated \"data\" chunk", GS_STATIC);
    return -1;
  }
  const uint8_t *p = d + data.at;
  int64_t n;
  int16_t *out;
  if (tag == WAVE_TAG_PCM) {
    if (channels < 1 || channels > 2) {
      GS_SetResult(r, "PCM WAVE file contains more than 2 data channels", GS_STATIC);
      return -1;
    }
    if (bits != 8 && bits != 16) {
      GS_SpfResult(r, "%d bits per sample PCM format not supported", bits);
      return -1;
    }
    // Divisions drop a partial last frame: 10 bytes of 16-bit stereo give 80 / 16 / 2 = 2 frames.
    n = (int64_t)(data.size * 8 / bits / channels);
    out = NewSamples(n);
    for (int64_t i = 0; i < n; i++) {
      if (bits == 16) {
        int left = (int16_t)Le16(p + i * 2 * channels);
        if (channels == 1) {
          out[i] = (int16_t)left;
          continue;
        }
        int right = (int16_t)Le16(p + i * 4 + 2);
        // The sum is made in int, so two loud channels cannot overflow before the halving.
        out[i] = (int16_t)(channel == 1 ? left : channel == 2 ? right : (left + right) / 2);
      } else {
        int left = p[i * channels];
        if (channels == 1) {
          // Eight-bit samples are unsigned with silence at 128, so 0 becomes -32768 and 255
          // becomes 32512.
          out[i] = (int16_t)((left - 128) * 256);
          continue;
        }
        int right = p[i * 2 + 1];
        // The mix takes off both offsets, then scales by half of 256: 200 and 100 give (300 - 256)
        // * 128 = 5632.
        out[i] = (int16_t)(channel == 1   ? (left - 128) * 256
                           : channel == 2 ? (right - 128) * 256
                                          : (left + right - 256) * 128);
      }
    }
  } else if (tag == WAVE_TAG_ULAW) {
    if (channels != 1) {
      GS_SetResult(r, "u-law WAVE file contains more than one data channel", GS_STATIC);
      return -1;
    }
    if (bits != 8) {
      GS_SpfResult(r, "%d bits per sample u-law format not supported", bits);
      return -1;
    }
    n = (int64_t)data.size;
    out = NewSamples(n);
    for (int64_t i = 0; i < n; i++) out[i] = G711_UlawDecode(p[i]);
  } else if (tag == WAVE_TAG_G721) {
    if (channels != 1) {
      GS_SetResult(r, "G721 WAVE file contains more than one data channel", GS_STATIC);
      return -1;
    }
    if (bits != 4) {
      GS_SetResult(r, "# of bits per sample is inconsistent with G721 format", GS_STATIC);
      return -1;
    }
    // The decoder allocates the buffer and sets n; a null result is replaced so that samples is
    // still set to a block.
    out = G721_Decode(p, (int64_t)data.size, &n);
    if (!out) out = NewSamples(0);
  } else {
    GS_SpfResult(r, "WAVE format (id 0x%x) not supported", tag);
    return -1;
  }
  // The whole recording is decoded first and then trimmed in place.
  if (begin != 0 || end != -1) {
    int64_t first = Index(floor(begin * hz * 0.001));
    if (first < 0) first = 0;
    // The added half means a whole sample position gains one more: at 8000 Hz, 10 to 20 ms gives
    // first 80 and e 161, so 81 samples are kept.
    int64_t e = Index(ceil(end * hz * 0.001 + 0.5));
    if (e > n || e < 0) e = n;
    int64_t kept = first < e ? e - first : 0;
    // The ranges can overlap, hence memmove. Moving the samples to the front keeps out at the
    // start of its allocation, as freeing it requires.
    if (kept > 0) memmove(out, out + first, (size_t)kept * 2);
    n = kept;
  }
  *samples = out;
  *rate = (float)hz;
  return n;
}

namespace {

/// What a NIST header says of its samples.
struct NistHead {
  // Offset of the first sample byte, never beyond the end of the file once the header has been
  // read.
  uint64_t start;
  // Both are above zero after a successful ReadNistHead.
  int64_t rate, count;
  // coding stays empty when the header has no sample_coding, and text is the header up to its end
  // marker.
  std::string byteFormat, coding, text;
};

bool ReadNistHead(GS_Result *r, const uint8_t *d, size_t size, NistHead *h) {
  // Blocks of 1024 until one holds "end_head".
  size_t blocks = 0;
  // Each 1024-byte block is searched by itself, so the marker has to lie wholly inside one.
  const uint8_t *endHead = nullptr;
  while (!endHead) {
    if ((blocks + 1) * 1024 > size) {
      GS_SetResult(r, "error reading NIST header: eof", GS_STATIC);
      return false;
    }
    endHead = (const uint8_t *)memmem(d + blocks * 1024, 1024, "end_head", 8);
    blocks++;
  }
  // Nine is the eight letters of "end_head" and the newline after them, held to the end of the
  // block.
  size_t cut = std::min((size_t)(endHead - d) + 9, blocks * 1024);
  h->text.assign((const char *)d, cut);
  // Cutting at the first NUL makes size() equal the C string length, which the strcpy into a
  // size() + 1 buffer in Nist_Read relies on.
  h->text.resize(strlen(h->text.c_str()));
  // The samples start at the header size the file declares, when that is more.
  h->start = blocks * 1024;
  // The declared size follows the eight bytes "NIST_1A\n". A value no larger than the blocks
  // already read is ignored.
  long declared = strtol((const char *)d + 8, NULL, 10);
  if (declared > (long)h->start) {
    if ((uint64_t)declared > size) {
      GS_SetResult(r, "error reading NIST header: eof", GS_STATIC);
      return false;
    }
    h->start = (uint64_t)declared;
  }
  // Fields are looked up in the first 1024 bytes only, even if the marker came in a later block.
  // The copy supplies the terminator that strstr needs.
  std::string firstBlock((const char *)d, std::min(cut, (size_t)1024));
  firstBlock.resize(strlen(firstBlock.c_str()));
  const char *t = firstBlock.c_str();
  int64_t channels = 1, unused;
  std::string s;
  int rc;
  // Rate, count and byte format must be present. Coding and channel count may be absent, so only
  // code 2 stops there, and channels keeps its default of 1.
  if ((rc = NistLookup(t, "sample_rate", 'i', &s, &h->rate)) ||
      (rc = NistLookup(t, "sample_count", 'i', &s, &h->count)) ||
      (rc = NistLookup(t, "sample_byte_format", 's', &h->byteFormat, &unused)) ||
      ((rc = NistLookup(t, "sample_coding", 's', &h->coding, &unused)) == 2) ||
      ((rc = NistLookup(t, "channel_count", 'i', &s, &channels)) == 2)) {
    GS_SetResult(r, rc == 2 ? "Unknown type in nist header" : "Error in nist header", GS_STATIC);
    return false;
  }
  if (channels != 1) {
    GS_SetResult(r, "NIST SPHERE file has more than one channel", GS_STATIC);
    return false;
  }
  if (h->rate <= 0 || h->count <= 0) {
    GS_SetResult(r, "Parameter range error in NIST header", GS_STATIC);
    return false;
  }
  return true;
}

}  // namespace

// first and last are sample indexes, last exclusive; a negative first means the start and a
// negative last the end. The caller owns the buffer in samples and, if asked for, the header text.
int64_t Nist_Read(GS_Result *r, const uint8_t *d, size_t size, int64_t first, int64_t last,
                  int16_t **samples, float *rate, char **header) {
  NistHead h;
  if (!ReadNistHead(r, d, size, &h)) return -1;
  if (first < 0) first = 0;
  if (last < 0 || last > h.count) last = h.count;
  int64_t want = last > first ? last - first : 0;
  const std::string &coding = h.coding;
  bool ulaw = h.byteFormat == "mu-law" || coding == "ulaw";
  bool alaw = !ulaw && coding == "alaw";
  // "10" means high byte first; other formats are read low byte first.
  bool swap = h.byteFormat == "10";
  if (h.byteFormat == "shortpack-v0" || coding == "shortpack-v0") {
    // A chunk of two bytes holds at most 255 samples.
    if ((uint64_t)h.count > (uint64_t)(size - h.start) * 128) {
      GS_SetResult(r, "premature end of file", GS_STATIC);
      return -1;
    }
    // Unpacking starts from the first sample, so the whole recording goes to a scratch buffer and
    // the wanted range is copied out.
    int16_t *all = NewSamples(h.count);
    std::string msg;
    if (Shortpack_Read(d + h.start, size - h.start, all, h.count, &msg) < 0) {
      XFREE(all);
      GS_SetResult(r, msg.c_str(), GS_VOLATILE);
      return -1;
    }
    int16_t *out = NewSamples(want);
    for (int64_t i = 0; i < want; i++) {
      uint16_t v = (uint16_t)all[first + i];
      // Swapping applies to the unpacked 16-bit values too, when the byte format is "10".
      out[i] = (int16_t)(swap ? (uint16_t)(v >> 8 | v << 8) : v);
    }
    XFREE(all);
    *samples = out;
    *rate = (float)h.rate;
    if (header) *header = strcpy((char *)XMALLOC(h.text.size() + 1), h.text.c_str());
    return want;
  }
  if (coding == "pcm,embedded-shorten-v1.1" || coding == "pcm,embedded-shorten-v1.09" ||
      coding == "ulaw,embedded-shorten-v2.00") {
    // The same kind of limit for shorten data, at eight samples a byte.
    if ((uint64_t)h.count > (uint64_t)(size - h.start) * 8) {
      GS_SetResult(r, "premature end of file", GS_STATIC);
      return -1;
    }
    int16_t *all = NewSamples(h.count);
    std::string msg;
    int64_t got = Shorten_Read(d + h.start, size - h.start, all, h.count, &msg);
    // A stream shorter than the header's count is accepted as long as it reaches the end of the
    // wanted range.
    if (got < 0 || got < last) {
      XFREE(all);
      GS_SetResult(r, got < 0 ? msg.c_str() : "premature end of file", GS_VOLATILE);
      return -1;
    }
    int16_t *out = NewSamples(want);
    memcpy(out, all + first, (size_t)want * 2);
    XFREE(all);
    *samples = out;
    *rate = (float)h.rate;
    if (header) *header = strcpy((char *)XMALLOC(h.text.size() + 1), h.text.c_str());
    return want;
  }
  // Other compressed codings are refused here, or their bytes would be read as plain samples
  // below. "pcm-2" has no comma and passes.
  if (coding.compare(0, 4, "pcm,") == 0 || coding.compare(0, 5, "ulaw,") == 0) {
    GS_SpfResult(r, "NIST sample coding \"%.200s\" not supported", coding.c_str());
    return -1;
  }
  int width = ulaw || alaw ? 1 : 2;
  uint64_t avail = (size - h.start) / width;
  // The comparison comes before the unsigned subtraction, which would wrap if first lay past the
  // data. With 1000 samples in the file, 900 to 1100 wants 200 but has 100, and fails.
  uint64_t have = avail > (uint64_t)first ? avail - (uint64_t)first : 0;
  if ((uint64_t)want > have) {
    GS_SetResult(r, "premature end of file", GS_STATIC);
    return -1;
  }
  const uint8_t *p = d + h.start + first * width;
  int16_t *out = NewSamples(want);
  for (int64_t i = 0; i < want; i++) {
    if (ulaw)
      out[i] = G711_UlawDecode(p[i]);
    else if (alaw)
      out[i] = G711_AlawDecode(p[i]);
    else
      out[i] = (int16_t)(swap ? p[2 * i] << 8 | p[2 * i + 1] : p[2 * i] | p[2 * i + 1] << 8);
  }
  *samples = out;
  *rate = (float)h.rate;
  if (header) *header = strcpy((char *)XMALLOC(h.text.size() + 1), h.text.c_str());
  return want;
}

// Takes sample indexes as Nist_Read does. The magic ".snd" sets big-endian order for header and
// 16-bit samples alike; anything else is read as little-endian.
int64_t Au_Read(GS_Result *r, const uint8_t *d, size_t size, int64_t first, int64_t last,
                int16_t **samples, float *rate) {
  if (size < 24) {
    GS_SetResult(r, "error reading au header: eof", GS_STATIC);
    return -1;
  }
  bool big = memcmp(d, ".snd", 4) == 0;
  uint32_t w[6];
  for (int i = 0; i < 6; i++) w[i] = big ? Be32(d + 4 * i) : Le32(d + 4 * i);
  uint32_t offset = w[1], bytes = w[2], encoding = w[3], hz = w[4];
  // Codes 4 to 7 get past this test and are refused further down with a message of their own.
  if (encoding == 0 || encoding > 7) {
    GS_SetResult(r, "unknown au file encoding", GS_STATIC);
    return -1;
  }
  // The six header words take 24 bytes, so the samples cannot start sooner; the upper limit keeps
  // size - offset from wrapping.
  if (offset < 24 || offset > size) {
    GS_SetResult(r, "corrupt au header", GS_STATIC);
    return -1;
  }
  if (encoding >= 4) {
    GS_SetResult(r, "this file format not yet supported", GS_STATIC);
    return -1;
  }
  uint64_t avail = size - offset;
  uint64_t dataBytes = bytes == 0xFFFFFFFFu ? avail : bytes;  // "unknown size": to the end
  int width = encoding == 3 ? 2 : 1;
  int64_t count = (int64_t)(dataBytes / width);
  if (first < 0) first = 0;
  if (last < 0 || last > count) last = count;
  int64_t want = last > first ? last - first : 0;
  // The header's size sets the range and the file's real length sets what can be read. A shortfall
  // matters only if it touches the wanted range.
  int64_t have = (int64_t)(avail / width) - first;
  if (have < 0) have = 0;
  int64_t got = want < have ? want : have;
  if (got != want) {
    GS_SpfResult(r, "auread error, read %lld bytes, expected %lld", (long long)got, (long long)want);
    return -1;
  }
  const uint8_t *p = d + offset + first * width;
  int16_t *out = NewSamples(want);
  for (int64_t i = 0; i < want; i++) {
    if (encoding == 1)
      out[i] = G711_UlawDecode(p[i]);
    else if (encoding == 2)
      out[i] = (int8_t)p[i];
    else
      out[i] = (int16_t)(big ? p[2 * i] << 8 | p[2 * i + 1] : p[2 * i] | p[2 * i + 1] << 8);
  }
  *samples = out;
  *rate = (float)hz;
  return want;
}

// Picks the reader by the file's first bytes, not its name. Begin and end are milliseconds, turned
// into sample indexes here for NIST and au but inside Riff_Read for RIFF. Only NIST files fill
// header, and only RIFF files use channel.
int64_t WaveIO_Read(GS_Result *r, const char *file, double begin, double end, int16_t **samples,
                    float *rate, char **header, int channel) {
  // Cleared first, so it is null after a failure or for a format without header text.
  if (header) *header = nullptr;
  std::vector<uint8_t> bytes;
  if (!ReadWhole(r, file, &bytes)) return -1;
  const uint8_t *d = bytes.data();
  size_t size = bytes.size();
  if (size >= 7 && memcmp(d, "NIST_1A", 7) == 0) {
    int64_t first = -1, last = -1;
    if (begin > 0 || end > 0) {
      // The rate is needed to turn milliseconds into indexes, so the header is parsed here and
      // once more in Nist_Read.
      NistHead h;
      if (!ReadNistHead(r, d, size, &h)) return -1;
      first = begin >= 0 ? Index(floor(begin * h.rate * 0.001)) : 0;
      last = end >= 0 ? std::min(h.count, Index(ceil(end * h.rate * 0.001))) : h.count;
    }
    return Nist_Read(r, d, size, first, last, samples, rate, header);
  }
  if (size >= 4 && (memcmp(d, ".snd", 4) == 0 || memcmp(d, "dns.", 4) == 0)) {
    int64_t first = 0, last = -1;
    // The rate sits at byte 16. A file too short for the header skips this and is refused by
    // Au_Read.
    if ((begin > 0 || end > 0) && size >= 24) {
      bool big = d[0] == '.';
      double hz = big ? Be32(d + 16) : Le32(d + 16);
      if (begin > 0) first = Index(floor(begin * hz * 0.001));
      if (end >= 0) last = Index(ceil(end * hz * 0.001));
    }
    return Au_Read(r, d, size, first, last, samples, rate);
  }
  if (size >= 4 && memcmp(d, "RIFF", 4) == 0)
    return Riff_Read(r, d, size, begin, end, samples, rate, channel);
  GS_SetResult(r, "unknown file type", GS_STATIC);
  return -1;
}

// Writes a mono file with a 44-byte header and returns 0, or 1 with a message. The file is built
// in memory first, so nothing is opened when the arguments are refused.
int Riff_Write(GS_Result *r, const char *file, const int16_t *samples, int64_t n, int rate,
               int tag) {
  int bits;
  if (tag == WAVE_TAG_PCM)
    bits = 16;
  else if (tag == WAVE_TAG_ULAW)
    bits = 8;
  else if (tag == WAVE_TAG_G721)
    bits = 4;
  else {
    GS_SetResult(r, "format not supported", GS_STATIC);
    return 1;
  }
  // G721 packs two samples in a byte and an odd last one takes a byte of its own: 5 samples need 3
  // bytes.
  uint64_t dataSize = bits == 4 ? ((uint64_t)n + 1) / 2 : (uint64_t)n * (bits / 8);
  // The RIFF length field has 32 bits and counts the data plus the 36 header bytes that follow it.
  if (dataSize + 36 > 0xFFFFFFFFu) {
    GS_SetResult(r, "wave too long for a RIFF file", GS_STATIC);
    return 1;
  }
  std::string b;
  b.reserve(44 + dataSize);
  b += "RIFF";
  PutLe32(&b, (uint32_t)(n * bits / 8 + 36));
  b += "WAVEfmt ";
  PutLe32(&b, 16);
  PutLe16(&b, (uint16_t)tag);
  PutLe16(&b, 1);
  PutLe32(&b, (uint32_t)rate);
  PutLe32(&b, (uint32_t)(rate * (bits / 8)));
  PutLe16(&b, (uint16_t)(bits / 8));
  PutLe16(&b, (uint16_t)bits);
  b += "data";
  PutLe32(&b, (uint32_t)dataSize);
  if (tag == WAVE_TAG_G721) {
    int64_t bytes;
    uint8_t *codes = G721_Encode(samples, n, &bytes);
    b.append((const char *)codes, (size_t)bytes);
    // The encoder's buffer belongs to this function and is released once its bytes are copied.
    if (codes) XFREE(codes);
  }
  for (int64_t i = 0; i < n && tag != WAVE_TAG_G721; i++) {
    if (tag == WAVE_TAG_PCM)
      PutLe16(&b, (uint16_t)samples[i]);
    else
      b.push_back((char)G711_UlawEncode(samples[i]));
  }
  return WriteWhole(r, file, b, "could not open \"", "fwrite failed: ") ? 0 : 1;
}

// Encoding 0 is linear, 1 shortpack and 2 u-law. The header always fills one 1024-byte block, the
// size its second line declares.
int Nist_Write(GS_Result *r, const char *file, const int16_t *samples, int64_t n, int rate,
               int encoding, const char *comment) {
  if (encoding < 0 || encoding > 2) {
    GS_SetResult(r, "Unsupported file format", GS_STATIC);
    return 1;
  }
  bool ulaw = encoding == 2, packed = encoding == 1;
  const char *coding = ulaw ? "ulaw" : packed ? "shortpack-v0" : "pcm-2";
  uint16_t probe = 1;
  // Linear samples are appended below straight from memory, so the label has to name the host's
  // order: "01" where the low byte comes first.
  const char *order = ulaw ? "1" : packed ? "shortpack-v0" : (*(uint8_t *)&probe ? "01" : "10");
  int bytes = ulaw ? 1 : 2;
  char text[1024];
  // The number after -s has to equal the string's length, as NistLookup copies that many
  // characters; "pcm-2" is written as -s5.
  int len = snprintf(text, sizeof text,
                     "NIST_1A\n   1024\nsample_coding -s%d %s\nsample_byte_format -s%d %s\n"
                     "channel_count -i 1\nsample_count -i %lld\nsample_rate -i %ld\n"
                     "sample_n_bytes -i %i\nsample_sig_bits -i %i\n",
                     (int)strlen(coding), coding, (int)strlen(order), order, (long long)n,
                     (long)rate, bytes, 8 * bytes);
  std::string head(text, (size_t)len);
  if (comment && *comment) {
    // ReadNistHead stops at the first marker it meets, so one inside the comment would end the
    // header early.
    if (strstr(comment, "end_head")) {
      GS_SetResult(r, "a NIST comment may not hold \"end_head\"", GS_STATIC);
      return 1;
    }
    head += comment;
    head += '\n';
  }
  head += "end_head";
  head.append(17, '\n');
  if (head.size() > 1024) {
    GS_SetResult(r, "comment too long for the NIST header", GS_STATIC);
    return 1;
  }
  // NUL padding brings the samples to byte 1024, and ReadNistHead ends its text at the first NUL.
  head.resize(1024, '\0');
  std::string b = head;
  if (packed) Shortpack_Write(samples, n, &b);
  for (int64_t i = 0; i < n && !packed; i++) {
    if (ulaw) {
      b.push_back((char)G711_UlawEncode(samples[i]));
    } else {
      uint16_t v = (uint16_t)samples[i];
      b.append((const char *)&v, 2);
    }
  }
  if (!WriteWhole(r, file, b, nullptr, "fwrite error: ")) return 1;
  if (strcmp(file, "-") != 0) {
    // The mask can only be read by setting it, so it is zeroed and put back at once. A mask of 022
    // gives the file mode 0644.
    mode_t mask = umask(0);
    umask(mask);
    if (chmod(file, 0666 & ~mask) != 0) {
      GS_SetResult(r, GS_ErrnoText(), GS_VOLATILE);
      return 1;
    }
  }
  return 0;
}

// Cuts the range begin to end, in milliseconds, out of samples and writes it in the given kind. A
// negative begin means the start and a negative end the last sample. At 16000 Hz, 250 to 500 ms is
// samples 4000 to 7999.
int WaveIO_Write(GS_Result *r, const char *file, double begin, double end, const int16_t *samples,
                 int64_t n, double rate, int kind, const char *comment) {
  int64_t first = begin >= 0 ? Index(floor(begin * rate * 0.001)) : 0;
  int64_t last = end >= 0 ? Index(ceil(end * rate * 0.001)) : n;
  if (first < 0) first = 0;
  if (last > n) last = n;
  // Equal positions pass and write a file without samples. A begin past the recording fails here,
  // since last has been held to n.
  if (last < first) {
    GS_SetResult(r, "end must be after begin", GS_STATIC);
    return 1;
  }
  // The headers hold whole rates, so a fraction is dropped, though the range above was worked out
  // with it.
  int hz = (int)rate;
  switch (kind) {
    case WAVEIO_NIST_LINEAR:
    case WAVEIO_NIST_SHORTPACK:
    case WAVEIO_NIST_ULAW:
      // kind is passed on as the encoding, so the three NIST constants have to keep the values 0,
      // 1 and 2 that Nist_Write expects.
      return Nist_Write(r, file, samples + first, last - first, hz, kind, comment);
    case WAVEIO_RIFF_PCM:
      return Riff_Write(r, file, samples + first, last - first, hz, WAVE_TAG_PCM);
    case WAVEIO_RIFF_ULAW:
      return Riff_Write(r, file, samples + first, last - first, hz, WAVE_TAG_ULAW);
    case WAVEIO_RIFF_G721:
      return Riff_Write(r, file, samples + first, last - first, hz, WAVE_TAG_G721);
  }
  GS_SetResult(r, "unknown file type", GS_STATIC);
  return 1;
}
