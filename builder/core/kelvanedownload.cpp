/*
 * Links a built project into a HEX file with an external linker, loads that file into a 1 MB image
 * and sends it to a board over the serial port. DownloadKelvaneProject drives the sequence and
 * shows the messages; KelvaneLink holds the port dialogue and shares the window, the image and its
 * facts between steps. The handshake comes first, then the version query, then Classify, which
 * reads the version and fills in the flash size and erase mode used by the later steps. A
 * non-empty window tag means the user cancelled, and the steps then end without an error message.
 */
#include "kelvanedownload.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "builder.h"
#include "labels.h"
#include "runner.h"

namespace builder {

namespace {

// Returns -1 for a character that is not a hexadecimal digit, so that callers can tell it from the
// digit 0.
int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A record whose length, digits and checksum agree.
bool ValidRecord(std::string_view line) {
  // The shortest record has 11 characters: the colon and five bytes of two digits each (count, two
  // address bytes, type, checksum). An odd number of digits after the colon cannot form whole
  // bytes.
  if (line.size() < 11 || (line.size() - 1) % 2 != 0) return false;
  for (size_t k = 1; k < line.size(); ++k)
    if (Digit(line[k]) < 0) return false;
  const size_t count = static_cast<size_t>(HexByteAt(line, 2));
  // Ties the count byte to the real length, which is why ReadHexText can read `count` data bytes
  // without checking the end of the line again.
  if (line.size() != 11 + 2 * count) return false;
  unsigned sum = 0;
  // The checksum byte is part of the sum, so a good record adds up to a multiple of 256. For
  // ":00000001FF" the sum is 0 + 0 + 0 + 1 + 255 = 256.
  for (size_t k = 2; k < line.size(); k += 2) sum += static_cast<unsigned>(HexByteAt(line, k));
  return sum % 256 == 0;
}

constexpr const char* kBoardLines[] = {"** DEMO/EVAL BOARD INSTRUCTIONS **", "Press RESET to start test application"};
constexpr const char* kProgrammerLines[] = {
    "",
    "** PELLIX PROGRAMMER INSTRUCTIONS **",
    "Switch power OFF, select RUN mode, then switch power ON",
    "Select a checkmarked sound and press CTRL+R",
};

constexpr const char* kBuildWith = "Error: to use the download feature, the project must be built";

}  // namespace

// Position 2 is the first digit after a record's colon. A character that is not a digit also gives
// 0, so a 0 does not prove that digits were there; ValidRecord tests the digits first for that
// reason.
int HexByteAt(std::string_view line, size_t position) {
  if (position < 1 || position + 1 > line.size()) return 0;
  int hi = Digit(line[position - 1]), lo = Digit(line[position]);
  return (hi < 0 || lo < 0) ? 0 : hi * 16 + lo;
}

// The high byte comes first: "0100" gives 1 * 256 + 0 = 256.
int32_t HexWordAt(std::string_view line, size_t position) {
  return HexByteAt(line, position) * 256 + HexByteAt(line, position + 2);
}

// A result of 0 can mean an error or an image with nothing above address 0, so the caller has to
// look at `error`, which is left untouched on success and must start out empty. Text without an
// end record is accepted and read to its last line.
int32_t ReadHexText(std::string_view text, const std::string& name, DownloadImage* image, std::string* error) {
  image->assign(kDownloadImageSize, 0xFF);
  int32_t highest = 0;
  // Kept in 64 bits because 0xFFFF0000 plus a record's address does not fit in int32_t; the range
  // check below can then compare the true sum.
  int64_t upper = 0;  // up to 0xFFFF0000
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line[0] != ':') continue;
    if (!ValidRecord(line)) {
      *error = "Error: invalid record in " + name;
      return 0;
    }
    const int type = HexByteAt(line, 8);
    const int count = HexByteAt(line, 2);
    // The end record stops the reading, and text after it is not looked at.
    if (type == 1) return highest;
    if (type == 4) {
      if (count != 2) {
        *error = "Error: invalid record in " + name;
        return 0;
      }
      // The two data bytes are the upper 16 bits of the addresses that follow. With 0001 here, a
      // data record at 0010 is stored from 0x10010. The value holds until the next record of this
      // type.
      upper = static_cast<int64_t>(HexWordAt(line, 10)) * 65536;
    } else if (type == 0) {
      // Records of other types match neither branch and are passed over once ValidRecord has
      // accepted them.
      int64_t address = HexWordAt(line, 4) + upper;
      for (int k = 0; k < count; ++k, ++address) {
        // Tested for each byte, not once per record, because a record can begin below the limit
        // and run across it. Bytes before the limit are already in the image when this fails.
        if (address >= kDownloadImageSize) {
          *error = "Error: address in file exceeds 1 megabyte";
          return 0;
        }
        highest = std::max(highest, static_cast<int32_t>(address));
        (*image)[static_cast<size_t>(address)] = static_cast<uint8_t>(HexByteAt(line, 10 + 2 * static_cast<size_t>(k)));
      }
    }
  }
  return highest;
}

