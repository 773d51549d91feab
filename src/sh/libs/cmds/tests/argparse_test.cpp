// Cmds_ParseArgs: usage texts, error texts and stored values as tables.
#include <gtest/gtest.h>
#include <tcl.h>

#include <functional>
#include <string>
#include <vector>

#include "cmds.h"

namespace {

/// Holds the words of one call as Tcl objects.
class Words {
 public:
  // Takes one reference for each object, which the destructor gives back. The length -1 makes Tcl
  // measure the word up to its first NUL.
  explicit Words(const std::vector<std::string> &words) {
    for (const std::string &w : words) {
      Tcl_Obj *o = Tcl_NewStringObj(w.c_str(), -1);
      Tcl_IncrRefCount(o);
      objs_.push_back(o);
    }
  }
  // Strings and lists that point into these objects must not be used after this, so a test keeps
  // its Words alive until the stored values have been compared.
  ~Words() {
    for (Tcl_Obj *o : objs_) Tcl_DecrRefCount(o);
  }
  int objc() const { return static_cast<int>(objs_.size()); }
  // The vector is filled only in the constructor, so this pointer holds for the life of the
  // object.
  Tcl_Obj *const *objv() const { return objs_.data(); }

 private:
  std::vector<Tcl_Obj *> objs_;
};

// Each test gets an interpreter of its own, but the cases inside one test share it, so a result
// stays there until a later call replaces it.
class ParseArgs : public testing::Test {
 protected:
  void SetUp() override { interp_ = Tcl_CreateInterp(); }
  void TearDown() override { Tcl_DeleteInterp(interp_); }
  // Returns a copy, because the interpreter's own string is replaced by the next result.
  std::string Result() const { return Tcl_GetStringResult(interp_); }
  Tcl_Interp *interp_;
};

// Makes an unset string visible in a comparison; building a std::string from a null pointer is
// undefined.
std::string Str(const char *s) { return s == nullptr ? "(null)" : s; }
// %g drops trailing zeros, so 1.0 reads "1" and 16000 reads "16000" in the expected texts. It
// prints six significant digits at most, which fits the buffer.
std::string Num(double d) {
  char buf[32];
  snprintf(buf, sizeof buf, "%g", d);
  return buf;
}

// One command shape: calls the parser with its format and shows the values.
using Shape = std::function<std::string(Tcl_Interp *, const Words &)>;

// On an error only the message counts and the values are dropped. The caller has already built
// them by then, so building them must work after a failed parse too.
std::string Outcome(Tcl_Interp *interp, int rc, const std::string &values) {
  return rc == TCL_OK ? values : "ERR " + std::string(Tcl_GetStringResult(interp));
}

// zlist-like: "-full %n filename %s".
std::string Zlist(Tcl_Interp *interp, const Words &w) {
  int full = 5;  // the parser clears n values
  const char *filename = "default";
  int rc = Cmds_ParseArgs(interp, 1, w.objc(), w.objv(), "-full %n filename %s", &full, &filename);
  return Outcome(interp, rc, "full=" + std::to_string(full) + " filename=" + Str(filename));
}

// random-like: "-seed %i -int %n from ?d to ?d".
std::string Random(Tcl_Interp *interp, const Words &w) {
  // The start values differ from what a parse would store. A bare "random" is expected to give
  // seed=7 from=-1 to=-2, which shows that options not given leave their variables alone, while
  // the %n flag goes from 5 to 0.
  int seed = 7, isInt = 5;
  double from = -1, to = -2;
  int rc = Cmds_ParseArgs(interp, 1, w.objc(), w.objv(), "-seed %i -int %n from ?d to ?d", &seed,
                          &isInt, &from, &to);
  return Outcome(interp, rc, "seed=" + std::to_string(seed) + " int=" + std::to_string(isInt) +
                                 " from=" + Num(from) + " to=" + Num(to));
}

// The null test comes before the count is used, because the two need not agree: an optional list
// with no words leaves count at 99 and list null.
std::string ListTail(int count, Tcl_Obj *const *list) {
  std::string s = "count=" + std::to_string(count) + " list=";
  if (list == nullptr) return s + "(null)";
  for (int i = 0; i < count; i++) s += std::string(i ? "," : "") + Tcl_GetString(list[i]);
  return s;
}

// nuke-like: "objects %l".
std::string Nuke(Tcl_Interp *interp, const Words &w) {
  int count = 99;
  // The list starts as a bad non-null pointer. For a bare "nuke" the parse fails, yet ListTail
  // still runs with count 99, so a parser that did not clear the list would send it through 99
  // stray pointers.
  Tcl_Obj *const *list = reinterpret_cast<Tcl_Obj *const *>(&count);  // must be cleared
  int rc = Cmds_ParseArgs(interp, 1, w.objc(), w.objv(), "objects %l", &count, &list);
  return Outcome(interp, rc, ListTail(count, list));
}

// A method: two leading words, "object %s proc... ?l".
std::string Method(Tcl_Interp *interp, const Words &w) {
  const char *object = nullptr;
  int count = 99;
  Tcl_Obj *const *list = nullptr;
  // The start index 2 leaves two words unparsed, and both become the head of the usage text:
  // "wave:1 cut object ?proc...?". Once the list has begun, a word such as "-q" belongs to it and
  // is not looked up as a flag.
  int rc = Cmds_ParseArgs(interp, 2, w.objc(), w.objv(), "object %s proc... ?l", &object, &count,
                          &list);
  return Outcome(interp, rc, "object=" + Str(object) + " " + ListTail(count, list));
}

// Every flag form: "-limit %n !s -size %f -rate ^d name %s count ?i extra ?s".
std::string Rich(Tcl_Interp *interp, const Words &w) {
  // The given-indicators start at 5, so both 0 and 1 in a result prove that the parser wrote them.
  int limit = 5, limitGiven = 5, rateGiven = 5, count = -1;
  const char *limitValue = "none", *name = nullptr, *extra = "none";
  // Here %f stores a float and %d a double, unlike printf. The destinations are untyped variable
  // arguments, so a pointer of the wrong type would not be noticed by the compiler.
  float size = 1.0f;
  double rate = 16000;
  // Destinations follow the order of the specifiers, and both !s and ^d take two: the value, then
  // its given-indicator. "-limit" as the last word gives 1/none/0, the flag without a value, and
  // "-limit x n" gives 1/x/1.
  int rc = Cmds_ParseArgs(interp, 2, w.objc(), w.objv(),
                          "-limit %n !s -size %f -rate ^d name %s count ?i extra ?s", &limit,
                          &limitValue, &limitGiven, &size, &rate, &rateGiven, &name, &count,
                          &extra);
  return Outcome(interp, rc,
                 "limit=" + std::to_string(limit) + "/" + Str(limitValue) + "/" +
                     std::to_string(limitGiven) + " size=" + Num(size) + " rate=" + Num(rate) +
                     "/" + std::to_string(rateGiven) + " name=" + Str(name) +
                     " count=" + std::to_string(count) + " extra=" + Str(extra));
}

// A required positional with a given-indicator: "name ^s".
std::string Given(Tcl_Interp *interp, const Words &w) {
  const char *name = nullptr;
  // Starts at neither 0 nor 1, so the expected given=1 can only come from the parser.
  int given = 5;
  int rc = Cmds_ParseArgs(interp, 1, w.objc(), w.objv(), "name ^s", &name, &given);
  return Outcome(interp, rc, "name=" + Str(name) + " given=" + std::to_string(given));
}

// One row: the words include the command name at index 0, and want is either the value text of the
// shape or "ERR " and the exact message.
struct Case {
  Shape shape;
  std::vector<std::string> words;
  std::string want;
};

// The rows fix how words are sorted. Flags may stand after positionals, "--" ends the flags, and a
// lone "-" is an ordinary word. A word like "-5" is a bad flag where a flag could stand, but a
// plain value right after "-seed". Flag names match exactly: neither "-fu" nor "-FULL" is "-full".
TEST_F(ParseArgs, WordsAgainstFormats) {
  // An optional positional that cannot convert its word passes it on. With "n abc", count stays -1
  // and extra becomes "abc"; with "n abc def", extra takes "abc" and "def" is left over, hence the
  // usage error. A flag's value has no such way out, so "-seed x" reports the failed conversion
  // itself.
  const Case cases[] = {
      {Zlist, {"zlist"}, "ERR wrong # args: should be \"zlist ?-full? filename\""},
      {Zlist, {"zlist", "a.zip"}, "full=0 filename=a.zip"},
      {Zlist, {"zlist", "-full", "a.zip"}, "full=1 filename=a.zip"},
      {Zlist, {"zlist", "a.zip", "-full"}, "full=1 filename=a.zip"},
      {Zlist, {"zlist", "a", "b"}, "ERR wrong # args: should be \"zlist ?-full? filename\""},
      {Zlist, {"zlist", "-fu", "a"}, "ERR bad flag \"-fu\" should be -full."},
      {Zlist, {"zlist", "-FULL", "a"}, "ERR bad flag \"-FULL\" should be -full."},
      {Zlist, {"zlist", "-5"}, "ERR bad flag \"-5\" should be -full."},
      {Zlist, {"zlist", "--", "-5"}, "full=0 filename=-5"},
      {Zlist, {"zlist", "--", "--", "x"}, "full=0 filename=x"},
      {Zlist, {"zlist", "--", "-full"}, "full=0 filename=-full"},
      {Zlist, {"zlist", "a", "--"}, "ERR wrong # args: should be \"zlist ?-full? filename\""},
      {Zlist, {"zlist", "-"}, "full=0 filename=-"},
      {Zlist, {"zlist", "{a b}"}, "full=0 filename={a b}"},

      {Random, {"random"}, "seed=7 int=0 from=-1 to=-2"},
      {Random, {"random", "-seed", "5", "-int", "1", "2"}, "seed=5 int=1 from=1 to=2"},
      {Random, {"random", "1.5", "-int"}, "seed=7 int=1 from=1.5 to=-2"},
      {Random, {"random", "-seed", "-5"}, "seed=-5 int=0 from=-1 to=-2"},
      {Random, {"random", "-seed", "1", "-seed", "2"}, "seed=2 int=0 from=-1 to=-2"},
      {Random, {"random", "-seed", "x"}, "ERR expected integer but got \"x\""},
      {Random, {"random", "-seed"},
       "ERR wrong # args: should be \"random ?-seed int? ?-int? ?from? ?to?\""},
      {Random, {"random", "abc"},
       "ERR wrong # args: should be \"random ?-seed int? ?-int? ?from? ?to?\""},
      {Random, {"random", "1", "2", "3"},
       "ERR wrong # args: should be \"random ?-seed int? ?-int? ?from? ?to?\""},
      {Random, {"random", "-bogus"}, "ERR bad flag \"-bogus\" should be -seed, or -int."},
      {Random, {"random", "-1"}, "ERR bad flag \"-1\" should be -seed, or -int."},

      {Nuke, {"nuke"}, "ERR wrong # args: should be \"nuke objects\""},
      {Nuke, {"nuke", "a", "-b", "c"}, "count=3 list=a,-b,c"},
      {Nuke, {"nuke", "-b"}, "ERR bad flag \"-b\"."},
      {Nuke, {"nuke", "--", "-b"}, "count=1 list=-b"},

      {Method, {"wave:1", "cut"}, "ERR wrong # args: should be \"wave:1 cut object ?proc...?\""},
      {Method, {"wave:1", "cut", "x"}, "object=x count=99 list=(null)"},
      {Method, {"wave:1", "cut", "x", "p", "-q"}, "object=x count=2 list=p,-q"},
      {Method, {"{my obj}", "a b"},
       "ERR wrong # args: should be \"{my obj} {a b} object ?proc...?\""},

      {Rich, {"snd", "cfg"},
       "ERR wrong # args: should be \"snd cfg ?-limit ?string?? ?-size float? ?-rate double? "
       "name ?count? ?extra?\""},
      {Rich, {"snd", "cfg", "n", "-limit"},
       "limit=1/none/0 size=1 rate=16000/0 name=n count=-1 extra=none"},
      {Rich, {"snd", "cfg", "-limit", "x", "n"},
       "limit=1/x/1 size=1 rate=16000/0 name=n count=-1 extra=none"},
      {Rich, {"snd", "cfg", "-rate", "8000", "n", "abc"},
       "limit=0/none/0 size=1 rate=8000/1 name=n count=-1 extra=abc"},
      {Rich, {"snd", "cfg", "-size", "2.5", "n", "3", "e"},
       "limit=0/none/0 size=2.5 rate=16000/0 name=n count=3 extra=e"},
      {Rich, {"snd", "cfg", "n", "abc", "def"},
       "ERR wrong # args: should be \"snd cfg ?-limit ?string?? ?-size float? ?-rate double? "
       "name ?count? ?extra?\""},
      {Rich, {"snd", "cfg", "-size", "big", "n"},
       "ERR expected floating-point number but got \"big\""},
      {Rich, {"snd", "cfg", "-rate"},
       "ERR wrong # args: should be \"snd cfg ?-limit ?string?? ?-size float? ?-rate double? "
       "name ?count? ?extra?\""},
      {Rich, {"snd", "cfg", "-x", "n"}, "ERR bad flag \"-x\" should be -limit, -size, or -rate."},

      {Given, {"g"}, "ERR wrong # args: should be \"g name\""},
      {Given, {"g", "v"}, "name=v given=1"},
  };
  for (const Case &c : cases) {
    // Lives through the comparison, since the stored strings and lists may point into its objects.
    Words w(c.words);
    EXPECT_EQ(c.shape(interp_, w), c.want) << testing::PrintToString(c.words);
  }
}

// A failed parse does not roll back. "-seed 5" and "-int" are stored before "x" fails as a double
// for from, so callers must not take their variables as untouched after an error.
TEST_F(ParseArgs, ValuesStoredBeforeAFailureStay) {
  Words w({"random", "-seed", "5", "-int", "x", "y"});
  int seed = 7, isInt = 0;
  double from = -1, to = -2;
  EXPECT_EQ(Cmds_ParseArgs(interp_, 1, w.objc(), w.objv(), "-seed %i -int %n from ?d to ?d",
                           &seed, &isInt, &from, &to),
            TCL_ERROR);
  EXPECT_EQ(seed, 5);
  EXPECT_EQ(isInt, 1);
}

// Nine specifiers are the limit for one flag; FormatErrors has the row with ten. Eight required
// integers take the words 1 to 8, so v[7] is 8 and the optional ninth keeps its 0.
TEST_F(ParseArgs, NineSpecifiersForOneFlag) {
  Words w({"cmd", "-p", "1", "2", "3", "4", "5", "6", "7", "8"});
  int v[9] = {};
  ASSERT_EQ(Cmds_ParseArgs(interp_, 1, w.objc(), w.objv(), "-p %i %i %i %i %i %i %i %i ?i",
                           &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]),
            TCL_OK)
      << Result();
  EXPECT_EQ(v[7], 8);
  EXPECT_EQ(v[8], 0);
  Words few({"cmd", "-p", "1"});
  EXPECT_EQ(Cmds_ParseArgs(interp_, 1, few.objc(), few.objv(), "-p %i %i %i %i %i %i %i %i ?i",
                           &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]),
            TCL_ERROR);
  EXPECT_EQ(Result(),
            "wrong # args: should be \"cmd ?-p int int int int int int int int ?int??\"");
}

