/*
 * Packs frame records into a bit stream, parses such a stream back, and carries it in an assembler
 * source file as rows of byte values. Writing goes from records through the bit packer to text;
 * reading gathers the rows' bytes and feeds them to the parser. The stream is a version, a scale,
 * command bytes, then frames with no alignment between them, so one field of the wrong width
 * shifts everything after it. The frame writer and reader must therefore keep the same field
 * order, widths and conditions. The parser takes pulse count and bandwidth from commands that come
 * before the frames they govern.
 */
#include "qzw_stream.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolscommon/format.h"
#include "toolscommon/paths.h"
#include "toolscommon/synthstream.h"
#include "toolscommon/timestamp.h"

namespace qzw {

namespace {

/// Bit fields, most significant bit first, packed from each byte's top bit down.
/// Whole 32-bit words go into `bytes`: the vector's end moves once for four
/// bytes, not for each.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint64_t held = 0;  ///< bits not yet in `bytes`, the newest lowest (and older ones above them)
  int count = 0;      ///< how many (below 32 between fields)

  void Put(unsigned value, int bits) {  // bits <= 32
    // The mask drops bits of `value` above the field, so an oversized value is cut to its low bits
    // and cannot disturb its neighbours.
    held = held << bits | (value & ((uint64_t{1} << bits) - 1));
    count += bits;
    if (count >= 32) {
      count -= 32;
      // The cast keeps the 32 oldest unwritten bits. Bits already written may still sit above them
      // in `held`; they are cut off here and later shifted out.
      const uint32_t w = static_cast<uint32_t>(held >> count);
      const uint8_t b[4] = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8),
                            static_cast<uint8_t>(w)};
      bytes.insert(bytes.end(), b, b + 4);
    }
  }
  /// The bytes, the last one filled with zero bits.
  std::vector<uint8_t> Take() {
    // Fewer than 32 bits are left, so this gives at most three whole bytes. With 13 left, one byte
    // goes out and the last 5 bits become the top of a final byte.
    for (; count >= 8; count -= 8) bytes.push_back(static_cast<uint8_t>(held >> (count - 8)));
    if (count > 0) bytes.push_back(static_cast<uint8_t>(held << (8 - count)));
    count = 0;
    return std::move(bytes);
  }
};

// Reads fields in the order BitWriter packs them. Past the end each bit reads as 1 and `bit` keeps
// counting, which lets the parser see that it overran.
struct BitReader {
  const std::vector<uint8_t>* bytes;
  size_t bit = 0;

  unsigned Get(int bits) {
    unsigned v = 0;
    for (int i = 0; i < bits; ++i, ++bit) {
      const size_t k = bit / 8;
      const uint8_t b = k < bytes->size() ? (*bytes)[k] : 255;
      v = (v << 1) | ((b >> (7 - bit % 8)) & 1);
    }
    return v;
  }
};

/// Subframes 1 and 3 send their lag as a difference from a coded predecessor.
bool Differential(const FrameRecord& f, int s) {
  return (s == 1 || s == 3) && f.sub[s - 1].mode != 0 && f.sub[s - 1].lag != 0;
}

// A frame is its head byte, then the spectral levels, then the fields of each subframe whose mode
// is not 0. A zero head stands alone.
void PutFrame(BitWriter& w, const FrameRecord& f, int pulses, bool wide) {
  uint8_t modes[4];
  for (int s = 0; s < 4; ++s) modes[s] = f.sub[s].mode & 3;
  const uint8_t head = tc::synth::PackCodeByte(modes);
  w.Put(head, 8);
  if (head == 0) return;
  for (int i = 0; i < 10; ++i) {
    // In wide mode both bands' levels share one field, the high band on top: were b 3, levels 5
    // (high) and 2 (low) would go out as 5 * 8 + 2 = 42.
    const int b = kLsfBits[i];
    const unsigned lo = f.lsf[i] & ((1u << b) - 1);
    if (wide)
      w.Put((static_cast<unsigned>(f.hb_lsf[i] & ((1u << b) - 1)) << b) | lo, 2 * b);
    else
      w.Put(lo, b);
  }
  for (int s = 0; s < 4; ++s) {
    const SubframeRecord& r = f.sub[s];
    if (!modes[s]) continue;
    w.Put(r.gain, 5);
    if (modes[s] == 1) {
      w.Put(r.exc, 10);  // its high 8 bits, then its low 2
    } else {
      // With a single pulse no `exc` is sent, and GetFrame leaves it as it was.
      if (pulses > 1) w.Put(r.exc, 6);
      for (int j = 0; j < pulses; ++j) {
        w.Put(r.pos[j], 6);
        w.Put(r.sign[j] ? 1 : 0, 1);
      }
    }
    // Two bits hold differences from -2 to 1, sent as 0 to 3: after lag 40, lag 39 goes out as 1.
    // A difference outside that range would wrap, so the lags must be chosen to fit.
    if (Differential(f, s))
      w.Put(static_cast<unsigned>(r.lag - f.sub[s - 1].lag + 2) & 3, 2);
    else
      w.Put(r.lag, 7);
    w.Put(r.acb, 7);
    if (wide) {
      w.Put(r.hb_gain, 5);
      w.Put(r.hb_start, 10);
    }
  }
}

