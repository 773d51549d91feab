// spexwrap on Ogg/Speex files built here with libogg: packet bytes, carriers,
// results, and the messages for files that are not what they should be.
#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cstdlib>

#include "harness.h"
#include "wavfix.h"

namespace {

// Set during static initialisation, before a test starts the tool, so that the stamp in generated
// source is 01/01/70 00:00:00 and GnuStyleSource can compare the text exactly. The variable is
// there to make the call run at that time; its value is not read.
const bool kFixedClock = setenv("SOURCE_DATE_EPOCH", "0", 1) == 0;

/// The 80-byte header packet; `mode` at its offset 40 (1 wideband), frames per packet at 64.
std::string SpeexHeader(char mode = 1, char frames = 1) {
  // The name must keep its three blanks, since the reader compares eight bytes. The zero fill also
  // supplies the upper bytes of the little-endian 32-bit fields, so setting one byte is enough for
  // each.
  std::string h = "Speex   1.2.1";
  h.resize(80, '\0');
  h[40] = mode;
  h[64] = frames;
  return h;
}

/// An Ogg stream of the given packets: the header alone on the first page, then
/// `per_page` packets a page, the last page marked as the end of the stream.
std::string BuildOgg(const std::vector<std::string>& packets, size_t per_page = 1, bool eos = true) {
  ogg_stream_state os;
  ogg_stream_init(&os, 1234);
  std::string out;
  // Drains the pages that `emit` has ready. Header and body point into the stream's own memory, so
  // both are copied before the next libogg call.
  auto take = [&](int (*emit)(ogg_stream_state*, ogg_page*)) {
    ogg_page page;
    while (emit(&os, &page)) {
      out.append(reinterpret_cast<char*>(page.header), static_cast<size_t>(page.header_len));
      out.append(reinterpret_cast<char*>(page.body), static_cast<size_t>(page.body_len));
    }
  };
  for (size_t i = 0; i < packets.size(); ++i) {
    ogg_packet p{};
    p.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(packets[i].data()));
    p.bytes = static_cast<long>(packets[i].size());
    p.b_o_s = i == 0;
    // Without `eos` no page carries the end mark, and the reader looks for another page after the
    // last one.
    p.e_o_s = eos && i + 1 == packets.size();
    p.granulepos = static_cast<ogg_int64_t>(i) * 320;
    p.packetno = static_cast<ogg_int64_t>(i);
    ogg_stream_packetin(&os, &p);
    // A flush ends the page at once, where libogg would otherwise go on gathering packets. The
    // first two packets get a page each. From then on i - 1 counts the data packets so far, so
    // with 7 a page the first data page closes at i = 8. The last packet flushes whatever is left.
    if (i < 2 || (i - 1) % per_page == 0 || i + 1 == packets.size()) take(ogg_stream_flush);
  }
  ogg_stream_clear(&os);
  return out;
}

std::vector<std::string> SpeexFile(const std::vector<std::string>& data, char mode = 1, char frames = 1) {
  // The second packet holds a length of 12, the 12 characters and a zero comment count, 20 bytes
  // in all. The size is passed because the literal contains zero bytes.
  std::vector<std::string> all = {SpeexHeader(mode, frames), std::string("\x0c\0\0\0Encoded here\0\0\0\0", 20)};
  all.insert(all.end(), data.begin(), data.end());
  return all;
}

std::string Packet(size_t n, int seed) {
  std::string p(n, '\0');
  // Each seed used here starts the pattern at another value, so a lost or swapped packet shows in
  // the joined bytes. Packet(3, 1) is 1F 26 2D and Packet(2, 2) is 3E 45.
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>((seed * 31 + i * 7) & 0xFF);
  return p;
}

// Words of a .qzb back as stream bytes, high half first.
std::string StreamBytes(const std::string& qzb) {
  std::string s;
  // Undoes the swap in QzbBytes so that tests can compare in packet order: 00 08 E0 01 comes back
  // as 08 00 01 E0. An odd last byte would be left out.
  for (size_t i = 0; i + 1 < qzb.size(); i += 2) {
    s += qzb[i + 1];
    s += qzb[i];
  }
  return s;
}

th::RunResult Wrap(const th::TempDir& dir, const std::vector<std::string>& args) {
  return th::RunTool("spexwrap", args, dir);
}

