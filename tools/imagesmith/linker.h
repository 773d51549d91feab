// The image linker: a 1 MB image filled from object modules, HEX and binary
// files and single bytes, with relocatable segments placed and references fixed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace imagesmith {

constexpr uint32_t kImageSize = 0x100000;

/// Why an address is taken.
enum Occupancy : uint8_t { kFree = 0, kPlaced = 1, kExcluded = 2, kBinary = 4, kHex = 8 };

/// One data item of a segment, at its offset.
struct Item {
  uint32_t offset;
  uint32_t value;
  uint16_t target;  ///< global segment or external index, for relative items
  uint8_t size;
  uint8_t reloc;
  uint8_t sel_index, sel_count;
};

/// A stored relative item, rewritten once its segment or external is known.
struct Fixup {
  uint32_t address;
  uint32_t value;
  uint8_t size, sel_index, sel_count;
};

struct SegmentRec {
  std::string name, file;
  uint8_t kind = 2, cls = 0;
  uint32_t size = 0;
  uint8_t align = 0;
  bool has_low = false, has_high = false, has_page = false;
  uint32_t low = 0, high = 0, page = 0;
  bool fixed = false;  ///< by -a, at `address`
  bool placed = false;
  uint32_t address = 0;
  std::vector<Item> items;
  std::vector<Fixup> fixups;
};

struct ExternRec {
  std::string name;
  uint32_t value = 0;
  bool defined = false;
  std::vector<Fixup> fixups;
};

struct PublicRec {
  std::string name;
  size_t segment;  ///< global index; SIZE_MAX for a constant outside any segment
  uint32_t offset;
};

/// The whole link: switches call the loaders in order, then Place and the writers.
/// Every failing call leaves its message in `error`.
class Linker {
 public:
  Linker();
  ~Linker();
  /// Back to the state of a new Linker, keeping the image's memory: for a caller that
  /// links one input after another (a fuzz target), where clearing fresh pages costs more
  /// than the link.
  void Reset();

  uint32_t pointer = 0;
  bool enforce = false;
  std::string error;

  bool OpenMap(const std::string& path);
  /// Text into the map file, when one is open.
  void Map(const std::string& text);
  bool Exclude(uint32_t first, uint32_t last);
  bool Constant(uint32_t value);
  bool LoadFile(const std::string& path);  ///< ".hex" as Intel HEX, else binary at the pointer
  bool ReadModule(const std::string& path, bool fix_at_pointer);
  bool Place();
  bool WriteBinary(const std::string& path);
  bool WriteHex(const std::string& path);

  /// Highest taken address, and whether any is taken.
  bool LastAddress(uint32_t* last) const;
  int collisions() const { return collisions_; }

 private:
  Linker(std::vector<uint8_t> image, std::vector<uint8_t> occupied);
  Linker& operator=(Linker&&) = default;  // for Reset only: map_ is closed first
  bool LoadBinary(const std::string& path);
  bool LoadHex(const std::string& path);
  bool Fit(SegmentRec& seg, uint32_t* at);
  bool FitUp(const SegmentRec& seg, uint32_t start, uint32_t limit, uint32_t* at) const;
  bool FitDown(const SegmentRec& seg, uint32_t top, uint32_t* at) const;
  bool WriteSegment(size_t index);
  bool Store(uint32_t address, uint8_t size, uint32_t value, uint8_t sel_index, uint8_t sel_count, bool count,
             const char* collision_format, uint8_t mark);
  bool Fail(std::string message);

  std::vector<uint8_t> image_, occupied_;
  FILE* map_ = nullptr;
  int collisions_ = 0;
  std::vector<SegmentRec> segments_;
  std::vector<ExternRec> externs_;
  std::vector<PublicRec> publics_;
  std::unordered_map<std::string, std::vector<size_t>> externs_by_name_;
  std::vector<size_t> fixed_order_;  ///< absolute and -a segments, in reading order
};

/// A switch value: decimal digits, or hexadecimal digits and H. False when it is neither.
bool ParseSwitchNumber(const std::string& text, uint32_t* value);

}  // namespace imagesmith