int32_t ReadHexFile(const std::string& path, const std::string& name, DownloadImage* image, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Tests the file stream, not the text stream. Inserting an empty file's buffer sets the fail
  // state of `text`, but `in` stays good, so an empty file gives a blank image and no error.
  if (!in) {
    // The image gets its full size even on failure, as it does in ReadHexText.
    image->assign(kDownloadImageSize, 0xFF);
    *error = "Error: unable to open file " + path + ".";
    return 0;
  }
  return ReadHexText(text.str(), name, image, error);
}

std::string LinkFileFormA(const std::string& logName, const std::string& testApp, const std::string& module,
                          const std::string& hexName) {
  // Adds quotes but does not escape any inside the name, so the names must hold neither quotes nor
  // line breaks. DownloadKelvaneProject checks this before it writes the file.
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  return std::string("-e\r\n") + "-m " + q(logName) + "\r\n" + "-i " + q(testApp) + "\r\n" + "-p 4000h -a " +
         q(module) + "\r\n" + "-h " + q(hexName) + "\r\n";
}

// `library` goes in without quotes, unlike `name` and `module`, so a blank in it would split the
// argument; the caller passes the result of GetShortPath. `tableLabel` completes a segment name
// and must have its blanks replaced already.
std::string LinkFileFormB(const std::string& name, const std::string& tableLabel, const std::string& module,
                          const std::string& library) {
  return "-FI\r\n-m\r\n-E \"" + name + "\"\r\n-S CONST(SegSNDTBL_" + tableLabel + ">4000H%4000H)\r\n\"" + module +
         "\"\r\n" + library + "\r\n\r\n";
}

// The loader's dialogue.

void KelvaneLink::SendByte(uint8_t byte) { b_.ui.Serial().Output(std::string(1, static_cast<char>(byte))); }

// Read straight after WaitForBytes to tell a reply from a wait that ran out. The tick count is
// shared builder state, so another wait in between would change the answer.
bool KelvaneLink::TimeLeft() const { return b_.st.TimeoutTicks > 0; }

// A small state machine that matches the first four characters of the board's name one at a time
// and echoes each match. State 0 is the first try, state 1 waits for the first character, and
// states 2 to 4 wait for the second to fourth. It has no limit on tries: it ends on a full match
// or on cancelling.
bool KelvaneLink::Handshake() {
  SerialControl& port = b_.ui.Serial();
  std::string name = b_.st.BoardName;
  // Pads a short name with blanks and cuts a long one, so that the indexes 0 to 3 below are valid.
  name.resize(4, ' ');
  int s = 0;
  for (;;) {
    port.SetInputLen(1);
    // Old input is dropped and 0xFF sent only while waiting for the first character. Doing this in
    // states 2 to 4 could throw away the next character of a match in progress.
    if (s == 0 || s == 1) {
      port.ClearInBuffer();
      SendByte(0xFF);
    }
    bool cancelled = false;
    WaitForBytes(b_, 1, 2, [&] { return cancelled = Cancelled(); });
    // Looks at the tag again because it may have been set after the wait last polled it.
    if (cancelled || Cancelled()) return false;
    std::string c = port.InBufferCount() > 0 ? port.Input() : "";
    // An empty read becomes 0, so the arms below also test c.empty() and do not rely on this value
    // alone.
    const char got = c.empty() ? 0 : c[0];
    auto accept = [&](int next) {
      SendByte(static_cast<uint8_t>(got));
      s = next;
    };
    switch (s) {
      case 0:
        if (!c.empty() && got == name[0]) {
          accept(2);
        } else {
          AppendLine(w_, "Press PROGRAM button to start download, or, for the");
          AppendLine(w_, "Pellix Programmer, switch power OFF, then select");
          AppendLine(w_, "Download Mode, then switch power ON ...");
          // State 0 is not entered again, as a later mismatch goes back to 1, so the instructions
          // appear once.
          s = 1;
        }
        break;
      case 1:
        if (!c.empty() && got == name[0]) accept(2);
        break;
      case 2:
      case 3:
        // State 2 compares with name[1] and state 3 with name[2]. A wrong or missing character
        // returns to state 1, which clears the input and sends 0xFF again.
        if (!c.empty() && got == name[static_cast<size_t>(s - 1)]) accept(s + 1);
        else s = 1;
        break;
      case 4:
        if (!c.empty() && got == name[3]) {
          // The last character is echoed too, before success is reported.
          SendByte(static_cast<uint8_t>(got));
          return true;
        }
        s = 1;
        break;
    }
  }
}

