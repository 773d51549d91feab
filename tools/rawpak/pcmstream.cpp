/*
 * Converts between frame records and the byte stream, and between that stream and its binary or
 * text files. Writing builds the bytes once and then wraps them for the chosen carrier. Reading
 * runs the other way: CarrierReader hands out single bytes whatever the carrier, and LoadPcmInput
 * sorts them into commands and frames. Frames carry no length, so their size follows from the
 * codes and the settings read before them; commands must therefore precede the first frame.
 */
#include "pcmstream.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "toolscommon/paths.h"
#include "toolscommon/timestamp.h"

namespace rawpak {

namespace synth = tc::synth;

// The de-emphasis and bit-width commands are always written. The u-law, frame-size and rate
// commands appear only when set, because the reader starts with these flags off and has no command
// to clear them.
std::vector<uint8_t> BuildPcmStream(const std::vector<FrameRecord>& frames, const StreamSettings& s) {
  std::vector<uint8_t> stream;
  synth::BeginStream(stream, synth::kLeadPcm, s.gain);
  stream.push_back(static_cast<uint8_t>(synth::kDeemphasis0 + s.deemphasis));
  stream.push_back(s.bits == 4 ? synth::kAdpcm4 : synth::kPcm8);
  if (s.ulaw) stream.push_back(synth::kUlaw);
  if (s.short_frames) stream.push_back(synth::kShortFrames);
  if (s.rate16k) stream.push_back(synth::kRate16k);
  for (const FrameRecord& rec : frames) {
    stream.push_back(synth::PackCodeByte(rec.codes));
    // Only byte_count bytes are valid; the 8-bit coders size data for a full frame even when
    // sub-blocks are silent.
    stream.insert(stream.end(), rec.data.begin(), rec.data.begin() + rec.byte_count);
  }
  synth::EndStream(stream, true);
  return stream;
}

namespace {

// The format must hold exactly one %s and no other conversion. The buffer always suffices, as the
// text replaces those two characters.
std::string Format(const char* fmt, const std::string& a) {
  std::string out(std::strlen(fmt) + a.size() + 1, '\0');
  int n = std::snprintf(out.data(), out.size(), fmt, a.c_str());
  out.resize(static_cast<size_t>(n));
  return out;
}

constexpr const char* kMakerLine = "Copyright Quenlar";

}  // namespace

size_t WriteStreamFile(const std::vector<uint8_t>& stream, const std::string& path) {
  return tc::WriteWholeFile(path, synth::CarrierText(synth::Carrier::kQzb, stream)) ? stream.size() : 0;
}

// The head depends on the carrier: a C array uses only the label, chip assembler also the segment
// and area, and GNU-style source the pointer flag as well. The result counts stream bytes, not the
// length of the text written.
size_t WritePcmSource(const std::vector<uint8_t>& stream, const SourceHeader& h, synth::Carrier kind,
                      const std::string& path) {
  std::string generated = "Generated from " + h.input_path + " by " + h.banner + " at " +
                          tc::GeneratedStamp("%H:%M:%S") + " on " + tc::GeneratedStamp("%m/%d/%y") + "\n";
  std::string rows = synth::CarrierText(kind, stream);
  std::string text;
  if (kind == synth::Carrier::kMca) {
    text = "; Kelvane QZ PCM synthesis file\n; " + generated + ";\n; " + kMakerLine + "\n\n";
    text += Format("\n    .PUBLIC  %s\n", h.label) + "\n";
    text += Format("\n .TYPE %s(.NOCHECK)\n", h.label);
    text += "\n .RSEG " + h.segment + ", " + h.area + "\n\n\n";
    text += Format("\n%s:\n", h.label);
    text += "\n.IF .NOT (.DEFINED _USE_PCM_)\n    .EXTRNN _USE_PCM_\n    DUMMY .SET _USE_PCM_\n.ENDIF\n";
    text += rows + "\n .end\n";
  } else {
    text = "/*\nKelvane QZ PCM synthesis file\n" + generated + "\n" + kMakerLine + "\n*/\n\n";
    if (kind == synth::Carrier::kCArray) {
      text += Format("const unsigned short %s[] = {\n", h.label) + rows + "\n};\n";
    } else {
      text += synth::GnuAsLabel(h.label, h.segment, h.area, h.pointer) + rows + "\n";
    }
  }
  return tc::WriteWholeFile(path, text) ? stream.size() : 0;
}

namespace {

/// Gives back a stream's bytes from any carrier, 8 bits at a time; 0xFF past the end.
class CarrierReader {
 public:
  // Keeps a reference, so the stream has to outlive the reader.
  CarrierReader(std::ifstream& in, synth::Carrier kind) : in_(in), kind_(kind) {}

