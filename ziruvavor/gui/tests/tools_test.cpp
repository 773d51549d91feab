// The pin, tone and token dialogs opened from the main window's Tools menu,
// against the simulated module: what goes on the wire, what the dialogs
// show, and the token waves chirpmint makes and the sound device plays.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "audio/audio.h"
#include "guirig.h"
#include "tooldlgs.h"

namespace fs = std::filesystem;

namespace {

using zvgui::Rig;
using zvgui::Spin;

// Runs `act` on the dialog the command opens, then closes it if `act` did not.
int OnDialog(Rig& rig, int command, const std::function<void(QWidget*)>& act) {
  // The callback has to be armed before the command is triggered: trigger() returns only once the
  // modal dialog has closed, so act can run only from inside the dialog's own event loop.
  th::gui::WhenModal([act](QWidget* modal) {
    act(modal);
    // Queued, so the rejection runs after this callback has returned. A dialog that act already
    // closed is no longer visible and gets no second request.
    if (modal->isVisible()) QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
  });
  rig.boxes.clear();
  // Wire() hands over the traffic since its last call and starts afresh. Dropping the result here
  // keeps earlier traffic, such as that of connecting, out of the first check in act.
  rig.Wire();
  rig.Command(command)->trigger();
  return static_cast<int>(rig.boxes.size());
}

template <class T>
T* Find(QWidget* w, const char* name) {
  // The lookup matches name and type together, so T may be a base class: QWidget finds a control
  // of whatever kind, QAbstractButton finds push and radio buttons alike.
  T* child = w->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// click() runs the connected handlers before it returns, so callers can check the wire and the
// boxes on the next line. A disabled button ignores it.
void Click(QWidget* w, const char* name) { Find<QAbstractButton>(w, name)->click(); }

std::vector<std::string> Texts(const Rig& rig) {
  std::vector<std::string> texts;
  for (const zvgui::Box& b : rig.boxes) texts.push_back(b.text);
  return texts;
}

TEST(PinControl, OutputsShowTheirModeAndInputsTheLevelRead) {
  Rig rig(zvtest::Sample());
  rig.Connect();
  ASSERT_TRUE(rig.Command(zv::kCmdConfigurePins)->isEnabled());
  // Pin 1 is driven low so that its reading, 0, differs from the 1 read on pin 3. The titles still
  // start with "?", because a level is read only when an input mode is chosen.
  rig.sim.DrivePin(1, 0);
  OnDialog(rig, zv::kCmdConfigurePins, [&](QWidget* d) {
    EXPECT_EQ(d->objectName(), "pinControlDialog");
    for (int p = 1; p <= 3; ++p) {
      QGroupBox* box = Find<QGroupBox>(d, QString("pin%1Box").arg(p).toLatin1().constData());
      EXPECT_EQ(box->title().toStdString(), "Pin IO" + std::to_string(p) + " - Value: ?");
    }
    // Arguments travel as letters counted from 'A' = 0, and "<" marks what the module answers. In
    // "q B C <p sp <A", B is pin 1, C is mode 2, and the space fetches the level, A = 0. Output
    // modes get a plain "o", and the title then shows the level that was set.
    struct Case {
      const char* radio;
      std::string wire;
      const char* box;
      const char* title;
    } cases[] = {
        {"pin2Mode1", "q C B <o", "pin2Box", "Pin IO2 - Value: 1"},
        {"pin1Mode2", "q B C <p sp <A", "pin1Box", "Pin IO1 - Value: 0"},
        {"pin3Mode4", "q D E <p sp <B", "pin3Box", "Pin IO3 - Value: 1"},
        {"pin3Mode4", "q D E <p sp <B", "pin3Box", "Pin IO3 - Value: 1"},  // clicked again: read again
        {"pin2Mode0", "q C A <o", "pin2Box", "Pin IO2 - Value: 0"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.radio);
      Click(d, c.radio);
      EXPECT_EQ(rig.Wire(), c.wire);
      EXPECT_EQ(Find<QGroupBox>(d, c.box)->title().toStdString(), c.title);
    }
    // Pin 1 still has mode 2 from the second case; the changes to pins 2 and 3 since then must not
    // touch it.
    EXPECT_EQ(static_cast<zv::CPinControlDlg*>(d)->Mode(1), 2);
    // An input whose level does not come: the module layer says so, the value is not known.
    rig.sim.AddFault({'q', 0, 1, false, "p", 0});
    Click(d, "pin1Mode3");
    EXPECT_EQ(Find<QGroupBox>(d, "pin1Box")->title().toStdString(), "Pin IO1 - Value: ?");
    EXPECT_EQ(rig.boxes.size(), 1u);
    Click(d, "closeButton");
  });
  // Counted again after the dialog has gone: closing it adds no message of its own.
  EXPECT_EQ(Texts(rig).size(), 1u);
  if (!rig.boxes.empty()) {
    // rfind with position 0 tests for a prefix only, so whatever follows the first line of the
    // message is left open.
    EXPECT_EQ(rig.boxes[0].text.rfind("No reply while querying input pin 1.\n", 0), 0u) << rig.boxes[0].text;
  }
}

TEST(ToneDialler, KeysDialToneAndCompose) {
  Rig rig(zvtest::Sample());
  rig.Connect();
  ASSERT_TRUE(rig.Command(zv::kCmdDialTones)->isEnabled());
  OnDialog(rig, zv::kCmdDialTones, [&](QWidget* d) {
    auto* duration = Find<QLineEdit>(d, "durationBox");
    auto* number = Find<QLineEdit>(d, "numberBox");
    EXPECT_EQ(duration->text(), "120");
    EXPECT_EQ(number->text(), "123 A 456 B 789 C *0# D");
    Click(d, "key5");
    // F is key 5 and C is 120 ms: the duration is sent in steps of 40 ms, less one, so 120 / 40 -
    // 1 = 2.
    EXPECT_EQ(rig.Wire(), "w @ F C <o");
    // The dial tone has its own length; the next key reads the box again.
    Click(d, "dialTone");
    Click(d, "key1");
    EXPECT_EQ(rig.Wire(), "w @ @ C <o w @ B C <o");
    EXPECT_EQ(duration->text(), "120");
    struct Key {
      const char* name;
      const char* wire;
    } keys[] = {{"keyStar", "w @ K C <o"}, {"keyHash", "w @ L C <o"}, {"key0", "w @ A C <o"}, {"keyD", "w @ P C <o"}};
    for (const Key& k : keys) {
      Click(d, k.name);
      EXPECT_EQ(rig.Wire(), k.wire) << k.name;
    }
    // Durations that would wrap in their byte are held to what travels, and shown.
    for (auto [typed, shown, wire] : {std::tuple{"20000", "7679", "w @ C \\xFF <o"}, {"10", "40", "w @ C A <o"}}) {
      duration->setText(typed);
      Click(d, "key2");
      EXPECT_EQ(duration->text(), shown);
      EXPECT_EQ(rig.Wire(), wire);
    }
    duration->setText("120");
    // The comma is a pause and sends nothing, so it shows only in the elapsed time checked below.
    // The space and the lower-case "a" are no keys and are dropped from the box.
    number->setText("12,3 a");
    QElapsedTimer t;
    t.start();
    Click(d, "composeButton");
    EXPECT_GE(t.elapsed(), 1000);
    EXPECT_EQ(rig.Wire(), "w @ B C <o w @ C C <o w @ D C <o");
    EXPECT_EQ(number->text(), "12,3");
    EXPECT_TRUE(d->isVisible());
    // A failing tone does not stop the others.
    rig.sim.AddFault({'w', 0, 1, false, "eAB", 0});
    number->setText("45");
    Click(d, "composeButton");
    EXPECT_EQ(rig.Wire(), "w @ E C <e w @ F C <o");
    EXPECT_EQ(rig.boxes.size(), 1u);
  });
}

// The token dialog with chirpmint beside the program, a sound device that
// keeps what it plays, and a temporary folder of its own.
struct TokenRig : Rig {
  // The Rig base is built first, so its folder already exists here. The temporary folder is
  // created before TMPDIR names it.
  TokenRig() : Rig(zvtest::Sample()) {
    fs::create_symlink(th::BinPath("chirpmint"), dir / "chirpmint");
    fs::create_directories(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    setenv(plat::audio::kAudioVar, ("file:" + (dir / "plays").string()).c_str(), 1);
  }
  // The environment belongs to the whole process, so both variables are removed before the next
  // test runs.
  ~TokenRig() {
    unsetenv("TMPDIR");
    unsetenv(plat::audio::kAudioVar);
  }
};

TEST(Tessiton, SendAndListen) {
  TokenRig rig;
  rig.Connect();
  ASSERT_TRUE(rig.Command(zv::kCmdTessiton)->isEnabled());
  OnDialog(rig, zv::kCmdTessiton, [&](QWidget* d) {
    auto* index = Find<QSpinBox>(d, "indexBox");
    auto* timeout = Find<QLineEdit>(d, "timeoutBox");
    Click(d, "longTokens");
    index->setValue(200);
    // A long index is split into two base-32 digits: 200 = 6 * 32 + 8, sent as G and I. The final
    // "A A" is a delay of zero.
    Click(d, "sendButton");
    EXPECT_EQ(rig.Wire(), "j I G I A A <o");
    EXPECT_TRUE(d->isVisible());
    Click(d, "shortTokens");
    // Short tokens end at 15, so switching back pulls the 200 in the box down to that limit.
    EXPECT_EQ(index->value(), 15);
    index->setValue(5);

    // The answer carries the token in the same two digits: A and F give 0 * 32 + 5 = 5.
    rig.sim.QueueResult('f', "fAF");
    timeout->setText("1000");
    Click(d, "listenButton");
    EXPECT_EQ(rig.Wire(), "f E B B E <f sp <A sp <F");
    EXPECT_EQ(Texts(rig), (std::vector<std::string>{"Received Token 5"}));
    timeout->setText("30000");
    Click(d, "listenButton");
    // The time-out also travels as two base-32 digits, at most 31 * 32 + 31 = 1023, sent as two
    // backquotes. 28090 is what the box shows for that limit. With no result queued, the module
    // answers "t".
    EXPECT_EQ(timeout->text(), "28090");
    EXPECT_EQ(rig.Wire(), "f E B ` ` <t");

    // Continuous: polled until a token comes, then listening again until Stop.
    rig.boxes.clear();
    // A time-out of 0 selects continuous listening, in which the click returns at once. The result
    // is held back so that the prompt and the disabled controls can be checked before token 7
    // arrives.
    timeout->setText("0");
    rig.sim.QueueResult('f', "fAH", 1200);
    auto* tessiton = static_cast<zv::CTessitonDlg*>(d);
    Click(d, "listenButton");
    EXPECT_TRUE(tessiton->Listening());
    ASSERT_NE(tessiton->PromptBox(), nullptr);
    EXPECT_EQ(tessiton->PromptBox()->Text().toStdString(), "Continuos listening...");
    EXPECT_EQ(Find<QPushButton>(d, "listenButton")->text().toStdString(), "St&op");
    for (const char* off : {"sendButton", "delayBox", "timeoutBox", "shortTokens", "longTokens"})
      EXPECT_FALSE(Find<QWidget>(d, off)->isEnabled()) << off;
    EXPECT_TRUE(Find<QWidget>(d, "listenButton")->isEnabled());
    EXPECT_TRUE(Spin([&] { return tessiton->PromptBox()->Text() == "Received Token 7. Now listening..."; }, 10));
    // Stop must not be pressed before the module listens again, or the second "f" would be missing
    // from the traffic expected below.
    EXPECT_TRUE(Spin([&] { return rig.sim.Listening(); }, 5));
    QRect dialog = d->frameGeometry(), prompt = tessiton->PromptBox()->frameGeometry();
    EXPECT_EQ(prompt.width(), dialog.width());
    EXPECT_TRUE(prompt.top() == dialog.bottom() + 1 || prompt.bottom() <= d->screen()->availableGeometry().bottom());
    Click(d, "listenButton");
    EXPECT_FALSE(tessiton->Listening());
    EXPECT_EQ(tessiton->PromptBox(), nullptr);
    EXPECT_FALSE(rig.sim.Listening());
    EXPECT_EQ(rig.Wire(), "f E B A A <f sp <A sp <H f E B A A b <o b <o");
    EXPECT_TRUE(rig.boxes.empty());
    // The streamed message is evaluated only when the check fails, so element 0 is not read from
    // an empty list.
    EXPECT_TRUE(rig.sim.Violations().empty()) << rig.sim.Violations()[0];

    // A delayed token ends the dialog; the main window explains. One the
    // module refused keeps it open: nothing waits for the next sound.
    Find<QLineEdit>(d, "delayBox")->setText("1");
    rig.sim.AddFault({'j', 0, 1, false, "eAB", 0});
    Click(d, "sendButton");
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(rig.boxes.size(), 1u);
    rig.boxes.clear();
    // Drops the refused attempt, so the check after the dialog has closed sees only the accepted
    // one.
    rig.Wire();
    Click(d, "sendButton");
  });
  EXPECT_EQ(rig.Wire(), "j E A F A B <o");
  EXPECT_EQ(Texts(rig), (std::vector<std::string>{"Token will be mixed with the next sound played,\r\ndelayed by the "
                                                   "specified time.\r\n\r\nMake sure the sound has been compressed at "
                                                   "9.3kHz!"}));
}

// A newline at the end of the text yields no extra empty line, so the size of the result is the
// number of log entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(Tessiton, PlayAndGenerateWithoutAModule) {
  TokenRig rig;
  std::vector<std::string> folders;
  rig.frame->SetFolderHandler([&](const std::string& f) { folders.push_back(f); });
  // The chosen path supplies two things: its parent is the folder the files go to, and its last
  // part is the prefix of their names.
  std::string chosen = (rig.dir / "out" / "token").string();
  rig.frame->SetSaveHandler([&](const std::vector<std::string>& filters, const std::string& name, const std::string&,
                                int*) {
    EXPECT_TRUE(filters.empty());
    EXPECT_EQ(name, "token");
    return chosen;
  });
  fs::create_directories(rig.dir / "out");
  ASSERT_TRUE(rig.Command(zv::kCmdTessiton)->isEnabled());
  // Starts as true so that the check after the dialog also fails if the timer callback never runs.
  bool enabledWhileRunning = true;
  OnDialog(rig, zv::kCmdTessiton, [&](QWidget* d) {
    for (const char* off : {"sendButton", "listenButton"}) EXPECT_FALSE(Find<QWidget>(d, off)->isEnabled()) << off;
    Find<QSpinBox>(d, "indexBox")->setValue(3);
    Click(d, "playButton");
    Click(d, "longTokens");
    Click(d, "generateButton");
    // The window's close box while chirpmint runs waits for it.
    QTimer::singleShot(0, d, [&, d] {
      enabledWhileRunning = Find<QWidget>(d, "playButton")->isEnabled() || Find<QWidget>(d, "closeButton")->isEnabled();
      d->close();
      EXPECT_TRUE(d->isVisible());
    });
    Click(d, "playButton");
    EXPECT_FALSE(d->isVisible());
  });
  EXPECT_FALSE(enabledWhileRunning);
  std::vector<std::string> log = Lines(rig.dir.Read("plays/plays.log"));
  // Two entries for two Play clicks: generating the files plays nothing.
  ASSERT_EQ(log.size(), 2u);
  std::string tmp = (rig.dir / "tmp").string() + "/tok";
  EXPECT_EQ(log[0].rfind(tmp, 0), 0u) << log[0];
  EXPECT_NE(log[0].find("_003.wav\t22050\t1\t"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("\tcompleted\t"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("_003.wav\t22050\t1\t"), std::string::npos) << log[1];
  // The waves made for playing are gone again once they have been played.
  EXPECT_TRUE(fs::is_empty(rig.dir / "tmp"));
  th::RunResult r = th::Run(th::RequireTool("soxi", "sox"), {"-r", (rig.dir / "plays" / "play-001.wav").string()},
                            rig.dir.path());
  EXPECT_EQ(r.out, "22050\n");

  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text, "The generated files will be saved in the folder:\r\n    \"" + (rig.dir / "out").string() +
                                   "\"\r\nwith file names in the range:\r\n    \"token_000.wav\"    to    "
                                   "\"token_255.wav\"\r\n\r\nDo you want to proceed?");
  EXPECT_EQ(folders, (std::vector<std::string>{(rig.dir / "out").string()}));
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(rig.dir / "out")) made.push_back(e.path().filename().string());
  // Directory order is unspecified. The numbers are padded to three digits, so sorting by name
  // also sorts by index, and front and back are tokens 0 and 255.
  std::sort(made.begin(), made.end());
  ASSERT_EQ(made.size(), 256u);
  EXPECT_EQ(made.front(), "token_000.wav");
  EXPECT_EQ(made.back(), "token_255.wav");
  r = th::Run(th::RequireTool("soxi", "sox"), {"-r", (rig.dir / "out" / "token_255.wav").string()}, rig.dir.path());
  EXPECT_EQ(r.out, "22050\n");
}

}  // namespace
