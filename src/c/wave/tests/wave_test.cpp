// Wave library: file formats against sox, G.711, rate conversion against a
// numpy model of the converter, damaged files.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "adpcm.h"
#include "g711.h"
#include "shortpack.h"
#include "shorten.h"
#include "harness.h"
#include "rate.h"
#include "wavfix.h"
#include "waveio.h"
#include "xmalloc.h"

namespace {

// Checks the wave library against outside references: sox for file formats and codecs, Python
// models for G.721 and rate conversion, and small encoders or byte strings built here for shorten,
// shortpack and broken files. ReadFile and Write wrap the file layer, turning its C results into
// values that compare directly, with errors as text. Most tests write inputs into a temporary
// directory, run the library and the reference on them, and compare samples. Random inputs come
// from fixed seeds, so a failure repeats on the next run.
struct Read {
  int64_t n = -1;
  std::vector<int16_t> samples;
  float rate = 0;
  std::string header;
  std::string error;
};

// Reads a file through WaveIO_Read and copies the outcome into a Read. The begin and end defaults
// ask for the whole file. On failure n stays negative, samples stays empty and error holds the
// message.
Read ReadFile(const std::string &file, double begin = 0, double end = -1, int channel = 0) {
  // A function-local static is initialised once, so Tcl is set up before the first library call
  // and not again on later ones.
  static bool tcl = (Tcl_FindExecutable(nullptr), true);
  (void)tcl;
  GS_Result *r = GS_NewResult();
  int16_t *s = nullptr;
  char *h = nullptr;
  Read out;
  out.n = WaveIO_Read(r, file.c_str(), begin, end, &s, &out.rate, &h, channel);
  out.error = GS_GetResult(r);
  // The sample buffer belongs to the caller after a successful read, so it is copied and then
  // freed here. The header text is handled on its own below, since it may be null.
  if (out.n >= 0) {
    out.samples.assign(s, s + out.n);
    XFREE(s);
  }
  if (h) {
    out.header = h;
    XFREE(h);
  }
  GS_FreeResult(r);
  return out;
}

// Writes s and returns an empty string on success or "ERR " plus the message on failure, so one
// string comparison checks both the outcome and the wording. With begin and end left at -1 the
// whole vector is written.
std::string Write(const std::string &file, const std::vector<int16_t> &s, double rate, int kind,
                  const char *comment = nullptr, double begin = -1, double end = -1) {
  static bool tcl = (Tcl_FindExecutable(nullptr), true);
  (void)tcl;
  GS_Result *r = GS_NewResult();
  int rc = WaveIO_Write(r, file.c_str(), begin, end, s.data(), (int64_t)s.size(), rate, kind, comment);
  // The message is copied into a string before the result object that holds it is freed.
  std::string msg = rc ? GS_GetResult(r) : "";
  GS_FreeResult(r);
  return rc ? "ERR " + msg : "";
}

// Has sox decode a file to raw little-endian 16-bit samples. The file name is relative to dir,
// because sox runs there. -D turns off dither, which would add noise and spoil exact comparison.
// out.raw is overwritten by each call, so the samples are read back at once.
std::vector<int16_t> SoxDecode(const th::TempDir &dir, const std::string &file) {
  std::string sox = th::RequireTool("sox", "sox");
  auto res = th::Run(sox, {"-D", file, "-t", "raw", "-e", "signed", "-b", "16", "-L", "out.raw"}, dir.path());
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this function
  // has one to return.
  EXPECT_EQ(res.status, 0) << res.err;
  return th::ReadPcm16(dir.Read("out.raw"));
}

// Two sines plus noise, within 9000 + 4000 + 1000 = 14000 in magnitude, so a caller may double the
// samples without overflow. The generator is seeded anew on each call and sample i depends only on
// i and the draws before it, so a shorter result is the start of a longer one.
std::vector<int16_t> Speechlike(size_t n) {
  std::vector<int16_t> s(n);
  std::mt19937 rng(7);
  for (size_t i = 0; i < n; i++)
    s[i] = (int16_t)(9000 * sin(i * 0.05) + 4000 * sin(i * 0.31) + (int)(rng() % 2001) - 1000);
  return s;
}

// Compares both decoders with sox over the 256 codes, then checks the u-law encoder by round trip.
// The round trip compares decoded values and not codes, since u-law has two codes that decode to
// zero.
TEST(WaveG711, EncoderAndDecodersMatchSox) {
  EXPECT_EQ(G711_UlawEncode(0), 0xFF);
  EXPECT_EQ(G711_UlawEncode(32767), 0x80);
  EXPECT_EQ(G711_UlawEncode(-32768), 2);
  th::TempDir dir;
  std::string codes;
  // Sample c of the file is code c, so lin[c] below is sox's value for that code.
  for (int c = 0; c < 256; c++) codes.push_back((char)c);
  dir.Write("codes.raw", codes);
  std::string sox = th::RequireTool("sox", "sox");
  for (const char *enc : {"mu-law", "a-law"}) {
    auto res = th::Run(sox, {"-t", "raw", "-e", enc, "-b", "8", "-r", "8000", "-c", "1", "codes.raw", "-t",
                             "raw", "-e", "signed", "-b", "16", "-L", "lin.raw"},
                       dir.path());
    ASSERT_EQ(res.status, 0) << res.err;
    auto lin = th::ReadPcm16(dir.Read("lin.raw"));
    ASSERT_EQ(lin.size(), 256u);
    for (int c = 0; c < 256; c++)
      EXPECT_EQ(strcmp(enc, "mu-law") == 0 ? G711_UlawDecode((uint8_t)c) : G711_AlawDecode((uint8_t)c), lin[c])
          << enc << " code " << c;
  }
  // Our encoder round-trips every code the decoder gives (code 0 is written as 2).
  for (int c = 1; c < 256; c++)
    EXPECT_EQ(G711_UlawDecode(G711_UlawEncode(G711_UlawDecode((uint8_t)c))), G711_UlawDecode((uint8_t)c));
}

// Sox converts one source to several containers and codings, and our reader must give the same
// samples as sox decoding the same file.
TEST(WaveIO, FilesSoxWritesReadExactly) {
  th::TempDir dir;
  std::string sox = th::RequireTool("sox", "sox");
  auto src = Speechlike(4000);
  dir.Write("src.wav", th::MakeWav({}, th::Pcm16(src)));
  struct Case {
    const char *name;
    std::vector<std::string> opts;
  } cases[] = {
      {"pcm.wav", {}},
      {"ulaw.wav", {"-e", "mu-law"}},
      {"pcm.au", {}},
      {"ulaw.au", {"-e", "mu-law"}},
      {"s8.au", {"-e", "signed", "-b", "8"}},
      {"pcm.sph", {}},
      {"ulaw.sph", {"-e", "mu-law"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"-D", "src.wav"};
    // Sox applies options to the file name that follows them, so the format options go between the
    // input and the output name.
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    args.push_back(c.name);
    auto res = th::Run(sox, args, dir.path());
    ASSERT_EQ(res.status, 0) << c.name << res.err;
    Read got = ReadFile((dir / c.name).string());
    ASSERT_GE(got.n, 0) << c.name << ": " << got.error;
    EXPECT_EQ(got.rate, 8000) << c.name;
    // The reference is sox's decoding of the converted file and not src, because the u-law and
    // 8-bit files have already lost precision.
    std::vector<int16_t> want = SoxDecode(dir, c.name);
    // Sox puts an 8-bit value in the high byte, so 5 comes out as 1280 and the division gives 5
    // back exactly.
    if (std::string(c.name) == "s8.au")  // ours widens 8-bit .au without scaling
      for (auto &v : want) v = (int16_t)(v / 256);
    EXPECT_EQ(got.samples, want) << c.name;
    // For SPHERE the header text is returned from its magic line up to and including the end_head
    // line. The 9 below is the length of "end_head\n".
    if (std::string(c.name).find(".sph") != std::string::npos) {
      EXPECT_EQ(got.header.rfind("NIST_1A\n", 0), 0u) << c.name;
      EXPECT_EQ(got.header.substr(got.header.size() - 9), "end_head\n");
    }
  }
}

// The opposite direction: files written by the library are decoded by sox and by our own reader.
// Linear files must return src unchanged; u-law files must return what one encode and decode step
// leaves of it.
TEST(WaveIO, FilesWeWriteReadBySoxAndUs) {
  th::TempDir dir;
  auto src = Speechlike(3001);
  // The fractional rate is deliberate: the file stores a whole number, and the read further down
  // expects 16000.
  ASSERT_EQ(Write((dir / "pcm.wav").string(), src, 16000.7, WAVEIO_RIFF_PCM), "");
  EXPECT_EQ(SoxDecode(dir, "pcm.wav"), src);
  ASSERT_EQ(Write((dir / "ulaw.wav").string(), src, 8000, WAVEIO_RIFF_ULAW), "");
  std::vector<int16_t> ulaw;
  for (auto v : src) ulaw.push_back(G711_UlawDecode(G711_UlawEncode(v)));
  EXPECT_EQ(SoxDecode(dir, "ulaw.wav"), ulaw);
  EXPECT_EQ(ReadFile((dir / "ulaw.wav").string()).samples, ulaw);
  Read pcm = ReadFile((dir / "pcm.wav").string());
  EXPECT_EQ(pcm.rate, 16000);
  EXPECT_EQ(pcm.header, "");
  // Our SPHERE files keep the coding name "pcm-2"; our reader takes them back.
  ASSERT_EQ(Write((dir / "lin.sph").string(), src, 8000, WAVEIO_NIST_LINEAR, "speaker -s3 abc"), "");
  Read lin = ReadFile((dir / "lin.sph").string());
  EXPECT_EQ(lin.samples, src);
  EXPECT_NE(lin.header.find("sample_coding -s5 pcm-2\n"), std::string::npos);
  // The caller's comment has to land as the last line before end_head, where a header reader still
  // sees it.
  EXPECT_NE(lin.header.find("\nspeaker -s3 abc\nend_head\n"), std::string::npos);
  // A 1024-byte header followed by two bytes a sample.
  EXPECT_EQ(dir.Read("lin.sph").size(), 1024 + 2 * src.size());
  ASSERT_EQ(Write((dir / "mu.sph").string(), src, 8000, WAVEIO_NIST_ULAW), "");
  EXPECT_EQ(ReadFile((dir / "mu.sph").string()).samples, ulaw);
  // Ranges in milliseconds: NIST [floor, ceil), written ranges the same.
  EXPECT_EQ(ReadFile((dir / "lin.sph").string(), 100, 200).samples,
            std::vector<int16_t>(src.begin() + 800, src.begin() + 1600));
  ASSERT_EQ(Write((dir / "part.wav").string(), src, 8000, WAVEIO_RIFF_PCM, nullptr, 10, 20), "");
  // At 8000 Hz there are 8 samples a millisecond, so 10 to 20 ms is sample 80 up to but not
  // including 160.
  EXPECT_EQ(SoxDecode(dir, "part.wav"), std::vector<int16_t>(src.begin() + 80, src.begin() + 160));
}

// Covers code packing, the empty input, silence, repeatability, quality, decoding by sox and the
// RIFF form of the 4-bit codes.
TEST(WaveG721, CodesAndSoxDecoding) {
  std::vector<int16_t> three = {1000, -2000, 3000};
  int64_t bytes, n;
  uint8_t *codes = G721_Encode(three.data(), 3, &bytes);
  // Codes are packed two to a byte, low half first. Three samples fill one byte and half of the
  // next, whose upper half must be 0. The decoder cannot tell that padding from a code, so it
  // returns 4 samples.
  ASSERT_EQ(bytes, 2);
  EXPECT_EQ(codes[1] >> 4, 0);
  int16_t *back = G721_Decode(codes, bytes, &n);
  EXPECT_EQ(n, 4);
  XFREE(back);
  XFREE(codes);
  // No samples give a null pointer and a count of 0, so there is nothing to free.
  EXPECT_EQ(G721_Encode(three.data(), 0, &bytes), nullptr);
  EXPECT_EQ(bytes, 0);
  std::vector<int16_t> zeros(400, 0);
  codes = G721_Encode(zeros.data(), 400, &bytes);
  back = G721_Decode(codes, bytes, &n);
  // Silence need not decode to exact zeros, as the codec's adaptive state leaves a small residue;
  // 16 is the allowed limit.
  for (int64_t i = 0; i < n; i++) EXPECT_LE(std::abs(back[i]), 16) << i;
  XFREE(back);
  XFREE(codes);
  // Speech through our coder, then sox decodes our codes from a .au file of encoding 23.
  auto src = Speechlike(8000);
  codes = G721_Encode(src.data(), 8000, &bytes);
  int64_t again;
  uint8_t *codes2 = G721_Encode(src.data(), 8000, &again);
  // Equal bytes from two calls show that no predictor state carries over from one call to the
  // next.
  EXPECT_EQ(std::string((char *)codes, bytes), std::string((char *)codes2, again));
  XFREE(codes2);
  back = G721_Decode(codes, bytes, &n);
  // Signal energy over error energy, in decibels. ADPCM is lossy, so the samples are held to a
  // ratio and not to equality.
  double err = 0, sig = 0;
  for (int64_t i = 0; i < n; i++) {
    err += (double)(back[i] - src[i]) * (back[i] - src[i]);
    sig += (double)src[i] * src[i];
  }
  EXPECT_GT(10 * log10(sig / err), 15.0);  // a working ADPCM coder
  th::TempDir dir;
  // The explicit length copies the four magic characters. The header words that follow are the
  // data offset 24, the byte count, encoding 23, the rate and one channel.
  std::string au(".snd", 4);
  for (uint32_t v : {24u, (uint32_t)bytes, 23u, 8000u, 1u}) {
    // .au header words are big-endian, so the top byte goes first whatever the host's order.
    for (int k = 3; k >= 0; k--) au.push_back((char)(v >> (8 * k)));
  }
  au.append((char *)codes, bytes);
  dir.Write("g721.au", au);
  EXPECT_EQ(SoxDecode(dir, "g721.au"), std::vector<int16_t>(back, back + n));
  XFREE(back);
  XFREE(codes);
  // The RIFF form of the codes, read back through the file layer.
  ASSERT_EQ(Write((dir / "g.wav").string(), three, 8000, WAVEIO_RIFF_G721), "");
  std::string wav = dir.Read("g.wav");
  // A 44-byte header plus the 2 code bytes that three samples need. Offset 20 holds the format tag
  // and offset 40 the data chunk's length, both with the low byte first.
  ASSERT_EQ(wav.size(), 46u);
  EXPECT_EQ((uint8_t)wav[4], 37);
  EXPECT_EQ((uint8_t)wav[40], 2);
  EXPECT_EQ((uint8_t)wav[20], 0x40);
  EXPECT_EQ(ReadFile((dir / "g.wav").string()).n, 4);
}

// An independent model of the codec, written block by block from the
// Recommendation's word arithmetic (unsigned words, two's complement,
// sign-magnitude and the 11-bit floating form). For name.g721 it writes
// name.rec, the decoding; name.alt, the decoding with a coefficient of
// magnitude 0 multiplied as if it were 1, which is how sox reads that step;
// and for name.pcm, name.enc, the encoding.
const char kG721Model[] = R"(
import struct, sys

def bits(v):
    return v.bit_length()

def tc(v, n):
    return v - (1 << n) if v >> (n - 1) else v

def fmult(an, srn, zero_as_one):
    ans = an >> 15
    anmag = an >> 2 if ans == 0 else (16384 - (an >> 2)) & 8191
    if anmag == 0 and zero_as_one:
        anmag = 1
    anexp = bits(anmag)
    anmant = 32 if anmag == 0 else (anmag << 6) >> anexp
    wexp = ((srn >> 6) & 15) + anexp
    wmant = ((srn & 63) * anmant + 48) >> 4
    wmag = ((wmant << 7) << (wexp - 26)) & 32767 if wexp > 26 else (wmant << 7) >> (26 - wexp)
    return wmag if (srn >> 10) ^ ans == 0 else (65536 - wmag) & 65535

def tofloat(sign, mag):
    e = bits(mag)
    return (sign << 10) + (e << 6) + (32 if mag == 0 else (mag << 6) >> e)

DQLN = [2048, 4, 135, 213, 273, 323, 373, 425]
WI = [4084, 18, 41, 64, 112, 198, 355, 1122]
FI = [0, 0, 0, 1, 1, 1, 3, 7]
LEVELS = [-124, 80, 178, 246, 300, 349, 400]

class Codec:
    def __init__(s, zero_as_one=False):
        s.yl, s.yu, s.dms, s.dml, s.ap = 34816, 544, 0, 0, 0
        s.a, s.b, s.pk, s.dq, s.sr, s.td = [0, 0], [0] * 6, [0, 0], [32] * 6, [32, 32], 0
        s.zero_as_one = zero_as_one

    def predict(s):
        sezi = sum(fmult(s.b[n], s.dq[n], s.zero_as_one) for n in range(6)) & 65535
        sei = (sezi + fmult(s.a[0], s.sr[0], s.zero_as_one) + fmult(s.a[1], s.sr[1], s.zero_as_one)) & 65535
        al = 64 if s.ap >= 256 else s.ap >> 2
        dif = (s.yu + 16384 - (s.yl >> 6)) & 16383
        difm = (16384 - dif) & 8191 if dif >> 13 else dif
        prodm = (difm * al) >> 6
        prod = (16384 - prodm) & 16383 if dif >> 13 else prodm
        return sezi >> 1, sei >> 1, ((s.yl >> 6) + prod) & 8191

    def encode(s, sample):
        sez, se, y = s.predict()
        sl = (sample >> 2) & 16383
        d = ((sl + 49152 if sl >> 13 else sl) + 65536 - (se + 32768 if se >> 14 else se)) & 65535
        ds = d >> 15
        dqm = (65536 - d) & 32767 if ds else d
        e = max(bits(dqm) - 1, 0)
        dln = tc((((e << 7) + (((dqm << 7) >> e) & 127)) + 4096 - (y >> 2)) & 4095, 12)
        im = sum(1 for v in LEVELS if dln >= v)
        i = 15 - im if ds else (im if im else 15)
        s.update(i, sez, se, y)
        return i

    def decode(s, i):
        sez, se, y = s.predict()
        return s.update(i, sez, se, y)

    def update(s, i, sez, se, y):
        dqs = i >> 3
        im = 15 - i if dqs else i
        dql = (DQLN[im] + (y >> 2)) & 4095
        dqmag = 0 if dql >> 11 else ((128 + (dql & 127)) << 7) >> (14 - ((dql >> 7) & 15))
        dqi = (65536 - dqmag) & 65535 if dqs else dqmag
        sr = (dqi + (se + 32768 if se >> 14 else se)) & 65535
        dqsez = (dqi + (sez + 32768 if sez >> 14 else sez)) & 65535
        pk0, sigpk = dqsez >> 15, dqsez == 0
        dq0 = tofloat(dqs, dqmag)
        srs = sr >> 15
        sr0 = tofloat(srs, (65536 - sr) & 32767 if srs else sr)
        # scale factors
        dif = ((WI[im] << 5) + 131072 - y) & 131071
        yut = (y + ((dif >> 5) + 4096 if dif >> 16 else dif >> 5)) & 8191
        yup = 544 if ((yut + 15840) & 16383) >> 13 else (yut if ((yut + 11264) & 16383) >> 13 else 5120)
        dif = (yup + ((1048576 - s.yl) >> 6)) & 16383
        ylp = (s.yl + (dif + 507904 if dif >> 13 else dif)) & 524287
        # speed control averages
        dif = ((FI[im] << 9) + 8192 - s.dms) & 8191
        dmsp = (s.dms + ((dif >> 5) + 3840 if dif >> 12 else dif >> 5)) & 4095
        dif = ((FI[im] << 11) + 32768 - s.dml) & 32767
        dmlp = (s.dml + ((dif >> 7) + 16128 if dif >> 14 else dif >> 7)) & 16383
        # transition detector
        ylint, ylfrac = s.yl >> 15, (s.yl >> 10) & 31
        thr2 = 31 << 10 if ylint > 9 else (32 + ylfrac) << ylint
        tr = s.td == 1 and dqmag > (thr2 + (thr2 >> 1)) >> 1
        # second pole
        a1, a2 = s.a
        pks1, pks2 = pk0 ^ s.pk[0], pk0 ^ s.pk[1]
        if a1 >> 15 == 0:
            fa1 = a1 << 2 if a1 <= 8191 else 8191 << 2
        else:
            fa1 = (a1 << 2) & 131071 if a1 >= 57345 else 24577 << 2
        fa = fa1 if pks1 else (131072 - fa1) & 131071
        uga2b = ((114688 if pks2 else 16384) + fa) & 131071
        uga2 = 0 if sigpk else ((uga2b >> 7) + 64512 if uga2b >> 16 else uga2b >> 7)
        ula2 = (65536 - ((a2 >> 7) + 65024)) & 65535 if a2 >> 15 else (65536 - (a2 >> 7)) & 65535
        a2p = (a2 + ((uga2 + ula2) & 65535)) & 65535
        if 32768 <= a2p < 53248:
            a2p = 53248
        elif 12288 < a2p < 32768:
            a2p = 12288
        # first pole
        uga1 = 0 if sigpk else (65344 if pks1 else 192)
        ula1 = (65536 - ((a1 >> 8) + 65280)) & 65535 if a1 >> 15 else (65536 - (a1 >> 8)) & 65535
        a1t = (a1 + ((uga1 + ula1) & 65535)) & 65535
        a1ul, a1ll = (15360 + 65536 - a2p) & 65535, (a2p + 65536 - 15360) & 65535
        a1p = a1ul if tc(a1t, 16) > tc(a1ul, 16) else (a1ll if tc(a1t, 16) < tc(a1ll, 16) else a1t)
        # zeros
        bp = []
        for n in range(6):
            ugb = 0 if dqmag == 0 else (65408 if dqs ^ (s.dq[n] >> 10) else 128)
            bn = s.b[n]
            ulb = (65536 - ((bn >> 8) + 65280)) & 65535 if bn >> 15 else (65536 - (bn >> 8)) & 65535
            bp.append((bn + ((ugb + ulb) & 65535)) & 65535)
        tdp = 1 if 32768 <= a2p < 53760 else 0
        # speed control
        dif = ((dmsp << 2) + 32768 - dmlp) & 32767
        difm = (32768 - dif) & 16383 if dif >> 14 else dif
        ax = 0 if y >= 1536 and difm < dmlp >> 3 and tdp == 0 else 1
        dif = ((ax << 9) + 2048 - s.ap) & 2047
        app = (s.ap + ((dif >> 4) + 896 if dif >> 10 else dif >> 4)) & 1023
        if tr:
            a1p, a2p, bp, tdp, app = 0, 0, [0] * 6, 0, 256
        s.yu, s.yl, s.dms, s.dml, s.ap, s.td = yup, ylp, dmsp, dmlp, app, tdp
        s.a, s.b = [a1p, a2p], bp
        s.dq, s.sr, s.pk = [dq0] + s.dq[:5], [sr0, s.sr[0]], [pk0, s.pk[0]]
        return tc(sr, 16)

def decode(data, zero_as_one):
    c, out = Codec(zero_as_one), []
    for byte in data:
        for i in (byte & 15, byte >> 4):
            out.append(tc(((c.decode(i) << 2) & 65535), 16))
    return struct.pack('<%dh' % len(out), *out)

for name in sys.argv[1:]:
    data = open(name + '.g721', 'rb').read()
    open(name + '.rec', 'wb').write(decode(data, False))
    open(name + '.alt', 'wb').write(decode(data, True))
    try:
        raw = open(name + '.pcm', 'rb').read()
    except FileNotFoundError:
        continue
    c = Codec()
    codes = [c.encode(v) for v in struct.unpack('<%dh' % (len(raw) // 2), raw)] + [0]
    open(name + '.enc', 'wb').write(bytes(codes[k] | codes[k + 1] << 4 for k in range(0, len(codes) - 1, 2)))
)";

// Loud and unusual streams: ours is the model's, bit for bit, both ways. The
// model's two readings of the zero-magnitude product part on these streams,
// and sox follows the other one there; everywhere else sox decodes as we do.
// Runs of the largest codes overflow the predictor's sums and drive the zero
// coefficients past 32767, where the words wrap.
TEST(WaveG721, LoudStreamsMatchTheModelAndSoxWhereItAgrees) {
  // Streams are collected first, then the model runs once over them, and the loop after it
  // compares our decoder with the model and with sox.
  th::TempDir dir;
  std::mt19937 rng(721);
  // One input. The name is the stem of its files: .pcm and .g721 go in, .rec, .alt and .enc come
  // from the model. Without a .pcm file the model skips encoding, so an empty pcm also means that
  // .enc is not compared.
  struct Stream {
    std::string name;
    std::vector<int16_t> pcm;  // empty: codes made up directly
    std::string codes;
  };
  std::vector<Stream> streams;
  std::string random;
  // 6000 random bytes carry 12000 codes, giving sequences that an encoder would be unlikely to
  // produce.
  for (int i = 0; i < 6000; i++) random.push_back((char)rng());
  streams.push_back({"random", {}, random});
  // Multiplying by 17 puts the code in both halves of the byte: 7 * 17 is 0x77 and 8 * 17 is 0x88.
  // Each stream then repeats one code 4000 times.
  for (int code : {7, 8}) streams.push_back({"run" + std::to_string(code), {}, std::string(2000, (char)(code * 17))});
  std::vector<int16_t> noise(8000), square(8000), fast(8000), sine(8000);
  for (size_t i = 0; i < 8000; i++) {
    noise[i] = (int16_t)(rng() & 0xFFFF);
    // The square waves jump between the two ends of the 16-bit range, every 20 samples here and
    // every 3 in the next line, to push the predictor as hard as the input format allows.
    square[i] = (i / 20) % 2 ? 32767 : -32768;
    fast[i] = (i / 3) % 2 ? 32767 : -32768;
    sine[i] = (int16_t)lrint(32767 * sin(i * 0.05));
  }
  for (auto &[name, pcm] : {std::pair{"noise", noise}, {"square", square}, {"fast", fast}, {"sine", sine}}) {
    int64_t bytes;
    uint8_t *codes = G721_Encode(pcm.data(), (int64_t)pcm.size(), &bytes);
    // The codes are copied into the stream before the buffer is freed. The .pcm file written below
    // lets the model encode the same samples on its own.
    streams.push_back({name, pcm, std::string((char *)codes, bytes)});
    XFREE(codes);
    dir.Write(std::string(name) + ".pcm", th::Pcm16(pcm));
  }
  std::vector<std::string> args = {"model.py"};
  for (auto &st : streams) {
    dir.Write(st.name + ".g721", st.codes);
    args.push_back(st.name);
  }
  dir.Write("model.py", kG721Model);
  // The model reads its inputs from the working directory, so the .pcm and .g721 files must be
  // written before this point.
  auto res = th::Run("/usr/bin/python3", args, dir.path());
  ASSERT_EQ(res.status, 0) << res.err;
  size_t parted = 0, total = 0;
  for (auto &st : streams) {
    if (!st.pcm.empty()) {
      // Encoders are compared byte for byte. Both pack the earlier code in the low half, and 8000
      // samples is an even number, so padding plays no part.
      EXPECT_EQ(dir.Read(st.name + ".enc"), st.codes) << st.name;
    }
    int64_t n;
    int16_t *d = G721_Decode((const uint8_t *)st.codes.data(), (int64_t)st.codes.size(), &n);
    std::vector<int16_t> ours(d, d + n);
    XFREE(d);
    std::vector<int16_t> rec = th::ReadPcm16(dir.Read(st.name + ".rec"));
    std::vector<int16_t> alt = th::ReadPcm16(dir.Read(st.name + ".alt"));
    EXPECT_EQ(ours, rec) << st.name;
    // A fatal check, since the loop below indexes alt with ours' positions.
    ASSERT_EQ(alt.size(), ours.size()) << st.name;
    std::string au(".snd", 4);
    for (uint32_t v : {24u, (uint32_t)st.codes.size(), 23u, 8000u, 1u})
      for (int k = 3; k >= 0; k--) au.push_back((char)(v >> (8 * k)));
    dir.Write(st.name + ".au", au + st.codes);
    std::vector<int16_t> sox = SoxDecode(dir, st.name + ".au");
    ASSERT_EQ(sox.size(), ours.size()) << st.name;
    size_t mismatched = 0;
    for (size_t i = 0; i < ours.size(); i++) {
      // Where the model's two readings differ, sox follows the other one, so the sample is counted
      // but not held against sox.
      if (rec[i] != alt[i]) {
        parted++;
        continue;
      }
      // The counter goes up at each mismatch, but only the first three of a stream are printed, so
      // a broken decoder does not flood the log. The total is checked after the loop.
      if (ours[i] != sox[i] && mismatched++ < 3) {
        ADD_FAILURE() << st.name << " sample " << i << ": " << ours[i] << " vs sox " << sox[i];
      }
    }
    EXPECT_EQ(mismatched, 0u) << st.name;
    total += ours.size();
  }
  // The streams do reach that step, but at few samples.
  EXPECT_GT(parted, 0u);
  // Keeps the excused samples under 2 percent. The seven streams hold 12000 + 2 * 4000 + 4 * 8000
  // = 52000 samples, so parted must stay below 1040; otherwise the sox comparison would prove
  // little.
  EXPECT_LT(parted * 50, total);
}

// Checks exact bytes for tiny inputs, a lossless round trip for a mixed one, the reader's
// refusals, and the coding inside a SPHERE file.
TEST(WaveShortpack, ChunksAndRoundTrip) {
  std::string out;
  std::vector<int16_t> small = {5, -5, 0};
  Shortpack_Write(small.data(), 3, &out);
  // Magnitude 5 needs 3 bits, so fields are 4 bits wide: 0101, 1101 and 0000. Padded to one 16-bit
  // word that is 5d 00, after the count 3 and the width byte 3.
  EXPECT_EQ(out, std::string("\x03\x03\x5d\x00", 4));
  out.clear();
  std::vector<int16_t> zeros(255, 0);
  Shortpack_Write(zeros.data(), 255, &out);
  // Zeros need no magnitude bits, leaving just the sign bit. 255 bits round up to 16 words, which
  // is 32 bytes, and 255 is also the largest count a chunk can have.
  EXPECT_EQ(out, std::string("\xff\x00", 2) + std::string(32, '\0'));
  std::vector<int16_t> mixed = Speechlike(3000);
  // The two extremes side by side. -32768 has no 15-bit magnitude and travels as a set sign with
  // magnitude 0, so this pair checks the special case next to an ordinary full-scale value.
  mixed[10] = -32768;
  mixed[11] = 32767;
  // Values from -3 to 3 need 2 magnitude bits against up to 14 around them, which makes starting a
  // new chunk worth its header.
  for (int i = 100; i < 400; i++) mixed[i] = (int16_t)(i % 7 - 3);  // a quiet run
  out.clear();
  Shortpack_Write(mixed.data(), (int64_t)mixed.size(), &out);
  EXPECT_LT(out.size(), mixed.size() * 2);
  std::vector<int16_t> back(mixed.size());
  std::string msg;
  // The return value is the number of bytes used, so equality with the output size shows that the
  // reader stopped exactly at the end of the last chunk.
  EXPECT_EQ(Shortpack_Read((const uint8_t *)out.data(), out.size(), back.data(), (int64_t)back.size(), &msg),
            (int64_t)out.size());
  EXPECT_EQ(back, mixed);
  // In order: no header, a count of 0, one data byte where three 4-bit fields need two, and a
  // chunk of 3 samples when the caller asked for 2.
  struct Bad {
    std::string bytes;
    int64_t n;
    const char *message;
  } bad[] = {
      {"", 1, "read_shortpack_chunk_from_file read 0"},
      {std::string("\x00\x03", 2), 1, "read_shortpack_chunk_from_file read 0"},
      {std::string("\x03\x03\x5d", 3), 3, "ReadShortPackData -- read error\n"},
      {std::string("\x03\x03\x5d\x00", 4), 2,
       "unpack_short_array_into_buffer:HEY! something seems wrong - ran out of space in buffer!! (just "
       "truncating)\n"},
  };
  for (const auto &b : bad) {
    EXPECT_EQ(Shortpack_Read((const uint8_t *)b.bytes.data(), b.bytes.size(), back.data(), b.n, &msg), -1);
    EXPECT_EQ(msg, b.message);
  }
  th::TempDir dir;
  ASSERT_EQ(Write((dir / "p.sph").string(), mixed, 16000, WAVEIO_NIST_SHORTPACK), "");
  // The same samples through the file layer, which must name the coding in the header and pick the
  // unpacker from that name.
  Read got = ReadFile((dir / "p.sph").string());
  EXPECT_EQ(got.samples, mixed);
  EXPECT_NE(got.header.find("sample_coding -s12 shortpack-v0\n"), std::string::npos);
}

// A small shorten encoder written from the stream's description: fixed
// orders 0 to 3 and a quantised predictor, channels block by block.
struct ShortenWriter {
  std::string bytes = "ajkg";
  // The payload as one int per bit, in stream order, so that codes need not line up with bytes
  // until Finish packs them.
  std::vector<int> bits;
  // Writes v >> k as that many zeros, then a one, then the low k bits of v from the top down. With
  // v = 5 and k = 2 that is one zero, the one and 01, giving 0101.
  void Uvar(uint64_t v, int k) {
    for (uint64_t z = v >> k; z > 0; z--) bits.push_back(0);
    bits.push_back(1);
    for (int i = k - 1; i >= 0; i--) bits.push_back((int)(v >> i & 1));
  }
  // Folds the sign into the lowest bit: 3 becomes 6 and -3 becomes 5. The extra bit is why Uvar
  // gets k + 1.
  void Var(int64_t v, int k) { Uvar(v >= 0 ? (uint64_t)v << 1 : ((uint64_t)~v << 1) | 1, k + 1); }
  // Writes the width before the value, so the reader needs no fixed size. The width grows until v
  // >> k is at most 8: for 64 it is 3, because 64 >> 3 is 8.
  void Ulong(uint64_t v) {
    int k = 0;
    while ((v >> k) > 8) k++;
    Uvar((uint64_t)k, 2);
    Uvar(v, k);
  }
  // Pads the bits with zeros to a multiple of 32 and places the version byte between the magic and
  // the payload. bits and bytes are left as built apart from the padding.
  std::string Finish(int version = 1) {
    while (bits.size() % 32) bits.push_back(0);
    std::string out = bytes + (char)version;
    for (size_t i = 0; i < bits.size(); i += 8) {
      int byte = 0;
      // The first bit of each eight ends up as the byte's top bit.
      for (int k = 0; k < 8; k++) byte = byte << 1 | bits[i + k];
      out.push_back((char)byte);
    }
    return out;
  }
};

// Encodes `chans` channels (the first is x, the others its negation) in blocks
// of `block`, the command of each block cycling through 0, 1, 2, 3 and 7.
std::string ShortenStream(const std::vector<int16_t> &x, int chans, int block, int type = 5, int shift = 0) {
  ShortenWriter w;
  // Unsigned types are stored with the middle of their range added: 128 for type 2 and 32768 for
  // types 4 and 6. The reader has to take it off again.
  int64_t offset = type == 2 ? 128 : type == 4 || type == 6 ? 32768 : 0;
  const int nmean = 4, hist = 3;
  // The header values go out in a fixed order: type, channels, block length, highest predictor
  // order, number of block means kept, and a final zero.
  w.Ulong((uint64_t)type);
  w.Ulong((uint64_t)chans);
  w.Ulong((uint64_t)block);
  w.Ulong(3);
  w.Ulong(nmean);
  w.Ulong(0);
  // Command 6 sets the shift. It is sent once, ahead of the first block, and holds for the blocks
  // that follow.
  if (shift) {
    w.Uvar(6, 2);
    w.Uvar((uint64_t)shift, 2);
  }
  // Predictor state is kept per channel. It must start exactly as a decoder starts it, with zero
  // history and means equal to the offset, or the first blocks would decode wrongly.
  std::vector<std::vector<int64_t>> history(chans, std::vector<int64_t>(hist, 0));
  std::vector<std::vector<int64_t>> means(chans, std::vector<int64_t>(nmean, offset));
  const int cmds[] = {0, 1, 2, 3, 7};
  int blockNo = 0;
  for (size_t at = 0; at < x.size(); at += block) {
    // Advances once per block position and not per channel, so the channels of one position share
    // a command and five blocks cover the five predictors.
    int cmd = cmds[blockNo++ % 5];
    for (int c = 0; c < chans; c++) {
      int64_t sum = 0;
      for (int64_t m : means[c]) sum += m;
      // The average of the last four block means, with integer division. The decoder must reach
      // the same whole number, since residuals are taken against it.
      int64_t mean = sum / nmean;
      std::vector<int64_t> s = history[c];
      std::vector<int64_t> v;
      for (int i = 0; i < block; i++) {
        // A short last block is filled by repeating the last sample. With 1000 samples and blocks
        // of 64 there are 16 blocks, or 1024 values; the extra 24 are dropped by the reader's
        // limit.
        size_t k = at + i < x.size() ? at + i : x.size() - 1;
        v.push_back(((c == 0 ? x[k] : -x[k]) >> shift) + offset);
      }
      w.Uvar((uint64_t)cmd, 2);
      // The number written here is the width that Var uses for the residuals below, so the two 12s
      // have to change together.
      w.Uvar(12, 3);  // energy
      const int64_t coef[3] = {40, -12, 3};
      // The quantised predictor sends its order and its coefficients, and works on samples with
      // the mean removed, so the history is shifted down here and back up after the block.
      if (cmd == 7) {
        w.Uvar(3, 2);
        for (int64_t q : coef) w.Var(q, 5);
        for (int64_t &h : s) h -= mean;
      }
      for (int i = 0; i < block; i++) {
        size_t n = s.size();
        int64_t pred;
        // Commands 1 to 3 extend the last one, two or three samples as a constant, a line or a
        // parabola. After 1, 4, 9 they predict 9, 14 and 16. The default case uses coefficients in
        // 32nds, which the shift by 5 divides out.
        switch (cmd) {
          case 0: pred = mean; break;
          case 1: pred = s[n - 1]; break;
          case 2: pred = 2 * s[n - 1] - s[n - 2]; break;
          case 3: pred = 3 * s[n - 1] - 3 * s[n - 2] + s[n - 3]; break;
          default: pred = (coef[0] * s[n - 1] + coef[1] * s[n - 2] + coef[2] * s[n - 3]) >> 5;
        }
        int64_t value = cmd == 7 ? v[i] - mean : v[i];
        w.Var(value - pred, 12);
        // The true value and not the prediction joins the history. The decoder rebuilds that same
        // value from the residual, so both sides predict from equal data.
        s.push_back(value);
      }
      if (cmd == 7)
        for (int64_t &h : s) h += mean;
      int64_t bsum = 0;
      // Starts at hist to leave out the samples carried over from the previous block; the mean
      // covers this block alone.
      for (size_t i = hist; i < s.size(); i++) bsum += s[i];
      // Drops the oldest mean and adds the newest, keeping the window at four.
      means[c].erase(means[c].begin());
      means[c].push_back(bsum / block);
      history[c].assign(s.end() - hist, s.end());
    }
  }
  // Command 4 ends the stream; without it a decoder would run into the padding.
  w.Uvar(4, 2);
  return w.Finish();
}

// Feeds Shorten_Read with streams built above and by hand: plain and unsigned types, a shift,
// clipping, refused headers, impossible commands, and random damage inside a SPHERE file.
TEST(WaveShorten, StreamsFromTheTestEncoder) {
  auto x = Speechlike(1000);
  std::string msg;
  std::vector<int16_t> out(1000);
  for (int chans : {1, 2}) {
    std::string s = ShortenStream(x, chans, 64);
    ASSERT_EQ(Shorten_Read((const uint8_t *)s.data(), s.size(), out.data(), 1000, &msg), 1000) << msg;
    // The second channel is the negation of the first, so a reader that kept or mixed in the wrong
    // channel could not match x.
    EXPECT_EQ(out, x) << chans << " channels";
  }
  // Unsigned 16-bit samples lose their offset; a bit shift multiplies back.
  std::string u = ShortenStream(x, 1, 50, 4);
  ASSERT_EQ(Shorten_Read((const uint8_t *)u.data(), u.size(), out.data(), 1000, &msg), 1000) << msg;
  EXPECT_EQ(out, x);
  std::vector<int16_t> even(x);
  // Clearing the two low bits makes the shift by 2 lossless: -5 becomes -8, is stored as -2 and
  // comes back as -8.
  for (auto &v : even) v = (int16_t)(v & ~3);
  std::string sh = ShortenStream(even, 1, 50, 5, 2);
  ASSERT_EQ(Shorten_Read((const uint8_t *)sh.data(), sh.size(), out.data(), 1000, &msg), 1000) << msg;
  EXPECT_EQ(out, even);
  // A value of 40000 comes out as 32767.
  ShortenWriter big;
  for (int v : {5, 1, 4, 3, 4, 0}) big.Ulong((uint64_t)v);
  // Command 0 predicts the mean, which is still 0 in the first block, so the residuals are the
  // values themselves. 40000 does not fit 16 bits and must be clipped rather than wrapped.
  big.Uvar(0, 2);
  big.Uvar(16, 3);
  for (int i = 0; i < 4; i++) big.Var(40000, 16);
  big.Uvar(4, 2);
  std::string b = big.Finish();
  ASSERT_EQ(Shorten_Read((const uint8_t *)b.data(), b.size(), out.data(), 4, &msg), 4) << msg;
  EXPECT_EQ(out[0], 32767);
  // Most cases spoil one thing in a good stream. Offset 4 is the version byte, and cutting at 40
  // bytes leaves 35 bytes of payload with no end command.
  struct Bad {
    std::string bytes;
    const char *message;
  } bad[] = {
      {"xjkg\x01", "Bad magic number"},
      {"ajkg", "EOF when reading version number"},
      {ShortenStream(x, 1, 64).replace(4, 1, "\x02"), "can't decode this version of shorten"},
      {ShortenStream(x, 1, 64).replace(4, 1, "\x80"), "can't decode this version of shorten"},
      {ShortenStream(x, 1, 64).substr(0, 40), "premature EOF on compressed stream"},
      {ShortenStream(x, 1, 64, 0), "unknown file type"},
      {ShortenStream(x, 1, 64, 9), "unknown file type"},
      {ShortenStream(x, 0, 64), "sanity check fails trying to decode shorten"},
  };
  for (const auto &c : bad) {
    EXPECT_EQ(Shorten_Read((const uint8_t *)c.bytes.data(), c.bytes.size(), out.data(), 1000, &msg), -1);
    EXPECT_EQ(msg, c.message);
  }
  // A stream whose predictor order passes the history, and a shift of 32.
  ShortenWriter order;
  for (int v : {5, 1, 4, 3, 4, 0}) order.Ulong((uint64_t)v);
  // Command 7 with order 9, while the header allowed 3. Using it would read samples from before
  // the start of the history, so the stream must be refused.
  order.Uvar(7, 2);
  order.Uvar(3, 3);
  order.Uvar(9, 2);
  order.Uvar(4, 2);
  std::string o = order.Finish();
  EXPECT_EQ(Shorten_Read((const uint8_t *)o.data(), o.size(), out.data(), 4, &msg), -1);
  EXPECT_EQ(msg, "sanity check fails trying to decode shorten");
  ShortenWriter sh32;
  for (int v : {5, 1, 4, 3, 4, 0}) sh32.Ulong((uint64_t)v);
  sh32.Uvar(6, 2);
  // A well-formed shift command whose amount, 32, is as wide as a 32-bit integer, where C++ leaves
  // shifting undefined.
  sh32.Uvar(32, 2);
  sh32.Uvar(4, 2);
  std::string s32 = sh32.Finish();
  EXPECT_EQ(Shorten_Read((const uint8_t *)s32.data(), s32.size(), out.data(), 4, &msg), -1);
  EXPECT_EQ(msg, "sanity check fails trying to decode shorten");
  // Embedded in a SPHERE file, read through the file layer; damaged copies never crash.
  th::TempDir dir;
  // The coding name tells the file layer to unpack shorten, and the sample count tells it how many
  // values to keep.
  std::string h = "NIST_1A\n   1024\nsample_rate -i 8000\nsample_count -i 1000\nsample_byte_format -s2 01\n"
                  "sample_coding -s25 pcm,embedded-shorten-v1.1\nend_head\n";
  h.resize(1024, ' ');
  std::string file = h + ShortenStream(x, 2, 64);
  dir.Write("s.sph", file);
  // 100 to 110 ms at 8000 Hz is samples 800 to 879, which lie well inside the compressed stream,
  // so the blocks before them have to be decoded too.
  EXPECT_EQ(ReadFile((dir / "s.sph").string(), 100, 110).samples,
            std::vector<int16_t>(x.begin() + 800, x.begin() + 880));
  std::mt19937 rng(11);
  for (int it = 0; it < 300; it++) {
    std::string m = file;
    // Damage starts past the 1024-byte header and the 5 bytes of magic and version, so it reaches
    // the decoder rather than being refused at the door.
    for (int e = 0; e < 4; e++) m[1024 + 5 + rng() % (m.size() - 1029)] = (char)rng();
    // Every third copy is also cut, to no less than the whole SPHERE header.
    if (it % 3 == 0) m.resize(1024 + rng() % (m.size() - 1024));
    dir.Write("m.sph", m);
    Read got = ReadFile((dir / "m.sph").string());
    // Damaged data may still decode, so either outcome passes, but a failure has to explain
    // itself.
    if (got.n < 0) {
      EXPECT_FALSE(got.error.empty());
    }
  }
}

// Edge cases of the readers and writers, each with its exact message.
TEST(WaveIO, DamagedAndUnusualFiles) {
  th::TempDir dir;
  auto pcm = [](std::vector<int16_t> v) { return th::Pcm16(v); };
  // Wraps chunks in a RIFF header and patches in the size afterwards, counting what follows the
  // first 8 bytes.
  auto riff = [](const std::string &chunks) {
    std::string b = "RIFF" + std::string(4, '\0') + "WAVE" + chunks;
    uint32_t size = (uint32_t)b.size() - 8;
    memcpy(&b[4], &size, 4);
    return b;
  };
  // Builds id, length and body. No pad byte follows an odd body, so the "odd " case puts the next
  // chunk at an odd offset. The length is copied in host order, which matches RIFF on a
  // little-endian machine.
  auto chunk = [](const char *id, const std::string &body) {
    std::string b = id;
    uint32_t size = (uint32_t)body.size();
    b.append((const char *)&size, 4);
    return b + body;
  };
  // The six zero bytes stand where the byte rate and block alignment go, so the body has the usual
  // 16 bytes while the reader gets no help from those two fields.
  auto fmt = [&](uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits) {
    std::string f;
    f.append((const char *)&tag, 2);
    f.append((const char *)&ch, 2);
    f.append((const char *)&rate, 4);
    f.append(6, '\0');
    f.append((const char *)&bits, 2);
    return chunk("fmt ", f);
  };
  // Pads with spaces to the 1024 bytes the header declares, so data starts where a reader will
  // look for it.
  auto nist = [](const std::string &lines, const std::string &data = "") {
    std::string h = "NIST_1A\n   1024\n" + lines + "end_head\n";
    h.resize(1024, ' ');
    return h + data;
  };
  // Channel 1 or 2 picks one side and 0 mixes both. The 16-bit pair has the mean -0.5, for which 0
  // is wanted. The 8-bit pair widens to 32512 and -32768, with mean -128.
  std::string stereo16 = pcm({1000, -1001});
  std::string stereo8 = std::string("\xff\x00", 2);
  // One file with the read's arguments and its expected outcome as text. Samples and errors share
  // the want field, so one comparison covers both kinds of case.
  struct Case {
    std::string bytes;
    int channel;
    double begin, end;
    std::string want;  // samples "a b c" or "ERR message"
  } cases[] = {
      {riff(chunk("data", pcm({1, 2, 3})) + fmt(1, 1, 8000, 16)), 0, 0, -1, "1 2 3"},
      {riff(fmt(1, 2, 8000, 16) + chunk("data", stereo16)), 1, 0, -1, "1000"},
      {riff(fmt(1, 2, 8000, 16) + chunk("data", stereo16)), 2, 0, -1, "-1001"},
      {riff(fmt(1, 2, 8000, 16) + chunk("data", stereo16)), 0, 0, -1, "0"},
      {riff(fmt(1, 2, 8000, 8) + chunk("data", stereo8)), 1, 0, -1, "32512"},
      {riff(fmt(1, 2, 8000, 8) + chunk("data", stereo8)), 2, 0, -1, "-32768"},
      {riff(fmt(1, 2, 8000, 8) + chunk("data", stereo8)), 0, 0, -1, "-128"},
      {riff(fmt(1, 1, 8000, 16) + chunk("odd ", "x") + chunk("data", pcm({5}))), 0, 0, -1, "5"},
      {riff(fmt(1, 3, 8000, 16) + chunk("data", pcm({5}))), 0, 0, -1,
       "ERR PCM WAVE file contains more than 2 data channels"},
      {riff(fmt(1, 1, 8000, 24) + chunk("data", pcm({5}))), 0, 0, -1,
       "ERR 24 bits per sample PCM format not supported"},
      {riff(fmt(6, 1, 8000, 8) + chunk("data", "a")), 0, 0, -1, "ERR WAVE format (id 0x6) not supported"},
      {riff(fmt(7, 2, 8000, 8) + chunk("data", "a")), 0, 0, -1,
       "ERR u-law WAVE file contains more than one data channel"},
      {riff(chunk("data", "ab")), 0, 0, -1, "ERR RIFF chunk not found\nwaveform audio file has no \"fmt \" chunk."},
      {riff(fmt(1, 1, 8000, 16)), 0, 0, -1, "ERR RIFF chunk not found\nwaveform audio file has no \"data\" chunk."},
      {"RIFF\x04\0\0\0AVIX", 0, 0, -1, "ERR RIFF form type not found\nnot a RIFF waveform audio file"},
      {riff(fmt(1, 1, 8000, 16) + "data\xff\xff\xff\x7f"), 0, 0, -1, "ERR truncated \"data\" chunk"},
      {riff(chunk("fmt ", "abcd") + chunk("data", "ab")), 0, 0, -1, "ERR fmt chunk read failed."},
      {"NIST_1A", 0, 0, -1, "ERR error reading NIST header: eof"},
      {nist("sample_rate -i 8000\nsample_byte_format -s2 01\n"), 0, 0, -1, "ERR Error in nist header"},
      {nist("sample_rate -x 8000\nsample_count -i 1\nsample_byte_format -s2 01\n"), 0, 0, -1,
       "ERR Unknown type in nist header"},
      {nist("sample_rate -i 0\nsample_count -i 1\nsample_byte_format -s2 01\n"), 0, 0, -1,
       "ERR Parameter range error in NIST header"},
      {nist("sample_rate -i 8000\nsample_count -i 2\nsample_byte_format -s2 01\nchannel_count -i 2\n", pcm({1, 2})),
       0, 0, -1, "ERR NIST SPHERE file has more than one channel"},
      {nist("sample_rate -i 8000\nsample_count -i 1000000000\nsample_byte_format -s2 01\n", pcm({1, 2})), 0, 0, -1,
       "ERR premature end of file"},
      {nist("sample_rate -i 8000\nsample_count -i 2\nsample_byte_format -s2 10\n", pcm({0x0100, 0x0200})), 0, 0, -1,
       "1 2"},
      {nist("sample_rate -i 8000\nsample_count -i 2\nsample_byte_format -s2 01\nsample_coding -s12 shortpack-v1\n",
            pcm({1, 2})),
       0, 0, -1, "1 2"},
      {std::string(".snd\0\0\0\x18\0\0\0\x02\0\0\0\x05\0\0\x1f\x40\0\0\0\x01", 24) + "ab", 0, 0, -1,
       "ERR this file format not yet supported"},
      {std::string(".snd\0\0\0\x18\xff\xff\xff\xff\0\0\0\x03\0\0\x1f\x40\0\0\0\x01", 24) + std::string("\x00\x07\x00\x08", 4), 0, 0,
       -1, "7 8"},
      {std::string(".snd\0\0\0\x18\0\0\0\x08\0\0\0\x03\0\0\x1f\x40\0\0\0\x01", 24) + std::string("\x00\x07", 2), 0, 0, -1,
       "ERR auread error, read 1 bytes, expected 4"},
      {std::string(".snd\0\0\0\x18\0\0\0\x08\0\0\0\x00\0\0\x1f\x40\0\0\0\x01", 24), 0, 0, -1,
       "ERR unknown au file encoding"},
      {nist("sample_rate -i 8000\nsample_count -i 3\nsample_byte_format -s1 1\nsample_coding -s4 alaw\n",
            "\xd5\x55\x2a"),
       0, 0, -1, "8 -8 -32256"},
      {"hello world", 0, 0, -1, "ERR unknown file type"},
  };
  int i = 0;
  for (const auto &c : cases) {
    std::string name = "f" + std::to_string(i++);
    dir.Write(name, c.bytes);
    Read got = ReadFile((dir / name).string(), c.begin, c.end, c.channel);
    std::string result;
    if (got.n < 0) {
      result = "ERR " + got.error;
    } else {
      // Joins the samples with single spaces, the form used in want.
      for (auto v : got.samples) result += (result.empty() ? "" : " ") + std::to_string(v);
    }
    // i was already advanced when the file was named, so i - 1 is the case's index and matches its
    // file.
    EXPECT_EQ(result, c.want) << "case " << i - 1;
  }
  // A NIST header declared longer than its text: the samples start after it.
  std::string h = "NIST_1A\n   2048\nsample_rate -i 8000\nsample_count -i 1\nsample_byte_format -s2 01\nend_head\n";
  h.resize(2048, ' ');
  dir.Write("long.sph", h + pcm({42}));
  EXPECT_EQ(ReadFile((dir / "long.sph").string()).samples, std::vector<int16_t>{42});
  // RIFF ranges: 0 to 1000 ms at 8000 Hz give 8001 samples.
  dir.Write("long.wav", th::MakeWav({}, pcm(std::vector<int16_t>(10000, 1))));
  EXPECT_EQ(ReadFile((dir / "long.wav").string(), 0, 1000).n, 8001);
  // Writers refuse what they cannot write.
  std::vector<int16_t> s = {1, 2, 3};
  // 6 is not a kind the writer accepts. The calls below fail in turn on a comment that would end
  // the header early, a comment that does not fit in 1024 bytes, and a directory that does not
  // exist.
  EXPECT_EQ(Write((dir / "x").string(), s, 8000, 6), "ERR unknown file type");
  EXPECT_EQ(Write((dir / "x").string(), s, 8000, WAVEIO_NIST_LINEAR, "a\nend_head\n"),
            "ERR a NIST comment may not hold \"end_head\"");
  EXPECT_EQ(Write((dir / "x").string(), s, 8000, WAVEIO_NIST_LINEAR, std::string(900, 'c').c_str()),
            "ERR comment too long for the NIST header");
  EXPECT_EQ(Write((dir / "no/such/x.wav").string(), s, 8000, WAVEIO_RIFF_PCM),
            "ERR could not open \"" + (dir / "no/such/x.wav").string() +
                "\" for output: No such file or directory");
}

// Random edits to good RIFF, SPHERE and .au files. Nothing is asked of the samples; the reader
// must return, and must give a message when it fails.
TEST(WaveIO, DamagedFilesNeverCrash) {
  th::TempDir dir;
  auto src = Speechlike(300);
  ASSERT_EQ(Write((dir / "a.wav").string(), src, 8000, WAVEIO_RIFF_PCM), "");
  ASSERT_EQ(Write((dir / "a.sph").string(), src, 8000, WAVEIO_NIST_ULAW), "");
  // A hand-made big-endian header: offset 24, length 0x258, which is 600 bytes for 300 samples,
  // encoding 3, 8000 Hz and one channel.
  std::string au = std::string(".snd\0\0\0\x18\0\0\x02\x58\0\0\0\x03\0\0\x1f\x40\0\0\0\x01", 24) + th::Pcm16(src);
  std::vector<std::string> seeds = {dir.Read("a.wav"), dir.Read("a.sph"), au};
  std::mt19937 rng(20);
  for (int it = 0; it < 600; it++) {
    std::string b = seeds[it % seeds.size()];
    int edits = 1 + rng() % 6;
    for (int e = 0; e < edits; e++) {
      // Edits stay within the first 1100 bytes, which covers the 1024-byte SPHERE header and the
      // starts of the others, where lengths and counts are found.
      size_t at = rng() % std::min<size_t>(b.size(), 1100);
      switch (rng() % 3) {
        case 0: b[at] = (char)rng(); break;
        case 1: b.resize(at); break;
        // One of five bytes that make awkward lengths or signs: 0xff, 0x7f, zero, a minus or the
        // digit 0.
        default: b[at] = "\xff\x7f\x00-0"[rng() % 5];
      }
      // A cut may leave nothing, and the next edit takes a remainder by the size, so one byte is
      // put back.
      if (b.empty()) b = "R";
    }
    dir.Write("m", b);
    // begin runs from -1 to 1 and end from -1 to 3, which includes empty and reversed ranges.
    Read got = ReadFile((dir / "m").string(), (int)(rng() % 3) - 1, (int)(rng() % 5) - 1, 0);
    if (got.n < 0) {
      EXPECT_FALSE(got.error.empty());
    }
  }
}

// An independent model of the converter's formula, in numpy.
const char kModel[] = R"(
import numpy as np, sys, math
inr, outr = int(sys.argv[1]), int(sys.argv[2])
x = np.fromfile(sys.argv[3], dtype='<i2').astype(np.float64)
g = math.gcd(inr, outr); L = outr // g; M = inr // g
if L > M: F, w, T = 0.461, 0.0116, int(162 * L / M)
else: F, w, T = 0.461 * L / M, 0.0116 * L / M, int(162 * M / L)
t = np.arange(T)
rows = {}
def h(p):  # phase p's taps, made when first used: L may be huge
    if p not in rows:
        xx = (p * M % L) / L + (T - 1) / 2 - t
        y = 2 * np.pi * F * xx
        s = np.where(np.abs(y) < 1e-50, 1.0, np.sin(y) / np.where(y == 0, 1, y))
        rows[p] = (0.8 * 2 * F * s * np.exp(-np.pi * (2 * w * xx) ** 2)).astype(np.float32)
    return rows[p]
D = int(math.floor((T - 1) * L * 0.5 / M + 0.5))
room = -(-len(x) * L // M) + D
st = np.concatenate([np.zeros(T - 1), x, np.zeros(T - 1)])
out = []
for k in range(D, room):  # the first D are dropped
    b = k * M // L
    if b + T > len(st): break
    out.append(math.floor(np.dot(st[b:b + T], h(k % L))))
np.array(out, dtype='<i4').tofile(sys.argv[4])
)";

// The model's samples for x converted from rate in to rate out.
std::vector<int32_t> Model(th::TempDir &dir, int64_t in, int out, const std::vector<int16_t> &x) {
  // Debian's interpreter, which has numpy (python3-numpy).
  dir.Write("model.py", kModel);
  dir.Write("x.raw", th::Pcm16(x));
  auto res = th::Run("/usr/bin/python3", {"model.py", std::to_string(in), std::to_string(out), "x.raw", "y.raw"},
                     dir.path());
  EXPECT_EQ(res.status, 0) << res.err;
  // The model writes 32-bit values, so a result outside the 16-bit range would show up as a
  // difference instead of wrapping.
  std::string y = dir.Read("y.raw");
  std::vector<int32_t> v(y.size() / 4);
  memcpy(v.data(), y.data(), v.size() * 4);
  return v;
}

// Compares converted tones with the model sample by sample, checks the gain, then checks the
// refusals and their messages.
TEST(WaveRate, ConversionsMatchModelAndKeepTone) {
  th::TempDir dir;
  struct Case {
    int in, out;
  } cases[] = {{16000, 8000}, {8000, 16000}, {44100, 16000}};
  for (auto c : cases) {
    size_t n = (size_t)c.in / 10;
    // A 1 kHz tone, in band for every case.
    auto x = th::Sine(1000, c.in, n, 10000);
    // The input record only borrows x and params, so it is not passed to Wave_FreeRecord; the
    // converter's result is.
    Wave in{(int32_t)n, x.data(), 2, nullptr};
    float params[2] = {(float)c.in, 0};
    in.params = params;
    GS_Result *r = GS_NewResult();
    Wave *w = Rate_Convert(r, &in, c.out);
    ASSERT_NE(w, nullptr) << GS_GetResult(r);
    GS_FreeResult(r);
    EXPECT_EQ(w->params[0], c.out);
    std::vector<int32_t> y = Model(dir, c.in, c.out, x);
    // Fatal, because the loop below indexes y by the converter's length.
    ASSERT_EQ((size_t)w->n, y.size()) << c.in << "->" << c.out;
    int worst = 0;
    for (int i = 0; i < w->n; i++) worst = std::max(worst, std::abs(y[i] - w->samples[i]));
    // A difference of 1 is allowed because both sides round down to whole samples, where a tiny
    // difference in the sums can cross an integer.
    EXPECT_LE(worst, 1) << c.in << "->" << c.out;
    // Away from the edges the tone keeps 0.8 of its amplitude.
    double sum = 0;
    // Measures the middle half, away from the ends where the filter runs over silence. The rms
    // times the root of 2 is a sine's amplitude: 10000 * 0.8 = 8000, within 1 percent.
    int from = w->n / 4, to = 3 * w->n / 4;
    for (int i = from; i < to; i++) sum += (double)w->samples[i] * w->samples[i];
    EXPECT_NEAR(sqrt(sum / (to - from)) * sqrt(2.0), 8000, 80) << c.in << "->" << c.out;
    Wave_FreeRecord(w);
  }
  // Formula lengths of the documented cases: 16 k -> 8 k has 8000 from 16000.
  std::vector<int16_t> ones(16000, 1000);
  float p16[2] = {16000, 0};
  Wave in{16000, ones.data(), 2, p16};
  GS_Result *r = GS_NewResult();
  Wave *w = Rate_Convert(r, &in, 8000);
  ASSERT_NE(w, nullptr);
  EXPECT_LE(w->n, 8000);
  // On constant input the output shows the filter's gain directly: 1000 * 0.8 = 800.
  EXPECT_NEAR(w->samples[w->n / 2], 800, 2);
  Wave_FreeRecord(w);
  float p96[2] = {96000, 0};
  // From here the calls must fail. They share one result object, so each message is checked before
  // the next call replaces it.
  in.params = p96;
  EXPECT_EQ(Rate_Convert(r, &in, 8000), nullptr);
  EXPECT_STREQ(GS_GetResult(r), "I'm stumped by that conversion. Sorry!");
  EXPECT_EQ(Rate_Convert(r, &in, 0), nullptr);
  EXPECT_STREQ(GS_GetResult(r), "sample rates must be positive");
  // A record with no parameters has no sample rate to convert from.
  Wave bad{1, ones.data(), 0, nullptr};
  EXPECT_EQ(Rate_Convert(r, &bad, 8000), nullptr);
  EXPECT_STREQ(GS_GetResult(r), "Malformed wave object");
  GS_FreeResult(r);
}

// Every instruction set's kernel gives the portable kernel's samples, over
// many input frames and output blocks, for each way outputs share their loads:
// one phase (16 k -> 8 k), two phases per input step (8 k -> 16 k), neither
// (44.1 k -> 16 k, 8 k -> 11.025 k); the portable one is within a unit of the model.
TEST(WaveRate, EveryKernelGivesTheSameSamples) {
  th::TempDir dir;
  struct Case {
    int in, out;
  } cases[] = {{16000, 8000}, {8000, 16000}, {44100, 16000}, {8000, 11025}};
  // The portable kernel has the highest index, so it also runs last in the loop below and becomes
  // got.back(). An index equal to the count is refused.
  int portable = Rate_KernelCount() - 1;
  ASSERT_STREQ(Rate_KernelName(portable), "portable");
  EXPECT_FALSE(Rate_UseKernel(Rate_KernelCount()));
  for (auto c : cases) {
    // Loud speech-like sound, three of it at full scale.
    std::vector<int16_t> x = Speechlike((size_t)c.in * 3 / 2);
    // Doubling takes the samples to at most 28000, still inside 16 bits. The three full-scale
    // values after it test the largest products and sums.
    for (int16_t &v : x) v = (int16_t)(v * 2);
    x[100] = 32767, x[101] = -32768, x[102] = 32767;
    std::vector<std::vector<int16_t>> got;
    for (int k = 0; k < Rate_KernelCount(); k++) {
      // A kernel that cannot be selected is skipped, so the number of results may differ between
      // machines.
      if (!Rate_UseKernel(k)) continue;
      float params[2] = {(float)c.in, 0};
      Wave in{(int32_t)x.size(), x.data(), 2, params};
      GS_Result *r = GS_NewResult();
      Wave *w = Rate_Convert(r, &in, c.out);
      ASSERT_NE(w, nullptr) << GS_GetResult(r);
      got.emplace_back(w->samples, w->samples + w->n);
      Wave_FreeRecord(w);
      GS_FreeResult(r);
    }
    // Rate_Convert takes no kernel argument, so the choice is state that outlasts a call; -1 is
    // passed once the loop has finished.
    Rate_UseKernel(-1);
    ASSERT_FALSE(got.empty());
    // Equality is exact between kernels, while the model comparison below allows a difference of
    // 1.
    for (size_t k = 0; k + 1 < got.size(); k++) EXPECT_EQ(got[k], got.back()) << c.in << "->" << c.out << " " << k;
    std::vector<int32_t> y = Model(dir, c.in, c.out, x);
    ASSERT_EQ(y.size(), got.back().size()) << c.in << "->" << c.out;
    int worst = 0;
    for (size_t i = 0; i < y.size(); i++) worst = std::max(worst, std::abs(y[i] - got.back()[i]));
    EXPECT_LE(worst, 1) << c.in << "->" << c.out;
  }
}

// Near-coprime rates have a huge number of phases (10^9 for rates near 2^31):
// only the rows the outputs use are made, with the same samples as the table,
// and rates the formula cannot use are refused.
TEST(WaveRate, NearCoprimeRatesAndUnusableRates) {
  th::TempDir dir;
  // The input rate is a float because that is how a wave's parameters hold it; the model gets the
  // value after that rounding.
  struct Case {
    float in;
    int out;
    size_t n;
  } cases[] = {
      {16000, 15999, 24000},  // every phase used: the whole table
      {16000, 15999, 4000},   // a quarter of them
      {15999, 16000, 4000},
      {1000000, 999983, 3000},
      {999983, 1000000, 3000},
      {2147483647.0f, 2147483646, 2000},  // the float is 2^31
      {0x1.8p32f, 2147483647, 2000},      // 3 x 2^31 down to 2^31 - 1: 486 taps
  };
  std::vector<std::vector<int16_t>> got;
  for (auto c : cases) {
    std::vector<int16_t> x = Speechlike(c.n);
    float params[2] = {c.in, 0};
    Wave in{(int32_t)x.size(), x.data(), 2, params};
    GS_Result *r = GS_NewResult();
    Wave *w = Rate_Convert(r, &in, c.out);
    ASSERT_NE(w, nullptr) << GS_GetResult(r);
    GS_FreeResult(r);
    got.emplace_back(w->samples, w->samples + w->n);
    std::vector<int32_t> y = Model(dir, (int64_t)c.in, c.out, x);
    ASSERT_EQ((size_t)w->n, y.size()) << c.in << "->" << c.out;
    EXPECT_GT(w->n, 0);
    int worst = 0;
    for (int i = 0; i < w->n; i++) worst = std::max(worst, std::abs(y[i] - w->samples[i]));
    EXPECT_LE(worst, 1) << c.in << "->" << c.out;
    Wave_FreeRecord(w);
  }
  // The short input is the long one's start: away from its end, rows made per
  // block give the table's samples exactly.
  ASSERT_GT(got[1].size(), 400u);
  // Works because Speechlike(4000) is the start of Speechlike(24000). The last 400 outputs are
  // left out, since there the shorter input's filter, 162 taps long, reaches past its end.
  EXPECT_EQ(std::vector<int16_t>(got[1].begin(), got[1].end() - 400),
            std::vector<int16_t>(got[0].begin(), got[0].begin() + (got[1].size() - 400)));
  const char *positive = "sample rates must be positive", *stumped = "I'm stumped by that conversion. Sorry!";
  // A rate that is not a number, below 1 or negative gives the "positive" message. Infinite or
  // huge rates, and pairs too far apart, give the other one.
  struct Bad {
    float in;
    int out;
    const char *error;
  } bad[] = {
      {NAN, 8000, positive},      {0.5f, 8000, positive},     {-8000, 8000, positive},
      {INFINITY, 8000, stumped},  {1e30f, 8000, stumped},     {0x1p62f, 8000, stumped},
      {1e18f, 8000, stumped},     {3e10f, 2147483647, stumped}, {8000, 2147483647, stumped},
  };
  std::vector<int16_t> x(100, 1000);
  for (auto b : bad) {
    float params[2] = {b.in, 0};
    Wave in{(int32_t)x.size(), x.data(), 2, params};
    GS_Result *r = GS_NewResult();
    EXPECT_EQ(Rate_Convert(r, &in, b.out), nullptr) << b.in;
    EXPECT_STREQ(GS_GetResult(r), b.error) << b.in;
    GS_FreeResult(r);
  }
}

// Checks the level of silence and of a known tone, the extremes reported with it, and the search
// for the first and last nonzero samples.
TEST(WaveLevel, WeightedLevelAndZeroBounds) {
  std::vector<int16_t> silence(100, 0);
  float p[2] = {8000, 0};
  Wave w{100, silence.data(), 2, p};
  int lo, hi;
  EXPECT_EQ(Wave_WeightedLevel(&lo, &hi, &w, 0, 0), WAVE_LEVEL_FLOOR);
  auto tone = th::Sine(1000, 8000, 8000, 32767 / 2.0);
  Wave t{8000, tone.data(), 2, p};
  double level = Wave_WeightedLevel(&lo, &hi, &t, 0, 0);
  // Half scale is about -6 dB and a sine's rms lies 3 dB under its peak, which together make -9.
  EXPECT_NEAR(level, -9.0, 0.5);  // half scale, rms of a sine, about unity gain at 1 kHz
  EXPECT_EQ(hi, *std::max_element(tone.begin(), tone.end()));
  EXPECT_EQ(lo, *std::min_element(tone.begin(), tone.end()));
  int64_t first, last;
  silence[7] = 3;
  Wave_ZeroBounds(silence.data(), 100, &first, &last);
  // With a single nonzero sample both bounds are its index, so last is inclusive.
  EXPECT_EQ(first, 7);
  EXPECT_EQ(last, 7);
  silence[7] = 0;
  Wave_ZeroBounds(silence.data(), 100, &first, &last);
  // Without a nonzero sample first is the length and last is -1, so first > last marks silence.
  EXPECT_EQ(first, 100);
  EXPECT_EQ(last, -1);
}

}  // namespace
