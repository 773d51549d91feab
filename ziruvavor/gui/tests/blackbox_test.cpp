// The configurator as a user runs it: the program on the test's X server
// with a settings folder of its own, the stand-alone simulated module on a
// pseudo-terminal, and keys typed by xdotool: connect, pick group 3, add a
// command, name it, train it, disconnect, quit. The module keeps what was done.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <csignal>
#include <filesystem>
#include <unistd.h>

#include "guirig.h"

namespace {

struct Desktop {
  std::string xdotool = th::RequireTool("xdotool", "xdotool");
  /// Keys to the window that has the focus, one after the other.
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"key", "--delay", "150"};
    args.insert(args.end(), keys.begin(), keys.end());
    EXPECT_EQ(th::Run(xdotool, args, ".").status, 0);
  }
  void Type(const std::string& text) { EXPECT_EQ(th::Run(xdotool, {"type", "--delay", "100", text}, ".").status, 0); }
  /// The id of the window with this name, once there is one.
  std::string Window(const std::string& name, double seconds) {
    std::string id;
    zvgui::Spin([&] {
      th::RunResult r = th::Run(xdotool, {"search", "--name", name}, ".");
      id = r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "";
      return !id.empty();
    }, seconds);
    return id;
  }
};

/// The simulated module's dump, asked for afresh.
std::string Dump(th::Background& sim, const std::filesystem::path& file) {
  std::filesystem::remove(file);
  kill(sim.Pid(), SIGUSR1);
  std::string text;
  zvgui::Spin([&] { return !(text = th::ReadFile(file)).empty(); }, 5);
  return text;
}

bool Await(th::Background& sim, const std::filesystem::path& file, const std::string& wanted, double seconds) {
  return zvgui::Spin([&] { return Dump(sim, file).find(wanted) != std::string::npos; }, seconds);
}

/// The simulated module started with `simArgs` in `dir`, then the program on
/// its port with a settings folder of its own, its window focused.
void Start(Desktop& desk, th::TempDir& dir, const std::vector<std::string>& simArgs, th::Background* sim,
           th::Background* program, std::string* pty, std::string* window, std::filesystem::path* settings) {
  ASSERT_TRUE(sim->Start(VOCAMOD_SIM, simArgs, dir.path()));
  std::string line;
  ASSERT_TRUE(sim->ReadLine(&line, 10000));
  ASSERT_EQ(line.substr(0, 4), "pty ");
  *pty = line.substr(4);
  *settings = dir / "config" / "Arvenna" / "Vocamod Ziruvavor";
  std::filesystem::create_directories(*settings);
  th::WriteFile(*settings / "Settings.ini", "[Settings]\nComPort=" + *pty + "\n");
  ASSERT_TRUE(program->Start(th::BinPath("Vocamod-Ziruvavor"), {}, dir.path(),
                             {{"XDG_CONFIG_HOME", (dir / "config").string()}, {plat::serial::kExtraPortsVar, *pty}}));
  *window = desk.Window("Vocamod Ziruvavor - v1.0.0", 20);
  ASSERT_FALSE(window->empty());
  EXPECT_EQ(th::Run(desk.xdotool, {"windowfocus", "--sync", *window}, ".").status, 0);
}

/// The screen as the user sees it, among the artifacts, written beside its name and renamed.
void Screenshot(const char* name) {
  QDir().mkpath(ZV_ARTIFACTS);
  QString shot = QString(ZV_ARTIFACTS) + "/" + name;
  QString part = shot + QString(".%1.png").arg(getpid());
  QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
  EXPECT_TRUE(screen.save(part));
  EXPECT_EQ(std::rename(part.toLocal8Bit().constData(), shot.toLocal8Bit().constData()), 0);
}

