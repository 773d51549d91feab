// The custom-data and firmware dialog from the main window's commands, with
// the real custpack and modflash against the simulated boot loader.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <cstring>
#include <filesystem>

#include "bootsim.h"
#include "guirig.h"
#include "soundtabledlg.h"
#include "views.h"

namespace fs = std::filesystem;

namespace {

using zvgui::Rig;
using zvgui::Spin;

// The programs the dialog runs, beside the rig's program.
void LinkTools(const Rig& rig) {
  // The rig's program path lies in its temporary folder, so the tools are linked there; a test can
  // then replace one without touching the built file.
  for (const char* tool : {"custpack", "modflash", "asmolder", "imagesmith"})
    fs::create_symlink(th::BinPath(tool), rig.dir / tool);
  // The variable holds for the whole process, so each user of LinkTools unsets it when done;
  // otherwise it would name a file in a deleted folder.
  setenv("QUENLAR_MACHINE_REGISTRY", (rig.dir / "machine.ini").c_str(), 1);
}

// Finds the dialog by its object name and gives null when there is none, which the tests check
// before they use it.
zv::CSoundTableDlg* Dialog(Rig& rig) { return rig.frame->findChild<zv::CSoundTableDlg*>("soundTableDialog"); }

QPushButton* ButtonOf(zv::CSoundTableDlg* d, const char* name) { return d->findChild<QPushButton*>(name); }

std::vector<uint8_t> Stored(modsim::BootSim& boot, uint32_t from, size_t size) {
  // The memory is taken once, so that both iterators belong to the same vector; from + size must
  // not pass its end.
  std::vector<uint8_t> mem = boot.Memory();
  return {mem.begin() + from, mem.begin() + from + static_cast<long>(size)};
}

// srec_cmp of the boot loader's range [0x2C000, +size) against a HEX file.
void ExpectStoredEquals(modsim::BootSim& boot, const th::TempDir& dir, const std::string& hex, size_t size) {
  std::vector<uint8_t> bytes = Stored(boot, 0x2C000, size);
  // stored.bin starts at address 0 and is shifted by 0x2C000 to meet the addresses in the HEX
  // file. The size must match the file's data: 0x100 covers 0x2C000 to 0x2C0FF, and any further
  // byte would count as a difference.
  dir.Write("stored.bin", std::string(bytes.begin(), bytes.end()));
  th::RunResult r = th::Run(th::RequireTool("srec_cmp", "srecord"),
                            {hex, "-intel", "stored.bin", "-binary", "-offset", "0x2C000"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Assembles a module with one public symbol in a constant segment of its own and leaves it in
// name.mco. The bytes are in the assembler's notation, such as "0E1h, 0E2h". A failed ASSERT ends
// only this function, not the test that called it.
void Assemble(const th::TempDir& dir, const std::string& name, const std::string& symbol, const std::string& bytes) {
  dir.Write(name + ".mca", "    .PUBLIC " + symbol + "\n    .RSEG Seg" + symbol + ", const\n" + symbol + ":\n    .dcb " +
                               bytes + "\n.end\n");
  ASSERT_EQ(th::RunTool("asmolder", {name + ".mca"}, dir).status, 0);
}

// A sound project and a vocabulary project (no trigger grammar), both older
// than their outputs.
void MakeProjects(const th::TempDir& dir) {
  dir.Write("demo.qxp", "project\n");
  // The header names the table's symbol, which the module must define, and numbers its two sounds
  // 0 and 1.
  dir.Write("demo.h", "extern far cdata SNDTBL_DEMO;\n#define SND_hello   0\n#define SND_bye     1\n");
  Assemble(dir, "demo", "SNDTBL_DEMO", "2, 0, 11h, 22h");
  dir.Write("Leds.kelvane", "project\n");
  // The vocabulary's header and its two modules belong to the project by the "Leds" in their
  // names, and the symbols declared here are the ones assembled below.
  dir.Write("comm_kelvaneApp_Leds.h",
            "extern far cdata nn_leds;\nextern far cdata gsearch_comm_leds;\n#define G_comm_leds_nota\t(5)\n"
            "#define G_comm_leds_ON\t(1)\n");
  Assemble(dir, "comm_kelvaneGram_Leds", "gsearch_comm_leds", "0C1h");
  Assemble(dir, "kelvaneNet_Leds", "nn_leds", "0E1h, 0E2h");
  // Needs demo.mco, so it comes after the assembling. Both projects are dated an hour before it,
  // and the Leds modules were made later still, so no output looks stale.
  auto old = fs::last_write_time(dir / "demo.mco") - std::chrono::hours(1);
  fs::last_write_time(dir / "demo.qxp", old);
  fs::last_write_time(dir / "Leds.kelvane", old);
}

// Update Custom Data with the projects of MakeProjects; Import offers demo.qxp.
struct CustomDataDialog {
  // The members are constructed before this body runs, so the tools and projects are in place when
  // the command opens the dialog. The handler keeps the address of this object, which therefore
  // must not be copied or moved.
  CustomDataDialog() : rig(zvtest::Sample()) {
    LinkTools(rig);
    MakeProjects(dir);
    rig.frame->SetFileHandler([this](const std::string&) { return (dir / "demo.qxp").string(); });
    rig.Command(zv::kCmdUpdateCustomData)->trigger();
    d = Dialog(rig);
  }
  ~CustomDataDialog() { unsetenv("QUENLAR_MACHINE_REGISTRY"); }
  Rig rig;
  th::TempDir dir;
  // Owned by the main window and valid as long as the rig; the tests check it for null, as the
  // constructor does not.
  zv::CSoundTableDlg* d = nullptr;
};

// The project files of the last build's response file, in its order.
std::vector<std::string> ResponseProjects(zv::CSoundTableDlg* d) {
  // The response file lies beside the download file under the same name with .rsp, so this needs a
  // finished build that has not been deleted.
  std::string rsp = th::ReadFile(fs::path(d->DownloadFile()).replace_extension(".rsp"));
  std::vector<std::string> names;
  // Takes the lines that begin with a quote; one in the very first line would be missed, as no
  // line break comes before it. The path starts two characters after the break and runs to the
  // next quote, so a line "/tmp/a/demo.h" in quotes gives demo.h.
  for (size_t at = rsp.find("\n\""); at != std::string::npos; at = rsp.find("\n\"", at + 1)) {
    size_t end = rsp.find('"', at + 2);
    names.push_back(fs::path(rsp.substr(at + 2, end - at - 2)).filename().string());
  }
  return names;
}

TEST(SoundTableDialog, FirmwareFileCheckedAndDownloaded) {
  Rig rig(zvtest::Sample());
  LinkTools(rig);
  modsim::BootSim boot;
  // Sends the download to the simulated boot loader, which has a port of its own beside that of
  // the rig's module.
  rig.settings->SetComPort(boot.Path());
  th::TempDir dir;
  // A page of data as srec_cat writes it, wrapped with its sum by python's zlib.
  ASSERT_EQ(th::Run(th::RequireTool("srec_cat", "srecord"),
                    {"-generate", "0x2C000", "0x2C100", "-repeat-string", "firmware", "-o", "fw.hex", "-intel"}, dir.path())
                .status,
            0);
  // The first line of a firmware file carries the sum, modulo 2^32, of a CRC-32 of each following
  // line without its line end; the final inversion of zlib's CRC is undone before adding. The
  // first argument is added to the sum, so 1 makes a file that must be refused and 0 a good one.
  dir.Write("wrap.py",
            "import sys, zlib\n"
            "lines = [b'# Release 2'] + open('fw.hex', 'rb').read().split(b'\\n')[:-1]\n"
            "lines = [l.rstrip(b'\\r') for l in lines]\n"
            "s = (sum(zlib.crc32(l, 0xFFFFFFFF ^ 0xFFFFFFFF) ^ 0xFFFFFFFF for l in lines) + int(sys.argv[1])) & 0xFFFFFFFF\n"
            "open(sys.argv[2], 'wb').write(b'# Vocamod FW @%d\\n' % s + b'\\n'.join(lines) + b'\\n')\n");
  ASSERT_EQ(th::Run("python3", {"wrap.py", "1", "bad.QVMFW"}, dir.path()).status, 0);
  ASSERT_EQ(th::Run("python3", {"wrap.py", "0", "good.QVMFW"}, dir.path()).status, 0);

  std::string chosen = (dir / "bad.QVMFW").string(), folderAsked;
  // Both variables are captured by reference, so assigning to chosen changes the file the next
  // command gets.
  rig.frame->SetFileHandler([&](const std::string& folder) {
    folderAsked = folder;
    return chosen;
  });
  rig.Command(zv::kCmdUpdateFirmware)->trigger();
  zv::CSoundTableDlg* d = Dialog(rig);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(folderAsked, rig.settings->GetAppFolder());
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->windowModality(), Qt::WindowModal);
  EXPECT_EQ(d->windowTitle().toStdString(), "Update Firmware");
  // The file is checked while the command runs, so the verdict can be read without waiting.
  EXPECT_EQ(d->Status(), "Checksum verification failed.");
  auto* results = d->findChild<QTreeWidget*>("resultList");
  ASSERT_EQ(results->topLevelItemCount(), 1);
  EXPECT_EQ(results->topLevelItem(0)->text(1).toStdString(), "ERR");
  // The comment line of the file is shown even though the sum is wrong; the row's ERR and the
  // disabled download button mark the refusal.
  EXPECT_EQ(results->topLevelItem(0)->text(2).toStdString(), "Release 2");
  EXPECT_FALSE(ButtonOf(d, "downloadButton")->isEnabled());
  EXPECT_FALSE(ButtonOf(d, "importButton")->isEnabled());

  chosen = (dir / "good.QVMFW").string();
  // The dialog from the first command is used again, so d and the result list stay valid and must
  // now show the new file's verdict.
  rig.Command(zv::kCmdUpdateFirmware)->trigger();
  EXPECT_EQ(d->Status(), "Set transfer options and download...");
  EXPECT_EQ(results->topLevelItem(0)->text(1).toStdString(), "OK");
  ASSERT_TRUE(ButtonOf(d, "downloadButton")->isEnabled());
  ButtonOf(d, "downloadButton")->click();
  // After a successful download the dialog hides itself, which serves as the sign that it is
  // finished.
  EXPECT_TRUE(Spin([&] { return !d->isVisible(); }, 30)) << d->Status();
  EXPECT_EQ(d->Status(), "Firmware downloaded successfully.");
  EXPECT_TRUE(rig.boxes.empty());
  // fw.hex was generated from 0x2C000 up to but not including 0x2C100, which is 0x100 bytes.
  ExpectStoredEquals(boot, dir, (dir / "fw.hex").string(), 0x100);
  EXPECT_TRUE(boot.ImageCommitted());
  EXPECT_FALSE(d->FirmwareMode());  // hiding ends firmware mode
  EXPECT_EQ(d->windowTitle().toStdString(), "Update Custom Data");
  unsetenv("QUENLAR_MACHINE_REGISTRY");
}

TEST(SoundTableDialog, CustomDataBuiltAndDownloadedSlowly) {
  Rig rig(zvtest::Sample());
  LinkTools(rig);
  modsim::BootSim boot;
  rig.settings->SetComPort(boot.Path());
  th::TempDir dir;
  dir.Write("demo.qxp", "project\n");
  dir.Write("demo.h", "extern far cdata SNDTBL_DEMO;\n#define SND_hello   0\n#define SND_bye     1\n");
  dir.Write("demo.mca", "    .PUBLIC SNDTBL_DEMO\n    .RSEG SegS, const\nSNDTBL_DEMO:\n    .dcb 2, 0, 11h, 22h\n.end\n");
  ASSERT_EQ(th::RunTool("asmolder", {"demo.mca"}, dir).status, 0);
  // A project newer than its module would bring up the warning about a stale sound table, so its
  // time is put an hour back.
  fs::last_write_time(dir / "demo.qxp", fs::last_write_time(dir / "demo.mco") - std::chrono::hours(1));

  rig.frame->SetFileHandler([&](const std::string&) { return (dir / "demo.qxp").string(); });
  rig.Command(zv::kCmdUpdateCustomData)->trigger();
  zv::CSoundTableDlg* d = Dialog(rig);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Header(), "Preparing custom data");
  EXPECT_EQ(d->Status(), "List the project files to use...");
  // Import adds the project and starts a build that ends later in the event loop, hence the wait
  // for the status.
  ButtonOf(d, "importButton")->click();
  ASSERT_TRUE(Spin([&] { return d->Status() == "Custom data built successfully."; }, 30)) << d->Status();
  auto* results = d->findChild<QTreeWidget*>("resultList");
  // One row for the table and one for each of its two sounds, so row 1 is the first sound.
  ASSERT_EQ(results->topLevelItemCount(), 3);
  EXPECT_EQ(results->topLevelItem(1)->text(2).toStdString(), "SND_hello");
  std::string hex = d->DownloadFile();
  EXPECT_TRUE(fs::exists(hex));

  // Import the same project again: nothing changes, no build.
  ButtonOf(d, "importButton")->click();
  EXPECT_EQ(d->findChild<QTreeWidget*>("projectList")->topLevelItemCount(), 1);

  d->findChild<QCheckBox*>("slowTransfer")->setChecked(true);
  EXPECT_EQ(QApplication::activeModalWidget(), d);
  ButtonOf(d, "downloadButton")->click();
  EXPECT_TRUE(Spin([&] { return !d->isVisible(); }, 60)) << d->Status();
  EXPECT_EQ(d->Status(), "Custom data downloaded successfully.");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // the main window is the user's again
  // A download at normal speed sends an S frame after the first one, as the fault in the next test
  // counts them; here none may appear.
  for (const auto& f : boot.Frames()) EXPECT_NE(f.kind, 'S');  // Slow Transfer: all at 9600
  th::TempDir cmp;
  // The builder leaves a .bin beside the HEX file, and its size tells how much of the memory to
  // compare.
  ExpectStoredEquals(boot, cmp, hex, fs::file_size(fs::path(hex).replace_extension(".bin")));
  EXPECT_TRUE(rig.boxes.empty());
  unsetenv("QUENLAR_MACHINE_REGISTRY");
}

TEST(SoundTableDialog, CancelledAndFailedDownloads) {
  Rig rig(zvtest::Sample());
  LinkTools(rig);
  modsim::BootSim boot;
  // Frames count from 0, so I, S, B and Q are 0 to 3 and the fault at 4 hits the first page.
  boot.AddFault({modsim::BootFault::Stall, 4, 0});  // I, S, B, Q, then the first page never answers
  th::TempDir dir;
  ASSERT_EQ(th::Run(th::RequireTool("srec_cat", "srecord"),
                    {"-generate", "0x2C000", "0x2C100", "-repeat-string", "x", "-o", "x.hex", "-intel"}, dir.path())
                .status,
            0);
  // Wraps the data with a correct sum, as the firmware test does with 0, so that the download can
  // start.
  dir.Write("x.py",
            "import zlib\n"
            "lines = [b'# x'] + open('x.hex', 'rb').read().split(b'\\n')[:-1]\n"
            "s = sum(zlib.crc32(l, 0) ^ 0xFFFFFFFF for l in lines) & 0xFFFFFFFF\n"
            "open('x.QVMFW', 'wb').write(b'# Vocamod FW @%d\\n' % s + b'\\n'.join(lines) + b'\\n')\n");
  ASSERT_EQ(th::Run("python3", {"x.py"}, dir.path()).status, 0);
  rig.frame->SetFileHandler([&](const std::string&) { return (dir / "x.QVMFW").string(); });

  rig.settings->SetComPort(boot.Path());
  rig.Command(zv::kCmdUpdateFirmware)->trigger();
  zv::CSoundTableDlg* d = Dialog(rig);
  ASSERT_TRUE(ButtonOf(d, "downloadButton")->isEnabled());
  // Queued before the click because click() does not return until the download has ended; the
  // timer fires in the event loop that runs meanwhile and cancels from there.
  QTimer::singleShot(0, [&] {
    // Five frames mean that the page at index 4 has arrived and the tool is now waiting for an
    // answer that will not come.
    Spin([&] { return boot.Frames().size() >= 5; }, 20);  // the page that is not answered
    EXPECT_FALSE(ButtonOf(d, "downloadButton")->isEnabled());  // only Cancel while the tool runs
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(d, &esc);
  });
  ButtonOf(d, "downloadButton")->click();
  EXPECT_EQ(d->Status(), "Operation has been canceled.");
  // After a cancel the dialog stays open without an error box, and the download can be tried
  // again.
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(rig.boxes.empty());
  EXPECT_TRUE(boot.InBootLoader());
  EXPECT_FALSE(boot.ImageCommitted());
  EXPECT_TRUE(ButtonOf(d, "downloadButton")->isEnabled());

  // "*" stands for no chosen port. The download then fails at once, and unlike a cancel it brings
  // up the error box.
  rig.settings->SetComPort("*");
  ButtonOf(d, "downloadButton")->click();
  EXPECT_EQ(d->Status(), "Error: no serial port is selected.");
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text,
            "Download failed, see status text on the top for a possible reason.\n"
            "\nYou may check connection and settings and try again.");
  EXPECT_EQ(rig.boxes[0].caption, "Error");
  EXPECT_TRUE(d->isVisible());
  unsetenv("QUENLAR_MACHINE_REGISTRY");
}

TEST(SoundTableDialog, StaleSoundTableWarnsAndBuildsOnlyWhenTheUserGoesOn) {
  CustomDataDialog t;
  Rig& rig = t.rig;
  zv::CSoundTableDlg* d = t.d;
  ASSERT_NE(d, nullptr);
  // Undoes what MakeProjects arranged: the project is now an hour newer than its module, so the
  // module counts as stale.
  fs::last_write_time(t.dir / "demo.qxp", fs::last_write_time(t.dir / "demo.mco") + std::chrono::hours(1));
  const std::string warning = "Could not find a freshly built sound table.\n\nDo you want to continue anyway?";

  // Declined: the build ends with the error box and nothing to download.
  rig.answers = {zv::kAnswerCancel};
  ButtonOf(d, "importButton")->click();
  ASSERT_TRUE(Spin([&] { return rig.boxes.size() >= 2; }, 30)) << d->Status();
  EXPECT_EQ(rig.boxes[0].text, warning);
  EXPECT_EQ(rig.boxes[0].caption, "Warning");
  EXPECT_EQ(rig.boxes[0].type, 0x01 | zv::kBoxWarning);  // OK and Cancel
  EXPECT_EQ(rig.boxes[1].text, "Build failed, see status text on the top for a possible reason.\n");
  EXPECT_EQ(rig.boxes[1].caption, "Error");
  EXPECT_EQ(d->Status(), "Could not find a freshly built sound table.");
  EXPECT_TRUE(d->DownloadFile().empty());
  EXPECT_FALSE(ButtonOf(d, "downloadButton")->isEnabled());
  EXPECT_FALSE(ButtonOf(d, "exportButton")->isEnabled());

  // Accepted: the stale module goes in.
  rig.boxes.clear();
  // With no answers queued the warning is accepted by the default OK. Refresh builds before
  // click() returns, so no wait is needed here.
  ButtonOf(d, "refreshButton")->click();
  EXPECT_EQ(d->Status(), "Custom data built successfully.");
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text, warning);
  // The stale module is passed to the builder like a fresh one, after the header.
  EXPECT_EQ(ResponseProjects(d), (std::vector<std::string>{"demo.h", "demo.mco"}));
  EXPECT_TRUE(ButtonOf(d, "downloadButton")->isEnabled());
}