  // Hands out the high byte of a word first: the number 2100 is 0x0834 and yields 8, then 0x34.
  uint8_t Next() {
    if (bits_ == 0) Refill();
    bits_ -= 8;
    return static_cast<uint8_t>(reservoir_ >> bits_);
  }

  /// Skips lines up to and including the first that holds "{".
  void SkipToBrace() {
    // The rest of the line with the brace is dropped too, so the numbers must start on a later
    // line. Skipping matters because the comment head holds digits, such as the time, that would
    // otherwise be read as data.
    std::string line;
    while (std::getline(in_, line))
      if (line.find('{') != std::string::npos) return;
  }

 private:
  void Refill() {
    if (kind_ == synth::Carrier::kQzb) {
      // Each byte is tested for end of file by itself, so a file of odd length still delivers its
      // last byte, followed by 0xFF.
      int hi = in_.get();
      int lo = in_.get();
      reservoir_ = static_cast<uint16_t>((hi < 0 ? 0xFF : hi) << 8 | (lo < 0 ? 0xFF : lo));
      bits_ = 16;
      return;
    }
    unsigned long value = 0;
    bool found = NextNumber(&value);
    if (kind_ == synth::Carrier::kMca) {
      // A .db1 number is one byte, whereas the other text carriers pack two into each number.
      reservoir_ = found ? value & 0xFF : 0xFF;
      bits_ = 8;
    } else {
      reservoir_ = found ? value & 0xFFFF : 0xFFFF;
      bits_ = 16;
    }
  }

  static bool IsSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n'; }