TEST(ZiruvavorProgram, UserConnectsAddsNamesAndTrainsACommand) {
  Desktop desk;
  ASSERT_FALSE(desk.xdotool.empty());
  th::TempDir dir;
  dir.Write("module.txt", "id D\ncommand 3 GO 0 0\nanswer t o 200\nanswer t o 200\nnosound\n");
  th::Background sim, program;
  std::string pty, window;
  std::filesystem::path settings;
  ASSERT_NO_FATAL_FAILURE(Start(desk, dir, {"module.txt", "dump.txt"}, &sim, &program, &pty, &window, &settings));
  const std::filesystem::path dump = dir / "dump.txt";

  desk.Keys({"alt+f", "c"});
  // Connected once group 3's command is read; then the list goes down to group 3.
  ASSERT_TRUE(Await(sim, dump, "p D A", 30)) << Dump(sim, dump);
  desk.Keys({"Down", "Down", "Down"});
  ASSERT_TRUE(Await(sim, dump, "<c sp <B", 10));
  desk.Keys({"alt+e", "a"});
  ASSERT_TRUE(Await(sim, dump, "g D B <o", 20)) << Dump(sim, dump);
  // The editor opens on the new row after the reader's pass, which sends
  // nothing for a row the window made itself: nothing to see from outside.
  zvgui::Spin([] { return false; }, 1.5);
  desk.Type("led");
  desk.Keys({"Return"});
  ASSERT_TRUE(Await(sim, dump, "n D B D L E D <o", 20)) << Dump(sim, dump);
  desk.Keys({"alt+e", "t"});
  std::string dialog = desk.Window("Command Training", 10);
  ASSERT_FALSE(dialog.empty());
  desk.Keys({"Return"});  // phase 1
  ASSERT_TRUE(Await(sim, dump, "e D B <o t D B <o", 20)) << Dump(sim, dump);
  // Keys reach the window that has the focus: without a window manager the
  // second phase's dialog may not have it yet when it first shows.
  ASSERT_TRUE(zvgui::Spin([&] {
    std::string next = desk.Window("Command Training", 0);
    return !next.empty() && next != dialog &&
           th::Run(desk.xdotool, {"windowfocus", "--sync", next}, ".").status == 0;
  }, 10));
  desk.Keys({"Return"});  // phase 2
  ASSERT_TRUE(Await(sim, dump, "command 3 LED 2 0", 20)) << Dump(sim, dump);

  zvgui::Spin([] { return false; }, 0.5);
  Screenshot("vocamod-ziruvavor-blackbox.png");

  // Without a window manager the focus does not come back by itself.
  EXPECT_EQ(th::Run(desk.xdotool, {"windowfocus", "--sync", window}, ".").status, 0);
  desk.Keys({"alt+f", "d"});
  ASSERT_TRUE(Await(sim, dump, "o @ <o", 20)) << Dump(sim, dump);
  desk.Keys({"alt+f", "x"});
  EXPECT_EQ(program.Wait(30000), 0);
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  std::string final = th::ReadFile(dump);
  EXPECT_NE(final.find("command 3 GO 0 0\ncommand 3 LED 2 0\n"), std::string::npos) << final;
  EXPECT_EQ(final.find("violation"), std::string::npos) << final;
  // The port stays the one the user had.
  EXPECT_NE(th::ReadFile(settings / "Settings.ini").find("ComPort=" + pty), std::string::npos);
}

// Behind a robot controller on a pseudo-terminal: the line speed is read from
// the pair's settings, since no modem line or observer crosses processes.
// Every group is read through the controller's relay cell.
TEST(ZiruvavorProgram, ConnectsThroughARobotControllerAndReadsEveryGroup) {
  Desktop desk;
  ASSERT_FALSE(desk.xdotool.empty());
  th::TempDir dir;
  dir.Write("module.txt", "id D\ncommand 3 GO 0 0\ncommand 16 OPEN 0 0\nnosound\n");
  th::Background sim, program;
  std::string pty, window;
  std::filesystem::path settings;
  ASSERT_NO_FATAL_FAILURE(
      Start(desk, dir, {"--board", "controller", "module.txt", "dump.txt"}, &sim, &program, &pty, &window, &settings));
  const std::filesystem::path dump = dir / "dump.txt";
  desk.Keys({"alt+f", "c"});
  // Both commands read, then the sound table: the last group of the pass.
  ASSERT_TRUE(Await(sim, dump, "p D A", 60)) << Dump(sim, dump);
  ASSERT_TRUE(Await(sim, dump, "p Q A", 60)) << Dump(sim, dump);
  ASSERT_TRUE(Await(sim, dump, " h", 60)) << Dump(sim, dump);
  std::string text = Dump(sim, dump);
  // Every module byte went through the cell: written with F8, acknowledged through F7.
  EXPECT_NE(text.find("trace \\xF0 <\\xF0 \\x00 <\\x02 \\x02 <\\x02"), std::string::npos) << text;
  EXPECT_NE(text.find("\\xF8 <\\xF8 @ <@ \\x01 <\\x01 p <p"), std::string::npos);

  zvgui::Spin([] { return false; }, 1.0);
  Screenshot("vocamod-ziruvavor-controller.png");

  EXPECT_EQ(th::Run(desk.xdotool, {"windowfocus", "--sync", window}, ".").status, 0);
  desk.Keys({"alt+f", "d"});
  ASSERT_TRUE(Await(sim, dump, "o @", 30)) << Dump(sim, dump);
  desk.Keys({"alt+f", "x"});
  EXPECT_EQ(program.Wait(30000), 0);
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  std::string final = th::ReadFile(dump);
  EXPECT_EQ(final.find("violation"), std::string::npos) << final;
}

