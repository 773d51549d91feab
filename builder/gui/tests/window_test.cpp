// The real main window on Qt's offscreen platform: start-up, a project
// written on Windows opened from the command line, Save, the question on
// close, Options, New and the layout.
#include <gtest/gtest.h>
#include <utime.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QUrl>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QToolBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <filesystem>

#include "core/layout.h"
#include "core/runner.h"
#include "core/version.h"
#include "guitest.h"
#include "harness.h"
#include "optionsdialog.h"
#include "registry/registry.h"
#include "registry/teststores.h"
#include "soundlistview.h"
#include "toolbands.h"

namespace builder::gui::test {
namespace {

namespace fs = std::filesystem;

// Members are built in this order and torn down in reverse: the stores need the folder's path, and
// the window inside `p` starts after the stores stand and goes before them. A member added here
// must keep `p` last.
struct WindowTest : ::testing::Test {
  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
  std::string root = dir.path().string();
  Program p;

  // The name must be one of the tools in toolbands.cpp, since Tool returns null for another name
  // and the result is used unchecked.
  bool Enabled(const char* tool) { return p.w().Bands().Tool(tool)->isEnabled(); }
  std::string Setting(const char* key) { return plat::reg::GetSetting("Sonaplex5", "Configuration", key, "<none>"); }
  // The condition never holds, so the wait runs its full 350 ms, which is longer than the timer's
  // interval.
  void Tick() { WaitFor([] { return false; }, 350); }  // one turn of the 300 ms timer
};

// Lowest byte first, as RIFF files need: 16000 is 0x3E80 and gives the bytes 80 3E 00 00. The
// braces make a string of exactly four characters, zero bytes included.
std::string Le32(uint32_t v) { return {char(v & 255), char(v >> 8 & 255), char(v >> 16 & 255), char(v >> 24)}; }

// A 16-bit mono wave of `samples` silent samples.
std::string Wave(uint32_t rate, uint32_t samples) {
  // The explicit length 4 keeps the zero bytes, at which a plain literal would end. The fields are
  // format 1 (PCM), one channel, the rate, the bytes per second, 2 bytes per sample frame and, in
  // octal, 16 bits.
  std::string fmt = std::string("\1\0\1\0", 4) + Le32(rate) + Le32(rate * 2) + std::string("\2\0\20\0", 4);
  std::string data(samples * 2, '\0');
  // The RIFF size counts what follows it. For 400 samples the data is 800 bytes and the body 8 + 4
  // + 16 + 4 + 4 + 800 = 836 bytes, so the file has 844.
  std::string body = "WAVEfmt " + Le32(16) + fmt + "data" + Le32(samples * 2) + data;
  return "RIFF" + Le32(body.size()) + body;
}

// The file must exist, because the optional is used without a check. The expected text is taken
// from FileDateTime and not from a literal, so it doesn't depend on the time zone of the machine.
// The result has 21 characters, well within the buffer.
std::string Stamp(const std::string& path) {
  std::optional<DateTime> d = FileDateTime(path);
  char buf[40];
  snprintf(buf, sizeof buf, "#%04d-%02d-%02d %02d:%02d:%02d#", d->year, d->month, d->day, d->hour, d->minute,
           d->second);
  return buf;
}

// The last line gets its CR LF too, so the joined text can be compared byte for byte with a saved
// file.
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// Starts with an empty command line, then checks the texts, the tool states, the View choice and
// the settings left behind by Exit.
TEST_F(WindowTest, FreshStart) {
  p.w().Start("", root);
  EXPECT_EQ(p.w().windowTitle().toStdString(), "Quenlar Sonaplex 5");
  EXPECT_EQ(p.w().Bands().Tips()->text().toStdString(), MakeVersionTitle());
  EXPECT_EQ(p.w().ProjectBox()->toPlainText().toStdString(), "    --- No Project ---");
  EXPECT_EQ(p.w().TargetBox()->text().toStdString(), "Target: Kelvane4");
  EXPECT_TRUE(p.w().RefreshTimer().isActive());
  EXPECT_EQ(p.w().RefreshTimer().interval(), 300);
  EXPECT_TRUE(p.w().Bands().Tool("ViewSize")->isChecked());
  EXPECT_EQ(p.w().List().headerItem()->text(4).toStdString(), "Encoded Size");
  // Lets the refresh run once, so the states below are those a refresh leaves and not merely the
  // ones set when the bands were built.
  Tick();
  for (const char* tool : {"Save", "Saveas", "CopyWaves", "Add", "Cut", "Paste", "Remove", "Select", "Play",
                           "Compress", "Build", "Download", "WaveEditor", "AddMidi", "SyncAuto", "Properties"}) {
    EXPECT_FALSE(Enabled(tool)) << tool;
  }
  for (const char* tool : {"New", "Open", "Options", "Exit", "HelpContents", "About", "WebMain", "ViewRate"}) {
    EXPECT_TRUE(Enabled(tool)) << tool;
  }
  EXPECT_FALSE(p.w().Frame("fraProject")->isEnabled());
  EXPECT_FALSE(p.w().Frame("fraSound")->isEnabled());
  // One tool, one action: the tool bar and the pop-up show the same one.
  QAction* save = p.w().Bands().Tool("Save");
  EXPECT_TRUE(p.w().Bands().MainToolBar()->actions().contains(save));
  EXPECT_TRUE(p.w().Bands().Menu("miFile")->actions().contains(save));
  EXPECT_TRUE(p.w().Bands().Menu("miPopup")->actions().contains(p.w().Bands().Tool("Cut")));
  Screenshot(&p.w(), "fresh-start");

  // The View choice renames the fifth column; only one stays checked.
  p.w().Bands().Tool("ViewRate")->trigger();
  EXPECT_EQ(p.w().List().headerItem()->text(4).toStdString(), "Bit Rate");
  // The View actions are checkable one by one and belong to no action group, so Qt doesn't clear
  // ViewSize by itself; the command behind the click has to.
  EXPECT_FALSE(p.w().Bands().Tool("ViewSize")->isChecked());
  EXPECT_TRUE(p.w().Bands().Tool("ViewRate")->isChecked());

  // Exit without a project asks nothing and writes the settings.
  p.w().Bands().Tool("Exit")->trigger();
  EXPECT_FALSE(p.w().isVisible());
  // This test stores no settings beforehand, so the values written are the program's defaults.
  EXPECT_EQ(Setting("ComPort"), "1");
  EXPECT_EQ(Setting("ComRate"), "115200");
}

// Builds the exact text Save should produce, opens a copy altered to look older and foreign, and
// expects Save to bring back the first text. Later steps change one check mark and close the
// window twice, with Cancel and then with No.
TEST_F(WindowTest, OpensAWindowsProjectSavesItAndAsksOnClose) {
  std::string folder = root + "/My Projects";
  fs::create_directories(folder + "/waves");
  th::WriteFile(folder + "/waves/a.wav", Wave(8000, 400));
  th::WriteFile(folder + "/waves/b.wav", Wave(16000, 250));
  for (const char* w : {"/waves/a.wav", "/waves/b.wav"}) {
    // The two fields are the access and the modification time. They must be set before Stamp reads
    // the files for the expected project text.
    struct utimbuf t{1262350800, 1262350800};
    utime((folder + w).c_str(), &t);
  }
  const std::string title = MakeVersionTitle();
  // Each key stands on one line and its value on the next: strings in quotes, booleans as #TRUE#
  // or #FALSE#, numbers bare. The order matters, because the saved file is compared as a whole.
  std::vector<std::string> misc = {"[Misc]", "Target", "0", "AddressSpace", "\"CONST\"", "BinaryOutput", "#FALSE#",
      "UseQZL", "#FALSE#", "UseQZW", "#FALSE#", "LinkAddressBottom", "\"0\"", "LinkAddressTop", "\"1ffffh\"",
      "DeleteQZBFiles", "#TRUE#", "SizePrefix", "#FALSE#", "PointerTable", "#FALSE#", "DataRSEG", "#FALSE#",
      "TopDown", "#FALSE#", "IncludeReserve", "#FALSE#", "IncludeTemplates", "#FALSE#", "IncludeMessaging",
      "#FALSE#", "NumReserve", "1", "NumTemplates", "31", "AlignSize", "1", "IncludeSync", "#TRUE#", "[EndMisc]"};
  // Makes one [Sound] block with its keys in the order Save must write them. Strings are put in
  // quotes but not escaped, so a caller doubles the quotes inside a comment itself.
  auto sound = [&](int handle, const std::string& src, int rate, int size, const std::string& stamp, int type,
                   bool checked, const std::string& label, int sub, const std::string& method, int cmpRate,
                   int volume, const std::string& comment) {
    return std::vector<std::string>{"[Sound]", "Handle", std::to_string(handle), "Version", "0", "SrcName",
        "\"" + src + "\"", "SrcSampleRate", std::to_string(rate), "SrcSize", std::to_string(size), "SrcDateTime",
        stamp, "Type", std::to_string(type), "Checked", checked ? "#TRUE#" : "#FALSE#", "LabelName",
        "\"" + label + "\"", "SubLabel", std::to_string(sub), "CmpCurrent", "#FALSE#", "CmpName", "\"\"",
        "CmpSeconds", "0", "CmpSize", "0", "CmpBPS", "0", "CmpType", "\"" + method + "\"", "CmpRate",
        std::to_string(cmpRate), "Volume", std::to_string(volume), "SimName", "\"\"", "SyncName", "\"\"",
        "LogName", "\"\"", "DynRangeCmp", "0", "SilThresholding", "#TRUE#", "Normalize", "#TRUE#",
        "PostFilterEnable", "#FALSE#", "Preemphasis", "0", "Deemphasis", "0", "Comment", "\"" + comment + "\"",
        "[EndSound]"};
  };
  // SrcSize counts samples, not bytes: 400 for a wave with 800 bytes of data. This sound and the
  // next share the label "hello" and differ in SubLabel, which the check-mark step below needs.
  auto a = sound(1, ".\\waves\\a.wav", 8000, 400, Stamp(folder + "/waves/a.wav"), 0, true, "hello", 1, "QZ-4",
                 16000, 100, "Caf\xC3\xA9 \"\"ok\"\"");
  auto b = sound(2, ".\\waves\\b.wav", 16000, 250, Stamp(folder + "/waves/b.wav"), 0, false, "hello", 2,
                 "8-BIT", 8000, 80, "");
  // A sentence has Type 1 and no source file, so its name and time stamp stay empty. Its comment
  // holds the text of the sentence.
  auto s = sound(3, "", 0, 0, "", 1, true, "greet", 0, "", 8000, 0, "hello $200 hello");
  std::vector<std::string> lines = {"[Copyright]", "\"" + title + "\""};
  lines.insert(lines.end(), misc.begin(), misc.end());
  for (auto* block : {&a, &b, &s}) lines.insert(lines.end(), block->begin(), block->end());
  lines.insert(lines.end(), {"[Description]", "\"Demo project\""});
  const std::string canonical = Join(lines);

  // As Windows wrote it: Windows-1252 text, an older key, keys of another release.
  std::string written = canonical;
  // Inserts after the first match only, so an anchor found in several blocks changes just the
  // first of them. The ASSERT leaves this lambda, not the test.
  auto insertAfter = [&](const std::string& anchor, const std::string& extra) {
    size_t at = written.find(anchor);
    ASSERT_NE(at, std::string::npos) << anchor;
    written.insert(at + anchor.size(), extra);
  };
  // A key with its value, which the reader must skip as a pair to stay in step with the lines
  // after it.
  insertAfter("[Misc]\r\n", "FutureKey\r\n42\r\n");
  // "Deemphasis" occurs in all three sounds; the extra keys land in the first one, the sound with
  // the accented comment.
  insertAfter("Deemphasis\r\n0\r\n", "LTPEnable\r\n#TRUE#\r\nOtherKey\r\n\"x\"\r\n");
  // The accented letter takes two bytes in UTF-8 and one in Windows-1252, so five bytes are
  // replaced by four.
  size_t e = written.find("Caf\xC3\xA9");
  written.replace(e, 5, "Caf\xE9");
  const std::string path = folder + "/demo.qxp";
  th::WriteFile(path, written);

  // The path goes in quotes, as on a command line, because the folder's name has a space.
  p.w().Start("\"" + path + "\"", root);
  SoundListView& list = p.w().List();
  // RowCount is one more than the number of sounds: three sounds give 4. Rows are numbered from 1.
  ASSERT_EQ(list.RowCount(), 4);
  // The first cell joins label and SubLabel, the second drops the folder, and the third shows the
  // method with the rate in thousands, 16000 as 16K. The dashes stand where a sound has no
  // compressed size yet.
  EXPECT_EQ(list.RowTexts(1), (std::vector<std::string>{"hello (1)", "a.wav", "QZW-4  16K", "100", "---------"}));
  EXPECT_EQ(list.RowTexts(2), (std::vector<std::string>{"hello (2)", "b.wav", "8-BIT PCM  8K", "80", "---------"}));
  // With SubLabel 0 the label has no number in brackets.
  EXPECT_EQ(list.RowTexts(3), (std::vector<std::string>{"greet", "<sentence>", "", "", ""}));
  QCoreApplication::processEvents();  // the view takes the rows of a rebuild when events run
  ASSERT_EQ(list.topLevelItemCount(), 4);
  // topLevelItem counts from 0 while rows count from 1, so item 2 is row 3, the sentence, and
  // column 1 is its "<sentence>" cell.
  EXPECT_EQ(list.topLevelItem(2)->foreground(1).color(), QColor(0, 0, 192));
  EXPECT_TRUE(list.Checked(1));
  EXPECT_FALSE(list.Checked(2));
  EXPECT_EQ(p.w().ProjectBox()->toPlainText().toStdString(), "Demo project");
  EXPECT_EQ(p.w().TargetBox()->text().toStdString(), "Target: Kelvane4");
  // The title may change only on a later turn of the event loop, so it is polled. The tool states
  // below are read after this wait for the same reason.
  ASSERT_TRUE(WaitFor([&] { return p.w().windowTitle() == "Quenlar Sonaplex 5 - demo.qxp"; }))
      << p.w().windowTitle().toStdString();
  EXPECT_TRUE(Enabled("Save"));
  EXPECT_TRUE(Enabled("Select"));
  EXPECT_TRUE(Enabled("Add"));
  EXPECT_TRUE(Enabled("Compress"));
  EXPECT_FALSE(Enabled("Download")) << "no build yet";

  // The one selected sound's comment, with its caption.
  list.SetSelected(3, true);
  // For a sentence the box shows its text, and the frame's caption says "Sentence Definition"
  // instead of "Sound Comment".
  ASSERT_TRUE(WaitFor([&] { return p.w().SoundBox()->toPlainText() == "hello $200 hello"; }));
  EXPECT_EQ(p.w().Frame("fraSound")->title().toStdString(), "Sentence Definition - 'greet' ");
  EXPECT_TRUE(p.w().Frame("fraSound")->isEnabled());
  // The old row is deselected first, so that exactly one sound is selected when the box is filled
  // again.
  list.SetSelected(3, false);
  list.SetSelected(1, true);
  ASSERT_TRUE(WaitFor([&] { return p.w().Frame("fraSound")->title() == "Sound Comment - 'hello (1)' "; }));
  // The single Windows-1252 byte comes back as two UTF-8 bytes, and each doubled quote in the file
  // is one quote here.
  EXPECT_EQ(p.w().SoundBox()->toPlainText().toStdString(), "Caf\xC3\xA9 \"ok\"");
  Screenshot(&p.w(), "windows-project");

  // Save writes the canonical form: UTF-8, no keys of other releases.
  p.w().Bands().Tool("Save")->trigger();
  // One comparison covers the order of the keys, the CR LF line ends, the encoding, the doubled
  // quotes and the dropped keys.
  EXPECT_EQ(th::ReadFile(path), canonical);

  // A check by the user leaves one sound of a label checked.
  list.topLevelItem(1)->setCheckState(0, Qt::Checked);
  // Item 1, just checked, is row 2, the second "hello". Checking it must clear the first, both in
  // the list and in the project's Sounds, which count from 1 like the rows.
  EXPECT_FALSE(list.Checked(1));
  EXPECT_TRUE(p.w().Core().st.Sounds[2].Checked);
  EXPECT_FALSE(p.w().Core().st.Sounds[1].Checked);
  ASSERT_TRUE(WaitFor([&] { return p.w().windowTitle().endsWith("*"); }));

  // Closing a changed project asks; Cancel keeps the window, with the settings written.
  std::string question;
  // The answer must be armed before close(), which doesn't return until the box is answered. The
  // same order holds wherever WhenModal is used.
  WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    question = box->windowTitle().toStdString() + "|" + box->text().toStdString();
    box->button(QMessageBox::Cancel)->click();
  });
  p.w().close();
  EXPECT_EQ(question, "Project modified|The project 'demo.qxp' has been modified.\nWould you like to save it?");
  EXPECT_TRUE(p.w().isVisible());
  // The settings hold the plain path, without the quotes it had on the command line.
  EXPECT_EQ(Setting("LastProject"), path);
  EXPECT_EQ(Setting("RecentFile1"), path);
  // The project still counts as changed after Cancel, so the second close asks again.
  WhenModal([&](QWidget* modal) { qobject_cast<QMessageBox*>(modal)->button(QMessageBox::No)->click(); });
  p.w().close();
  EXPECT_FALSE(p.w().isVisible());
  EXPECT_EQ(th::ReadFile(path), canonical) << "No saves nothing";
}