  // The next token that begins with a digit, from the lines the carrier keeps
  // its rows on (rows of .db1 or .word; any line of a C array).
  bool NextNumber(unsigned long* value) {
    // line_ and pos_ survive between calls, so each call resumes behind the last number. Tokens
    // that do not begin with a digit, such as the row directive itself, are passed over.
    for (;;) {
      while (pos_ < line_.size()) {
        while (pos_ < line_.size() && IsSeparator(line_[pos_])) ++pos_;
        size_t start = pos_;
        while (pos_ < line_.size() && !IsSeparator(line_[pos_])) ++pos_;
        if (start < pos_ && std::isdigit(static_cast<unsigned char>(line_[start]))) {
          *value = std::strtoul(line_.c_str() + start, nullptr, 10);
          return true;
        }
      }
      if (!std::getline(in_, line_)) return false;
      pos_ = 0;
      if (kind_ == synth::Carrier::kCArray) continue;
      const char* row = kind_ == synth::Carrier::kMca ? ".db1" : ".word";
      while (pos_ < line_.size() && IsSeparator(line_[pos_])) ++pos_;
      size_t start = pos_;
      while (pos_ < line_.size() && !IsSeparator(line_[pos_])) ++pos_;
      std::string first = line_.substr(start, pos_ - start);
      for (char& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Any other line counts as used up, which keeps digits in comments and labels out of the
      // data.
      if (first != row) pos_ = line_.size();
    }
  }

  std::ifstream& in_;
  synth::Carrier kind_;
  uint16_t reservoir_ = 0;
  int bits_ = 0;
  std::string line_;
  size_t pos_ = 0;
};

// Reads one frame's data bytes in the layout its settings give. A stream that
// ends inside the frame reads 0xFF bytes and then stops at the broken marker.
void ReadFrame(CarrierReader& r, const StreamSettings& s, uint8_t code, FrameRecord* rec) {
  // In 4-bit frames one predictor byte precedes the first coded sub-block. A 6-byte header, which
  // stands for two samples, opens the first coded sub-block and each one after a silence; the
  // other samples take half a byte. With 256 samples and codes 1 1 1 1 that is 1 + 6 + 31 + 3 * 32
  // = 134 bytes, and with 1 0 1 0 it is 1 + 2 * 37 = 75.
  int m = s.FrameSize() / 4;
  synth::UnpackCodeByte(code, rec->codes);
  rec->data.clear();
  bool header_due = true;
  bool predictor_read = false;
  for (int q = 0; q < 4; ++q) {
    if (rec->codes[q] == 0) {
      header_due = true;
      continue;
    }
    int bytes = m;
    if (s.bits == 4) {
      if (!predictor_read) {
        rec->data.push_back(r.Next());
        predictor_read = true;
      }
      int samples = m;
      if (header_due) {
        for (int i = 0; i < 6; ++i) rec->data.push_back(r.Next());
        header_due = false;
        samples -= 2;
      }
      bytes = samples / 2;
    }
    for (int i = 0; i < bytes; ++i) rec->data.push_back(r.Next());
  }
  rec->byte_count = static_cast<int>(rec->data.size());
}

}  // namespace

size_t LoadPcmInput(const std::string& path, synth::Carrier kind, std::vector<FrameRecord>* frames,
                    StreamSettings* settings, std::string* err) {
  // An empty err together with a result of 0 tells the caller that the file opened but its content
  // was refused.
  err->clear();
  frames->clear();
  std::ifstream in(tc::NativePath(path), std::ios::binary);
  if (!in) {
    *err = "\nError: unable to open input file " + path + "\n";
    return 0;
  }
  CarrierReader r(in, kind);
  if (kind == synth::Carrier::kCArray) r.SkipToBrace();
  StreamSettings s;
  r.Next();  // lead byte: every PCM stream is read alike
  // The low byte comes first: 700 is stored as 0xBC, 0x02. Separate statements fix the order of
  // the two reads.
  uint8_t gain_lo = r.Next();
  uint8_t gain_hi = r.Next();
  s.gain = static_cast<uint16_t>(gain_hi << 8 | gain_lo);
  for (;;) {
    uint8_t b = r.Next();
    if (b == synth::kEnd) break;
    // A stream cut short ends up here, since the reader supplies 0xFF past the end. *settings is
    // left untouched and *frames may hold the frames read so far, so callers must go by the
    // returned count.
    if (b == synth::kBroken) return 0;
    if (!synth::IsCommand(b)) {
      frames->emplace_back();
      ReadFrame(r, s, b, &frames->back());
      continue;
    }
    // Kept for comparison, so that a command repeating the current setting is accepted between
    // frames. A change of de-emphasis is accepted there too, and the last value then applies to
    // the whole sound.
    StreamSettings before = s;
    switch (b) {
      case synth::kDeemphasis0: case synth::kDeemphasis0 + 1: case synth::kDeemphasis0 + 2:
        s.deemphasis = b - synth::kDeemphasis0; break;
      case synth::kPcm8: s.bits = 8; break;
      case synth::kAdpcm4: s.bits = 4; break;
      case synth::kUlaw: s.ulaw = true; break;
      case synth::kShortFrames: s.short_frames = true; break;
      case synth::kRate16k: s.rate16k = true; break;
      default: break;  // commands of other kinds
    }
    // Frames of one stream share one layout: a coding change after the first
    // frame can only come from a broken stream.
    bool layout_changed = s.bits != before.bits || s.ulaw != before.ulaw || s.rate16k != before.rate16k ||
                          s.short_frames != before.short_frames;
    if (layout_changed && !frames->empty()) {
      frames->clear();
      return 0;
    }
  }
  *settings = s;
  return frames->size();
}

}  // namespace rawpak
