// The second family's download: the build's image into the demonstration
// board's serial flash and the library's test application into the chip,
// each in framed, checksummed blocks of 2,048 bytes, read back after writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "download.h"

namespace builder {

struct Builder;

/// Largest file a download takes.
inline constexpr int32_t kLoadBufferSize = 4194304;

/// Sizes `packet` to 10 bytes (length 0) or length + 12 and fills bytes 0 to 9.
void BuildPacket(int command, int length, std::vector<uint8_t>& packet);
/// Copies `length` bytes of `data` from `offset` into the packet from byte 10
/// and writes the checksum after them.
void PacketChecksum(const std::vector<uint8_t>& data, size_t offset, int length, std::vector<uint8_t>& packet);

/// "Version " as the board's two numbers print: "1.05", "1.5", "2.", ".5".
std::string VersionText(int major, int minor);
/// The two numbers of a version reply "dd.dd"; false for anything else.
bool ParseVersion(const std::string& reply, int* major, int* minor);

/// One download's talk with the loader.
class OstrelLink {
 public:
  OstrelLink(Builder& b, DownloadWindow& w) : b_(b), w_(w) {}

  /// Reads the file into the load buffer: its length, or 0 after a message.
  int32_t LoadBinaryFile(const std::string& path, const std::string& shown);
  void SendPacket(const std::vector<uint8_t>& packet);
  /// Waits for `count` bytes (10 ticks) and reads exactly those; the count,
  /// or 0 when the wait timed out.
  int ReceiveBytes(int count, std::string* buffer);
  /// One file to one memory (1 the chip, 3 the serial flash); true when
  /// written and verified. `path` is the file, `shown` its name in the log.
  bool OstrelDownload(const std::string& path, const std::string& shown, int destination);

  std::vector<uint8_t> load;  ///< the load buffer

 private:
  bool Cancelled() const { return !w_.Tag().empty(); }
  void Append(const std::string& text) { w_.SetLabel(w_.Label() + text); }
  std::vector<uint8_t> Block(int command, int destination, int32_t offset, int count) const;

  Builder& b_;
  DownloadWindow& w_;
};

/// The Download command of a second-family project.
void DownloadOstrelProject(Builder& b, DownloadWindow& w);

}  // namespace builder
