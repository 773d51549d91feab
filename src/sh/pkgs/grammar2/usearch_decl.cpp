// Container declarations of the grammar graph, the compiled search constants and the phone-sequence
// duration table.
#include <cstddef>

#include "cntr_decl.h"
#include "duration.h"
#include "grammar2.h"

namespace {

// For a pointer kind, w2 is the zero-based position, in the same table, of the field holding its
// element count; for a scalar it is 1. Inserting, removing or moving a row therefore shifts every
// later position, and each w2 that refers past that point has to be renumbered. The compiler
// cannot catch a stale index, because any integer fits.
#define F(kind, rec, field, w2) {kind, offsetof(rec, field), w2, 0, 0, nullptr}
// Arrays of records carry their count position in the fourth slot rather than the third, along
// with the element size and the declared name of the element type. That name must match the string
// given to DECL for the same record.
#define STRUCTS(rec, field, countField, sub, name) \
  {CNTR_STRUCTP, offsetof(rec, field), 0, countField, sizeof(sub), name}

// Counting from label as 0, nsucc is 6 and npred is 7, which is why succ and pred end in 6 and 7.
const Cntr_FieldDecl kNode2Fields[] = {
    F(CNTR_INT, GrNode, label, 1),   F(CNTR_FLOAT, GrNode, mindur, 1), F(CNTR_FLOAT, GrNode, maxdur, 1),
    F(CNTR_FLOAT, GrNode, score, 1), F(CNTR_SHORT, GrNode, flags, 1),  F(CNTR_INT, GrNode, extra, 1),
    F(CNTR_INT, GrNode, nsucc, 1),   F(CNTR_INT, GrNode, npred, 1),    F(CNTR_INTP, GrNode, succ, 6),
    F(CNTR_INTP, GrNode, pred, 7),
};
// The node array is sized by nnodes at position 0, and pool by poolLength at position 3, since the
// nodes row itself takes position 2.
const Cntr_FieldDecl kGraph2Fields[] = {
    F(CNTR_INT, GrGraph, nnodes, 1),
    F(CNTR_INT, GrGraph, name, 1),
    STRUCTS(GrGraph, nodes, 0, GrNode, "usearch/node2"),
    F(CNTR_INT, GrGraph, poolLength, 1),
    F(CNTR_CHARP, GrGraph, pool, 3),
};
// The graph is embedded by value, so the fourth slot is a literal count of one; it cannot be a
// position, as this table has only row 0.
const Cntr_FieldDecl kGraphFields[] = {
    {CNTR_STRUCT, offsetof(UsearchGraph, graph), 0, 1, sizeof(GrGraph), "usearch/graph2"},
};
// Both UsSearchC and UsSearchFC3 hold arrays of this record, so a layout change here affects both
// containers.
const Cntr_FieldDecl kAModelFields[] = {
    F(CNTR_CHAR, UsAModel, minframes, 1),
    F(CNTR_CHAR, UsAModel, maxframes, 1),
    F(CNTR_SHORT, UsAModel, unit, 1),
    F(CNTR_SHORT, UsAModel, score, 1),
};

// Models are counted by nmodels (0) and labelOffsets by nlabels (1). The offset table and the code
// are char arrays with separate lengths, at 8 and 9, so those lengths count bytes.
const Cntr_FieldDecl kSearchCFields[] = {
    F(CNTR_SHORT, UsSearchC, nmodels, 1),
    F(CNTR_SHORT, UsSearchC, nlabels, 1),
    STRUCTS(UsSearchC, models, 0, UsAModel, "usearch/amodel"),
    F(CNTR_INTP, UsSearchC, labelOffsets, 1),
    F(CNTR_INT, UsSearchC, labelPoolLength, 1),
    F(CNTR_CHARP, UsSearchC, labelPool, 4),
    F(CNTR_INT, UsSearchC, nnodes, 1),
    F(CNTR_INT, UsSearchC, nstates, 1),
    F(CNTR_INT, UsSearchC, offsetTableLength, 1),
    F(CNTR_INT, UsSearchC, codeLength, 1),
    F(CNTR_CHARP, UsSearchC, offsetTable, 8),
    F(CNTR_CHARP, UsSearchC, code, 9),
    F(CNTR_SHORT, UsSearchC, nstarts, 1),
    F(CNTR_SHORT, UsSearchC, nends, 1),
    F(CNTR_INTP, UsSearchC, starts, 12),
    F(CNTR_INTP, UsSearchC, ends, 13),
    F(CNTR_FLOAT, UsSearchC, framesize, 1),
    F(CNTR_INT, UsSearchC, crc, 1),
};

// Five arrays share lengths by position 6, nstates, or 8, narcs: modelOfState, nsucc, npred and
// arcStart have one entry per state, while arcs has one per arc. The lm array is counted by
// lmLength, the row just before it at 22.
const Cntr_FieldDecl kSearchFC3Fields[] = {
    F(CNTR_SHORT, UsSearchFC3, nmodels, 1),
    F(CNTR_SHORT, UsSearchFC3, nstarts, 1),
    F(CNTR_SHORT, UsSearchFC3, nends, 1),
    F(CNTR_SHORT, UsSearchFC3, nsymbols, 1),
    F(CNTR_SHORT, UsSearchFC3, nwords, 1),
    F(CNTR_SHORT, UsSearchFC3, inputLength, 1),
    F(CNTR_INT, UsSearchFC3, nstates, 1),
    F(CNTR_INT, UsSearchFC3, nback, 1),
    F(CNTR_INT, UsSearchFC3, narcs, 1),
    F(CNTR_INT, UsSearchFC3, symbolPoolLength, 1),
    F(CNTR_FLOAT, UsSearchFC3, framesize, 1),
    F(CNTR_INT, UsSearchFC3, crc, 1),
    STRUCTS(UsSearchFC3, models, 0, UsAModel, "usearch/amodel"),
    F(CNTR_INTP, UsSearchFC3, symbolOffsets, 3),
    F(CNTR_CHARP, UsSearchFC3, symbolPool, 9),
    F(CNTR_SHORTP, UsSearchFC3, modelOfState, 6),
    F(CNTR_SHORTP, UsSearchFC3, nsucc, 6),
    F(CNTR_SHORTP, UsSearchFC3, npred, 6),
    F(CNTR_INTP, UsSearchFC3, arcStart, 6),
    F(CNTR_INTP, UsSearchFC3, arcs, 8),
    F(CNTR_INTP, UsSearchFC3, starts, 1),
    F(CNTR_INTP, UsSearchFC3, ends, 2),
    F(CNTR_INT, UsSearchFC3, lmLength, 1),
    F(CNTR_SHORTP, UsSearchFC3, lm, 22),
};

// Same rows as kSearchCFields without nmodels and models. Dropping those two moves later positions
// down by two, for example labelPool's count from 4 to 2 and the one for starts from 12 to 10, so
// rows cannot be copied between the tables unchanged.
const Cntr_FieldDecl kCSearchCFields[] = {
    F(CNTR_SHORT, UsCSearchC, nlabels, 1),
    F(CNTR_INTP, UsCSearchC, labelOffsets, 0),
    F(CNTR_INT, UsCSearchC, labelPoolLength, 1),
    F(CNTR_CHARP, UsCSearchC, labelPool, 2),
    F(CNTR_INT, UsCSearchC, nnodes, 1),
    F(CNTR_INT, UsCSearchC, nstates, 1),
    F(CNTR_INT, UsCSearchC, offsetTableLength, 1),
    F(CNTR_INT, UsCSearchC, codeLength, 1),
    F(CNTR_CHARP, UsCSearchC, offsetTable, 6),
    F(CNTR_CHARP, UsCSearchC, code, 7),
    F(CNTR_SHORT, UsCSearchC, nstarts, 1),
    F(CNTR_SHORT, UsCSearchC, nends, 1),
    F(CNTR_INTP, UsCSearchC, starts, 10),
    F(CNTR_INTP, UsCSearchC, ends, 11),
    F(CNTR_FLOAT, UsCSearchC, framesize, 1),
    F(CNTR_INT, UsCSearchC, crc, 1),
};

// There is no model array here: minframes, maxframes, nunits and unitStart are stored per state,
// all counted by nstates at 5. The unitTable has its own length at 8, independent of the number of
// states.
const Cntr_FieldDecl kSearchCFCFields[] = {
    F(CNTR_SHORT, UsSearchCFC, nstarts, 1),
    F(CNTR_SHORT, UsSearchCFC, nends, 1),
    F(CNTR_SHORT, UsSearchCFC, nsymbols, 1),
    F(CNTR_SHORT, UsSearchCFC, nwords, 1),
    F(CNTR_SHORT, UsSearchCFC, inputLength, 1),
    F(CNTR_INT, UsSearchCFC, nstates, 1),
    F(CNTR_INT, UsSearchCFC, nback, 1),
    F(CNTR_INT, UsSearchCFC, narcs, 1),
    F(CNTR_INT, UsSearchCFC, unitTableLength, 1),
    F(CNTR_INT, UsSearchCFC, symbolPoolLength, 1),
    F(CNTR_FLOAT, UsSearchCFC, framesize, 1),
    F(CNTR_INT, UsSearchCFC, crc, 1),
    F(CNTR_INTP, UsSearchCFC, symbolOffsets, 2),
    F(CNTR_CHARP, UsSearchCFC, symbolPool, 9),
    F(CNTR_CHARP, UsSearchCFC, minframes, 5),
    F(CNTR_CHARP, UsSearchCFC, maxframes, 5),
    F(CNTR_SHORTP, UsSearchCFC, nsucc, 5),
    F(CNTR_SHORTP, UsSearchCFC, npred, 5),
    F(CNTR_CHARP, UsSearchCFC, nunits, 5),
    F(CNTR_INTP, UsSearchCFC, arcStart, 5),
    F(CNTR_INTP, UsSearchCFC, arcs, 7),
    F(CNTR_INTP, UsSearchCFC, unitStart, 5),
    F(CNTR_SHORTP, UsSearchCFC, unitTable, 8),
    F(CNTR_INTP, UsSearchCFC, starts, 0),
    F(CNTR_INTP, UsSearchCFC, ends, 1),
};

// Rows run left to right, two to a line, so entryBytes is position 7 and noffsets 9. The entries
// are declared as plain chars, which makes their count a byte length rather than a number of
// entries.
const Cntr_FieldDecl kDurTableFields[] = {
    F(CNTR_CHAR, DurTable, nphones, 1),    F(CNTR_INT, DurTable, poolLength, 1),
    F(CNTR_INTP, DurTable, names, 0),      F(CNTR_CHARP, DurTable, pool, 1),
    F(CNTR_INT, DurTable, order, 1),       F(CNTR_INT, DurTable, buckets, 1),
    F(CNTR_INT, DurTable, multiplier, 1),  F(CNTR_INT, DurTable, entryBytes, 1),
    F(CNTR_CHARP, DurTable, entries, 7),   F(CNTR_INT, DurTable, noffsets, 1),
    F(CNTR_INTP, DurTable, offsets, 9),
};
#undef F
#undef STRUCTS

// Works only on a real array; given a pointer it would still compile and yield a wrong count.
#define COUNT(a) static_cast<int32_t>(sizeof(a) / sizeof((a)[0]))

}  // namespace