// The tools of the Tools menu and Generate Code, as a user reaches them by keys.
TEST(ZiruvavorProgram, UserDialsSendsAndReceivesATokenAndGeneratesCode) {
  Desktop desk;
  ASSERT_FALSE(desk.xdotool.empty());
  th::TempDir dir;
  dir.Write("module.txt", "id D\ncommand 3 GO 0 0\ncommand 16 OPEN^B 0 0\nanswer f fAF 500\nnosound\n");
  th::Background sim, program;
  std::string pty, window;
  std::filesystem::path settings;
  ASSERT_NO_FATAL_FAILURE(Start(desk, dir, {"module.txt", "dump.txt"}, &sim, &program, &pty, &window, &settings));
  const std::filesystem::path dump = dir / "dump.txt";
  auto focus = [&](const std::string& id) {
    EXPECT_EQ(th::Run(desk.xdotool, {"windowfocus", "--sync", id}, ".").status, 0);
  };

  desk.Keys({"alt+f", "c"});
  ASSERT_TRUE(Await(sim, dump, " h", 30)) << Dump(sim, dump);  // the last group of the first pass
  zvgui::Spin([] { return false; }, 1.0);

  desk.Keys({"alt+t", "d"});
  std::string dialler = desk.Window("Dial Phone Number", 10);
  ASSERT_FALSE(dialler.empty());
  focus(dialler);
  desk.Keys({"alt+5"});
  ASSERT_TRUE(Await(sim, dump, "w @ F C <o", 10)) << Dump(sim, dump);
  desk.Keys({"ctrl+a"});
  desk.Type("12,3");
  desk.Keys({"Return"});
  ASSERT_TRUE(Await(sim, dump, "w @ B C <o w @ C C <o w @ D C <o", 10)) << Dump(sim, dump);
  desk.Keys({"Escape"});

  focus(window);
  // "&Test Group" shares its letter and is off here: up from the menu's
  // first item, past Set Language.
  desk.Keys({"alt+t", "Up", "Up", "Return"});
  std::string tokens = desk.Window("Tessiton", 10);
  ASSERT_FALSE(tokens.empty());
  focus(tokens);
  desk.Keys({"alt+s"});
  ASSERT_TRUE(Await(sim, dump, "j E A A A A <o", 10)) << Dump(sim, dump);
  desk.Keys({"alt+l"});
  // Listening until the token, then again until Stop.
  ASSERT_TRUE(Await(sim, dump, "f E B A A <f sp <A sp <F f E B A A", 10)) << Dump(sim, dump);
  focus(tokens);
  desk.Keys({"alt+o"});
  ASSERT_TRUE(Await(sim, dump, "f E B A A b <o b <o", 10)) << Dump(sim, dump);
  desk.Keys({"Escape"});

  focus(window);
  desk.Keys({"alt+f", "g"});
  std::string save = desk.Window("Generate Code", 10);
  ASSERT_FALSE(save.empty());
  focus(save);
  desk.Type((dir / "vocamod.c").string());
  desk.Keys({"Return"});
  ASSERT_TRUE(zvgui::Spin([&] { return std::filesystem::exists(dir / "vocamod.c"); }, 10));

  focus(window);
  desk.Keys({"alt+f", "d"});
  ASSERT_TRUE(Await(sim, dump, "o @ <o", 20)) << Dump(sim, dump);
  desk.Keys({"alt+f", "x"});
  EXPECT_EQ(program.Wait(30000), 0);
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  EXPECT_EQ(th::ReadFile(dump).find("violation"), std::string::npos) << th::ReadFile(dump);

  dir.Write("main.c",
            "#include <stdio.h>\nstruct vocamod_command { int group; int index; const char *label; };\n"
            "extern const struct vocamod_command vocamod_commands[];\nint main(void) {\n"
            "  for (int k = 0; vocamod_commands[k].group >= 0; ++k)\n"
            "    printf(\"%d %d %s\\n\", vocamod_commands[k].group, vocamod_commands[k].index, vocamod_commands[k].label);\n"
            "  return 0;\n}\n");
  th::RunResult built = th::Run(th::RequireTool("gcc", "gcc"),
                                {"-std=c11", "-Wall", "-Wextra", "-Werror", "-o", "table", "main.c", "vocamod.c"},
                                dir.path());
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  EXPECT_EQ(th::Run((dir / "table").string(), {}, dir.path()).out, "3 0 GO\n16 0 OPEN1\n");
}

}  // namespace