// Mirrors PutFrame, with the head already read by the caller. Fields of a subframe with mode 0 are
// left untouched.
void GetFrame(BitReader& rd, uint8_t head, FrameRecord* f, int pulses, bool wide) {
  uint8_t modes[4];
  tc::synth::UnpackCodeByte(head, modes);
  // The modes are stored before any subframe is read, because Differential looks at the previous
  // one's mode to choose the lag's width.
  for (int s = 0; s < 4; ++s) f->sub[s].mode = modes[s];
  if (head == 0) return;
  for (int i = 0; i < 10; ++i) {
    const int b = kLsfBits[i];
    if (wide) {
      const unsigned v = rd.Get(2 * b);
      f->lsf[i] = static_cast<uint8_t>(v & ((1u << b) - 1));
      f->hb_lsf[i] = static_cast<uint8_t>(v >> b);
    } else {
      f->lsf[i] = static_cast<uint8_t>(rd.Get(b));
    }
  }
  for (int s = 0; s < 4; ++s) {
    SubframeRecord& r = f->sub[s];
    if (!modes[s]) continue;
    r.gain = static_cast<uint8_t>(rd.Get(5));
    if (modes[s] == 1) {
      r.exc = static_cast<uint16_t>(rd.Get(10));
    } else {
      if (pulses > 1) r.exc = static_cast<uint16_t>(rd.Get(6));
      for (int j = 0; j < pulses; ++j) {
        r.pos[j] = static_cast<uint8_t>(rd.Get(6));
        r.sign[j] = static_cast<uint8_t>(rd.Get(1));
      }
    }
    if (Differential(*f, s)) {
      const int lag = f->sub[s - 1].lag + static_cast<int>(rd.Get(2)) - 2;
      // A difference can step outside the 7-bit range: code 0 after lag 1 gives -1, which becomes
      // 0.
      r.lag = static_cast<uint8_t>(std::clamp(lag, 0, 127));
    } else {
      r.lag = static_cast<uint8_t>(rd.Get(7));
    }
    r.acb = static_cast<uint8_t>(rd.Get(7));
    if (wide) {
      r.hb_gain = static_cast<uint8_t>(rd.Get(5));
      r.hb_start = static_cast<uint16_t>(rd.Get(10));
    }
  }
}

}  // namespace

std::vector<uint8_t> PackQzwStream(const std::vector<FrameRecord>& frames, uint8_t version, uint16_t scale,
                                   int pulses, bool wide) {
  BitWriter w;
  w.bytes.reserve(64 * frames.size() + 8);  // most frames take fewer: one room, not a chain of copies
  w.Put(version, 8);
  // Low byte first: 0x1234 goes out as 0x34, 0x12.
  w.Put(scale & 0xFF, 8);
  w.Put(scale >> 8, 8);
  // Modulo 256 this is 192 + pulses: 4 pulses give 196, from which the parser takes 192 away
  // again.
  w.Put(static_cast<unsigned>(pulses - 64) & 0xFF, 8);
  if (wide) w.Put(tc::synth::kRate16k, 8);
  for (const FrameRecord& f : frames) PutFrame(w, f, pulses, wide);
  w.Put(tc::synth::kEnd, 8);
  return w.Take();
}

