/*
 * cntr_decl.h --
 *
 *	Record types declared in compiled code. The package that owns a record
 *	declares it once, beside the struct:
 *
 *	    struct Raw { char *data; int32_t length; };
 *	    static const Cntr_FieldDecl kRawFields[] = {
 *	        {CNTR_CHARP, offsetof(Raw, data), 1, 0, 0, nullptr},
 *	        {CNTR_INT, offsetof(Raw, length), 1, 0, 0, nullptr},
 *	    };
 *	    extern const Cntr_Decl kRawDecl = {"raw", "raw.h", sizeof(Raw), 2, kRawFields, 0};
 *	    CNTR_REGISTER_DECL(kRawDecl)
 *
 *	and lists the source with cntr_declare() in its CMakeLists.txt. The host
 *	tool mkcontainers is built from every listed source and writes one
 *	definition file per declaration; the package finds its type at run time
 *	with Cntr_FindDecl, which refuses a file that does not match the struct.
 */
#pragma once

#include <stdint.h>

#include "cntr.h"

#ifdef __cplusplus
extern "C" {
#endif

/// One field: block type, offset, the three count words, the sub-record's type.
typedef struct Cntr_FieldDecl {
  int32_t type;
  int32_t offset;
  int32_t w2;
  int32_t w3;
  int32_t w4;
  const char *subName;  ///< block types 11 and 12 only
} Cntr_FieldDecl;

/// A record type as compiled.
typedef struct Cntr_Decl {
  const char *name;
  const char *header;  ///< shown on the definition file's first line
  int32_t size;
  int32_t nfields;
  const Cntr_FieldDecl *fields;
  unsigned flags;  ///< CNTR_NOSERIAL for records holding native handles
} Cntr_Decl;

/*
 * Finds the type and checks it against the declaration: size, field count,
 * every descriptor word and sub-type name. Sets the declaration's flags on
 * the type. 0, or 1 with the message.
 */
int Cntr_FindDecl(GS_Result *r, const Cntr_Decl *decl, Cntr **type);

/*
 * The bytes of a definition file: the two text lines (machine, type and
 * header; version 0 and date), size, count and descriptors little-endian.
 * Returns an xmalloc block and its length.
 */
unsigned char *Cntr_DefinitionBytes(const char *machine, const char *name, const char *header,
                                    const char *date, int32_t size, int32_t nfields,
                                    const Cntr_FieldDecl *fields, size_t *length);

/* Declarations seen by the generator (registered at its start-up). */
void Cntr_RegisterDecl(const Cntr_Decl *decl);
int Cntr_DeclCount(void);
const Cntr_Decl *Cntr_DeclAt(int i);

#ifdef __cplusplus
}
#endif

#ifdef CNTR_GENERATOR
#define CNTR_REGISTER_DECL_JOIN2(a, b) a##b
#define CNTR_REGISTER_DECL_JOIN(a, b) CNTR_REGISTER_DECL_JOIN2(a, b)
#define CNTR_REGISTER_DECL(decl)                                                        \
  namespace {                                                                           \
  const int CNTR_REGISTER_DECL_JOIN(cntr_registered_, __LINE__) = (Cntr_RegisterDecl(&(decl)), 0); \
  }
#else
#define CNTR_REGISTER_DECL(decl)
#endif
