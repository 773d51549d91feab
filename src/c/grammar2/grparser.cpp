// The grammar language: statements, expressions, groups, references and their markup.
#include <string.h>

#include <algorithm>
#include <utility>

#include "grgraph.h"

namespace {

using gr::Graph;
using gr::kEnd;
using gr::kStart;
using gr::Node;

// Deeper nesting would only exhaust the parser's stack.
constexpr int kMaxDepth = 1000;

bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The first definition of UTF-8: one to six bytes, continuations 10xxxxxx, overlong forms accepted.
bool CheckUtf8(const char *text, GrError *err) {
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  for (size_t i = 0; p[i];) {
    unsigned c = p[i];
    // The count of continuation bytes after a lead byte; -1 marks a byte that cannot lead, namely
    // 0x80 to 0xBF, 0xFE and 0xFF. For 0xE2 it is 2, so i advances by 3.
    int more = c < 0x80 ? 0 : c < 0xC0 ? -1 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : c < 0xF8 ? 3 : c < 0xFC ? 4 : c < 0xFE ? 5 : -1;
    bool ok = more >= 0;
    // A sequence cut short by the end of the text fails at the NUL, which is no continuation byte,
    // so the check does not read past it.
    for (int k = 1; ok && k <= more; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (!ok) return GrError_Set(err, 2, "%s", text + i);
    i += 1 + more;
  }
  return true;
}

// Returns 0 for a character that opens no group. Without repetition, "<" and "{" are such
// characters and simply belong to words.
char CloserOf(char c, bool repetition) {
  switch (c) {
    case '(': return ')';
    case '[': return ']';
    case '<': return repetition ? '>' : 0;
    case '{': return repetition ? '}' : 0;
    default: return 0;
  }
}

// The position of the closer of the group opened just before pos, or npos with the error.
size_t FindCloser(const char *text, size_t pos, size_t end, char closer, bool repetition, GrError *err) {
  // A stack of the closers still awaited, the outermost first. In "(a [b] c)" scanned from 1, "]"
  // is pushed at 3 and popped at 5, and the ")" at 8 empties the stack.
  std::string open(1, closer);
  bool tokenStart = true;
  for (size_t i = pos; i < end; ++i) {
    char c = text[i];
    if (c == '\\') {
      ++i;
      // The escaped character is skipped, so it neither closes nor opens a group.
      tokenStart = false;
    } else if (c == open.back()) {
      open.pop_back();
      if (open.empty()) return i;
      // An opener counts only at the start of a token, so the "(" in "a(b" is part of the word,
      // whereas an awaited closer counts anywhere.
      tokenStart = true;
    } else if (char inner = tokenStart ? CloserOf(c, repetition) : 0) {
      // ParseExpression calls itself once per nesting level, so refusing depth here also bounds
      // that recursion.
      if (open.size() >= static_cast<size_t>(kMaxDepth)) {
        GrError_Set(err, 3, "Groups nested deeper than %d in: %s", kMaxDepth, text + pos);
        return std::string::npos;
      }
      open.push_back(inner);
    } else {
      tokenStart = IsSpace(c) || c == '|';
    }
  }
  GrError_Set(err, 3, "No matching \"%c\" in: %s", closer, text + pos);
  return std::string::npos;
}

/// One token of an expression: a word, or a group's kind and inner text.
struct Token {
  uint16_t flags;
  size_t start, len;
};

// The next token from pos (whitespace skipped); false at the end or on an error (err set).
bool NextToken(const char *text, size_t *pos, size_t end, bool repetition, Token *tok, GrError *err) {
  size_t i = *pos;
  while (i < end && IsSpace(text[i])) ++i;
  *pos = i;
  // The end of the range and an error both return false; the caller tells them apart by err->code.
  if (i >= end) return false;
  char closer = CloserOf(text[i], repetition);
  if (closer) {
    size_t close = FindCloser(text, i + 1, end, closer, repetition, err);
    if (close == std::string::npos) return false;
    static const uint16_t kFlags[] = {gr::kRound, gr::kSquare, gr::kAngle, gr::kBrace};
    // The position of the opener in the string picks its flags, so the string and kFlags must keep
    // the same order.
    tok->flags = kFlags[strchr("([<{", text[i]) - "([<{"];
    tok->start = i + 1;
    tok->len = close - i - 1;
    *pos = close + 1;
    // A group must be followed by whitespace, "|" or the end of the range: "(a)b" is refused.
    if (*pos < end && !IsSpace(text[*pos]) && text[*pos] != '|') {
      GrError_Set(err, 3, "Did not expect \"%c\" at \"%s\"", text[*pos], text + *pos);
      return false;
    }
    return true;
  }
  // A word holds at least its first character, so that a ";" standing alone (in a pronunciation) is one.
  size_t j = i + (text[i] == '\\' && i + 1 < end ? 2 : 1);
  while (j < end && !IsSpace(text[j]) && text[j] != ';') j += text[j] == '\\' && j + 1 < end ? 2 : 1;
  tok->flags = GR_NAMED;
  // The word is taken as written, with its backslashes; NextStatement, by contrast, strips them
  // from rule names.
  tok->start = i;
  tok->len = j - i;
  *pos = j;
  return true;
}

// Cuts at every top-level "|" (a leading one ignored); no alternatives when the text holds no token, an
// error when only some alternative holds none.
bool SplitAlternatives(const char *text, size_t start, size_t end, bool repetition,
                       std::vector<std::pair<size_t, size_t>> *alts, GrError *err) {
  size_t i = start;
  while (i < end && IsSpace(text[i])) ++i;
  if (i < end && text[i] == '|') ++i;
  size_t from = i;
  bool tokenStart = true;
  for (; i <= end; ++i) {
    // A "|" is supplied at the end position so that the last alternative is closed like the
    // others: "a | b" gives the ranges 0 to 2 and 3 to 5.
    char c = i < end ? text[i] : '|';
    if (c == '\\') {
      ++i;
      tokenStart = false;
    } else if (char closer = tokenStart ? CloserOf(c, repetition) : 0) {
      size_t close = FindCloser(text, i + 1, end, closer, repetition, err);
      if (close == std::string::npos) return false;
      // Jumps over the whole group, so that bars inside it are left for the recursive parse of its
      // text.
      i = close;
      tokenStart = false;
    } else if (c == '|') {
      alts->emplace_back(from, std::min(i, end));
      from = i + 1;
      tokenStart = true;
    } else {
      tokenStart = IsSpace(c);
    }
  }
  auto empty = [&](std::pair<size_t, size_t> a) {
    while (a.first < a.second && IsSpace(text[a.first])) ++a.first;
    return a.first == a.second;
  };
  // A wholly blank text is not an error here: the caller gets an empty graph and decides whether
  // that is allowed.
  if (alts->size() == 1 && empty(alts->front())) {
    alts->clear();
    return true;
  }
  for (auto a : *alts)
    if (empty(a)) return GrError_Set(err, 3, "Empty statement \"%.*s\"", static_cast<int>(end - start), text + start);
  return true;
}

// Bypasses around optional nodes of one alternative's chain (positions first..first+n-1).
void AddBypasses(Graph *g, int32_t first, int32_t n) {
  // An arc is stored in the nodes at its ends, so a lone optional node has no other node to carry
  // a start-to-end bypass.
  if (n < 2) return;
  auto opt = [&](int32_t k) { return k >= 0 && k < n && (g->nodes[first + k].flags & gr::kOptional); };
  auto at = [&](int32_t k) { return k < 0 ? kStart : k >= n ? kEnd : first + k; };
  // From each optional node the search goes back and forward across adjoining optional ones. In "a
  // [b] [c] d", node 1 gives the arcs 0 to 2 and 0 to 3, and node 2 gives 1 to 3 and 0 to 3 again.
  // SortArcs later removes the repeat.
  for (int32_t i = 0; i < n; ++i) {
    if (!opt(i)) continue;
    for (int32_t j = i - 1;; --j) {
      for (int32_t k = i + 1;; ++k) {
        if (j >= 0) g->nodes[first + j].succ.push_back(at(k));
        if (k < n) g->nodes[first + k].pred.push_back(at(j));
        if (!opt(k)) break;
      }
      if (!opt(j)) break;
    }
  }
}

// Lays every alternative out as its own chain from kStart to kEnd in one node list, groups still
// being single nodes, then replaces each group by the graph of its inner text. Blank text yields
// an empty graph and true.
bool ParseExpression(const char *text, size_t start, size_t end, const char *name, bool repetition, Graph *out,
                     GrError *err) {
  std::vector<std::pair<size_t, size_t>> alts;
  if (!SplitAlternatives(text, start, end, repetition, &alts, err)) return false;
  Graph g;
  std::vector<size_t> groupAt;  // where each group node's text starts, for the messages' tails
  for (auto [a, b] : alts) {
    const int32_t first = static_cast<int32_t>(g.nodes.size());
    size_t pos = a;
    Token tok;
    while (NextToken(text, &pos, b, repetition, &tok, err)) {
      Node n;
      n.flags = tok.flags;
      n.name.assign(text + tok.start, tok.len);
      int32_t self = static_cast<int32_t>(g.nodes.size());
      // Each node is linked to the next index before that node exists; the last link is corrected
      // after the loop.
      n.pred.push_back(self == first ? kStart : self - 1);
      n.succ.push_back(self + 1);
      // The loop arc on a repeated group turns, when the group is spliced, into arcs from its
      // exits back to its entries: in "<a b>", b then leads to a.
      if (tok.flags == gr::kAngle || tok.flags == gr::kBrace) {
        n.succ.push_back(self);
        n.pred.push_back(self);
      }
      g.nodes.push_back(std::move(n));
      groupAt.push_back(tok.start);
    }
    // The token loop also stops on an error, and the node list may then be empty, so this must
    // come before back().
    if (err->code) return false;
    // The forward arc was pushed first, so element 0 is the one to replace and a loop arc behind
    // it survives.
    g.nodes.back().succ[0] = kEnd;
    AddBypasses(&g, first, static_cast<int32_t>(g.nodes.size()) - first);
  }
  // The optional bit has done its work in AddBypasses; the group bits stay, as the next loop finds
  // groups by them.
  for (Node &n : g.nodes) n.flags &= ~gr::kOptional;
  for (size_t i = 0; i < g.nodes.size();) {
    if (!(g.nodes[i].flags & gr::kGroupBits)) {
      ++i;
      continue;
    }
    const std::string inner = g.nodes[i].name;
    Graph sub;
    // Parses the range in the original text, not the copied name, so that error messages can quote
    // the text from there on.
    bool ok = ParseExpression(text, groupAt[i], groupAt[i] + inner.size(), nullptr, repetition, &sub, err);
    if (!ok) return false;
    if (sub.nodes.empty()) return GrError_Set(err, 3, "Empty statement \"%s\"", inner.c_str());
    size_t m = sub.nodes.size();
    gr::SpliceGraph(&g, i, std::move(sub));
    groupAt.erase(groupAt.begin() + i);
    // Keeps groupAt in step with the nodes for the groups still ahead. Zeros suffice, since the
    // spliced nodes hold no group any more and i passes over them.
    groupAt.insert(groupAt.begin() + i, m, 0);
    i += m;
  }
  gr::SortArcs(&g);
  if (name) {
    g.hasName = true;
    g.name = name;
  }
  *out = std::move(g);
  return true;
}

/// One statement: its name and the body's byte range.
struct Statement {
  std::string name;
  size_t start, body, bodyEnd;
};

// The next statement from pos; false at the end of the list or on an error (err set).
bool NextStatement(const char *text, size_t *pos, Statement *st, GrError *err) {
  size_t i = *pos;
  while (text[i] && IsSpace(text[i])) ++i;
  st->start = i;
  st->name.clear();
  if (!text[i]) return false;
  // The "$" before a defined name is optional and not kept, so names are compared without it.
  if (text[i] == '$') ++i;
  bool ended = false;
  for (;; ++i) {
    char c = text[i];
    if (!c) return false;  // a name without "=" is dropped
    if (c == '=') break;
    if (ended) {
      if (IsSpace(c)) continue;
      GrError_Set(err, 3, "Did not expect \"%c\" at \"%s\"", c, text + i);
      return false;
    }
    if (c == '\\' && text[i + 1]) {
      // An escaped character enters the name without its backslash, which allows "=" or a space in
      // a name.
      st->name.push_back(text[++i]);
    } else if (IsSpace(c)) {
      ended = true;
    } else {
      st->name.push_back(c);
    }
  }
  st->body = ++i;
  // The body ends at the first ";" not preceded by an escape, whether or not it stands inside a
  // group.
  for (; text[i] && text[i] != ';'; ++i)
    if (text[i] == '\\' && text[i + 1]) ++i;
  if (!text[i]) {
    GrError_Set(err, 3, "No ending \";\"");
    return false;
  }
  st->bodyEnd = i;
  *pos = i + 1;
  return true;
}

std::string UpToPercent(const std::string &s) { return s.substr(0, s.find('%')); }

// The rule's graph for a reference whose text after the rule name is rest.
Graph CopyRuleGraph(const Graph &rule, const std::string &ruleName, const std::string &rest, bool markup) {
  // Works on a copy, as the same rule may be referenced again. rest is empty or starts with "%".
  Graph copy = rule;
  for (Node &n : copy.nodes) {
    if (!(n.flags & GR_NAMED)) continue;
    if (!rest.empty()) {
      // Text after the reference replaces what follows "%" in each name: with "$r%x", both "a" and
      // "a%y" become "a%x". One or two percent signs with nothing behind them give "a%%".
      std::string text = rest.substr(rest.compare(0, 2, "%%") == 0 ? 2 : 1);
      n.name = UpToPercent(n.name) + (text.empty() ? "%%" : "%" + text);
    }
    // Rule names pile up through nested references: a word "a" of rule r, used by s and then by t,
    // ends as "a,r,s".
    if (markup) n.name += "," + ruleName;
  }
  return copy;
}

}  // namespace

bool Gr_ParseExpression(const char *text, size_t len, const char *name, bool repetition, gr::Graph *out,
                        GrError *err) {
  // A code left from an earlier call would make ParseExpression stop after its first token loop.
  err->Clear();
  return ParseExpression(text, 0, len, name, repetition, out, err);
}

// Statements are handled in order and each is stored with its references already resolved, so a
// later one copies finished graphs. The last statement is the result.
bool Gr_ParseGrammar(const char *text, bool variableMarkup, gr::Graph *out, GrError *err) {
  err->Clear();
  if (!text) return GrError_Set(err, 1, "%s", "");
  if (!CheckUtf8(text, err)) return false;
  std::vector<std::pair<std::string, Graph>> rules;
  size_t pos = 0;
  Statement st;
  while (NextStatement(text, &pos, &st, err)) {
    for (auto &r : rules)
      if (r.first == st.name)
        return GrError_Set(err, 3, "Redefinition of variable \"%s\" at %s", st.name.c_str(), text + st.start);
    Graph g;
    if (!ParseExpression(text, st.body, st.bodyEnd, st.name.c_str(), true, &g, err)) return false;
    for (size_t i = 0; i < g.nodes.size();) {
      const std::string ref = g.nodes[i].name;
      if (ref.empty() || ref[0] != '$') {
        ++i;
        continue;
      }
      const std::pair<std::string, Graph> *found = nullptr;
      for (auto &r : rules) {
        const std::string &n = r.first;
        // The name must fill the reference or be followed by "%": "$num%5" finds num but not nu.
        // The earliest definition that fits wins.
        if (ref.compare(1, n.size(), n) == 0 && (ref.size() == n.size() + 1 || ref[n.size() + 1] == '%')) {
          found = &r;
          break;
        }
      }
      // A rule joins the list only once it is resolved, so a reference to itself or to a later
      // rule ends here and no cycle can form.
      if (!found) return GrError_Set(err, 4, "%s", ref.c_str());
      // A blank body is accepted when defined and refused only when referenced, or below when it
      // is the last statement.
      if (found->second.nodes.empty()) return GrError_Set(err, 3, "Empty statement \"%s\"", ref.c_str());
      Graph sub = CopyRuleGraph(found->second, found->first, ref.substr(found->first.size() + 1), variableMarkup);
      size_t m = sub.nodes.size();
      gr::SpliceGraph(&g, i, std::move(sub));
      // The copied nodes need no second look, since the rule's own references were resolved before
      // it was stored.
      i += m;
    }
    gr::SortArcs(&g);
    rules.emplace_back(st.name, std::move(g));
  }
  // NextStatement returns false at the end of the text and on an error alike.
  if (err->code) return false;
  if (rules.empty() || rules.back().second.nodes.empty()) return GrError_Set(err, 3, "Failed to compile grammar");
  *out = std::move(rules.back().second);
  return true;
}
