// The nn commands in glossaly scripts, on a seeded net and descriptor written
// to an object file here: passes and conversions against the numpy model,
// the binary export read by tclsh, the C tables built by gcc and run by a
// harness of their own, phone probabilities, the duration model's cases,
// damaged records, lifetimes and the safe interpreter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "enginetest.h"
#include "glossaly_run.h"
#include "nn_fixture.h"
#include "nnpkg.h"
#include "obj.h"
#include "raw.h"
#include "rtcl.h"
#include "svec.h"
#include "xmalloc.h"

namespace {

using namespace nntest;

// Duplicates n elements into a block from XMALLOC, which the record that receives it then owns. A
// count of 0 still allocates room for one element, so the result is not null merely because the
// array is empty, and the memcpy is skipped so that v is not read.
template <typename T>
T *Copy(const T *v, size_t n) {
  T *p = static_cast<T *>(XMALLOC((n ? n : 1) * sizeof(T)));
  if (n) memcpy(p, v, n * sizeof(T));
  return p;
}

// The descriptor fixture as a record the container layer owns.
NnDescript2 *OwnedDescriptor(const Descriptor &ds) {
  // The struct copy is shallow, so at this point d still points into the arrays of ds. Each
  // pointer below has to be replaced with a block of its own, because callers pass a Descriptor
  // that is gone long before the record is. A pointer field added to the record needs a copy here
  // too.
  auto *d = Copy(&ds.d, 1);
  d->phones = Copy(ds.d.phones, ds.d.nphones);
  for (int p = 0; p < d->nphones; ++p) {
    // An empty context list becomes a null pointer, not the one-element block Copy would return
    // for a count of 0.
    d->phones[p].left = d->phones[p].nleft ? Copy(ds.d.phones[p].left, d->phones[p].nleft) : nullptr;
    d->phones[p].right = d->phones[p].nright ? Copy(ds.d.phones[p].right, d->phones[p].nright) : nullptr;
  }
  d->maps = Copy(ds.d.maps, ds.d.nmaps);
  d->phonePool = Copy(ds.d.phonePool, ds.d.phonePoolLength);
  d->unitNames = Copy(ds.d.unitNames, ds.d.nunits);
  d->unitPool = Copy(ds.d.unitPool, ds.d.unitPoolLength);
  d->copies = Copy(ds.d.copies, ds.d.ncopies);
  return d;
}

// Formats the float inputs as a Tcl list of rows, ready to be spliced into a script. A row has kI
// - 1 values, 19 for the 20-unit input layer, because the bias is not part of the input. Nine
// significant digits are enough for a float to survive the trip through text unchanged.
std::string FloatRows(const Fixture &fx) {
  std::string s;
  char buf[32];
  for (size_t r = 0; r < fx.FloatRows(); ++r) {
    s += "{";
    for (int j = 0; j < kI - 1; ++j) {
      snprintf(buf, sizeof buf, "%s%.9g", j ? " " : "", double(fx.f[r * (kI - 1) + j]));
      s += buf;
    }
    s += "} ";
  }
  return s;
}

// Parses the numbers after the first '=' and stops at the first word that is not a number. Without
// an '=' find gives npos, which wraps to 0 on the addition, so the whole line is read. A key
// missing from the map gives an empty string and so an empty vector, which is why callers assert
// the size before indexing.
std::vector<double> Numbers(const std::string &line) {
  std::istringstream in(line.substr(line.find('=') + 1));
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// Indexes script output by the text before the first '='. The value is the entire line, key
// included, so it can be compared directly with a model line of the same form. Lines without '='
// are dropped, and a repeated key keeps its last line.
std::map<std::string, std::string> Lines(const std::string &out) {
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.find('=') != std::string::npos) m[line.substr(0, line.find('='))] = line;
  return m;
}

// Offers two ways to run the commands. Eval works in the test's own interpreter, where records can
// be reached through pointers; Script runs a glossaly process on objects reloaded from a file, so
// it also covers their stored form. WriteFixture must come before Script, which opens the file it
// writes.
class NnCmd : public th::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(Rtcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Mfccdd_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Nn_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }
  // Reads a global variable of the interpreter. It must already be set, since Tcl_GetVar returns
  // null for an unknown name and a std::string cannot be built from that.
  std::string Name(const std::string &var) { return Tcl_GetVar(interp_, var.c_str(), TCL_GLOBAL_ONLY); }
  // The net as "net", its Q12 rows as "xs", the descriptor as "names".
  void MakeObjects() {
    // As with the descriptor, the struct is copied first and its weights pointer is then replaced,
    // so that the object does not share memory with fx_. Obj_Create leaves the new object's name
    // in the interpreter result, and it has to be saved in a variable before the next call
    // overwrites it.
    auto *net = Copy(&fx_.net, 1);
    net->weights = Copy(fx_.w.data(), fx_.w.size());
    ASSERT_EQ(Obj_Create(interp_, "nn/nnC", net), TCL_OK);
    Tcl_SetVar(interp_, "net", Tcl_GetStringResult(interp_), TCL_GLOBAL_ONLY);
    // One row per input vector and kI - 1 columns, the bias left out. The samples are 16 bits
    // wide, hence the factor 2 in the byte count of the memcpy.
    ArrayS2D *a = ArrayS2D_Make(interp_, nullptr, int64_t(fx_.Rows()), kI - 1);
    ASSERT_NE(a, nullptr);
    memcpy(a->data, fx_.x.data(), fx_.x.size() * 2);
    Tcl_SetVar(interp_, "xs", Tcl_GetStringResult(interp_), TCL_GLOBAL_ONLY);
    ASSERT_EQ(Obj_Create(interp_, "nn/descript2", OwnedDescriptor(Descriptor())), TCL_OK);
    Tcl_SetVar(interp_, "names", Tcl_GetStringResult(interp_), TCL_GLOBAL_ONLY);
    // No maps, no copies, unit names that a C string must escape, unit 6 in no phone's lists.
    Descriptor odd;
    odd.right1[1] = NN_NO_UNIT;
    odd.d.nmaps = 0;
    odd.d.ncopies = 0;
    odd.upool = kOddPool;
    odd.unames = {0, 2, 5, 8, 10, 12, 14, 16};
    odd.d.unitPool = odd.upool.data();
    odd.d.unitPoolLength = static_cast<uint32_t>(odd.upool.size());
    odd.d.unitNames = odd.unames.data();
    // A null result means that the check found nothing wrong. Asserting it here keeps a mistake in
    // the edits above from surfacing later as a puzzling dump failure.
    ASSERT_EQ(NnDescript2_Check(&odd.d), nullptr);
    ASSERT_EQ(Obj_Create(interp_, "nn/descript2", OwnedDescriptor(odd)), TCL_OK);
    Tcl_SetVar(interp_, "odd", Tcl_GetStringResult(interp_), TCL_GLOBAL_ONLY);
  }
  // The length 18 is given explicitly because the pool has NULs inside it; built from the literal
  // alone, the string would end after the first name. The dump test compares this pool byte by
  // byte with what the compiled header holds.
  static inline const std::string kOddPool = std::string("a\0b\0q\"\0d\\\0e\0g\0n\0\xe9\0", 18);
  // Stores the four objects under the names of their variables, which are the names Script reads
  // them back by. Eval returns the result of the last command, so an empty string shows that no
  // step failed.
  void WriteFixture() {
    MakeObjects();
    ASSERT_EQ(Eval("set f [obfile open $dir/fix.ob w]; foreach n {net xs names odd} {obfile write $f $n [set $n]}; "
                   "obfile close $f"),
              "");
  }
  // Wraps the body in a prologue that loads the packages and sets net, xs, names and odd from
  // fix.ob. The final exit 0 is reached only when the body has run through, so the tests check the
  // status before they look at the output.
  th::RunResult Script(const std::string &body) {
    dir_.Write("t.tcl", "package require Rtcl\npackage require Nn\npackage require Mfccdd\npackage require Mx\n"
                        "set f [obfile open fix.ob]\n"
                        "foreach n {net xs names odd} {set $n [obfile read $f $n]}\nobfile close $f\n" +
                            body + "\nexit 0\n");
    return gt::Glossaly(dir_, {"t.tcl"});
  }
  Fixture fx_;
};