// The calls pass no destinations at all, so each format has to be refused before the parser
// reaches for one.
TEST_F(ParseArgs, FormatErrors) {
  // Some expected texts begin with a space. The comparison already puts one after the quoted
  // format, so those messages hold two in a row.
  const std::pair<const char *, const char *> cases[] = {
      {"-a", "last flag has no format specifier!"},
      {"-a b %s", "flags take at least one format spec"},
      {"-a ?s %s", " flag \"-a\": required arguments may not follow optional ones"},
      {"-a %l", " flag \"-a\": %l is not a valid specifier"},
      {"-a %i %x", " flag \"-a\": %x is not a valid specifier"},
      {"-a %n %n %n %n %n %n %n %n %n %n", "too many format specifiers! (max 9)"},
      {"name", "positional parameter \"name\" has no format specifier"},
      {"name x", "positional parameter \"name\" has no format specifier"},
      {"a %s b", "positional parameter \"b\" has no format specifier"},
      {"a ?s b %s", " parameter \"b\": required arguments may not follow optional ones"},
      {"a ?i b ^s", " parameter \"b\": required arguments may not follow optional ones"},
      {"a %n", " parameter \"a\": %n is not a valid specifier"},
  };
  Words w({"cmd"});
  for (const auto &c : cases) {
    EXPECT_EQ(Cmds_ParseArgs(interp_, 1, w.objc(), w.objv(), c.first), TCL_ERROR);
    EXPECT_EQ(Result(), std::string("Cmds_ParseArgs format string: \"") + c.first + "\" " +
                            c.second)
        << c.first;
  }
  // Kept out of the table because this message is Tcl's own from splitting a list and lacks the
  // "Cmds_ParseArgs format string" head. The format is therefore split by Tcl's list rules, braces
  // included.
  EXPECT_EQ(Cmds_ParseArgs(interp_, 1, w.objc(), w.objv(), "a {%s"), TCL_ERROR);
  EXPECT_EQ(Result(), "unmatched open brace in list");
}

}  // namespace

