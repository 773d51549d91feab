/*
 * Turns QZL records into a packed bit stream printed as .db1 rows, and reads such rows back.
 * PackStream fills the bytes through BitWriter, and WriteVqSource wraps them in assembler text.
 * ReadVqSource pulls bits through SourceBits and ReadFrame in two passes over one file, counting
 * first and storing second. Frames carry no length or marker, so writer and reader must keep the
 * same field order and widths.
 */
#include "stream.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolscommon/format.h"
#include "toolscommon/paths.h"
#include "toolscommon/synthstream.h"
#include "toolscommon/timestamp.h"

namespace qzl {
namespace {

// Fills bytes from the top bit down. Up to seven bits wait in cur_, so Flush has to follow the
// last Put.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
  // Takes the low `bits` bits of value; higher ones are dropped, so Put(130, 7) writes 2.
  void Put(unsigned value, int bits) {
    for (int b = bits - 1; b >= 0; --b) {
      cur_ = static_cast<uint8_t>(cur_ << 1 | ((value >> b) & 1));
      if (++fill_ == 8) {
        out_->push_back(cur_);
        cur_ = 0;
        fill_ = 0;
      }
    }
  }
  void Flush() {
    if (fill_) Put(0, 8 - fill_);
  }

 private:
  std::vector<uint8_t>* out_;
  uint8_t cur_ = 0;
  int fill_ = 0;
};

bool HasPitch(const QzlRecord& r) { return r.gain != 0 && r.voicing != 0; }

// Bytes of the ".db1" rows of a source; past the end every byte reads as 255.
class SourceBits {
 public:
  explicit SourceBits(FILE* f) : f_(f) {}
  unsigned Get(int bits) {
    unsigned v = 0;
    for (int i = 0; i < bits; ++i) {
      if (left_ == 0) {
        byte_ = NextByte();
        left_ = 8;
      }
      --left_;
      v = v << 1 | ((byte_ >> left_) & 1);
    }
    return v;
  }
  // Drops buffered bytes and the unread bits of byte_ too; otherwise the second pass would begin
  // with leftovers of the first.
  void Rewind() {
    std::rewind(f_);
    pending_.clear();
    at_ = 0;
    left_ = 0;
  }

 private:
  uint8_t NextByte() {
    // Loops because comments, labels and rows without numbers leave pending_ empty.
    while (at_ == pending_.size()) {
      pending_.clear();
      at_ = 0;
      if (!std::fgets(buf_, sizeof buf_, f_)) return tc::synth::kBroken;
      char* tok = std::strtok(buf_, " ,\t\r\n");
      if (!tok || strcasecmp(tok, ".db1") != 0) continue;
      while ((tok = std::strtok(nullptr, " ,\t\r\n")))
        if (std::isdigit(static_cast<unsigned char>(tok[0])))
          pending_.push_back(static_cast<uint8_t>(std::strtoul(tok, nullptr, 10)));
    }
    return pending_[at_++];
  }

  FILE* f_;
  char buf_[255];
  std::vector<uint8_t> pending_;
  size_t at_ = 0;
  uint8_t byte_ = 0;
  int left_ = 0;
};

// Reads one frame from its head on; false at the end mark.
bool ReadFrame(SourceBits& in, QzlRecord* r) {
  const unsigned head = in.Get(8);
  if (tc::synth::IsCommand(static_cast<uint8_t>(head))) return false;
  *r = QzlRecord{};
  // Head 107 splits into gain 11 and voicing 3, as 3 * 32 + 11 = 107.
  r->gain = static_cast<uint8_t>(head % 32);
  r->voicing = static_cast<uint8_t>(head / 32);
  if (r->gain == 0) return true;
  if (r->voicing) r->pitch = static_cast<uint8_t>(in.Get(7));
  r->index[0] = static_cast<uint8_t>(in.Get(7));
  r->index[1] = static_cast<uint8_t>(in.Get(7));
  if (r->voicing) {
    r->index[2] = static_cast<uint8_t>(in.Get(6));
    r->index[3] = static_cast<uint8_t>(in.Get(6));
  }
  return true;
}

}  // namespace

