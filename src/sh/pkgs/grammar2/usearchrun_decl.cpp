// Container declarations of the runtime search and of the two small records its commands read.
#include <cstddef>

#include "asearch.h"
#include "usearchf.h"
#include "usearchrun.h"
#include "usearchv.h"

namespace {

// Shorthand for a plain number field: the element size and record name at the end stay zero and
// null, since only a field that points at other records needs them.
#define F(kind, rec, field, w2) {kind, offsetof(rec, field), w2, 0, 0, nullptr}

const Cntr_FieldDecl kSdet4Fields[] = {
    F(CNTR_INT, UsSdet4, start, 1),
    F(CNTR_INT, UsSdet4, end, 1),
    F(CNTR_INT, UsSdet4, rate, 1),
};
const Cntr_FieldDecl kSegmentFields[] = {
    F(CNTR_FLOAT, UsSegment, start, 1),
    F(CNTR_FLOAT, UsSegment, end, 1),
    F(CNTR_FLOAT, UsSegment, score, 1),
};
// The segments entry is written out in full because it is a pointer: it carries the size of one
// UsSegment and the type name "segment", which has to stay the same string as the name in
// kUsSegmentDecl.
const Cntr_FieldDecl kSegListFields[] = {
    F(CNTR_INT, UsSegList, count, 1),
    {CNTR_STRUCTP, offsetof(UsSegList, segments), 0, 0, sizeof(UsSegment), "segment"},
    F(CNTR_FLOAT, UsSegList, scale, 1),
};

}  // namespace

// Runtime searches point at their constant and descriptor: never serialised.
extern "C" const Cntr_Decl kUsSearchFV3Decl = {"usearch/searchfV3", "usearchf.h", sizeof(UsearchF), 0, nullptr,
                                               CNTR_NOSERIAL};
// The 3 is the number of entries in kSdet4Fields and is typed by hand, so adding or dropping a
// field means changing both. The same holds for the two declarations below.
extern "C" const Cntr_Decl kUsSdet4Decl = {"sdet4", "usearchrun.h", sizeof(UsSdet4), 3, kSdet4Fields, 0};
extern "C" const Cntr_Decl kUsSegmentDecl = {"segment", "usearchrun.h", sizeof(UsSegment), 3, kSegmentFields, 0};
extern "C" const Cntr_Decl kUsSegListDecl = {"seglist", "usearchrun.h", sizeof(UsSegList), 3, kSegListFields, 0};

CNTR_REGISTER_DECL(kUsSearchFV3Decl)
CNTR_REGISTER_DECL(kUsSdet4Decl)
CNTR_REGISTER_DECL(kUsSegmentDecl)
CNTR_REGISTER_DECL(kUsSegListDecl)

// The other three engines' runtimes point at their constants too.
extern "C" const Cntr_Decl kUsSearchVDecl = {"usearch/searchV", "usearchv.h", sizeof(UsearchV), 0, nullptr, CNTR_NOSERIAL};
// Shares the UsearchV record with "usearch/searchV" and "usearch/csearchfV3", so size and layout
// cannot tell the three apart; only the type name does, and updateall compares that string before
// it casts the data.
extern "C" const Cntr_Decl kUsCSearchVDecl = {"usearch/csearchV", "usearchv.h", sizeof(UsearchV), 0, nullptr,
                                              CNTR_NOSERIAL};
extern "C" const Cntr_Decl kUsCSearchFV3Decl = {"usearch/csearchfV3", "usearchv.h", sizeof(UsearchV), 0, nullptr,
                                                CNTR_NOSERIAL};
CNTR_REGISTER_DECL(kUsSearchVDecl)
CNTR_REGISTER_DECL(kUsCSearchVDecl)
CNTR_REGISTER_DECL(kUsCSearchFV3Decl)
extern "C" const Cntr_Decl kUsASearchDecl = {"usearch/asearch", "asearch.h", sizeof(Asearch), 0, nullptr, CNTR_NOSERIAL};
CNTR_REGISTER_DECL(kUsASearchDecl)