TEST(SoundTableDialog, RemoveAndMoveRebuildInTheListsOrder) {
  // Lives outside the block below, so that the files can be looked for after the dialog and its
  // window are gone.
  std::vector<std::string> oldBuilds;
  {
    Rig rig(zvtest::Sample());
    LinkTools(rig);
    th::TempDir dir;
    MakeProjects(dir);
    std::string chosen;
    rig.frame->SetFileHandler([&](const std::string&) { return chosen; });
    rig.Command(zv::kCmdUpdateCustomData)->trigger();
    zv::CSoundTableDlg* d = Dialog(rig);
    ASSERT_NE(d, nullptr);
    auto* projects = d->findChild<QTreeWidget*>("projectList");
    // Every build has a base of its own, so a new download file is a new build.
    auto built = [&] {
      // Remembers the current file when called, so it must follow the click directly, before the
      // event loop can finish the new build. Before the first build the name is empty, and any
      // file counts as new.
      std::string before = d->DownloadFile();
      return Spin([&] { return !d->DownloadFile().empty() && d->DownloadFile() != before; }, 30) &&
             d->Status() == "Custom data built successfully.";
    };
    // Each import is built before the next one, so the list and the last response file hold both
    // projects in this order.
    for (const char* name : {"demo.qxp", "Leds.kelvane"}) {
      chosen = (dir / name).string();
      ButtonOf(d, "importButton")->click();
      ASSERT_TRUE(built()) << d->Status();
    }
    EXPECT_EQ(rig.Rows(projects), (std::vector<std::vector<std::string>>{{"DEMO", (dir / "demo.qxp").string()},
                                                                          {"LEDS", (dir / "Leds.kelvane").string()}}));
    EXPECT_EQ(projects->currentIndex().row(), 1);
    // The newly imported project is selected and stands last, so it cannot move further down.
    EXPECT_FALSE(ButtonOf(d, "moveDownButton")->isEnabled());
    // The builder gets the headers of all projects first and then their modules, both in the order
    // of the list.
    EXPECT_EQ(ResponseProjects(d), (std::vector<std::string>{"demo.h", "comm_kelvaneApp_Leds.h", "demo.mco",
                                                             "comm_kelvaneGram_Leds.mco", "kelvaneNet_Leds.mco"}));
    oldBuilds.push_back(d->DownloadFile());

    ButtonOf(d, "moveUpButton")->click();
    EXPECT_EQ(rig.Row(projects, 0)[0], "LEDS");
    EXPECT_EQ(projects->currentIndex().row(), 0);  // the moved row stays selected
    ASSERT_TRUE(built()) << d->Status();
    // LEDS now comes first among the headers and also among the modules, so the move reached the
    // build and not just the view.
    EXPECT_EQ(ResponseProjects(d), (std::vector<std::string>{"comm_kelvaneApp_Leds.h", "demo.h", "comm_kelvaneGram_Leds.mco",
                                                             "kelvaneNet_Leds.mco", "demo.mco"}));
    EXPECT_FALSE(fs::exists(oldBuilds.back()));  // a build deletes the one before
    oldBuilds.push_back(d->DownloadFile());

    // Removing the first row selects the row now at its place.
    ButtonOf(d, "removeButton")->click();
    ASSERT_EQ(projects->topLevelItemCount(), 1);
    EXPECT_EQ(rig.Row(projects, 0)[0], "DEMO");
    EXPECT_EQ(projects->currentIndex().row(), 0);
    ASSERT_TRUE(built()) << d->Status();
    EXPECT_EQ(ResponseProjects(d), (std::vector<std::string>{"demo.h", "demo.mco"}));
    EXPECT_EQ(d->findChild<QTreeWidget*>("resultList")->topLevelItemCount(), 3);

    // Removing the only row: nothing to build, nothing to download.
    oldBuilds.push_back(d->DownloadFile());
    ButtonOf(d, "removeButton")->click();
    // The rebuild after the removal runs in the event loop; with an empty list it ends by clearing
    // the download file.
    Spin([&] { return d->DownloadFile().empty(); }, 10);
    EXPECT_EQ(projects->topLevelItemCount(), 0);
    EXPECT_EQ(d->findChild<QTreeWidget*>("resultList")->topLevelItemCount(), 0);
    for (const char* b : {"refreshButton", "removeButton", "downloadButton", "exportButton"})
      EXPECT_FALSE(ButtonOf(d, b)->isEnabled()) << b;
    EXPECT_TRUE(rig.boxes.empty());
    unsetenv("QUENLAR_MACHINE_REGISTRY");
  }
  // The first two files were deleted by later builds; the last must be gone as well, at the latest
  // when the dialog was destroyed.
  for (const std::string& hex : oldBuilds) EXPECT_FALSE(fs::exists(hex)) << hex;
}