QzwStream ParseQzwStream(const std::vector<uint8_t>& bytes) {
  QzwStream out;
  BitReader rd{&bytes};
  rd.Get(8);  // version id, not checked
  // Read in its own statement, since the operands of | have no fixed order of evaluation and the
  // low byte must come first.
  const unsigned lo = rd.Get(8);
  out.scale = static_cast<uint16_t>(rd.Get(8) << 8 | lo);
  // Past the data every byte reads as 255, which ends the stream like 192.
  while (rd.bit < 8 * bytes.size()) {
    const uint8_t head = static_cast<uint8_t>(rd.Get(8));
    if (tc::synth::IsCommand(head)) {
      if (head == tc::synth::kEnd || head == tc::synth::kBroken) {
        // An end code made partly of bits past the data does not count: with 10 bytes, one begun
        // at bit 76 leaves `bit` at 84, above 80.
        out.complete = head == tc::synth::kEnd && rd.bit <= 8 * bytes.size();
        break;
      }
      if (head == tc::synth::kRate16k) out.wide = true;
      // Counts above kStreamPulses are ignored and the earlier one stands. Other commands are
      // skipped without effect.
      if (head >= 193 && head <= 192 + kStreamPulses) out.pulses = head - 192;
      continue;
    }
    FrameRecord f;
    GetFrame(rd, head, &f, out.pulses, out.wide);
    // A frame cut short by the end of the data is kept too, its lacking bits read as ones.
    out.frames.push_back(f);
  }
  return out;
}

// Returns the stream's size in bytes, or 0 when the file cannot be written. The two cannot be
// confused, as even a stream without frames has five bytes.
size_t WriteQzwSource(const std::vector<FrameRecord>& frames, uint8_t version, uint16_t scale,
                      const std::string& input_path, const char* name_version, int frequencies, int pulses, bool wide,
                      const std::string& label, const std::string& segment, const std::string& area,
                      const std::string& path) {
  (void)frequencies;  // the layout carries ten
  const std::vector<uint8_t> stream = PackQzwStream(frames, version, scale, pulses, wide);
  std::string o = "; Kelvane QZW synthesis file\n";
  o += "; Generated from " + input_path + " by " + name_version + " at " + tc::GeneratedStamp("%H:%M:%S") + " on " +
       tc::GeneratedStamp("%m/%d/%y") + "\n";
  o += ";\n; Copyright (c) Quenlar\n";
  o += "\n\n    .PUBLIC  " + label + "\n\n";
  o += "\n .TYPE " + label + "(.NOCHECK)\n\n .RSEG " + segment + ", " + area + "\n\n\n";
  o += "\n" + label + ":\n";
  o += "\n.IF .NOT (.DEFINED _USE_QZW_)\n    .EXTRNN _USE_QZW_\n    DUMMY .SET _USE_QZW_\n.ENDIF\n";
  // Rows of eight bytes, each byte's columns from a table: the text's length
  // is known, so it is written in place.
  static const auto columns = [] {
    std::array<std::array<char, 3>, 256> t;
    for (unsigned v = 0; v < 256; ++v) {
      std::string c;
      tc::AppendThreeColumns(&c, v);
      // Each text must be exactly three characters: the row layout below counts on it, and a
      // longer one would overrun its entry.
      std::copy(c.begin(), c.end(), t[v].begin());
    }
    return t;
  }();
  static constexpr char kRow[] = "    .db1 ";
  constexpr size_t kRowLength = sizeof kRow - 1;
  const size_t m = stream.size(), rows = (m + 7) / 8;
  const size_t at = o.size();
  // Three columns a byte, a prefix a row, a separator before each byte but a row's first, and a
  // newline for each full row. Ten bytes take 30 + 18 + 16 + 1 = 65 characters.
  o.resize(at + 3 * m + kRowLength * rows + 2 * (m - rows) + m / 8);
  // Taken after the resize, which may move the text.
  char* p = o.data() + at;
  for (size_t k = 0; k < m; ++k) {
    if (k % 8 == 0) {
      std::memcpy(p, kRow, kRowLength);
      p += kRowLength;
    } else {
      *p++ = ',', *p++ = ' ';
    }
    std::memcpy(p, columns[stream[k]].data(), 3);
    p += 3;
    if (k % 8 == 7) *p++ = '\n';
  }
  // The leading newline also closes a last row of fewer than eight bytes, which got none in the
  // loop.
  o += "\n .end\n";
  if (!tc::WriteWholeFile(path, o)) return 0;
  return stream.size();
}

// Returns the number of frames. 0 means either that the file did not open, with `*out` left alone,
// or that its stream held no frames.
size_t ReadQzwSource(const std::string& path, QzwStream* out) {
  FILE* f = tc::OpenFile(path, "rb");
  if (!f) {
    std::printf("\nError: unable to open .mca file %s\n", path.c_str());
    std::fflush(stdout);
    return 0;
  }
  std::string text;
  char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  std::fclose(f);
  *out = ParseQzwStream(tc::synth::RowBytes(text, tc::synth::Carrier::kMca));
  return out->frames.size();
}

}  // namespace qzw
