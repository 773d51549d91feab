// The first family's build: the module and include files against goldens,
// the driver's checks and messages, the binary form, and the two forms read
// back after the assembler, the linker and srec_cat.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <cctype>
#include <sstream>

#include "compress_rig.h"
#include "core/labels.h"
#include "core/musicencode.h"
#include "core/sentences.h"
#include "kelvane_rig.h"

namespace builder::testing {
namespace {

// Gives an empty string for a file that is not there as well as for an empty one, so a missing
// golden or output shows up as a comparison against "" rather than as an error of its own.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Steps past the text it has just put in, so a `to` that contains `from` is not replaced again.
// `from` must not be empty: it would match at every position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Keeps the low eight bits of each number, so tests can spell bytes as 0 to 255 whatever the sign
// of char. The sizes of such strings count as exact byte counts in the binary checks.
std::string Bytes(const std::vector<int>& v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b & 0xFF);
  return s;
}

class KelvaneBuild : public KelvaneRig {
 protected:
  // Three sounds and one sentence; the second sound's comments go into the
  // include files.
  void ThreeAndASentence() {
    // The first argument of Stream is the number of data bytes and the second the 16-bit gain that
    // the data carries in its bytes 1 and 2; the labels matter, since the sentence below refers to
    // two of them.
    AddSpeech("hello", "_USE_QZH_", Stream(40, 40000, 1));
    AddSpeech("world", "_USE_QZH_", Stream(30, 20000, 2)).Comment = "#greeting\n#second";
    AddSpeech("a_label_of_19_chars", "_USE_QZH_", Stream(20, 1000, 3));
    AddSentence("greet", "hello $200 world");
  }
  // The golden `name` of this run's output, rewritten with GOLDEN_UPDATE=1.
  void Golden(const std::string& name, const std::string& text) {
    // The goldens live in the folder named by the KELVANE_GOLDEN macro, in one subfolder per case;
    // an update run creates that subfolder when it is not there.
    const fs::path path = fs::path(KELVANE_GOLDEN) / name;
    // The rig works in a temporary folder whose path can appear in the output. It is put back to a
    // fixed text so that the goldens hold on another machine and in another run.
    const std::string got = Replace(text, dir.path().string(), "<dir>");
    // Being set is enough, whatever the value. The comparison that follows then reads back what
    // was just written, so an update run passes unless writing failed; the changed goldens have to
    // be looked at by hand.
    if (std::getenv("GOLDEN_UPDATE")) {
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << got;
    }
    EXPECT_EQ(got, ReadFile(path)) << name;
  }
};

// One golden of the module and include files per placement of the table.
TEST_F(KelvaneBuild, ModulesAndIncludeFilesAsTheirGoldens) {
  // `set` holds just the settings in which a case differs from the common ones assigned in the
  // loop; `voiceOver` adds two sounds with loop sources to the usual three and the sentence.
  struct Case {
    const char* name;
    std::function<void(ProjectState&)> set;
    bool voiceOver;
  };
  const std::vector<Case> cases = {
      // Reserve, templates and messaging stay out of CONST space whatever their settings.
      {"const_topdown",
       [](ProjectState& p) {
         // The three Include flags are on here on purpose: the golden shows that they add nothing
         // in CONST space, so a change that lets them through shows up as a difference.
         p.TopDown = true, p.IncludeReserve = p.IncludeTemplates = p.IncludeMessaging = true;
         p.NumReserve = 2, p.NumTemplates = 3, p.AlignSize = 16;
       },
       false},
      {"data_rseg",
       [](ProjectState& p) {
         // DATA with DataRSEG is the relocatable placement; the NDATA case after it leaves
         // DataRSEG alone and also tries a reserve count of 0 with the reserve switched on.
         p.AddressSpace = "DATA", p.DataRSEG = true, p.IncludeReserve = p.IncludeTemplates = true;
         p.NumReserve = 2;
       },
       false},
      {"ndata_absolute", [](ProjectState& p) { p.AddressSpace = "NDATA", p.IncludeReserve = true, p.NumReserve = 0; },
       false},
      {"fdata_full",
       [](ProjectState& p) {
         // Turns on the three optional parts together, in a space where they are written, with an
         // align size of 256, so that their order and their effect on one another are fixed by one
         // golden.
         p.AddressSpace = "FDATA", p.IncludeReserve = p.IncludeTemplates = p.IncludeMessaging = true;
         p.NumReserve = 2, p.NumTemplates = 31, p.AlignSize = 256;
       },
       false},
      {"voiceover", [](ProjectState& p) { p.AddressSpace = "NDATA"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the sounds of the case before have to go, or the labels
    // would be in the list twice.
    fb.b.st.Sounds.Clear();
    ThreeAndASentence();
    if (c.voiceOver) {
      // #label# and #section# are placeholders that the build fills in. The first data row holds
      // the address of LOOP split into three bytes, so LOOP must still resolve once the label has
      // its final name.
      const std::string loop =
          "; loop source\n    .PUBLIC #label#\n    .RSEG #section#, const\n\t.ALIGN 3\n#label#:\nLOOP = #label#+120\n"
          "    .DB1  2, .LOW LOOP, .HIGH LOOP, .BYTE3 LOOP\n    .DB1  9, 8, 7\n.END\n";
      AddVoiceOver("music", "VO-8", loop);
      // The same source with the loop point given the other way: LOOP becomes a label of its own
      // on the data row instead of an offset of 120 from the sound's label. Both spellings have to
      // come through and assemble.
      AddVoiceOver("jingle", "VO-4NL", Replace(loop, "LOOP = #label#+120", "LOOP:"));
    }
    // Brings back the default settings first, since a case sets a few fields and would otherwise
    // inherit the rest from the case before it.
    ResetProjectSettings(fb.b.st.Project, 0);
    fb.b.st.Project.ProjectFile = project.string();
    fb.b.st.Project.AddressSpace = "CONST";
    fb.b.st.Project.LinkAddressBottom = "0";
    fb.b.st.Project.LinkAddressTop = "1ffffh";
    fb.b.st.Project.AlignSize = 1;
    // Runs after the common settings so that the case wins, for example when it turns the CONST
    // set above into DATA.
    c.set(fb.b.st.Project);
    Build();
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    Golden(std::string(c.name) + "/TEMP.MCA", Output(".MCA"));
    Golden(std::string(c.name) + "/DEMO.INC", Output(".INC"));
    Golden(std::string(c.name) + "/DEMO.H", Output(".H"));
    // Every form assembles.
    EXPECT_TRUE(HasOutput(".MCO")) << report.text;
    // A linkable build that got its .MCO clears the flag. The flag stays set after a binary build,
    // after a refused one and after one whose assembler wrote nothing, as the tests below check.
    EXPECT_FALSE(fb.b.st.Project.BuildNeeded);
    EXPECT_EQ(report.text, "Building project DEMO...\r\n    creating DEMO.MCA ...\r\n    creating DEMO.MCO ...\r\n"
                           "    creating DEMO.INC ...\r\n    creating DEMO.H ...\r\nDone!");
  }
}

TEST(KelvaneNames, FromTheProjectFile) {
  // The base name is upper-cased and keeps its blank for file names, while the label form turns
  // the blank into '_' because it becomes part of assembler symbols. The table, module, MIDI and
  // segment names are built from the label form.
  KelvaneNames n;
  ASSERT_TRUE(KelvaneBuildNames("/p/q/my demo.qxp", &n));
  EXPECT_EQ(n.projectFolder, "/p/q/");
  EXPECT_EQ(n.base, "MY DEMO");
  EXPECT_EQ(n.label, "MY_DEMO");
  EXPECT_EQ(n.table, "SNDTBL_MY_DEMO");
  EXPECT_EQ(n.end, "SNDTBL_MY_DEMO_END");
  EXPECT_EQ(n.module, "QZ_MY_DEMO_MOD");
  EXPECT_EQ(n.midiTable, "MIDTBL_MY_DEMO");
  EXPECT_EQ(n.segment, "SegSNDTBL_MY_DEMO");
}

// Sections and entries whose details the goldens do not show.
TEST_F(KelvaneBuild, SectionsAndEntries) {
  // DynRangeCmp 2 is what the source's comment block shows as "Max" further down.
  AddSpeech("hello", "_USE_QZH_", Stream(20, 100, 1)).DynRangeCmp = 2;
  fb.b.st.Sounds[1].SrcName = "/waves/hello.wav";
  AddSentence("empty", "");
  AddSentence("zero", "$0");
  AddSentence("long", "hello $40000");  // 5000 blocks: the comment's milliseconds do not wrap
  // The writers are called directly on a run of their own, without the driver. The names have to
  // be filled in first, as the labels and the section names come from the run.
  KelvaneRun run(fb.b);
  ASSERT_TRUE(KelvaneBuildNames(project.string(), &run.n));
  run.n.work = bin.string();
  std::string out;
  // Sounds are numbered from 1. A speech entry is code 1, a four-byte address and the end code
  // 255, which makes the 6 bytes that SentenceTableEntrySize reports for it below.
  WriteSentenceTable(run, 1, out);
  EXPECT_EQ(out, "sen_hello:\r\n    .dcb 1\r\n    .dcd QZ_hello\r\n    .dcb 255\r\n");
  out.clear();
  WriteSentenceTable(run, 2, out);
  // A sentence without words is still a valid entry: the end code alone, 1 byte long.
  EXPECT_EQ(out, "sen_empty:\r\n    .dcb 255\r\n");
  out.clear();
  WriteSentenceTable(run, 3, out);
  // A silence of zero is kept and not dropped: code 0, a two-byte count of blocks and the end
  // code.
  EXPECT_EQ(out, "sen_zero:\r\n    .dcb 0\r\n    .dcw 0  ; sil 0 msec\r\n    .dcb 255\r\n");
  out.clear();
  WriteSentenceTable(run, 4, out);
  // Silence is counted in blocks of 8 milliseconds: 40000 / 8 = 5000.
  EXPECT_NE(out.find("    .dcw 5000  ; sil 40000 msec\r\n"), std::string::npos) << out;
  EXPECT_EQ(SentenceTableEntrySize(fb.b.st, 1), 6);
  EXPECT_EQ(SentenceTableEntrySize(fb.b.st, 2), 1);
  // 5 bytes for the sound, 3 for the silence and 1 for the end code. The binary table's offsets
  // depend on this size matching what is really written.
  EXPECT_EQ(SentenceTableEntrySize(fb.b.st, 4), 9);

  fb.b.st.Project.TopDown = false;
  out.clear();
  // The last argument is the number used in the section's name, here SegQZ_3; it is independent of
  // the sound's place in the list, which is 1.
  WriteSpeechSource(run, 1, out, 3);
  // rfind with position 0 can match at the start only, so this asks that the text begins with
  // these lines, where a plain find would accept them further down.
  EXPECT_EQ(out.rfind("\r\n    .RSEG SegQZ_3, const\r\n.lnkcmd '-S CONST(SegQZ_3>0)'\r\n\r\n; QZ-4  8K\r\n", 0), 0u) << out;
  EXPECT_NE(out.find("; 20 bytes   5123.25 bps\r\n; dynamic range compression = Max\r\n; silence detection = True\r\n"
                     "; source file = /waves/hello.wav\r\n; source date/time = 2026-12-19 10:30:05\r\n\r\nQZ_hello:\r\n"),
            std::string::npos)
      << out;
  // Copying the source also notes which decoder it needs, from the guard symbol in its text. The
  // closing message depends on these flags.
  EXPECT_TRUE(run.f.UsedQZH);
  // A speech source's capital ".END" does not end its copy.
  std::ofstream(fb.b.st.Sounds[1].CmpName, std::ios::binary) << "#label#:\n    .db1 7, 1, 0, 5\n.END\n    .db1 9\n";
  out.clear();
  WriteSpeechSource(run, 1, out, 0);
  EXPECT_NE(out.find(".END\r\n    .db1 9\r\n\r\n"), std::string::npos) << out;
  // A source without its label line is the sound's error; the build goes on.
  std::ofstream(fb.b.st.Sounds[1].CmpName, std::ios::binary) << "    .db1 7, 1, 0, 5\n";
  out.clear();
  WriteSpeechSource(run, 1, out, 0);
  // Nothing of the failed sound may stay in the output, not even its section header, or the module
  // would hold a section without its label.
  EXPECT_EQ(out, "");
  EXPECT_EQ(Messages(), std::vector<std::string>{"Error: unable to process sound 'hello'!"});
}

TEST_F(KelvaneBuild, DriverChecksAndMessages) {
  // The blocks of this test share one project and run in order; each one undoes its own change so
  // that the next meets exactly one reason to stop.
  const std::vector<std::string> outputs = {".MCA", ".MCO", ".INC", ".H", ".BIN"};
  auto leaveOldOutputs = [&] {
    // Written in mixed case, such as demo.mCA and demo.INC, while the build writes DEMO.MCA. On a
    // file system that tells case apart, clearing them shows that old outputs are found whatever
    // their case.
    for (const std::string& e : outputs) std::ofstream(project.parent_path() / ("demo" + Replace(e, "M", "m"))) << "old";
    std::ofstream(bin / "temp.mca") << "old";
    std::ofstream(cmp / "old.QZB") << "old";
  };
  // Asks that the project folder holds no regular file at all; subfolders are passed over, as the
  // folder of the compressed sounds may stay. A test using this must not put other files there.
  auto outputsGone = [&] {
    for (const auto& e : fs::directory_iterator(project.parent_path()))
      EXPECT_FALSE(e.is_regular_file()) << e.path();
    EXPECT_FALSE(fs::exists(bin / "temp.mca"));
  };
  AddSpeech("hello", "_USE_QZH_", Stream(20, 100, 1));

  // No assembler: nothing is touched.
  fs::remove(bin / "asmolder");
  leaveOldOutputs();
  // Set to false so that the check below can tell a run that touched nothing from one that marked
  // the project for building.
  fb.b.st.Project.BuildNeeded = false;
  Build();
  EXPECT_EQ(Messages(), std::vector<std::string>{
                            "Error: unable to locate path to assembler ASMOLDER.EXE.\r\nIt should be located in the \\bin "
                            "directory of the Sonaplex4 root directory."});
  EXPECT_TRUE(fs::exists(project.parent_path() / "demo.mCA"));
  EXPECT_FALSE(fb.b.st.Project.BuildNeeded);
  // The assembler is looked for before the options dialog is shown, so the user is not asked for
  // settings of a build that cannot run.
  EXPECT_EQ(fb.ui.dialogs.size(), 0u);
  UseAssembler(true);

  // Binary output with a MIDI sound: refused before any compression question.
  fb.b.st.Project.BinaryOutput = true;
  SoundEntry midi;
  midi.Type = kMidiSound, midi.Checked = true, midi.LabelName = "song";
  fb.b.st.Sounds.Append(midi);
  // This alone would bring up the question about compressing. The list of messages below holds
  // just the MIDI refusal, which proves that the MIDI check comes first.
  fb.b.st.Sounds[1].CmpCurrent = false;
  fb.ui.messages.clear();
  Build();
  EXPECT_EQ(Messages(), std::vector<std::string>{"Error: you cannot include MIDI sounds in an Kelvane4x project when "
                                                 "creating binary outputs."});
  EXPECT_EQ(fb.ui.messages[0].title, "Binary Output Error");
  outputsGone();
  EXPECT_FALSE(fs::exists(cmp / "old.QZB"));
  EXPECT_FALSE(report.open);
  // It was false since the first block: this refusal comes after the old outputs are deleted, so
  // the project counts as not built.
  EXPECT_TRUE(fb.b.st.Project.BuildNeeded);
  fb.b.st.Sounds.Remove(2);
  fb.b.st.Project.BinaryOutput = false;

  // Not compressed: asked on every attempt; Yes runs the compression of the checked sounds.
  fb.ui.messages.clear();
  // The fake compression leaves CmpCurrent false, so after Yes the build starts again, finds the
  // sound still not compressed and asks a second time; No then ends it. Without the second answer
  // the script would not reach an end.
  fb.ui.messageAnswers = {MsgAnswer::Yes, MsgAnswer::No};
  Build();
  EXPECT_EQ(fb.processing.calls, std::vector<std::string>{"CompressSounds 10"});
  EXPECT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0], "Error: some check-marked sounds are not compressed yet!\r\nDo you want to compress them now?");
  // One opening for each of the two attempts, and the window is closed again after the last.
  EXPECT_EQ(report.opened, 2);
  EXPECT_FALSE(report.open);
  fb.b.st.Sounds[1].CmpCurrent = true;

  // No sound checked; a checked sound without label.
  fb.b.st.Sounds[1].Checked = false;
  fb.ui.messages.clear();
  // Build does not clear the message list in this rig, so the messages of the two builds collect
  // in order and are checked together.
  Build();
  fb.b.st.Sounds[1].Checked = true;
  fb.b.st.Sounds[1].LabelName = "";
  Build();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Error: no sounds are check-marked to be included in the Build!",
                                                  "Error: one or more sounds have no label assigned!"}));
  fb.b.st.Sounds[1].LabelName = "hello";

  // A sentence naming an unchecked sound stops the build with the sentence's message.
  AddSpeech("off", "_USE_QZH_", Stream(20, 100, 1)).Checked = false;
  AddSentence("s", "hello off");
  fb.ui.messages.clear();
  Build();
  ASSERT_EQ(fb.ui.messages.size(), 1u);
  EXPECT_EQ(fb.ui.messages[0].title, "Sentence Error");
  // From the higher number to the lower, since removing entry 2 first would move the sentence from
  // 3 to 2.
  fb.b.st.Sounds.Remove(3);
  fb.b.st.Sounds.Remove(2);

  // Cancel in the options dialog: nothing built, nothing changed.
  fb.ui.dialogAnswers = {DialogAnswer{}};
  fb.ui.messages.clear();
  Build();
  // The dialog comes before the report window, so Cancel leaves no window behind.
  EXPECT_EQ(report.opened, 0);
  EXPECT_EQ(Messages(), std::vector<std::string>{});

  // An assembler that writes nothing: the include files still come, BuildNeeded stays.
  UseAssembler(false);
  Build();
  // A missing .MCO is reported in the build window's text and not as a message box, and the step
  // after it still runs.
  EXPECT_NE(report.text.find("    creating DEMO.MCO ...\r\nError: unable to create .MCO file!\r\n    creating DEMO.INC"),
            std::string::npos)
      << report.text;
  EXPECT_TRUE(HasOutput(".MCA") && HasOutput(".INC") && HasOutput(".H"));
  EXPECT_FALSE(HasOutput(".MCO"));
  EXPECT_TRUE(fb.b.st.Project.BuildNeeded);
  EXPECT_EQ(report.okShown, 1);

  // A project name no assembler takes is refused before anything is written.
  SetProject("my-demo.qxp");
  fb.ui.messages.clear();
  Build();
  // The file name becomes part of symbols such as SNDTBL_ and the label form. A blank can turn
  // into '_', but a '-' would be read by the assembler as a minus sign.
  EXPECT_EQ(Messages(), std::vector<std::string>{"Error: the project file name must hold only letters, digits, blanks "
                                                 "and '_'\r\n" + project.string()});
  EXPECT_EQ(report.opened, 0);
}

