// The grammar language: each text's graph (node names, predecessors and successors) or its error.
#include <gtest/gtest.h>

#include "grammar_dump.h"
#include "grgraph.h"

namespace {

struct Case {
  const char *text;
  bool markup;
  const char *graph;  ///< Dump of the result, or the error as "code message"
};

// Gives graphs and errors the same string form, so one table type serves both. On failure it
// returns early and leaves *name untouched.
std::string Parse(const std::string &text, bool markup, std::string *name = nullptr) {
  gr::Graph g;
  GrError err;
  if (!Gr_ParseGrammar(text.c_str(), markup, &g, &err)) return std::to_string(err.code) + " " + err.message;
  EXPECT_EQ(err.code, 0);
  if (name) *name = g.hasName ? g.name : "<none>";
  return Dump(g);
}

// The result is the graph of the last definition; earlier ones count only where a "$" refers to
// them, and text after the last ";" is ignored. In "x [y] z" node 0 leads to 1 and 2, because y
// may be skipped, but "[y]" alone gets no arc from start to end. With markup a word also carries
// the variables it was reached through, innermost first: w1 becomes "w1,a,b". A "%" suffix on a
// reference replaces the words' own, and "$ab" means ab even when a is defined too.
TEST(GrParser, Graphs) {
  const Case cases[] = {
      {"a=w;", false, "w:S/E"},
      {"a=x [y] z;", false, "x:S/1,2; y:0/2; z:0,1/E"},
      {"a=[y];", false, "y:S/E"},
      {"a=<x>;", false, "x:S,0/0,E"},
      {"a={x} y;", false, "x:S,0/0,1; y:S,0/E"},
      {"a=[x] [y] z;", false, "x:S/1,2; y:S,0/2; z:S,0,1/E"},
      {"a=x [y];", false, "x:S/1,E; y:0/E"},
      {"a=| x;", false, "x:S/E"},
      {"a=x | y z;", false, "x:S/E; y:S/2; z:1/E"},
      {"a=(x | y) z;", false, "x:S/2; y:S/2; z:0,1/E"},
      {"a=<x y>;", false, "x:S,1/1; y:0/0,E"},
      {"a=((x));", false, "x:S/E"},
      {"a=(x|(y z));", false, "x:S/E; y:S/2; z:1/E"},
      {"a=w1; b=$a w2; c=$b;", false, "w1:S/1; w2:0/E"},
      {"a=w1; b=$a w2; c=$b;", true, "w1,a,b:S/1; w2,b:0/E"},
      {"a=w%x v; b=$a%%;", false, "w%%:S/1; v%%:0/E"},
      {"a=w%x v; b=$a%m;", false, "w%m:S/1; v%m:0/E"},
      {"a=w%x v; b=$a%%m;", false, "w%m:S/1; v%m:0/E"},
      {"a=w%x; b=$a;", false, "w%x:S/E"},
      {"ab=x; a=y; b=$a $ab%q;", false, "y:S/1; x%q:0/E"},
      {"a=x; b=[$a] y;", false, "x:S/1; y:S,0/E"},
      {"a= ; b=w;", false, "w:S/E"},
      {"a=x\\;y;", false, "x\\;y:S/E"},
      {"$a = w ; b=$a;", false, "w:S/E"},
      {"a=w; trailing", false, "w:S/E"},
  };
  for (const Case &c : cases) EXPECT_EQ(Parse(c.text, c.markup), c.graph) << c.text;
}

// The backslash is dropped from the graph's name, whereas a word such as "x\;y" keeps its own.
// With several definitions the last one gives the name.
TEST(GrParser, GraphName) {
  std::string name;
  EXPECT_EQ(Parse("a\\ b=w;", false, &name), "w:S/E");
  EXPECT_EQ(name, "a b");
  EXPECT_EQ(Parse("a=w; long=v;", false, &name), "v:S/E");
  EXPECT_EQ(name, "long");
}

// Code 4 is a variable not defined before its use, even if it is defined later; code 2 is a
// malformed multi-byte character; code 3 covers the syntax. An empty definition is an error only
// once it is referred to or comes last.
TEST(GrParser, Errors) {
  const Case cases[] = {
      {"b=$a; a=w;", false, "4 $a"},
      {"a=w; b=$c;", false, "4 $c"},
      {"a=w; a=v;", false, "3 Redefinition of variable \"a\" at a=v;"},
      {"a=(x y;", false, "3 No matching \")\" in: x y;"},
      {"a=[x (y] z);", false, "3 No matching \"]\" in: x (y] z);"},
      {"a=x", false, "3 No ending \";\""},
      {"a=( );", false, "3 Empty statement \" \""},
      {"a=();", false, "3 Empty statement \"\""},
      {"a=w; b= ;", false, "3 Failed to compile grammar"},
      {"", false, "3 Failed to compile grammar"},
      {" \t\r\n", false, "3 Failed to compile grammar"},
      {"a b=w;", false, "3 Did not expect \"b\" at \"b=w;\""},
      {"a=x || y;", false, "3 Empty statement \"x || y\""},
      {"a=x |;", false, "3 Empty statement \"x |\""},
      {"a=(x)y;", false, "3 Did not expect \"y\" at \"y;\""},
      {"a= ; b=$a;", false, "3 Empty statement \"$a\""},
      {"a=\xC3x;", false, "2 \xC3x;"},
      {"a=\xFFx;", false, "2 \xFFx;"},
  };
  for (const Case &c : cases) EXPECT_EQ(Parse(c.text, c.markup), c.graph) << c.text;
  // Multi-byte characters of up to six bytes pass, overlong forms included.
  EXPECT_EQ(Parse("a=\xC3\xA9 \xFC\x80\x80\x80\x80\x80 \xC0\x80;", false), "\xC3\xA9:S/1; \xFC\x80\x80\x80\x80\x80:0/2; \xC0\x80:1/E");
}

TEST(GrParser, DeepNestingIsRefused) {
  std::string deep = "a=" + std::string(100000, '(') + "x" + std::string(100000, ')') + ";";
  std::string r = Parse(deep, false);
  // rfind from position 0 returns 0 only when the message starts with this text; the rest quotes
  // the grammar. Exactly 1000 levels, tested next, still pass.
  EXPECT_EQ(r.rfind("3 Groups nested deeper than 1000 in: ", 0), 0u) << r.substr(0, 80);
  std::string ok = "a=" + std::string(1000, '[') + "x" + std::string(1000, ']') + ";";
  EXPECT_EQ(Parse(ok, false), "x:S/E");
}

TEST(GrParser, ErrorMessagesAreCut) {
  // The missing ")" makes the message quote the rest of the text, over 5000 characters, which is
  // cut to 1023.
  std::string text = "a=(" + std::string(5000, 'x') + ";";
  gr::Graph g;
  GrError err;
  EXPECT_FALSE(Gr_ParseGrammar(text.c_str(), false, &g, &err));
  EXPECT_EQ(err.code, 3);
  EXPECT_EQ(err.message.size(), 1023u);
}

}  // namespace

