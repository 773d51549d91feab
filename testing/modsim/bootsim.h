// A module with a boot loader on a pseudo-terminal pair, for loaders that run
// in another process. The line speed is read from the terminal settings the
// other side made (no in-process observer crosses processes); wire pacing can
// hold both directions to 10 bits a byte at that speed. The flash is 512 KB
// in 256-byte pages with one image that is pending until its check passes;
// while it is pending the module starts into its boot loader.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace modsim {

struct BootOptions {
  bool bootLoader = true;  ///< false: a plain module that only knows its commands
  bool pacing = false;     ///< bytes take 10 bits at the line's speed, both ways
  int pageMs = 1;          ///< time to erase and program one page
};

/// Changes what happens to one frame the module receives (frames counted
/// from 0 over the whole life of the simulator, SYNC bytes not counted).
struct BootFault {
  enum Kind {
    FlipByte,     ///< flips byte `index` of the frame's payload on the way in
    DropFrame,    ///< the frame never arrives
    DropAck,      ///< acted on, but its reply is lost
    Stall,        ///< from this frame on nothing is answered
    PowerCut,     ///< power fails while this frame's page is programmed
    RefuseSpeed,  ///< every speed change is refused
    FlipStored,   ///< a stored bit of the image flips before the final check
  } kind = FlipByte;
  int frame = 0;  ///< ignored by RefuseSpeed and FlipStored
  int index = 0;
};

/// One frame as the module saw it (after faults).
struct BootFrame {
  char kind = 0;
  int seq = 0;
  uint32_t address = 0;  ///< 'W': page address; 'Q': first page * 256
  bool acted = false;    ///< false: NAKed, dropped, a repeat, or unanswered
};

class BootSim {
 public:
  static constexpr uint32_t kMemory = 512 * 1024;
  static constexpr uint32_t kPage = 256;

  explicit BootSim(BootOptions options = {});
  ~BootSim();
  BootSim(const BootSim&) = delete;
  BootSim& operator=(const BootSim&) = delete;

  const std::string& Path() const { return path_; }
  void AddFault(const BootFault& fault);

  /// The module as a factory left it: content and a committed image.
  void Load(uint32_t address, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> Memory();
  bool InBootLoader();
  bool ImageCommitted();  ///< the last image passed its check
  /// Power off and on: the boot loader runs while an image is pending.
  void Restart();

  std::vector<BootFrame> Frames();
  /// Bytes that reached the module outside frames, as hex pairs ("7E 62 62 1B 4C 44").
  std::string LooseBytes();
  /// Programming done from bytes other than those the loader sent.
  std::vector<std::string> Violations();
  int PagesProgrammed();

 private:
  void Run();
  void Take(uint8_t byte, int64_t atUs);
  void Frame(int64_t atUs);
  void Reply(uint8_t kind, int seq, const std::string& payload, int64_t atUs, bool lost);
  void Send(const std::string& bytes, int64_t atUs);
  int LineBaud();
  int64_t ByteUs(int baud) const;

  std::mutex lock_;
  int master_ = -1, slave_ = -1, wake_ = -1;
  std::string path_;
  std::thread thread_;
  bool stop_ = false;
  BootOptions options_;
  std::vector<BootFault> faults_;

  std::vector<uint8_t> flash_;
  bool boot_ = false, committed_ = true, dead_ = false, stalled_ = false;
  uint32_t imageStart_ = 0, imageLength_ = 0, imageCrc_ = 0;
  int speed_ = 9600;          // where the module's UART is set
  int64_t lastHeardUs_ = 0;   // for the fall back to 9600
  std::string escape_;        // "\x1BLD" as it comes in
  std::vector<uint8_t> frame_;  // frame being received
  int64_t frameUs_ = 0;
  int frames_ = 0;
  std::map<int, std::string> acked_;  // seq → reply frame, for repeats
  std::deque<int> ackedOrder_;

  std::deque<std::pair<int64_t, uint8_t>> in_;   // (due µs, byte) not yet heard
  std::deque<std::pair<int64_t, uint8_t>> out_;  // (due µs, byte) not yet sent
  int64_t rxFree_ = 0, txFree_ = 0, busyUntil_ = 0;
  std::vector<BootFrame> log_;
  std::string loose_;
  std::vector<std::string> violations_;
  int programmed_ = 0;
};

}  // namespace modsim
