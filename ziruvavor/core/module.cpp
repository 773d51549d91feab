/*
 * Talks to a voice module through one of four proxies, turning calls into single-letter commands
 * with small integer arguments and checking the letter that comes back. Connect leaves the proxy
 * that answered in current_, and the module operations return false while that is null. A typical
 * operation takes a Hold, stores a failure text with Say, sends through Exchange and reads the
 * reply's values with Pull; Fail then shows the stored text, so it must be set first. Methods that
 * own a Hold call only helpers that take none, because a second Hold on the user-interface thread
 * is refused. CancelReception works outside the lock so that it can interrupt a wait. Wait times
 * are in tenths of a second.
 */
#include "module.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "protocol.h"
#include "settings.h"

namespace zv {

// Scoped ownership of lock_. It converts to false when the operation was refused, so callers must
// test it before they touch current_. Only the user-interface thread can be refused; other threads
// block until the lock is free.
class CVoiceModule::Hold {
 public:
  explicit Hold(CVoiceModule* m) : m_(m) {
    if (m->ui_ && m->ui_->IsUiThread()) {
      // The boxes and the prompt run event loops: an operation that a timer
      // starts inside them would break into the exchange under way.
      if (m->uiBusy_.exchange(true)) return;
      // From here uiBusy_ belongs to this object. The recursive lock alone would not stop a nested
      // call, since try_lock succeeds again on the thread that already owns it.
      ui_ = true;
      bool waited = false;
      while (!m->lock_.try_lock()) {
        if (!waited) m->ui_->WaitCursor(true);
        waited = true;
        // The thread that holds the lock may be waiting for this one to show its message box, so
        // sleeping without handling events could deadlock both. uiBusy_ is already set, so an
        // event handled here cannot start a second operation.
        m->ui_->Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (waited) m->ui_->WaitCursor(false);
    } else {
      m->lock_.lock();
    }
    held_ = true;
  }
  ~Hold() {
    // A refused Hold took neither the lock nor the flag; clearing uiBusy_ here would open the door
    // while the outer operation still runs.
    if (!held_) return;
    m_->lock_.unlock();
    if (ui_) m_->uiBusy_ = false;
  }
  explicit operator bool() const { return held_; }

 private:
  CVoiceModule* m_;
  bool held_ = false, ui_ = false;
};

CVoiceModule::CVoiceModule(CAppSettings* settings, CProgressTracker* progress, ModuleUi* ui)
    : settings_(settings), progress_(progress), ui_(ui), robonova_(settings), stamp_(settings), shield_(settings),
      direct_(settings) {
  // The order is the order of probing. The pointers refer to members of this object, so they stay
  // valid for its whole life and are not deleted.
  detection_ = {&robonova_, &direct_, &shield_, &stamp_};
}

// Closes the listed proxies whether or not one is connected. No lock is taken, so no operation may
// still be running on another thread.
CVoiceModule::~CVoiceModule() {
  for (CVoiceProxy* p : detection_) p->Close();
}

// ListenError treats a null result as a code that has no text of its own and then prints the
// number instead.
const char* CVoiceModule::GetErrorText(int code) { return ModuleErrorText(code); }

namespace {

std::string Format(const char* format, va_list args) {
  char text[512];
  // Text beyond 511 characters is cut; vsnprintf still ends it with a zero, so the conversion to a
  // string stays within the buffer.
  vsnprintf(text, sizeof text, format, args);
  return text;
}

// The attribute lets the compiler check arguments against the format string. It sits on a separate
// declaration because GCC does not accept it in this position on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  return text;
}

}  // namespace

// Only stores the text; nothing is shown until ReportError runs. Operations therefore call it
// ahead of a step that may fail, and on success the unused text simply stays in message_.
void CVoiceModule::Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  message_ = Format(format, args);
  va_end(args);
}