TEST_F(NnCmd, PassesConversionsAndDescriptionsMatchTheModel) {
  WriteFixture();
  th::TempDir mdir;
  auto model = ModelLines(mdir, fx_);
  // The loop runs the same steps for the 16-bit and the 8-bit net, differing only in the pass
  // command, ix or cx. Each printed line starts with a key such as "short pass 0", the form the
  // model's lines have as well. The conversion of $s to char is not compared; it only has to
  // succeed, as an error would end the script.
  th::RunResult r = Script(R"tcl(
set fl {)tcl" + FloatRows(fx_) + R"tcl(}
set s [nn toshort $net]
set c [nn tochar $net]
set sc [nn tochar $s]
foreach {tag k px} [list short $s ix char $c cx] {
  set rt [nn initialize $k]
  puts "$tag runtime=[lindex [split $rt :] 0]"
  set i 0
  foreach row [svec puts [nn $px $rt $xs]] { puts "$tag pass $i=[join $row]"; incr i }
  set i 0
  foreach row [mx puts [nn x $rt $xs]] { puts "$tag prob $i=[join $row]"; incr i }
  set i 0
  foreach row [mx puts [nn x $rt $fl]] { puts "$tag log $i=[join $row]"; incr i }
  puts "$tag configure=[nn configure $k] / [nn configure $rt]"
  puts "$tag info=[nn info $k] / [nn info $rt]"
}
set fn [nn initialize $net]
puts "float runtime=[lindex [split $fn :] 0]"
set i 0
foreach row [mx puts [nn x $fn $fl]] { puts "float plain $i=[join $row]"; incr i }
puts "float configure=[nn configure $net]"
puts "float info=[nn info $net] / [nn info $fn]"
# Into a named output: resized, the name returned.
set out [svec extract $xs -from 0 -to 1]
puts "named=[expr {[nn ix [nn initialize $s] $xs $out] eq $out}] [svec dim $out]"
foreach {what script} {
  ix_width {nn ix [nn initialize $s] [svec extract $xs -from 0 -to 2 -bycol]}
  x_width {nn x $fn {{1 2}}}
  cx_on_inn {nn cx [nn initialize $s] $xs}
  init_names {nn initialize $names}
  toshort_inn {nn toshort $s}
  quantize_0 {nn quantize [nn initialize $s] 0}
  quantize_17 {nn quantize [nn initialize $s] 17}
} {
  catch $script m
  puts "error $what=[string map {"\n" "\\n"} $m]"
}
)tcl");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto got = Lines(r.out);
  for (size_t row = 0; row < fx_.Rows(); ++row) {
    std::string n = std::to_string(row);
    for (const char *tag : {"short", "char"}) {
      std::string t = tag;
      // The fixed-point scores are integers, so the whole line must match the model exactly and no
      // tolerance is allowed.
      EXPECT_EQ(got[t + " pass " + n], model[t + " pass " + n]);
      // Probabilities over Q12 rows: exp(score / 1024).
      std::vector<double> p = Numbers(got[t + " prob " + n]), s = Numbers(model[t + " pass " + n]);
      ASSERT_EQ(p.size(), size_t(kO));
      for (int o = 0; o < kO; ++o) EXPECT_NEAR(p[o], std::exp(s[o] / 1024.0), 1e-6);
    }
  }
  for (size_t row = 0; row < fx_.FloatRows(); ++row) {
    std::string n = std::to_string(row);
    for (const char *tag : {"short", "char"}) {
      std::string t = tag;
      // Natural logarithms over float rows, saturated to 16 bits first.
      std::vector<double> l = Numbers(got[t + " log " + n]), s = Numbers(model[t + " float " + n]);
      ASSERT_EQ(l.size(), size_t(kO)) << t << n;
      // The factor 4 / 4096 equals 1 / 1024, the same scale as above without the exponential: a
      // score of -2048 gives -2.0. A 16-bit integer divided by a power of two is exact in a float,
      // so equality can be demanded here, whereas the plain float net below gets a tolerance.
      for (int o = 0; o < kO; ++o) EXPECT_EQ(l[o], float(s[o]) * 4.0f / 4096.0f);
    }
    std::vector<double> f = Numbers(got["float plain " + n]), m = Numbers(model["float plain " + n]);
    ASSERT_EQ(f.size(), size_t(kO));
    for (int o = 0; o < kO; ++o) EXPECT_NEAR(f[o], m[o], 1e-6);
  }
  EXPECT_EQ(got["short runtime"], "short runtime=nn/inn");
  EXPECT_EQ(got["char runtime"], "char runtime=nn/cnn");
  EXPECT_EQ(got["float runtime"], "float runtime=nn/nn");
  EXPECT_EQ(got["short configure"],
            "short configure={20 7 6} -type short -optimized no -architecture unknown / {20 7 6} -type short "
            "-optimized no -architecture unknown");
  EXPECT_EQ(got["float configure"], "float configure={20 7 6} -type float -optimized no -architecture unknown");
  // Float: 182 weights; RAM (6 + 14 + 20) * 4 + 4; fixed point RAM (20 + 12 + 21 + 2) * 2.
  EXPECT_EQ(got["float info"], "float info=ROM 732 / RAM 164 ROM 732");
  // The 182 weights are 20 * 7 into the hidden layer and 7 * 6 into the output layer. 128 is two
  // tables of 64 entries and 13 is one scale for each of the 7 + 6 units. The 8-bit net stores a
  // weight in one byte, so in the next line only the other terms are doubled.
  EXPECT_EQ(got["short info"], "short info=ROM 650 / RAM 110 ROM 650");  // (182 + 128 + 13 + 2) * 2
  EXPECT_EQ(got["char info"], "char info=ROM 468 / RAM 110 ROM 468");    // 182 + 256 + 26 + 4
  // The leading 1 says that the command returned the name it was given; 8 6 is the new shape, one
  // row per input vector and one column per net output.
  EXPECT_EQ(got["named"], "named=1 8 6");
  // The script turns a newline in a message into a backslash and an n, so that each error stays on
  // one line and Lines can index it.
  EXPECT_EQ(got["error ix_width"], "error ix_width=Incompatible net and input object\\n");
  EXPECT_EQ(got["error x_width"], "error x_width=Incompatible net and input object\\n");
  // The message also carries the name of the object, which is not fixed, so only the part about
  // the type is searched for.
  EXPECT_NE(got["error cx_on_inn"].find("is not a \"nn/cnn\" object"), std::string::npos);
  EXPECT_NE(got["error init_names"].find("is not a \"nn/nnC\" object"), std::string::npos);
  EXPECT_NE(got["error toshort_inn"].find("is not a \"nn/nnC\" object"), std::string::npos);
  EXPECT_EQ(got["error quantize_0"], "error quantize_0=nbits must lie between 2 and 16");
  EXPECT_EQ(got["error quantize_17"], "error quantize_17=nbits must lie between 2 and 16");
}

