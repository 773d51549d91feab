/*
 * Builds a 1 MB image in two phases. Constants, HEX and binary files go straight into the image as
 * they are read, while ReadModule only records segments, externals and publics, and Place later
 * gives the segments addresses and stores their items. Two parallel arrays carry the result:
 * image_ holds the bytes, and occupied_ holds a mark for each address, which the collision checks,
 * the fitting search and the writers read. Values that depend on an address are stored unresolved
 * first and rewritten at the end of Place. Place therefore has to follow the loaders and come
 * before WriteBinary or WriteHex.
 */
#include "linker.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <utility>

#include "expr.h"
#include "linkcmd.h"
#include "mco.h"
#include "toolscommon/paths.h"

namespace imagesmith {

namespace {

// These two limits keep global indices within the uint16_t of Item::target: the largest possible
// are 4095 and 32767.
constexpr size_t kMaxSegments = 4096;
constexpr size_t kMaxExterns = 32768;
// Doubles as the marker for a public outside any segment, for no mark seen yet in ReadModule and
// for no candidate left in Place.
constexpr size_t kNoSegment = SIZE_MAX;

std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass only measures, the second fills a string of exactly that length.
// The first pass uses up ap, so the second needs its own copy.
std::string Printf(const char* fmt, ...) {
  va_list ap, ap2;
  va_start(ap, fmt);
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s(n > 0 ? size_t(n) : 0, '\0');
  std::vsnprintf(s.data(), s.size() + 1, fmt, ap2);
  va_end(ap2);
  return s;
}

// Returns false both when the file cannot be opened and when a read fails; in the second case
// bytes may hold a part of the file.
bool ReadWhole(const std::string& path, std::string* bytes) {
  FILE* f = tc::OpenFile(path.c_str(), "rb");
  if (!f) return false;
  bytes->clear();
  char buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes->append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Only s is lowered, so suffix must be given in lower case.
bool EndsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = s[s.size() - n + i], b = suffix[i];
    if (a >= 'A' && a <= 'Z') a = char(a + 32);
    if (a != b) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The step need not be a power of two but must not be zero. For example, 13h with step 8 gives 1Ah
// / 8 * 8 = 18h.
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

/// First non-zero occupancy byte in [p, end), eight at a time.
const uint8_t* FirstTaken(const uint8_t* p, const uint8_t* end) {
  // The stride stops at the first word with a non-zero byte, and the byte loop below then finds
  // that byte or walks the last few. memcpy lets p start at any alignment.
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (w) break;
    p += 8;
  }
  while (p < end && *p == kFree) ++p;
  return p;
}

/// Just past the last non-zero occupancy byte in [begin, end), eight at a time; begin when none.
const uint8_t* LastTakenEnd(const uint8_t* begin, const uint8_t* end) {
  while (end - begin >= 8) {
    uint64_t w;
    std::memcpy(&w, end - 8, 8);
    if (w) break;
    end -= 8;
  }
  while (end > begin && end[-1] == kFree) --end;
  return end;
}

void PutHex(std::string* out, unsigned byte) {
  static const char digits[] = "0123456789ABCDEF";
  out->push_back(digits[(byte >> 4) & 15]);
  out->push_back(digits[byte & 15]);
}

}  // namespace

// The suffix decides the base: "10" is 10, "10h" is 16, and "1A" fails because A is no decimal
// digit. On failure value is left untouched.
bool ParseSwitchNumber(const std::string& text, uint32_t* value) {
  if (text.empty()) return false;
  bool hex = text.back() == 'h' || text.back() == 'H';
  size_t n = hex ? text.size() - 1 : text.size();
  if (n == 0) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    int d = HexDigit(text[i]);
    if (d < 0 || (!hex && d > 9)) return false;
    v = v * (hex ? 16 : 10) + uint64_t(d);
    // Checking after every digit rejects values over 32 bits and also keeps v far from overflowing
    // its 64 bits, however long the text is.
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = uint32_t(v);
  return true;
}

Linker::Linker() : Linker({}, {}) {}

Linker::Linker(std::vector<uint8_t> image, std::vector<uint8_t> occupied)
    : image_(std::move(image)), occupied_(std::move(occupied)) {
  // assign reuses the capacity of the vectors handed in, which is how Reset keeps the memory.
  // Addresses that nothing is stored to stay FF in the output.
  image_.assign(kImageSize, 0xFF);
  occupied_.assign(kImageSize, kFree);
}

// The defaulted move assignment overwrites map_ without closing it, so the file is closed first.
// The two arrays move into the temporary, are cleared by its constructor and move back; the
// remaining members take their initial values.
void Linker::Reset() {
  if (map_) std::fclose(map_);
  map_ = nullptr;
  *this = Linker(std::move(image_), std::move(occupied_));
}

Linker::~Linker() {
  if (map_) std::fclose(map_);
}

// Text passed before OpenMap is dropped, not kept for later.
void Linker::Map(const std::string& text) {
  if (map_) std::fwrite(text.data(), 1, text.size(), map_);
}

// Returns false so that a caller can store the message and leave in one statement.
bool Linker::Fail(std::string message) {
  error = std::move(message);
  return false;
}

bool Linker::OpenMap(const std::string& path) {
  if (map_) std::fclose(map_);
  map_ = tc::OpenFile(path.c_str(), "w");
  if (!map_) return Fail(Printf("\nError: unable to open map file %s\n", path.c_str()));
  return true;
}

bool Linker::Exclude(uint32_t first, uint32_t last) {
  if (first > last || last >= kImageSize) return Fail("\nError: image contains data past end of buffer\n");
  Map(Printf("Excluding range\n    %08XH - %08XH  size %08XH\n", first, last, last - first + 1));
  // Only free addresses take the mark, so data already stored keeps its own and no collision is
  // counted. The range check above also keeps a from wrapping, as last is below kImageSize.
  for (uint32_t a = first; a <= last; ++a)
    if (!occupied_[a]) occupied_[a] = kExcluded;
  return true;
}

bool Linker::Constant(uint32_t value) {
  if (pointer >= kImageSize) return Fail("\nError: image contains data past end of buffer\n");
  Map(Printf("Set constant:\n    %08XH - %08XH  size %08XH  data: %02XH\n", pointer, pointer + 1, 1u, value & 0xFF));
  // The result can be ignored because pointer was checked above and one byte is stored. A
  // selection count of 0 leaves the value as it is.
  Store(pointer, 1, value, 0, 0, true, "Collision at %08XH\n", kPlaced);
  ++pointer;
  return true;
}

// Writes value with its low byte first: 12345678h with size 4 becomes 78 56 34 12. With count set,
// each byte is checked for a collision and marked. Fixups pass false, because they rewrite bytes
// their own item has already marked and would otherwise collide with themselves.
bool Linker::Store(uint32_t address, uint8_t size, uint32_t value, uint8_t sel_index, uint8_t sel_count, bool count,
                   const char* collision_format, uint8_t mark) {
  // The sum is taken in 64 bits, so an address near the top of 32 bits cannot wrap past the check.
  // Nothing is written when it fails.
  if (uint64_t(address) + size > kImageSize) return Fail("\nError: image contains data past end of buffer\n");
  if ((size == 1 && sel_count == 1) || (size == 2 && sel_count == 2))
    value = mca::ApplySelection(value, sel_index, sel_count);
  for (uint32_t i = 0; i < size; ++i) {
    uint32_t a = address + i;
    if (count) {
      // A collision is counted per byte and does not stop the link; the later data replaces the
      // earlier.
      if (occupied_[a]) {
        ++collisions_;
        Map(Printf(collision_format, a));
      }
      occupied_[a] = mark;
    }
    image_[a] = uint8_t(value >> (8 * i));
  }
  return true;
}

bool Linker::LoadFile(const std::string& path) {
  return EndsWithNoCase(path, ".hex") ? LoadHex(path) : LoadBinary(path);
}

bool Linker::LoadBinary(const std::string& path) {
  std::string bytes;
  if (!ReadWhole(path, &bytes)) return Fail(Printf("\nError: unable to open input file %s\n", path.c_str()));
  // Checked before the first byte is stored, so a file that is too long leaves image and pointer
  // unchanged.
  if (uint64_t(pointer) + bytes.size() > kImageSize) return Fail("\nError: image contains data past end of buffer\n");
  Map(Printf("Loading binary image file %s at address %08XH:\n", path.c_str(), pointer));
  uint32_t start = pointer;
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint32_t a = start + uint32_t(i);
    if (occupied_[a]) {
      ++collisions_;
      Map(Printf("Collision at %08XH\n", a));
    }
    occupied_[a] = kBinary;
    image_[a] = uint8_t(bytes[i]);
  }
  pointer = start + uint32_t(bytes.size());
  Map(Printf("    %08XH - %08XH  size %08XH\n", start, pointer, uint32_t(bytes.size())));
  return true;
}