// An output that cannot be created (here a folder holds its name) ends the build
// with the message, and nothing the run wrote is left.
TEST_F(KelvaneBuild, OutputsThatCannotBeCreated) {
  AddSpeech("hello", "_USE_QZH_", Stream(20, 100, 1));
  // `blocked` is the path that a folder takes up, and `binary` picks the output form that writes
  // to that path.
  struct Case {
    fs::path blocked;
    bool binary;
  };
  const fs::path p = project.parent_path();
  // The order of the steps decides what has to be cleaned up: with DEMO.H blocked the .MCA, .MCO
  // and .INC are already there, and with DEMO.INC blocked in a binary build the .BIN and the .qzb
  // files are.
  for (const Case& c : std::vector<Case>{{bin / "TEMP.MCA", false}, {p / "DEMO.MCA", false}, {p / "DEMO.H", false},
                                         {p / "DEMO.BIN", true}, {p / "DEMO.INC", true}}) {
    SCOPED_TRACE(c.blocked.string());
    fs::create_directory(c.blocked);
    fb.b.st.Project.BinaryOutput = c.binary;
    fb.ui.messages.clear();
    Build();
    EXPECT_EQ(Messages(), std::vector<std::string>{"Error: unable to create output file " + c.blocked.string()});
    for (const auto& e : fs::directory_iterator(p)) EXPECT_FALSE(e.is_regular_file()) << e.path();
    EXPECT_FALSE(fs::exists(cmp / "hello_1_1.qzb"));
    EXPECT_FALSE(report.open);
    EXPECT_TRUE(fb.b.st.Project.BuildNeeded);
    // Takes the blocking folder away again, as the next case has to fail at its own path.
    fs::remove(c.blocked);
  }
}

