// The working graph: arc-list upkeep, splicing, and the stored record.
#include "grgraph.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "xmalloc.h"

// Formats into a local buffer before it touches err, so an argument may point into the old
// err->message. The false it returns lets a failing step set the error and leave in one statement.
bool GrError_Set(GrError *err, int32_t code, const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  err->code = code;
  err->message = buf;
  return false;
}

namespace gr {

namespace {

void SortList(std::vector<int32_t> *v) {
  std::sort(v->begin(), v->end());
  v->erase(std::unique(v->begin(), v->end()), v->end());
}

}  // namespace

void SortArcs(Graph *g) {
  for (Node &n : g->nodes) {
    SortList(&n.succ);
    SortList(&n.pred);
  }
}

// Takes sub's nodes in at index a and renumbers arcs on both sides. With a = 1 and a sub of two
// nodes, old node 2 becomes 3 and sub's nodes become 1 and 2. A list of g that was ascending stays
// so, because the entries or exits put in lie between the indices below a and the shifted ones.
void SpliceGraph(Graph *g, size_t a, Graph &&sub) {
  const int32_t m = static_cast<int32_t>(sub.nodes.size());
  const int32_t ai = static_cast<int32_t>(a);
  std::vector<int32_t> entries, exits;
  for (int32_t k = 0; k < m; ++k) {
    const Node &n = sub.nodes[k];
    // Entries and exits are collected in final numbering, while sub's lists still hold kStart and
    // kEnd; the rewrite below replaces both marks.
    if (std::find(n.pred.begin(), n.pred.end(), kStart) != n.pred.end()) entries.push_back(ai + k);
    if (std::find(n.succ.begin(), n.succ.end(), kEnd) != n.succ.end()) exits.push_back(ai + k);
  }
  // Arcs past a move up in place; arcs to a itself become arcs to sub's entries (or from its exits).
  auto remap = [&](std::vector<int32_t> &v, const std::vector<int32_t> &with) {
    bool named = false;
    for (int32_t &x : v) {
      if (x == ai)
        named = true;
      else if (x > ai && x != kEnd)
        x += m - 1;
    }
    // The replacements go in during a second pass, because they are already final indices and the
    // shift above would move them again.
    if (!named) return;
    std::vector<int32_t> out;
    for (int32_t x : v) {
      if (x == ai)
        out.insert(out.end(), with.begin(), with.end());
      else
        out.push_back(x);
    }
    v = std::move(out);
  };
  // This loop includes node a itself: if a loops to itself, its successors now name sub's entries,
  // and sub's exits inherit that loop below.
  for (Node &n : g->nodes) {
    remap(n.succ, entries);
    remap(n.pred, exits);
  }
  // Read only after the remap, so the lists handed to sub's nodes are in the new numbering. The
  // reference ends its use before nodes[a] is overwritten.
  const Node &old = g->nodes[a];
  for (Node &n : sub.nodes) {
    std::vector<int32_t> s, p;
    for (int32_t x : n.succ) {
      if (x == kEnd)
        s.insert(s.end(), old.succ.begin(), old.succ.end());
      else
        s.push_back(ai + x);
    }
    for (int32_t x : n.pred) {
      if (x == kStart)
        p.insert(p.end(), old.pred.begin(), old.pred.end());
      else
        p.push_back(ai + x);
    }
    n.succ = std::move(s);
    n.pred = std::move(p);
    SortList(&n.succ);
    SortList(&n.pred);
  }
  // The first takes a's place: the nodes behind move once.
  if (m == 0) {
    // With an empty sub there are no entries or exits, so arcs to a are dropped, not joined across
    // the gap.
    g->nodes.erase(g->nodes.begin() + ai);
    return;
  }
  g->nodes[a] = std::move(sub.nodes[0]);
  g->nodes.insert(g->nodes.begin() + ai + 1, std::make_move_iterator(sub.nodes.begin() + 1),
                  std::make_move_iterator(sub.nodes.end()));
}

GrGraph *ToRecord(const Graph &g) {
  std::string pool;
  std::map<std::string, uint32_t> offsets;
  // Gives each distinct string one NUL-terminated place: "ab", "c", "ab" get offsets 0, 3, 0 and a
  // pool of 5 bytes.
  auto intern = [&](const std::string &s) {
    auto it = offsets.find(s);
    if (it != offsets.end()) return it->second;
    uint32_t off = static_cast<uint32_t>(pool.size());
    pool.append(s).push_back('\0');
    offsets.emplace(s, off);
    return off;
  };
  auto *rec = static_cast<GrGraph *>(XMALLOC(sizeof(GrGraph)));
  const uint32_t n = static_cast<uint32_t>(g.nodes.size());
  rec->nnodes = n;
  rec->nodes = n ? static_cast<GrNode *>(XMALLOC(n * sizeof(GrNode))) : nullptr;
  auto list = [&](const std::vector<int32_t> &v, uint32_t *count) -> int32_t * {
    *count = static_cast<uint32_t>(v.size());
    if (v.empty()) return nullptr;
    auto *p = static_cast<int32_t *>(XMALLOC(v.size() * sizeof(int32_t)));
    // Only the end mark is translated, to the node count; kStart is stored as -1 unchanged.
    for (size_t i = 0; i < v.size(); ++i) p[i] = v[i] == kEnd ? static_cast<int32_t>(n) : v[i];
    return p;
  };
  for (uint32_t i = 0; i < n; ++i) {
    const Node &s = g.nodes[i];
    GrNode &d = rec->nodes[i];
    // A named node's label field holds its pool offset, so whatever s.label held is not stored.
    d.label = (s.flags & GR_NAMED) ? intern(s.name) : s.label;
    d.mindur = s.mindur;
    d.maxdur = s.maxdur;
    d.score = s.score;
    d.flags = s.flags;
    d.extra = s.extra;
    d.succ = list(s.succ, &d.nsucc);
    d.pred = list(s.pred, &d.npred);
  }
  // -1 means no name at all; an empty name still gets an offset and its NUL in the pool.
  rec->name = g.hasName ? static_cast<int32_t>(intern(g.name)) : -1;
  rec->poolLength = static_cast<uint32_t>(pool.size());
  rec->pool = pool.empty() ? nullptr : static_cast<char *>(XMALLOC(pool.size()));
  if (!pool.empty()) memcpy(rec->pool, pool.data(), pool.size());
  return rec;
}

// Builds the graph in a local and moves it to *g at the end, so a refused record leaves *g as it
// was.
bool FromRecord(const GrGraph *rec, Graph *g, std::string *why) {
  const uint32_t n = rec->nnodes;
  auto name = [&](uint32_t off, std::string *out) {
    // The NUL must lie inside the pool, since the copy below reads up to it.
    if (off >= rec->poolLength || !memchr(rec->pool + off, '\0', rec->poolLength - off)) return false;
    *out = rec->pool + off;
    return true;
  };
  Graph out;
  if (rec->name != -1) {
    if (rec->name < 0 || !name(static_cast<uint32_t>(rec->name), &out.name)) {
      *why = "graph name outside the pool";
      return false;
    }
    out.hasName = true;
  }
  out.nodes.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const GrNode &s = rec->nodes[i];
    Node &d = out.nodes[i];
    d.label = s.label;
    d.mindur = s.mindur;
    d.maxdur = s.maxdur;
    d.score = s.score;
    d.flags = s.flags;
    d.extra = s.extra;
    if ((s.flags & GR_NAMED) && !name(s.label, &d.name)) {
      *why = "node " + std::to_string(i) + " names no string of the pool";
      return false;
    }
    for (uint32_t k = 0; k < s.nsucc; ++k) {
      int32_t x = s.succ[k];
      // A successor may be 0 to n, where n is the end; -1 is refused, as nothing leads to the
      // start.
      if (x < 0 || static_cast<uint32_t>(x) > n) {
        *why = "node " + std::to_string(i) + " leads to node " + std::to_string(x);
        return false;
      }
      d.succ.push_back(static_cast<uint32_t>(x) == n ? kEnd : x);
    }
    for (uint32_t k = 0; k < s.npred; ++k) {
      int32_t x = s.pred[k];
      // A predecessor may be -1, the start, or 0 to n - 1; the end precedes nothing.
      if (x < -1 || (x >= 0 && static_cast<uint32_t>(x) >= n)) {
        *why = "node " + std::to_string(i) + " comes from node " + std::to_string(x);
        return false;
      }
      d.pred.push_back(x);
    }
  }
  *g = std::move(out);
  return true;
}

}  // namespace gr

// Takes null, and null arrays inside, which is how ToRecord stores empty ones. The arc lists go
// first because they are reached through the node array.
void Gr_Free(GrGraph *g) {
  if (!g) return;
  for (uint32_t i = 0; i < g->nnodes; ++i) {
    if (g->nodes[i].succ) XFREE(g->nodes[i].succ);
    if (g->nodes[i].pred) XFREE(g->nodes[i].pred);
  }
  if (g->nodes) XFREE(g->nodes);
  if (g->pool) XFREE(g->pool);
  XFREE(g);
}