bool Linker::LoadHex(const std::string& path) {
  std::string text;
  if (!ReadWhole(path, &text)) return Fail(Printf("\nError: unable to open input file %s\n", path.c_str()));
  Map(Printf("Loading hex image file %s:\n", path.c_str()));
  std::string bad = Printf("\nError: bad hex file: %s\n", path.c_str());
  uint32_t upper = 0;
  bool in_run = false;
  uint32_t run_first = 0, run_end = 0;
  // Joins data records that follow one another into a single map line. run_end is one past the
  // run's last byte, hence the - 1 in the text.
  auto flush_run = [&] {
    if (in_run) Map(Printf("    %08XH - %08XH  size %08XH\n", run_first, run_end - 1, run_end - run_first));
    in_run = false;
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line[0] != ':') continue;
    // Decodes the i-th byte after the colon from two hex digits and fails if the line ends first.
    // Bytes 0 to 3 are count, address high, address low and type, so data starts at byte 4.
    auto byte_at = [&](size_t i, uint32_t* v) {
      size_t at = 1 + 2 * i;
      if (at + 2 > line.size()) return false;
      int hi = HexDigit(line[at]), lo = HexDigit(line[at + 1]);
      if (hi < 0 || lo < 0) return false;
      *v = uint32_t(hi * 16 + lo);
      return true;
    };
    uint32_t count, ah, al, type;
    if (!byte_at(0, &count) || !byte_at(1, &ah) || !byte_at(2, &al) || !byte_at(3, &type)) return Fail(bad);
    std::vector<uint8_t> data(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t b;
      if (!byte_at(4 + i, &b)) return Fail(bad);
      data[i] = uint8_t(b);
    }
    // Type 4 sets the upper 16 address bits for the data records after it, until the next one.
    // With upper at 0001h, a record at offset 2340h is stored at 12340h.
    if (type == 4) {
      if (count < 2) return Fail(bad);
      upper = uint32_t(data[0]) << 8 | data[1];
    } else if (type == 0) {
      uint64_t address = uint64_t(upper) << 16 | ah << 8 | al;
      if (address + count > kImageSize) return Fail("\nError: image contains data past end of buffer\n");
      uint32_t a0 = uint32_t(address);
      if (count == 0) continue;
      // A record that does not start where the last one ended closes the run and opens a new one.
      if (!in_run || a0 != run_end) {
        flush_run();
        in_run = true;
        run_first = a0;
      }
      run_end = a0 + count;
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t a = a0 + i;
        if (occupied_[a]) {
          ++collisions_;
          Map(Printf("Collision at %08XH\n", a));
        }
        occupied_[a] = kHex;
        image_[a] = data[i];
      }
    }
  }
  // The last run has no following record to close it, so it is written here.
  flush_run();
  return true;
}