TEST_F(KelvaneBuild, ClosingMessageByDecoders) {
  // The message depends on the decoders the sounds use and not on a finished .MCO. The failed
  // assembling goes to the report's text, so the message list holds the closing message alone.
  UseAssembler(false);
  struct Case {
    std::vector<std::string> guards;
    bool binary;
    std::string message;  ///< "" none
  };
  const std::string zws = "\r\nNOTE: when this speech file is included in a project, the QZL and/or QZW technology \r\n"
                          "will require using a zero-wait-state version of the Tarnwick library, nkm4000zws.mcl or nkm2000.mcl";
  const std::vector<Case> cases = {
      {{"_USE_QZL_"}, false, zws},
      {{"_USE_QZM_", "_USE_QZH_"}, false,
       "The following QZ compression methods were used:\r\n    QZM\r\n    QZH (QZ-2 to QZ-6)\r\nYou can reduce the "
       "program ROM size by using only one compression method."},
      {{"_USE_QZM_"}, false, ""},
      {{"_USE_QZH_"}, false, ""},
      {{"_USE_PCM_"}, false, ""},
      {{"_USE_PCM_", "_USE_QZW_"}, true,
       "The following compression methods were used. You may need to edit CONFIG.MCA\r\nto cause the correct QZ "
       "modules to load:\r\nUSE_QZW .EQU 1\r\nUSE_PCM .EQU 1\r\n\r\nNOTE: QZL or QZW requires using a zero-wait-state "
       "version of the Tarnwick library, nkm4000zws.mcl or nkm2000.mcl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guards[0]);
    fb.b.st.Sounds.Clear();
    // The labels are s0, s1 and so on, from the number of sounds already in the list, which keeps
    // them different within a case.
    for (const std::string& g : c.guards) AddSpeech("s" + std::to_string(fb.b.st.Sounds.Count()), g, Stream(9, 5, 1));
    fb.b.st.Project.BinaryOutput = c.binary;
    fb.ui.messages.clear();
    Build();
    if (c.message.empty()) {
      EXPECT_EQ(Messages(), std::vector<std::string>{});
    } else {
      ASSERT_EQ(Messages(), std::vector<std::string>{c.message});
      EXPECT_EQ(fb.ui.messages[0].title, "Compression Methods");
    }
    // These two lines look at the last guard for QZW and at the first for QZL, so a new case has
    // to list its guards in that order.
    EXPECT_EQ(fb.b.st.Project.UseQZW, c.guards.back() == "_USE_QZW_");
    EXPECT_EQ(fb.b.st.Project.UseQZL, c.guards[0] == "_USE_QZL_");
  }
}

TEST_F(KelvaneBuild, OptionsWriteBackAndTheirChecks) {
  AddSpeech("hello", "_USE_QZH_", Stream(20, 100, 1));
  ProjectState& p = fb.b.st.Project;
  // Builds a full set of dialog values from the settings at the moment of the call and changes the
  // given ones. Answers listed together are thus all made from the settings before the build, not
  // from what an earlier answer wrote back.
  auto answer = [&](std::map<std::string, std::string> changes) {
    std::map<std::string, std::string> v = BuildOptionValues(p, "DEMO");
    for (const auto& [k, x] : changes) v[k] = x;
    return DialogAnswer{"OK", v};
  };
  // Nothing changed: nothing marked.
  p.ProjectModified = false;
  fb.ui.dialogAnswers = {answer({})};
  Build();
  EXPECT_FALSE(p.ProjectModified);
  EXPECT_EQ(fb.ui.dialogs[0].form, "frmBuildOptionsKelvane");
  EXPECT_EQ(fb.ui.dialogs[0].values.at("txtAddress2"), "1ffffh");
  // Another space by its list entry; a count that is no number, then one past 4096 pages, shows the dialog again
  // with what was typed; an align size of 3 in an absolute data segment is refused, then 256 taken.
  fb.ui.dialogs.clear();
  fb.ui.messages.clear();
  const auto fdata = std::map<std::string, std::string>{{"optConst", "0"}, {"optOther", "1"}, {"cbxOther", "2"}};
  // insert leaves a key alone that is already in the map, so a value given by the caller wins over
  // the common ones for the FDATA choice.
  auto with = [&](std::map<std::string, std::string> m) {
    for (const auto& kv : fdata) m.insert(kv);
    return answer(m);
  };
  // The first two answers are refused for their numbers, 2x being none and 4097 being one past the
  // limit. The third has sound numbers but 3 is not a power of 2. The fourth is taken, which makes
  // four dialogs and three messages.
  fb.ui.dialogAnswers = {with({{"txtReserve", "2x"}}), with({{"txtTemplates", "4097"}}), with({{"txtAlign", "3"}}),
                         with({{"txtAlign", "100h"}, {"txtReserve", "2"}})};
  Build();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Error: value missing or invalid", "Error: value missing or invalid",
                                                  "Error: align size must be an integer power of 2 between 1 and 32768"}));
  EXPECT_EQ(fb.ui.messages[0].title, kAppTitle);
  ASSERT_EQ(fb.ui.dialogs.size(), 4u);
  EXPECT_EQ(fb.ui.dialogs[1].values.at("txtReserve"), "2x");     // as typed
  // The align size is written to the settings before it is checked against the segment kind, which
  // is why the refused 3 comes back from there, whereas a refused number is kept from the typed
  // values.
  EXPECT_EQ(fb.ui.dialogs[3].values.at("txtAlign"), "3");        // filled anew from the settings
  EXPECT_EQ(fb.ui.dialogs[3].values.at("cbxOther"), "2");
  EXPECT_EQ(p.AddressSpace, "FDATA");
  // Numbers may be typed in hexadecimal with an h at the end: 100h is 256.
  EXPECT_EQ(p.AlignSize, 256);
  EXPECT_EQ(p.NumReserve, 2);
  EXPECT_TRUE(p.ProjectModified);
  // In CONST space a bad align size quietly becomes 1; an unknown space is written back as DATA.
  fb.ui.messages.clear();
  fb.ui.dialogAnswers = {answer({{"optConst", "1"}, {"optOther", "0"}, {"txtAlign", "3"}})};
  Build();
  EXPECT_EQ(p.AlignSize, 1);
  EXPECT_EQ(p.AddressSpace, "CONST");
  p.AddressSpace = "XDATA";
  // Entry 0 of the list is DATA and entry 2 is FDATA, as the answers above show. An unknown space
  // falls back to entry 0 with the "other" choice on.
  EXPECT_EQ(BuildOptionValues(p, "DEMO").at("cbxOther"), "0");
  EXPECT_EQ(BuildOptionValues(p, "DEMO").at("optOther"), "1");
}

