// The second family's build: the module and headers against goldens, the
// image's bytes, the module read by the GNU tools and compared with the
// image, the driver's checks and messages, and the options.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/labels.h"
#include "core/ostrelbuild.h"
#include "core/sentences.h"
#include "core/volume.h"
#include "kelvane_rig.h"

namespace builder::testing {
namespace {

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

/// A second-family compressed source as the encoders leave it.
std::string WordSource(const std::vector<int>& words) {
  std::string o = "/*\nQuenlar QZ synthesis file\nGenerated on 01/01/70 00:00:00\n*/\n\n// rate 8000\n";
  o += "    .section #section#, \"#flags#\"\n    .global #label#\n#label#:\n    .word ";
  // Eight words go on a line: after k = 7, 15 and so on a new ".word" line begins instead of a
  // comma. Nothing follows the last word, so 8 words do not leave an empty ".word" behind.
  for (size_t k = 0; k < words.size(); ++k) {
    o += std::to_string(words[k]);
    if (k + 1 < words.size()) o += (k % 8 == 7) ? "\n    .word " : ", ";
  }
  return o + "\n.end\n";
}

// Repeatable words that differ from place to place, so a shifted or swapped slice is noticed.
// Words(3, 1) gives 39193, 47112 and 55031: 104729 modulo 65536, then steps of 7919.
std::vector<int> Words(size_t n, int seed) {
  std::vector<int> v(n);
  for (size_t k = 0; k < n; ++k) v[k] = static_cast<int>((k * 7919 + static_cast<size_t>(seed) * 104729) % 65536);
  return v;
}

// Reads four bytes with the lowest first. at() throws when the image is too short, so a wrong
// offset fails the test instead of reading past the end.
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(s.at(at + static_cast<size_t>(k)));
  return v;
}

// Rig for the build: AddWords supplies sounds that are already encoded, Build runs the command
// with a fresh report, and the helpers below look at the files it wrote.
class OstrelBuild : public KelvaneRig {
 protected:
  void SetUp() override {
    KelvaneRig::SetUp();
    ResetProjectSettings(fb.b.st.Project, kOstrel);
    fb.b.st.Project.Target = kOstrel;
    SetProject("p.qxp");
  }
  // The file name is made of label, handle and version 1, and the build reuses that stem: sound
  // "a" with handle 1 ends up as "a_1_1.qzb". The size counts two bytes per word.
  SoundEntry& AddWords(const std::string& label, const std::vector<int>& words, const std::string& type = "QZW-5",
                       int volume = 100) {
    SoundEntry& s = AddSpeech(label, "", {}, volume);
    s.CmpType = type;
    s.CmpRate = 8000;
    s.CmpSize = static_cast<int32_t>(2 * words.size());
    s.CmpName = (cmp / (label + "_" + std::to_string(s.Handle) + "_1.src")).string();
    std::ofstream(s.CmpName, std::ios::binary) << WordSource(words);
    return s;
  }
  void Build() {
    // A new window for every build, so that its text and its counts of openings do not add up over
    // several builds in one test.
    report = FakeBuildWindow{};
    BuildOstrelProject(fb.b, &report);
  }
  void Golden(const std::string& name, const std::string& text) {
    const fs::path path = fs::path(OSTREL_GOLDEN) / name;
    // The temporary folder differs from run to run, so its path is replaced by a fixed mark before
    // the comparison.
    const std::string got = Replace(text, dir.path().string(), "<dir>");
    // With this variable set the golden is rewritten first and then compared with itself, so such
    // a run proves nothing and its changes have to be read.
    if (std::getenv("GOLDEN_UPDATE")) {
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << got;
    }
    EXPECT_EQ(got, th::ReadFile(path)) << name;
  }
  // The given text must end where its line ends, with "\r\n", but may begin inside a line. A text
  // of several lines needs "\r\n" between them as well.
  bool Has(const std::string& ext, const std::string& line) { return Output(ext).find(line + "\r\n") != std::string::npos; }
  std::vector<fs::path> Qzbs() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(cmp))
      if (e.path().extension() == ".qzb") out.push_back(e.path());
    return out;
  }
  // Sounds a and b, the sentences of the edge cases and a long label with comments.
  void SoundsAndSentences() {
    AddWords("a", Words(3, 1));
    AddWords("b", Words(11, 2), "QZP-7");
    AddSentence("ab", "a $100 b");
    AddSentence("tail", "a $200");
    AddSentence("nothing", "");
    AddSentence("nested", "ab $5000 b");
    AddWords("a_label_of_more_than_thirty_one_characters", Words(9, 3), "8-BIT").Comment = "#first\n#second";
  }
};

