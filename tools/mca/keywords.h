// The dialect's keyword table: directives, constants and keyword operators.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace mca {

/// What a keyword is; a keyword may carry several of these.
enum KeywordFlag : uint16_t {
  kDirective = 1,
  kAcceptsLabel = 2,
  kModuleKw = 4,
  kExternKw = 8,
  kDataKw = 16,
  kStorageKw = 32,
  kUnaryOp = 64,
  kBinaryOp = 128,
  kConstant = 256,
};

/// Operation numbers of the keywords and operator characters.
enum Op : int {
  kOpAlign = 3, kOpAseg = 4, kOpDb1 = 6, kOpDb2 = 7, kOpDb4 = 8, kOpDcb = 9, kOpDcw = 10,
  kOpDcd = 11, kOpDcc = 12, kOpDci = 13, kOpDcl = 14, kOpDcr = 15, kOpDs = 17,
  kOpElse = 27, kOpEnd = 28, kOpEndif = 30, kOpEndmac = 31, kOpEndmod = 32, kOpEndseg = 33,
  kOpEqu = 34, kOpExtrn = 37, kOpExtrnN = 47, kOpIf = 52, kOpLmodule = 64, kOpLmodule2 = 65,
  kOpLnkcmd = 66, kOpLstout = 70, kOpOrg = 76, kOpPmodule = 79, kOpPublic = 81, kOpRept = 84,
  kOpRseg = 85, kOpSet = 86, kOpType = 90,
  kOpSub = 93, kOpNeg = 94, kOpInv = 95, kOpAnd = 96, kOpMul = 97, kOpAdd = 101,
  kOpNe = 106, kOpEq = 107, kOpByte3 = 112, kOpByte4 = 113, kOpDefined = 115, kOpHigh = 120,
  kOpHwrd = 121, kOpLow = 124, kOpLwrd = 125, kOpNot = 127, kOpConstant = 167,
};

/// One keyword. `size` is the item size of data directives; `type` the type code
/// of data, storage and external directives (or the constant's value); `size_class`
/// that of externals; `module_kind` that of module directives.
struct Keyword {
  const char* name;
  int id;
  uint16_t flags;
  int size;
  int type;
  int size_class;
  int module_kind;
};

/// The 73 keywords, in the assembler's order.
const std::vector<Keyword>& Keywords();

/// A keyword by its dotted name, without regard to case; nullptr when none.
const Keyword* FindKeyword(std::string_view dotted);

/// Segment class by name (CODE 1 .. CONST 6), without regard to case; 0 when unknown.
int SegmentClass(std::string_view name);

/// Size class of a data directive's type code: 2 byte, 4 word, 8 long, 5 pointer, 0 none.
int SizeClassOfType(int type);

}  // namespace mca