void KelvaneLink::GetBoardVersion() {
  SerialControl& port = b_.ui.Serial();
  // Zeroed first, so a timeout or a malformed reply leaves major at 0, which the download command
  // reports as an error.
  facts.major = facts.minor = 0;
  port.ClearInBuffer();
  port.SetInputLen(4);
  SendByte(1);
  if (!WaitForBytes(b_, 4, 5)) return;
  std::string r = port.Input();
  // The reply is minor, major, one byte that is not used here, and 'A'. Bytes 1, 4, x, 'A' give
  // version 4.1.
  if (r.size() >= 4 && r[3] == 'A') {
    facts.major = static_cast<uint8_t>(r[1]);
    facts.minor = static_cast<uint8_t>(r[0]);
  }
}

// Below major version 5 the reply is one id byte and 'A'; from 5 on it is two id bytes, high byte
// first, and 'A'. Each form has its own command. A timeout or a missing 'A' returns 0, which
// matches none of the ids that Classify tests.
int32_t KelvaneLink::GetFlashId(int major) {
  SerialControl& port = b_.ui.Serial();
  port.ClearInBuffer();
  const int n = major < 5 ? 2 : 3;
  port.SetInputLen(n);
  SendByte(major < 5 ? 11 : 17);
  if (!WaitForBytes(b_, n, 5)) return 0;
  std::string r = port.Input();
  if (static_cast<int>(r.size()) < n || r[static_cast<size_t>(n - 1)] != 'A') return 0;
  // Read as unsigned bytes, since a plain char may be negative for 0x80 and above. Bytes 0xBF and
  // 0xD4 give 191 * 256 + 212 = 0xBFD4.
  const uint8_t* u = reinterpret_cast<const uint8_t*>(r.data());
  return n == 2 ? u[0] : u[0] * 256 + u[1];
}

// Needs facts.major and facts.minor from GetBoardVersion. The other facts are reset first, so a
// version that no branch handles keeps the 1 MB size and erasing by sector.
void KelvaneLink::Classify() {
  BoardFacts& f = facts;
  f.FlashSize = kDownloadImageSize;
  f.BootBlockBase = 0xF0000;
  f.ChipEraseMode = f.ZeroWaitCapable = false;
  if (f.major == 3) {
    f.ChipEraseMode = true;
    f.FlashSize = 131072;
    AppendLine(w_, "1 Mbit Code Flash");
  } else if (f.major >= 5) {
    const int32_t id = GetFlashId(f.major);
    f.ChipEraseMode = true;
    switch (id) {
      case 366: f.FlashSize = 131072; break;
      case 0xBFD4: f.FlashSize = 65536; break;
      case 0xBFD5: f.FlashSize = 131072; break;
      case 0xBFD6: f.FlashSize = 262144; break;
      case 0xBFD7: f.FlashSize = 524288; break;
      // An id that is not listed, including the 0 of a failed query, is taken as the full 1 MB.
      default: f.FlashSize = kDownloadImageSize; break;
    }
    f.ZeroWaitCapable = id != 366;
  } else if (f.major == 4 || (f.major == 2 && f.minor >= 1)) {
    const int32_t id = GetFlashId(f.major);
    if (f.major == 4) f.ZeroWaitCapable = true;
    if (id == 185) {
      AppendLine(w_, "4 Mbit Code Flash");
      f.FlashSize = 524288;
      f.BootBlockBase = 0x70000;
    } else if (id == 218) {
      AppendLine(w_, "8 Mbit Code Flash");
    }
  }
}

