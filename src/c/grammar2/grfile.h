/*
 * grfile.h --
 *
 *	The binary graph file of model development: an output-names descriptor
 *	in its 32-bit record layout, then named graphs, little-endian, every
 *	pointer a 4-byte placeholder. Counts are bounded by the bytes left; a
 *	graph cut short ends the file.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "grammar2.h"

struct NnDescript2;

/// What a graph file held: the descriptor and the graphs read whole (xmalloc blocks, as records are).
struct GrFile {
  NnDescript2 *names = nullptr;
  std::vector<std::pair<std::string, GrGraph *>> graphs;
};

/// The file's bytes read; false with the reason (the descriptor part cut short) and nothing kept.
bool Gr_ReadGraphFile(const uint8_t *data, size_t size, GrFile *out, std::string *why);
/// Frees what a read kept.
void Gr_FreeGraphFile(GrFile *f);