TEST(SoundTableDialog, ExportWritesTheResultRowsOrTellsWhyNot) {
  CustomDataDialog t;
  Rig& rig = t.rig;
  zv::CSoundTableDlg* d = t.d;
  ASSERT_NE(d, nullptr);
  const th::TempDir& dir = t.dir;
  ButtonOf(d, "importButton")->click();
  ASSERT_TRUE(Spin([&] { return d->Status() == "Custom data built successfully."; }, 30)) << d->Status();
  ASSERT_TRUE(ButtonOf(d, "exportButton")->isEnabled());

  std::string target;
  // The target is captured by reference and still empty, which stands for a cancelled save dialog.
  d->SetSaveHandler([&] { return target; });
  ButtonOf(d, "exportButton")->click();  // the dialog cancelled: nothing
  EXPECT_TRUE(rig.boxes.empty());

  target = (dir / "sounds.h").string();
  // An existing file must be replaced as a whole, with nothing of the old text left.
  dir.Write("sounds.h", "old\n");
  ButtonOf(d, "exportButton")->click();
  // Names are padded to the longest one: SND_bye is two characters shorter than SND_hello, so
  // three blanks stand before its number instead of one.
  EXPECT_EQ(th::ReadFile(target), "// SoundTable: SNDTBL_DEMO\n#define SND_hello 0\n#define SND_bye   1\n");
  // No temporary file may remain beside the target.
  EXPECT_FALSE(fs::exists(target + ".tmp"));
  EXPECT_TRUE(rig.boxes.empty());

  // The folder does not exist, so the file cannot be created and the box gives the system's own
  // words for ENOENT.
  target = (dir / "missing" / "sounds.h").string();
  ButtonOf(d, "exportButton")->click();
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text, std::string("Could not export to the specified file.\n\nThe following system error occurred:\n") +
                                   strerror(ENOENT));
  EXPECT_EQ(rig.boxes[0].caption, "Error");
}