// Changes the port, the rate and a folder in the Options dialog, with one refused folder on the
// way, and follows the values into the program's state and the stored settings.
TEST_F(WindowTest, OptionsStorePortRateAndFolders) {
  fs::create_directories(dir / "kelvane lib");
  std::string lib = (dir / "kelvane lib").string();
  // Has to be stored before Start, so that the dialog opens with this rate and not with the
  // default 115200.
  ASSERT_TRUE(plat::reg::SaveSetting("Sonaplex5", "Configuration", "ComRate", "230400"));
  p.w().Start("", root);
  std::string refused, boxAfter;
  WhenModal([&](QWidget* modal) {
    auto* options = qobject_cast<OptionsDialog*>(modal);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->findChild<QComboBox*>("cbxBaudRate")->currentText().toStdString(), "230400");
    EXPECT_EQ(options->findChild<QComboBox*>("cbxPort")->currentText().toStdString(), "Com 1");
    options->findChild<QComboBox*>("cbxPort")->setCurrentText("Com 12");
    options->findChild<QComboBox*>("cbxBaudRate")->setCurrentText("115200");
    auto* kelvane = options->findChild<QLineEdit*>("txtNKKelvane4Path");
    kelvane->setText("/nope");
    Screenshot(options, "options");
    // Armed inside the first handler, before btnOk is clicked, because that click opens the
    // refusal box. `options` and `kelvane` are copied, since they are locals of a handler that may
    // have returned when they are used.
    WhenModal([&, options, kelvane](QWidget* box) {
      auto* m = qobject_cast<QMessageBox*>(box);
      ASSERT_NE(m, nullptr);
      refused = m->windowTitle().toStdString() + "|" + m->text().toStdString();
      m->button(QMessageBox::Ok)->click();
      // Runs on a later turn of the event loop, when the refusal box has gone and the Options
      // dialog has control again. The strings captured by reference live in the test body, which
      // is still waiting in trigger().
      QTimer::singleShot(0, [&, options, kelvane] {
        boxAfter = kelvane->text().toStdString();
        EXPECT_TRUE(options->isVisible()) << "OK did not happen";
        kelvane->setText(QString::fromStdString(lib));
        Click(options, "btnOk");
      });
    });
    Click(options, "btnOk");
  });
  p.w().Bands().Tool("Options")->trigger();
  EXPECT_EQ(refused, "Options|The path '/nope' doesn't exist!");
  EXPECT_EQ(boxAfter, "/nope") << "a refused path keeps its text";
  // The port's text "Com 12" becomes the number 12.
  EXPECT_EQ(p.w().Core().st.ComPort, 12);
  EXPECT_EQ(p.w().Core().st.ComRate, 115200);
  EXPECT_EQ(p.w().Core().st.TechLibraryPath, lib);
  p.w().close();
  // The stored values are read after close(), when the window writes its settings.
  EXPECT_EQ(Setting("ComPort"), "12");
  EXPECT_EQ(Setting("ComRate"), "115200");
  EXPECT_EQ(Setting("TechLibraryPath"), lib);
}

