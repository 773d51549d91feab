/*
 * Supplies the dialect's vocabulary from one table that is built on first use and not changed
 * afterwards. FindKeyword searches a sorted index whose entries point into that table, so callers
 * may keep the returned pointer. They test its flags to see what role a word may play and use its
 * id to choose the operation. Two small mappings turn segment class names into numbers and type
 * codes into size classes.
 */
#include "keywords.h"

#include <algorithm>
#include <string>
#include <utility>

#include "lex.h"

namespace mca {

namespace {

constexpr uint16_t D = kDirective, L = kAcceptsLabel;

// Fields follow Keyword: name, id, flags, size, type, size_class, module_kind. Names must be
// uppercase, with their dot, or FindKeyword can't match them. Constants carry their value in the
// type column: .INT is 8, the same code that .DCI and .EXTRNI use. Both .ENDSEG rows have equal
// fields, so lookup gives the same answer for either.
std::vector<Keyword> MakeTable() {
  return {
      {".ASEG", kOpAseg, D, 0, 0, 0, 0},
      {".RSEG", kOpRseg, D, 0, 0, 0, 0},
      {".ENDSEG", kOpEndseg, D, 0, 0, 0, 0},
      {".PMODULE", kOpPmodule, D | kModuleKw, 0, 0, 0, 1},
      {".LMODULE", kOpLmodule, D | kModuleKw, 0, 0, 0, 2},
      {".LMODULE2", kOpLmodule2, D | kModuleKw, 0, 0, 0, 3},
      {".ENDSEG", kOpEndseg, D, 0, 0, 0, 0},
      {".ENDMOD", kOpEndmod, D, 0, 0, 0, 0},
      {".END", kOpEnd, D, 0, 0, 0, 0},
      {".PUBLIC", kOpPublic, D, 0, 0, 0, 0},
      {".TYPE", kOpType, D, 0, 0, 0, 0},
      {".LNKCMD", kOpLnkcmd, D, 0, 0, 0, 0},
      {".LSTOUT", kOpLstout, D, 0, 0, 0, 0},
      {".ALIGN", kOpAlign, D, 0, 0, 0, 0},
      {".IF", kOpIf, D, 0, 0, 0, 0},
      {".ELSE", kOpElse, D, 0, 0, 0, 0},
      {".ENDIF", kOpEndif, D, 0, 0, 0, 0},
      {".REPT", kOpRept, D, 0, 0, 0, 0},
      {".ENDMAC", kOpEndmac, D, 0, 0, 0, 0},
      {".ORG", kOpOrg, D | L, 0, 0, 0, 0},
      {".NOCHECK", kOpConstant, kConstant, 0, 1, 0, 0},
      {".VOID", kOpConstant, kConstant, 0, 2, 0, 0},
      {".CHAR", kOpConstant, kConstant, 0, 4, 0, 0},
      {".UCHAR", kOpConstant, kConstant, 0, 5, 0, 0},
      {".INT", kOpConstant, kConstant, 0, 8, 0, 0},
      {".UINT", kOpConstant, kConstant, 0, 9, 0, 0},
      {".LONG", kOpConstant, kConstant, 0, 10, 0, 0},
      {".ULONG", kOpConstant, kConstant, 0, 11, 0, 0},
      {".FLOAT", kOpConstant, kConstant, 0, 12, 0, 0},
      {".TRUE", kOpConstant, kConstant, 0, -1, 0, 0},
      {".FALSE", kOpConstant, kConstant, 0, 0, 0, 0},
      {".EXTRN", 37, D | kExternKw, 0, 0, 0, 0},
      {".EXTRNB", 39, D | kExternKw, 0, 5, 2, 0},
      {".EXTRNC", 42, D | kExternKw, 0, 4, 2, 0},
      {".EXTRND", 41, D | kExternKw, 0, 11, 8, 0},
      {".EXTRNI", 43, D | kExternKw, 0, 8, 4, 0},
      {".EXTRNL", 45, D | kExternKw, 0, 10, 8, 0},
      {".EXTRNN", kOpExtrnN, D | kExternKw, 0, 0, 0, 0},
      {".EXTRNP", 44, D | kExternKw, 0, 108, 5, 0},
      {".EXTRNR", 46, D | kExternKw, 0, 12, 8, 0},
      {".EXTRNW", 40, D | kExternKw, 0, 9, 4, 0},
      {".DB1", kOpDb1, D | L | kDataKw, 1, 0, 0, 0},
      {".DB2", kOpDb2, D | L | kDataKw, 2, 0, 0, 0},
      {".DB4", kOpDb4, D | L | kDataKw, 4, 0, 0, 0},
      {".DCB", kOpDcb, D | L | kDataKw, 1, 5, 0, 0},
      {".DCC", kOpDcc, D | L | kDataKw, 1, 4, 0, 0},
      {".DCD", kOpDcd, D | L | kDataKw, 4, 11, 0, 0},
      {".DCI", kOpDci, D | L | kDataKw, 2, 8, 0, 0},
      {".DCL", kOpDcl, D | L | kDataKw, 4, 10, 0, 0},
      {".DCR", kOpDcr, D | L | kDataKw, 4, 12, 0, 0},
      {".DCW", kOpDcw, D | L | kDataKw, 2, 9, 0, 0},
      {".DS", kOpDs, D | L | kStorageKw, 0, 0, 0, 0},
      {".DSB", 18, D | L | kStorageKw, 0, 5, 0, 0},
      {".DSC", 21, D | L | kStorageKw, 0, 4, 0, 0},
      {".DSD", 20, D | L | kStorageKw, 0, 11, 0, 0},
      {".DSI", 22, D | L | kStorageKw, 0, 8, 0, 0},
      {".DSL", 24, D | L | kStorageKw, 0, 10, 0, 0},
      {".DSP", 23, D | L | kStorageKw, 0, 108, 0, 0},
      {".DSR", 25, D | L | kStorageKw, 0, 12, 0, 0},
      {".DSW", 19, D | L | kStorageKw, 0, 9, 0, 0},
      {".SET", kOpSet, D | L, 0, 0, 0, 0},
      {".EQU", kOpEqu, D | L, 0, 0, 0, 0},
      {".INV", kOpInv, kUnaryOp, 0, 0, 0, 0},
      {".NOT", kOpNot, kUnaryOp, 0, 0, 0, 0},
      {".HWRD", kOpHwrd, kUnaryOp, 0, 0, 0, 0},
      {".LWRD", kOpLwrd, kUnaryOp, 0, 0, 0, 0},
      {".HIGH", kOpHigh, kUnaryOp, 0, 0, 0, 0},
      {".LOW", kOpLow, kUnaryOp, 0, 0, 0, 0},
      {".BYTE3", kOpByte3, kUnaryOp, 0, 0, 0, 0},
      {".BYTE4", kOpByte4, kUnaryOp, 0, 0, 0, 0},
      {".DEFINED", kOpDefined, kUnaryOp, 0, 0, 0, 0},
      {".EQ", kOpEq, kBinaryOp, 0, 0, 0, 0},
      {".NE", kOpNe, kBinaryOp, 0, 0, 0, 0},
  };
}

}  // namespace

// The local static is initialized once, even with several threads, and the const vector keeps its
// elements at fixed addresses.
const std::vector<Keyword>& Keywords() {
  static const std::vector<Keyword> table = MakeTable();
  return table;
}

// Upper-cases the name into a stack buffer, so a lookup allocates nothing once the index exists;
// ".org" and ".ORG" find the same entry.
const Keyword* FindKeyword(std::string_view dotted) {
  // Sorted by name for a binary search; the first of a doubled name stays.
  static const std::vector<std::pair<std::string_view, const Keyword*>> index = [] {
    std::vector<std::pair<std::string_view, const Keyword*>> v;
    for (const Keyword& k : Keywords()) v.emplace_back(k.name, &k);
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return v;
  }();
  // The limit protects the 16-byte buffer; the longest name, .LMODULE2, has 9 characters, so no
  // keyword is lost.
  if (dotted.size() > 12) return nullptr;
  char buf[16];
  for (size_t i = 0; i < dotted.size(); ++i) {
    char c = dotted[i];
    buf[i] = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  }
  std::string_view key(buf, dotted.size());
  auto it = std::lower_bound(index.begin(), index.end(), key,
                             [](const auto& entry, std::string_view k) { return entry.first < k; });
  // lower_bound gives the first entry not less than the key: ".DB3" lands on ".DB4", and the
  // comparison rejects it.
  return it != index.end() && it->first == key ? it->second : nullptr;
}

int SegmentClass(std::string_view name) {
  static const char* const names[] = {"CODE", "DATA", "REG", "BNKREG", "YDATA", "CONST"};
  // The bound must match the number of names, and their order fixes the class numbers: "data"
  // matches index 1 and returns 2.
  for (int i = 0; i < 6; ++i)
    if (EqualNoCase(name, names[i])) return i + 1;
  return 0;
}

// The test for 108 must come first, or it would fall into the group from 10 up and give 8. Type 9
// gives 4 and type 5 gives 2, in step with the size_class column of .EXTRNW and .EXTRNB.
int SizeClassOfType(int type) {
  if (type == 108) return 5;
  if (type >= 10) return 8;
  if (type >= 8) return 4;
  if (type >= 4) return 2;
  return 0;
}

}  // namespace mca
