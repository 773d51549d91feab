// A compiled rule back to pattern text: each node becomes an element, and
// elements are merged by sequence, alternatives and repetition until one is left.
#include <string.h>

#include <map>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "textnorm.h"
#include "utf8.h"
#include "xmalloc.h"

namespace {

/// A piece of pattern text and its place in the graph.
struct Element {
  std::string text;
  int units = 1;     ///< 2 or more: must be wrapped before a quantifier
  bool bar = false;  ///< alternatives at the top level of the text
  int group = TEXTNORM_NOGROUP;
  std::set<int> succ, pred;
  bool alive = true;
};

void PutChar(std::string &s, int c) {
  char buf[8];
  uint16_t at = 0;
  Utf8_Encode(c, buf, &at, sizeof buf);
  s.append(buf, at);
}

void PutEscaped(std::string &s, int c, const char *special) {
  if (c == '\t') {
    s += "\\t";
  } else if (c == '\n') {
    s += "\\n";
  } else if (c == '\r') {
    s += "\\r";
  } else {
    if (c < 128 && c > 0 && strchr(special, c)) s += '\\';
    PutChar(s, c);
  }
}

// Outside a class; the backslash is escaped too, so the text reads back the same.
const char kSpecial[] = "$*+.?[]^|()\\";
// Inside a class.
const char kClassSpecial[] = "^-]()[\\";

std::string NodeText(const Textnorm_Set *set, const Textnorm_Node &n) {
  std::string s;
  bool neg = n.flags & TEXTNORM_NEGATED;
  if (n.flags & TEXTNORM_CLASS) {
    const Textnorm_Class &cl = set->classes[n.value];
    s += neg ? "[^" : "[";
    for (int i = 0; i < cl.nmembers;) {
      int j = i;
      while (j + 1 < cl.nmembers && cl.members[j + 1] == cl.members[j] + 1) ++j;
      if (j - i >= 2) {
        PutEscaped(s, cl.members[i], kClassSpecial);
        s += '-';
        PutEscaped(s, cl.members[j], kClassSpecial);
        i = j + 1;
      } else {
        PutEscaped(s, cl.members[i++], kClassSpecial);
      }
    }
    s += ']';
    return s;
  }
  if (n.value == TEXTNORM_END) return "$";
  if (n.value == TEXTNORM_ANY) return ".";
  if (n.value == TEXTNORM_START) return "^";
  if (neg) {
    s = "[^";
    PutEscaped(s, n.value, kClassSpecial);
    return s + "]";
  }
  PutEscaped(s, n.value, kSpecial);
  return s;
}

/// Orders (group, successors, predecessors) keys by their contents.
struct KeyLess {
  bool operator()(const std::tuple<int, const std::set<int> *, const std::set<int> *> &x,
                  const std::tuple<int, const std::set<int> *, const std::set<int> *> &y) const {
    if (std::get<0>(x) != std::get<0>(y)) return std::get<0>(x) < std::get<0>(y);
    if (*std::get<1>(x) != *std::get<1>(y)) return *std::get<1>(x) < *std::get<1>(y);
    return *std::get<2>(x) < *std::get<2>(y);
  }
};

/// The graph of elements being reduced.
struct Reducer {
  std::vector<Element> el;  ///< nodes, then accept (n), then start (n + 1)
  std::vector<int> parent;  ///< the group a wrapped element joins
  int n;

  bool Real(int i) const { return i < n && el[i].alive; }

  // Links to an element that goes become links to the one that takes its place;
  // only its neighbours hold such links.
  void Replace(int from, int to) {
    std::set<int> preds = el[from].pred, succs = el[from].succ;
    for (int p : preds) {
      if (el[p].succ.erase(from)) el[p].succ.insert(to);
    }
    for (int s : succs) {
      if (el[s].pred.erase(from)) el[s].pred.insert(to);
    }
  }

  bool Sequence() {
    for (int a = 0; a < n; ++a) {
      if (!Real(a) || el[a].succ.size() != 1) continue;
      int b = *el[a].succ.begin();
      if (!Real(b) || b == a || el[b].pred.size() != 1 || el[b].group != el[a].group) continue;
      if (el[a].bar || el[b].bar) continue;
      el[a].text += el[b].text;
      el[a].units += el[b].units;
      el[a].succ = el[b].succ;
      el[b].alive = false;
      el[b].succ.clear();
      el[b].pred.clear();
      for (int s : el[a].succ) {
        el[s].pred.erase(b);
        el[s].pred.insert(a);
      }
      return true;
    }
    return false;
  }

  // Two elements with the same successors and predecessors (links to either
  // of them included as they are) in one group; found through a map, so large
  // rules print in reasonable time.
  bool Alternatives() {
    std::map<std::tuple<int, const std::set<int> *, const std::set<int> *>, int, KeyLess> seen;
    for (int b = 0; b < n; ++b) {
      if (!Real(b)) continue;
      auto [it, fresh] = seen.emplace(std::make_tuple(el[b].group, &el[b].succ, &el[b].pred), b);
      if (fresh) continue;
      int a = it->second;
      el[a].text += "|" + el[b].text;
      el[a].units = 2;
      el[a].bar = true;
      el[b].alive = false;
      Replace(b, a);
      el[b].succ.clear();
      el[b].pred.clear();
      return true;
    }
    return false;
  }

