// Sentence definitions, their expansion with its checks and messages, the
// sentence wave and the standard silence sentences.
#include "core/sentences.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "soundlist_rig.h"

namespace builder {
namespace {

using testing::Rig;
using Items = std::vector<std::string>;

// Commas, blanks, tabs and line ends separate tokens. Both ; and # start a comment that runs only
// to the end of its line, so d on the last line is a token again.
TEST(SentenceText, TokensAndBlocks) {
  struct {
    const char* def;
    Items tokens;
  } cases[] = {
      {"A,B;comment", {"A", "B"}},
      {"A#x", {"A"}},
      {"a\tb\r\nc ; x # y\nd", {"a", "b", "c", "d"}},
      {"  # only a comment", {}},
      {"", {}},
      {"$20   #20 msec", {"$20"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SentenceTokens(c.def), c.tokens) << c.def;
  // A block lasts 8 ms and halves round to the even number: 12 ms is 1.5 blocks and gives 2, 20 ms
  // is 2.5 and also gives 2, 28 ms is 3.5 and gives 4. A silence above zero gets at least one
  // block, so 1 ms and 4 ms give 1.
  for (auto [ms, blocks] : std::vector<std::pair<int64_t, int64_t>>{
           {0, 0}, {1, 1}, {4, 1}, {12, 2}, {20, 2}, {28, 4}, {200, 25}, {3200, 400}}) {
    EXPECT_EQ(SilenceBlocks(ms), blocks) << ms;
  }
  // Samples in 8 ms, with the fraction cut off: 9300 * 0.008 = 74.4 gives 74. A negative rate
  // gives 0 and not a negative count.
  EXPECT_EQ(SilenceBlockSamples(8000), 64);
  EXPECT_EQ(SilenceBlockSamples(16000), 128);
  EXPECT_EQ(SilenceBlockSamples(9300), 74);
  EXPECT_EQ(SilenceBlockSamples(2147483647), 17179869);  // no overflow from a wave header's rate
  EXPECT_EQ(SilenceBlockSamples(-8000), 0);
}

TEST(SentenceExpansion, ItemsOfNestedSentencesAndSilences) {
  Rig r;
  r.Add("hello");
  r.Add("world");
  r.Sentence("inner", "world $28");
  int outer = r.Sentence("outer", "hello, inner $0 hello #greeting\n;x #y");
  // Direct calls of ExpandSentence in these tests are each preceded by this reset;
  // WriteSentenceWave is called without it.
  ClearSentenceMarks(r.st);
  Items items;
  std::string err;
  ASSERT_TRUE(ExpandSentence(r.st, &items, outer, kSentenceSource, &err)) << err;
  // Sounds appear as their 1-based index and silences as $ with a number of blocks, so $28 becomes
  // $4. The nested sentence puts an empty item ahead of its own items.
  EXPECT_EQ(items, (Items{"1", "", "2", "$4", "$0", "1"}));
  EXPECT_EQ(r.st.SentenceSampleRate, 8000);
  // Text after # is collected line by line, behind an empty first element. The x after the
  // semicolon is not part of it.
  EXPECT_EQ(GetSentenceComments(r.st, outer), (Items{"", "greeting", "y"}));
  // Out of range and not a sentence: false without a message, no crash.
  for (int bad : {0, 99, 1}) {
    ClearSentenceMarks(r.st);
    EXPECT_FALSE(ExpandSentence(r.st, &items, bad, kSentenceSource, &err));
    EXPECT_EQ(err, "");
  }
}

TEST(SentenceExpansion, FaultsAndTheirMessages) {
  Rig r;
  // Two entries share the label "a" and neither is checked, so the label is ambiguous until the
  // end of the test checks one of them.
  int a1 = r.Add("a", kSpeechSound, "", false);
  r.Add("a", kSpeechSound, "", false);
  r.Add("midi", kMidiSound);
  r.Add("vo", kVoiceOverSound);
  int wide = r.Add("wide");
  r.st.Sounds[wide].SrcSampleRate = 16000;
  r.Add("narrow");
  // Compressed but not checked: it passes mode 1 and fails mode 2, which shows that the two
  // demands are separate.
  int done = r.Add("done", kSpeechSound, "", false);
  r.st.Sounds[done].CmpCurrent = true;
  r.Sentence("self", "self");
  r.Sentence("ping", "pong");
  r.Sentence("pong", "ping");
  // No cycle here, but a sentence may appear only once in an expansion, so the second sub is
  // refused and named in the message. Plain sounds may repeat, as the case "narrow narrow" shows.
  r.Sentence("twice", "sub sub");
  r.Sentence("sub", "narrow");
  int unchecked = r.Sentence("nest", "done", false);
  const std::string E = "Error: ";
  struct {
    std::string def;
    // Mode 0 accepts uncompressed sounds, mode 1 demands compressed ones, and mode 2 also refuses
    // a sound that is not checked.
    int mode;
    std::string message;  ///< "" expands
  } cases[] = {
      {"nosuch", 0, E + "unknown label referenced in sentence 't':\n --> nosuch"},
      {"a", 0, E + "multiple instances of this label exist, \nbut none are check-marked, in sentence 't':\n --> a"},
      {"midi", 0, E + "MIDI sound referenced in sentence 't':\n --> midi"},
      {"vo", 0, E + "Voice-over sound referenced in sentence 't':\n --> vo"},
      {"narrow wide", 0, E + "mixed sample rates in sentence 't':\n --> wide"},
      {"narrow", 1, E + "uncompressed sound referenced in sentence 't':\n --> narrow"},
      {"done", 1, ""},
      {"done", 2, E + "a sound to be included in build is not check-marked, in sentence 't':\n --> done"},
      {"nest", 1, ""},
      {"self", 0, E + "recursive sentence definition or sentence used more than once in sentence 'self'"},
      {"ping", 0, E + "recursive sentence definition or sentence used more than once in sentence 'ping'"},
      {"twice", 0, E + "recursive sentence definition or sentence used more than once in sentence 'sub'"},
      {"narrow narrow", 0, ""},
      {"$", 0, E + "illegal silence value in sentence 't':\n --> $"},
      {"$-5", 0, E + "illegal silence value in sentence 't':\n --> $-5"},
      {"$5ms", 0, E + "illegal silence value in sentence 't':\n --> $5ms"},
      {"$1.5", 0, E + "illegal silence value in sentence 't':\n --> $1.5"},
      {"$99999999999", 0, E + "illegal silence value in sentence 't':\n --> $99999999999"},
  };
  // One entry serves all the cases: the loop replaces only its definition, so the indexes of the
  // other sounds stay the same.
  int t = r.Sentence("t", "");
  r.soundList.FillSoundList();
  for (const auto& c : cases) {
    r.st.Sounds[t].Comment = c.def;
    r.ui.messages.clear();
    ClearSentenceMarks(r.st);
    Items items;
    // This overload takes the builder and shows the fault in a message box. The one that takes the
    // state hands the text back through err and is used further down.
    EXPECT_EQ(ExpandSentence(r.b, &items, t, c.mode), c.message.empty()) << c.def;
    if (c.message.empty()) {
      EXPECT_TRUE(r.ui.messages.empty()) << c.def;
      continue;
    }
    // One fault gives one message, even when it arises inside a nested sentence.
    ASSERT_EQ(r.ui.messages.size(), 1u) << c.def;
    EXPECT_EQ(r.ui.messages[0].text, c.message);
    EXPECT_EQ(r.ui.messages[0].title, "Sentence Error");
    EXPECT_EQ(r.ui.messages[0].icon, MsgIcon::Stop);
  }
  (void)unchecked;
  // One of two "a" checked: that one; both checked: the later.
  r.st.Sounds[t].Comment = "a";
  r.st.Sounds[a1].Checked = true;
  Items items;
  std::string err;
  ClearSentenceMarks(r.st);
  ASSERT_TRUE(ExpandSentence(r.st, &items, t, 0, &err));
  EXPECT_EQ(items, Items{"1"});
  // The second "a" was added directly after the first, so its index is one higher.
  r.st.Sounds[a1 + 1].Checked = true;
  ClearSentenceMarks(r.st);
  ASSERT_TRUE(ExpandSentence(r.st, &items, t, 0, &err));
  EXPECT_EQ(items, Items{"2"});
}

TEST(SentenceWave, SamplesOfTheSoundsAndTheSilences) {
  Rig r;
  // The two waves differ in length, pitch and rate, so taking the wrong one for a mode changes the
  // result.
  std::vector<int16_t> hello = th::Sine(440, 8000, 777, 9000), sim = th::Sine(300, 16000, 500, 7000);
  r.Add("hello", kSpeechSound, r.Wave("hello.wav", hello));
  // Odd chunks around the "fmt " chunk do not hide the samples.
  th::WavShape wide;
  wide.rate = 16000;
  r.dir.Write("sim.wav", th::InsertListChunks(th::MakeWav(wide, th::Pcm16(sim)), true));
  // The compressed mode reads this wave in place of the source, at the rate stored in CmpRate.
  r.st.Sounds[1].SimName = r.Path("sim.wav");
  r.st.Sounds[1].CmpCurrent = true;
  r.st.Sounds[1].CmpRate = 16000;
  int s = r.Sentence("greet", "hello $200 #hi\nhello");
  int quiet = r.Sentence("quiet", "# nothing");
  const std::string wave = SentenceWavePath(r.st);
  EXPECT_EQ(wave, r.Path("tmp_.wav"));

  ASSERT_TRUE(WriteSentenceWave(r.b, wave, s, kSentenceSource));
  th::WavContents w = th::ReadWav16(r.dir.Read("tmp_.wav"));
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.rate, 8000u);
  std::vector<int16_t> want = hello;
  // 200 ms are 25 blocks of 64 samples, 1600 zeros at 8000 Hz. With hello on both sides the wave
  // has 777 + 1600 + 777 = 3154 samples.
  want.insert(want.end(), 25 * 64, 0);
  want.insert(want.end(), hello.begin(), hello.end());
  EXPECT_EQ(w.samples, want);
  std::string soxi = th::RequireTool("soxi", "sox");
  // An outside program reads the sample count from the file, so the header is not judged by the
  // test's own reader alone.
  EXPECT_EQ(th::Run(soxi, {"-s", wave}, r.dir.path()).out, std::to_string(want.size()) + "\n");

  ASSERT_TRUE(WriteSentenceWave(r.b, wave, s, kSentenceCompressed));
  w = th::ReadWav16(r.dir.Read("tmp_.wav"));
  EXPECT_EQ(w.rate, 16000u);
  want = sim;
  // The same silence takes 25 * 128 = 3200 samples at 16000 Hz, which is again 200 ms.
  want.insert(want.end(), 25 * 128, 0);
  want.insert(want.end(), sim.begin(), sim.end());
  EXPECT_EQ(w.samples, want);

  ASSERT_TRUE(WriteSentenceWave(r.b, wave, quiet, kSentenceSource));
  // A sentence without sounds still gives a valid wave: a header of 44 bytes, no samples and a
  // rate of 8000. The longer wave written before to the same path must be gone entirely.
  EXPECT_EQ(r.dir.Read("tmp_.wav").size(), 44u);
  EXPECT_EQ(th::ReadWav16(r.dir.Read("tmp_.wav")).rate, 8000u);

  r.st.Sounds[quiet].Comment = "nosuch";
  EXPECT_FALSE(WriteSentenceWave(r.b, wave, quiet, kSentenceSource));
  EXPECT_EQ(r.ui.messages.size(), 1u);
}

TEST(SentenceWave, AWaveThatCannotBeWrittenWholeIsRemoved) {
  Rig r;
  // The 4000 samples take 8000 bytes, so this sound alone exceeds the limit set below. Its own
  // file has to be written before that limit applies.
  r.Add("hello", kSpeechSound, r.Wave("hello.wav", std::vector<int16_t>(4000, 5)));
  int s = r.Sentence("greet", "hello $400");
  // Files of this process may not grow past 4 KB: the write fails midway.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be restored without
  // special rights.
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  bool ok = WriteSentenceWave(r.b, r.Path("tmp_.wav"), s, kSentenceSource);
  // Restored before the checks, because the limit applies to any file the process writes,
  // including those of the test framework.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(r.dir.Exists("tmp_.wav"));
}

TEST(SentenceAdd, SilencesLabelsAndDuplicates) {
  Rig r;
  AddSilenceSentences(r.b);
  ASSERT_EQ(r.st.Sounds.Count(), 10);
  EXPECT_EQ(r.st.Sounds[1].LabelName, "msg_sil20");
  EXPECT_EQ(r.st.Sounds[1].Comment, "$20   #20 msec");
  EXPECT_EQ(r.st.Sounds[4].Comment, "$100 #100 msec");
  EXPECT_EQ(r.st.Sounds[10].LabelName, "msg_sil3200");
  for (const SoundEntry& s : r.st.Sounds) {
    EXPECT_EQ(s.Type, kSentenceSound);
    EXPECT_TRUE(s.Checked);
    EXPECT_EQ(s.CmpType, "0");
  }
  EXPECT_TRUE(r.st.Project.ProjectModified);
  // The entry added last ends up selected in the list.
  EXPECT_TRUE(r.ui.fileList.Selected(10));
  // A second series: the warning; OK adds msg_sil20 unchecked, Cancel stops.
  r.ui.messageAnswers = {MsgAnswer::OK, MsgAnswer::Cancel};
  AddSilenceSentences(r.b);
  EXPECT_EQ(r.st.Sounds.Count(), 11);
  // Labels() counts from 0 and Sounds from 1, so element 10 here is sound 11. Equal labels are
  // shown with a number to tell them apart.
  EXPECT_EQ(r.Labels()[0], "msg_sil20 (1)");
  EXPECT_EQ(r.Labels()[10], "msg_sil20 (2)");
  EXPECT_FALSE(r.st.Sounds[11].Checked);
  EXPECT_EQ(r.ui.messages.back().text, "Warning: label(s) already exist with the same name, proceed?");

  // The label dialog: an illegal label is asked again, Cancel adds nothing.
  r.Answer("OK", {{"text", "bad label"}});
  r.Answer("OK", {{"text", "greet"}});
  std::string label, def;
  int32_t next = r.st.NextHandle;
  EXPECT_TRUE(AddSentenceSound(r.b, label, def));
  EXPECT_EQ(r.st.Sounds[12].LabelName, "greet");
  EXPECT_EQ(r.ui.dialogs.back().prompt, "Enter label for sentence");
  EXPECT_EQ(r.ui.dialogs.back().values.at("cancelCaption"), "&Cancel");
  EXPECT_NE(r.ui.dialogs.back().values.at("explanation").find("Sonaplex 4"), std::string::npos);
  EXPECT_EQ(r.ui.messages.back().text, "Illegal Label");
  // The rejected label used up no handle; only the sentence that was added took one.
  EXPECT_EQ(r.st.NextHandle, next + 1);
  // With an empty label the dialog asks for one again.
  label.clear();
  r.Answer("Cancel");
  EXPECT_FALSE(AddSentenceSound(r.b, label, def));
  EXPECT_EQ(r.st.Sounds.Count(), 12);

  r.st.Project.ProjectFile.clear();
  r.ui.messages.clear();
  // The label is given and legal, so the missing project is the only reason left to refuse.
  label = "x";
  EXPECT_FALSE(AddSentenceSound(r.b, label, def));
  EXPECT_EQ(r.ui.MessageTexts(), std::vector<std::string>{"You Must Open or Create a New Project First"});
}

}  // namespace
}  // namespace builder