void CVoiceModule::ReportError(bool withSystemText, int boxType) {
  // The icon bits choose the caption. With an icon not listed here the caption of the previous
  // report is kept.
  switch (boxType & 0xF0) {
    case kBoxError: caption_ = "Error"; break;
    case kBoxWarning: caption_ = "Warning"; break;
    case kBoxInformation: caption_ = "Information"; break;
    default: break;
  }
  std::string text = message_;
  if (withSystemText) {
    // A forced error wins over the proxy's last error: it is used when the transfer itself worked
    // but its content was unacceptable, which the proxy cannot know. With no proxy the code is 0.
    int err = forcedError_ ? forcedError_ : current_ ? current_.load()->LastError() : 0;
    text += "\n\n" + SystemErrorText(err);
  }
  // Cleared even when no system text was asked for, so that it cannot colour a later, unrelated
  // report.
  forcedError_ = 0;
  if (ui_) ui_->MessageBox(text, caption_, boxType);
}

// Returning false lets a caller report and leave in one statement. Some callers ignore the result
// and still return true, for example when training succeeded but a detail could not be read. An
// error of 0 leaves the choice to the proxy's last error.
bool CVoiceModule::Fail(bool sys, int box, int error) {
  forcedError_ = error;
  ReportError(sys, box);
  return false;
}

bool CVoiceModule::Unexpected(char reply) {
  // The cast stops sign extension: where char is signed, a reply of 0xE9 would otherwise print as
  // 0xFFFFFFE9. This text replaces the one the caller had stored.
  Say("Unexpected reply (0x%02X).\n", static_cast<unsigned char>(reply));
  return Fail(false, kBoxError);
}

// Purges first so that leftovers of an earlier exchange are not taken for the answer to this
// command. For the same reason it must not be used when a pending reply is still wanted. current_
// must not be null.
bool CVoiceModule::Send(char letter, const std::vector<int>& args) {
  current_.load()->Purge();
  return current_.load()->SendCommand(letter, args.data(), static_cast<int>(args.size()));
}

bool CVoiceModule::Exchange(char letter, std::vector<int> args, int tenths, char* reply) {
  return Send(letter, args) && Reply(tenths, reply);
}

bool CVoiceModule::Connect() {
  Hold hold(this);
  if (!hold) return false;
  if (ui_) ui_->WaitCursor(true);
  std::string port = settings_->GetComPort();
  bool found = false;
  for (CVoiceProxy* proxy : detection_) {
    // Set before Open so that ReportError can ask this proxy for its last error; it goes back to
    // null only after the report.
    current_ = proxy;
    // A port that fails to open ends the search at once, since the remaining proxies would be
    // given the same port.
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
    // Frees the port for the next proxy in the list. The proxy that is detected skips this and
    // stays open.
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
  // The device was detected but its bridge did not answer. What follows decides whether to carry
  // on: go_on stays false unless the user declines the download or the download succeeds.
  if (!current_.load()->Connect()) {
    // A board that brought its relay up already goes by the relay's name.
    name = current_.load()->GetDeviceName();
    bool go_on = false;
    std::string bridge = current_.load()->GetBridgeFile();
    const char* offer =
        "A '%1' device has been found, but the \"bridge\" software is not responding or it is outdated.\n\n";
    // Without a bridge file there is nothing to install, so the user is only informed and the
    // connection then fails.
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
      // "No" keeps the connection with the bridge as it is. "Cancel", or having no user interface
      // to ask, gives the connection up.
      if (answer == kAnswerNo) go_on = true;
      if (answer == kAnswerYes) {
        // Bridge names may contain backslashes, while the path built below uses forward slashes.
        for (char& c : bridge)
          if (c == '\\') c = '/';
        go_on = current_.load()->InstallBridge(settings_->GetAppFolder() + "/data/" + bridge, progress_);
      }
    }
    if (!go_on) {
      Say("Could not connect to device at port \"%s\".\n", port.c_str());
      // The report reads the last error from current_, so it comes before Close and before the
      // pointer is cleared.
      ReportError(true, kBoxError);
      current_.load()->Close();
      current_ = nullptr;
      if (ui_) ui_->WaitCursor(false);
      return false;
    }
  }
  // Asked again because connecting or installing the bridge may have changed the name; the version
  // may be empty and is then left out.
  name = current_.load()->GetDeviceName();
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
  if (!hold) return;
  if (ui_) ui_->SetStatus("Disconnected");
  // A failed close is only a warning: current_ is cleared either way, after the report has used
  // it. Without a connection just the status text changes.
  if (current_ && !current_.load()->Close()) {
    Say("Error while closing the port \"%s\".\n", settings_->GetComPort().c_str());
    ReportError(true, kBoxWarning);
  }
  current_ = nullptr;
}