// Reads one module as a stream of blocks, each led by an id byte. Numbers in the file count from 1
// within the module and are turned into indices of the shared segments_ and externs_. The image is
// not touched. With fix_at_pointer, the module's first segment is pinned at the current pointer if
// it is relocatable.
bool Linker::ReadModule(const std::string& path, bool fix_at_pointer) {
  std::string bytes;
  if (!ReadWhole(path, &bytes)) {
    // ReadWhole does not tell a failed open from a failed read, so the open is tried again to
    // choose the message.
    FILE* f = tc::OpenFile(path.c_str(), "rb");
    if (!f) return Fail(Printf("\nError: unable to open input file %s\n", path.c_str()));
    std::fclose(f);
    return Fail(Printf("\nError reading input file %s\n", path.c_str()));
  }
  Map(Printf("\nModule %s\n", path.c_str()));
  const char* file = path.c_str();
  if (bytes.size() < 3 || bytes.compare(0, 3, "MCO") != 0)
    return Fail(Printf("\nError: file does not appear to be a module file: %s\n", file));
  std::string bad = Printf("\nBad or unsupported MCO format in file %s\n", file);
  mco::Reader r{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 5};
  if (bytes.size() < 5) return Fail(bad);
  // If seven segments were loaded before, this module's segment 1 is global index 7.
  std::vector<size_t> seg_index;     // module segment number - 1 -> global
  std::vector<size_t> extern_index;  // module external number - 1 -> global
  // An index and not a pointer, because segments_ can reallocate when a further segment block is
  // read.
  size_t current = kNoSegment;
  uint32_t offset = 0;
  uint8_t sel_index = 0, sel_count = 0;
  bool have_header = false;
  for (;;) {
    uint32_t id;
    if (!r.U8(&id)) return Fail(bad);
    uint32_t a, b, c;
    std::string name;
    switch (id) {
      case mco::kModule:
        if (have_header)
          return Fail(Printf("\nError: IMAGESMITH does not support files with more than one module: %s\n", file));
        have_header = true;
        if (!r.Skip(7) || !r.Name(&name)) return Fail(bad);
        break;
      case mco::kSegment: {
        if (!r.U8(&a) || !r.U8(&b) || !r.Name(&name)) return Fail(bad);
        if (a != 1 && a != 2) return Fail(bad);
        if (b != 1 && b != 6)
          return Fail(Printf("\nError: IMAGESMYTH only supports CODE and CONST segments, see file %s\n", file));
        if (segments_.size() >= kMaxSegments) return Fail(Printf("\nError: more than %d segments\n", int(kMaxSegments)));
        Map(Printf(a == 1 ? "SEGMENT %s allocation = %d\n" : "REL SEGMENT %s allocation = %d\n", name.c_str(), int(b)));
        SegmentRec seg;
        seg.name = name;
        seg.file = path;
        seg.kind = uint8_t(a);
        seg.cls = uint8_t(b);
        seg_index.push_back(segments_.size());
        segments_.push_back(std::move(seg));
        break;
      }
      case mco::kExternal:
        if (!r.U8(&a) || !r.Name(&name)) return Fail(bad);
        Map(Printf("EXTRN %s\n", name.c_str()));
        if (externs_.size() >= kMaxExterns) return Fail("\nError: too many externals\n");
        // The index is taken before push_back, so it is that of the new entry. Each declaration
        // gets an entry of its own, and externs_by_name_ gathers those that share a name across
        // modules.
        extern_index.push_back(externs_.size());
        externs_by_name_[name].push_back(externs_.size());
        externs_.push_back({name, 0, false, {}});
        break;
      case mco::kMark: {
        if (!r.U16(&a) || !r.U32(&b)) return Fail(bad);
        if (a == 0 || a > seg_index.size()) return Fail(bad);
        // An offset equal to kImageSize passes, so a segment may end exactly at the end of the
        // image.
        if (b > kImageSize) {
          const SegmentRec& seg = segments_[seg_index[a - 1]];
          return Fail(seg.kind == 1 ? Printf("\nError: segment %s in file %s is placed at %08XH, past the image's end "
                                             "at %08XH\n", seg.name.c_str(), file, b, kImageSize - 1)
                                    : Printf("\nError: segment %s in file %s reaches offset %08XH, past the image's "
                                             "%08XH bytes\n", seg.name.c_str(), file, b, kImageSize));
        }
        current = seg_index[a - 1];
        offset = b;
        SegmentRec& seg = segments_[current];
        // Marks may move backwards, so the size is the highest offset any of them names.
        seg.size = std::max(seg.size, b);
        break;
      }
      case mco::kAlign:
        if (!r.U8(&a)) return Fail(bad);
        // align is an exponent that FitUp and FitDown use as a shift count, so it is bounded here;
        // 4 means a multiple of 16. The largest value seen for a segment holds.
        if (a > 31) return Fail(bad);
        if (current != kNoSegment) segments_[current].align = std::max<uint8_t>(segments_[current].align, uint8_t(a));
        break;
      case mco::kSelect:
        if (!r.U8(&a) || !r.U8(&b)) return Fail(bad);
        sel_index = uint8_t(a), sel_count = uint8_t(b);
        break;
      case mco::kItem1:
      case mco::kItem2:
      case mco::kItem4: {
        if (!r.U8(&a) || !r.U16(&b) || !r.U32(&c)) return Fail(bad);
        uint8_t size = id == mco::kItem1 ? 1 : id == mco::kItem2 ? 2 : 4;
        // An item needs a mark before it, as that gives its segment and offset. Kind 0 is a plain
        // value, 1 is relative to a segment and 2 to an external.
        if (current == kNoSegment || a > 2) return Fail(bad);
        Item item{offset, c, 0, size, uint8_t(a), sel_index, sel_count};
        if (a == 1) {
          // Zero is refused before the - 1 below, which would otherwise wrap to a huge index.
          if (b == 0 || b > seg_index.size()) return Fail(bad);
          item.target = uint16_t(seg_index[b - 1]);
        } else if (a == 2) {
          if (b == 0 || b > extern_index.size()) return Fail(bad);
          item.target = uint16_t(extern_index[b - 1]);
        }
        if (uint64_t(offset) + size > kImageSize) return Fail("\nError: image contains data past end of buffer\n");
        segments_[current].items.push_back(item);
        offset += size;
        // A selection holds for the next item only.
        sel_index = sel_count = 0;
        break;
      }
      case mco::kLinkCmd: {
        if (!r.Name(&name)) return Fail(bad);
        std::vector<mca::LinkEntry> entries;
        mca::LinkParse lp = mca::ParseLinkCommand(name, &entries);
        if (lp == mca::LinkParse::NotSegmentCommand) break;
        std::string badcmd = Printf("\nError: bad link command: %s\n", name.c_str());
        if (lp == mca::LinkParse::Malformed) return Fail(badcmd);
        for (const mca::LinkEntry& e : entries) {
          // The name is looked up among this module's segments only, so the segment block must
          // come before the command. The first segment of that name takes the bounds.
          auto it = std::find_if(seg_index.begin(), seg_index.end(),
                                 [&](size_t g) { return segments_[g].name == e.segment; });
          if (it == seg_index.end()) return Fail(badcmd);
          SegmentRec& seg = segments_[*it];
          if (e.has_low) seg.has_low = true, seg.low = e.low;
          if (e.has_high) seg.has_high = true, seg.high = e.high;
          if (e.has_page) seg.has_page = true, seg.page = e.page;
        }
        break;
      }
      case mco::kPublic:
        if (!r.U16(&a) || !r.U32(&b) || !r.Name(&name)) return Fail(bad);
        // Segment number 0 is valid here and means a constant, which Place resolves before any
        // segment.
        if (a > seg_index.size()) return Fail(bad);
        publics_.push_back({name, a ? seg_index[a - 1] : kNoSegment, b});
        break;
      // The blocks from here to kSizeClass add nothing to the link, but their exact length must be
      // skipped or the next id would be read from the middle of one.
      case mco::kZeros:
        if (!r.Skip(3)) return Fail(bad);
        break;
      case mco::kType:
        if (!r.Skip(16)) return Fail(bad);
        break;
      case mco::kSymbol:
        if (!r.Skip(15) || !r.Name(&name)) return Fail(bad);
        break;
      case mco::kSizeClass:
        if (!r.Skip(1)) return Fail(bad);
        break;
      case mco::kEndModule: {
        uint32_t next;
        if (!r.U8(&next)) return Fail(bad);
        if (next == mco::kModule)
          return Fail(Printf("\nError: IMAGESMITH does not support files with more than one module: %s\n", file));
        if (next != mco::kEndFile) return Fail(bad);
        Map(Printf("Number of Segments = %d\n", int(seg_index.size())));
        for (size_t i = 0; i < seg_index.size(); ++i) {
          const SegmentRec& s = segments_[seg_index[i]];
          std::string line = Printf("%3d size = %6d  align = %d  type = %d  allocation = %d  name = %s", int(i + 1),
                                    int(s.size), int(s.align), int(s.kind), int(s.cls), s.name.c_str());
          if (s.has_low) line += Printf(", >= %06XH ", s.low);
          if (s.has_high) line += Printf(", <= %06XH ", s.high);
          if (s.has_page) line += Printf(", page size = %06XH", s.page);
          Map(line + "\n");
        }
        if (fix_at_pointer && !seg_index.empty() && segments_[seg_index[0]].kind == 2) {
          SegmentRec& s = segments_[seg_index[0]];
          s.fixed = true;
          s.address = pointer;
        }
        // Runs after the pinning above, since it looks at the fixed flag.
        for (size_t g : seg_index)
          if (segments_[g].kind == 1 || segments_[g].fixed) fixed_order_.push_back(g);
        return true;
      }
      default:
        return Fail(Printf("\nError: unsupported block id (%02X hex) in file %s\n", id, file));
    }
  }
}