TEST(KelvaneOptions, EnablingAndAddressCheck) {
  std::map<std::string, std::string> v = {{"optBinary", "0"}, {"optLinkable", "1"}, {"optOther", "1"},
                                          {"optConst", "0"}, {"optAbsolute", "0"}};
  std::map<std::string, bool> e = BuildOptionEnables(v);
  // Reading a name that the map does not hold gives false, so for the negated names this accepts
  // both a false entry and none.
  EXPECT_TRUE(e["cbxOther"] && e["optRelocatable"] && !e["chkReserve"] && !e["txtAddress1"]);
  v["optAbsolute"] = "1";
  EXPECT_TRUE(BuildOptionEnables(v)["txtAlign"]);
  v["optBinary"] = "1";
  // optLinkable is still "1" in the map, so this also shows that optBinary by itself is enough to
  // turn the other choices off.
  e = BuildOptionEnables(v);
  EXPECT_FALSE(e["optConst"] || e["cbxOther"] || e["txtAlign"] || e["optTopDown"]);
  // `bad` is the name of the field the check should point at, empty when the addresses are fine;
  // `shown` is the form in which the top address is written back.
  struct Case {
    const char *bottom, *top, *bad, *shown;
  };
  // A good address is tidied: blanks go, letters become lower case, and a0 is written 0a so that
  // the hexadecimal number starts with a digit and cannot be taken for a name. 80000000h is 2 to
  // the 31st, one past the largest signed 32-bit number.
  for (const Case& c : std::vector<Case>{{"0", "1FFFF h", "", "1ffffh"},
                                         {"", "0", "txtAddress1", ""},
                                         {"0", "12x", "txtAddress2", ""},
                                         {"0", "80000000h", "txtAddress2", ""},
                                         {"9000", "a000h", "", "0a000h"}}) {
    std::map<std::string, std::string> a = {{"optLinkable", "1"}, {"optConst", "1"}, {"txtAddress1", c.bottom},
                                            {"txtAddress2", c.top}};
    EXPECT_EQ(CheckBuildOptionAddresses(a), c.bad) << c.top;
    if (*c.bad == 0) {
      EXPECT_EQ(a["txtAddress2"], c.shown);
    }
  }
  // Binary output checks no address.
  std::map<std::string, std::string> a = {{"optLinkable", "0"}, {"optConst", "1"}, {"txtAddress1", "zz"}};
  EXPECT_EQ(CheckBuildOptionAddresses(a), "");
}

