/*
 * grgraph.h --
 *
 *	The compiler's working graph and error record. Steps rewrite a
 *	gr::Graph; arcs name nodes by index, kStart for the graph's start and
 *	kEnd for its end, so that adding nodes never renumbers end arcs. The
 *	stored record (GrGraph, grammar2.h) uses the node count for the end and
 *	pool offsets for names; Gr_ToRecord and Gr_FromRecord convert.
 */
#pragma once

#include <stdint.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "grammar2.h"
#include "xmalloc.h"

/// A compiler step's outcome: code 0, or the code and its message (at most 1023 bytes).
struct GrError {
  int32_t code = 0;
  std::string message;
  void Clear() {
    code = 0;
    message.clear();
  }
};

/// Sets the error from a printf-style format, the message cut at 1023 bytes; returns false.
bool GrError_Set(GrError *err, int32_t code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

namespace gr {

constexpr int32_t kStart = -1;
constexpr int32_t kEnd = INT32_MAX;

/// Parser-only flag bits: a group still to be expanded, an optional node.
enum : uint16_t {
  kRound = 0x3008,
  kAngle = 0x1008,
  kSquare = 0xC008,
  kBrace = 0xA008,
  kGroupBits = 0x7000,
  kOptional = 0x8000
};

/// One node; named nodes (GR_NAMED) keep their name, others a phone or unit label.
struct Node {
  uint32_t label = 0;
  std::string name;
  float mindur = 0, maxdur = 0, score = 0;
  uint16_t flags = 0;
  uint32_t extra = 0;
  std::vector<int32_t> succ, pred;
  uint8_t mark = 0;  ///< a step's own bookkeeping, never stored
};

/// A grammar, phone or unit graph.
struct Graph {
  std::vector<Node> nodes;
  bool hasName = false;
  std::string name;
};

/// A record's array: the vector's elements in an xmalloc block (null when empty), as the container
/// layer frees records.
template <typename T>
T *XCopy(const std::vector<T> &v) {
  if (v.empty()) return nullptr;
  T *p = static_cast<T *>(XMALLOC(v.size() * sizeof(T)));
  memcpy(p, v.data(), v.size() * sizeof(T));
  return p;
}

/// Whether a list is strictly ascending: sorted, without duplicates (most lists stay so).
inline bool StrictlyAscending(const std::vector<int32_t> &v) {
  return std::adjacent_find(v.begin(), v.end(), [](int32_t a, int32_t b) { return a >= b; }) == v.end();
}
/// Both arc lists of every node sorted ascending (kStart first, kEnd last), duplicates removed.
void SortArcs(Graph *g);
/// Replaces node a by sub's nodes: a's predecessors lead to sub's entries, sub's exits to a's successors.
void SpliceGraph(Graph *g, size_t a, Graph &&sub);

/// Label, flags, name and the three floats equal.
bool SameNode(const Node &a, const Node &b);
/// b merged into a and removed (indices above b move down); extra counts added when asked.
void MergeNodes(Graph *g, int32_t a, int32_t b, bool addExtra = true);
/// The first word-label successor of each is the same node (or neither has one).
bool SameWordLabel(const Graph &g, int32_t a, int32_t b);
bool SamePast(const Graph &g, int32_t a, int32_t b);
/// b merged into a when their pasts agree, their differing predecessors merged first; false when refused.
bool MergeIntoEarlier(Graph *g, int32_t a, int32_t b);
/// Whether a and b have the same future; pairs, when given, grows by the pairs of nodes compared.
bool SameFuture(const Graph &g, int32_t a, int32_t b, size_t *pairs = nullptr);

/// The stored record of a graph (pool: each distinct name once, in order of first use).
GrGraph *ToRecord(const Graph &g);
/// A stored record back as a graph; false with the reason when an index or offset is out of range.
bool FromRecord(const GrGraph *rec, Graph *g, std::string *why);

}  // namespace gr

extern "C" {
/// Frees a record made by gr::ToRecord or read as a container.
void Gr_Free(GrGraph *g);
}

/// One expression into a graph (text points into a NUL-terminated text that runs to its end).
bool Gr_ParseExpression(const char *text, size_t len, const char *name, bool repetition, gr::Graph *out,
                        GrError *err);
/// Bit 1: phone nodes with the same past merged; bit 2: with the same future.
void Gr_Optimize(gr::Graph *g, int mode, GrError *err);
/// Predecessors before their successors along straight paths, parallel phones in phone-index order.
void Gr_OrderNodes(gr::Graph *g);
struct NnDescript2;
/// One word's phone graph: its phones, then one final node named after the word.
bool Gr_CompilePronunciation(const char *pronunciation, const char *word, const NnDescript2 *d, gr::Graph *out,
                             GrError *err);
/// Every word node replaced by its pronunciation's phones; word labels shared by text, behind every other node.
bool Gr_ExpandWords(const gr::Graph &grammar, const std::vector<gr::Graph> &words, gr::Graph *out, GrError *err);
/// Phone nodes into context-dependent acoustic units, phone labels appended; "." is passed over.
bool Gr_ExpandUnits(gr::Graph *g, const NnDescript2 *d, GrError *err);
/// The byte-coded network of a unit graph; null with the error.
UsSearchC *Gr_EncodeSearchC(const gr::Graph &g, float framesize, float penalty, const NnDescript2 *d, GrError *err);
/// The flat network of a unit graph; null with the error.
UsSearchFC3 *Gr_EncodeSearchF(const gr::Graph &g, float framesize, float penalty, const NnDescript2 *d,
                              GrError *err);
void Gr_FreeSearchC(UsSearchC *c);
void Gr_FreeSearchF(UsSearchFC3 *f);
/// A phone graph as one pronunciation text; false when it does not reduce to one node.
bool Gr_GraphToText(const gr::Graph &g, const NnDescript2 *d, std::string *text);
struct DurTable;
/// Phone durations from the phone sequences the graph allows (at most 100,000 paths are looked at).
void Gr_DurationsFromTable(gr::Graph *g, const NnDescript2 *d, const DurTable *t);
struct NnDurModel;
/// Unit durations from the net's duration model, by the units before and after each unit node.
void Gr_DurationsFromModel(gr::Graph *g, const NnDescript2 *d, const NnDurModel *m);
/// A grammar text: the graph of its last statement with every reference resolved.
bool Gr_ParseGrammar(const char *text, bool variableMarkup, gr::Graph *out, GrError *err);
struct PhonRules;
/// A rule set bound to a descriptor: each rule's mode and each symbol's phone.
struct GrRuleSet;
/// Checks the rule set and binds it (code 12 for a damaged set, 5 for a symbol the descriptor lacks).
GrRuleSet *Gr_PrepareRuleSet(const PhonRules *rules, const NnDescript2 *d, bool bestKnown,
                             const std::vector<std::string> &rewrite, const std::vector<std::string> &optional,
                             const std::vector<std::string> &ignored, GrError *err);
void Gr_FreeRuleSet(GrRuleSet *set);
/// Every active rule rewritten into the phone graph, in order. False (code 15, the rule named) when a rule
/// reached one of the engine's bounds (even on its last rewrite, the work being what is bounded): the graph
/// may lack that rule's later rewrites and lacks the rules after it, and is not to be used.
bool Gr_ApplyRuleSet(gr::Graph *g, const GrRuleSet *set, GrError *err);
/// A state: a unit node and the units folded into it.
struct GrCollapsed {
  struct Unit {
    uint16_t unit, mindur, maxdur;
    int16_t score;  ///< x 32
  };
  std::vector<Unit> chain;
  std::vector<int32_t> side;  ///< phone-label nodes taken out of the successors
};
/// Chains of single-successor units folded into their heads (at most limit units, and 255, a state).
std::vector<GrCollapsed> Gr_CollapseStates(gr::Graph *g, int limit);
UsCSearchC *Gr_EncodeCSearch(const gr::Graph &g, const std::vector<GrCollapsed> &c, float framesize, float penalty,
                             const NnDescript2 *d, GrError *err);
UsSearchCFC *Gr_EncodeCSearchF(const gr::Graph &g, const std::vector<GrCollapsed> &c, float framesize, float penalty,
                               const NnDescript2 *d, GrError *err);
void Gr_FreeCSearch(UsCSearchC *c);
void Gr_FreeCSearchF(UsSearchCFC *f);
/// What the built-in phonology reads of a pronunciation model: its language and, by phoneme number, its
/// class lists (1 to 10 are used) and phoneme names.
struct GrPronunModel {
  uint8_t language = 0;
  std::vector<uint8_t> classes[11];
  std::vector<std::string> names;
};
/// The default rule mask of the best-known phonology for a language; false for a language without one.
bool Gr_BestKnownMask(uint8_t language, uint32_t *mask);
/// The fixed English rules whose bits the mask sets (the higher bit of a pair obligatory, the lower optional).
void Gr_ApplyBuiltInPhonology(gr::Graph *g, const NnDescript2 *d, const GrPronunModel &model, uint32_t mask,
                              GrError *err);
