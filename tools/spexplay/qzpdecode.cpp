/*
 * Turns a stream file into 16-bit samples. ReadStreamWords must succeed first, because ReadHeader
 * looks at words 0 and 1 without checking that they exist; DecodeFrames then unpacks the remaining
 * words into bytes and decodes them. It works out each frame's length with BitReader before Speex
 * is given the bytes, so sub-modes and cut frames are sorted out beforehand. Whatever ends the
 * decoding is only recorded in Decoded, and CheckDecoded decides whether it counts as an error.
 */
#include "qzpdecode.h"

#include <speex/speex.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "toolscommon/paths.h"

namespace spexplay {

namespace {

// One Speex wideband frame, 20 ms at 16 kHz; the decoder fills this many samples per call.
constexpr int kFrameSamples = 320;

bool IsSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n'; }

/// Reads bits most significant first and never beyond the end of its bytes.
class BitReader {
 public:
  explicit BitReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  size_t Position() const { return pos_; }
  // Cannot wrap, because Skip holds `pos_` at the end of the bytes.
  size_t Remaining() const { return bytes_.size() * 8 - pos_; }

  /// `count` bits at `offset` bits ahead; call only when they are there.
  unsigned Peek(size_t offset, int count) const {
    unsigned v = 0;
    for (int i = 0; i < count; ++i) {
      size_t bit = pos_ + offset + static_cast<size_t>(i);
      // Bit 0 of a byte is its top bit: offset 0 shifts by 7, offset 7 by 0.
      v = v << 1 | ((bytes_[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return v;
  }

  void Skip(size_t count) { pos_ = std::min(pos_ + count, bytes_.size() * 8); }
  // From bit 556 this skips 4 to reach 560. The outer remainder makes it 0, not 8, when already on
  // a byte.
  void AlignToByte() { Skip((8 - pos_ % 8) % 8); }
  // Rounds down to a whole byte, so it is exact only after AlignToByte.
  const uint8_t* Here() const { return bytes_.data() + pos_ / 8; }

 private:
  // Held by reference: the vector must outlive the reader.
  const std::vector<uint8_t>& bytes_;
  size_t pos_ = 0;
};

// Bits of one layer in a sub-mode, its mode bits included; -1 for none.
int LayerBits(const SpeexMode* mode, int submode) {
  // The query uses one variable both ways: the sub-mode goes in and its bit count comes out.
  int bits = submode;
  if (speex_mode_query(mode, SPEEX_SUBMODE_BITS_PER_FRAME, &bits) != 0) return -1;
  return bits;
}

/// One wideband decoder for a run.
struct Decoder {
  void* state;
  SpeexBits bits;
  Decoder() : state(speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB))) {
    speex_bits_init(&bits);
    // The published decoder as the library ships it, perceptual enhancement on.
    int enhance = 1;
    speex_decoder_ctl(state, SPEEX_SET_ENH, &enhance);
  }
  ~Decoder() {
    speex_bits_destroy(&bits);
    speex_decoder_destroy(state);
  }
  // A copy would free the same decoder state and bit buffer twice.
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
};

}  // namespace

bool ReadStreamWords(const std::string& path, bool source, std::vector<uint16_t>* words, std::string* err) {
  words->clear();
  // Binary mode keeps the words of a .qzb unchanged; the CR this may leave in a source line is a
  // separator.
  std::ifstream in(tc::NativePath(path), std::ios::binary);
  if (!in) {
    *err = "\nError: unable to open input file " + path + "\n";
    return false;
  }
  if (source) {
    std::string line;
    while (std::getline(in, line)) {
      size_t at = line.find(".word");
      if (at == std::string::npos) continue;
      for (size_t pos = at + 5; pos < line.size();) {
        while (pos < line.size() && IsSeparator(line[pos])) ++pos;
        size_t start = pos;
        while (pos < line.size() && !IsSeparator(line[pos])) ++pos;
        // False only when the line ends in separators, where no token follows.
        if (start < pos)
          words->push_back(static_cast<uint16_t>(std::strtol(line.substr(start, pos - start).c_str(), nullptr, 10)));
      }
    }
  } else {
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Low byte first, so 00 08 gives 0x0800; an odd last byte is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) words->push_back(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
  }
  // Fewer than two words cannot hold the header that ReadHeader indexes.
  if (words->size() < 2) {
    *err = "\nError: empty or bad format input file: " + path + "\n";
    return false;
  }
  return true;
}

bool ReadHeader(const std::vector<uint16_t>& words, int16_t* gain, std::string* err) {
  // The words hold the stream's bytes high half first: 8, gain low, gain high, 224.
  int version = words[0] >> 8;
  if (version != 8) {
    *err = "\nError: file version number is " + std::to_string(version) + ", expected 8\n";
    return false;
  }
  if ((words[1] & 0xFF) != 224) {
    *err = "\nError: file does not to be an QZP file\n";
    return false;
  }
  *gain = static_cast<int16_t>((words[1] & 0xFF00) | (words[0] & 0xFF));
  return true;
}

Decoded DecodeFrames(const std::vector<uint16_t>& words, int16_t gain) {
  std::vector<uint8_t> bytes;
  // Starts behind the two header words and sends the high half first, the order in which the
  // packets were packed.
  for (size_t i = 2; i < words.size(); ++i) {
    bytes.push_back(static_cast<uint8_t>(words[i] >> 8));
    bytes.push_back(static_cast<uint8_t>(words[i] & 0xFF));
  }
  const SpeexMode* nb = speex_lib_get_mode(SPEEX_MODEID_NB);
  const SpeexMode* wb = speex_lib_get_mode(SPEEX_MODEID_WB);
  Decoder dec;
  BitReader r(bytes);
  Decoded d;
  spx_int16_t frame[kFrameSamples];
  // Returns everything decoded so far, whatever the reason for stopping.
  auto stop = [&d](Stop why, int mode = 0) {
    d.stop = why;
    d.mode = mode;
    return d;
  };
  for (;;) {
    // Counted before any test, so the number names the frame that stopped decoding; silent frames
    // count too.
    ++d.frame;
    // Low band: a 1 where a frame should begin is the end mark.
    if (r.Remaining() == 0) return stop(Stop::EndOfData);
    // The low band of a frame begins with a 0 bit, so a single bit tells it from the end byte FF.
    if (r.Peek(0, 1) == 1) return stop(Stop::EndMark);
    // Five bits are the leading 0 and the four mode bits read next.
    if (r.Remaining() < 5) return stop(Stop::CutShort);
    int low_mode = static_cast<int>(r.Peek(1, 4));
    if (low_mode == 1 || low_mode > 6) return stop(Stop::LowMode, low_mode);
    int low_bits = LayerBits(nb, low_mode);
    if (low_bits < 0) return stop(Stop::Undecodable);
    // High band: its wideband bit must be set, else the frame is narrow-band only.
    if (r.Remaining() < static_cast<size_t>(low_bits) + 4) return stop(Stop::CutShort);
    // The 4 bits asked for beyond the low band are this flag and the three mode bits after it.
    if (r.Peek(static_cast<size_t>(low_bits), 1) == 0) return stop(Stop::NarrowBand);
    int high_mode = static_cast<int>(r.Peek(static_cast<size_t>(low_bits) + 1, 3));
    if (high_mode == 1 || high_mode > 3) return stop(Stop::HighMode, high_mode);
    int high_bits = LayerBits(wb, high_mode);
    if (high_bits < 0) return stop(Stop::Undecodable);
    // Each count includes its own mode bits, so the sum is the whole frame: 364 + 192 = 556 for
    // sub-modes 6 and 3.
    size_t frame_bits = static_cast<size_t>(low_bits + high_bits);
    if (r.Remaining() < frame_bits) return stop(Stop::CutShort);  // keep what was decoded

    int frame_bytes = static_cast<int>((frame_bits + 7) / 8);
    // Only this frame's bytes are handed over, 70 for 556 bits, so the decoder cannot run on into
    // the next packet.
    speex_bits_read_from(&dec.bits, reinterpret_cast<const char*>(r.Here()), frame_bytes);
    if (speex_decode_int(dec.state, &dec.bits, frame) != 0) return stop(Stop::Undecodable);
    // Moves by the length worked out above, not by what the decoder used. A silent frame of 5 + 4
    // bits thus takes two bytes.
    r.Skip(frame_bits);
    r.AlignToByte();
    // Silent sub-modes keep the decoder in step but give no output.
    if (low_mode == 0 || high_mode == 0) continue;
    // Two 16-bit factors give at most 2^30, which fits an int. At gain 512 a sample of 20000
    // becomes 40000 and is clipped to 32767.
    for (spx_int16_t s : frame)
      d.samples.push_back(static_cast<int16_t>(std::clamp((s * gain) >> 8, -32768, 32767)));
  }
}

bool CheckDecoded(const Decoded& d, std::string* err) {
  // A stop after some samples is accepted, and so is a stream with no frames at all, which gives
  // an empty result.
  if (!d.samples.empty() || d.stop == Stop::EndMark || d.stop == Stop::EndOfData) return true;
  std::string why;
  // EndMark and EndOfData have returned already, so the default is left with Undecodable.
  switch (d.stop) {
    case Stop::LowMode:
      why = "uses low-band sub-mode " + std::to_string(d.mode) + ", which the chip does not play (it plays 2 to 6)";
      break;
    case Stop::NarrowBand: why = "is narrow-band only (the chip plays wideband Speex)"; break;
    case Stop::HighMode:
      why = "uses high-band sub-mode " + std::to_string(d.mode) + ", which the chip does not play (it plays 2 and 3)";
      break;
    case Stop::CutShort: why = "is cut short by the end of the stream"; break;
    default: why = "cannot be decoded"; break;
  }
  *err = "\nError: nothing to play: frame " + std::to_string(d.frame) + " " + why + "\n";
  return false;
}

}  // namespace spexplay
