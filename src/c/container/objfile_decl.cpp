// Container declaration of an open object file: its size only; the record
// holds a file handle and is never serialised.
#include "cntr_decl.h"
#include "obfile_record.h"

extern "C" const Cntr_Decl kObjfileDecl = {"objfile", "obfile.h", sizeof(ObFile), 0, nullptr, CNTR_NOSERIAL};
CNTR_REGISTER_DECL(kObjfileDecl)
