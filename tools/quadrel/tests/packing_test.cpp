// Frame records through the parameter text and the bit packer, and back.
#include <cstdio>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "frame_record.h"
#include "packing.h"

namespace {

using qz::FrameRecord;
using qz::Settings;

/// Reads bit fields back, most significant bit first.
struct BitReader {
  // Held by reference, so the vector must outlive the reader. The position counts bits from the
  // start of the stream, and tests set it directly to skip a header.
  const std::vector<uint8_t>& b;
  size_t bit = 0;
  unsigned Get(int n) {
    unsigned v = 0;
    // The checked at() makes a stream that is too short throw instead of reading past its end. On
    // byte 192 (11000000), Get(2) returns 3.
    for (int i = 0; i < n; ++i, ++bit) v = v << 1 | ((b.at(bit / 8) >> (7 - bit % 8)) & 1);
    return v;
  }
};

/// Unpacks one frame by the layout of `s`; false at the end command.
bool Unpack(BitReader* br, const Settings& s, FrameRecord* r, bool* restart, int* ref, int adpcm_bytes) {
  *r = FrameRecord{};
  for (int sub = 3; sub >= 0; --sub) r->cls[sub] = static_cast<int>(br->Get(2));
  // Sub-block classes run from 0 to 2, so a 3 here can only be the end command. Its other six bits
  // have already been read by the loop above.
  if (r->cls[3] == 3) return false;  // 192
  const bool silent = !r->cls[0] && !r->cls[1] && !r->cls[2] && !r->cls[3];
  if (s.mode == qz::kQz) {
    r->ltp = s.ltp;
    r->pulses = s.pulses;
    // A silent QZ frame is its class byte alone, and the next coded lag after it must be absolute.
    if (silent) return *restart = true, true;
    const int w[10] = {3, 4, 3, 4, 4, 4, 4, 4, 3, 3};
    for (int i = 0; i < 10; ++i) r->lsf[i] = static_cast<int>(br->Get(w[i]));
    // Sub-blocks 0 and 2, and one that follows silence, carry a 7-bit lag that becomes the
    // reference. The others carry two bits for -2 to +1 around it and leave the reference alone:
    // with 40, the bits 11 give 41.
    auto ltp = [&](int sub) {
      if (sub == 0 || sub == 2 || *restart)
        *ref = r->lag[sub] = static_cast<int>(br->Get(7));
      else
        r->lag[sub] = *ref + static_cast<int>(br->Get(2)) - 2;
      r->ltp_gain[sub] = static_cast<int>(br->Get(7));
    };
    for (int sub = 0; sub < 4; ++sub) {
      if (r->cls[sub] == 0) {
        *restart = true;
        continue;
      }
      if (r->cls[sub] == 1) {
        r->noise_sign[sub] = static_cast<int>(br->Get(1));
        r->noise_gain[sub] = static_cast<int>(br->Get(4));
        r->noise_vec[sub] = static_cast<int>(br->Get(4));
        if (s.ltp) ltp(sub);
      } else {
        r->amp[sub] = static_cast<int>(br->Get(5));
        // The ratio takes ten bits without pulses, six with two or more, and is absent with
        // exactly one.
        if (s.pulses == 0) r->ratio[sub] = static_cast<int>(br->Get(10));
        if (s.pulses > 1) r->ratio[sub] = static_cast<int>(br->Get(6));
        for (int p = 0; p < s.pulses; ++p) {
          r->pos[sub][p] = static_cast<int>(br->Get(6));
          r->sign[sub][p] = static_cast<int>(br->Get(1));
        }
        // Without LTP, a flag bit tells whether a six-bit lag follows. If it is clear the lag
        // stays 0, which the round-trip test uses to spot a lag the stream left out.
        if (s.ltp)
          ltp(sub);
        else if (br->Get(1))
          r->lag[sub] = static_cast<int>(br->Get(6));
      }
      *restart = false;
    }
    return true;
  }
  if (s.mode == qz::kAdpcm) {
    // The layout has no length field for ADPCM data, so the caller passes in the byte count of the
    // record it packed.
    r->byte_count = silent ? 0 : adpcm_bytes;
    for (int i = 0; i < r->byte_count; ++i) r->bytes[i] = static_cast<uint8_t>(br->Get(8));
    return true;
  }
  for (int sub = 0; sub < 4; ++sub) {
    if (!r->cls[sub]) continue;
    for (int g = 0; g < 4; ++g) {
      int* c = r->codes[sub][g];
      if (s.mode == qz::kBits8) {
        for (int i = 0; i < 16; ++i) c[i] = static_cast<int>(br->Get(8));
        continue;
      }
      r->step[sub][g] = static_cast<int>(br->Get(4));
      if (s.mode == qz::kBits4) {
        for (int i = 0; i < 16; ++i) c[i] = static_cast<int>(br->Get(4));
        continue;
      }
      // After the step come the set index, a 4-bit first code and 15 narrower ones: 4+3+4+30 = 41
      // bits a group for kBits2, 4+2+4+45 = 55 for kBits3.
      r->set[sub][g] = static_cast<int>(br->Get(s.mode == qz::kBits2 ? 3 : 2));
      c[0] = static_cast<int>(br->Get(4));
      for (int i = 1; i < 16; ++i) c[i] = static_cast<int>(br->Get(s.mode == qz::kBits2 ? 2 : 3));
    }
  }
  return true;
}

/// A record with every field the layout of `s` carries set to something valid.
FrameRecord Random(std::mt19937& g, const Settings& s, int frame, bool silent) {
  auto u = [&](int n) { return static_cast<int>(g() % n); };
  FrameRecord r;
  r.frame = frame;
  // Stops at 2, because a 3 in the last sub-block would read back as the end command.
  for (int& c : r.cls) c = silent ? 0 : u(3);
  if (s.mode == qz::kQz) {
    r.ltp = s.ltp;
    r.pulses = s.pulses;
    const int w[10] = {3, 4, 3, 4, 4, 4, 4, 4, 3, 3};
    for (int i = 0; i < 10; ++i) r.lsf[i] = u(1 << w[i]);
  }
  for (int sub = 0; sub < 4; ++sub) {
    if (s.mode == qz::kQz) {
      if (r.cls[sub] == 0) continue;
      // Mirrors the lag rule in Unpack: where two bits carry the lag it must lie within -2 to +1
      // of the preceding one; elsewhere it is drawn from 14 to 126.
      const bool two_bit = (sub == 1 || sub == 3) && r.cls[sub - 1] != 0 && s.ltp;
      r.lag[sub] = two_bit ? r.lag[sub - 1] + u(4) - 2 : 14 + u(113);
      // Without LTP, a pulse sub-block gets either 0 to 39, which fits six bits, or 64 to 123,
      // which does not and so exercises the clear flag.
      if (!s.ltp) r.lag[sub] = r.cls[sub] == 2 && u(2) ? u(40) : 64 + u(60);
      if (s.ltp) r.ltp_gain[sub] = u(128);
      if (r.cls[sub] == 1) {
        r.noise_sign[sub] = u(2), r.noise_gain[sub] = u(16), r.noise_vec[sub] = u(16);
        if (!s.ltp) r.lag[sub] = 0;
      } else {
        r.amp[sub] = u(32);
        r.ratio[sub] = s.pulses == 0 ? u(1024) : s.pulses > 1 ? u(64) : 0;
        for (int p = 0; p < s.pulses; ++p) r.pos[sub][p] = u(64), r.sign[sub][p] = u(2);
      }
    } else if (s.mode == qz::kAdpcm) {
      r.byte_count = silent ? 0 : 1 + 4 * 37;
      for (int i = 0; i < r.byte_count; ++i) r.bytes[i] = static_cast<uint8_t>(u(256));
    } else if (r.cls[sub]) {
      for (int grp = 0; grp < 4; ++grp) {
        const int sym = s.mode == qz::kBits2 ? 4 : s.mode == qz::kBits3 ? 8 : 16;
        if (s.mode != qz::kBits8) r.step[sub][grp] = u(16);
        if (s.mode == qz::kBits2 || s.mode == qz::kBits3) r.set[sub][grp] = u(s.mode == qz::kBits2 ? 8 : 4);
        // The first code of a group has four bits even in the 2-bit and 3-bit modes, so it may
        // reach 15 where the later ones stop at 3 or 7.
        for (int i = 0; i < 16; ++i) r.codes[sub][grp][i] = s.mode == qz::kBits8 ? u(256) : i == 0 ? u(16) : u(sym);
      }
    }
  }
  return r;
}

bool SameFields(const FrameRecord& a, const FrameRecord& b) {
  // Only the frame number is not carried by the stream.
  FrameRecord x = a, y = b;
  x.frame = y.frame = 0;
  return x == y;
}

std::vector<Settings> EveryMode() {
  std::vector<Settings> v;
  for (int pulses : {0, 1, 2, 6, 7, 16})
    for (int ltp : {0, 1}) {
      Settings s;
      s.pulses = pulses, s.ltp = ltp;
      v.push_back(s);
    }
  for (int mode : {qz::kAdpcm, qz::kBits2, qz::kBits3, qz::kBits4, qz::kBits8}) {
    Settings s;
    s.mode = mode;
    v.push_back(s);
  }
  return v;
}

TEST(QuadrelPacking, RecordsOfEveryModeRoundTripThroughTextAndStream) {
  std::mt19937 g(7);
  for (const Settings& s : EveryMode()) {
    SCOPED_TRACE("mode " + std::to_string(s.mode) + " pulses " + std::to_string(s.pulses) + " ltp " +
                 std::to_string(s.ltp));
    std::vector<FrameRecord> recs;
    for (int f = 1; f <= 40; ++f) recs.push_back(Random(g, s, f, f % 7 == 0));
    FILE* t = std::tmpfile();
    for (const FrameRecord& r : recs) qz::WriteRecordText(t, s.mode, r);
    std::rewind(t);
    for (const FrameRecord& r : recs) {
      FrameRecord back;
      ASSERT_TRUE(qz::ReadRecordText(t, s.mode, &back));
      EXPECT_TRUE(back == r) << "text, frame " << r.frame;
    }
    FrameRecord none;
    EXPECT_FALSE(qz::ReadRecordText(t, s.mode, &none));
    // The stream is packed from the text just checked, so the file has to be read again from its
    // start.
    std::rewind(t);
    const std::vector<uint8_t> st = qz::PackStream(t, s, 1000);
    std::fclose(t);

    BitReader br{st};
    const size_t head = s.mode == qz::kQz ? 7 : 6;
    br.bit = head * 8;
    bool restart = true;
    int ref = 0;
    for (const FrameRecord& r : recs) {
      FrameRecord back;
      ASSERT_TRUE(Unpack(&br, s, &back, &restart, &ref, r.byte_count)) << r.frame;
      if (s.mode != qz::kQz) back.ltp = back.pulses = 0;
      if (s.mode == qz::kQz) {
        // Lags the layout does not carry, and LSF indices of silent frames.
        for (int sub = 0; sub < 4; ++sub)
          if (!s.ltp && back.lag[sub] == 0) back.lag[sub] = r.lag[sub];
        if (!r.cls[0] && !r.cls[1] && !r.cls[2] && !r.cls[3]) std::memcpy(back.lsf, r.lsf, sizeof r.lsf);
      }
      EXPECT_TRUE(SameFields(back, r)) << "stream, frame " << r.frame;
    }
    FrameRecord end;
    EXPECT_FALSE(Unpack(&br, s, &end, &restart, &ref, 0));
    // Unpack reads frames back to back without byte alignment, so the end command may finish
    // inside a byte. Rounding up counts that padded byte.
    EXPECT_EQ((br.bit + 7) / 8, st.size()) << "the end command closes the stream";
  }
}

TEST(QuadrelPacking, HeaderGainAndBitBudget) {
  EXPECT_EQ(qz::GainWord(0, 1.0), 65535);
  // 32767 / 100 * 256 is about 83884, too large for 16 bits, so the word is held at 65535.
  EXPECT_EQ(qz::GainWord(100, 1.0), 65535);
  EXPECT_EQ(qz::GainWord(32767, 1.0), 256);
  EXPECT_EQ(qz::GainWord(16384, 0.5), 256);  // 32767/16384*128 = 255.99 rounds up

  // A recording silent throughout: header, one zero byte a frame, end command.
  Settings s;
  FILE* t = std::tmpfile();
  FrameRecord r;
  r.ltp = 1, r.pulses = 6;
  for (int f = 1; f <= 3; ++f) r.frame = f, qz::WriteRecordText(t, s.mode, r);
  std::rewind(t);
  EXPECT_EQ(qz::PackStream(t, s, 0), (std::vector<uint8_t>{7, 255, 255, 198, 204, 212, 205, 0, 0, 0, 192}));
  std::fclose(t);

  // Bits of one QZ frame against the budget: 8 + 36 + per sub-block.
  struct Budget {
    int pulses, ltp, cls[4], lag;
    size_t bits;
  };
  // First case: a pulse sub-block takes 5 + 6 + 6*7 + 7 = 60 bits and a noise one 9, so 44 + 60 +
  // 9 + 0 + 60 = 173. In the second, lag 70 does not fit six bits and only the flag bit is spent.
  const Budget cases[] = {
      {6, 0, {2, 1, 0, 2}, 20, 8 + 36 + (5 + 6 + 42 + 7) + 9 + 0 + (5 + 6 + 42 + 7)},
      {6, 0, {2, 2, 2, 2}, 70, 8 + 36 + 4 * (5 + 6 + 42 + 1)},
      {0, 0, {2, 2, 1, 1}, 30, 8 + 36 + 2 * (5 + 10 + 7) + 2 * 9},
      {1, 0, {2, 0, 0, 0}, 30, 8 + 36 + (5 + 7 + 7)},
      {4, 1, {2, 2, 1, 1}, 30, 8 + 36 + (5 + 6 + 28 + 14) + (5 + 6 + 28 + 9) + (9 + 14) + (9 + 9)},
  };
  for (const Budget& b : cases) {
    Settings bs;
    bs.pulses = b.pulses, bs.ltp = b.ltp;
    FrameRecord fr;
    fr.pulses = b.pulses, fr.ltp = b.ltp;
    for (int i = 0; i < 4; ++i) fr.cls[i] = b.cls[i], fr.lag[i] = b.lag;
    std::vector<uint8_t> out;
    qz::BitWriter w{&out};
    bool restart = true;
    int ref = 0;
    qz::PackFrame(&w, bs, fr, &restart, &ref);
    // Whole bytes plus the used part of the pending one. Nothing is flushed before this, so
    // padding does not enter the count.
    EXPECT_EQ(out.size() * 8 + (8 - w.free_bits), b.bits) << b.pulses << " " << b.ltp;
  }
}

TEST(QuadrelPacking, StreamStopsAfterTheFrameThatCrossesTheLimit) {
  Settings s;
  s.mode = qz::kBits8;
  FrameRecord loud;
  for (int& c : loud.cls) c = 2;
  for (auto& sub : loud.codes)
    for (auto& g : sub)
      for (int& c : g) c = 0x5a;
  long fed = 0;
  testing::internal::CaptureStderr();
  // The source returns true on every call, so only the size limit can end this stream.
  const std::vector<uint8_t> st = qz::PackStream(
      [&](FrameRecord* r) {
        *r = loud;
        r->frame = static_cast<int>(++fed);
        return true;
      },
      s, 1000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n***FILE TOO BIG, TRUNCATING ***\n");
  const long frame = 1 + 4 * 4 * 16;  // classes byte and 256 samples
  // Division rounded up: the fewest whole frames that, with the 6-byte header, reach the limit. If
  // the limit were 1000, (994 + 256) / 257 would give 4 frames and 1034 bytes.
  const long want = (qz::kStreamLimit - 6 + frame - 1) / frame;
  EXPECT_EQ(fed, want);
  ASSERT_EQ(st.size(), 6 + want * frame + 1);
  EXPECT_GE(st.size() - 1, qz::kStreamLimit);
  EXPECT_EQ(st[st.size() - 2], 0x5a);
  EXPECT_EQ(st.back(), 192);
}

TEST(QuadrelPacking, LagOutsideTwoBitsIsReportedAndWrittenAsZero) {
  Settings s;
  FrameRecord r;
  r.ltp = 1, r.pulses = 1;
  r.cls[0] = r.cls[1] = 1;
  r.lag[0] = 40, r.lag[1] = 42;  // two above the reference: does not fit
  std::vector<uint8_t> out;
  qz::BitWriter w{&out};
  bool restart = true;
  int ref = 0;
  testing::internal::CaptureStdout();
  qz::PackFrame(&w, s, r, &restart, &ref);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nError: LTP lag value cannot be coded into two bits!\n");
  w.Flush();
  BitReader br{out};
  // Skips classes, LSF indices, the first noise sub-block with its 7-bit lag and 7-bit gain, and
  // the second one's noise fields, landing on its two lag bits. An offset of +2 would need the
  // value 4 there.
  br.bit = 8 + 36 + 9 + 14 + 9;
  EXPECT_EQ(br.Get(2), 0u);
}

}  // namespace