TEST(SoundTableDialog, HeaderBandIconsAndColumns) {
  CustomDataDialog t;
  zv::CSoundTableDlg* d = t.d;
  ASSERT_NE(d, nullptr);
  auto* results = d->findChild<QTreeWidget*>("resultList");
  // The name column must have room for at least 31 characters of average width.
  EXPECT_GE(results->columnWidth(2), results->fontMetrics().averageCharWidth() * 31);
  ButtonOf(d, "importButton")->click();
  ASSERT_TRUE(Spin([&] { return d->Status() == "Custom data built successfully."; }, 30)) << d->Status();
  EXPECT_TRUE(d->findChild<QLabel*>("header")->font().bold());
  // Each row shows its kind's image.
  QTreeWidgetItem* project = d->findChild<QTreeWidget*>("projectList")->topLevelItem(0);
  // Icons have no comparison of their own, so both are drawn at 16 pixels and the images compared.
  EXPECT_EQ(project->icon(0).pixmap(16).toImage(), zv::ListIcon(4).pixmap(16).toImage());
  ASSERT_EQ(results->topLevelItemCount(), 3);
  EXPECT_EQ(results->topLevelItem(0)->icon(0).pixmap(16).toImage(), zv::ListIcon(4).pixmap(16).toImage());
  EXPECT_EQ(results->topLevelItem(1)->icon(0).pixmap(16).toImage(), zv::ListIcon(8).pixmap(16).toImage());
  // White down to the separator, the dialog's colour below it.
  QImage shot = d->grab().toImage();
  // Stays -1 if no horizontal line is found. The point taken is two pixels below the separator,
  // clear of the line itself.
  int below = -1;
  for (QFrame* f : d->findChildren<QFrame*>())
    if (f->frameShape() == QFrame::HLine) below = f->geometry().bottom() + 2;
  ASSERT_GT(below, 0);
  EXPECT_EQ(shot.pixelColor(2, 2), QColor(Qt::white));
  EXPECT_EQ(shot.pixelColor(2, below), d->palette().color(QPalette::Window));
  // If the dialog's own colour were white, the two checks above could not tell the band from the
  // rest.
  EXPECT_NE(d->palette().color(QPalette::Window), QColor(Qt::white));
}

