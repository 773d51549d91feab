// What the inspection commands share: a compiled constant back as a graph, the unit level folded to
// phones, and the text of one graph node.
#pragma once

#include <tcl.h>

#include <string>

#include "grgraph.h"
#include "usearchcmds.h"

struct NnDescript2;

namespace usearch {

/*
 * The constant as a graph: its states (unit nodes), then one label node per label, words first;
 * words out: the word count. False with the message set in interp (a damaged constant, or a kind
 * that cannot be rebuilt).
 */
bool ConstantGraph(Tcl_Interp *interp, const Search &s, gr::Graph *g, uint32_t *words);
/// Unit nodes that end a phone become phone nodes, the others are bypassed; false with the message.
bool FoldToPhones(Tcl_Interp *interp, gr::Graph *g, uint32_t words, const NnDescript2 *d);
/// One node as printgraph and compare write it (the descriptor may be null).
std::string NodeText(const gr::Graph &g, size_t i, const NnDescript2 *d);
/// A usearch/graph object holding a copy of g; its name is the result.
int NewGraphObject(Tcl_Interp *interp, const gr::Graph &g);
/// A usearch/graph object's graph, checked; false with the message.
bool GraphOf(Tcl_Interp *interp, const char *name, gr::Graph *g);

}  // namespace usearch