TEST_F(KelvaneBuild, BinaryOutput) {
  fb.b.st.Project.BinaryOutput = true;
  fb.b.st.Project.IncludeSync = false;
  const std::vector<int> a = Stream(100, 300, 1), b = Stream(50, 200, 2);
  fs::copy_file(fs::path(LIPSYNC) / "golden.prj", cmp / "a.sync");
  AddSpeech("a", "_USE_QZH_", a).SyncName = (cmp / "a.sync").string();  // left out: IncludeSync is off
  // Names a sound that comes later in the list, so the address of b has to be known before its
  // data is written.
  AddSentence("s", "a $200 b");
  AddSpeech("b", "_USE_QZM_", b);
  Build();
  ASSERT_EQ(Messages().size(), 1u);  // the closing message
  // From here on this name hides the rig's bin folder.
  const std::string bin = Output(".BIN");
  // Three entries (6, 14 and 6 bytes) after the count and offsets; then the data in list order.
  const std::string head = Bytes({3, 0, 8, 0, 14, 0, 28, 0, 1, 34, 0, 0, 0, 255, 1, 34, 0, 0, 0, 0, 25, 0, 1, 134,
                                  0, 0, 0, 255, 1, 134, 0, 0, 0, 255});
  // How the header adds up: a count of 2 bytes and three offsets of 2 bytes put the first entry at
  // 8. Then 8 + 6 = 14, 14 + 14 = 28 and 28 + 6 = 34, where the data of a starts; b follows its
  // 100 bytes at 134. The 200 ms of silence are 25 blocks.
  ASSERT_GE(bin.size(), head.size());
  EXPECT_EQ(bin.substr(0, head.size()), head);
  // The first number in a .qzb name is the sound's place in the list, so b has 3 because the
  // sentence takes 2.
  const std::string qa = ReadFile(cmp / "a_1_1.qzb"), qb = ReadFile(cmp / "b_3_1.qzb");
  EXPECT_EQ(qa.size(), 100u);
  EXPECT_EQ(bin, head + qa + qb);
  // The volume row is the scaled gain; the rest is the source's.
  EXPECT_EQ(qa.substr(3), Bytes(a).substr(3));
  EXPECT_TRUE(fb.b.st.Project.BuildNeeded);
  EXPECT_NE(Output(".INC").find("QZ_a                    .EQU 34\r\nQZ_b                    .EQU 134\r\n"), std::string::npos)
      << Output(".INC");
  // The sentence counts as a sound here, just as it has an entry of its own in the table.
  EXPECT_NE(Output(".INC").find("SNDNUM_                 .EQU 3      ; number of sounds\r\n"), std::string::npos);
  EXPECT_NE(Output(".H").find("#define SND_a                   1\r\n"), std::string::npos) << Output(".H");
  EXPECT_EQ(report.text, "Building project DEMO...\r\n    creating DEMO.BIN ...\r\n    creating .QZB files...\r\n"
                         "    creating DEMO.INC ...\r\n    creating DEMO.H ...\r\nDone!");

  // A sound whose data cannot be taken: the build stops and leaves none of this run's outputs.
  std::ofstream(fb.b.st.Sounds[3].CmpName, std::ios::binary) << FirstFamilySource("_USE_QZM_", {7, 1, 0, 256});
  fb.ui.messages.clear();
  Build();
  EXPECT_EQ(Messages(), std::vector<std::string>{"Error: unable to process sound 'b'!"});
  EXPECT_FALSE(HasOutput(".BIN"));
  // The first sound had been processed before b failed on the 256, which fits no byte; its file
  // must go too.
  EXPECT_FALSE(fs::exists(cmp / "a_1_1.qzb"));
  EXPECT_FALSE(report.open);
}