// Finds the lowest aligned address from start whose whole range is free and ends no later than
// limit. The size must not be zero, or e + s - 1 would wrap at address 0; Fit deals with empty
// segments beforehand.
bool Linker::FitUp(const SegmentRec& seg, uint32_t start, uint32_t limit, uint32_t* at) const {
  uint64_t a = uint64_t(1) << seg.align, s = seg.size;
  uint64_t e = AlignUp(start, a);
  while (e + s - 1 <= limit) {
    if (seg.has_page) {
      uint64_t page_end = (e / seg.page + 1) * seg.page;
      // A segment may not cross a page boundary. With pages of 100h and size 20h, address F0h
      // would end at 10Fh, so the search moves to 100h.
      if (e + s > page_end) {
        if (s > seg.page) return false;
        e = AlignUp(page_end, a);
        continue;
      }
    }
    const uint8_t* p = occupied_.data();
    const uint8_t* taken = FirstTaken(p + e, p + e + s);
    if (taken == p + e + s) {
      *at = uint32_t(e);
      return true;
    }
    // Skips the whole taken run instead of trying each address. With 16-byte alignment and 20h to
    // 2Ah taken, the next free address is 2Bh and the search goes on at 30h.
    const void* free = std::memchr(taken, kFree, size_t(p + kImageSize - taken));
    if (!free) return false;
    e = AlignUp(uint64_t(static_cast<const uint8_t*>(free) - p), a);
  }
  return false;
}

