/*
 * Tests the spy through real processes. The fixture links it under three tool names in a fresh
 * folder; each test runs those links in a working folder with the actions set in the environment,
 * then reads the shared log back and compares it with what was asked for. Two of the tests also
 * compare the status the caller sees with the one in the end record.
 */
#include "toolspy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "harness.h"
#include "wavfix.h"

namespace fs = std::filesystem;

namespace {

class ToolSpy : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "work");
    for (const char* tool : {"quadrel", "resample", "spex-press"}) {
      std::string err;
      ASSERT_TRUE(toolspy::Install((dir / "bin").string(), tool, &err)) << err;
    }
  }
  th::RunResult Spy(const std::string& tool, const std::vector<std::string>& args, th::Env env = {}) {
    // Set for every run, so all runs of a test append to the one log in its own folder.
    env.push_back({"TOOLSPY_LOG", log()});
    return th::Run((dir / "bin" / tool).string(), args, dir / "work", "", env);
  }
  std::string log() const { return (dir / "spy.log").string(); }
  th::TempDir dir;
};

TEST_F(ToolSpy, RecordsArgumentsFolderAndArgumentFilesByteForByte) {
  // Holds a backslash, a newline, a tab, a control byte and a UTF-8 pair, so every branch of
  // Escape is taken.
  const std::string odd = "a \"quoted\" name\twith\nlines, \\ and \x01 and \xc3\xa9";
  const std::string cmd = "-r\r\ntemp.txt\n-i\n\"" + odd + "\"\n";
  th::WriteFile(dir / "work/temp.cmd", cmd);
  th::WriteFile(dir / "fixture.mca", "; made by the test\n");
  th::RunResult r = Spy("quadrel", {"@temp.cmd", odd, ""},
                        {{"TOOLSPY_QUADREL", "copy:" + (dir / "fixture.mca").string() + ">temp.mca"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::ReadFile(dir / "work/temp.mca"), "; made by the test\n");
  const std::vector<toolspy::Call> calls = toolspy::ReadLog(log());
  ASSERT_EQ(calls.size(), 1u);
  const toolspy::Call& c = calls[0];
  EXPECT_EQ(c.tool, "quadrel");
  // getcwd gives the path with links resolved, so the expected one is resolved too.
  EXPECT_EQ(fs::path(c.cwd), fs::canonical(dir / "work"));
  EXPECT_EQ(c.args, (std::vector<std::string>{"@temp.cmd", odd, ""}));
  ASSERT_EQ(c.files.size(), 1u);
  EXPECT_EQ(c.files[0].first, "temp.cmd");
  EXPECT_EQ(c.files[0].second, cmd);
  EXPECT_EQ(c.status, "0");
  EXPECT_GE(c.end_ns, c.start_ns);
}

TEST_F(ToolSpy, RunsTheRealToolOrFailsAsTold) {
  th::WriteFile(dir / "work/temp.raw", th::Pcm16(th::Sine(440, 16000, 1600, 8000)));
  th::RunResult r = Spy("resample", {"temp.raw", "temp", "16000", "8000"},
                        {{"TOOLSPY_RESAMPLE", "run:" + th::BinPath("resample")}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // 1600 samples at 16000 are 800 at 8000, two bytes each: 1600 bytes.
  EXPECT_EQ(th::ReadFile(dir / "work/temp/temp.raw").size(), 1600u);
  // The real tool's status is the spy's; a name with other characters has its own variable.
  r = Spy("resample", {"temp.raw", "temp", "8000", "16000"}, {{"TOOLSPY_RESAMPLE", "run:" + th::BinPath("resample")}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Spy("spex-press", {"-w"}, {{"TOOLSPY_SPEX_PRESS", "exit:3"}}).status, 3);
  EXPECT_EQ(Spy("quadrel", {}, {{"TOOLSPY_DEFAULT", "signal:9"}}).status, 128 + 9);
  // With no variable set the spy does nothing and ends with 0; the unknown verb after it ends with
  // 98.
  EXPECT_EQ(Spy("quadrel", {"x"}).status, 0);
  EXPECT_EQ(Spy("quadrel", {}, {{"TOOLSPY_QUADREL", "dance"}}).status, 98);
  const std::vector<toolspy::Call> calls = toolspy::ReadLog(log());
  ASSERT_EQ(calls.size(), 6u);
  const std::vector<std::string> statuses = {"0", "1", "3", "signal 9", "0", "98"};
  // The runs follow one another, so the order by start time is the order of the calls above.
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].status, statuses[i]) << i;
  EXPECT_EQ(calls[2].tool, "spex-press");
}

TEST_F(ToolSpy, ToolsRunningAtOnceKeepTheirRecords) {
  // The first waits for a file that only the second makes: they surely overlap.
  th::WriteFile(dir / "go.src", "go");
  std::thread first([&] { Spy("quadrel", {"first"}, {{"TOOLSPY_QUADREL", "wait:go"}}); });
  // The second starts once the first has logged its start.
  for (int i = 0; i < 6000 && toolspy::ReadLog(log()).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Spy("quadrel", {"second"}, {{"TOOLSPY_QUADREL", "copy:" + (dir / "go.src").string() + ">go"}});
  // Both end records must be in the log before it is read.
  first.join();
  const std::vector<toolspy::Call> calls = toolspy::ReadLog(log());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"first"});
  EXPECT_EQ(calls[1].args, std::vector<std::string>{"second"});
  // 0 and not 99: the file was there before the wait ran out.
  EXPECT_EQ(calls[0].status, "0");
  // The first cannot end before the second has started and made its file; which of the two
  // writes its end first is up to the scheduler.
  EXPECT_LT(calls[0].start_ns, calls[1].start_ns);
  EXPECT_LT(calls[1].start_ns, calls[0].end_ns);
}

}  // namespace