TEST_F(KelvaneBuild, Db1Rows) {
  // One run serves the whole test, so the decoder flags add up over the calls.
  KelvaneRun run(fb.b);
  const fs::path src = dir / "rows.mca";
  struct Case {
    const char* text;
    bool ok;
    std::vector<int> bytes;
  };
  // Values from -128 to 255 are taken and the negative ones stored as their low byte, so -1
  // becomes 255. Fractions round to the nearest whole number with halves going to the even one:
  // 2.5 gives 2 and 3.5 gives 4.
  const std::vector<Case> cases = {
      {"    .db1  12, 200,   3 ; comment\n", true, {12, 200, 3}},
      {"    .db1 1, 2,\n", true, {1, 2, 0}},       // a trailing comma adds a 0
      {"    .DB1 1, 2\n    .db1 4\n", true, {4}},  // capitals are no data row
      {"    .db1 -1, -128, 2.5, 3.5\n", true, {255, 128, 2, 4}},
      {"    .db1 1, 256\n", false, {}},
      {"    .db1 -129\n", false, {}},
      {"; no rows\n.IF .NOT (.DEFINED _USE_QZM_)\n", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(src, std::ios::binary) << c.text;
    std::string bytes;
    EXPECT_EQ(Db1Bytes(run, src.string(), &bytes), c.ok);
    if (c.ok) {
      EXPECT_EQ(bytes, Bytes(c.bytes));
    }
  }
  // Set by the last case, whose guard line alone names this decoder; a source without data rows
  // still counts for the flags.
  EXPECT_TRUE(run.f.UsedQZM);
  std::ofstream(src, std::ios::binary) << "_USE_QZH_\n_USE_PCM_\n";
  std::string bytes;
  Db1Bytes(run, src.string(), &bytes);
  EXPECT_TRUE(run.f.UsedQZH && run.f.UsedPCM && !run.f.UsedQZL);
}

TEST_F(KelvaneBuild, BinaryTablePast64KIsRefused) {
  fb.b.st.Project.BinaryOutput = true;
  AddSpeech("a", "_USE_QZH_", Stream(10, 300, 1));
  std::string many;
  // One silence of one block, 3 bytes in the table. The offsets are 16 bits wide: after the 10
  // bytes of header and the 6 of a, s1 starts at 16 and s2 at 36,017, which still fit. It takes s3
  // at 72,018 to overflow.
  for (int k = 0; k < 12000; ++k) many += "$8 ";
  AddSentence("s1", many);  // 36,001 bytes each
  AddSentence("s2", many);
  AddSentence("s3", "a");  // starts past 72,000
  Build();
  EXPECT_EQ(Messages(), std::vector<std::string>{"Error: sound table too large for binary output"});
  EXPECT_FALSE(HasOutput(".BIN"));
}

TEST_F(KelvaneBuild, LongSilencesAreRefusedInBuilds) {
  AddSpeech("a", "_USE_QZH_", Stream(10, 300, 1));
  // 524288 / 8 = 65,536, which does not fit the two-byte block count, while 524280 / 8 = 65,535
  // does.
  AddSentence("s", "a $524288");  // 65,535 blocks pass, one more does not
  std::vector<std::string> items;
  std::string err;
  ClearSentenceMarks(fb.b.st);
  EXPECT_FALSE(ExpandSentence(fb.b.st, &items, 2, kSentenceBuild, &err));
  EXPECT_EQ(err, "Error: illegal silence value in sentence 's':\n --> $524288");
  ClearSentenceMarks(fb.b.st);
  // The same sentence is accepted in the other mode: the limit belongs to the build and not to the
  // syntax.
  EXPECT_TRUE(ExpandSentence(fb.b.st, &items, 2, kSentenceSource, &err));
  // A sentence keeps its text in the Comment field.
  fb.b.st.Sounds[2].Comment = "a $524280";
  ClearSentenceMarks(fb.b.st);
  EXPECT_TRUE(ExpandSentence(fb.b.st, &items, 2, kSentenceBuild, &err)) << err;
}

// The linked table, read at the map's address of the table symbol: each
// sound's data as the binary build's ".qzb" gives it.
class KelvaneReadBack : public KelvaneBuild {
 protected:
  struct Table {
    // Code 0 is a silence with its number of blocks as the operand; another code is a sound with
    // the address of its data.
    std::vector<std::vector<std::pair<int, uint32_t>>> entries;  ///< (code, operand) items
    std::string image;
  };
  // Links DEMO.MCO with a test application and a library of the decoders'
  // guard symbols, as the download does, and reads the table back.
  bool LinkAndRead(Table* t) {
    const std::string cat = th::RequireTool("srec_cat", "srecord");
    if (cat.empty()) return false;
    const fs::path p = project.parent_path();
    // Gives the linker the guard symbols that the sounds' sources refer to. A test that links a
    // sound with another decoder has to add its symbol here.
    std::ofstream(p / "lib.mca") << " .PUBLIC _USE_QZH_\n .PUBLIC _USE_QZM_\n .PUBLIC _USE_PCM_\n .RSEG LIBSEG, const\n"
                                    "_USE_QZH_:\n_USE_QZM_:\n_USE_PCM_:\n .dcb 0\n .end\n";
    EXPECT_EQ(th::Run(th::BinPath("asmolder"), {"lib.mca"}, p).status, 0);
    // A pattern in place of a program. As 13 is odd, each run of 256 bytes takes every byte value
    // once, so shifted or overwritten contents show up when the image is compared below.
    std::string app(0x3000, '\0');
    for (size_t i = 0; i < app.size(); ++i) app[i] = static_cast<char>(i * 13);
    std::ofstream(p / "app.bin", std::ios::binary) << app;
    EXPECT_EQ(th::Run(cat, {"app.bin", "-Binary", "-o", "TESTAPP.HEX", "-Intel"}, p).status, 0);
    std::ofstream(p / "temp_.cfl", std::ios::binary)
        << "-e\r\n-m \"DEMO.map\"\r\n-i \"TESTAPP.HEX\"\r\n-r lib.mco\r\n-p 4000h -a \"DEMO.MCO\"\r\n-h \"DEMO.hex\"\r\n";
    th::RunResult r = th::Run(th::BinPath("imagesmith"), {"@temp_.cfl"}, p);
    EXPECT_EQ(r.status, 0) << r.out;
    // srec_cat places a byte of the binary file at its address, so from here on an address of the
    // linked program is also its index into the image.
    r = th::Run(cat, {"DEMO.hex", "-Intel", "-o", "image.bin", "-Binary"}, p);
    EXPECT_EQ(r.status, 0) << r.err;
    t->image = ReadFile(p / "image.bin");
    const std::string map = ReadFile(p / "DEMO.map");
    const std::string key = "PUBLIC SNDTBL_DEMO value = ";
    const size_t at = map.find(key);
    // The address is read as exactly eight hexadecimal digits after the key, so the map must be
    // long enough to hold them.
    if (at == std::string::npos || map.size() < at + key.size() + 8) {
      ADD_FAILURE() << map;
      return false;
    }
    const uint32_t base = static_cast<uint32_t>(std::stoul(map.substr(at + key.size(), 8), nullptr, 16));
    EXPECT_EQ(t->image.substr(0, 0x3000), app);
    // The cast keeps bytes above 127 from turning negative, and at() throws on an address outside
    // the image instead of reading past its end.
    auto u8 = [&](uint32_t a) { return static_cast<uint32_t>(static_cast<unsigned char>(t->image.at(a))); };
    auto u16 = [&](uint32_t a) { return u8(a) | u8(a + 1) << 8; };
    const uint32_t count = u16(base);
    for (uint32_t k = 0; k < count; ++k) {
      // The offsets in the table count from the table's own start, not from address 0, so the base
      // is added.
      uint32_t a = base + u16(base + 2 + 2 * k);
      std::vector<std::pair<int, uint32_t>> items;
      // Walks one entry up to its end code 255. A silence takes 3 bytes and a sound 5, so the code
      // decides how far to step; a wrong step would take operand bytes for codes.
      for (int code; (code = static_cast<int>(u8(a))) != 255;) {
        if (code == 0) {
          items.emplace_back(0, u16(a + 1));
          a += 3;
        } else {
          items.emplace_back(code, u16(a + 1) | u16(a + 3) << 16);
          a += 5;
        }
        if (items.size() > 100000) return false;
      }
      t->entries.push_back(items);
    }
    return true;
  }
  // Builds both forms; every speech entry's data in the image is its ".qzb".
  void BothFormsAgree() {
    fb.b.st.Project.BinaryOutput = true;
    Build();
    std::map<std::string, std::string> qzb;
    // Reads the .qzb files of the binary build before the second build runs, so the linked image
    // is compared with data made earlier and by the other path.
    for (const SoundEntry& s : fb.b.st.Sounds)
      if (s.Type == kSpeechSound) qzb[s.LabelName] = ReadFile(Replace(s.CmpName, ".mca", ".qzb"));
    const std::string binary = Output(".BIN");
    fb.b.st.Project.BinaryOutput = false;
    Build();
    ASSERT_TRUE(HasOutput(".MCO")) << report.text;
    Table t;
    if (!LinkAndRead(&t)) return;
    ASSERT_EQ(t.entries.size(), static_cast<size_t>(fb.b.st.Sounds.Count()));
    for (int i = 1; i <= fb.b.st.Sounds.Count(); ++i) {
      const SoundEntry& s = fb.b.st.Sounds[i];
      if (s.Type != kSpeechSound) continue;
      SCOPED_TRACE(s.LabelName);
      // The sound list counts from 1 and the entries read back from 0.
      const auto& items = t.entries[static_cast<size_t>(i - 1)];
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(items[0].first, 1);
      const std::string& want = qzb[s.LabelName];
      // An empty string would equal any empty piece of the image and let the two comparisons below
      // pass without checking a byte.
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(t.image.substr(items[0].second, want.size()), want);
      // The binary table's entry names the same data.
      const uint32_t at = static_cast<uint32_t>(s.Marked);
      // Marked serves here as the offset of the sound's data within DEMO.BIN, so it has to keep
      // the binary build's value through the linkable build that ran after it.
      EXPECT_EQ(binary.substr(at, want.size()), want);
    }
  }
};

TEST_F(KelvaneReadBack, BothFormsGiveEachSoundTheSameBytes) {
  fs::copy_file(fs::path(LIPSYNC) / "golden.prj", cmp / "hello.sync");
  fb.b.st.Project.IncludeSync = true;
  AddSpeech("hello", "_USE_QZH_", Stream(60, 40000, 1), 150).SyncName = (cmp / "hello.sync").string();
  // 200 % of 40000 is 80000, more than the 16 bits of the gain can hold, so it stops at 65535 and
  // is stored as 255, 255.
  AddSpeech("loud", "_USE_QZM_", Stream(45, 40000, 2), 200);  // the gain's cap
  AddSentence("greet", "hello $200 loud");
  AddSpeech("pcm", "_USE_PCM_", Stream(33, 500, 3));
  BothFormsAgree();
  // The track went into the data, and with it bytes the rows write negative.
  const std::string hello = ReadFile(cmp / "hello_1_1.qzb");
  EXPECT_GT(hello.size(), 60u + 20u);
  // 60000 is EA60h, stored with its low byte first: 60h is 96 and EAh is 234.
  EXPECT_EQ(hello.substr(1, 2), Bytes({96, 234}));  // 150 % of 40000
  EXPECT_EQ(ReadFile(cmp / "loud_2_1.qzb").substr(1, 2), Bytes({255, 255}));
}

TEST_F(KelvaneReadBack, ThreeHundredSoundsWrapTheirSegments) {
  // The section numbers run from 0 to 255 and then start again, so 300 sounds make 44 of them
  // share a section name. Lengths from 12 to 18 bytes and changing gains make a mix-up between
  // sharing sounds visible.
  for (int k = 0; k < 300; ++k) AddSpeech("s" + std::to_string(k), "_USE_QZH_", Stream(12 + k % 7, 1000 + k, k));
  BothFormsAgree();
  EXPECT_NE(Output(".MCA").find("    .RSEG SegQZ_0, const\r\n"), std::string::npos);
  EXPECT_NE(Output(".MCA").find("    .RSEG SegQZ_255, const\r\n"), std::string::npos);
  EXPECT_EQ(Output(".MCA").find("SegQZ_256"), std::string::npos);
}

TEST_F(KelvaneBuild, TwoThousandSoundsInBothForms) {
  for (int k = 0; k < 2000; ++k) AddSpeech("s" + std::to_string(k), "_USE_QZH_", Stream(10, 1000, k));
  fb.b.st.Project.BinaryOutput = true;
  Build();
  // The count, a 2-byte offset and a 6-byte entry per sound, and 10 bytes of data per sound:
  // 36,002 bytes. The entries end at 16,002, well within the 16-bit offsets.
  EXPECT_EQ(Output(".BIN").size(), 2u + 2 * 2000 + 6 * 2000 + 10 * 2000);
  fb.b.st.Project.BinaryOutput = false;
  Build();
  EXPECT_TRUE(HasOutput(".MCO")) << report.text;
}

// The instrument bank of a build with a MIDI song, with the real music tools
// and the generated library.
class KelvaneMidi : public CompressRig {
 protected:
  // Prepares a project that is ready to build: tools, settings and one encoded song. A failed
  // ASSERT here keeps the test body from running on a half-made setup.
  void SetUp() override {
    CompressRig::SetUp();
    InstallMusicTools();
    std::string err;
    ASSERT_TRUE(toolspy::Install(bin.string(), "asmolder", &err)) << err;
    Run("asmolder", th::BinPath("asmolder"));
    fs::create_directories(dir / "proj/demo_cmp");
    ProjectState& p = fb.b.st.Project;
    ResetProjectSettings(p, 0);
    p.AddressSpace = "CONST", p.LinkAddressBottom = "0", p.AlignSize = 1;
    // Answers with the values the dialog itself brought, which is OK without a change, so the
    // options do not interfere with these tests.
    fb.ui.onDialog = [](const DialogRequest& r) { return DialogAnswer{"OK", r.values}; };
    SoundEntry& s = AddSound("", 8000, Song(), 0);
    s.Type = kMidiSound;
    s.Checked = true;
    s.LabelName = "song";
    // The real encoding is needed and not just the CmpCurrent flag, since the bank step later
    // reads the song's log to learn which instruments it uses.
    EncodeMidiSound(fb.b, 1, [](const std::string&) {});
    ASSERT_TRUE(s.CmpCurrent);
  }
  void Build() {
    // A fresh window and an empty message list for each build, so that the checks see the last
    // build alone.
    report = FakeBuildWindow{};
    fb.ui.messages.clear();
    BuildKelvaneProject(fb.b, &report);
  }
  bool Has(const std::string& name) const { return fs::exists(dir / "proj" / name); }
  FakeBuildWindow report;
};

TEST_F(KelvaneMidi, BankFromTheRealToolAtTheModulesEnd) {
  // A wrapper of the real tool that warns first.
  const fs::path wrapper = dir / "warnbank";
  // Prints its warning and then hands over to the real tool with the same arguments, so the bank
  // is genuine while the report has a known warning to show.
  std::ofstream(wrapper) << "#!/bin/sh\necho '***** WARNING: a test warning'\nexec '" << th::BinPath("bankmold")
                         << "' \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  Run("bankmold", wrapper.string());
  Build();
  EXPECT_EQ(fb.ui.MessageTexts(), std::vector<std::string>{});
  const std::string mca = ReadFile(dir / "proj/DEMO.MCA");
  EXPECT_NE(mca.find("    .dcw MIDTBL_DEMO   ; near pointer to MIDI instrument database\r\n\r\n"), std::string::npos);
  EXPECT_NE(mca.find("MID_song:\r\n"), std::string::npos);
  EXPECT_EQ(mca.find("\r\n.end\r\n"), std::string::npos);  // the bank's own end line closes the module
  EXPECT_TRUE(Has("DEMO.MCO")) << report.text;
  EXPECT_TRUE(Has("DEMO.LOG"));
  // The report with the tool's figures as "#".
  std::string text;
  // Turns each run of digits into a single '#': the first digit adds one and the digits after it
  // are skipped while the text ends in '#'. So "1234 bytes" becomes "# bytes" and the check does
  // not depend on the size of the bank.
  for (size_t i = 0; i < report.text.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(report.text[i])) != 0;
    if (!digit || text.empty() || text.back() != '#') text += digit ? '#' : report.text[i];
  }
  EXPECT_NE(text.find("    creating DEMO.MCA ...\r\n    creating instrument database ...\r\n        ***** WARNING: "
                      "a test warning\r\n        SEE: DEMO.LOG\r\n        # bytes restricted to bank #\r\n        # bytes "
                      "restricted to bank #\r\n        # unrestricted bytes\r\n    creating DEMO.MCO ...\r\n"),
            std::string::npos)
      << report.text;
  const std::string inc = ReadFile(dir / "proj/DEMO.INC");
  EXPECT_NE(inc.find("    .EXTRN (const) MIDTBL_DEMO\r\n"), std::string::npos);
  EXPECT_NE(inc.find("    .EXTRN (const) MID_song\r\n"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "proj/DEMO.H").find("extern near cdata MIDTBL_DEMO;\r\n"), std::string::npos);
}