// The extern "C" also gives the const object external linkage, which a namespace-scope const would
// otherwise lack. Record size and field count are computed from the arguments, so adding a row
// needs no change here, but rec and fields must describe the same struct.
#define DECL(var, name, header, rec, fields) \
  extern "C" const Cntr_Decl var = {name, header, sizeof(rec), COUNT(fields), fields, 0}; \
  CNTR_REGISTER_DECL(var)
// The names of node2, graph2 and amodel are repeated as strings in the field tables above, so
// renaming one means changing both places.
DECL(kUsNode2Decl, "usearch/node2", "grammar2.h", GrNode, kNode2Fields)
DECL(kUsGraph2Decl, "usearch/graph2", "grammar2.h", GrGraph, kGraph2Fields)
DECL(kUsGraphDecl, "usearch/graph", "grammar2.h", UsearchGraph, kGraphFields)
DECL(kUsAModelDecl, "usearch/amodel", "grammar2.h", UsAModel, kAModelFields)
DECL(kUsSearchCDecl, "usearch/searchC", "grammar2.h", UsSearchC, kSearchCFields)
DECL(kUsSearchFC3Decl, "usearch/searchfC3", "grammar2.h", UsSearchFC3, kSearchFC3Fields)
DECL(kUsCSearchCDecl, "usearch/csearchC", "grammar2.h", UsCSearchC, kCSearchCFields)
DECL(kUsSearchCFCDecl, "usearch/searchcfC", "grammar2.h", UsSearchCFC, kSearchCFCFields)
DECL(kDurTableDecl, "durmodel", "duration.h", DurTable, kDurTableFields)
#undef DECL
