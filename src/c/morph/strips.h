/*
 * strips.h --
 *
 *	The triangle-strip builder of the export: triangles go into a vertex
 *	and edge database keyed by vertex number, strips come out starting at
 *	the vertices of lowest valence, honouring each triangle's winding.
 */
#pragma once

#include <cstdint>
#include <vector>

/* Status codes; the last one is kept by the builder. */
enum {
  kStripOk = 0,
  kStripNoMemory = -0x2000,
  kStripDuringInput = -0x2001,
  kStripDuringOutput = -0x2002,
  kStripIdle = -0x2003,
  kStripInvalid = -0x2004,
  kStripNoTriangles = -0x2005,
  kStripCorrupt = -0x2006,
  kStripComplete = -0x2007,
};
enum { kPrimitiveFan = 0x2000, kPrimitiveStrip = 0x2001 };

struct StripBuilder;

StripBuilder *Strip_Create();
void Strip_Delete(StripBuilder *b);
/// Winding honoured by default; without it an edge also matches reversed.
void Strip_SetWinding(StripBuilder *b, bool honour);
/// 0 for no limit on a primitive's vertex count.
void Strip_SetLengthLimit(StripBuilder *b, int limit);
int Strip_BeginInput(StripBuilder *b);
int Strip_AddTriangle(StripBuilder *b, uint32_t a, uint32_t v, uint32_t c);
int Strip_EndInput(StripBuilder *b);
int Strip_BeginOutput(StripBuilder *b);
/* The next primitive's type and first two vertices; kStripNoTriangles when none is left. */
int Strip_NextPrimitive(StripBuilder *b, int *type, uint32_t *first, uint32_t *second);
/* The primitive's next vertex; kStripComplete when it cannot be continued. */
int Strip_NextVertex(StripBuilder *b, uint32_t *vertex);
int Strip_EndOutput(StripBuilder *b);
int Strip_LastStatus(const StripBuilder *b);

/// Strips of a set of triangles (three vertex numbers each), in the builder's order.
std::vector<std::vector<uint32_t>> Strip_Build(const std::vector<uint32_t> &triangles, int *status);
