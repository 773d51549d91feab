// pronun dump: the C tables compiled by gcc into a program that reads them
// back (two exports in one program, each included twice), and the file's
// failures.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "obj.h"
#include "phonrules.h"
#include "pronun_fixture.h"

namespace {

using PronunDump = PronunCmd;

// A model with every table filled, a phoneme with a backslash, a dictionary, and a rule set whose
// symbols hold a backslash, a quote, a trigraph and bytes outside printable ASCII.
const char kMake[] = R"(
set m [pronun create en_us "abcdefghijklmnopqrstuvwxyz'" {k ae ae1 s {tc th} {n_\(}} \
    {{80 20} {120 30} {140 30} {90 20} {70 10} {60 15}} "\t " abc ABC {[.?!]} {[.,?!]} {[a-z']+} {{\.} ,} \
    {{[0-9]+}} {minus point} {{x+}} {a the} {{#cat# {k ae1 tc th}} {a ae} {s s} {n {n_\(}} {c k}}]
set rt [pronun init $m]
pronun exception $rt sack {s ae1 k}
pronun exception $rt cask {k ae s k}
set spec [list \
    [list one [list [list a b]] [list c] rewrite] \
    [list two [list [list {n_\(}] [list {a"q}]] [list "\u00e9\x01z"] optional] \
    [list one [list [list x {x??=y}] [list {$0}]] [list {$0} {a\b}]]]
set set [pronun createphonology $spec]
)";

// Reads the exports back: counts, sums (plain and by position) of every table, the phoneme
// names with their durations, the rules as listed and the rule set's pool.
const char kProgram[] = R"(#include <stdio.h>
#define INDEX one
#include "a.c"
#undef INDEX
#define INDEX two
#include "a.c"
#undef INDEX
#define INDEX three
#include "b.c"

#define SUM(type, p, n) do { unsigned long long s_ = 0, t_ = 0; unsigned long i_; \
  for (i_ = 0; i_ < (unsigned long)(n); ++i_) { s_ += (type)(p)[i_]; t_ += (i_ + 1) * (unsigned long long)(type)(p)[i_]; } \
  printf(" %lu:%llu:%llu", (unsigned long)(n), s_, t_); } while (0)

static void model(const pronunC_t *m) {
  const unsigned short sizes[11] = {m->j, m->k, m->l, m->m, m->n, m->o, m->p, m->q, m->r, m->s, m->t};
  const unsigned char *lists[11] = {m->u, m->v, m->w, m->x, m->y, m->z, m->A, m->B, m->C, m->D, m->E};
  const unsigned short tsizes[6] = {m->O, m->P, m->Q, m->R, m->S, m->T};
  const char *texts[6] = {m->U, m->V, m->W, m->X, m->Y, m->Z};
  unsigned k;
  printf("%d %d %d %d", m->a, m->b, m->c, m->d);
  SUM(unsigned long, m->e, m->c);
  SUM(unsigned long, m->f, m->d);
  SUM(unsigned long, m->g, m->d);
  SUM(unsigned long, m->h, m->d);
  SUM(unsigned long, m->i, m->d);
  for (k = 0; k < 11; ++k) SUM(unsigned long, lists[k], sizes[k]);
  printf(" %lu", m->F[0].b);
  SUM(unsigned char, m->F[0].d, m->F[0].a);
  printf(" %lu", m->G[0].b);
  SUM(unsigned char, m->G[0].d, m->G[0].a);
  SUM(unsigned char, m->I, m->H);
  SUM(unsigned long, m->L, m->J);
  SUM(unsigned long, m->M, m->K);
  SUM(unsigned long, m->N, m->K);
  for (k = 0; k < 6; ++k) SUM(unsigned char, texts[k], tsizes[k]);
  SUM(unsigned char, m->bB, m->aA);
  SUM(unsigned char, m->dD, m->cC);
  printf("\n");
  for (k = 7; k < m->d; ++k) printf("%s\t%u\t%u\n", m->I + m->f[k], m->g[k], m->h[k]);
}

static void item(const phonRulesC_t *r, unsigned v) {
  if (v & 0x8000) printf("$%u", v & 0x7FFF);
  else printf("%s", r->h + r->f[v]);
}

static void rules(const phonRulesC_t *r) {
  unsigned i, k, q;
  printf("%u %u %u ", r->a, r->b, r->c);
  for (i = 0; i < r->g; ++i) printf("%02x", (unsigned char)r->h[i]);
  printf("\n");
  for (i = 0; i < r->a; ++i) {
    const phonRule_t *x = &r->d[i];
    printf("%s\t%s\t", r->h + x->a, (x->b & 3) == 3 ? "optional" : (x->b & 1) ? "rewrite" : "inactive");
    for (k = 0; k < x->c; ++k) {
      const phonElement_t *e = &r->e[x->e[k]];
      if (k) putchar(' ');
      for (q = 0; q < e->a; ++q) {
        if (q) putchar(',');
        item(r, e->b[q]);
      }
    }
    putchar('\t');
    for (k = 0; k < x->d; ++k) {
      if (k) putchar(' ');
      item(r, x->f[k]);
    }
    putchar('\n');
  }
}

int main(void) {
  model(&_M(pronun,one));
  model(&_M(pronun,two));
  rules(&_M(phonrules,one));
  rules(&_M(phonrules,two));
  model(&_M(pronun,three));
  return 0;
}
)";

// The program's model line, from the model in memory.
template <typename T>
std::string Sum(const T *p, unsigned long n) {
  unsigned long long s = 0, t = 0;
  for (unsigned long i = 0; i < n; ++i) {
    unsigned long long v = static_cast<unsigned long long>(p[i]);
    s += v;
    t += (i + 1) * v;
  }
  return " " + std::to_string(n) + ":" + std::to_string(s) + ":" + std::to_string(t);
}

std::string ModelLine(const Pronun3_Constant *m) {
  auto bytes = [](const void *p) { return static_cast<const unsigned char *>(p); };
  std::string s = std::to_string(m->language) + " " + std::to_string(m->bits) + " " + std::to_string(m->nalphabet) +
                  " " + std::to_string(m->nphonemes);
  s += Sum(m->alphabet, m->nalphabet) + Sum(m->names, m->nphonemes) + Sum(m->means, m->nphonemes) +
       Sum(m->deviations, m->nphonemes) + Sum(m->base, m->nphonemes);
  for (int k = 0; k < PRONUN3_CLASSES; ++k) s += Sum(m->classes[k], m->classSize[k]);
  s += " " + std::to_string(m->stats.count) + Sum(m->stats.bytes, m->stats.length);
  s += " " + std::to_string(m->dict.count) + Sum(m->dict.bytes, m->dict.length);
  s += Sum(bytes(m->pool), m->poolSize) + Sum(m->white, m->nwhite) + Sum(m->upper, m->ncase) + Sum(m->lower, m->ncase);
  for (int k = 0; k < PRONUN3_TEXTS; ++k) s += Sum(bytes(m->texts[k]), m->textSize[k]);
  return s + Sum(bytes(m->userExps), m->userSize) + Sum(bytes(m->closedWords), m->closedSize) + "\n";
}

template <typename T>
T *Data(Tcl_Interp *interp, const char *type, const char *var) {
  return static_cast<T *>(Obj_GetData(interp, type, Tcl_GetVar(interp, var, TCL_GLOBAL_ONLY)));
}

// What configure and printphonology say, in the program's lines.
const char kListings[] = R"(
proc durations {m} {
  set out ""
  foreach t [lindex [pronun configure $m -duration] 1] { append out [join $t \t]\n }
  return $out
}
proc listing {set} {
  set out ""
  foreach r [pronun printphonology $set all] {
    lassign $r n p q f
    set es {}
    foreach e $p { lappend es [join [expr {[llength $e] > 1 ? $e : [list $e]}] ,] }
    append out $n\t$f\t[join $es " "]\t[join $q " "]\n
  }
  return $out
}
)";

TEST_F(PronunDump, CompiledByGccTheTablesGiveBackTheModelAndTheRules) {
  const std::string gcc = th::RequireTool("gcc", "gcc");
  ASSERT_FALSE(gcc.empty());
  ASSERT_EQ(Eval(kMake), "SET");
  ASSERT_EQ(Eval(kListings), "");
  // An empty dictionary, and a chunk table emptied as a damaged file could have it.
  ASSERT_EQ(Eval("set m2 [pronun create en_us ab {ae} {{100 10}} { } {} {} {} {} {} {} {} {} {} {} {{a ae}}]; "
                 "set m3 [object unpack [object pack $m2]]; object container $m3"),
            "pronun3/constant");
  auto *m3 = Data<Pronun3_Constant>(interp_, "pronun3/constant", "m3");
  ASSERT_NE(m3, nullptr);
  m3->stats.count = m3->stats.length = 0;
  ASSERT_EQ(Eval("pronun dump $dir/a.c $m $set"), "");
  ASSERT_EQ(Eval("pronun dump $dir/b.c $m3"), "");

  const std::string a = dir_.Read("a.c"), b = dir_.Read("b.c");
  EXPECT_EQ(a.find('\r'), std::string::npos);
  EXPECT_EQ(a.rfind("#ifndef _M\n# define __M(a,b) a##b\n# define _M(a,b) __M(a,b)\n#endif\n#ifndef _PRONUN_TYPEDEF\n", 0),
            0u);
  // Rule positions in ph_fte count L + R a rule; the elements follow the rules.
  for (const char *line :
       {", 1, 1, 1, (unsigned short *)&_M(ph_fte,INDEX)[0], (unsigned short *)&_M(ph_fte,INDEX)[1]},\n",
        ", 3, 2, 1, (unsigned short *)&_M(ph_fte,INDEX)[2], (unsigned short *)&_M(ph_fte,INDEX)[4]},\n",
        ", 0, 2, 2, (unsigned short *)&_M(ph_fte,INDEX)[5], (unsigned short *)&_M(ph_fte,INDEX)[7]},\n",
        "static const phonElement_t _M(ph_el,INDEX)[] = {\n {2, (unsigned short *)&_M(ph_fte,INDEX)[9]},\n",
        " \"n_\\\\(\\0\" \\\n", " \"a\\\"q\\0\" \\\n", " \"x\\?\\?=y\\0\" \\\n", " \"\\303\\251\\001z\\0\" \\\n",
        " \"a\\\\b\\0\" \\\n"})
    EXPECT_NE(a.find(line), std::string::npos) << line;
  EXPECT_NE(a.find("static const char _M(pr_dict,INDEX)[] = {"), std::string::npos);
  EXPECT_EQ(b.find("pr_dict"), std::string::npos);
  EXPECT_NE(b.find(" {{0, 0, (char *)0}},\n"), std::string::npos);
  EXPECT_NE(b.find("static const char _M(pr_stats,INDEX)[] = {\n};\n"), std::string::npos);
  EXPECT_NE(b.find(" {{0, 0, (char *)_M(pr_stats,INDEX)}},\n"), std::string::npos);
  EXPECT_NE(b.find(" (long *)0,\n"), std::string::npos);
  EXPECT_EQ(b.find("_PHONOLOGY_TYPEDEF"), std::string::npos);

  dir_.Write("main.c", kProgram);
  th::RunResult cc = th::Run(gcc, {"-std=c99", "-Wall", "-Wextra", "-Werror", "-o", "main", "main.c"}, dir_.path());
  ASSERT_EQ(cc.status, 0) << cc.err;
  th::RunResult run = th::Run((dir_ / "main").string(), {}, dir_.path());
  ASSERT_EQ(run.status, 0) << run.err;

  auto *m = Data<Pronun3_Constant>(interp_, "pronun3/constant", "m");
  auto *r = Data<PhonRules>(interp_, "pronun4/phonrules", "set");
  ASSERT_TRUE(m && r);
  ASSERT_GT(m->dict.count, 0);
  std::string pool;
  for (uint32_t i = 0; i < r->poolLength; ++i) {
    char hex[4];
    snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(r->pool[i]));
    pool += hex;
  }
  const std::string model = ModelLine(m) + Eval("durations $m");
  const std::string rules =
      std::to_string(r->nrules) + " " + std::to_string(r->nsymbols) + " " + std::to_string(r->nelements) + " " +
      pool + "\n" + Eval("listing $set");
  EXPECT_EQ(Eval("listing $set"), "one\trewrite\ta,b\tc\ntwo\toptional\tn_\\( a\"q\t\u00e9\x01z\n"
                                  "one\tinactive\tx,x?\?=y $0\t$0 a\\b\n");
  EXPECT_EQ(run.out, model + model + rules + rules + ModelLine(m3) + Eval("durations $m3"));
}

TEST_F(PronunDump, RefusalsAndFilesThatCannotBeWritten) {
  ASSERT_EQ(Eval(kMake), "SET");
  ASSERT_EQ(Eval("set bad [object unpack [object pack $m]]; object container $bad"), "pronun3/constant");
  Data<Pronun3_Constant>(interp_, "pronun3/constant", "bad")->names[9] = 60000;
  struct {
    std::string script, want;
  } cases[] = {
      {"pronun dump $dir/x.c $rt", "ERR \"RT\" is not a \"pronun3/constant\" object"},
      {"pronun dump $dir/x.c $m $rt", "ERR \"RT\" is not a \"pronun4/phonrules\" object"},
      {"pronun dump $dir/x.c $bad", "ERR Malformed pronunciation model \"BAD\": phoneme name outside the pool"},
      {"pronun dump $dir/no/x.c $m", "ERR Error while opening \"" + (dir_ / "no/x.c").string() +
                                         "\"; no such file or directory"},
      // A device that fills at once: the write fails, and the device is not removed.
      {"pronun dump /dev/full $m $set", "ERR Error while writing \"/dev/full\"; no space left on device"},
      {"pronun dump", "ERR wrong # args: should be \"pronun dump dumpfile pronunCob ?phonologOb?\""},
  };
  for (auto &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
  EXPECT_FALSE(dir_.Exists("x.c"));
  struct stat st;
  EXPECT_TRUE(stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode));

  // A file that stops growing part way is removed, not left looking whole.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 2000;
  auto *oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string full = Eval("pronun dump $dir/cut.c $m $set");
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(full, "ERR Error while writing \"" + (dir_ / "cut.c").string() + "\"; file too large");
  EXPECT_FALSE(dir_.Exists("cut.c"));

  // A safe interpreter writes no files.
  Tcl_Interp *safe = Tcl_CreateSlave(interp_, "safe", 1);
  ASSERT_EQ(Pronun_SafeInit(safe), TCL_OK) << Tcl_GetStringResult(safe);
  EXPECT_NE(Tcl_Eval(safe, "pronun dump x.c nothing"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(safe), "Error while opening \"x.c\"; permission denied");
}

}  // namespace
