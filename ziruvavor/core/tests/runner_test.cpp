/*
 * Runs real shell scripts through the tool runner and checks the lines heard, the exit code, the
 * error fields and cancelling. Each script is written into a temporary folder, which is also its
 * working folder, and RunTool gathers the lines and the result into one Seen. The line cutter is
 * also tested directly, because the place where a read ends cannot be fixed through a real pipe.
 */
#include "runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "harness.h"

namespace {

// A fake tool: a shell script in the test's program folder.
std::string Tool(const th::TempDir& dir, const std::string& name, const std::string& body) {
  dir.Write(name, "#!/bin/sh\n" + body + "\n");
  chmod((dir / name).c_str(), 0755);
  return (dir / name).string();
}

struct Seen {
  std::vector<std::string> lines;
  zv::ToolRun run;
};

// Runs argv to its end and records what the owner heard. The extra onLine runs after the line is
// stored, so a test can react to a line, such as by cancelling, while the tool is still running.
Seen RunTool(const th::TempDir& dir, const std::vector<std::string>& argv, std::atomic<bool>* cancel = nullptr,
         const std::function<void(const std::string&)>& onLine = {}) {
  Seen seen;
  zv::ToolOwner owner;
  owner.line = [&](const std::string& l) {
    seen.lines.push_back(l);
    if (onLine) onLine(l);
  };
  owner.cancel = cancel;
  seen.run = zv::RunToolAndWait(argv, dir.path().string(), owner);
  return seen;
}

using Lines = std::vector<std::string>;

TEST(Runner, LinesAsTheToolPrintsThem) {
  th::TempDir dir;
  // A CR followed by LF ends a line, even when the LF comes in a later write. A CR alone also ends
  // the line but is kept at the front of the next, as in "\r60%". Bytes that are not UTF-8 are
  // read as Latin-1, so \351 becomes \xC3\xA9.
  struct Case {
    const char* body;
    Lines lines;
  } cases[] = {
      {"printf '50%%\\r60%%\\r100%%\\r\\n'", {"50%", "\r60%", "\r100%"}},
      {"printf 'a\\r\\nb'", {"a", "b"}},
      {"printf 'a\\r'; sleep 0.05; printf '\\nb\\n'", {"a", "b"}},
      {"echo out; echo err >&2", {"out", "err"}},
      {"printf 'caf\\303\\251 \\351t\\351\\n'", {"caf\xC3\xA9 \xC3\xA9t\xC3\xA9"}},
      {"pwd", {dir.path().string()}},
      // A child writing after the tool ended is still heard before the run returns.
      {"(sleep 0.2; echo late) & echo early", {"early", "late"}},
  };
  for (const Case& c : cases) {
    Seen s = RunTool(dir, {Tool(dir, "tool", c.body)});
    EXPECT_TRUE(s.run.ran);
    EXPECT_EQ(s.run.exitCode, 0);
    EXPECT_EQ(s.lines, c.lines) << c.body;
  }
}

TEST(Runner, CutterKeepsACharacterSplitBetweenReads) {
  // The 1023 letters put only the first byte of the three-byte character into the first 1024-byte
  // feed. Decoding each feed by itself would spoil it.
  std::string text = std::string(1023, 'x') + "\xE2\x82\xAC" + "\n";
  zv::LineCutter cutter;
  Lines lines;
  cutter.Feed(std::string_view(text).substr(0, 1024), &lines);
  EXPECT_TRUE(lines.empty());
  cutter.Feed(std::string_view(text).substr(1024), &lines);
  cutter.Finish(&lines);
  // Exactly one line is expected, so Finish must not add an empty one after the final LF.
  EXPECT_EQ(lines, Lines{text.substr(0, text.size() - 1)});
  EXPECT_EQ(zv::DecodeLine("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xC2\x80");  // a surrogate is not UTF-8
}

TEST(Runner, ExitCodesAndToolsThatCannotStart) {
  th::TempDir dir;
  Seen three = RunTool(dir, {Tool(dir, "three", "echo x; exit 3")});
  // A non-zero exit still counts as having run; only a tool that could not be started has ran
  // false.
  EXPECT_TRUE(three.run.ran);
  EXPECT_EQ(three.run.exitCode, 3);
  EXPECT_FALSE(three.run.cancelled);

  Seen missing = RunTool(dir, {(dir / "custpack").string()});
  EXPECT_FALSE(missing.run.ran);
  EXPECT_EQ(missing.run.error, ENOENT);
  EXPECT_NE(missing.run.errorText.find(strerror(ENOENT)), std::string::npos);
  EXPECT_TRUE(missing.lines.empty());
}

TEST(Runner, CancelEndsTheToolAndEverythingItStarted) {
  th::TempDir dir;
  std::atomic<bool> cancel{false};
  // The script writes its child's process id before it prints "started", so the id is on disk by
  // the time that line sets the cancel flag.
  Seen s = RunTool(dir, {Tool(dir, "slow", "sleep 30 & echo $! > child; echo started; wait")}, &cancel,
               [&](const std::string& l) {
                 if (l == "started") cancel = true;
               });
  EXPECT_TRUE(s.run.ran);
  EXPECT_TRUE(s.run.cancelled);
  EXPECT_EQ(s.run.error, ECANCELED);
  pid_t child = std::stoi(dir.Read("child"));
  bool gone = false;
  // The child may take a moment to vanish after the run returns, so it is polled for up to 200 *
  // 10 ms, about 2 seconds.
  for (int i = 0; i < 200 && !gone; ++i) {
    std::string stat = th::ReadFile("/proc/" + std::to_string(child) + "/stat");
    // In the stat file the state letter follows the command name's closing bracket. A zombie,
    // state Z, has ended and only waits to be reaped, so it counts as gone.
    gone = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone) << "the tool's child still runs";
}

}  // namespace
