// Container declarations of the rule set, its rules, nodes and classes, and the runtime.
#include <cstddef>

#include "tnpkg.h"

namespace {
// Offsets come from offsetof, so they follow the struct when its members move. The number of rows
// is repeated by hand in the declaration below and must change with the table.
const Cntr_FieldDecl kNodeFields[] = {
    {CNTR_CHAR, offsetof(Textnorm_Node, flags), 1, 0, 0, nullptr},
    {CNTR_CHAR, offsetof(Textnorm_Node, group), 1, 0, 0, nullptr},
    {CNTR_SHORT, offsetof(Textnorm_Node, nsucc), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(Textnorm_Node, value), 1, 0, 0, nullptr},
    {CNTR_SHORTP, offsetof(Textnorm_Node, succ), 2, 0, 0, nullptr},
};
// The nodes row refers to its element type by name and size; the name must equal the one in
// kTextnormNodeDecl.
const Cntr_FieldDecl kGraphFields[] = {
    {CNTR_SHORT, offsetof(Textnorm_Graph, name), 1, 0, 0, nullptr},
    {CNTR_SHORT, offsetof(Textnorm_Graph, nnodes), 1, 0, 0, nullptr},
    {CNTR_SHORT, offsetof(Textnorm_Graph, nstart), 1, 0, 0, nullptr},
    {CNTR_INT, offsetof(Textnorm_Graph, templ), 1, 0, 0, nullptr},
    {CNTR_STRUCTP, offsetof(Textnorm_Graph, nodes), 0, 1, sizeof(Textnorm_Node), "textnorm/node"},
    {CNTR_SHORTP, offsetof(Textnorm_Graph, start), 2, 0, 0, nullptr},
};
// The struct is Textnorm_Class, but its container name is "textnorm/group", which the classes row
// of the set uses.
const Cntr_FieldDecl kGroupFields[] = {
    {CNTR_SHORT, offsetof(Textnorm_Class, nmembers), 1, 0, 0, nullptr},
    {CNTR_INTP, offsetof(Textnorm_Class, members), 0, 0, 0, nullptr},
};
// The pool stays last: the command tests overwrite the final byte of the packed form and expect
// the check to report a missing pool terminator.
const Cntr_FieldDecl kSetFields[] = {
    {CNTR_SHORT, offsetof(Textnorm_Set, nrules), 1, 0, 0, nullptr},
    {CNTR_SHORT, offsetof(Textnorm_Set, nclasses), 1, 0, 0, nullptr},
    {CNTR_SHORT, offsetof(Textnorm_Set, nreserved), 1, 0, 0, nullptr},
    {CNTR_SHORT, offsetof(Textnorm_Set, poolsize), 1, 0, 0, nullptr},
    {CNTR_STRUCTP, offsetof(Textnorm_Set, rules), 0, 0, sizeof(Textnorm_Graph), "textnorm/graph"},
    {CNTR_STRUCTP, offsetof(Textnorm_Set, classes), 0, 1, sizeof(Textnorm_Class), "textnorm/group"},
    {CNTR_SHORTP, offsetof(Textnorm_Set, reserved), 2, 0, 0, nullptr},
    {CNTR_CHARP, offsetof(Textnorm_Set, pool), 3, 0, 0, nullptr},
};
// Only the path's length and capacity have a container form; the runtime
// refers to its rule set, so it is never copied or rebuilt from bytes.
const Cntr_FieldDecl kRuntimeFields[] = {
    {CNTR_SHORT, offsetof(Textnorm_Runtime, length), 1, 0, 0, nullptr},
    {CNTR_SHORT, offsetof(Textnorm_Runtime, capacity), 1, 0, 0, nullptr},
};
}  // namespace

// A const object at namespace scope would be local to its source file in C++; extern "C" gives
// these external linkage, so the package init can refer to them.
extern "C" const Cntr_Decl kTextnormNodeDecl = {"textnorm/node", "textnorm.h", sizeof(Textnorm_Node), 5,
                                                kNodeFields, 0};
extern "C" const Cntr_Decl kTextnormGraphDecl = {"textnorm/graph", "textnorm.h", sizeof(Textnorm_Graph), 6,
                                                 kGraphFields, 0};
extern "C" const Cntr_Decl kTextnormGroupDecl = {"textnorm/group", "textnorm.h", sizeof(Textnorm_Class), 2,
                                                 kGroupFields, 0};
extern "C" const Cntr_Decl kTextnormSetDecl = {"textnorm/regexpC", "textnorm.h", sizeof(Textnorm_Set), 8,
                                               kSetFields, 0};
// The count of 2 covers just the length and capacity rows. CNTR_NOSERIAL makes "object pack" fail
// with a message about native handles.
extern "C" const Cntr_Decl kTextnormRuntimeDecl = {"textnorm/regexp", "textnorm.h", sizeof(Textnorm_Runtime), 2,
                                                   kRuntimeFields, CNTR_NOSERIAL};
// The package init looks up all five declarations, but sets destructors only for the rule set and
// the runtime; the other three are nested within a rule set.
CNTR_REGISTER_DECL(kTextnormNodeDecl)
CNTR_REGISTER_DECL(kTextnormGraphDecl)
CNTR_REGISTER_DECL(kTextnormGroupDecl)
CNTR_REGISTER_DECL(kTextnormSetDecl)
CNTR_REGISTER_DECL(kTextnormRuntimeDecl)
