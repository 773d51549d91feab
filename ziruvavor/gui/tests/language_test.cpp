// Interface languages: translation files beside the program, the window
// built again in the chosen one, and the choice kept for the next start.
#include <gtest/gtest.h>

#include <QMenuBar>
#include <filesystem>

#include "guirig.h"

namespace {

using zvgui::Spin;

std::string Lrelease() {
  const char* installed = "/usr/lib/qt6/bin/lrelease";
  if (std::filesystem::exists(installed)) return installed;
  return th::RequireTool("lrelease", "qt6-l10n-tools");
}

int LanguageIndex(const zv::CAppSettings& s, const std::string& name) {
  for (size_t k = 0; k < s.Languages().size(); ++k)
    if (s.Languages()[k].name == name) return static_cast<int>(k);
  return -1;
}

TEST(InterfaceLanguage, RestartsTheWindowInTheChosenLanguage) {
  th::TempDir dir;
  std::string lrelease = Lrelease();
  ASSERT_FALSE(lrelease.empty());
  dir.Write("de.ts",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"de\">\n"
            "<context><name>Vocamod</name>\n"
            "<message><source>&amp;File</source><translation>&amp;Datei</translation></message>\n"
            "<message><source>Connect to the robot\nConnect</source>"
            "<translation>Mit dem Roboter verbinden\nVerbinden</translation></message>\n"
            "</context>\n</TS>\n");
  th::RunResult r = th::Run(lrelease, {"de.ts", "-qm", "Vocamod-Ziruvavor-1031.qm"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  dir.Write("Vocamod-Ziruvavor-1040.qm", "not a translation");  // Italian, unreadable
  dir.Write("Vocamod-Ziruvavor-it.qm", "");                     // no number: not a language
  dir.Write("Vocamod-Ziruvavor-1023.qm", "");                    // a number without a language

  zv::CAppSettings settings((dir / "Vocamod-Ziruvavor").string(), (dir / "Settings.ini").string());
  settings.FindLanguages();
  ASSERT_EQ(settings.Languages().size(), 3u);
  EXPECT_EQ(settings.Languages()[0].name, "English");
  int german = LanguageIndex(settings, "German"), italian = LanguageIndex(settings, "Italian");
  ASSERT_GT(german, 0);
  ASSERT_GT(italian, 0);
  settings.SetComPort("/dev/ttyS7");

  // The language item ends the window's loop with the restart code.
  {
    zv::CMainFrame frame(&settings);
    frame.show();
    QAction* item = frame.InterfaceLanguageMenu()->actions()[german];
    EXPECT_EQ(item->text().toStdString(), "German");
    QTimer::singleShot(0, item, &QAction::trigger);
    EXPECT_EQ(QApplication::exec(), zv::kRestartInLanguage + german);
  }

  std::vector<std::string> files, prompts;
  int shown = 0;
  int code = zv::RunFrames(&settings, [&](zv::CMainFrame& frame) {
    ++shown;
    files.push_back(frame.menuBar()->actions()[0]->text().toStdString());
    prompts.push_back(frame.Command(zv::kCmdConnect)->statusTip().toStdString());
    QAction* next = frame.InterfaceLanguageMenu()->actions()[shown == 1 ? german : italian];
    if (shown <= 2)
      QTimer::singleShot(0, next, &QAction::trigger);
    else
      QTimer::singleShot(0, &frame, &QWidget::close);
  });
  EXPECT_EQ(code, 0);
  // English first, then German; Italian cannot be loaded and German stays.
  EXPECT_EQ(files, (std::vector<std::string>{"&File", "&Datei", "&Datei"}));
  EXPECT_EQ(prompts[1], "Mit dem Roboter verbinden");
  EXPECT_EQ(settings.GetLanguageIndex(), german);
  EXPECT_EQ(settings.LoadLangID(), 1031);
  EXPECT_EQ(settings.GetComPort(), "/dev/ttyS7");

  // The next start comes up in it.
  zv::CAppSettings again((dir / "Vocamod-Ziruvavor").string(), (dir / "Settings.ini").string());
  again.FindLanguages();
  again.LoadLanguage([&](const std::string& path) { return zv::LoadLanguageModule(&again, path); });
  EXPECT_EQ(again.GetLanguageIndex(), LanguageIndex(again, "German"));
  EXPECT_EQ(zv::Tr("&File").toStdString(), "&Datei");
  // Back to the program's own texts for the other tests.
  EXPECT_TRUE(zv::LoadLanguageModule(&again, again.ProgramPath()));
  EXPECT_EQ(zv::Tr("&File").toStdString(), "&File");
}

}  // namespace