// Reads a javadump file as its layout describes: sizes, tables, then each layer's weights and scales.
const char kJavaReader[] = R"tcl(
set f [open [lindex $argv 0] rb]; set b [read $f]; close $f
binary scan $b s3s sizes tl
lassign $sizes ni nh no
set at 8
proc take {n} { global b at; binary scan $b @${at}s$n v; incr at [expr {2 * $n}]; return $v }
puts "T=[take $tl]"
puts "L=[take $tl]"
set hw [take [expr {$ni * $nh}]]; set hs [take $nh]
set ow [take [expr {$nh * $no}]]; set os [take $no]
puts "short weights=[concat $hw $ow]"
puts "short scales=[concat $hs $os]"
puts "left=[expr {[string length $b] - $at}]"
)tcl";

// Dumps the constant, the runtime made from it, and the constant again after the runtime was
// quantised. The first two files must be identical, and the third shows that quantising reaches
// the weights the constant holds.
TEST_F(NnCmd, JavadumpWritesTheLayoutTclshReads) {
  WriteFixture();
  th::TempDir mdir;
  auto model = ModelLines(mdir, fx_);
  th::RunResult r = Script(R"tcl(
set s [nn toshort $net]
set rt [nn initialize $s]
nn javadump $s const.bin
nn javadump $rt run.bin
nn quantize $rt 8
nn javadump $s quantized.bin
puts [catch {nn javadump $rt nosuchdir/x.bin} m]:$m
puts [catch {nn javadump [nn tochar $s] x.bin} m]:$m
)tcl");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  std::istringstream lines(r.out);
  std::string open, type;
  std::getline(lines, open);
  std::getline(lines, type);
  EXPECT_EQ(open, "1:Error while opening \"nosuchdir/x.bin\"; no such file or directory");
  // rfind with position 0 can match only at the start of the string, so this is a prefix test.
  EXPECT_EQ(type.rfind("1:\"nn/cnnC:", 0), 0u) << type;
  EXPECT_NE(type.find("\" is not a \"nn/innC\" object"), std::string::npos) << type;
  EXPECT_EQ(dir_.Read("const.bin"), dir_.Read("run.bin"));
  // The call refused for its type must not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.bin"));
  // The reader runs under plain tclsh, so it depends on nothing but the layout. Its binary scan
  // format s takes signed 16-bit little-endian words, which fixes the byte order of the file; the
  // header is four such words, so the tables start at byte 8.
  dir_.Write("reader.tcl", kJavaReader);
  th::RunResult plain = th::Run("tclsh8.6", {"reader.tcl", "const.bin"}, dir_.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The file stores each layer's weights followed by its scales, and the reader regroups them to
  // match the model's lines. left=0 shows that the sizes account for the whole file: 4 + 2 * 64 +
  // 140 + 7 + 42 + 6 = 327 words, or 654 bytes.
  EXPECT_EQ(plain.out, model["T"] + "\n" + model["L"] + "\n" + model["short weights"] + "\n" + model["short scales"] +
                           "\nleft=0\n");
  th::RunResult q = th::Run("tclsh8.6", {"reader.tcl", "quantized.bin"}, dir_.path());
  ASSERT_EQ(q.status, 0) << q.err;
  // Requantised in place through the runtime: the constant's weights and scales changed.
  auto got = Lines(q.out);
  EXPECT_EQ(Numbers(got["short weights"]), Numbers(model["quantized weights"]));
  EXPECT_EQ(Numbers(got["short scales"]), Numbers(model["quantized scales"]));
}

// A harness written from the net's description: the fixed-point pass over the
// exported tables, nothing of ours linked. INDEX 1 is an 8-bit net, 2 a 16-bit one.
const char kHarness[] = R"c(
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#define INDEX 1
#include "one.h"
#undef INDEX
#define INDEX 2
#include "two.h"
#undef INDEX
#define INDEX 3
#include "three.h"
#undef INDEX
#define INDEX 4
#include "four.h"
#undef INDEX
#include "rows.h"

static int act(const short *t, int x, int mult, int step, int shift, int below, int above) {
  int k = (int)((unsigned)x * (unsigned)mult) >> 16, r = x - k * step, i = k + 32;
  if (i < 0) return below;
  if (i + 1 >= 64) return above;
  return (t[i] * (step - r) + t[i + 1] * r) >> shift;
}

static int unit(const void *w, int eight, const short *x, int n, int shift, int scale) {
  unsigned s = 0;
  for (int j = 0; j < n; ++j) s += (unsigned)((eight ? ((const signed char *)w)[j] : ((const short *)w)[j]) * x[j]);
  int t = (int)s >> shift;
  return (int)(unsigned)((long long)t * scale) >> 9;
}

static void pass(const unsigned short *sz, const short *slut, const short *llut, const short *scale,
                 const void *w, int eight, const short *in) {
  int ni = sz[0], nh = sz[1], no = sz[2], shift = eight ? 7 : 12;
  short x[64], h[64];
  memcpy(x, in, sizeof(short) * (ni - 1));
  x[ni - 1] = 4096;
  const char *base = (const char *)w;
  size_t es = eight ? 1 : 2;
  for (int u = 0; u < nh; ++u)
    h[u] = (short)act(slut, unit(base + es * u * ni, eight, x, ni, shift, scale[u]), 116, 565, 12, 0, 4096);
  for (int o = 0; o < no; ++o) {
    int v = unit(base + es * (ni * nh + o * nh), eight, h, nh, shift, scale[nh + o]);
    int y = act(llut, v, 184, 356, 10, 0, 0);
    int k = (int)((unsigned)v * 184u) >> 16;
    if (k + 32 < 0) y = (v >> 2) < -11789 ? -11789 : (v >> 2);
    printf("%s%d", o ? " " : "", y);
  }
  printf("\n");
}

int main(void) {
  const cnnC_t *c = recog1.h;
  const innC_t *s = (const innC_t *)recog2.h;
  for (int r = 0; r < NROWS; ++r) {
    printf("cx %d=", r);
    pass(c->a, c->e, c->f, c->g, c->h, 1, rows[r]);
    printf("ix %d=", r);
    pass(s->a, s->e, s->f, s->g, s->h, 0, rows[r]);
  }
  printf("recog=%ld %ld %ld %g %d %d %d %d\n", recog1.a, recog3.a, recog4.a, recog2.b, recog2.i[0], recog2.i[1], recog2.i[2],
         recog1.g);
  printf("feat=%d %d\n", featobc1.c, featobc1.e);
  printf("names=%d %d %d %d %s %s\n", names1.a, names1.h, names1.n, names1.o, names1.f + 4, names1.k + 2);
  printf("maps=%ld %d %d\n", names1.d[0].a, names1.d[0].b, names1.m[0]);
  printf("odd=%d %d", names4.d == NULL, names4.m == NULL);
  for (unsigned long i = 0; i < names4.j; ++i) printf(" %d", (unsigned char)names4.k[i]);
  printf("\nthree=%d\n", names3 == NULL);
  return 0;
}
)c";