// Finds the highest fitting address whose last byte is no later than top. The arithmetic is signed
// so that running below address 0 shows as a negative number.
bool Linker::FitDown(const SegmentRec& seg, uint32_t top, uint32_t* at) const {
  int64_t a = int64_t(1) << seg.align, s = seg.size;
  if (s > int64_t(top) + 1) return false;
  int64_t e = (int64_t(top) - s + 1) / a * a;
  while (e >= 0) {
    if (seg.has_page) {
      int64_t boundary = (e + s - 1) / seg.page * seg.page;
      // boundary is the start of the page holding the last byte. With pages of 100h, size 20h and
      // e at F0h it is 100h, so the segment moves down to E0h and ends just below it.
      if (boundary > e) {
        if (boundary < s) return false;
        e = (boundary - s) / a * a;
        continue;
      }
    }
    int64_t t = e + s - 1;
    while (t >= e && occupied_[size_t(t)] == kFree) --t;
    if (t < e) {
      *at = uint32_t(e);
      return true;
    }
    // No window holding a taken byte fits: end below the whole taken run.
    while (t >= 0 && occupied_[size_t(t)] != kFree) --t;
    // Here t is the highest free address below the run, so t + 1 bytes at most are left.
    if (t + 1 < s) return false;
    e = (t - s + 1) / a * a;
  }
  return false;
}