bool CVoiceModule::EnterControlMode() {
  Hold hold(this);
  if (!hold || !current_) return false;
  current_.load()->Purge();
  if (current_.load()->EnterControlMode()) return true;
  Say("Could not enter control mode.\n");
  return Fail(true, kBoxError);
}

bool CVoiceModule::LeaveControlMode() {
  Hold hold(this);
  if (!hold || !current_) return false;
  current_.load()->Purge();
  if (current_.load()->LeaveControlMode()) return true;
  Say("Could not leave control mode.\n");
  return Fail(true, kBoxWarning);
}

// Shows the pattern the other readers follow: store the failure text, exchange, compare the reply
// letter, pull the values, and write the result last. A wait of 30 is 3 seconds.
bool CVoiceModule::ReadVersionId(int* id) {
  Hold hold(this);
  if (!hold || !current_) return false;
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
  if (!hold || !current_) return false;
  char r = 0;
  // Eight values of 4 bits each make up the 32-bit mask. Note that the reply letter is 'k', not
  // the 'm' that was sent.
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
  if (!hold || !current_) return false;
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
  if (!hold || !current_) return false;
  char r = 0;
  int v[3];
  Say("Could not read command %d of group %d.\n", index, group);
  if (!Exchange('p', {group, index}, 30, &r)) return Fail(true, kBoxError);
  if (r != 'd') return Unexpected(r);
  if (!Pull(v, 3)) {
    Say("Could not read params for command %d of group %d.\n", index, group);
    return Fail(true, kBoxError);
  }
  // A negative value or exactly 7 counts as no flags at all; otherwise the low three bits would be
  // returned as a training count.
  int f = v[0] < 0 || v[0] == 7 ? 0 : v[0];
  std::string text;
  int n = v[2];
  // A length outside 1 to 31 gives an empty label rather than a failure, and no characters are
  // pulled.
  if (n >= 1 && n <= 31) {
    std::vector<int> chars(static_cast<size_t>(n));
    if (!Pull(chars.data(), n)) {
      Say("Could not read label for command %d of group %d.\n", index, group);
      return Fail(true, kBoxError);
    }
    // Characters travel as offsets from 'A': 0 is 'A', 25 is 'Z', 30 is '_'.
    for (int c : chars) text += static_cast<char>(c + 'A');
  }
  *label = text;
  *trained = f & 7;
  *hasConflict = (f & 24) != 0;
  // Bit 16 marks a conflict with a trigger word, bit 8 one with a command; bit 16 wins if both are
  // set. Flags 10 with v[1] = 5 mean trained 2 and conflict 5, while flags 18 with v[1] = 0 mean
  // trained 2 and conflict -1.
  if (f & 16)
    *conflict = -1 - v[1];
  else if (f & 8)
    *conflict = v[1];
  return true;
}

bool CVoiceModule::ReadWordsetCount(int* count) {
  Hold hold(this);
  if (!hold || !current_) return false;
  char r = 0;
  int v = 0;
  Say("Could not read grammars count.\n");
  // The argument -1 asks for the number of sets instead of one set's content, and the answer then
  // starts with 'c' rather than 'z'.
  if (!Exchange('z', {-1}, 30, &r)) return Fail(true, kBoxError);
  if (r != 'c') return Unexpected(r);
  if (!Pull(&v, 1)) return Fail(true, kBoxError);
  *count = NormaliseCount(v);
  return true;
}