bool KelvaneLink::EraseChip() {
  SerialControl& port = b_.ui.Serial();
  port.ClearInBuffer();
  SendByte(10);
  // The limit of 30 is far above the 3 to 5 that the sector and page commands use, as this one
  // command covers the whole chip. There is no second attempt.
  WaitForBytes(b_, 1, 30);
  if (!TimeLeft()) return false;
  // Replaces the input length that the version or flash id query left behind, which was sized for
  // its own reply.
  port.SetInputLen(0);
  std::string r = port.Input();
  return !r.empty() && r[0] == 'A';
}

// Sends the address low byte first, followed by the XOR of its three bytes; the command byte is
// not covered by it. Address 0x012300 goes out as 00 23 01 with the check byte 22. `zero` adds a
// zero byte after the command, which the read and write commands here use and the sector erase
// does not.
void KelvaneLink::SendAddressed(uint8_t command, int32_t address, bool zero) {
  const uint8_t lo = address & 0xFF, mid = (address >> 8) & 0xFF, hi = (address >> 16) & 0xFF;
  std::string p;
  p += static_cast<char>(command);
  if (zero) p += '\0';
  p += static_cast<char>(lo);
  p += static_cast<char>(mid);
  p += static_cast<char>(hi);
  p += static_cast<char>(lo ^ mid ^ hi);
  b_.ui.Serial().Output(p);
}

// Success takes two 'A' bytes. A timeout or another reply repeats the command, up to three
// attempts in total.
bool KelvaneLink::EraseSector(int32_t address) {
  SerialControl& port = b_.ui.Serial();
  for (int attempt = 0; attempt < 3; ++attempt) {
    port.ClearInBuffer();
    SendAddressed(6, address, false);
    WaitForBytes(b_, 2, 5);
    if (!TimeLeft()) continue;
    std::string r = port.Input();
    if (r.size() >= 2 && r[0] == 'A' && r[1] == 'A') return true;
  }
  return false;
}

// Works in two steps: the loader must answer the address with 'A' before the data goes out, and
// must answer the data with a second 'A'. A failure in either step starts again from the address.
// `address` + 255 must lie inside the image.
bool KelvaneLink::WritePage(int32_t address) {
  SerialControl& port = b_.ui.Serial();
  for (int attempt = 0; attempt < 3; ++attempt) {
    port.ClearInBuffer();
    SendAddressed(5, address, true);
    WaitForBytes(b_, 1, 5);
    if (!TimeLeft()) continue;
    std::string r = port.Input();
    if (r.empty() || r[0] != 'A') continue;
    // 256 data bytes and their XOR as the last byte.
    std::string block(257, '\0');
    uint8_t x = 0;
    for (size_t k = 0; k < 256; ++k) {
      const uint8_t v = image_[static_cast<size_t>(address) + k];
      block[k] = static_cast<char>(v);
      x ^= v;
    }
    block[256] = static_cast<char>(x);
    port.ClearInBuffer();
    port.Output(block);
    WaitForBytes(b_, 1, 4);
    if (!TimeLeft()) continue;
    r = port.Input();
    if (!r.empty() && r[0] == 'A') return true;
  }
  return false;
}

