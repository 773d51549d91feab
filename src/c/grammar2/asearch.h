/*
 * asearch.h --
 *
 *	The N-best search: a fast flat network decoded frame by frame into a
 *	lattice of word ends (no backtrace store), then, on request, an A*
 *	search backwards over the grammar graph through that lattice, best
 *	first, to the exhaustion of its stack. Progress and solutions are
 *	written as text to two sinks (the interpreter's error channel and the
 *	process's output).
 */
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "grammar2.h"
#include "grgraph.h"
#include "usearchf.h"

struct NnDescript2;

/// Where the search's lines go.
using AsearchSink = std::function<void(const std::string &)>;

/// A word end of the lattice.
struct AsLattice {
  int16_t score;  ///< of the state that ended the word, relative to its frame's best
  uint16_t word;
  int32_t prev;  ///< the previous word end, -1 for none
};

/// The runtime ("usearch/asearch").
struct Asearch {
  const UsSearchFC3 *c = nullptr;
  const NnDescript2 *d = nullptr;
  gr::Graph graph;  ///< a checked copy of the grammar graph
  int16_t beam = 0, shortPen = 0, longPen = 0;
  uint16_t t = 0;
  int16_t best = kUsNoPath;
  std::vector<int16_t> score, next;
  std::vector<uint16_t> entry, nextEntry;
  std::vector<int32_t> link, nextLink;
  std::vector<uint8_t> mask;
  std::vector<int16_t> input;
  uint32_t frameCapacity = 0;
  std::vector<uint32_t> firstEntry;  ///< per frame: its first lattice entry
  std::vector<int32_t> bestsum;
  std::vector<AsLattice> lattice;
  uint32_t latticeCapacity = 0;
  uint32_t counters[7] = {};
  AsearchSink err;  ///< growth messages and the search's summary lines
};

/// One word of a solution: frames [start, end), its score (search units).
struct AsWord {
  std::string name;
  uint16_t start, end;
  int32_t score;
};

/// NULL when the checksum differs; the graph must have been read with gr::FromRecord.
Asearch *Asearch_New(const UsSearchFC3 *c, const NnDescript2 *d, gr::Graph graph, int16_t beam, int16_t shortPen,
                     int16_t longPen, AsearchSink err);
void Asearch_Free(Asearch *s);
void Asearch_Reset(Asearch *s, bool freeRuntime);
void Asearch_Update(Asearch *s);
/*
 * Runs the A* search, writing its lines to s->err and out; the first solution's words (empty when
 * there is none). expanded counts the (node, frame) pairs expanded, for the tests.
 */
std::vector<AsWord> Asearch_GetBest(Asearch *s, const AsearchSink &out, size_t *expanded = nullptr);