// Goes through the two dialogs of New, first the target and then the file, and checks the project
// file, its folders and the window.
TEST_F(WindowTest, NewProjectOfTheSecondFamily) {
  std::string path = root + "/demo.qxp";
  WhenModal([&](QWidget* modal) {
    ASSERT_EQ(modal->objectName(), "frmAskForTarget");
    modal->findChild<QRadioButton*>("optOstrelFamily")->click();
    // The file dialog opens once cmdOk is clicked, so its handler is armed before that click.
    WhenModal([&](QWidget* files) {
      auto* dialog = qobject_cast<QFileDialog*>(files);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->windowTitle().toStdString(), "Create New Project");
      // ChooseFile gets a QFileDialog to work on; a native dialog would leave it without Qt
      // widgets.
      EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
      ChooseFile(dialog, path);
    });
    Click(modal, "cmdOk");
  });
  p.w().Start("", root);
  p.w().Bands().Tool("New")->trigger();
  std::string bytes = th::ReadFile(path);
  // Searching for the lines in one piece also checks that they open the [Misc] block in this
  // order. The second family gives Target 1 and the address space ".sdata".
  EXPECT_NE(bytes.find("[Misc]\r\nTarget\r\n1\r\nAddressSpace\r\n\".sdata\"\r\n"), std::string::npos);
  // Both folders stand beside the project file and take its name without the extension: demo.qxp
  // gives demo_sim and demo_cmp.
  EXPECT_TRUE(fs::is_directory(root + "/demo_sim"));
  EXPECT_TRUE(fs::is_directory(root + "/demo_cmp"));
  EXPECT_EQ(p.w().TargetBox()->text().toStdString(), "Target: Tolvar");
  EXPECT_NE(p.w().ProjectBox()->toPlainText().toStdString().find(" PL Ver.: " + ProgramVersion()),
            std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return p.w().windowTitle() == "Quenlar Sonaplex 5 - demo.qxp"; }));
  EXPECT_TRUE(Enabled("Save"));
  // These two are among the tools a project enables, yet they must stay disabled with this project
  // open.
  EXPECT_FALSE(Enabled("AddMidi"));
  EXPECT_FALSE(Enabled("SyncAuto"));
  // The recent-file entries are hidden when the bands are built; New must show the first one.
  EXPECT_TRUE(p.w().Bands().Tool("FileList1")->isVisible());
  // rfind with position 0 can match only at the start, so this tests a prefix. The rest of the
  // caption depends on the temporary folder and isn't compared.
  EXPECT_EQ(p.w().Bands().Tool("FileList1")->text().toStdString().rfind("&1 - ...", 0), 0u);
  // No answer is armed, so the test relies on a newly made project closing without a question.
  p.w().close();
}