// Four headers with different options are included in a single C file, told apart by INDEX, so
// their definitions must not clash. The harness prints its passes with the same keys as the
// script, and the two outputs are compared line by line.
TEST_F(NnCmd, DumpBuildsWithGccAndReproducesThePasses) {
  WriteFixture();
  th::RunResult r = Script(R"tcl(
set k [imfccdd create -rate 8000 -nfilts 22 -framesize 10 -windowsize 16]
set s [nn toshort $net]
set c [nn tochar $net]
nn dump -feat $k -names $names one.h $c
nn dump -feat $k -names $names -garbage {20 -3} -crossmodel 0.5 two.h [nn initialize $s]
nn dump -samplerate 16000 three.h [nn initialize $c]
nn dump -samplerate 8000 -names $odd four.h $c
set i 0
foreach row [svec puts [nn cx [nn initialize $c] $xs]] { puts "cx $i=[join $row]"; incr i }
set i 0
foreach row [svec puts [nn ix [nn initialize $s] $xs]] { puts "ix $i=[join $row]"; incr i }
foreach {what script} {
  no_rate {nn dump x.h $c}
  garbage {nn dump -samplerate 8000 -garbage {1 2 3 4} x.h $c}
  not_int {nn dump -samplerate 8000 -garbage {1 x} x.h $c}
  unwritable {nn dump -samplerate 8000 nosuchdir/x.h $c}
  float_net {nn dump -samplerate 8000 x.h $net}
} {
  puts "error $what=[catch $script m] $m"
}
)tcl");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto got = Lines(r.out);
  // The 1 after the key is the return code of catch, meaning an error; the message follows it.
  EXPECT_EQ(got["error no_rate"], "error no_rate=1 Either a feature object or samplerate have to be supplied");
  EXPECT_EQ(got["error garbage"], "error garbage=1 Expected at most 3 integers for garbage spec, not \"1 2 3 4\"");
  EXPECT_EQ(got["error not_int"], "error not_int=1 expected integer but got \"x\"");
  EXPECT_EQ(got["error unwritable"],
            "error unwritable=1 Error while opening \"nosuchdir/x.h\"; no such file or directory");
  EXPECT_NE(got["error float_net"].find("is not a \"nn/cnnC\" object"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.h"));
  // The odd descriptor has neither maps nor copies, and their tables must then be left out of the
  // header altogether. The harness checks the other half, that the matching pointers are NULL.
  std::string four = dir_.Read("four.h");
  EXPECT_EQ(four.find("mphone"), std::string::npos);
  EXPECT_EQ(four.find("stie"), std::string::npos);
  // Without -names the header still defines the symbol, as a null pointer, so code that refers to
  // it compiles.
  EXPECT_NE(dir_.Read("three.h").find("static void *_M(names,INDEX) = NULL;\n"), std::string::npos);
  EXPECT_NE(dir_.Read("one.h").find("static const short _M(slut,INDEX)[] = {\n 355,407,466,"), std::string::npos);

  std::string rows = "#define NROWS " + std::to_string(fx_.Rows()) + "\nstatic const short rows[][" +
                     std::to_string(kI - 1) + "] = {";
  // Chooses the separator by position: a comma inside a row, a closing and an opening brace where
  // a new row begins, and just an opening brace before the first value. With 19 columns, value 18
  // ends row 0 and value 19 opens row 1. The last row and the array are closed when the file is
  // written.
  for (size_t i = 0; i < fx_.x.size(); ++i)
    rows += std::string(i % (kI - 1) ? "," : i ? "},\n{" : "\n{") + std::to_string(fx_.x[i]);
  dir_.Write("rows.h", rows + "}};\n");
  dir_.Write("main.c", kHarness);
  // With -Werror any warning the generated headers cause fails the test, not only outright errors.
  th::RunResult cc = th::Run("gcc", {"-std=c11", "-Wall", "-Werror", "-o", "harness", "main.c"}, dir_.path());
  ASSERT_EQ(cc.status, 0) << cc.err << cc.out;
  th::RunResult h = th::Run((dir_ / "harness").string(), {}, dir_.path());
  ASSERT_EQ(h.status, 0) << h.err;
  auto run = Lines(h.out);
  for (size_t i = 0; i < fx_.Rows(); ++i) {
    std::string n = std::to_string(i);
    EXPECT_EQ(run["cx " + n], got["cx " + n]);
    EXPECT_EQ(run["ix " + n], got["ix " + n]);
  }
  // 8000 comes from the feature object, 16000 and the second 8000 from -samplerate, and 0.5 from
  // -crossmodel. -garbage {20 -3} sets two of its three values, so 15 is what the third holds when
  // it is not given.
  EXPECT_EQ(run["recog"], "recog=8000 16000 8000 0.5 20 -3 15 19");
  EXPECT_EQ(run["feat"], "feat=8000 22");
  EXPECT_EQ(run["names"], "names=3 8 4 2 c b");
  EXPECT_EQ(run["maps"], "maps=6 1 1");
  // After the two null checks come the bytes of the name pool as decimals. The cast to unsigned
  // char matters where char is signed: the byte 0xe9 has to print as 233, as it does in the
  // harness, and not as -23.
  std::string odd = "odd=1 1";
  for (char ch : kOddPool) odd += " " + std::to_string(static_cast<unsigned char>(ch));
  EXPECT_EQ(run["odd"], odd);
  EXPECT_EQ(run["three"], "three=1");
}

// The duration commands build on one another, so their order in the script matters. The second add
// replaces 4 9 with 5 10, and the lookups of a single state succeed only because duration check
// ran before them.
TEST_F(NnCmd, PhoneProbabilitiesAndTheDurationModel) {
  WriteFixture();
  th::RunResult r = Script(R"tcl(
set i 0
foreach row [mx puts [nn phoneprobs $names {{-3 -2 -1 -4} {-20 -20 -20 -20}} {10 20}]] {
  puts "probs $i=[join [lmap v $row {format %.5f $v}]]"; incr i
}
proc try {what args} { puts "$what=[catch {nn {*}$args} m] $m" }
try probs_width phoneprobs $names {{1 2 3}} {10 20}
try probs_extras phoneprobs $names {{1 2 3 4}} {10}
set d [nn duration create $names]
puts "created=[lindex [split $d :] 0]"
try no_model duration getforward $names
try add duration addforward $names $d {a b} 4 9
try again duration addforward $names $d {a b} 5 10
try get duration getforward $names $d {a b}
try unknown_seq duration getforward $names $d {a c}
try backward duration getbackward $names $d {a b}
try no_durations duration addforward $names $d {a b}
try negative duration addbackward -- $names $d {a b} -1 3
try too_long duration addbackward $names $d {a b} 1 65535
try no_states duration getforward $names $d
try empty_states duration getforward $names $d {}
try bad_state duration getforward $names $d {a zz}
try dump duration dump $names $d
try frob duration frob $names $d
try other_names duration getforward $odd $d {a b}
try not_model duration getforward $names $names {a b}
try check duration check $names $d
try root_filled duration getforward $names $d {a}
try root_backward duration getbackward $names $d {a}
try root_n duration getforward $names $d {n}
try still duration getforward $names $d {a b}
set e [nn duration create $odd]
try uninitialized duration check $odd $e
)tcl");
  // Extras of 10 and 20 become -11.51293 * 10 * 0.01 = -1.15129 and -2.30259. In the second input
  // row the net outputs are all -20, below the floor, so its first column shows the floor itself.
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // ln(0.00001) * x * 0.01 for the extras; a copy reads its source; the floor ln(0.00001).
  EXPECT_EQ(r.out.substr(0, r.out.find("probs_width")),
            "probs 0=-2.00000 -1.00000 -1.15129\nprobs 1=-11.51293 -2.30259 -1.15129\n");
  // The remaining lines come from the script's try procedure, each holding the key, the return
  // code of catch and the result or message.
  auto got = Lines(r.out);
  std::map<std::string, std::string> want = {
      {"probs_width", "1 Probabilities have wrong dimensions"},
      {"probs_extras", "1 Wrong number of extras"},
      {"created", "nn/durmodel"},
      {"no_model", "1 No duration model provided"},
      {"add", "0 4 9"},
      {"again", "0 5 10"},
      {"get", "0 5 10"},
      {"unknown_seq", "1 No duration found"},
      {"backward", "1 No duration found"},
      {"no_durations", "1 No duration provided"},
      {"negative", "1 No duration provided"},
      {"too_long", "1 No duration provided"},
      {"no_states", "1 No state sequence provided"},
      {"empty_states", "1 No state sequence provided"},
      {"bad_state", "1 No such state as \"zz\""},
      {"dump", "1 Dump command not yet implemented"},
      {"frob", "1 Unknown duration cmd"},
      {"other_names", "1 No duration model provided"},
      {"check", "0 "},
      {"root_filled", "0 5 10"},      // the mean of its one child
      {"root_backward", "0 20 100"},  // half of phone a's 40 and 200
      {"root_n", "0 10 50"},          // unit n is in phone b's right context
      {"still", "0 5 10"},
      {"uninitialized", "1 Uninitizlized duration model"},
  };
  for (const auto &[key, value] : want) EXPECT_EQ(got[key], key + "=" + value);
  EXPECT_NE(got["not_model"].find("is not a \"nn/durmodel\" object"), std::string::npos) << got["not_model"];
}

// Damaged records, made here or by flipping bytes of their serial forms: a
// message naming what is wrong, never a crash (the sanitizer build runs this too).
TEST_F(NnCmd, DamagedNetsAndDescriptorsGiveMessages) {
  MakeObjects();
  // Ending with llength makes Eval return a short fixed value in place of an object name that
  // cannot be predicted.
  ASSERT_EQ(Eval("set s [nn toshort $net]; set c [nn tochar $net]; llength $c"), "1");
  // These pointers lead to the live records behind the Tcl objects, so a change made through them
  // is seen by the next script. They are good only while the objects exist, and nothing below
  // deletes net, s, c or names.
  auto *s = static_cast<InnC *>(Obj_GetData(interp_, "nn/innC", Name("s").c_str()));
  auto *c = static_cast<CnnC *>(Obj_GetData(interp_, "nn/cnnC", Name("c").c_str()));
  auto *d = static_cast<NnDescript2 *>(Obj_GetData(interp_, "nn/descript2", Name("names").c_str()));
  ASSERT_TRUE(s && c && d);
  struct Case {
    const char *what;
    std::function<void(bool)> damage;  // true: damage, false: mend
    const char *script;
    const char *want;
  } cases[] = {
      {"weight count one short", [&](bool on) { s->nweights += on ? -1 : 1; }, "nn initialize $s",
       "ERR Malformed net object: the weight count does not match the layer sizes"},
      {"table length 32", [&](bool on) { c->tableLength = on ? 32 : 64; }, "nn initialize $c",
       "ERR Malformed net object: the activation tables do not hold 64 entries"},
      {"scale count 0", [&](bool on) { s->nscales = on ? 0 : 13; }, "nn javadump $s $dir/j.bin",
       "ERR Malformed net object: the scale count is not the number of units"},
      {"list[P] = 0xFFFF", [&](bool on) { d->phones[0].left[3] = on ? NN_NO_UNIT : 7; },
       "nn phoneprobs $names {{1 2 3 4}} {1 2}", "ERR Malformed names object: a context entry is not a unit"},
      {"copy source >= B", [&](bool on) { d->copies[0] = on ? 4 : 1; }, "nn duration create $names",
       "ERR Malformed names object: a copy source is not a net output"},
      {"pool without its NUL", [&](bool on) { d->unitPool[15] = on ? 'm' : 0; },
       "nn dump -samplerate 8000 -names $names $dir/d.h $c", "ERR Malformed names object: the unit names do not end with a NUL"},
  };
  // Each case runs its script twice. The damaged record must give the exact message, with the ERR
  // that Eval puts before an error; after mending, the same script must succeed. The mended value
  // therefore has to be the original one, such as 13 scales for 7 + 6 units.
  for (const Case &k : cases) {
    k.damage(true);
    EXPECT_EQ(Eval(k.script), k.want) << k.what;
    k.damage(false);
    EXPECT_EQ(Eval(k.script).rfind("ERR", 0), std::string::npos) << k.what;
  }
  // Neither the refused javadump nor the one that succeeds after mending may leave a partial file.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "j.bin.part"));

  // Seeded byte damage of each record's serial form.
  uint32_t seed = 35;
  // Counts the damaged forms that unpack accepted. If it stayed 0, the commands below would never
  // have met a damaged object and the loop would prove nothing, hence the check at the end.
  int unpacked = 0;
  for (const char *var : {"net", "s", "c", "names"}) {
    ASSERT_EQ(Eval(std::string("set p [object pack $") + var + "]").rfind("raw", 0), 0u);
    Raw *raw = static_cast<Raw *>(Obj_GetData(interp_, "raw", Name("p").c_str()));
    ASSERT_NE(raw, nullptr);
    // Built with an explicit length because the serial form may contain NUL bytes.
    std::string good(raw->data, static_cast<size_t>(raw->length));
    for (int trial = 0; trial < 150; ++trial) {
      // Starting from the intact bytes keeps damage from piling up: a trial differs from the
      // original in at most two bits, or in none if both flips hit the same one.
      std::string bad = good;
      for (int k = 0; k < 2; ++k) {
        // A linear congruential step in wrapping 32-bit arithmetic, so a failing trial can be
        // repeated. The low bits of such a generator have short periods, which is why the position
        // and the bit are taken from higher ones.
        seed = seed * 1103515245u + 12345u;
        size_t at = (seed >> 8) % bad.size();
        bad[at] = static_cast<char>(bad[at] ^ (1 << ((seed >> 4) % 8)));
      }
      // The bytes are replaced in place at the same length, so $p goes on naming a valid raw
      // object and only its contents are damaged.
      memcpy(raw->data, bad.data(), bad.size());
      if (Eval("set u [object unpack $p]").rfind("ERR", 0) == 0) continue;
      ++unpacked;
      // Every command is tried on each unpacked object whatever its type, inside a catch, because
      // an error is an acceptable outcome and only a crash is not. In the dump call just the names
      // are damaged; $c is the intact net made at the top. The nuke at the end discards the
      // unpacked objects.
      Eval("foreach o $u { catch {set r [nn initialize $o]; nn x $r $xs; nn info $r; nn configure $o; nuke $r}; "
           "catch {nn toshort $o}; catch {nn tochar $o}; catch {nn javadump $o $dir/j.bin}; "
           "catch {nn phoneprobs $o {{1 2 3 4}} {1 2}}; catch {nn duration create $o}; "
           "catch {nn dump -samplerate 8000 -names $o $dir/d.h $c} }; nuke {*}$u");
    }
    memcpy(raw->data, good.data(), good.size());
  }
  EXPECT_GT(unpacked, 0);
}

TEST_F(NnCmd, ARuntimeOutlivesItsConstantAndSafeInterpretersWriteNoFiles) {
  MakeObjects();
  // The pass is repeated after the constant has been deleted. Equal results show that the runtime
  // can still use the weights although the name they came from is gone.
  EXPECT_EQ(Eval("set c [nn tochar $net]; set r [nn initialize $c]; set before [svec puts [nn cx $r $xs]]; "
                 "nuke $c; set after [svec puts [nn cx $r $xs]]; expr {$before eq $after}"),
            "1");
  // The constant's own name must be invalid even while the runtime lives on.
  EXPECT_EQ(Eval("nn info $c").rfind("ERR", 0), 0u);
  EXPECT_EQ(Eval("nuke $r"), "");
  EXPECT_EQ(Eval("set f [nn initialize $net]; nuke $net; llength [nn x $f {{1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19}}]"),
            "1");
  EXPECT_EQ(Eval("nuke $f"), "");
  // The last argument 1 makes this a Tcl safe interpreter. It belongs to interp_ and is deleted
  // together with it.
  Tcl_Interp *safe = Tcl_CreateSlave(interp_, "safe", 1);
  ASSERT_EQ(Nn_SafeInit(safe), TCL_OK) << Tcl_GetStringResult(safe);
  // Called without arguments on purpose: "bad option" shows that the sub-command is not there at
  // all, while a usage message would mean that it is.
  EXPECT_EQ(Tcl_Eval(safe, "nn dump"), TCL_ERROR);
  std::string msg = Tcl_GetStringResult(safe);
  EXPECT_NE(msg.find("bad option \"dump\""), std::string::npos) << msg;
  EXPECT_EQ(Tcl_Eval(safe, "nn javadump a b"), TCL_ERROR);
  EXPECT_NE(std::string(Tcl_GetStringResult(safe)).find("bad option \"javadump\""), std::string::npos);
  // The counterpart of the two checks above: configure is still available, since the complaint is
  // about the object x and not about the option.
  EXPECT_EQ(Tcl_Eval(safe, "nn configure x"), TCL_ERROR);
  EXPECT_NE(std::string(Tcl_GetStringResult(safe)).find("does not exist"), std::string::npos);
}

}  // namespace
