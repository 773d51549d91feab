// The custom-data build: collect headers, write the data-table source, assemble,
// link, cut the data region out of the linked image, write the binary, header and HEX.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "custpack.h"
#include "process/process.h"
#include "toolscommon/format.h"
#include "toolscommon/paths.h"

namespace custpack {

namespace {

using tc::Format;

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

std::string Trim(const std::string& s, const char* left, const char* right) {
  size_t b = s.find_first_not_of(left);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(right);
  return e < b ? "" : s.substr(b, e - b + 1);
}

/// `WriteByteRows`: a length byte and the label's bytes as one .dcb row.
std::string LabelRow(const std::string& label) {
  std::string row = Format(".dcb %d ", int(label.size()));
  for (unsigned char c : label) row += Format(",%u", unsigned(c));
  return row + "\n\n";
}

}  // namespace

int CollectHeader(const std::string& path, Collected* c) {
  std::ifstream in;
  if (!OpenInputFile(tc::NativePath(path), &in)) return ReportError(9, path.c_str());
  return CollectHeader(in, path, c);
}

int CollectHeader(std::istream& in, const std::string& path, Collected* c) {
  std::string line, sound_table;
  int grammar = -1;  // index into c->grammars of this file's current grammar
  while (std::getline(in, line)) {
    line = Trim(line, " \t\r\n\v\f", " \t\r\n\v\f");
    if (StartsWith(line, "extern far cdata ")) {
      std::string sym = line.substr(17);
      sym.erase(sym.find_last_not_of("; \t") + 1);
      if (StartsWith(sym, "SNDTBL_")) {
        sound_table = sym;
        c->sound_tables.push_back(sym);
        c->descriptor_rows += ".extrn (const) " + sym + "\n\t.dcd " + sym + "\n\n" + LabelRow(EncodeModuleLabel(sym.substr(7)));
        c->header += "\n// SoundTable: " + sym + "\n";
      } else if (StartsWith(sym, "gsearch_")) {
        std::string name = sym.substr(8);
        bool command = StartsWith(name, "comm_"), trigger = StartsWith(name, "trig_");
        if (!command && !trigger) return ReportError(10, path.c_str());
        c->searches.push_back(sym);
        c->grammars.push_back({name, trigger, ""});
        grammar = int(c->grammars.size()) - 1;
        c->header += "\n// Grammar: " + name + "\n";
      } else if (StartsWith(sym, "nn_")) {
        c->models.push_back(sym);
      }
    } else if (StartsWith(line, "#define SND_")) {
      if (sound_table.empty()) return ReportError(10, path.c_str());
      c->header += line + "\n";
    } else if (StartsWith(line, "#define G_")) {
      if (grammar < 0) return ReportError(10, path.c_str());
      const std::string& name = c->grammars[size_t(grammar)].name;
      std::string rest = line.substr(10);
      // The grammar's name, one separator, then the word.
      if (rest.compare(0, name.size(), name) != 0 || rest.size() <= name.size() + 1) return ReportError(10, path.c_str());
      rest = rest.substr(name.size() + 1);
      size_t end = rest.find_first_of(" \t");
      std::string word = rest.substr(0, end);
      std::string text = end == std::string::npos ? "" : Trim(rest.substr(end), " \t(", " \t)");
      int value = std::atoi(text.c_str());
      if (word == "nota") {
        c->notas.push_back(value);
      } else if (value > 0) {
        int word_set = 3 + int(c->models.size());
        c->header += Format("#define WS%d_%-32s %d\n", word_set, word.c_str(), value - 1);
        c->grammars[size_t(grammar)].labels += LabelRow(EncodeModuleLabel(word));
      }
    }
  }
  return 0;
}

namespace {

/// One block of the directory: an entry per item, padded to the full count.
int Block(std::string* src, const std::vector<std::string>& entries, const char* pad) {
  if (int(entries.size()) > kMaxGrammars) return ReportError(12, int(entries.size()), kMaxGrammars);
  for (const std::string& e : entries) *src += e;
  for (size_t i = entries.size(); i < size_t(kMaxGrammars); ++i) *src += pad;
  *src += "\n";
  return 0;
}

/// The grammar directory (and the end of the source). 0, or the error reported.
int Directory(const Collected& c, uint32_t data_address, std::string* src) {
  *src += Format(".aseg GRAMMAR_DATA, const\n.org %06Xh\n\n", data_address + 0x30);
  int count = int(c.models.size());
  if (count == 0) {
    *src += "\t.dcw 0FFFFh, 0\n\n";
  } else {
    *src += Format("\t.dcw %05Xh\n\n", unsigned(count));
    // Each block is padded by its own count, so a missing model or network never
    // moves the blocks after it.
    std::vector<std::string> models, searches, notas, kinds, lists;
    for (const std::string& m : c.models) models.push_back(".extrn (const) " + m + "\n\t.dcd " + m + "\n");
    for (const std::string& s : c.searches) searches.push_back(".extrn (const) " + s + "\n\t.dcd " + s + "\n");
    for (int v : c.notas) notas.push_back(Format("\t.dcb %03Xh\n", unsigned(v)));
    for (const Grammar& g : c.grammars) {
      kinds.push_back(g.trigger ? "\t.dcb 010h\n" : "\t.dcb 0\n");
      lists.push_back("\t.dcd labels_" + g.name + "\n");
    }
    if (int e = Block(src, models, "\t.dcd 0FFFFFFFFh\n")) return e;
    if (int e = Block(src, searches, "\t.dcd 0FFFFFFFFh\n")) return e;
    if (int e = Block(src, notas, "\t.dcb 0FFh\n")) return e;
    if (int e = Block(src, kinds, "\t.dcb 0FFh\n")) return e;
    if (int e = Block(src, lists, "\t.dcd 0FFFFFFFFh\n")) return e;
    for (const Grammar& g : c.grammars) *src += "\nlabels_" + g.name + ":\n" + g.labels;
    *src += "\n";
  }
  *src += ".end\n";
  return 0;
}

/// Whether `path` exists, with its last-write time.
bool FindFileInfo(const std::string& path, struct timespec* written) {
  struct stat st;
  if (stat(tc::NativePath(path).c_str(), &st) != 0) return false;
  *written = st.st_mtim;
  return true;
}

/// True when `newer` exists and was written no earlier than `older`, which exists.
bool AtLeastAsNew(const std::string& newer, const std::string& older) {
  struct timespec a, b;
  if (!FindFileInfo(newer, &a) || !FindFileInfo(older, &b)) return false;
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

/// `RunToolCommand`: runs a tool with its output discarded and waits for it. Its
/// status is not read: the output files' times tell whether it did its work.
void RunToolCommand(const std::vector<std::string>& argv) {
  std::fflush(nullptr);
  plat::proc::Process p;
  plat::proc::StartOptions opts;
  opts.stdoutTo = plat::proc::Output::Discard;
  opts.stderrTo = plat::proc::Output::Discard;
  std::string err;
  if (p.Start(argv, opts, &err)) p.Wait();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string EncodeModuleLabel(const std::string& name) {
  std::string out;
  for (char ch : name) {
    bool digit = ch >= '0' && ch <= '9';
    if (out.size() > (digit ? 29u : 30u)) break;
    if (digit) {
      out += '^';
      out += char('A' + (ch - '0'));
    } else {
      out += ch;
    }
  }
  return out;
}

int ReadHexImage(const std::string& hex_path, uint32_t data_address, std::vector<uint8_t>* used) {
  std::ifstream in(tc::NativePath(hex_path), std::ios::binary);
  if (!in) return ReportError(15, hex_path.c_str());
  // Erased module memory reads 0xFF, so bytes no record covers are 0xFF too.
  std::vector<uint8_t> image(size_t((kDataMemoryEnd - data_address) & ~3u), 0xFF);
  size_t used_length = 0;
  uint32_t running = 0;
  bool contiguous = true;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Strict: a colon, then two hex digits per byte and nothing else.
    if (line.size() < 11 || line[0] != ':' || (line.size() - 1) % 2 != 0) return ReportError(18, hex_path.c_str());
    std::vector<uint8_t> b;
    for (size_t i = 1; i < line.size(); i += 2) {
      int hi = HexDigit(line[i]), lo = HexDigit(line[i + 1]);
      if (hi < 0 || lo < 0) return ReportError(18, hex_path.c_str());
      b.push_back(uint8_t(hi << 4 | lo));
    }
    size_t count = b[0];
    if (b.size() != count + 5) return ReportError(18, hex_path.c_str());
    unsigned sum = 0;
    for (uint8_t v : b) sum += v;
    if (sum & 0xFF) return ReportError(19, hex_path.c_str());
    unsigned type = b[3];
    uint32_t field = uint32_t(b[1]) << 8 | b[2];
    if (type == 4) {
      if (count == 2 && field == 0) running = (uint32_t(b[4]) << 8 | b[5]) << 16 | (running & 0xFFFF);
      continue;
    }
    if (type != 0) continue;
    // Every data record sets the running address to its own; only a copied record
    // moves it past itself. The linker writes the excluded low range as 0xFF records,
    // so in practice the contiguous flag clears at the second record, and from then
    // on only records that carry data other than 0xFF are copied.
    uint32_t address = (running & 0xFFFF0000u) | field;
    if (address != running) contiguous = false;
    running = address;
    bool all_ff = std::all_of(b.begin() + 4, b.end() - 1, [](uint8_t v) { return v == 0xFF; });
    if (address < data_address || (!contiguous && all_ff)) continue;
    if (address >= kDataMemoryEnd) return ReportError(20, hex_path.c_str());
    size_t offset = address - data_address;
    if (offset + count > image.size()) return ReportError(20, hex_path.c_str());
    std::copy(b.begin() + 4, b.end() - 1, image.begin() + std::ptrdiff_t(offset));
    running = address + uint32_t(count);
    used_length = std::max(used_length, offset + count);
  }
  image.resize(used_length);
  *used = std::move(image);
  return 0;
}

int BuildCustomData(const std::string& prefix_in, uint32_t data_address, const std::vector<std::string>& inputs,
                    const std::string& tool_folder) {
  Collected c;
  for (const std::string& input : inputs) {
    if (EndsWithNoCase(input, ".mco")) {
      c.modules.push_back(input);
    } else if (EndsWithNoCase(input, ".h")) {
      if (int e = CollectHeader(input, &c)) return e;
    } else {
      return ReportError(8, input.c_str());
    }
  }
  std::string src = Format(".aseg SNDTABLE_DATA, const\n.org %06Xh\n\n", data_address) + c.descriptor_rows;
  if (c.sound_tables.empty()) src += "\t.dcd 0FFFFFFFFh, 0\n\n";
  if (int(c.models.size()) > kMaxGrammars) return ReportError(12, int(c.models.size()), kMaxGrammars);
  if (int e = Directory(c, data_address, &src)) return e;
  if ((c.sound_tables.empty() && c.models.empty()) || c.modules.empty()) return ReportError(11);

  const std::string prefix = prefix_in.empty() ? "wavetable" : prefix_in;
  const std::string mca = prefix + ".mca", mco = prefix + ".mco", map = prefix + ".map", bin = prefix + ".bin",
                    hex = prefix + ".hex", header = prefix + ".h";
  const std::string tools = tc::NativePath(tool_folder) + "/bin/";
  if (!tc::WriteWholeFile(mca, src)) return ReportError(13, mca.c_str());

  RunToolCommand({tools + "asmolder", tc::NativePath(mca)});
  if (!AtLeastAsNew(mco, mca)) return ReportError(14, mco.c_str());

  // From the link on, a failed build leaves none of the deliverables behind: a
  // linked image that was never cut down must not pass for the custom data.
  auto fail = [&](int e) {
    for (const std::string& f : {bin, hex, header}) tc::RemovePartialOutput(f);
    return e;
  };
  std::vector<std::string> link = {tools + "imagesmith", "-m", tc::NativePath(map), "-x",
                                   Format("0:%06Xh", data_address - 1), "-x",
                                   Format("%06Xh:%06Xh", kDataMemoryEnd, 0xFFFFFu), "-r", tc::NativePath(mco)};
  for (const std::string& m : c.modules) {
    link.push_back("-r");
    link.push_back(tc::NativePath(m));
  }
  for (const std::string& a : {std::string("-b"), tc::NativePath(bin), std::string("-h"), tc::NativePath(hex)})
    link.push_back(a);
  RunToolCommand(link);
  if (!AtLeastAsNew(hex, mco)) return fail(ReportError(14, hex.c_str()));

  std::vector<uint8_t> region;
  if (int e = ReadHexImage(hex, data_address, &region)) return fail(e);
  if (!tc::WriteWholeFile(bin, std::string(region.begin(), region.end()))) return fail(ReportError(13, bin.c_str()));
  if (!tc::WriteWholeFile(header, c.header)) return fail(ReportError(13, header.c_str()));

  RunToolCommand({tools + "imagesmith", "-p", Format("%06Xh", data_address), "-i", tc::NativePath(bin), "-h",
                  tc::NativePath(hex)});
  if (!AtLeastAsNew(hex, bin)) return fail(ReportError(14, hex.c_str()));
  return 0;
}

}  // namespace custpack
