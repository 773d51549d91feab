// custpack: builds a voice module's custom data (descriptor, grammar directory,
// linked data image, binary, header and HEX) from generated headers and modules.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace custpack {

/// Where the custom data starts when -d is not given.
constexpr uint32_t kDefaultDataAddress = 0x2C000;
/// First address past the module's data memory.
constexpr uint32_t kDataMemoryEnd = 0x80000;
/// Entries of every block of the grammar directory.
constexpr int kMaxGrammars = 28;

/// Prints message `number` of the error table, filled with the values that follow,
/// on standard error and returns the number (the exit status); -1 for an unknown one.
int ReportError(int number, ...);

/// What the command line asks for.
struct Request {
  std::string prefix;                          ///< empty: "wavetable"
  uint32_t data_address = kDefaultDataAddress;
  std::vector<std::string> inputs;             ///< after wildcard expansion, in order
};

/// The installation folder whose bin folder holds asmolder and imagesmith: the
/// machine-wide "folder" value of the builder's key (newer edition first), else the
/// folder above `self` when `self` lies in a "bin" folder holding both tools.
bool FindToolFolder(const std::string& self, std::string* folder);

/// The argument list: `argv` with every "@file" replaced, in its place, by the tokens
/// of that response file. -1 on success, else the index of the "@" argument whose file
/// could not be opened.
int ReadResponseFile(std::vector<std::string>* list, int argc, char** argv);

/// Tokens of one response-file line.
std::vector<std::string> SplitResponseLine(const std::string& line);

/// Opens a file the builder reads; false for one that cannot be opened or is a folder
/// (which opens, and reads as an empty file).
bool OpenInputFile(const std::string& path, std::ifstream* in);

/// Options and file arguments of `list` (its first entry, the program, skipped).
/// 0, or the error number already reported.
int ParseArguments(const std::vector<std::string>& list, Request* request);

/// `EncodeModuleLabel`: a name in the module's label form, at most 31 characters.
std::string EncodeModuleLabel(const std::string& name);

/// One grammar of the directory, in input order.
struct Grammar {
  std::string name;  ///< without "gsearch_"
  bool trigger = false;
  std::string labels;  ///< its label rows
};

/// What the headers hold, over all inputs.
struct Collected {
  std::vector<std::string> sound_tables;  ///< full symbols
  std::string descriptor_rows;            ///< entries and label rows of the sound tables
  std::vector<std::string> models, searches;
  std::vector<int> notas;
  std::vector<Grammar> grammars;
  std::vector<std::string> modules;
  std::string header;  ///< the output header text
};

/// Adds what the generated header at `path` declares to `c`. 0, or the error number
/// already reported.
int CollectHeader(const std::string& path, Collected* c);
/// The same for a header already open; `path` names it in messages.
int CollectHeader(std::istream& in, const std::string& path, Collected* c);

/// The custom-data build. 0, or the error number already reported.
int BuildCustomData(const std::string& prefix, uint32_t data_address, const std::vector<std::string>& inputs,
                    const std::string& tool_folder);

/// Data bytes of a linked HEX text copied into the data image (0xFF where no record
/// put a byte), cut to the used length. 0, or the error number already reported.
int ReadHexImage(const std::string& hex_path, uint32_t data_address, std::vector<uint8_t>* used);

}  // namespace custpack
