/*
 * Sends a project's built image and then a test application to a board over the serial port, in
 * blocks that are written, read back and compared. DownloadOstrelProject finds both files, opens
 * the port and the window, and calls OstrelDownload for one file after the other. That method
 * loads the file into the shared buffer `load`, waits for the board's version, then makes a write
 * pass and a verify pass over the same blocks. Block cuts its data from `load`, so the buffer must
 * be filled first and stay unchanged until the verify pass ends.
 */
#include "ostreldownload.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "builder.h"
#include "runner.h"

namespace builder {

namespace {

// Bytes of file data per packet. It must stay even, because Block sends counts and addresses in
// 16-bit words, and with the 8 descriptor bytes added it must fit the packet's 16-bit length
// field.
constexpr int kBlock = 2048;
constexpr int kWaitTicks = 10;
constexpr const char* kCommTitle = "Download Errror";
constexpr const char* kCommError = "Communication error during download!";

// `code` goes into the packets, `capacity` is the limit in bytes, and `text` follows the byte
// count directly in the label, hence its leading space.
struct Destination {
  int code;
  int32_t capacity;
  const char* text;
};
constexpr Destination kDestinations[] = {
    {1, 131072, " bytes to Tolvar..."},
    {2, 4194304, " bytes to Parallel Flash..."},
    {3, 4194304, " bytes to Serial Flash..."},
};

constexpr const char* kInstructions[] = {
    "** Tolvar D/E BOARD INSTRUCTIONS **",
    "Press RUN to start test application",
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Writes the 10-byte header and zeroes the rest. A packet without payload is the header alone;
// otherwise the 12 extra bytes are the header and the two checksum bytes that PacketChecksum fills
// in afterwards.
void BuildPacket(int command, int length, std::vector<uint8_t>& packet) {
  packet.assign(length == 0 ? 10 : static_cast<size_t>(length) + 12, 0);
  const int notLength = 65535 - length;
  // Command and length are each followed by their complement, the length low byte first. Command 3
  // with 8 payload bytes gives 03 FC 08 00 F7 FF after the four fixed bytes.
  const uint8_t head[10] = {0xAA, 0x55, 0x99, 0x66, static_cast<uint8_t>(command), static_cast<uint8_t>(255 - command),
                            static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(notLength & 0xFF), static_cast<uint8_t>(notLength >> 8)};
  std::copy(head, head + 10, packet.begin());
}

// Copies the payload in behind the header and appends its checksum; the header is not summed.
// `length` must be even, as bytes are taken in pairs, and `packet` must already have the size
// BuildPacket gives it.
void PacketChecksum(const std::vector<uint8_t>& data, size_t offset, int length, std::vector<uint8_t>& packet) {
  uint32_t sum = 0;
  for (int k = 0; k < length; k += 2) {
    const uint8_t lo = data[offset + static_cast<size_t>(k)], hi = data[offset + static_cast<size_t>(k) + 1];
    packet[10 + static_cast<size_t>(k)] = lo;
    packet[11 + static_cast<size_t>(k)] = hi;
    sum += lo | (hi << 8);
  }
  // The payload words plus this one add up to 0 modulo 65536. Words 0x1234 and 0xF000 sum to
  // 0x10234, so the check is 0xFDCC; a sum of 0 wraps to a check of 0.
  const uint16_t check = static_cast<uint16_t>(0x10000 - (sum & 0xFFFF));
  packet[10 + static_cast<size_t>(length)] = check & 0xFF;
  packet[11 + static_cast<size_t>(length)] = check >> 8;
}

// Pads the fraction to two digits before trimming trailing zeros, so that 5 hundredths stay apart
// from 50: 0 and 5 give ".05", 1 and 50 give "1.5", and 2 and 0 give "2.".
std::string VersionText(int major, int minor) {
  std::string frac = std::to_string(minor % 100);
  if (frac.size() < 2) frac = "0" + frac;
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return (major == 0 ? "" : std::to_string(major)) + "." + frac;
}

// Accepts exactly two digits, a point and two digits, such as "01.20". On any other text the
// outputs keep their values.
bool ParseVersion(const std::string& r, int* major, int* minor) {
  if (r.size() != 5 || !IsDigit(r[0]) || !IsDigit(r[1]) || r[2] != '.' || !IsDigit(r[3]) || !IsDigit(r[4]))
    return false;
  *major = (r[0] - '0') * 10 + (r[1] - '0');
  *minor = (r[3] - '0') * 10 + (r[4] - '0');
  return true;
}

// Returns the file's true size, without the pad byte. 0 means failure with the message already
// shown, which is why an empty file is an error too.
int32_t OstrelLink::LoadBinaryFile(const std::string& path, const std::string& shown) {
  auto error = [&](const std::string& text) {
    b_.ui.MessageBox(text, "Open Error", MsgIcon::Stop, MsgButtons::OK);
    return 0;
  };
  if (!FileExists(path)) return error("Error: unable to open file " + shown + ".");
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return error("Error: unable to open file " + shown + ".");
  const std::streamoff size = in.tellg();
  if (size == 0) return error("Error: file " + shown + " has zero length.");
  if (size > kLoadBufferSize) return error("Error: file " + shown + " is too large.");
  // The pad byte of an odd length is 0, whatever an earlier download left.
  load.assign(static_cast<size_t>(size) + 1, 0);
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(load.data()), size)) return error("Error: unable to open file " + shown + ".");
  return static_cast<int32_t>(size);
}

void OstrelLink::SendPacket(const std::vector<uint8_t>& packet) {
  b_.ui.Serial().Output(std::string(packet.begin(), packet.end()));
}

// All or nothing: the result is `count` or 0, so callers need not handle a partial answer.
int OstrelLink::ReceiveBytes(int count, std::string* buffer) {
  SerialControl& port = b_.ui.Serial();
  // TimeoutTicks is read after the wait, and a value of 0 or less counts as a failure even if
  // WaitForBytes succeeded.
  if (!WaitForBytes(b_, count, kWaitTicks) || b_.st.TimeoutTicks <= 0) return 0;
  port.SetInputLen(count);
  port.SetInputBinary(true);
  *buffer = port.Input();
  return static_cast<int>(buffer->size()) == count ? count : 0;
}

// The payload starts with an 8-byte descriptor. Command 2 appends the file data to it; the verify
// request sends the descriptor alone and adds 4 to the destination code. `offset` and `count` must
// be even, or halving them would lose a byte.
std::vector<uint8_t> OstrelLink::Block(int command, int destination, int32_t offset, int count) const {
  const int words = count / 2;
  const int32_t word = offset / 2;
  // Count and address are in words, low byte first. The fourth block has offset 6144 and count
  // 2048, so its count bytes are 00 04 and its address bytes 00 0C 00.
  std::vector<uint8_t> payload = {static_cast<uint8_t>(command == 2 ? destination : destination + 4), 0xA5,
                                  static_cast<uint8_t>(words & 0xFF), static_cast<uint8_t>(words >> 8),
                                  static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>((word >> 8) & 0xFF),
                                  static_cast<uint8_t>((word >> 16) & 0xFF), 0};
  if (command == 2) payload.insert(payload.end(), load.begin() + offset, load.begin() + offset + count);
  std::vector<uint8_t> packet;
  BuildPacket(command, static_cast<int>(payload.size()), packet);
  PacketChecksum(payload, 0, static_cast<int>(payload.size()), packet);
  return packet;
}

bool OstrelLink::OstrelDownload(const std::string& path, const std::string& shown, int destination) {
  SerialControl& port = b_.ui.Serial();
  const Destination* dest = nullptr;
  for (const Destination& d : kDestinations)
    if (d.code == destination) dest = &d;
  if (!dest) return false;
  Append("Loading File " + shown);
  int32_t size = LoadBinaryFile(path, shown);
  if (size == 0) return false;
  Append(std::string(kCRLF) + std::to_string(size) + " bytes loaded.");
  // Takes in the pad byte that LoadBinaryFile reserved, so that even the last block holds whole
  // words. The capacity check below uses this rounded size.
  if (size % 2 != 0) ++size;
  if (size > dest->capacity) {
    b_.ui.MessageBox("Error: data size exceeds chip capacity of " + std::to_string(dest->capacity) + " bytes!",
                     kDownloadError, MsgIcon::Stop, MsgButtons::OK);
    return false;
  }

  Append(std::string(kCRLF) + "Retrieving version number ...");
  std::vector<uint8_t> request;
  BuildPacket(0, 0, request);
  int major = 0, minor = 0;
  // There is no limit on attempts: the loop ends on a well-formed version or on cancelling. The
  // prompt to press PROGRAM appears once, after the first failed attempt.
  for (bool first = true;; first = false) {
    port.ClearInBuffer();
    SendPacket(request);
    std::string reply;
    if (ReceiveBytes(5, &reply) == 5 && ParseVersion(reply, &major, &minor)) break;
    if (Cancelled()) return false;
    if (first) Append(std::string(kCRLF) + "Press PROGRAM on the DE board to establish communication ...");
  }
  Append(std::string(kCRLF) + "Version " + VersionText(major, minor));
  if (major >= 10) {
    b_.ui.MessageBox("Error: cannot download to this type of board!", kDownloadError, MsgIcon::Stop, MsgButtons::OK);
    return false;
  }

  Append(std::string(kCRLF) + "Downloading " + std::to_string(size) + dest->text);
  const int blocks = (size + kBlock - 1) / kBlock;
  w_.SetProgressRange(0, blocks);
  w_.SetProgress(0);
  // The last block carries the remainder, unless the size is an exact multiple. For 5000 bytes
  // there are 3 blocks of 2048, 2048 and 904 bytes.
  auto blockBytes = [&](int b) { return b == blocks - 1 && size % kBlock != 0 ? size % kBlock : kBlock; };
  for (int b = 0; b < blocks; ++b) {
    w_.SetProgress(b + 1);
    if (Cancelled()) return false;
    const std::vector<uint8_t> packet = Block(2, destination, b * kBlock, blockBytes(b));
    bool written = false;
    for (int attempt = 0; attempt < 2 && !written; ++attempt) {
      b_.ui.PumpEvents();
      // A late answer to the previous attempt must not pass for this one's.
      port.ClearInBuffer();
      SendPacket(packet);
      std::string a1, a2;
      // A block counts as written only after two separate 'A' answers; if the first is absent or
      // different, the second is not waited for.
      written = ReceiveBytes(1, &a1) == 1 && a1[0] == 'A' && ReceiveBytes(1, &a2) == 1 && a2[0] == 'A';
    }
    if (!written) {
      b_.ui.MessageBox(kCommError, kCommTitle, MsgIcon::Stop, MsgButtons::OK);
      return false;
    }
  }

  Append(std::string(kCRLF) + "Verifying ...");
  int32_t mismatch = 0;
  for (int b = 0; b < blocks; ++b) {
    w_.SetProgress(b + 1);
    if (Cancelled()) return false;
    const int count = blockBytes(b);
    const std::vector<uint8_t> packet = Block(3, destination, b * kBlock, count);
    bool verified = false, differed = false;
    // A missing acknowledgement or a difference uses up one of the two attempts, whereas a short
    // data answer after an 'A' ends the download at once.
    for (int attempt = 0; attempt < 2 && !verified; ++attempt) {
      port.ClearInBuffer();
      SendPacket(packet);
      std::string ack;
      if (ReceiveBytes(1, &ack) != 1 || ack[0] != 'A') {
        port.ClearInBuffer();
        continue;
      }
      std::string data;
      if (ReceiveBytes(count, &data) != count) {
        b_.ui.MessageBox(kCommError, kCommTitle, MsgIcon::Stop, MsgButtons::OK);
        return false;
      }
      const auto first = load.begin() + b * kBlock;
      // The cast matters where char is signed: without it, bytes from 0x80 up would compare as
      // negative numbers and never match.
      const auto diff = std::mismatch(first, first + count, data.begin(),
                                      [](uint8_t x, char y) { return x == static_cast<uint8_t>(y); });
      if (diff.first == first + count) {
        verified = true;
      } else {
        // Offset of the first differing byte from the start of the file. It survives a second
        // attempt that gets no acknowledgement, so the difference is still reported.
        mismatch = static_cast<int32_t>(diff.first - load.begin());
        differed = true;
        port.ClearInBuffer();
      }
    }
    if (verified) continue;
    // Both attempts without an acknowledgement found no difference to name.
    if (!differed) {
      b_.ui.MessageBox(kCommError, kCommTitle, MsgIcon::Stop, MsgButtons::OK);
      return false;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(mismatch));
    b_.ui.MessageBox(std::string("Mismatch at byte address ") + hex, kDownloadError, MsgIcon::Stop, MsgButtons::OK);
    return false;
  }
  Append(kCRLF);
  return true;
}

void DownloadOstrelProject(Builder& b, DownloadWindow& w) {
  BuilderState& st = b.st;
  ProjectState& p = st.Project;
  // Cleared first and set again only at the very end, so every early return leaves the project
  // marked as not downloaded.
  p.Downloaded = false;
  const std::string libFolder = st.TechLibraryPathOstrel + "/bin/pl5";
  const std::string testApp = st.TechLibraryPathOstrel.empty() ? "" : FindNoCase(libFolder, "testApp.bin");
  if (testApp.empty()) {
    b.ui.MessageBox(std::string("Cannot find test application file TESTAPP.BIN in NK for Tolvar folders,") + kCRLF +
                        "Use the FILE\\OPTIONS menu to set the path to the current NK for Tolvar Library Release.",
                    kDownloadError, MsgIcon::Information, MsgButtons::OK);
    return;
  }
  std::string folder, base, err;
  if (!GetPathPart(p.ProjectFile, "100", &folder, &err) || !GetPathPart(p.ProjectFile, "010", &base, &err)) return;
  std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::toupper(c); });
  const std::string image = FindNoCase(folder, base + ".bin");
  if (image.empty()) {
    b.ui.MessageBox("Error: unable to locate .BIN file created by BUILD in project directory.", kDownloadError,
                    MsgIcon::Stop, MsgButtons::OK);
    return;
  }
  if (!OpenDownloadPort(b)) {
    b.ui.MessageBox(PortErrorText(b), kDownloadError, MsgIcon::Stop, MsgButtons::OK);
    return;
  }
  PortCloser closer(b);
  w.Open("Download");
  // Closes the window on every return from here on. Being declared after `closer`, it is destroyed
  // before it.
  struct Unload {
    DownloadWindow& w;
    ~Unload() { w.Close(); }
  } unload{w};
  w.SetButton("Cancel", true, true);
  w.SetTag("");
  w.SetProgressVisible(true);
  w.SetProgress(0);
  w.SetLabel(std::string("Downloading project data file to serial flash: ") + kCRLF);
  w.FocusButton();

  OstrelLink link(b, w);
  // The project data must be written and verified before the test application is sent; if this
  // fails, the second download is not started.
  if (!link.OstrelDownload(image, base + ".bin", 3)) return;
  w.SetLabel(w.Label() + "Downloading test application: " + kCRLF);
  w.FocusButton();
  if (!link.OstrelDownload(testApp, "testApp.bin", 1)) return;
  std::string text = w.Label() + kCRLF + "Done!" + kCRLF;
  for (const char* line : kInstructions) text += std::string(kCRLF) + line;
  for (const char* line : kButtonLines) text += std::string(kCRLF) + line;
  w.SetLabel(text);
  w.SetTag("");
  w.SetButton("&OK", true, true);
  w.FocusButton();
  WaitForOk(b, w);
  p.Downloaded = true;
}

}  // namespace builder
