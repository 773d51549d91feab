// Pronunciations into phone graphs, and words into their phones.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "grgraph.h"
#include "nn.h"

namespace {

using gr::Graph;
using gr::kEnd;
using gr::kStart;
using gr::Node;

// Token and name equal up to the token's first ",", backslashes in the token skipped.
bool MatchPhoneName(const std::string &token, const char *name) {
  size_t i = 0;
  for (char c : token) {
    if (c == ',') break;
    if (c == '\\') continue;
    if (name[i] != c) return false;
    ++i;
  }
  return name[i] == '\0';
}

// Reads a decimal number; false when there is none.
bool Number(const char **p, double *v) {
  char *end = nullptr;
  *v = strtod(*p, &end);
  if (end == *p) return false;
  *p = end;
  return true;
}

// The phone index and durations of one token; false when it is unknown or its durations are refused.
bool LookupPhone(const std::string &token, const NnDescript2 *d, Node *n) {
  const uint32_t P = d->nphones, M = d->nmaps;
  int64_t index = -1;
  for (uint32_t i = 0; i < P && index < 0; ++i)
    if (MatchPhoneName(token, d->phonePool + d->phones[i].name)) index = i;
  for (uint32_t j = 0; j < M && index < 0; ++j)
    if (MatchPhoneName(token, d->phonePool + d->maps[j].name)) index = P + j;
  if (index < 0) return false;
  const bool mapped = index >= P;
  n->label = static_cast<uint32_t>(index);
  size_t comma = token.find(',');
  if (comma == std::string::npos) {
    n->mindur = mapped ? d->maps[index - P].mindur : d->phones[index].mindur;
    n->maxdur = mapped ? d->maps[index - P].maxdur : d->phones[index].maxdur;
    return true;
  }
  const char *p = token.c_str() + comma + 1;
  double lo = 0, hi = 0;
  if (!Number(&p, &lo)) return false;
  if (mapped ? lo != 0 : lo >= 0) {
    if (*p == ',') {
      ++p;
      if (!Number(&p, &hi)) hi = 0;
    }
  }
  if (hi == 0) return false;
  n->mindur = static_cast<float>(lo);
  n->maxdur = static_cast<float>(hi);
  return true;
}

bool Has(const std::vector<int32_t> &v, int32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Every arc to a in v becomes arcs to with (in its place).
void Replace(std::vector<int32_t> *v, int32_t a, const std::vector<int32_t> &with) {
  if (!Has(*v, a)) return;
  std::vector<int32_t> out;
  for (int32_t x : *v) {
    if (x == a)
      out.insert(out.end(), with.begin(), with.end());
    else
      out.push_back(x);
  }
  *v = std::move(out);
}

// Node a replaced by sub's nodes, which take a's place and the room after it: a's predecessors lead
// to sub's entries, its exits to a's successors (a splice that moves no other index).
void FillRoom(Graph *g, size_t a, Graph &&sub) {
  const int32_t ai = static_cast<int32_t>(a), m = static_cast<int32_t>(sub.nodes.size());
  std::vector<int32_t> entries, exits;
  for (int32_t k = 0; k < m; ++k) {
    if (Has(sub.nodes[k].pred, kStart)) entries.push_back(ai + k);
    if (Has(sub.nodes[k].succ, kEnd)) exits.push_back(ai + k);
  }
  std::vector<int32_t> succ = g->nodes[a].succ, pred = g->nodes[a].pred;
  for (int32_t p : pred)
    if (p != kStart && p != ai) Replace(&g->nodes[p].succ, ai, entries);
  for (int32_t s : succ)
    if (s != kEnd && s != ai) Replace(&g->nodes[s].pred, ai, exits);
  Replace(&succ, ai, entries);  // a loop from the word to itself
  Replace(&pred, ai, exits);
  for (int32_t k = 0; k < m; ++k) {
    Node &n = sub.nodes[k];
    std::vector<int32_t> s, p;
    for (int32_t x : n.succ) {
      if (x == kEnd)
        s.insert(s.end(), succ.begin(), succ.end());
      else
        s.push_back(ai + x);
    }
    for (int32_t x : n.pred) {
      if (x == kStart)
        p.insert(p.end(), pred.begin(), pred.end());
      else
        p.push_back(ai + x);
    }
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    std::sort(p.begin(), p.end());
    p.erase(std::unique(p.begin(), p.end()), p.end());
    n.succ = std::move(s);
    n.pred = std::move(p);
    g->nodes[a + k] = std::move(n);
  }
}

}  // namespace

bool Gr_CompilePronunciation(const char *pronunciation, const char *word, const NnDescript2 *d, gr::Graph *out,
                             GrError *err) {
  err->Clear();
  if (!pronunciation || !word || !d) return GrError_Set(err, 1, "%s", "");
  const std::string text = "(" + std::string(pronunciation) + ")";
  Graph g;
  if (!Gr_ParseExpression(text.c_str(), text.size(), word, false, &g, err)) return false;
  const int32_t w = static_cast<int32_t>(g.nodes.size());
  for (int32_t i = 0; i < w; ++i) {
    Node &n = g.nodes[i];
    if (!LookupPhone(n.name, d, &n)) return GrError_Set(err, 5, "%s", n.name.c_str());
    n.name.clear();
    n.flags = GR_PHONE;
    n.score = 0;
    std::replace(n.succ.begin(), n.succ.end(), kEnd, w);
  }
  Node wordNode;
  wordNode.flags = GR_NAMED;
  wordNode.name = word;
  wordNode.succ.push_back(kEnd);
  for (int32_t i = 0; i < w; ++i)
    if (Has(g.nodes[i].succ, w)) wordNode.pred.push_back(i);
  g.nodes.push_back(std::move(wordNode));
  // An exit phone that also goes on leads to the word through a copy of its own.
  for (int32_t i = 0; i < w; ++i) {
    Node &n = g.nodes[i];
    if (n.succ.size() < 2 || !Has(n.succ, w)) continue;
    Node copy;
    copy.label = n.label;
    copy.flags = n.flags;
    copy.mindur = n.mindur;
    copy.maxdur = n.maxdur;
    copy.pred = n.pred;
    copy.succ = {w};
    std::erase(n.succ, w);
    const int32_t c = static_cast<int32_t>(g.nodes.size());
    for (int32_t p : copy.pred)
      if (p != kStart) g.nodes[p].succ.push_back(c);
    std::replace(g.nodes[w].pred.begin(), g.nodes[w].pred.end(), i, c);
    g.nodes.push_back(std::move(copy));
  }
  // The word node goes last.
  {
    std::vector<int32_t> order;
    for (int32_t i = 0; i < static_cast<int32_t>(g.nodes.size()); ++i)
      if (i != w) order.push_back(i);
    order.push_back(w);
    std::vector<int32_t> where(g.nodes.size());
    for (size_t k = 0; k < order.size(); ++k) where[order[k]] = static_cast<int32_t>(k);
    std::vector<Node> nodes;
    for (int32_t i : order) nodes.push_back(std::move(g.nodes[i]));
    for (Node &n : nodes)
      for (auto *list : {&n.succ, &n.pred})
        for (int32_t &x : *list)
          if (x >= 0 && x != kEnd) x = where[x];
    g.nodes = std::move(nodes);
  }
  gr::SortArcs(&g);
  Gr_Optimize(&g, 3, err);
  Gr_OrderNodes(&g);
  *out = std::move(g);
  return true;
}

bool Gr_ExpandWords(const gr::Graph &grammar, const std::vector<gr::Graph> &words, gr::Graph *out, GrError *err) {
  err->Clear();
  auto find = [&](const std::string &name) -> const Graph * {
    const std::string key = name.substr(0, name.find_first_of("%,"));
    for (const Graph &p : words)
      if (p.hasName && p.name == key) return &p;
    return nullptr;
  };
  // Each word is followed by room for the rest of its phones, so that putting them in moves no index.
  constexpr uint16_t kPending = 0xC000, kRoom = 0x0400;
  Graph g;
  {
    std::vector<int32_t> where(grammar.nodes.size());
    size_t n = 0;
    for (size_t k = 0; k < grammar.nodes.size(); ++k) {
      where[k] = static_cast<int32_t>(n);
      const Graph *pron = find(grammar.nodes[k].name);
      n += pron && pron->nodes.size() >= 2 ? pron->nodes.size() - 1 : 1;
    }
    g.nodes.resize(n);
    for (Node &x : g.nodes) x.flags = kRoom;
    for (size_t k = 0; k < grammar.nodes.size(); ++k) {
      Node &x = g.nodes[where[k]];
      x = grammar.nodes[k];
      x.flags = kPending;
      for (auto *list : {&x.succ, &x.pred})
        for (int32_t &v : *list)
          if (v != kStart && v != kEnd) v = where[v];
    }
  }
  for (size_t i = 0; i < g.nodes.size();) {
    if (g.nodes[i].flags != kPending) {
      ++i;
      continue;
    }
    const std::string name = g.nodes[i].name;
    const std::string key = name.substr(0, name.find_first_of("%,"));
    const Graph *pron = find(name);
    if (!pron) return GrError_Set(err, 5, "%s", name.c_str());
    if (pron->nodes.size() < 2 || !(pron->nodes.back().flags & GR_NAMED))
      return GrError_Set(err, 12, "pronunciation of \"%s\" has no phones", key.c_str());
    std::string label = name;
    if (size_t pc = name.find('%'); pc != std::string::npos)
      label = name.substr(pc + 1 + (name.compare(pc + 1, 1, "%") == 0));
    const float score = g.nodes[i].score;
    // The phones without the word node: arcs to it become arcs to the end.
    Graph sub;
    const int32_t wn = static_cast<int32_t>(pron->nodes.size()) - 1;
    sub.nodes.assign(pron->nodes.begin(), pron->nodes.begin() + wn);
    std::vector<int32_t> exits;
    for (int32_t k = 0; k < wn; ++k) {
      Node &n = sub.nodes[k];
      n.mark = 2;  // inserted
      for (int32_t &s : n.succ)
        if (s == wn || s == kEnd) s = kEnd;
      if (Has(n.succ, kEnd)) exits.push_back(k);
    }
    FillRoom(&g, i, std::move(sub));
    int32_t lab = -1;
    for (size_t k = 0; k < g.nodes.size() && lab < 0; ++k)
      if (g.nodes[k].flags == GR_NAMED && g.nodes[k].name == label) lab = static_cast<int32_t>(k);
    if (lab < 0) {
      Node l;
      l.flags = GR_NAMED;
      l.name = label;
      g.nodes.push_back(std::move(l));
      lab = static_cast<int32_t>(g.nodes.size()) - 1;
    }
    for (int32_t k : exits) {
      Node &n = g.nodes[i + k];
      n.succ.push_back(lab);
      std::sort(n.succ.begin(), n.succ.end());
      n.score = score;
    }
    // Prefix sharing: each inserted phone into the first sibling that takes it. Merges only remove
    // nodes, so no node moves further down than the count removed: searches start there.
    const size_t spliced = g.nodes.size();
    auto lowest = [&] { return i - std::min(i, spliced - g.nodes.size()); };
    for (;;) {
      int32_t b = -1;
      for (size_t k = lowest(); k < g.nodes.size() && b < 0; ++k)
        if (g.nodes[k].mark == 2) b = static_cast<int32_t>(k);
      if (b < 0) break;
      g.nodes[b].mark = 4;
      bool merged = false;
      const std::vector<int32_t> preds = g.nodes[b].pred;
      for (int32_t p : preds) {
        std::vector<int32_t> siblings;
        if (p == kStart) {
          for (size_t k = 0; k < g.nodes.size(); ++k)
            if (Has(g.nodes[k].pred, kStart)) siblings.push_back(static_cast<int32_t>(k));
        } else {
          siblings = g.nodes[p].succ;
        }
        for (int32_t s : siblings) {
          if (s == b || s < 0 || s == kEnd) continue;
          const size_t count = g.nodes.size();
          if (gr::MergeIntoEarlier(&g, s, b)) {
            merged = true;
            break;
          }
          // A refused merge may still have joined predecessors: b, the one node marked 4, moved down by at
          // most as many nodes as went (scanning from the lowest for each sibling was quadratic).
          const size_t gone = count - g.nodes.size(), was = static_cast<size_t>(b);
          const size_t low = std::max(lowest(), was > gone ? was - gone : 0);
          for (size_t k = std::min(was, g.nodes.size() - 1) + 1; gone && k-- > low;)
            if (g.nodes[k].mark == 4) {
              b = static_cast<int32_t>(k);
              break;
            }
        }
        if (merged) break;
      }
      if (!merged) g.nodes[b].mark = 3;
    }
    for (Node &n : g.nodes)
      if (n.mark == 3) n.mark = 0;
    i = lowest();  // every node below is expanded
  }
  // Word labels behind every other node, their order kept.
  std::vector<int32_t> order, labels;
  for (int32_t k = 0; k < static_cast<int32_t>(g.nodes.size()); ++k)
    ((g.nodes[k].flags & GR_NAMED) ? labels : order).push_back(k);
  order.insert(order.end(), labels.begin(), labels.end());
  std::vector<int32_t> where(g.nodes.size());
  for (size_t k = 0; k < order.size(); ++k) where[order[k]] = static_cast<int32_t>(k);
  std::vector<Node> nodes;
  for (int32_t k : order) nodes.push_back(std::move(g.nodes[k]));
  for (Node &n : nodes)
    for (auto *list : {&n.succ, &n.pred})
      for (int32_t &x : *list)
        if (x >= 0 && x != kEnd) x = where[x];
  g.nodes = std::move(nodes);
  gr::SortArcs(&g);
  *out = std::move(g);
  return true;
}