// A segment with only an upper bound is placed as high as possible, others as low as possible.
// Without enforce the upper bound is a preference, and a segment that fails under it is tried
// again from address 0 up to the cap.
bool Linker::Fit(SegmentRec& seg, uint32_t* at) {
  if (seg.size == 0) {
    *at = 0;
    return true;
  }
  // Class 1 stays in the first 20000h addresses whether or not enforce is set.
  uint32_t cap = seg.cls == 1 ? 0x1FFFF : kImageSize - 1;
  std::string fail = Printf("\nError: unable to fit segment %s of module %s\n", seg.name.c_str(), seg.file.c_str());
  if (seg.has_high && !seg.has_low) {
    if (FitDown(seg, std::min(seg.high, cap), at)) return true;
    if (enforce) return Fail(fail);
  }
  uint32_t start = seg.has_low ? seg.low : 0;
  uint32_t limit = enforce && seg.has_high ? std::min(seg.high, cap) : cap;
  if (start <= limit && FitUp(seg, start, limit, at)) return true;
  return Fail(fail);
}

bool Linker::WriteSegment(size_t index) {
  SegmentRec& seg = segments_[index];
  // Items of an absolute segment already carry full addresses, so nothing is added.
  uint32_t base = seg.kind == 1 ? 0 : seg.address;
  Map(Printf("\nPlacing segment %s at address %08X\n", seg.name.c_str(), base));
  for (const Item& it : seg.items) {
    uint64_t address = uint64_t(base) + it.offset;
    if (address + it.size > kImageSize) return Fail("\nError: image contains data past end of buffer\n");
    if (!Store(uint32_t(address), it.size, it.value, it.sel_index, it.sel_count, true, "Collision at %08X\n", kPlaced))
      return false;
    // The fixup keeps the value from before the selection, so that the address is added first and
    // Store selects from the sum. It waits in the target's list because the target may not have an
    // address yet.
    Fixup f{uint32_t(address), it.value, it.size, it.sel_index, it.sel_count};
    if (it.reloc == 1) segments_[it.target].fixups.push_back(f);
    if (it.reloc == 2) externs_[it.target].fixups.push_back(f);
  }
  seg.placed = true;
  for (const PublicRec& p : publics_) {
    if (p.segment != index) continue;
    // With base 2000h and offset 34h the public's value is 2034h, and every external of that name
    // in any module receives it.
    uint32_t value = base + p.offset;
    Map(Printf("PUBLIC %s value = %08X in segment %s\n", p.name.c_str(), value, seg.name.c_str()));
    auto it = externs_by_name_.find(p.name);
    if (it == externs_by_name_.end()) continue;
    for (size_t e : it->second) externs_[e].value = value, externs_[e].defined = true;
  }
  return true;
}