// The reply starts with 'A' and a flag byte. Flag 0 announces a page of one repeated value, sent
// as value, check byte and 'A'; another flag is followed by the 256 bytes, check byte and 'A'. The
// long form fills `page` before its check byte is compared, so the contents mean nothing when this
// returns false.
bool KelvaneLink::ReadPage(int32_t address, uint8_t* page) {
  SerialControl& port = b_.ui.Serial();
  for (int attempt = 0; attempt < 3; ++attempt) {
    port.ClearInBuffer();
    SendAddressed(4, address, true);
    WaitForBytes(b_, 1, 3);
    if (!TimeLeft()) continue;
    // One character at a time, so that the 'A' and the flag are read separately even if more of
    // the reply has already arrived.
    port.SetInputLen(1);
    if (port.Input() != "A") continue;
    WaitForBytes(b_, 1, 3);
    if (!TimeLeft()) continue;
    const std::string flag = port.Input();
    if (flag.empty()) continue;
    port.SetInputLen(0);
    // The check byte covers the flag as well, so the XOR starts from it.
    uint8_t x = static_cast<uint8_t>(flag[0]);
    if (x == 0) {
      WaitForBytes(b_, 3, 3);
      if (!TimeLeft()) continue;
      const std::string r = port.Input();
      if (r.size() < 3) continue;
      x ^= static_cast<uint8_t>(r[0]);
      if (static_cast<uint8_t>(r[1]) == x && r[2] == 'A') {
        std::fill(page, page + 256, static_cast<uint8_t>(r[0]));
        return true;
      }
    } else {
      WaitForBytes(b_, 258, 3);
      if (!TimeLeft()) continue;
      const std::string r = port.Input();
      if (r.size() < 258) continue;
      for (size_t k = 0; k < 256; ++k) {
        page[k] = static_cast<uint8_t>(r[k]);
        x ^= page[k];
      }
      if (static_cast<uint8_t>(r[256]) == x && r[257] == 'A') return true;
    }
  }
  return false;
}

bool KelvaneLink::EraseAndWrite(int pageCount, bool chipEraseMode) {
  w_.SetProgress(0);
  if (chipEraseMode) {
    AppendLine(w_, "Erasing code flash ...");
    if (!EraseChip()) return false;
    AppendLine(w_, "Erasing complete");
  }
  const int32_t boot = facts.BootBlockBase;
  for (int page = 1; page <= pageCount; ++page) {
    const int32_t address = (page - 1) * 256;
    if (!chipEraseMode && (address % 65536 == 0 || address == boot - 32768 || address == boot - 24576 ||
                           address == boot - 16384)) {
      // Erasing happens when the loop reaches the sector's first page, before that page is
      // written. No erase is sent for addresses beyond the last page of the image.
      if (!EraseSector(address)) return false;
    }
    const auto first = image_.begin() + address;
    // A page of 0xFF is what erased flash already holds, so it is not sent. VerifyImage still
    // reads such pages back.
    if (std::any_of(first, first + 256, [](uint8_t v) { return v != 0xFF; })) {
      if (!WritePage(address)) return false;
    }
    w_.SetProgress(page * 100.0 / pageCount);
    b_.ui.PumpEvents();
    // Cancelling returns false just like a failed write; the caller tells them apart by the
    // window's tag.
    if (Cancelled()) return false;
  }
  w_.SetProgress(100);
  return true;
}

// A failed read, a differing byte and cancelling all return false. Pages count from 1, so page 1
// is address 0.
bool KelvaneLink::VerifyImage(int pageCount) {
  w_.SetProgress(0);
  uint8_t page[256];
  for (int p = 1; p <= pageCount; ++p) {
    const int32_t address = (p - 1) * 256;
    if (!ReadPage(address, page)) return false;
    if (!std::equal(page, page + 256, image_.begin() + address)) return false;
    w_.SetProgress(p * 100.0 / pageCount);
    b_.ui.PumpEvents();
    if (Cancelled()) return false;
  }
  w_.SetProgress(100);
  return true;
}

// The command.