TEST(SoundTableDialog, BuildFailuresShowTheToolsWordsAndTheReason) {
  CustomDataDialog t;
  zv::CSoundTableDlg* d = t.d;
  ASSERT_NE(d, nullptr);
  fs::path custpack = t.rig.dir / "custpack";
  // The link must go first: writing through it would overwrite the built tool that it points to.
  fs::remove(custpack);
  t.rig.dir.Write("custpack", "#!/bin/sh\necho 'Error: something went wrong.'\nexit 11\n");
  // Without the execute permission the script could not be started, and the test would see a
  // different failure.
  fs::permissions(custpack, fs::perms::owner_all);
  ButtonOf(d, "importButton")->click();
  ASSERT_TRUE(Spin([&] { return !t.rig.boxes.empty(); }, 30)) << d->Status();
  EXPECT_EQ(d->Status(), "Error: something went wrong.");
  EXPECT_EQ(t.rig.boxes[0].text,
            "Build failed, see status text on the top for a possible reason.\n\nThe last process return code was: 11");
  EXPECT_EQ(t.rig.boxes[0].caption, "Error");
  EXPECT_FALSE(ButtonOf(d, "downloadButton")->isEnabled());

  // Now the tool cannot be started at all, so there is no return code; the box gives the system
  // error instead and the status a text of the dialog's own.
  fs::remove(custpack);
  ButtonOf(d, "refreshButton")->click();
  EXPECT_EQ(d->Status(), "Custom data builder failed or not found.");
  // The first box was not cleared, so the new one is the second.
  ASSERT_EQ(t.rig.boxes.size(), 2u);
  EXPECT_EQ(t.rig.boxes[1].text, std::string("Build failed, see status text on the top for a possible reason.\n"
                                             "\nThe following system error occurred:\n") +
                                     strerror(ENOENT));
}

}  // namespace
