// The custom-data and firmware dialog from the main window's commands, with
// the real custpack and modflash against the simulated boot loader.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>

#include "bootsim.h"
#include "guirig.h"
#include "soundtabledlg.h"

namespace fs = std::filesystem;

namespace {

using zvgui::Rig;
using zvgui::Spin;

// The programs the dialog runs, beside the rig's program.
void LinkTools(const Rig& rig) {
  for (const char* tool : {"custpack", "modflash", "asmolder", "imagesmith"})
    fs::create_symlink(th::BinPath(tool), rig.dir / tool);
  setenv("QUENLAR_MACHINE_REGISTRY", (rig.dir / "machine.ini").c_str(), 1);
}

zv::CSoundTableDlg* Dialog(Rig& rig) { return rig.frame->findChild<zv::CSoundTableDlg*>("soundTableDialog"); }

QPushButton* ButtonOf(zv::CSoundTableDlg* d, const char* name) { return d->findChild<QPushButton*>(name); }

std::vector<uint8_t> Stored(modsim::BootSim& boot, uint32_t from, size_t size) {
  std::vector<uint8_t> mem = boot.Memory();
  return {mem.begin() + from, mem.begin() + from + static_cast<long>(size)};
}

// srec_cmp of the boot loader's range [0x2C000, +size) against a HEX file.
void ExpectStoredEquals(modsim::BootSim& boot, const th::TempDir& dir, const std::string& hex, size_t size) {
  std::vector<uint8_t> bytes = Stored(boot, 0x2C000, size);
  dir.Write("stored.bin", std::string(bytes.begin(), bytes.end()));
  th::RunResult r = th::Run(th::RequireTool("srec_cmp", "srecord"),
                            {hex, "-intel", "stored.bin", "-binary", "-offset", "0x2C000"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(SoundTableDialog, FirmwareFileCheckedAndDownloaded) {
  Rig rig(zvtest::Sample());
  LinkTools(rig);
  modsim::BootSim boot;
  rig.settings->SetComPort(boot.Path());
  th::TempDir dir;
  // A page of data as srec_cat writes it, wrapped with its sum by python's zlib.
  ASSERT_EQ(th::Run(th::RequireTool("srec_cat", "srecord"),
                    {"-generate", "0x2C000", "0x2C100", "-repeat-string", "firmware", "-o", "fw.hex", "-intel"}, dir.path())
                .status,
            0);
  dir.Write("wrap.py",
            "import sys, zlib\n"
            "lines = [b'# Release 2'] + open('fw.hex', 'rb').read().split(b'\\n')[:-1]\n"
            "lines = [l.rstrip(b'\\r') for l in lines]\n"
            "s = (sum(zlib.crc32(l, 0xFFFFFFFF ^ 0xFFFFFFFF) ^ 0xFFFFFFFF for l in lines) + int(sys.argv[1])) & 0xFFFFFFFF\n"
            "open(sys.argv[2], 'wb').write(b'# Vocamod FW @%d\\n' % s + b'\\n'.join(lines) + b'\\n')\n");
  ASSERT_EQ(th::Run("python3", {"wrap.py", "1", "bad.QVMFW"}, dir.path()).status, 0);
  ASSERT_EQ(th::Run("python3", {"wrap.py", "0", "good.QVMFW"}, dir.path()).status, 0);

  std::string chosen = (dir / "bad.QVMFW").string(), folderAsked;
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
  EXPECT_EQ(d->Status(), "Checksum verification failed.");
  auto* results = d->findChild<QTreeWidget*>("resultList");
  ASSERT_EQ(results->topLevelItemCount(), 1);
  EXPECT_EQ(results->topLevelItem(0)->text(1).toStdString(), "ERR");
  EXPECT_EQ(results->topLevelItem(0)->text(2).toStdString(), "Release 2");
  EXPECT_FALSE(ButtonOf(d, "downloadButton")->isEnabled());
  EXPECT_FALSE(ButtonOf(d, "importButton")->isEnabled());

  chosen = (dir / "good.QVMFW").string();
  rig.Command(zv::kCmdUpdateFirmware)->trigger();
  EXPECT_EQ(d->Status(), "Set transfer options and download...");
  EXPECT_EQ(results->topLevelItem(0)->text(1).toStdString(), "OK");
  ASSERT_TRUE(ButtonOf(d, "downloadButton")->isEnabled());
  ButtonOf(d, "downloadButton")->click();
  EXPECT_TRUE(Spin([&] { return !d->isVisible(); }, 30)) << d->Status();
  EXPECT_EQ(d->Status(), "Firmware downloaded successfully.");
  EXPECT_TRUE(rig.boxes.empty());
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
  fs::last_write_time(dir / "demo.qxp", fs::last_write_time(dir / "demo.mco") - std::chrono::hours(1));

  rig.frame->SetFileHandler([&](const std::string&) { return (dir / "demo.qxp").string(); });
  rig.Command(zv::kCmdUpdateCustomData)->trigger();
  zv::CSoundTableDlg* d = Dialog(rig);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Header(), "Preparing custom data");
  EXPECT_EQ(d->Status(), "List the project files to use...");
  ButtonOf(d, "importButton")->click();
  ASSERT_TRUE(Spin([&] { return d->Status() == "Custom data built successfully."; }, 30)) << d->Status();
  auto* results = d->findChild<QTreeWidget*>("resultList");
  ASSERT_EQ(results->topLevelItemCount(), 3);
  EXPECT_EQ(results->topLevelItem(1)->text(2).toStdString(), "SND_hello");
  std::string hex = d->DownloadFile();
  EXPECT_TRUE(fs::exists(hex));

  // Import the same project again: nothing changes, no build.
  ButtonOf(d, "importButton")->click();
  EXPECT_EQ(d->findChild<QTreeWidget*>("projectList")->topLevelItemCount(), 1);

  d->findChild<QCheckBox*>("slowTransfer")->setChecked(true);
  ButtonOf(d, "downloadButton")->click();
  EXPECT_TRUE(Spin([&] { return !d->isVisible(); }, 60)) << d->Status();
  EXPECT_EQ(d->Status(), "Custom data downloaded successfully.");
  for (const auto& f : boot.Frames()) EXPECT_NE(f.kind, 'S');  // Slow Transfer: all at 9600
  th::TempDir cmp;
  ExpectStoredEquals(boot, cmp, hex, fs::file_size(fs::path(hex).replace_extension(".bin")));
  EXPECT_TRUE(rig.boxes.empty());
  unsetenv("QUENLAR_MACHINE_REGISTRY");
}

TEST(SoundTableDialog, CancelledAndFailedDownloads) {
  Rig rig(zvtest::Sample());
  LinkTools(rig);
  modsim::BootSim boot;
  boot.AddFault({modsim::BootFault::Stall, 4, 0});  // I, S, B, Q, then the first page never answers
  th::TempDir dir;
  ASSERT_EQ(th::Run(th::RequireTool("srec_cat", "srecord"),
                    {"-generate", "0x2C000", "0x2C100", "-repeat-string", "x", "-o", "x.hex", "-intel"}, dir.path())
                .status,
            0);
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
  QTimer::singleShot(0, [&] {
    Spin([&] { return boot.Frames().size() >= 5; }, 20);  // the page that is not answered
    EXPECT_FALSE(ButtonOf(d, "downloadButton")->isEnabled());  // only Cancel while the tool runs
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(d, &esc);
  });
  ButtonOf(d, "downloadButton")->click();
  EXPECT_EQ(d->Status(), "Operation has been canceled.");
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(rig.boxes.empty());
  EXPECT_TRUE(boot.InBootLoader());
  EXPECT_FALSE(boot.ImageCommitted());
  EXPECT_TRUE(ButtonOf(d, "downloadButton")->isEnabled());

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

}  // namespace