TEST_F(KelvaneMidi, BankFailuresEndTheBuild) {
  // `set` breaks one thing that the bank step needs and `message` is the single message the user
  // should then see. The end of the loop puts things back.
  struct Case {
    const char* name;
    std::function<void()> set;
    std::string message;
  };
  const std::string lib = fb.b.st.TechLibraryPath;
  const std::vector<Case> cases = {
      {"no instruments", [&] { fb.b.st.Instruments.Clear(); },
       "Error: No instruments selected.  Select instruments using Music\\Instruments menu."},
      {"no library", [&] { fb.b.st.TechLibraryPath = (dir / "nowhere").string(); },
       "Error: cannot find Tarnwick path. You need to use \r\nthe \\File\\options menu to set the Tarnwick path."},
      {"no zone file",
       [&] { fb.b.st.Instruments.Append(InstrumentEntry{"gone.zon", true, false}); },
       "Error: cannot find instrument file:\r\n" + bin.string() + "/gone.zon"},
      {"bad log", [&] { std::ofstream(fb.b.st.Sounds[1].LogName) << "no usage here\n"; },
       "Error: could not create master instrument usage list.\r\nPossible missing or corrupted log file for a MIDI "
       "sound."},
      {"tool writes nothing", [&] { Set("TOOLSPY_BANKMOLD", "exit:0"); },
       "Error: unable to make combined instrument database"},
  };
  // Kept from before the first case, as one of the cases overwrites the file and later ones need
  // the song's real log.
  const std::string log = ReadFile(fb.b.st.Sounds[1].LogName);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    Build();
    EXPECT_EQ(fb.ui.MessageTexts(), std::vector<std::string>{c.message});
    // The bank is made after the module has been started, so a failure there has to take back the
    // .MCA as well.
    EXPECT_FALSE(Has("DEMO.MCA") || Has("DEMO.MCO") || Has("DEMO.LOG") || Has("DEMO.INC"));
    EXPECT_FALSE(report.open);
    fb.b.st.TechLibraryPath = lib;
    InstallMusicTools();
    std::ofstream(fb.b.st.Sounds[1].LogName) << log;
  }
}

TEST_F(KelvaneMidi, BinaryOutputRefusesMidiFirst) {
  fb.b.st.Project.BinaryOutput = true;
  // Leaves two reasons to stop; the expected list holds just the MIDI one, so no question about
  // compressing was asked.
  fb.b.st.Sounds[1].CmpCurrent = false;
  Build();
  EXPECT_EQ(fb.ui.MessageTexts(), std::vector<std::string>{"Error: you cannot include MIDI sounds in an Kelvane4x "
                                                           "project when creating binary outputs."});
}

}  // namespace
}  // namespace builder::testing