  bool Links(int p, int s) const { return el[p].succ.count(s) > 0; }

  bool Skippable(int e) const {
    bool any = false;
    for (int p : el[e].pred) {
      if (p == e) continue;
      for (int s : el[e].succ) {
        if (s == e) continue;
        if (!Links(p, s)) return false;
        any = true;
      }
    }
    return any;
  }

  void Unskip(int e) {
    std::vector<std::pair<int, int>> cut;
    for (int p : el[e].pred) {
      for (int s : el[e].succ) {
        if (p != e && s != e) cut.push_back({p, s});
      }
    }
    for (auto [p, s] : cut) {
      el[p].succ.erase(s);
      el[s].pred.erase(p);
    }
  }

  bool OnlyOfGroup(int e) const {
    int g = el[e].group;
    if (g == TEXTNORM_NOGROUP) return false;
    for (int i = 0; i < n; ++i) {
      if (i != e && Real(i) && el[i].group == g) return false;
    }
    return true;
  }

  // True while an element of a group nested in g is still to join g.
  bool Pending(int g) const {
    for (int i = 0; i < n; ++i) {
      if (!Real(i)) continue;
      for (int h = el[i].group; h != TEXTNORM_NOGROUP && h != g; h = parent[h]) {
        if (parent[h] == g) return true;
      }
    }
    return false;
  }

  void Wrap(int e) {
    el[e].text = "(" + el[e].text + ")";
    el[e].units = 1;
    el[e].bar = false;
    el[e].group = parent[el[e].group];
  }

  bool NeedsWrap(int e) const { return el[e].units >= 2 || OnlyOfGroup(e); }

  bool Repetition() {
    for (int e = 0; e < n; ++e) {
      if (!Real(e)) continue;
      bool loop = el[e].succ.count(e) > 0;
      bool skip = Skippable(e);
      if (!loop && !skip) continue;
      if (NeedsWrap(e)) {
        if (el[e].group != TEXTNORM_NOGROUP && Pending(el[e].group)) continue;
        Wrap(e);
      }
      if (loop) {
        el[e].succ.erase(e);
        el[e].pred.erase(e);
      }
      if (skip) Unskip(e);
      el[e].text += loop ? (skip ? "*" : "+") : "?";
      el[e].units = 2;
      return true;
    }
    return false;
  }

  // A group's last element becomes a parenthesised part of the enclosing group.
  bool WrapGroup() {
    for (int e = 0; e < n; ++e) {
      if (!Real(e) || !OnlyOfGroup(e) || Pending(el[e].group)) continue;
      Wrap(e);
      return true;
    }
    return false;
  }
};

}  // namespace

extern "C" char *Textnorm_PatternText(const Textnorm_Set *set, int index) {
  const Textnorm_Graph &g = set->rules[index];
  Reducer r;
  r.n = g.nnodes;
  r.el.resize(r.n + 2);
  const int accept = r.n, start = r.n + 1;
  r.el[accept].alive = r.el[start].alive = false;
  // Groups nest in the order they open: an earlier group encloses a later one
  // when it holds a node after the later group's last node.
  std::vector<int> maxOwn(256, -1);
  for (int i = 0; i < r.n; ++i) maxOwn[g.nodes[i].group] = i;
  r.parent.assign(256, TEXTNORM_NOGROUP);
  for (int k = 0; k < 255; ++k) {
    if (maxOwn[k] < 0) continue;
    for (int h = k - 1; h >= 0; --h) {
      if (maxOwn[h] > maxOwn[k]) {
        r.parent[k] = h;
        break;
      }
    }
  }
  for (int i = 0; i < r.n; ++i) {
    const Textnorm_Node &node = g.nodes[i];
    r.el[i].text = NodeText(set, node);
    r.el[i].group = node.group;
    for (int s = 0; s < node.nsucc; ++s) {
      r.el[i].succ.insert(node.succ[s]);
      r.el[node.succ[s]].pred.insert(i);
    }
  }
  for (int s = 0; s < g.nstart; ++s) {
    r.el[start].succ.insert(g.start[s]);
    r.el[g.start[s]].pred.insert(start);
  }
  while (r.Sequence() || r.Alternatives() || r.Repetition() || r.WrapGroup()) {
  }
  std::string out;
  int alive = 0;
  for (int i = 0; i < r.n; ++i) {
    if (r.el[i].alive) {
      ++alive;
      out = r.el[i].text;
    }
  }
  if (alive != 1) out.clear();
  char *s = static_cast<char *>(XMALLOC(out.size() + 1));
  memcpy(s, out.c_str(), out.size() + 1);
  return s;
}
