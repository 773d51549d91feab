#include "module.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "protocol.h"
#include "settings.h"

namespace zv {

class CVoiceModule::Hold {
 public:
  explicit Hold(CVoiceModule* m) : m_(m) {
    if (m->ui_ && m->ui_->IsUiThread()) {
      while (!m->lock_.try_lock()) {
        m->ui_->Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else {
      m->lock_.lock();
    }
  }
  ~Hold() { m_->lock_.unlock(); }

 private:
  CVoiceModule* m_;
};

CVoiceModule::CVoiceModule(CAppSettings* settings, CProgressTracker* progress, ModuleUi* ui)
    : settings_(settings), progress_(progress), ui_(ui), direct_(settings) {
  // The host boards join this list as their proxies come.
  detection_ = {&direct_};
}

CVoiceModule::~CVoiceModule() {
  for (CVoiceProxy* p : detection_) p->Close();
}

const char* CVoiceModule::GetErrorText(int code) { return ModuleErrorText(code); }

void CVoiceModule::Say(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  message_ = text;
}

void CVoiceModule::ReportError(bool withSystemText, int boxType) {
  switch (boxType & 0xF0) {
    case kBoxError: caption_ = "Error"; break;
    case kBoxWarning: caption_ = "Warning"; break;
    case kBoxInformation: caption_ = "Information"; break;
    default: break;
  }
  std::string text = message_;
  if (withSystemText) {
    int err = forcedError_ ? forcedError_ : current_ ? current_.load()->LastError() : 0;
    text += "\n\n" + SystemErrorText(err);
  }
  forcedError_ = 0;
  if (ui_) ui_->MessageBox(text, caption_, boxType);
}

bool CVoiceModule::Fail(bool sys, int box, int error) {
  forcedError_ = error;
  ReportError(sys, box);
  return false;
}

bool CVoiceModule::Unexpected(char reply) {
  Say("Unexpected reply (0x%02X).\n", static_cast<unsigned char>(reply));
  return Fail(false, kBoxError);
}

bool CVoiceModule::Exchange(char letter, std::vector<int> args, int tenths, char* reply) {
  current_.load()->Purge();
  return current_.load()->SendCommand(letter, args.data(), static_cast<int>(args.size())) &&
         current_.load()->ReceiveReply(reply, tenths);
}

bool CVoiceModule::Connect() {
  Hold hold(this);
  if (ui_) ui_->WaitCursor(true);
  std::string port = settings_->GetComPort();
  bool found = false;
  for (CVoiceProxy* proxy : detection_) {
    current_ = proxy;
    if (!proxy->Open(port)) {
      Say("Could not open the port \"%s\".\n", port.c_str());
      ReportError(true, kBoxError);
      current_ = nullptr;
      if (ui_) ui_->WaitCursor(false);
      return false;
    }
    if (proxy->Detect()) {
      found = true;
      break;
    }
    proxy->Close();
  }
  if (!found) {
    current_ = nullptr;
    Say("Could not detect device connected to port \"%s\".\n", port.c_str());
    ReportError(false, kBoxError);
    if (ui_) ui_->WaitCursor(false);
    return false;
  }
  std::string name = current_.load()->GetDeviceName();
  if (ui_) ui_->SetStatus("Detected " + name + " on " + port + "...");
  if (!current_.load()->Connect()) {
    bool go_on = false;
    std::string bridge = current_.load()->GetBridgeFile();
    const char* offer =
        "A '%1' device has been found, but the \"bridge\" software is not responding or it is outdated.\n\n";
    if (bridge.empty()) {
      std::string text = FormatInserts(std::string(offer) +
                                           "You need to manually download the updated \"bridge\" software to the "
                                           "device (see instructions).\n",
                                       name);
      if (ui_) ui_->MessageBox(text, "Warning", kBoxWarning | kBoxOk);
    } else {
      std::string text = FormatInserts(
          std::string(offer) + "Do you want to download the updated \"bridge\" software to the device?", name);
      int answer = ui_ ? ui_->MessageBox(text, "Confirmation", kBoxQuestion | kBoxYesNoCancel) : kAnswerCancel;
      if (answer == kAnswerNo) go_on = true;
      if (answer == kAnswerYes)
        go_on = current_.load()->InstallBridge(settings_->GetAppFolder() + "/data/" + bridge, progress_);
    }
    if (!go_on) {
      Say("Could not connect to device at port \"%s\".\n", port.c_str());
      ReportError(true, kBoxError);
      current_.load()->Close();
      current_ = nullptr;
      if (ui_) ui_->WaitCursor(false);
      return false;
    }
  }
  std::string version = current_.load()->GetDeviceVersion();
  std::string shown = version.empty() ? name : name + " (" + version + ")";
  if (ui_) {
    ui_->SetStatus("Connected to " + shown + " on " + port);
    ui_->WaitCursor(false);
  }
  return true;
}

void CVoiceModule::Disconnect() {
  Hold hold(this);
  if (ui_) ui_->SetStatus("Disconnected");
  if (current_ && !current_.load()->Close()) {
    Say("Error while closing the port \"%s\".\n", settings_->GetComPort().c_str());
    ReportError(true, kBoxWarning);
  }
  current_ = nullptr;
}

bool CVoiceModule::EnterControlMode() {
  Hold hold(this);
  if (!current_) return false;
  current_.load()->Purge();
  if (current_.load()->EnterControlMode()) return true;
  Say("Could not enter control mode.\n");
  return Fail(true, kBoxError);
}

bool CVoiceModule::LeaveControlMode() {
  Hold hold(this);
  if (!current_) return false;
  current_.load()->Purge();
  if (current_.load()->LeaveControlMode()) return true;
  Say("Could not leave control mode.\n");
  return Fail(true, kBoxWarning);
}

bool CVoiceModule::ReadVersionId(int* id) {
  Hold hold(this);
  if (!current_) return false;
  char r = 0;
  int v = 0;
  Say("Could not read version ID.\n");
  if (!Exchange('x', {}, 30, &r)) return Fail(true, kBoxError);
  if (r != 'x') return Unexpected(r);
  if (!Pull(&v, 1)) return Fail(true, kBoxError);
  *id = v;
  return true;
}

bool CVoiceModule::ReadGroupMask(uint32_t* mask) {
  Hold hold(this);
  if (!current_) return false;
  char r = 0;
  int nibbles[8];
  Say("Could not read active group mask.\n");
  if (!Exchange('m', {}, 30, &r)) return Fail(true, kBoxError);
  if (r != 'k') return Unexpected(r);
  if (!Pull(nibbles, 8)) return Fail(true, kBoxError);
  // A nibble beyond 4 bits would mark groups it does not stand for.
  if (!JoinMask(nibbles, mask)) return Fail(true, kBoxError, kBadReply);
  return true;
}

bool CVoiceModule::ReadCommandCount(int group, int* count) {
  Hold hold(this);
  if (!current_) return false;
  char r = 0;
  int v = 0;
  Say("Could not read command count for group %d.\n", group);
  if (!Exchange('c', {group}, 30, &r)) return Fail(true, kBoxError);
  if (r != 'c') return Unexpected(r);
  if (!Pull(&v, 1)) return Fail(true, kBoxError);
  *count = NormaliseCount(v);
  return true;
}

bool CVoiceModule::ReadCommand(int group, int index, std::string* label, int* trained, bool* hasConflict,
                               int* conflict) {
  Hold hold(this);
  if (!current_) return false;
  char r = 0;
  int v[3];
  Say("Could not read command %d of group %d.\n", index, group);
  if (!Exchange('p', {group, index}, 30, &r)) return Fail(true, kBoxError);
  if (r != 'd') return Unexpected(r);
  if (!Pull(v, 3)) {
    Say("Could not read params for command %d of group %d.\n", index, group);
    return Fail(true, kBoxError);
  }
  int f = v[0] < 0 || v[0] == 7 ? 0 : v[0];
  std::string text;
  int n = v[2];
  if (n >= 1 && n <= 31) {
    std::vector<int> chars(static_cast<size_t>(n));
    if (!Pull(chars.data(), n)) {
      Say("Could not read label for command %d of group %d.\n", index, group);
      return Fail(true, kBoxError);
    }
    for (int c : chars) text += static_cast<char>(c + 'A');
  }
  *label = text;
  *trained = f & 7;
  *hasConflict = (f & 24) != 0;
  if (f & 16)
    *conflict = -1 - v[1];
  else if (f & 8)
    *conflict = v[1];
  return true;
}

bool CVoiceModule::ReadWordsetCount(int* count) {
  Hold hold(this);
  if (!current_) return false;
  char r = 0;
  int v = 0;
  Say("Could not read grammars count.\n");
  if (!Exchange('z', {-1}, 30, &r)) return Fail(true, kBoxError);
  if (r != 'c') return Unexpected(r);
  if (!Pull(&v, 1)) return Fail(true, kBoxError);
  *count = NormaliseCount(v);
  return true;
}

bool CVoiceModule::ReadWordsetSize(int set, int* count) {
  Hold hold(this);
  if (!current_) return false;
  char r = 0;
  int v[2];
  Say("Could not read grammar %d words count.\n", set);
  if (!Exchange('z', {set}, 30, &r)) return Fail(true, kBoxError);
  if (r != 'z') return Unexpected(r);
  if (!Pull(v, 2)) return Fail(true, kBoxError);
  *count = NormaliseCount(v[1]);
  return true;
}

bool CVoiceModule::ReadWordset(int set, int* first, int* count, std::vector<std::string>* labels) {
  Hold hold(this);
  if (!current_) return false;
  char r = 0;
  int v[2];
  labels->clear();
  Say("Could not read grammar %d words count.\n", set);
  if (!Exchange('z', {set}, 30, &r)) return Fail(true, kBoxError);
  if (r != 'z' || !Pull(v, 2)) return Unexpected(r);
  int n = NormaliseCount(v[1]);
  if (n > 32) return Fail(true, kBoxError, kBadReply);
  *first = v[0];
  *count = n;
  for (int w = 0; w < n; ++w) {
    int len = 0;
    if (!Pull(&len, 1)) {
      Say("Could not read word %d length in grammar %d.\n", w, set);
      return Fail(true, kBoxError);
    }
    len = NormaliseCount(len);
    Say("Could not read word %d label in grammar %d.\n", w, set);
    if (len < 0 || len > 32) return Fail(true, kBoxError, kBadReply);
    std::vector<int> chars(static_cast<size_t>(len));
    if (len > 0 && !Pull(chars.data(), len)) return Fail(true, kBoxError);
    std::string text;
    for (int c : chars) text += static_cast<char>(c + 'A');
    labels->push_back(text);
  }
  return true;
}

bool CVoiceModule::ReadSoundTable(std::string* name, int* count) {
  Hold hold(this);
  if (!current_) return false;
  name->clear();
  *count = 0;
  char r = 0;
  int v[3];
  Say("Could not read optional sound table.\n");
  if (!Exchange('h', {}, 30, &r)) return Fail(true, kBoxError);
  if (r == 'm') return true;
  if (r != 'h') return Unexpected(r);
  if (!Pull(v, 3)) {
    Say("Could not read params for sound table.\n");
    return Fail(true, kBoxError);
  }
  if (v[0] < 0 || v[1] < 0 || v[2] < 0) {
    Say("Read invalid params for sound table.\n");
    return Fail(true, kBoxError, kBadReply);
  }
  Say("Could not read label for sound table.\n");
  if (v[2] > 39) return Fail(true, kBoxError, kBadReply);
  std::vector<int> chars(static_cast<size_t>(v[2]));
  if (v[2] > 0 && !Pull(chars.data(), v[2])) return Fail(true, kBoxError);
  std::string text;
  for (int c : chars) text += static_cast<char>(c + 'A');
  *name = text;
  *count = JoinNumber(v[0], v[1]);
  return true;
}

bool CVoiceModule::SetTimeout(int seconds) {
  Hold hold(this);
  if (!current_) return false;
  char r = 0;
  Say("Could not set timeout.\n");
  if (!Exchange('o', {seconds}, 30, &r)) return Fail(true, kBoxError);
  if (r != 'o') return Unexpected(r);
  // -1 (sent at disconnect) is no time-out to wait by.
  if (seconds >= 0) timeout_ = 10 * seconds;
  return true;
}

bool CVoiceModule::SetLanguage(int language) {
  Hold hold(this);
  if (!current_) return false;
  char r = 0;
  Say("Could not set language.\n");
  if (!Exchange('l', {language}, 30, &r)) return Fail(true, kBoxError);
  if (r != 'o') return Unexpected(r);
  if (!current_.load()->SaveLanguage(static_cast<uint8_t>(language))) {
    Say("Could not save language permanently.\n");
    return Fail(true, kBoxError);
  }
  return true;
}

bool CVoiceModule::LoadLanguage(int* language) {
  Hold hold(this);
  if (!current_) return false;
  current_.load()->Purge();
  uint8_t l = 0;
  if (!current_.load()->LoadLanguage(&l)) {
    Say("Could not load language settings.\n");
    return Fail(true, kBoxError);
  }
  *language = l;
  return true;
}

}  // namespace zv
