/*
 * grammar2.h --
 *
 *	The grammar compiler's records: the grammar graph that every step of
 *	the compiler rewrites, and the four compiled search constants the
 *	Viterbi engines read. Node indices are 32-bit; in arc lists the node
 *	count stands for the graph's end and GR_START (-1) for its start.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  GR_START = -1,
  GR_NAMED = 0x0008,  ///< the label is a pool offset (word, group or word-label node)
  GR_PHONE = 0x0004   ///< the label is a descriptor phone index
};

/// One graph node ("usearch/node2"); flags 0 is an acoustic unit.
typedef struct GrNode {
  uint32_t label;
  float mindur;
  float maxdur;
  float score;  ///< log weight added on the node
  uint16_t flags;
  uint32_t extra;  ///< count carried through merges
  uint32_t nsucc;
  uint32_t npred;
  int32_t *succ;  ///< ascending
  int32_t *pred;  ///< GR_START first, then ascending
} GrNode;

/// A grammar, phone or unit graph ("usearch/graph2").
typedef struct GrGraph {
  uint32_t nnodes;
  int32_t name;  ///< pool offset of the graph's own name, -1 for none
  GrNode *nodes;
  uint32_t poolLength;
  char *pool;  ///< NUL-terminated names
} GrGraph;

/// A parsed grammar kept as an object ("usearch/graph"), for the A* search.
typedef struct UsearchGraph {
  GrGraph graph;
} UsearchGraph;

/// An acoustic model shared by states ("usearch/amodel").
typedef struct UsAModel {
  uint8_t minframes;  ///< 1..255
  uint8_t maxframes;  ///< minframes..255
  uint16_t unit;
  int16_t score;  ///< exit score, ln(p) * 32
} UsAModel;

/// Byte-coded network ("usearch/searchC").
typedef struct UsSearchC {
  uint16_t nmodels;
  uint16_t nlabels;
  UsAModel *models;  ///< most used first
  uint32_t *labelOffsets;
  uint32_t labelPoolLength;
  char *labelPool;
  uint32_t nnodes;
  uint32_t nstates;
  uint32_t offsetTableLength;  ///< 3 * nnodes
  uint32_t codeLength;
  uint8_t *offsetTable;  ///< 24-bit big-endian code offsets
  uint8_t *code;
  uint16_t nstarts;
  uint16_t nends;
  uint32_t *starts;
  uint32_t *ends;
  float framesize;
  uint32_t crc;  ///< NnNames_Crc of the descriptor
} UsSearchC;

/// Flat network ("usearch/searchfC3").
typedef struct UsSearchFC3 {
  uint16_t nmodels;
  uint16_t nstarts;
  uint16_t nends;
  uint16_t nsymbols;  ///< word labels, then phone labels
  uint16_t nwords;
  uint16_t inputLength;  ///< first copy index plus extras
  uint32_t nstates;
  uint32_t nback;  ///< states 0..nback-1 have a predecessor at or after their own position
  uint32_t narcs;
  uint32_t symbolPoolLength;
  float framesize;
  uint32_t crc;
  UsAModel *models;  ///< in order of first use
  uint32_t *symbolOffsets;
  char *symbolPool;
  uint16_t *modelOfState;
  int16_t *nsucc;  ///< -1: the only successor is state s-1, no arc stored
  int16_t *npred;  ///< -1: the only predecessor is state s+1
  uint32_t *arcStart;
  uint32_t *arcs;  ///< predecessors, then successors; values >= nstates are symbols
  uint32_t *starts;
  uint32_t *ends;
  uint32_t lmLength;
  uint16_t *lm;
} UsSearchFC3;

/// Collapsed byte-coded network ("usearch/csearchC").
typedef struct UsCSearchC {
  uint16_t nlabels;
  uint32_t *labelOffsets;
  uint32_t labelPoolLength;
  char *labelPool;
  uint32_t nnodes;
  uint32_t nstates;
  uint32_t offsetTableLength;
  uint32_t codeLength;
  uint8_t *offsetTable;
  uint8_t *code;
  uint16_t nstarts;
  uint16_t nends;
  uint32_t *starts;
  uint32_t *ends;
  float framesize;
  uint32_t crc;
} UsCSearchC;

/// Collapsed flat network ("usearch/searchcfC").
typedef struct UsSearchCFC {
  uint16_t nstarts;
  uint16_t nends;
  uint16_t nsymbols;
  uint16_t nwords;
  uint16_t inputLength;
  uint32_t nstates;
  uint32_t nback;
  uint32_t narcs;
  uint32_t unitTableLength;
  uint32_t symbolPoolLength;
  float framesize;
  uint32_t crc;
  uint32_t *symbolOffsets;
  char *symbolPool;
  uint8_t *minframes;  ///< 1..127; 0x80: the state has an exit score
  uint8_t *maxframes;
  int16_t *nsucc;  ///< successors plus side labels
  int16_t *npred;
  uint8_t *nunits;  ///< head plus folded units
  uint32_t *arcStart;
  uint32_t *arcs;  ///< predecessors, successors, then side labels
  uint32_t *unitStart;
  uint16_t *unitTable;  ///< per state its input positions, then its exit score when flagged
  uint32_t *starts;
  uint32_t *ends;
} UsSearchCFC;

#ifdef __cplusplus
}
#endif