// Absolute and pinned segments go first because they cannot move, and the others are fitted around
// them. Fixups come last, when each segment has its address and its publics are known.
bool Linker::Place() {
  Map("\n\n");
  // Publics outside any segment are constants: they define their externals from the start.
  for (const PublicRec& p : publics_) {
    if (p.segment != kNoSegment) continue;
    auto it = externs_by_name_.find(p.name);
    if (it == externs_by_name_.end()) continue;
    for (size_t e : it->second) externs_[e].value = p.offset, externs_[e].defined = true;
  }
  for (size_t g : fixed_order_)
    if (!WriteSegment(g)) return false;
  // Segments with an upper bound are fitted first, while more space is free.
  for (bool with_high : {true, false}) {
    for (;;) {
      size_t best = kNoSegment;
      for (size_t i = 0; i < segments_.size(); ++i) {
        const SegmentRec& s = segments_[i];
        if (s.kind != 2 || s.fixed || s.placed || s.has_high != with_high) continue;
        // Takes the largest segment first and, among equals, the one read last: sizes 10, 30, 30
        // are placed in the order third, second, first.
        if (best == kNoSegment || s.size >= segments_[best].size) best = i;
      }
      if (best == kNoSegment) break;
      uint32_t at;
      if (!Fit(segments_[best], &at)) return false;
      segments_[best].address = at;
      if (!WriteSegment(best)) return false;
    }
  }
  for (const SegmentRec& s : segments_) {
    // Values relative to an absolute segment were complete when first stored, so they need no
    // second pass.
    if (s.fixups.empty() || s.kind != 2) continue;
    if (!s.placed) return Fail(Printf("\nError: did not place segment %s of file %s\n", s.name.c_str(), s.file.c_str()));
    for (const Fixup& f : s.fixups) Store(f.address, f.size, f.value + s.address, f.sel_index, f.sel_count, false, "", 0);
  }
  for (const ExternRec& e : externs_) {
    // An undefined external is an error only if some item refers to it.
    if (e.fixups.empty()) continue;
    if (!e.defined) return Fail(Printf("\nError: external symbol %s is undefined.\n", e.name.c_str()));
    for (const Fixup& f : e.fixups) Store(f.address, f.size, f.value + e.value, f.sel_index, f.sel_count, false, "", 0);
  }
  uint32_t last = 0;
  LastAddress(&last);
  Map(Printf("\n%d collisions\n", collisions_));
  Map(Printf("\nlast address = %08X\n", last));
  return true;
}