bool CVoiceModule::ReadWordsetSize(int set, int* count) {
  Hold hold(this);
  if (!hold || !current_) return false;
  char r = 0;
  int v[2];
  Say("Could not read grammar %d words count.\n", set);
  // Same command as in ReadWordset, but only the two leading values are pulled. The labels that
  // follow are left unread, and the purge in the next Send deals with them.
  if (!Exchange('z', {set}, 30, &r)) return Fail(true, kBoxError);
  if (r != 'z') return Unexpected(r);
  if (!Pull(v, 2)) return Fail(true, kBoxError);
  *count = NormaliseCount(v[1]);
  return true;
}

bool CVoiceModule::ReadWordset(int set, int* first, int* count, std::vector<std::string>* labels) {
  Hold hold(this);
  if (!hold || !current_) return false;
  char r = 0;
  int v[2];
  labels->clear();
  Say("Could not read grammar %d words count.\n", set);
  if (!Exchange('z', {set}, 30, &r)) return Fail(true, kBoxError);
  if (r != 'z' || !Pull(v, 2)) return Unexpected(r);
  int n = NormaliseCount(v[1]);
  // Bounds the loop before the results are written. A later failure can still leave *count larger
  // than the number of labels, so callers must not use either after false.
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
    // Checked before the vector is sized: a negative length cast to size_t would ask for an
    // enormous allocation. A length of 0 is valid and adds an empty label, which keeps label
    // positions equal to word numbers.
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
  if (!hold || !current_) return false;
  name->clear();
  *count = 0;
  char r = 0;
  int v[3];
  Say("Could not read optional sound table.\n");
  if (!Exchange('h', {}, 30, &r)) return Fail(true, kBoxError);
  // This letter means there is no sound table. That is a success, with the empty name and zero
  // count set above.
  if (r == 'm') return true;
  if (r != 'h') return Unexpected(r);
  if (!Pull(v, 3)) {
    Say("Could not read params for sound table.\n");
    return Fail(true, kBoxError);
  }
  // Negative values are refused first, so the length can be cast to size_t below. The outputs keep
  // their empty values until the whole reply has been read.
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
  if (!hold || !current_) return false;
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
  if (!hold || !current_) return false;
  char r = 0;
  Say("Could not set language.\n");
  if (!Exchange('l', {language}, 30, &r)) return Fail(true, kBoxError);
  if (r != 'o') return Unexpected(r);
  // The module has already switched language here. If saving fails the method returns false
  // although the new language is in use.
  if (!current_.load()->SaveLanguage(static_cast<uint8_t>(language))) {
    Say("Could not save language permanently.\n");
    return Fail(true, kBoxError);
  }
  return true;
}

bool CVoiceModule::LoadLanguage(int* language) {
  Hold hold(this);
  if (!hold || !current_) return false;
  // The language comes from the proxy, not through Send, so the purge has to be done here.
  current_.load()->Purge();
  uint8_t l = 0;
  if (!current_.load()->LoadLanguage(&l)) {
    Say("Could not load language settings.\n");
    return Fail(true, kBoxError);
  }
  *language = l;
  return true;
}


// Has no failure text of its own and shows whatever the caller stored last.
bool CVoiceModule::Edit(char letter, std::vector<int> args, int tenths) {
  char r = 0;
  if (!Exchange(letter, std::move(args), tenths, &r)) return Fail(true, kBoxError);
  if (r != 'o') return Unexpected(r);
  return true;
}

bool CVoiceModule::CreateCommand(int group, int index) {
  Hold hold(this);
  if (!hold || !current_) return false;
  Say("Could not create command %d of group %d.\n", index, group);
  return Edit('g', {group, index}, 30);
}

bool CVoiceModule::RenameCommand(int group, int index, std::string* label) {
  Hold hold(this);
  if (!hold || !current_) return false;
  std::string& text = *label;
  size_t n = 0;
  // Stops at the first unusable character, leaving n as the number of characters to send. "led-2"
  // gives n = 3, the label becomes "LED", and the arguments after the length are 11, 4, 3. The
  // caller's string is changed even if the command then fails.
  for (; n < text.size() && n < 31; ++n) {
    char c = text[n];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    text[n] = c;
    if (!((c >= 'A' && c <= 'Z') || c == '^' || c == '_')) break;
  }
  // A label cut at a foreign character ends there; one cut at 31 keeps its tail.
  if (n < text.size() && n < 31) text.resize(n);
  std::vector<int> args = {group, index, static_cast<int>(n)};
  for (size_t k = 0; k < n; ++k) args.push_back(text[k] - 'A');
  Say("Could not rename command %d of group %d.\n", index, group);
  return Edit('n', std::move(args), 30);
}