// G7's module and header cases, one golden each.
TEST_F(OstrelBuild, ModulesAndHeadersAsTheirGoldens) {
  struct Case {
    std::string name, project, space;
    bool binary, sentences;
    std::vector<std::string> sLines, hLines;
  };
  // On chip the module uses plain addresses. In external memory it uses distances from the sound
  // table, shifted right by one because they count 16-bit words. Silence is counted in blocks of 8
  // msec: $100 becomes 12 blocks, hence the "96 msec" in the comment, $200 becomes 25 and $5000
  // becomes 625.
  const std::vector<Case> cases = {
      {"sdata_one", "p.qxp", ".sdata", false, false,
       {"    .global _QZ_x", "_QZ_x:", "    .long __QZ_x", "    .section .sdata, \"ax\"", "__QZ_x:"},
       {"extern unsigned long QZ_x;", "#define SND_x                   1", "#define SNDTBL_P_NUM_SOUNDS 1"}},
      {"extmem_one", "p.qxp", ".extmem", false, false,
       {"    .long __SNDTBL_P\r\n_QZ_x:\r\n    .long __QZ_x\r\n\r\n    .section .extmem, \"a\"",
        "    .long ((__QZ_x - __SNDTBL_P)>> 1) + (1 << 27)  // sets bit 28"},
       {}},
      {"sdata_sentences", "p.qxp", ".sdata", false, true,
       {"    .long (1 << 30) + sen_ab", "    .long (1 << 30) + __QZ_a // sets bit 30",
        "    .long (1 << 30) + (1 << 29) + 12  // sil 96 msec sets bits 30 and 29", "    .long __QZ_b",
        "    .long (1 << 29) + 25  // sil 200 msec sets bit 29", "sen_nothing:\r\n    .long 0  // error or null sentence",
        "    .long (1 << 30) + (1 << 29) + 625  // sil 5000 msec sets bits 30 and 29"},
       {"#define SND_a_label_of_more_than_thirty_one_characters 7//first",
        std::string(44, ' ') + "//second"}},
      {"extserial_sentences", "my proj.qxp", ".extserial", false, true,
       {"    .long ((sen_ab - __SNDTBL_MY_PROJ)>> 1) + (5 << 27)  // sets bits 30 and 28",
        "    .long (1 << 29) + ((__QZ_a - __SNDTBL_MY_PROJ)>> 1) + (1 << 27) // sets bits 30 and 28",
        "    .long ((__QZ_b - __SNDTBL_MY_PROJ)>> 1) + (1 << 27) // sets bit 28"},
       {"extern unsigned long SNDTBL_MY_PROJ;"}},
      {"binary_sentences", "p.qxp", ".sdata", true, true, {},
       {"#define SNDTBL_P  EXTMEM_BASE+0L", "#define QZ_a                    SNDTBL_P + 0x10",
        "#define QZ_b                    SNDTBL_P + 0x13"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fb.b.st.Sounds.Clear();
    SetProject(c.project);
    fb.b.st.Project.AddressSpace = c.space;
    fb.b.st.Project.BinaryOutput = c.binary;
    if (c.sentences) SoundsAndSentences();
    else AddWords("x", Words(3, 4));
    Build();
    ASSERT_TRUE(fb.ui.messages.empty()) << fb.ui.messages[0].text;
    // A linkable build writes the module and no ".qzb" files, a binary build the reverse; the
    // image is written by both.
    EXPECT_EQ(HasOutput(".S"), !c.binary);
    EXPECT_TRUE(HasOutput(".BIN"));
    EXPECT_EQ(Qzbs().empty(), !c.binary);
    if (!c.binary) Golden(c.name + "/" + Base() + ".S", Output(".S"));
    Golden(c.name + "/" + Base() + ".H", Output(".H"));
    for (const std::string& line : c.sLines) EXPECT_TRUE(Has(".S", line)) << line;
    for (const std::string& line : c.hLines) EXPECT_TRUE(Has(".H", line)) << line;
    // Removed so that the next, linkable case does not find the files of a binary one.
    for (const fs::path& q : Qzbs()) fs::remove(q);
  }
}

// One sound of three words, then a sentence of it: the image's bytes.
TEST_F(OstrelBuild, ImageBytes) {
  AddWords("x", {1, 2, 0xABCD});
  Build();
  // Head 0xAB000001 for one sound, then the entry 0x10000004: kind 1 at word 4, which is byte 8,
  // where the three words begin. The length is passed because the string contains zero bytes.
  EXPECT_EQ(Output(".BIN"), std::string("\x01\x00\x00\xAB\x04\x00\x00\x10\x01\x00\x02\x00\xCD\xAB", 14));
  EXPECT_EQ(Output(".BIN").size(), 14u);

  fb.b.st.Sounds.Clear();
  AddWords("a", {5, 6, 7});
  AddSentence("s", "a $100 a");
  AddSentence("e", "");
  fb.b.st.Project.BinaryOutput = true;
  Build();
  const std::string bin = Output(".BIN");
  // Head and three table entries take 16 bytes, the sound 6, the sentence "s" three items of 4
  // bytes, and the empty sentence one item.
  ASSERT_EQ(bin.size(), 16u + 6 + 12 + 4);
  EXPECT_EQ(Le32(bin, 0), 0xAB000003u);
  // The top digit of an entry is its kind, 1 for a sound and 5 for a sentence, and the rest is a
  // word offset. The sound is at word 8 (byte 16), "s" at word 11 (byte 22) and "e" at word 17
  // (byte 34).
  EXPECT_EQ(Le32(bin, 4), 0x10000008u);
  EXPECT_EQ(Le32(bin, 8), 0x5000000Bu);
  EXPECT_EQ(Le32(bin, 12), 0x50000011u);
  // The items of "s": 0x40000000 says that another item follows and 0x20000000 marks a silence. So
  // 0x50000008 is the sound with more to come, 0x6000000C a silence of 12 blocks with more to
  // come, and 0x10000008 the sound as the last item.
  EXPECT_EQ(Le32(bin, 22), 0x50000008u);
  EXPECT_EQ(Le32(bin, 26), 0x6000000Cu);
  EXPECT_EQ(Le32(bin, 30), 0x10000008u);
  // An empty sentence is a single zero item.
  EXPECT_EQ(Le32(bin, 34), 0u);
  EXPECT_FALSE(HasOutput(".S"));
}

// The ".qzb" files are their sounds' slices of the image, the volume in
// their first two words.
TEST_F(OstrelBuild, QzbFilesAreSlicesOfTheImage) {
  fb.b.st.Project.BinaryOutput = true;
  const std::vector<int> a = {0x1234, 0x5678, 9, 10}, b = Words(20, 5);
  AddWords("a", a, "QZW-5", 150);
  AddWords("b", b);
  Build();
  ASSERT_TRUE(fb.ui.messages.empty());
  const std::string bin = Output(".BIN");
  // The table takes 12 bytes, then come the 4 words of "a" and the 20 words of "b". This gives the
  // slices below: 8 bytes from 12 and 40 bytes from 20.
  ASSERT_EQ(bin.size(), 12u + 8 + 40);
  const std::string qa = th::ReadFile(cmp / "a_1_1.qzb"), qb = th::ReadFile(cmp / "b_2_1.qzb");
  EXPECT_EQ(qa, bin.substr(12, 8));
  EXPECT_EQ(qb, bin.substr(20, 40));
  // The gain is a 16-bit number split over two words: its low byte is the low byte of the first
  // word, its high byte the high byte of the second. Here 0x5634 is 22068, and 150 percent of it
  // is 33102 or 0x814E. The first four bytes therefore become 4E 12 78 81, and the words 9 and 10
  // stay as they were.
  const int gain = static_cast<int>((0x5600 + 0x34) * 1.5 + 0.5);
  EXPECT_EQ(static_cast<unsigned char>(qa[0]), gain & 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(qa[1]), 0x12);
  EXPECT_EQ(static_cast<unsigned char>(qa[2]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(qa[3]), gain >> 8);
  EXPECT_EQ(qa.substr(4), std::string("\x09\x00\x0a\x00", 4));
}

// A QZP sound encoded by the real tools: its ".qzb" decodes to the wave
// its scaled source simulates as, and is its slice of the image.
TEST_F(OstrelBuild, QzbOfAQzpSoundPlaysAsItsSimulation) {
  const std::string speexenc = th::RequireTool("speexenc", "speex"), cmpTool = th::RequireTool("cmp", "diffutils");
  const fs::path work = dir / "qzp";
  fs::create_directories(work);
  std::string raw;
  // 0.3 seconds of two mixed tones at 16 kHz. The integer division k / 400 shifts the phase every
  // 400 samples, so the signal does not stay the same throughout.
  for (int k = 0; k < 4800; ++k) {
    const int v = static_cast<int>(8000 * std::sin(k * 0.07) + 3000 * std::sin(k * 0.31 + (k / 400)));
    raw += static_cast<char>(v & 0xFF), raw += static_cast<char>((v >> 8) & 0xFF);
  }
  th::WriteFile(work / "s.raw", raw);
  th::RunResult r = th::Run(speexenc, {"-w", "--quality", "7", "--rate", "16000", "--le", "s.raw", "s.spx"}, work);
  ASSERT_EQ(r.status, 0) << r.err;
  r = th::Run(th::BinPath("spexwrap"), {"-i", "s.spx", "-o", "s.s", "-a", "#flags#", "-s", "#section#", "-n",
                                        "#label#", "-z", "-g", "125"}, work);
  ASSERT_EQ(r.status, 0) << r.out;
  // A sound in front, so that "talk" does not begin right behind the table and its offset has to
  // be read from there.
  AddWords("pad", Words(5, 6));
  SoundEntry& s = AddWords("talk", {1, 2, 3}, "QZP-7", 150);
  // The three words given above were just a way to get an entry and its file name; the real
  // encoder output now takes their place.
  fs::copy_file(work / "s.s", s.CmpName, fs::copy_options::overwrite_existing);
  fb.b.st.Project.BinaryOutput = true;
  Build();
  ASSERT_TRUE(fb.ui.messages.empty()) << fb.ui.messages[0].text;
  const fs::path qzb = cmp / "talk_2_1.qzb";
  // Applies the same 150 percent to the source file that the build applied to the ".qzb" file, so
  // both must decode to the same wave.
  ASSERT_TRUE(ScaleWordVolume(s.CmpName, (work / "sim.s").string(), 150, ""));
  for (const auto& [in, out] : {std::pair<fs::path, std::string>{qzb, "board.wav"}, {work / "sim.s", "sim.wav"}}) {
    r = th::Run(th::BinPath("spexplay"), {in.string(), out}, work);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  // A wave header has 44 bytes, so this asks for more than 4000 samples of 16 bits. Without it two
  // empty waves would compare as equal.
  EXPECT_GT(fs::file_size(work / "sim.wav"), 44u + 2 * 4000);
  EXPECT_EQ(th::ReadFile(work / "board.wav"), th::ReadFile(work / "sim.wav"));
  // Both ".qzb" files against their slices of the image.
  const std::string image = Output(".BIN");
  // The entry at byte 8 belongs to the second sound. Its low 28 bits count words, so they are
  // doubled to get bytes.
  const size_t talk = 2 * (Le32(image, 8) & 0xFFFFFFF);
  th::WriteFile(work / "pad.slice", image.substr(12, talk - 12));
  // "talk" is the last thing in the image, so its slice runs to the end.
  th::WriteFile(work / "talk.slice", image.substr(talk));
  for (const auto& [file, slice] : {std::pair<fs::path, std::string>{cmp / "pad_1_1.qzb", "pad.slice"},
                                    {qzb, "talk.slice"}})
    EXPECT_EQ(th::Run(cmpTool, {file.string(), slice}, work).status, 0) << file;
}

// What GNU as makes of the module is what the image holds: on chip the
// data section byte for byte; external the table, sentences and sounds
// decoded by their own rules.
TEST_F(OstrelBuild, GnuToolsReadTheModuleAsTheImage) {
  const std::string gcc = th::RequireTool("gcc", "gcc"), as = th::RequireTool("as", "binutils"),
                    objcopy = th::RequireTool("objcopy", "binutils");
  SoundsAndSentences();
  // A sentence of three sounds with no silence in it, which makes eight entries together with the
  // seven above.
  AddSentence("last", "b a a_label_of_more_than_thirty_one_characters");
  const fs::path work = dir / "gnu";
  fs::create_directories(work);
  // Preprocesses and assembles the module and returns the raw bytes of one section. It reads the
  // module of the latest build, so it has to be called again after each Build. Warnings count as
  // failures too, since the assembler's error output must be empty.
  auto section = [&](const std::string& name) {
    fs::copy_file(project.parent_path() / "P.S", work / "p.S", fs::copy_options::overwrite_existing);
    th::RunResult r = th::Run(gcc, {"-E", "-x", "assembler-with-cpp", "p.S", "-o", "p.i"}, work);
    EXPECT_EQ(r.status, 0) << r.err;
    r = th::Run(as, {"p.i", "-o", "p.o"}, work);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = th::Run(objcopy, {"-O", "binary", "-j", name, "p.o", "p.bin"}, work);
    EXPECT_EQ(r.status, 0) << r.err;
    return th::ReadFile(work / "p.bin");
  };
  Build();
  ASSERT_TRUE(fb.ui.messages.empty());
  const std::string image = Output(".BIN");
  const size_t n = Le32(image, 0) & 0xFFFF;
  ASSERT_EQ(n, 8u);
  // The byte offset of the first sentence. The sounds lie between the table and this point, and
  // that stretch is what the on-chip data section must equal.
  size_t firstSentence = image.size();
  for (size_t k = 1; k <= n; ++k)
    if ((Le32(image, 4 * k) >> 28) == 5) firstSentence = std::min<size_t>(firstSentence, 2 * (Le32(image, 4 * k) & 0xFFFFFFF));
  EXPECT_EQ(section(".sdata"), image.substr(4 + 4 * n, firstSentence - 4 - 4 * n));

  // A sentence's items as (silence?, blocks or table position) in each form.
  using Items = std::vector<std::pair<bool, uint32_t>>;
  // Reads a sentence from word offset w until an item says that no more follow. In the image bit
  // 30 means "more" and bit 29 "silence". In the external form bit 27 marks a sound, so bit 29
  // means "silence" without it and "more" with it, while bit 30 means "more" for a silence. A zero
  // item ends the reading, and an empty sentence gives an empty list.
  auto imageItems = [&](const std::string& img, size_t w, std::function<uint32_t(uint32_t)> sound, bool external) {
    Items items;
    for (size_t at = 2 * w;; at += 4) {
      const uint32_t v = Le32(img, at);
      if (v == 0) return items;
      bool more, silence;
      if (external) {
        silence = (v & (1u << 29)) && !(v & (1u << 27));
        more = (v & (1u << 30)) || ((v & (1u << 29)) && (v & (1u << 27)));
      } else {
        silence = v & 0x20000000u;
        more = v & 0x40000000u;
      }
      // A silence is kept as its number of blocks. A sound is turned from an offset into its table
      // position, because the two layouts need not put it at the same offset.
      items.push_back({silence, silence ? (v & 0xFFFF) : sound(v & 0x7FFFFFF)});
      if (!more) return items;
    }
  };
  // Looks for the table entry that is a sound at word w; the flag is 0x10000000 in the image and 1
  // << 27 in the external section. 0 means that no sound starts there, since positions count from
  // 1.
  auto positionOf = [&](const std::string& img, uint32_t w, uint32_t flag) {
    for (uint32_t k = 1; k <= n; ++k)
      if (Le32(img, 4 * k) == flag + w) return k;
    return 0u;
  };
  fb.b.st.Project.AddressSpace = ".extmem";
  Build();
  ASSERT_TRUE(fb.ui.messages.empty());
  // The address space changes the module but not the image, so the image from the first build can
  // still be used for the comparison.
  ASSERT_EQ(Output(".BIN"), image);
  const std::string ext = section(".extmem");
  // The external section begins with the table itself, with the same head as the image, so both
  // tables can be walked side by side.
  ASSERT_EQ(Le32(ext, 0), 0xAB000000u + n);
  for (uint32_t k = 1; k <= n; ++k) {
    SCOPED_TRACE(k);
    const uint32_t ie = Le32(image, 4 * k), ee = Le32(ext, 4 * k);
    if ((ie >> 28) == 1) {
      ASSERT_EQ(ee >> 27, 1u);
      const uint32_t iw = ie & 0xFFFFFFF, ew = ee & 0x7FFFFFF;
      // The table gives where a sound starts but not how long it is. The end is the nearest later
      // start of another sound, or the first sentence for the last sound.
      uint32_t end = static_cast<uint32_t>(firstSentence / 2);
      for (uint32_t j = 1; j <= n; ++j)
        if ((Le32(image, 4 * j) >> 28) == 1 && (Le32(image, 4 * j) & 0xFFFFFFF) > iw)
          end = std::min(end, Le32(image, 4 * j) & 0xFFFFFFF);
      EXPECT_EQ(ext.substr(2 * ew, 2 * (end - iw)), image.substr(2 * iw, 2 * (end - iw)));
    } else {
      ASSERT_EQ(ee >> 27, 5u);
      const Items fromImage = imageItems(image, ie & 0xFFFFFFF, [&](uint32_t w) { return positionOf(image, w, 0x10000000); }, false);
      const Items fromModule = imageItems(ext, ee & 0x7FFFFFF, [&](uint32_t w) { return positionOf(ext, w, 1u << 27); }, true);
      EXPECT_EQ(fromModule, fromImage);
      // Position 5 is the sentence "nothing", the one place where an empty list of items is right.
      EXPECT_FALSE(fromImage.empty() && k != 5);
    }
  }
}

// The command's checks end it before anything is written, and a failure
// after writing began leaves no output.
TEST_F(OstrelBuild, DriverChecksAndMessages) {
  // Leaves files of an earlier build in the project, tool and compression folders, to see which
  // commands delete them.
  auto leaveOld = [&] {
    for (const char* e : {".s", ".obj", ".h", ".bin"}) std::ofstream(project.parent_path() / (std::string("p") + e)) << "old";
    std::ofstream(bin / "TEMP.S") << "old";
    std::ofstream(cmp / "old.QZB") << "old";
  };
  // The state after a command that stopped early: no files in the project folder, the report
  // closed and a build still needed. It also clears the messages, so a test has to look at those
  // first.
  auto nothingWritten = [&] {
    for (const auto& e : fs::directory_iterator(project.parent_path())) EXPECT_FALSE(e.is_regular_file()) << e.path();
    EXPECT_FALSE(fs::exists(bin / "TEMP.S"));
    EXPECT_TRUE(Qzbs().empty());
    EXPECT_FALSE(report.open);
    EXPECT_TRUE(fb.b.st.Project.BuildNeeded);
    fb.ui.messages.clear();
  };
  AddWords("a", {1, 2, 3});
  // Both flags are set beforehand to see when the command resets them: a cancelled dialog must
  // leave them alone, a command that goes on must clear them.
  fb.b.st.Project.UseQZL = fb.b.st.Project.UseQZW = true;

  // Cancelled options: nothing happens.
  leaveOld();
  fb.ui.onDialog = [](const DialogRequest&) { return DialogAnswer{}; };
  Build();
  EXPECT_TRUE(fs::exists(project.parent_path() / "p.s"));
  EXPECT_EQ(report.opened, 0);
  EXPECT_TRUE(fb.b.st.Project.UseQZW);
  // From here on the dialog is confirmed with the values it was opened with.
  fb.ui.onDialog = [](const DialogRequest& r) { return DialogAnswer{"OK", r.values}; };

  // Not compressed: No writes nothing and leaves the old outputs deleted.
  fb.b.st.Project.BinaryOutput = true;
  fb.b.st.Sounds[1].CmpCurrent = false;
  // Yes asks for the compression, which here is just recorded and leaves the sound as it was. The
  // command checks again, asks a second time and gets No, which explains two messages and one
  // call.
  fb.ui.messageAnswers = {MsgAnswer::Yes, MsgAnswer::No};
  Build();
  EXPECT_EQ(fb.processing.calls, std::vector<std::string>{"CompressSounds 10"});
  EXPECT_EQ(fb.ui.MessageTexts(), std::vector<std::string>(2, "Error: some check-marked sounds are not compressed "
                                                              "yet!\r\nDo you want to compress them now?"));
  EXPECT_FALSE(fb.b.st.Project.UseQZL || fb.b.st.Project.UseQZW);
  nothingWritten();
  fb.b.st.Sounds[1].CmpCurrent = true;

  struct Case {
    std::string what, message, title;
    std::function<void()> set, undo;
  };
  // Each case makes one thing wrong and takes it back afterwards. The added entries become number
  // 2, behind "a", which is why Remove(2) restores the list. The silence limit comes from 262144 /
  // 8 = 32768 blocks, one more than allowed.
  const std::vector<Case> cases = {
      {"a pasted MIDI record", "Error: MIDI and voice-over sounds cannot be built for the Tolvar family", "Build Error",
       [&] { AddSentence("song", "").Type = kMidiSound; }, [&] { fb.b.st.Sounds.Remove(2); }},
      {"nothing checked", "Error: no sounds are check-marked to be included in the Build!", "Build Error",
       [&] { fb.b.st.Sounds[1].Checked = false; }, [&] { fb.b.st.Sounds[1].Checked = true; }},
      {"no label", "Error: one or more sounds have no label assigned!", "Build Error",
       [&] { AddSentence("", "a"); }, [&] { fb.b.st.Sounds.Remove(2); }},
      {"a silence past 32767 blocks", "Error: illegal silence value in sentence 's':\n --> $262144", "Sentence Error",
       [&] { AddSentence("s", "a $262144"); }, [&] { fb.b.st.Sounds.Remove(2); }},
      {"a word past 65535", "Error: unable to process sound 'b'!", "Build Error",
       [&] { AddWords("b", {1, 2, 65536}); }, [&] { fb.b.st.Sounds.Remove(2); }},
  };
  // Both kinds of output run through the same cases, since a check that worked for just one of
  // them would leave files behind for the other.
  for (const bool binary : {false, true}) {
    fb.b.st.Project.BinaryOutput = binary;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + (binary ? " binary" : " linkable"));
      leaveOld();
      c.set();
      Build();
      ASSERT_EQ(fb.ui.MessageTexts(), std::vector<std::string>{c.message});
      EXPECT_EQ(fb.ui.messages[0].title, c.title);
      nothingWritten();
      c.undo();
    }
  }
  // 32767 blocks pass.
  AddSentence("s", "a $262136");
  fb.b.st.Project.Downloaded = true;
  Build();
  EXPECT_TRUE(fb.ui.messages.empty());
  EXPECT_FALSE(fb.b.st.Project.BuildNeeded);
  EXPECT_FALSE(fb.b.st.Project.Downloaded);
  // Table 12 bytes, sound 6, so the sentence begins at 18 and its second item at 22. The value is
  // the silence mark 0x20000000 plus 0x7FFF, without the mark for more items because it is the
  // last.
  EXPECT_EQ(Le32(Output(".BIN"), 22), 0x20007FFFu);
}

// The report's progress lines and the decoders the firmware must include.
TEST_F(OstrelBuild, ReportNamesTheDecoders) {
  AddWords("a", {1, 2, 3}, "QZP-7");
  AddWords("b", {1, 2, 3}, "QZL");
  Build();
  EXPECT_EQ(report.caption, "Build Project");
  // The decoder list follows from the types of the sounds in the build: QZP-7 and QZL switch on
  // two of the four settings, and the other two are written as 0.
  EXPECT_EQ(report.text,
            "Building project P...\r\n    creating P.S ...\r\n    creating P.H ...\r\n    creating P.BIN ...\r\nDone!"
            "\r\n\r\nEdit config.c parameters to include the following decoders:\r\n\r\n  #define _USE_QZW_ 0\r\n"
            "  #define _USE_QZL_ 1\r\n  #define _USE_PCM_ 0\r\n  #define _USE_QZP_ 1\r\n");
  EXPECT_EQ(report.okShown, 1);
  EXPECT_FALSE(report.open);
  // "4-BIT" asks for the PCM decoder and "QZ-5" for the QZW one, so all four settings now have the
  // opposite value.
  fb.b.st.Sounds[2].CmpType = "4-BIT";
  fb.b.st.Sounds[1].CmpType = "QZ-5";
  fb.b.st.Project.BinaryOutput = true;
  Build();
  // In a binary build the header comes after the image and the ".qzb" files, while a linkable
  // build writes it before the image.
  EXPECT_NE(report.text.find("P.BIN ...\r\n    creating .QZB files...\r\n    creating P.H ...\r\nDone!"), std::string::npos);
  EXPECT_NE(report.text.find("QZW_ 1\r\n  #define _USE_QZL_ 0\r\n  #define _USE_PCM_ 1\r\n  #define _USE_QZP_ 0"),
            std::string::npos);
}

// The options as the settings fill them, the section they select, and the
// write-back of what changed.
TEST_F(OstrelBuild, Options) {
  ProjectState& p = fb.b.st.Project;
  struct Case {
    std::string space;
    bool binary;
    std::string sdata, index, stored;
    bool sectionEnabled;
  };
  // The index is 0 for ".sdata" and ".extmem" and 1 for the other names. ".rdata" therefore comes
  // back as ".extserial", and so does ".EXTMEM", because its capitals do not match.
  for (const Case& c : std::vector<Case>{{".sdata", false, "1", "0", ".sdata", true},
                                         {".extmem", false, "0", "0", ".extmem", true},
                                         {".rdata", false, "0", "1", ".extserial", true},
                                         {".EXTMEM", true, "0", "1", ".extserial", false}}) {
    SCOPED_TRACE(c.space);
    p.AddressSpace = c.space;
    p.BinaryOutput = c.binary;
    const auto v = OstrelOptionValues(p, "MY PROJ");
    EXPECT_EQ(v.at("optSDATA"), c.sdata);
    EXPECT_EQ(v.at("cbxOther"), c.index);
    EXPECT_EQ(v.at("optBinary"), c.binary ? "1" : "0");
    EXPECT_EQ(GetOstrelSectionName(v), c.stored);
    const auto e = OstrelOptionEnables(v);
    EXPECT_EQ(e.at("optSDATA"), !c.binary);
    // The list of external sections can be used if the output is linkable and the on-chip choice
    // is off.
    EXPECT_EQ(e.at("cbxOther"), c.sectionEnabled && c.sdata == "0");
  }
  EXPECT_EQ(OstrelOptionValues(p, "MY PROJ").at("lblBinary"),
            "Build combined binary file MY PROJ.BIN in project directory,\r\nand individual .QZB files in sub-directory "
            "MY PROJ_CMP.");
  EXPECT_EQ(OstrelOptionValues(p, "MY PROJ").at("lblLinkable"), "Build source file module MY PROJ.S in project directory.");
  // What follows the section name in the list text is cut off and the name is put in lower case. A
  // text that matches no known section is returned as it is, with its leading blank.
  EXPECT_EQ(GetOstrelSectionName(false, ".EXTMEM -- x"), ".extmem");
  EXPECT_EQ(GetOstrelSectionName(false, " odd"), " odd");

  // Write-back: only a change marks the project.
  AddWords("a", {1, 2, 3});
  p.AddressSpace = ".sdata";
  p.BinaryOutput = false;
  p.ProjectModified = false;
  Build();
  EXPECT_FALSE(p.ProjectModified);
  ASSERT_EQ(fb.ui.dialogs.size(), 1u);
  EXPECT_EQ(fb.ui.dialogs[0].form, "frmBuildOptionsOstrel");
  // Confirming the dialog without a change still stores the section that the dialog selected. For
  // ".rdata" that is a different name, so the project counts as modified.
  p.AddressSpace = ".rdata";
  Build();
  EXPECT_EQ(p.AddressSpace, ".extserial");
  EXPECT_TRUE(p.ProjectModified);
  p.ProjectModified = false;
  // Answers like a user who switches to binary output. The two option buttons are separate values,
  // so both have to be set.
  fb.ui.onDialog = [](const DialogRequest& r) {
    DialogAnswer a{"OK", r.values};
    a.values["optBinary"] = "1", a.values["optLinkable"] = "0";
    return a;
  };
  Build();
  EXPECT_TRUE(p.BinaryOutput);
  EXPECT_EQ(p.AddressSpace, ".extserial");
  EXPECT_TRUE(p.ProjectModified);
}

}  // namespace
}  // namespace builder::testing