// Checks the start geometry in pixels, then a wider window, then one smaller than at the start.
TEST_F(WindowTest, LayoutFollowsTheWindowSize) {
  p.w().Start("", root);
  QGroupBox* project = p.w().Frame("fraProject");
  QGroupBox* list = p.w().Frame("fraFileList");
  EXPECT_EQ(project->geometry(), QRect(544, 24, 257, 201));
  EXPECT_EQ(list->geometry(), QRect(0, 24, 545, 401));
  EXPECT_EQ(p.w().Frame("fraSound")->geometry(), QRect(544, 240, 257, 185));
  EXPECT_EQ(p.w().List().geometry(), QRect(8, 16, 531, 377));
  EXPECT_EQ(p.w().TargetBox()->geometry(), QRect(552, 4, 113, 19));
  QSize start = p.w().size();
  // 2000 twips is 133 pixels: the right column moves and grows by half.
  p.w().resize(start + QSize(133, 0));
  ASSERT_TRUE(WaitFor([&] { return project->x() != 544; }));
  // Half of 133 is 66.5; the tolerance of one pixel allows for rounding either way.
  EXPECT_NEAR(project->x(), 544 + 67, 1);
  EXPECT_NEAR(project->width(), 257 + 67, 1);
  EXPECT_NEAR(list->width(), 545 + 67, 1);
  EXPECT_EQ(p.w().TargetBox()->geometry(), QRect(552, 4, 113, 19));
  Screenshot(&p.w(), "layout-wider");
  // Asks for less than the start size. The frames must return to their first geometry and shrink
  // no further.
  p.w().resize(start - QSize(200, 100));
  ASSERT_TRUE(WaitFor([&] { return project->x() == 544; }));
  EXPECT_EQ(list->geometry(), QRect(0, 24, 545, 401));
  EXPECT_EQ(project->geometry(), QRect(544, 24, 257, 201));
  p.w().close();
}

}  // namespace
}  // namespace builder::gui::test

