// The first family's download: the build's module linked with the library's
// test application by imagesmith, the HEX image read into memory and written
// to the demonstration board's code flash through its loader, page by page,
// then read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "download.h"

namespace builder {

struct Builder;

/// The image of a download: addresses 0 to 0xFFFFF.
inline constexpr int32_t kDownloadImageSize = 1 << 20;
using DownloadImage = std::vector<uint8_t>;

/// The two hexadecimal digits at the 1-based `position` of `line`; 0 when
/// the line ends before them.
int HexByteAt(std::string_view line, size_t position);
/// HexByteAt at `position` × 256 + HexByteAt at `position` + 2.
int32_t HexWordAt(std::string_view line, size_t position);

/// Fills `image` (resized to 1 MB of 0xFF) from Intel HEX text: records 00,
/// 01 and 04; lines not starting with ":" are skipped. Returns the highest
/// address written; 0 with `error` set for a data byte at 0x100000 or above
/// ("Error: address in file exceeds 1 megabyte") or a record whose length,
/// digits or checksum are wrong ("Error: invalid record in " + `name`).
int32_t ReadHexText(std::string_view text, const std::string& name, DownloadImage* image, std::string* error);
/// ReadHexText of a file.
int32_t ReadHexFile(const std::string& path, const std::string& name, DownloadImage* image, std::string* error);

/// The linker's argument file of form A (CR LF lines).
std::string LinkFileFormA(const std::string& logName, const std::string& testApp, const std::string& module,
                          const std::string& hexName);
/// Form B, for a library that has only testapp.mcl.
std::string LinkFileFormB(const std::string& name, const std::string& tableLabel, const std::string& module,
                          const std::string& library);

/// What the board classification found.
struct BoardFacts {
  int major = 0, minor = 0;
  int32_t FlashSize = kDownloadImageSize;
  int32_t BootBlockBase = 0xF0000;
  bool ChipEraseMode = false;
  bool ZeroWaitCapable = false;
};

/// One download's talk with the loader over the main window's port.
class KelvaneLink {
 public:
  KelvaneLink(Builder& b, DownloadWindow& w, const DownloadImage& image) : b_(b), w_(w), image_(image) {}

  void SendByte(uint8_t byte);
  /// The handshake; false when the window's tag cancelled it.
  bool Handshake();
  void GetBoardVersion();
  int32_t GetFlashId(int major);
  /// Sets the facts from the loader's version and flash; may append a line.
  void Classify();
  bool EraseChip();
  bool EraseSector(int32_t address);
  bool WritePage(int32_t address);
  bool ReadPage(int32_t address, uint8_t* page);
  bool EraseAndWrite(int pageCount, bool chipEraseMode);
  bool VerifyImage(int pageCount);

  BoardFacts facts;

 private:
  bool Cancelled() const { return !w_.Tag().empty(); }
  bool TimeLeft() const;
  void SendAddressed(uint8_t command, int32_t address, bool zero);

  Builder& b_;
  DownloadWindow& w_;
  const DownloadImage& image_;
};

/// The Download command of a first-family project.
void DownloadKelvaneProject(Builder& b, DownloadWindow& w);

}  // namespace builder