// Fifty packets of 20 ms make exactly one second. At seven a page they fill seven data pages and
// leave one packet for an eighth, so collecting across pages is covered too.
TEST(Spexwrap, FiftyPacketsOfASecond) {
  th::TempDir dir;
  std::vector<std::string> data;
  std::string joined;
  for (int i = 0; i < 50; ++i) {
    data.push_back(Packet(38, i));
    joined += data.back();
  }
  dir.Write("a.spx", BuildOgg(SpeexFile(data), 7));
  th::RunResult r = Wrap(dir, {"-i", "a.spx", "-o", "a.qzb", "-r", "a.txt"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  std::string qzb = dir.Read("a.qzb");
  // Four header bytes, then 1900 packet bytes and two end bytes, since 1900 is even.
  ASSERT_EQ(qzb.size(), 4u + 1902);
  EXPECT_EQ(StreamBytes(qzb), std::string("\x08\x00\x01\xe0", 4) + joined + "\xff\xff");
  EXPECT_EQ(qzb.substr(0, 4), std::string("\x00\x08\xe0\x01", 4));  // little-endian words
  // 1906 bytes are 15248 bits, spread over one second.
  EXPECT_EQ(dir.Read("a.txt"), "1906 bytes written\n1.000 seconds\n15248 bits per second\n");
}

TEST(Spexwrap, GainAndOddLength) {
  th::TempDir dir;
  dir.Write("a.spx", BuildOgg(SpeexFile({Packet(3, 1), Packet(2, 2)})));
  // A capital letter with the value attached must work like the separate lower-case form below.
  ASSERT_EQ(Wrap(dir, {"-i", "a.spx", "-o", "a.qzb", "-G125"}).status, 0);
  std::string bytes = StreamBytes(dir.Read("a.qzb"));
  // 8 x 256 + 64 and 1 x 256 + 224; five packet bytes take a single end byte.
  EXPECT_EQ(bytes, std::string("\x08\x40\x01\xe0", 4) + Packet(3, 1) + Packet(2, 2) + "\xff");
  ASSERT_EQ(Wrap(dir, {"-i", "a.spx", "-o", "a.qzb", "-g", "50"}).status, 0);
  // 50 percent is 128 (0x0080), and the header carries the low gain byte first, so 80 comes before
  // 00.
  EXPECT_EQ(StreamBytes(dir.Read("a.qzb")).substr(0, 4), std::string("\x08\x80\x00\xe0", 4));
  // The largest gain that fits: 32765 (0x7FFD).
  ASSERT_EQ(Wrap(dir, {"-i", "a.spx", "-o", "a.qzb", "-g", "12799"}).status, 0);
  EXPECT_EQ(StreamBytes(dir.Read("a.qzb")).substr(0, 4), std::string("\x08\xfd\x7f\xe0", 4));
}

// 300 bytes take the lacing values 255 and 45, 600 take 255, 255 and 90, and 255 needs a closing 0
// to show that the packet ends there. Two packets a page spread the five over three data pages.
TEST(Spexwrap, LongPacketsAndPagesAreReadWhole) {
  th::TempDir dir;
  // Packets of 255 bytes and more span several lacing values; pages hold several packets.
  std::vector<std::string> data = {Packet(300, 1), Packet(255, 2), Packet(70, 3), Packet(600, 4), Packet(1, 5)};
  std::string joined;
  for (const std::string& p : data) joined += p;
  dir.Write("a.spx", BuildOgg(SpeexFile(data), 2));
  ASSERT_EQ(Wrap(dir, {"-i", "a.spx", "-o", "a.qzb", "-r", "r.txt"}).status, 0);
  EXPECT_EQ(StreamBytes(dir.Read("a.qzb")), std::string("\x08\x00\x01\xe0", 4) + joined + "\xff\xff");
  // The packets add up to 1226 bytes, which with four header and two end bytes make 1232. Five
  // packets last 0.1 seconds, hence 98560 bits per second.
  EXPECT_EQ(dir.Read("r.txt"), "1232 bytes written\n0.100 seconds\n98560 bits per second\n");
  // Nothing after the header packets: no second and no rate.
  dir.Write("b.spx", BuildOgg(SpeexFile({})));
  ASSERT_EQ(Wrap(dir, {"-i", "b.spx", "-o", "b.qzb", "-r", "r.txt"}).status, 0);
  // Zero packet bytes count as even, so two end bytes follow the header. In this file the end of
  // the stream is marked on the comment packet's page.
  EXPECT_EQ(StreamBytes(dir.Read("b.qzb")), std::string("\x08\x00\x01\xe0\xff\xff", 6));
  EXPECT_EQ(dir.Read("r.txt"), "6 bytes written\n0.000 seconds\n0 bits per second\n");
}

TEST(Spexwrap, GnuStyleSource) {
  th::TempDir dir;
  dir.Write("snd.spx", BuildOgg(SpeexFile({Packet(8, 1), Packet(3, 2)})));
  // The capital in .S must be taken like .s, and the # signs show that the names go into the text
  // unchanged.
  ASSERT_EQ(Wrap(dir, {"-i", "snd.spx", "-o", "snd.S", "-z", "-n", "#label#", "-s", "#section#", "-a", "#flags#",
                       "-g", "125", "-r", "t.txt"})
                .status,
            0);
  // Eleven packet bytes and one end byte make six words, which with the two header words fill two
  // lines of four.
  std::string p = Packet(8, 1) + Packet(3, 2) + "\xff";
  auto word = [&](size_t i) {
    return std::to_string(static_cast<uint8_t>(p[2 * i]) << 8 | static_cast<uint8_t>(p[2 * i + 1]));
  };
  // Pads to five places as the tool's %5d does; std::min keeps the unsigned subtraction from
  // wrapping.
  auto cell = [](const std::string& w) { return std::string(5 - std::min<size_t>(5, w.size()), ' ') + w; };
  // In the header words, 2112 is 0x0840, where 40 is the low gain byte for 125 percent, and 480 is
  // 0x01E0, where 01 is the high one.
  std::string want = "/*\nQuenlar QZP synthesis file based on SPEEX codec\nGenerated on 01/01/70 00:00:00\n*/\n\n"
                     "    .section #section#, \"#flags#\"\n    .global #label#\n#label#:\n"
                     "    .word  2112,   480, " + cell(word(0)) + ", " + cell(word(1)) +
                     "\n    .word " + cell(word(2)) + ", " + cell(word(3)) + ", " + cell(word(4)) + ", " +
                     cell(word(5)) + "\n";
  EXPECT_EQ(dir.Read("snd.S"), want);
  // Eight words are 16 bytes, so 128 bits over the 0.04 seconds of two packets.
  EXPECT_EQ(dir.Read("t.txt"), "16 bytes written\n0.040 seconds\n3200 bits per second\n");
  // Without -z a public pointer in .rdata leads to the data; the label defaults to the input without extension.
  ASSERT_EQ(Wrap(dir, {"-i", "snd.spx", "-o", "p.s"}).status, 0);
  std::string s = dir.Read("p.s");
  EXPECT_NE(s.find("*/\n\n    .section .rdata, \"a\"\n    .global _snd\n_snd:\n    .long __snd\n"
                   "    .section .sdata, \"ax\"\n__snd:\n    .word  2048,   480, "),
            std::string::npos)
      << s;
}

TEST(Spexwrap, ArgumentsAndUsage) {
  th::TempDir dir;
  th::RunResult r = Wrap(dir, {});
  EXPECT_EQ(r.status, 1);
  // A search with rfind from position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(r.out.rfind("\nspexwrap [-r file] [-v file] -i file [-o file1] [-o file2] ...\n\n-r file     create results", 0), 0u);
  // The input is valid, so each case fails for its arguments or paths alone. The last one gets
  // through all the stream checks and fails only when the output is written.
  dir.Write("a.spx", BuildOgg(SpeexFile({Packet(4, 1)})));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-o", "a.qzb"}, "\nError: no input file specified\n"},
      {{"-i", "a.spx"}, "\nError: no output file specified\n"},
      {{"-i", "a.spx", "-o", "a"}, "\nError: output file name must have extension: a\n"},
      {{"-i", "a.spx", "-o", "a.mca"}, "\nError: output file must have extension .qzb or .s: a.mca\n"},
      {{"-i", "a.spx", "-o", "a.s", "-l"}, "\nError: unknown argument: -l\n"},
      {{"-i", "a.spx", "-o", "a.s", "-v", "x"}, "\nError: unknown argument: -v\n"},
      {{"-i", "a.spx", "-o", "a.s", "-gx"}, "\nError: expected number after -g switch\n"},
      // Q8 32767 is the largest gain the player reads as positive.
      {{"-i", "a.spx", "-o", "a.s", "-g", "12800"},
       "\nError: gain 12800 does not fit the 16-bit gain word (at most 12799 percent)\n"},
      {{"-i", "a.spx", "-o", "a.s", "-g25600"},
       "\nError: gain 25600 does not fit the 16-bit gain word (at most 12799 percent)\n"},
      {{"-i", "a.spx", "-o", "a.s", "-n"}, "\nError: expected argument after switch: -n\n"},
      {{"-i", "none.spx", "-o", "a.s"}, "\nError: unable to open input file none.spx\n"},
      {{"-i", "a.spx", "-o", "a.s", "-r", "no/such/r.txt"}, "\nError: unable to open results file no/such/r.txt\n"},
      {{"-i", "a.spx", "-o", "no/such/a.s"}, "\nError: unable to open output file no/such/a.s\n"},
  };
  for (const Case& c : cases) {
    r = Wrap(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    // The whole output is compared, so a second message or stray text fails as well.
    EXPECT_EQ(r.out, c.message);
  }
  // From an argument file, as the builder writes one.
  r = th::RunWithArgFile("spexwrap", "temp.cmd", "-i a.spx -o temp.s\n-r temp.txt -z -g 125\n", dir);
  // The options are spread over two lines, and both lines must be read for the two files to
  // appear.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(dir.Exists("temp.s") && dir.Exists("temp.txt"));
}

TEST(Spexwrap, FilesThatAreNotOggSpeex) {
  th::TempDir dir;
  // Each page is 28 bytes of page header and table plus its packet: 108 for the Speex header, 48
  // for the comments and 68 for each data packet, 360 in all. The cuts below depend on these
  // sizes.
  std::string good = BuildOgg(SpeexFile({Packet(40, 1), Packet(40, 2), Packet(40, 3)}));
  // Being 80 bytes long, this passes the length check and fails on the name. The 60-byte header
  // after it is refused for its length before its contents are looked at.
  std::string not_speex = BuildOgg({std::string(80, 'v'), "c", Packet(4, 1)});
  std::string short_header = BuildOgg({SpeexHeader().substr(0, 60), "c", Packet(4, 1)});
  size_t first_page = 28 + 80;
  std::string bad_crc = good;
  // The fifth byte from the end lies in the last packet, so the page is complete but its checksum
  // no longer matches.
  bad_crc[bad_crc.size() - 5] ^= 0x55;
  // Where a cut falls decides the message. Inside the first page, 98 bytes still hold the page's
  // table but not its body, so the Speex header is named; inside a later page it is a read error.
  // Taking off the last 68 bytes removes a whole page, and the reader finds nothing where the next
  // should begin.
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"empty", "", "\nError: unable to read OGG header\n"},
      {"a WAV", th::MakeWav(th::WavShape(), th::Pcm16({1, 2, 3, 4, 5, 6, 7, 8})), "\nError: input file does not appear to be Ogg/Speex format\n"},
      {"no Speex header", not_speex, "\nError: input file does not appear to be Speex format\n"},
      {"header of 60 bytes", short_header, "\nError: input file does not appear to be Ogg/Speex format\n"},
      {"cut in the header", good.substr(0, first_page - 10), "\nError: unable to read Speex header\n"},
      {"cut in a data page", good.substr(0, good.size() - 10), "\nError reading input file\n"},
      {"cut at a page", good.substr(0, good.size() - 68), "\nError: unable to read OGG header\n"},
      {"no end of stream", BuildOgg(SpeexFile({Packet(4, 1)}), 1, false), "\nError: unable to read OGG header\n"},
      {"damaged page", bad_crc, "\nError reading input file\n"},
      {"narrowband", BuildOgg(SpeexFile({Packet(38, 1)}, 0)),
       "\nError: input file holds narrowband Speex; the chip plays wideband Speex only\n"},
      {"ultra-wideband", BuildOgg(SpeexFile({Packet(38, 1)}, 2)),
       "\nError: input file holds ultra-wideband Speex; the chip plays wideband Speex only\n"},
      {"three frames a packet", BuildOgg(SpeexFile({Packet(114, 1)}, 1, 3)),
       "\nError: input file holds 3 frames per packet; the chip plays one frame a packet\n"},
  };
  // The outside encoder's own file of two frames a packet.
  std::string speexenc = th::RequireTool("speexenc", "speex");
  th::WavShape wide;
  wide.rate = 16000;
  dir.Write("in.wav", th::MakeWav(wide, th::Pcm16(th::Sine(300, 16000, 3200, 8000))));
  // -w makes the file wideband, so it passes the mode check and is refused for its frame count.
  ASSERT_EQ(th::Run(speexenc, {"-w", "--nframes", "2", "in.wav", "two.spx"}, dir.path()).status, 0);
  dir.Write("x.spx", dir.Read("two.spx"));
  EXPECT_EQ(Wrap(dir, {"-i", "x.spx", "-o", "x.qzb"}).out,
            "\nError: input file holds 2 frames per packet; the chip plays one frame a packet\n");
  for (const Case& c : cases) {
    dir.Write("x.spx", c.bytes);
    // An old output is put in place first, so the check below proves that a failed run removes it,
    // not just that none was written.
    dir.Write("x.qzb", "from an earlier run");
    th::RunResult r = Wrap(dir, {"-i", "x.spx", "-o", "x.qzb", "-r", "x.txt"});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, c.message) << c.what;
    EXPECT_FALSE(dir.Exists("x.qzb")) << c.what;
    // Run creates the results file before it reads the stream, so its absence shows that the
    // failure removed it.
    EXPECT_FALSE(dir.Exists("x.txt")) << c.what;
  }
}

}  // namespace