bool Linker::LastAddress(uint32_t* last) const {
  const uint8_t* p = occupied_.data();
  const uint8_t* end = LastTakenEnd(p, p + kImageSize);
  *last = end == p ? 0 : uint32_t(end - p - 1);
  return end != p;
}

namespace {

bool WriteOut(const std::string& path, const std::string& bytes, std::string* error) {
  FILE* f = tc::OpenFile(path.c_str(), "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered data may reach the disk only at fclose, so its result counts as part of the write.
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) {
    if (f) tc::RemovePartialOutput(path);
    *error = Printf("\nError: unable to create output file %s\n", path.c_str());
  }
  return ok;
}

}  // namespace

bool Linker::WriteBinary(const std::string& path) {
  uint32_t last;
  if (!LastAddress(&last)) return true;  // nothing taken, nothing written
  // last is inclusive, hence the + 1. The file starts at address 0, and gaps come out as FF.
  return WriteOut(path, std::string(image_.begin(), image_.begin() + last + 1), &error);
}

bool Linker::WriteHex(const std::string& path) {
  std::string out;
  uint32_t upper = 0;
  char rec[64];
  uint32_t a = 0;
  while (a < kImageSize) {
    if (!occupied_[a]) {
      ++a;
      continue;
    }
    uint32_t end = a;
    // A data record holds only 16 address bits, so a run is cut at each 64K boundary. A run from
    // 1FFF8h stops at 20000h and goes on there as a new one.
    uint32_t page_end = (a & ~0xFFFFu) + 0x10000;
    while (end < page_end && occupied_[end]) ++end;
    for (uint32_t r = a; r < end; r += 16) {
      uint32_t n = std::min<uint32_t>(16, end - r);
      // upper starts at 0, so data in the first 64K needs no address record. For upper 1 the sum
      // is 2 + 4 + 0 + 1 = 7, and the record is :020000040001F9.
      if (r >> 16 != upper) {
        upper = r >> 16;
        unsigned sum = 2 + 4 + (upper >> 8) + (upper & 0xFF);
        std::snprintf(rec, sizeof rec, ":02000004%04X%02X\n", upper, (0x100 - (sum & 0xFF)) & 0xFF);
        out += rec;
      }
      unsigned sum = n + ((r >> 8) & 0xFF) + (r & 0xFF);
      out += ':';
      PutHex(&out, n);
      PutHex(&out, (r >> 8) & 0xFF);
      PutHex(&out, r & 0xFF);
      out += "00";
      for (uint32_t i = 0; i < n; ++i) {
        PutHex(&out, image_[r + i]);
        sum += image_[r + i];
      }
      // The checksum makes all bytes of the record add up to 0 modulo 256. One byte 41h at 0100h
      // sums to 43h, so BDh follows.
      PutHex(&out, (0x100 - (sum & 0xFF)) & 0xFF);
      out += '\n';
    }
    a = end;
  }
  out += ":00000001FF\n";
  return WriteOut(path, out, &error);
}

}  // namespace imagesmith