bool CVoiceModule::RemoveCommand(int group, int index) {
  Hold hold(this);
  if (!hold || !current_) return false;
  Say("Could not remove command %d of group %d.\n", index, group);
  return Edit('u', {group, index}, 30);
}

bool CVoiceModule::EraseTraining(int group, int index) {
  Hold hold(this);
  if (!hold || !current_) return false;
  Say("Could not erase command %d of group %d.\n", index, group);
  return Edit('e', {group, index}, 30);
}

bool CVoiceModule::ResetAll() {
  Hold hold(this);
  if (!hold || !current_) return false;
  ShowPrompt("Erasing memory...\n", false);
  Say("Could not reset all memory.\n");
  // The result is kept rather than returned directly so that the prompt is closed after a failure
  // too.
  bool ok = Edit('r', {17}, 600);
  ShowPrompt(nullptr, false);
  return ok;
}

bool CVoiceModule::Output(char letter, std::vector<int> args, int tenths, char expected, int* value) {
  // message_ holds "could not send"; the caller's second line is the no-reply text.
  std::string notSent = message_, noReply = pending_;
  if (!Send(letter, args)) return Fail(true, kBoxError);
  char r = 0;
  if (!Reply(tenths, &r)) {
    // Swapped in once the command has gone out, so the user can tell a command that was never sent
    // from one that got no answer. The latter is shown as a warning, not an error.
    message_ = noReply;
    return Fail(true, kBoxWarning);
  }
  if (r != expected) return Unexpected(r);
  if (value && !Pull(value, 1)) {
    message_ = noReply;
    return Fail(true, kBoxWarning);
  }
  return true;
}


bool CVoiceModule::PlaySound(int index, int volume) {
  Hold hold(this);
  if (!hold || !current_) return false;
  Say("Could not play sentence %d.\n", index);
  pending_ = Format("No reply while playing sentence %d.\n", index);
  // Numbers too large for one argument are split in base 32: sentence 70 goes out as 2 and 6. The
  // volume is sent in steps of 16 counted from -1, so 240 becomes 14 and values from 0 to 15
  // become -1.
  return Output('w', {index / 32, index % 32, volume / 16 - 1}, 100, 'o', nullptr);
}

bool CVoiceModule::PlayTone(int tone, int duration) {
  Hold hold(this);
  if (!hold || !current_) return false;
  Say("Could not play tone %d.\n", tone);
  pending_ = Format("No reply while playing tone %d.\n", tone);
  // The leading -1 distinguishes a tone from a sentence under the same letter. A tone of 400 ms is
  // sent as 9; for tone -1 a duration of 10 units is also sent as 9. Remainders below 40 ms are
  // dropped.
  return Output('w', {-1, tone, tone != -1 ? duration / 40 - 1 : duration - 1}, 100, 'o', nullptr);
}

bool CVoiceModule::QueryInputPin(int pin, int mode, int* level) {
  Hold hold(this);
  if (!hold || !current_) return false;
  Say("Could not query input pin %d.\n", pin);
  pending_ = Format("No reply while querying input pin %d.\n", pin);
  return Output('q', {pin, mode}, 100, 'p', level);
}

bool CVoiceModule::SetPinMode(int pin, int mode) {
  Hold hold(this);
  if (!hold || !current_) return false;
  Say("Could not query output pin %d.\n", pin);
  pending_ = Format("No reply while querying output pin %d.\n", pin);
  // Same letter as QueryInputPin, but here a plain 'o' is expected and no value follows it.
  return Output('q', {pin, mode}, 100, 'o', nullptr);
}