namespace {

// Random formats and words: every call ends in TCL_OK or a message, and
// touches only its destinations (ASan watches the rest).
TEST_F(ParseArgs, RandomFormatsAndWordsNeverMisbehave) {
  // Sound specifiers are mixed with broken ones such as "%x", "?" and "%", and with names and
  // flags in places where they make no sense.
  const char *formatTokens[] = {"-a", "-b", "-5", "%n", "%s", "?s", "!s", "^i", "%i", "?i",
                                "%f", "?d", "%l", "?l", "%x", "name", "n...", "{}", "?", "%"};
  // "-c" is in no format, so it can only be a bad flag or plain data; "{" and the empty word test
  // that words are not read as lists.
  const char *wordPool[] = {"-a", "-b", "--", "-5", "x", "12", "2.5", "", "-", "{", "-c"};
  // A fixed start value gives the same formats and words on each run, so a failure can be
  // repeated.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // Takes the upper half, because the low bits of such a generator repeat after short periods.
    // The result lies in 0 to n-1, and n must not be 0.
    return (seed >> 16) % n;
  };
  // Room for any destination type, kept apart so that writes are checked.
  struct alignas(16) Slot {
    unsigned char bytes[16];
  };
  // A format has at most seven tokens. With two destinations for each, as !s or %l need, that is
  // 14, well within 32. The vector never grows, so the pointers taken below stay valid.
  std::vector<Slot> slots(32);
  void *p[32];
  for (int i = 0; i < 32; i++) p[i] = &slots[i];
  int ok = 0, errors = 0;
  for (int round = 0; round < 3000; round++) {
    std::string format;
    // Gives 0 to 7 tokens, so the empty format is tried too.
    for (uint32_t t = next(8); t > 0; t--) {
      format += formatTokens[next(sizeof formatTokens / sizeof *formatTokens)];
      format += ' ';
    }
    std::vector<std::string> words = {"cmd"};
    for (uint32_t t = next(6); t > 0; t--) {
      words.push_back(wordPool[next(sizeof wordPool / sizeof *wordPool)]);
    }
    Words w(words);
    // All 32 pointers are passed whatever the format asks for; unused variable arguments do no
    // harm, while too few would be undefined.
    int rc = Cmds_ParseArgs(interp_, 1, w.objc(), w.objv(), format.c_str(), p[0], p[1], p[2],
                            p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13],
                            p[14], p[15], p[16], p[17], p[18], p[19], p[20], p[21], p[22], p[23],
                            p[24], p[25], p[26], p[27], p[28], p[29], p[30], p[31]);
    if (rc == TCL_OK) {
      ok++;
    } else {
      ASSERT_EQ(rc, TCL_ERROR);
      ASSERT_NE(Result(), "") << format;
      errors++;
    }
  }
  // Guards the test itself: if a change to the pools made nearly all 3000 rounds succeed or nearly
  // all fail, one side would hardly be tested any more.
  EXPECT_GT(ok, 100);
  EXPECT_GT(errors, 100);
}

}  // namespace