namespace builder::gui::test {
namespace {

// Stands in for the desktop and keeps the addresses in the order they come. Qt calls the handler
// by the name of its slot, so the class needs Q_OBJECT and the moc file included at the end.
struct DesktopCatcher : QObject {
  Q_OBJECT

 public:
  std::vector<std::string> opened;
 public slots:
  void Open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

// Catches what the two Help commands would open, so that no browser starts during the test.
TEST_F(WindowTest, HelpAndWebSiteGoToTheDesktop) {
  DesktopCatcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "Open");
  QDesktopServices::setUrlHandler("http", &catcher, "Open");
  SetAppFolder(root);
  p.w().Start("", root);
  p.w().Bands().Tool("HelpContents")->trigger();
  p.w().Bands().Tool("WebMain")->trigger();
  // Qt keeps a pointer to the catcher, a local of this test, so the handlers must go before it
  // does.
  QDesktopServices::unsetUrlHandler("file");
  QDesktopServices::unsetUrlHandler("http");
  // The application folder isn't part of the fixture, so it is reset here and doesn't carry over
  // into later tests.
  SetAppFolder("");
  // The folder begins with a slash, so the file address has three in a row. The comparison also
  // checks the order, help first.
  EXPECT_EQ(catcher.opened, (std::vector<std::string>{"file://" + root + "/bin/Sonaplex5.html",
                                                       "http://www.quenlar.example"}));
  p.w().close();
}

// Opens a project whose first sound has no wave file, answers the question with Delete, and checks
// the sound that is left and the pop-up menu.
TEST_F(WindowTest, MissingWaveOnOpenAsksUntilAButtonAnswers) {
  std::string path = root + "/lost.qxp";
  // The second sound is a sentence and needs no file, so one question is expected. Keys and whole
  // blocks left out of the file must not stop the open.
  th::WriteFile(path, Join({"[Sound]", "Handle", "1", "SrcName", "\".\\gone.wav\"", "Type", "0", "LabelName",
                            "\"gone\"", "[EndSound]", "[Sound]", "Handle", "2", "Type", "1", "LabelName",
                            "\"talk\"", "[EndSound]"}));
  std::string message;
  // Starts as true, so the check below also fails if the question never came up.
  bool closeBox = true;
  WhenModal([&](QWidget* modal) {
    ASSERT_EQ(modal->objectName(), "frmWaveError");
    message = modal->findChild<QLabel*>("label1")->text().toStdString();
    closeBox = modal->windowFlags() & Qt::WindowCloseButtonHint;
    Screenshot(modal, "wave-error");
    Click(modal, "cmdDelete");
  });
  p.w().Start(path, root);
  // The stored ".\gone.wav" is taken relative to the project's folder and shown with a forward
  // slash.
  EXPECT_EQ(message, "The following file is invalid or has not been found:\n" + root +
                         "/gone.wav\n\nPlease select one option:\n"
                         "  - 'Browse' to find the file for the current sound\n"
                         "  - 'Delete' to delete this sound from the project\n"
                         "  - 'Delete All' to delete this any any other missing or invalid files\n");
  EXPECT_FALSE(closeBox);
  ASSERT_EQ(p.w().List().RowCount(), 2);
  // With the first sound deleted, the sentence moves up to row 1.
  EXPECT_EQ(p.w().List().RowTexts(1)[0], "talk");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the hourglass is gone after the open";
  // Deleting the sound changed the project, hence the star, and hence the question answered before
  // the last close().
  ASSERT_TRUE(WaitFor([&] { return p.w().windowTitle() == "Quenlar Sonaplex 5 - lost.qxp*"; }));

  // A right click on the list opens its pop-up menu, also with nothing selected.
  QWidget* viewport = p.w().List().viewport();
  QTest::mouseClick(viewport, Qt::RightButton, {}, QPoint(50, 150));
  EXPECT_EQ(p.w().Bands().LastPopup(), "miPopup");
  // The menu was opened without blocking and would stay open over the window, so it is hidden
  // before the close.
  if (QMenu* popup = p.w().Bands().Menu("miPopup")) popup->hide();
  WhenModal([](QWidget* m) { qobject_cast<QMessageBox*>(m)->button(QMessageBox::No)->click(); });
  p.w().close();
}

}  // namespace
}  // namespace builder::gui::test

#include "window_test.moc"