bool CVoiceModule::SendToken(int bits, int token, int delayMs) {
  Hold hold(this);
  if (!hold || !current_) return false;
  int units = TokenUnits(delayMs);
  Say("Could not send token %d with %d bits, delayed by %d ms.\n", token, bits, delayMs);
  pending_ = Format("No reply while sending token %d with %d bits, delayed by %d ms.\n", token, bits, delayMs);
  // Token and delay are both split in base 32, so token 200 becomes 6 and 8. The wait grows with
  // the token's length: 8 bits allow 17 tenths of a second.
  return Output('j', {bits, token / 32, token % 32, units / 32, units % 32}, bits * 3 / 2 + 5, 'o', nullptr);
}

bool CVoiceModule::ListenError(const char* known, const char* unknown, const char* unreadable, int* errorCode) {
  int v[2];
  // The unsigned casts refuse negative values together with those above 15. The two values are hex
  // digits of one code: 1 and 2 give 0x12.
  if (Pull(v, 2) && static_cast<unsigned>(v[0]) < 16 && static_cast<unsigned>(v[1]) < 16) {
    int code = v[0] * 16 + v[1];
    if (errorCode) *errorCode = code;
    if (const char* text = GetErrorText(code))
      Say(known, text);
    else
      Say(unknown, code);
    return Fail(false, kBoxWarning);
  }
  // Tells the caller that an error happened but its code could not be read. errorCode may be null,
  // as it is when Recognize calls.
  if (errorCode) *errorCode = -1;
  Say("%s", unreadable);
  return Fail(true, kBoxError);
}

bool CVoiceModule::TrainCommand(int group, int index, int32_t* result, int* errorCode) {
  Hold hold(this);
  if (!hold || !current_) return false;
  current_.load()->Purge();
  ShowPrompt("Speak now...", true);
  char r = 0;
  // Waits one second longer than the module's own time-out, so its 't' reply can still arrive;
  // otherwise an ordinary time-out would be reported as a communication failure.
  if (!Exchange('t', {group, index}, timeout_ + 10, &r)) {
    Say("Could not train command %d of group %d.\n", index, group);
    Fail(true, kBoxError);
    ShowPrompt(nullptr, true);
    return false;
  }
  ShowPrompt(nullptr, true);
  switch (r) {
    case 'o': *result = kTrained; return true;
    // The command counts as trained although it resembles another, so these cases return true. 'r'
    // names a command as 0 or more, 's' a trigger word as -1 - v, so trigger word 0 becomes -1.
    // The text is stored but not shown.
    case 'r':
    case 's': {
      int v = 0;
      if (!Pull(&v, 1)) {
        *result = kSimilarUnknown;
        Say("Trained command similar to another. Could not retrieve which one.\n");
        Fail(true, kBoxError);
        return true;
      }
      if (r == 'r') {
        *result = v;
        Say("Trained command %d is similar to command %d in the same group.\n", index, v);
      } else {
        *result = -1 - v;
        Say("Trained command %d is similar to trigger word.\n", index);
      }
      return true;
    }
    case 'e':
      return ListenError("Training error: %s.\n", "Training ended with error (0x%02X).\n",
                         "Training ended with error. Could not retrieve error code.\n", errorCode);
    case 't':
      *result = kTrainTimeout;
      Say("Timeout expired.\n");
      return Fail(false, kBoxInformation);
    default: return Unexpected(r);
  }
}

// Shared by command and word recognition, told apart by the letter. notSent must be a format with
// one integer placeholder, which arg fills.
bool CVoiceModule::Recognize(char letter, int arg, const char* notSent, int32_t* result) {
  current_.load()->Purge();
  ShowPrompt("Speak now...", true);
  char r = 0;
  if (!Exchange(letter, {arg}, timeout_ + 20, &r)) {
    Say(notSent, arg);
    Fail(true, kBoxError);
    ShowPrompt(nullptr, true);
    return false;
  }
  ShowPrompt(nullptr, true);
  bool word = letter == 'i';
  // The meaning of 's' depends on the request: for 'i' it carries a recognized word, for 'd' a
  // trigger word. An 'r' is valid only for commands and otherwise ends as an unexpected reply.
  if (r == 's' || (r == 'r' && !word)) {
    int v = 0;
    if (!Pull(&v, 1)) {
      *result = kSimilarUnknown;
      Say(word ? "Recognized a word. Could not retrieve which one.\n"
               : "Recognized a command. Could not retrieve which one.\n");
      Fail(true, kBoxError);
      return true;
    }
    if (word) {
      *result = v;
      Say("Recognized word %d.\n", v);
    } else if (r == 'r') {
      *result = v;
      Say("Recognized command %d.\n", v);
    } else {
      *result = -1 - v;
      Say("Recognized trigger word.\n");
    }
    return true;
  }
  if (r == 'e')
    return ListenError("Recognition error: %s.\n", "Recognition failed with error (0x%02X).\n",
                       "Recognition failed. Could not retrieve error code.\n", nullptr);
  if (r == 't') {
    Say("Timeout expired.\n");
    return Fail(false, kBoxInformation);
  }
  return Unexpected(r);
}