std::vector<uint8_t> PackStream(const std::vector<QzlRecord>& records, uint8_t version, uint16_t scale) {
  std::vector<uint8_t> out;
  BitWriter w(&out);
  w.Put(version, 8);
  w.Put(scale & 255, 8);
  w.Put(scale >> 8, 8);
  w.Put(kQzlCommand, 8);
  for (const QzlRecord& r : records) {
    // A silent frame is a zero head whatever its voicing, because ReadFrame stops after a head
    // with gain 0.
    if (r.gain == 0) {
      w.Put(0, 8);
      continue;
    }
    // Gain must stay below 32, or it would spill into the voicing bits.
    w.Put(r.gain + 32u * r.voicing, 8);
    if (HasPitch(r)) w.Put(r.pitch, 7);
    w.Put(r.index[0], 7);
    w.Put(r.index[1], 7);
    if (HasPitch(r)) {
      w.Put(r.index[2], 6);
      w.Put(r.index[3], 6);
    }
  }
  w.Put(tc::synth::kEnd, 8);
  w.Flush();
  return out;
}

size_t WriteVqSource(const std::vector<QzlRecord>& records, uint8_t version, uint16_t scale,
                     const SourceNames& names, const std::string& path) {
  const std::vector<uint8_t> bytes = PackStream(records, version, scale);
  std::string o = "; Kelvane QZL synthesis file\n";
  o += "; Generated from " + names.input + " by " + names.version + " at " + tc::GeneratedStamp("%H:%M:%S") +
       " on " + tc::GeneratedStamp("%m/%d/%y") + "\n";
  o += ";\n; Copyright (c) Quenlar\n";
  o += "\n\n    .PUBLIC  " + names.label + "\n\n";
  o += "\n .TYPE " + names.label + "(.NOCHECK)\n\n .RSEG " + names.segment + ", " + names.area + "\n\n\n";
  o += "\n" + names.label + ":\n";
  o += "\n.IF .NOT (.DEFINED _USE_QZL_)\n    .EXTRNN _USE_QZL_\n    DUMMY .SET _USE_QZL_\n.ENDIF\n";
  // A full row takes 48 characters for 8 bytes, hence 6 per byte; the 16 covers a short last row
  // and the closing lines.
  o.reserve(o.size() + 6 * bytes.size() + 16);
  for (size_t k = 0; k < bytes.size(); ++k) {
    o += k % 8 == 0 ? "    .db1 " : ", ";
    tc::AppendThreeColumns(&o, bytes[k]);
    if (k % 8 == 7) o += '\n';
  }
  o += "\n .end\n";
  // Zero can only mean failure: header and end byte alone make 5 bytes.
  return tc::WriteWholeFile(path, o) ? bytes.size() : 0;
}

bool ReadVqSource(const std::string& path, std::vector<QzlRecord>* records, uint16_t* scale, std::string* err) {
  records->clear();
  FILE* f = tc::OpenFile(path, "r");
  if (!f) {
    *err = "\nError: unable to open .mca file " + path + "\n";
    return false;
  }
  SourceBits in(f);
  std::printf("version id = %u\n", in.Get(8));
  // The low byte comes first: 44 then 1 gives 300.
  const unsigned lo = in.Get(8), hi = in.Get(8);
  *scale = static_cast<uint16_t>(hi * 256 + lo);
  std::printf("scale factor = %u\n", *scale);
  in.Get(8);
  QzlRecord r;
  size_t count = 0;
  while (ReadFrame(in, &r)) ++count;
  std::printf("num frames = %zu\n", count);
  if (count) {
    // The second pass starts at the top of the file, so the 32 header bits are skipped again.
    in.Rewind();
    in.Get(32);
    for (size_t i = 0; i < count && ReadFrame(in, &r); ++i) records->push_back(r);
  }
  std::fclose(f);
  if (records->empty()) {
    *err = "\nError: no QZL frames in .mca file " + path + "\n";
    return false;
  }
  return true;
}

}  // namespace qzl