namespace {

// The stored record: the end as the node count, names in the pool once; read back as it was, and a
// record whose arcs or names point outside it refused.
TEST(GrRecord, RoundTripAndDamage) {
  gr::Graph g;
  GrError err;
  ASSERT_TRUE(Gr_ParseGrammar("a=x <y> | x;", false, &g, &err));
  GrGraph *rec = gr::ToRecord(g);
  ASSERT_EQ(rec->nnodes, 3u);
  // The length is given because the pool contains terminators: x is at offset 0, y at 2 and the
  // graph's name at 4, six bytes in all.
  EXPECT_EQ(std::string(rec->pool, rec->poolLength), std::string("x\0y\0a\0", 6));
  EXPECT_EQ(rec->nodes[1].succ[rec->nodes[1].nsucc - 1], 3);  // the end
  EXPECT_EQ(rec->nodes[0].label, rec->nodes[2].label);        // "x" stored once
  gr::Graph back;
  std::string why;
  ASSERT_TRUE(gr::FromRecord(rec, &back, &why)) << why;
  EXPECT_EQ(Dump(back), Dump(g));
  EXPECT_EQ(back.name, "a");
  // With three nodes, 3 still means the end, so 4 is the smallest successor that is out of range.
  rec->nodes[1].succ[0] = 4;
  EXPECT_FALSE(gr::FromRecord(rec, &back, &why));
  EXPECT_EQ(why, "node 1 leads to node 4");
  // Puts back y's arc to itself, so that the next refusal can only come from the label.
  rec->nodes[1].succ[0] = 1;
  // Valid offsets run from 0 to 5; the pool's length, 6, is the first one past it.
  rec->nodes[2].label = rec->poolLength;
  EXPECT_FALSE(gr::FromRecord(rec, &back, &why));
  EXPECT_EQ(why, "node 2 names no string of the pool");
  Gr_Free(rec);
}

}  // namespace