bool CVoiceModule::RecognizeCommand(int group, int32_t* result) {
  Hold hold(this);
  if (!hold || !current_) return false;
  return Recognize('d', group, "Could not recognize commands in group %d.\n", result);
}

bool CVoiceModule::RecognizeWord(int set, int32_t* result) {
  Hold hold(this);
  if (!hold || !current_) return false;
  return Recognize('i', set, "Could not recognize word in set %d.\n", result);
}

bool CVoiceModule::ReceiveToken(int bits, int rejection, int timeoutMs, int* token) {
  Hold hold(this);
  if (!hold || !current_) return false;
  // A negative time-out skips sending altogether, because the purge in Send would discard the very
  // reply being looked for.
  if (timeoutMs >= 0) {
    int units = TokenUnits(timeoutMs);
    if (!Send('f', {bits, rejection, units / 32, units % 32})) {
      Say("Could not receive token with %d bits, rejection %d, timeout %d ms.\n", bits, rejection, timeoutMs);
      return Fail(true, kBoxError);
    }
  }
  // Leaves *token untouched; a later call with a negative time-out collects the reply.
  if (timeoutMs == 0) return true;
  char r = 0;
  if (timeoutMs > 0) {
    ShowPrompt("Listening...", true);
    // The wait is the module's time-out plus one second: 2000 ms gives 30 tenths.
    if (!Reply(timeoutMs / 100 + 10, &r)) {
      Say("No reply while receiving token with %d bits, rejection %d, timeout %d ms.\n", bits, rejection, timeoutMs);
      Fail(true, kBoxWarning);
      ShowPrompt(nullptr, true);
      return false;
    }
    ShowPrompt(nullptr, true);
  } else if (!Reply(0, &r)) {
    // Finding no reply yet is normal when polling, so nothing is reported.
    return false;
  }
  // The result of Fail is ignored on purpose here: a time-out is a completed reception, marked by
  // a token of -1.
  if (r == 't') {
    Say("Timeout expired.\n");
    Fail(false, kBoxInformation);
    *token = -1;
    return true;
  }
  int v[2];
  // The reverse of the split in SendToken: 6 and 8 give 200.
  if (r == 'f' && Pull(v, 2)) {
    *token = v[0] * 32 + v[1];
    return true;
  }
  return Unexpected(r);
}

bool CVoiceModule::CancelReception() {
  // Read once into a local because, without the lock, another thread may clear current_ between
  // two uses.
  CVoiceProxy* p = current_;
  if (!p) return false;
  int none[1] = {0};
  char r = 0;
  // The command is sent twice, each time waiting up to 5 seconds. The first reply may be any
  // letter; only the second must be 'o'.
  if (!p->SendCommand('b', none, 0) || !p->ReceiveReply(&r, 50)) return false;
  if (!p->SendCommand('b', none, 0) || !p->ReceiveReply(&r, 50)) return false;
  return r == 'o';
}

void CVoiceModule::ShowPrompt(const char* text, bool tellProxy) {
  // Calls that open the prompt with tellProxy must close it the same way, or the proxy would go on
  // believing that it is shown.
  if (tellProxy && current_) current_.load()->SetPromptState(text != nullptr);
  if (ui_) ui_->Prompt(text ? text : "");
}

}  // namespace zv