void DownloadKelvaneProject(Builder& b, DownloadWindow& w) {
  // Checks that need no window come first, then linking, reading the HEX file, the board dialogue,
  // writing and verifying.
  BuilderState& st = b.st;
  ProjectState& p = st.Project;
  auto error = [&](const std::string& text) { b.ui.MessageBox(text, kDownloadError, MsgIcon::Stop, MsgButtons::OK); };

  const bool zeroWait = p.UseQZL || p.UseQZW;
  const std::string appName = zeroWait ? "TESTAPPZWS.HEX" : "TESTAPP.HEX";
  // Cleared before the first check, so an early return does not leave the mark of a previous
  // download.
  p.Downloaded = false;

  std::string folder, base, err;
  if (!GetPathPart(p.ProjectFile, "100", &folder, &err) || !GetPathPart(p.ProjectFile, "010", &base, &err)) return;
  std::string name = base;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });

  const std::string libFolder = st.TechLibraryPath + "/bin/pl4/";
  // Form A links with the HEX test application, whose name depends on the wait states. Without
  // that file, form B is used if testapp.mcl is there.
  bool formA = !st.TechLibraryPath.empty() && FileExists(libFolder + appName);
  const std::string library = libFolder + "testapp.mcl";
  if (!formA && (st.TechLibraryPath.empty() || !FileExists(library))) {
    return error("Error: unable to locate " + appName + " or TESTAPP.MCL: expected to be at:" + kCRLF +
                 st.TechLibraryPath + "/bin/pl4/" + kCRLF +
                 "You must select the path of the Tarnwick library using File and Options menu.");
  }
  const std::string linker = BinFolder() + "/imagesmith";
  if (!FileExists(linker)) return error("Error: unable to locate path to linker IMAGESMITH.EXE.");
  if (p.AddressSpace != "CONST") return error(std::string(kBuildWith) + kCRLF + "with the address space CONST.");
  if (p.BinaryOutput) return error(std::string(kBuildWith) + kCRLF + "with linkable output option.");
  int32_t bottom = -1;
  // A bottom address that cannot be parsed becomes -1 and is refused in the same way as a nonzero
  // one.
  if (!HexToLong(p.LinkAddressBottom, &bottom, &err)) bottom = -1;
  if (bottom != 0 || p.TopDown)
    return error(std::string(kBuildWith) + kCRLF + "with options set to load at or above address 0.");
  // Searched without regard to case, because `name` was put in upper case above and the file on
  // disk may be spelled differently.
  const std::string modulePath = FindNoCase(folder, name + ".mco");
  if (modulePath.empty()) return error("Error: unable to locate .MCO file created by BUILD in project directory.");
  std::string module;
  GetPathPart(modulePath, "011", &module, &err);

  w.Open("Download");
  w.SetButton("Cancel", true, true);
  w.SetTag("");
  w.SetProgressRange(0, 100);
  w.SetProgressVisible(true);
  w.SetProgress(0);
  w.SetLabel("Linking project " + name + ".HEX ...");
  w.FocusButton();
  // Closes the window on every return from here on. It is declared before the port's closer, so it
  // is destroyed after it.
  struct Unload {
    DownloadWindow& w;
    ~Unload() { w.Close(); }
  } unload{w};

  std::string blankFree = name;
  blankFree.erase(std::remove(blankFree.begin(), blankFree.end(), ' '), blankFree.end());
  const std::string logName = formA ? name + ".log" : blankFree + ".log";
  const std::string hexName = name + ".hex";
  // A quote or a line break in a name would add linker options.
  auto fits = [](const std::string& s) { return s.find_first_of("\"\r\n") == std::string::npos; };
  // The log name, HEX name and table label are built from `name`, so checking it covers them too.
  const bool nameFits = fits(name) && fits(module) && fits(libFolder);
  std::string cfl;
  if (formA) {
    cfl = LinkFileFormA(logName, GetShortPath(libFolder + appName), module, hexName);
  } else {
    std::string label = name;
    std::replace(label.begin(), label.end(), ' ', '_');
    cfl = LinkFileFormB(name, label, module, GetShortPath(library));
  }
  const std::string cflPath = folder + "/temp_.cfl";
  {
    std::ofstream out;
    if (nameFits) out.open(cflPath, std::ios::binary | std::ios::trunc);
    if (out) out << cfl;
    // The file is closed inside the condition so that a write error that shows up only on flushing
    // is caught before the linker reads the file.
    if (!nameFits || !out || (out.close(), !out)) return error("Error: unable to create temp linker file temp_.cfl");
  }
  // Old output is removed first; otherwise a HEX file from an earlier run would pass for the
  // result of this one.
  std::remove((folder + "/" + hexName).c_str());
  std::remove((folder + "/" + logName).c_str());
  // Form A names its log in the link file. Form B's text does not, so the log name goes with the
  // command.
  Command link{{linker, "@temp_.cfl"}, folder, formA ? "" : logName};
  const int32_t status = RunCommand(link, kRunLogged, [&] { b.ui.PumpEvents(); }, &err);
  if (!w.Tag().empty()) return;
  // Apart from 127, the exit status does not decide: linking counts as done when the HEX file
  // exists.
  if (status == 127 || !FileExists(folder + "/" + hexName)) return error("Error during linking! See " + logName);

  DownloadImage image;
  std::string hexError;
  const int32_t top = ReadHexFile(folder + "/" + hexName, hexName, &image, &hexError);
  if (!hexError.empty()) return error(hexError);
  if (!w.Tag().empty() || top == 0) return;
  // `top` is the highest address, not a length: 255 gives 1 page and 256 gives 2.
  const int pageCount = top / 256 + 1;

  if (!OpenDownloadPort(b)) return error(PortErrorText(b));
  PortCloser closer(b);
  KelvaneLink link2(b, w, image);
  // False here means cancelled, so no message is due.
  if (!link2.Handshake()) return;
  link2.GetBoardVersion();
  BoardFacts& f = link2.facts;
  if (f.major == 0) return error("Error during download!");
  AppendLine(w, "Target located, Version " + std::to_string(f.major) + "." + std::to_string(f.minor));
  if (!w.Tag().empty()) return;
  link2.Classify();
  // An address equal to the flash size is already one byte too many, hence >= here and top + 1 in
  // the message.
  if (top >= f.FlashSize)
    return error("Error: Data exceeds code flash size by " + std::to_string(top + 1 - f.FlashSize) + " bytes.");
  const std::string generated = "The test application file " + name + ".hex was correctly generated." + kCRLF +
                                "Since you are using QZL or QZW technology you need to use zero wait states. " + kCRLF;
  if (zeroWait) {
    if (!f.ZeroWaitCapable) {
      b.ui.MessageBox(generated + "The flash memory on this device does not support zero wait states. " + kCRLF +
                          "You can use the TRAVIK or a fast ROM emulator in the DIP socket instead.",
                      "Zero Wait States Required", MsgIcon::Information, MsgButtons::OK);
      return;
    }
    // 0x80000 is 524288, the first address past 512 KB, so a top of exactly 0x80000 is reported as
    // 1 byte over.
    if (top >= 0x80000 && f.major == 4) {
      b.ui.MessageBox(generated + "The 0WS RAM memory on the Demo/Eval v2 board is limited to 512KB. " + kCRLF +
                          "The project exceeds the limit by " + std::to_string(top + 1 - 524288) + " bytes." + kCRLF +
                          "You can use the TRAVIK or a fast ROM emulator in the DIP socket instead.",
                      "Project Too Big for 0WS SRAM", MsgIcon::Information, MsgButtons::OK);
      return;
    }
    if (f.major == 4) AppendLine(w, "*** Using Zero Wait State SRAM! ***");
  }
  AppendLine(w, "Downloading " + std::to_string(top + 1) + " bytes...");
  if (!link2.EraseAndWrite(pageCount, f.ChipEraseMode)) {
    // The port is closed before the message box, so it is not held while the box waits for an
    // answer.
    closer.Close();
    if (w.Tag().empty()) error("Communication error during download");
    return;
  }
  // Set once writing has succeeded, so skipping or failing the verification does not take it back.
  p.Downloaded = true;
  AppendLine(w, "Verifying " + std::to_string(top + 1) + " bytes...");
  w.SetButton("Skip", true, true);
  if (!link2.VerifyImage(pageCount)) {
    closer.Close();
    if (w.Tag().empty()) error("Error during verification");
    return;
  }
  closer.Close();
  std::remove(cflPath.c_str());
  AppendLine(w, "Done!");
  for (const char* line : kBoardLines) AppendLine(w, line);
  for (const char* line : kButtonLines) AppendLine(w, line);
  for (const char* line : kProgrammerLines) AppendLine(w, line);
  w.SetTag("");
  w.SetButton("&OK", true, true);
  w.FocusButton();
  WaitForOk(b, w);
}

}  // namespace builder
