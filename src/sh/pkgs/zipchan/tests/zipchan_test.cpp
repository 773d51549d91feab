// Zipchan against archives made and checked by Debian's zip and unzip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "harness.h"
#include "zipchan.h"

namespace {

/// One interpreter with the package loaded.
class Zipchan : public ::testing::Test {
 protected:
  // Tcl's library is initialised before the interpreter is created; a failed assertion here keeps
  // the test body from running.
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    interp_ = Tcl_CreateInterp();
    ASSERT_EQ(Zipchan_Init(interp_), TCL_OK);
  }
  void TearDown() override { Tcl_DeleteInterp(interp_); }

  /// Evaluates a script; returns "ok: <result>" or "error: <message>".
  std::string Eval(const std::string& script) {
    // The result is copied straight after the evaluation, because the next script run in the
    // interpreter replaces it.
    int rc = Tcl_Eval(interp_, script.c_str());
    return (rc == TCL_OK ? "ok: " : "error: ") + std::string(Tcl_GetStringResult(interp_));
  }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }

  /// Makes archive `name` with `zip` from files already in the folder.
  void Zip(const std::string& name, const std::vector<std::string>& members) {
    std::string zip = th::RequireTool("zip", "zip");
    // `-X` leaves out extra file attributes. The tool runs inside the temporary folder, so members
    // are stored under the relative names given.
    std::vector<std::string> args = {"-q", "-X", name};
    args.insert(args.end(), members.begin(), members.end());
    th::RunResult r = th::Run(zip, args, dir_.path());
    // A failed assertion in a helper returns from the helper only; the calling test goes on.
    ASSERT_EQ(r.status, 0) << r.err;
  }

  Tcl_Interp* interp_ = nullptr;
  th::TempDir dir_;
};

// Gives 516 bytes: each byte value twice, then four letters. It holds NUL, lone carriage returns
// and 0x1A, so a channel that translates line ends or stops at an end-of-file character changes
// the data.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s + s + "tail";
}

TEST_F(Zipchan, ListsArchivesMadeByZipNewestEntryFirst) {
  std::filesystem::create_directory(dir_ / "a");
  dir_.Write("a/b", "0123456789");
  // The folder is stored as its own entry "a/". The plain listing shows the slash, while `-full`
  // drops it and reports the type instead.
  Zip("t.zip", {"a", "a/b"});
  EXPECT_EQ(Eval("zlist -full " + Path("t.zip")), "ok: a/b {size 10 type file} a {size 0 type directory}");
  EXPECT_EQ(Eval("zlist " + Path("t.zip")), "ok: a/b a/");
  // The member part of the name does not filter the listing.
  EXPECT_EQ(Eval("zlist -full <" + Path("t.zip") + ">a/b"), "ok: a/b {size 10 type file} a {size 0 type directory}");
}

TEST_F(Zipchan, ReadsMembersByEitherSeparator) {
  std::filesystem::create_directory(dir_ / "dir");
  dir_.Write("dir/file.bin", AllBytes());
  dir_.Write("top.txt", "line one\nline two\n");
  Zip("app.zip", {"dir/file.bin", "top.txt"});
  std::string arc = "<" + Path("app.zip") + ">";
  std::string hex;
  // The comparison is made in hex because Tcl's string result is UTF-8, in which bytes from 0x80
  // up would appear as two.
  for (unsigned char ch : AllBytes()) {
    char h[3];
    snprintf(h, sizeof h, "%02x", ch);
    hex += h;
  }
  // The four backslashes here are two in the script, and Tcl's parser turns those into the single
  // one that zopen receives.
  for (const std::string& name : {arc + "dir\\\\file.bin", arc + "/dir/file.bin", arc + "dir/file.bin"}) {
    EXPECT_EQ(Eval("set c [zopen " + name + "]; set d [read $c]; close $c; binary scan $d H* hex; set hex"), "ok: " + hex)
        << name;
  }
  EXPECT_EQ(Eval("set c [zopen " + arc + "top.txt r]; set l [gets $c]; close $c; set l"), "ok: line one");
  // Channels are named by one counter and registered in the interpreter.
  EXPECT_EQ(Eval("set c [zopen " + arc + "top.txt]; set n [string match zipfile* $c]; close $c; set n"), "ok: 1");
}

TEST_F(Zipchan, SeeksWithinTheMemberOnly) {
  dir_.Write("m.txt", "abcdef");
  Zip("s.zip", {"m.txt"});
  std::string open = "set c [zopen <" + Path("s.zip") + ">m.txt]; ";
  // Position 6 is the end of the six-byte member and is still a valid target. Seeking to -2 from
  // the end gives position 4, so the read appends "ef" to the "6" from tell.
  EXPECT_EQ(Eval(open + "seek $c 6; set t [tell $c]; set e [eof $c]; seek $c -2 end; append t [read $c]; close $c; set t"),
            "ok: 6ef");
  EXPECT_EQ(Eval(open + "seek $c 2; seek $c 1 current; set t [read $c]; close $c; set t"), "ok: def");
  // One step past the end is refused. The catch lets the script go on to close the channel before
  // it returns the message.
  std::string r = Eval(open + "set rc [catch {seek $c 7} m]; close $c; list $rc $m");
  EXPECT_NE(r.find("invalid argument"), std::string::npos) << r;
  r = Eval(open + "set rc [catch {seek $c -1} m]; close $c; list $rc $m");
  EXPECT_NE(r.find("invalid argument"), std::string::npos) << r;
}

TEST_F(Zipchan, ErrorTexts) {
  dir_.Write("m.txt", "abc");
  Zip("e.zip", {"m.txt"});
  dir_.Write("garbage.zip", std::string(3000, 'x'));
  std::string zip = th::ReadFile(dir_ / "e.zip");
  // The end record sits at the back of an archive, so the first half has none and the archive
  // cannot be opened at all.
  dir_.Write("half.zip", zip.substr(0, zip.size() / 2));
  // An end record without a comment is 22 bytes, so 12 remain, with the signature among them. The
  // cases below expect a different result from half.zip: zopen reports the member as missing, not
  // the archive as unopenable.
  dir_.Write("cut.zip", zip.substr(0, zip.size() - 10));  // the directory's end record cut short
  std::string e = Path("e.zip"), g = Path("garbage.zip"), h = Path("half.zip"), c = Path("cut.zip"),
              none = Path("none.zip");
  // The cases run in order in one interpreter. Those expecting "no archive open" and "no open
  // archive" need that no zcreate has succeeded before them; the only zcreate in the table fails.
  struct Case {
    std::string script, expect;
  } cases[] = {
      {"zopen <" + e + ">m.txt rw", "error: illegal access mode \"rw\""},
      {"zopen <" + e + "m.txt", "error: invalid filename \"<" + e + "m.txt\", should be: \"<archive>member\""},
      {"zopen <" + e + ">M.TXT", "error: member \"M.TXT\" not found in ZIP archive \"" + e + "\""},
      {"zopen <" + none + ">m.txt", "error: could not open ZIP archive \"" + none + "\""},
      {"zopen <" + g + ">m.txt", "error: could not open ZIP archive \"" + g + "\""},
      {"zopen <" + h + ">m.txt", "error: could not open ZIP archive \"" + h + "\""},
      {"zopen <" + c + ">m.txt", "error: member \"m.txt\" not found in ZIP archive \"" + c + "\""},
      {"zopen <" + e + ">m.txt w", "error: no archive open"},
      {"zlist " + none, "error: \"" + none + "\": no such file or directory"},
      {"zlist -full " + g, "error: \"" + g + "\": no such file or directory"},
      {"zlist " + h, "error: \"" + h + "\": no such file or directory"},
      {"zlist " + c, "error: \"" + c + "\": bad file number"},
      {"zlist <" + e, "error: invalid filename \"<" + e + "\", should be: \"<archive>member\""},
      {"zlist", "error: wrong # args: should be \"zlist ?-full? filename\""},
      {"zlist -fill x", "error: bad flag \"-fill\" should be -full."},
      {"zopen", "error: wrong # args: should be \"zopen filename ?mode?\""},
      {"zclose", "error: no open archive"},
      {"zcreate " + Path("no/such/dir/x.zip"), "error: could not create the ZIP archive \"" + Path("no/such/dir/x.zip") + "\""},
  };
  for (const Case& k : cases) EXPECT_EQ(Eval(k.script), k.expect) << k.script;
  // The catch swallows the error so that the same script can go on to read the global errorCode.
  EXPECT_EQ(Eval("catch {zlist " + none + "}; set errorCode"), "ok: POSIX ENOENT {no such file or directory}");
}

// Overwrites the 32-bit uncompressed size of the only member in both headers.
std::string WithClaimedSize(std::string zip, uint32_t size) {
  // Stores the value low byte first, as the zip format has it: 0x12345678 becomes 78 56 34 12.
  auto put = [&](size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  size_t local = zip.find("PK\x03\x04");
  size_t central = zip.find("PK\x01\x02");
  // The size is at offset 22 in a local header and at 24 in a central one, which has an extra
  // two-byte version field near its start.
  put(local + 22);
  put(central + 24);
  return zip;
}

TEST_F(Zipchan, MembersWithLyingSizesAreRefused) {
  std::string text;
  // The text is 200 lines of 30 bytes, 6000 in all, so the altered archives claim 6100 and 5900.
  // Repetitive text makes zip compress it, so the stored length differs from the true size as
  // well.
  for (int i = 0; i < 200; ++i) text += "the same line again and again\n";
  dir_.Write("big.txt", text);
  Zip("ok.zip", {"big.txt"});
  std::string zip = th::ReadFile(dir_ / "ok.zip");
  dir_.Write("more.zip", WithClaimedSize(zip, static_cast<uint32_t>(text.size() + 100)));
  dir_.Write("less.zip", WithClaimedSize(zip, static_cast<uint32_t>(text.size() - 100)));
  // This is about 4 GiB and lies just below 0xFFFFFFFF, the value by which the format refers to a
  // 64-bit size elsewhere, so it counts as a plain size.
  dir_.Write("huge.zip", WithClaimedSize(zip, 0xFFFFFFF0u));
  // The unaltered archive is read first, to show that the refusals below come from the changed
  // sizes alone.
  EXPECT_EQ(Eval("set c [zopen <" + Path("ok.zip") + ">big.txt]; set n [string length [read $c]]; close $c; set n"),
            "ok: " + std::to_string(text.size()));
  for (const char* name : {"more.zip", "less.zip", "huge.zip"}) {
    // The error is expected from zopen itself, so a wrong size has to be found before a channel is
    // handed to the script.
    EXPECT_EQ(Eval("zopen <" + Path(name) + ">big.txt"),
              "error: read from member \"big.txt\" in ZIP archive \"" + Path(name) + "\" failed")
        << name;
    // No channel is left behind by a failed open.
    EXPECT_EQ(Eval("llength [file channels zipfile*]"), "ok: 0");
  }
}

TEST_F(Zipchan, WritesArchivesThatUnzipAccepts) {
  std::string unzip = th::RequireTool("unzip", "unzip");
  std::string arc = Path("new.zip");
  ASSERT_EQ(Eval("zcreate " + arc), "ok: ");
  // The refused call must leave the first archive open, because the members below are written into
  // it.
  EXPECT_EQ(Eval("zcreate " + arc), "error: archive open - zclose needed");
  // A name without an archive part, opened with mode `w`, goes into the archive that zcreate
  // opened.
  ASSERT_EQ(Eval("set c [zopen docs/readme.txt w]; puts -nonewline $c \"hello\\nworld\\n\"; close $c"), "ok: ");
  // Each of the 256 byte values is written once, without configuring the channel, so the check
  // below fails if the default settings translate anything.
  ASSERT_EQ(Eval("set c [zopen bytes.bin w]; for {set i 0} {$i < 256} {incr i} {puts -nonewline $c [binary format c $i]}; close $c"),
            "ok: ");
  // A member left open when the archive is finished is finished with it.
  ASSERT_EQ(Eval("set open [zopen last.txt w]; puts -nonewline $open last"), "ok: ");
  ASSERT_EQ(Eval("zclose {made by a test}"), "ok: ");
  // `puts` may do no more than fill the channel's buffer, so the flush is there to bring the error
  // out.
  EXPECT_NE(Eval("puts -nonewline $open more; flush $open").find("error: "), std::string::npos);
  // Closing may fail for the same reason, as unwritten data can still be buffered, so its error is
  // caught and ignored.
  Eval("catch {close $open}");

  // `-t` unpacks each member and compares its checksum without writing files.
  th::RunResult t = th::Run(unzip, {"-t", arc}, dir_.path());
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
  // `-p` sends the bare contents to standard output, so the text can be compared exactly.
  EXPECT_EQ(th::Run(unzip, {"-p", arc, "docs/readme.txt"}, dir_.path()).out, "hello\nworld\n");
  std::string bytes = th::Run(unzip, {"-p", arc, "bytes.bin"}, dir_.path()).out;
  ASSERT_EQ(bytes.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<unsigned char>(bytes[i]), i);
  EXPECT_EQ(th::Run(unzip, {"-p", arc, "last.txt"}, dir_.path()).out, "last");
  // `-z` prints the archive comment, here the text given to zclose.
  th::RunResult z = th::Run(unzip, {"-z", arc}, dir_.path());
  EXPECT_NE(z.out.find("made by a test"), std::string::npos) << z.out;
  // And our own reader reads it back.
  EXPECT_EQ(Eval("zlist " + arc), "ok: last.txt bytes.bin docs/readme.txt");
  EXPECT_EQ(Eval("set c [zopen <" + arc + ">docs/readme.txt]; set d [read $c]; close $c; set d"), "ok: hello\nworld\n");
}

TEST_F(Zipchan, ListingsAreCachedForElevenArchives) {
  dir_.Write("one.txt", "1");
  dir_.Write("two.txt", "22");
  Zip("a.zip", {"one.txt"});
  EXPECT_EQ(Eval("zlist " + Path("a.zip")), "ok: one.txt");
  // The old file has to go first: zip adds to an existing archive, and one.txt would otherwise
  // stay in it.
  std::filesystem::remove(dir_ / "a.zip");
  Zip("a.zip", {"two.txt"});
  EXPECT_EQ(Eval("zlist " + Path("a.zip")), "ok: one.txt");  // served from the cache
  // Ten more archives together with a.zip make the eleven that the cache is expected to hold.
  for (int i = 0; i < 10; ++i) {
    std::string name = "other" + std::to_string(i) + ".zip";
    Zip(name, {"one.txt"});
    EXPECT_EQ(Eval("zlist " + Path(name)), "ok: one.txt");
  }
  EXPECT_EQ(Eval("zlist " + Path("a.zip")), "ok: one.txt");  // eleven archives fit
  Zip("other10.zip", {"one.txt"});
  Zip("other11.zip", {"one.txt"});
  // These are the twelfth and thirteenth archives. The repeated listing of a.zip just before does
  // not protect it from being dropped.
  Eval("zlist " + Path("other10.zip"));
  Eval("zlist " + Path("other11.zip"));
  EXPECT_EQ(Eval("zlist " + Path("a.zip")), "ok: two.txt");  // dropped, read again
}

TEST_F(Zipchan, ACommentTooLongForTheFormatIsRefusedBeforeWriting) {
  std::string unzip = th::RequireTool("unzip", "unzip");
  std::string arc = Path("c.zip");
  ASSERT_EQ(Eval("zcreate " + arc), "ok: ");
  ASSERT_EQ(Eval("set c [zopen a.txt w]; puts -nonewline $c abc; close $c"), "ok: ");
  // 65536 does not fit the format's 16-bit comment length. 65514 does, but with the 22-byte end
  // record it makes 65536 bytes, one more than the 65535 that the longest accepted comment gives:
  // 65513 + 22.
  for (int n : {65536, 65514}) {
    EXPECT_EQ(Eval("zclose [string repeat x " + std::to_string(n) + "]"),
              "error: comment of " + std::to_string(n) + " bytes is too long for a ZIP archive (at most 65513)");
  }
  // The archive is still open, and the longest comment a reader finds the end behind is written.
  ASSERT_EQ(Eval("zclose [string repeat y 65513]"), "ok: ");
  th::RunResult t = th::Run(unzip, {"-t", arc}, dir_.path());
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_EQ(Eval("zlist " + arc), "ok: a.txt");
  EXPECT_EQ(Eval("set c [zopen <" + arc + ">a.txt]; set d [read $c]; close $c; set d"), "ok: abc");
}

TEST_F(Zipchan, AnArchiveReplacedOnDiskIsReadAgain) {
  // Archives stay open between reads; a file changed since is not read through the old handle.
  dir_.Write("m.txt", "first");
  Zip("r.zip", {"m.txt"});
  // The script closes its channel every time, so whatever stays open between two runs is the
  // archive and not the member.
  std::string read = "set c [zopen <" + Path("r.zip") + ">m.txt]; set d [read $c]; close $c; set d";
  EXPECT_EQ(Eval(read), "ok: first");
  // The second run covers a read from an archive that is already held and has not changed.
  EXPECT_EQ(Eval(read), "ok: first");
  std::filesystem::remove(dir_ / "r.zip");
  // The new text has another length, so the archive's size changes even when both files are
  // written within the same second.
  dir_.Write("m.txt", "second, longer");
  Zip("r.zip", {"m.txt"});
  EXPECT_EQ(Eval(read), "ok: second, longer");
  std::filesystem::remove(dir_ / "r.zip");
  // Once the file is gone, the read has to fail instead of giving the contents still reachable
  // through the old handle.
  EXPECT_EQ(Eval(read), "error: could not open ZIP archive \"" + Path("r.zip") + "\"");
}

TEST_F(Zipchan, ArchiveNamesReachTheSystemInItsEncoding) {
  // Under a single-byte system encoding Tcl holds the name's bytes as characters
  // of that encoding; the archive is found only when they are turned back.
  std::string folder = "caf\xc3\xa9 d\xc3\xa9j\xc3\xa0";
  std::filesystem::create_directory(dir_ / folder);
  dir_.Write(folder + "/m.txt", "here");
  std::string zip = th::RequireTool("zip", "zip");
  // zip writes to the parent folder and the result is then moved in, so the tool is never given
  // the accented folder name as an argument.
  ASSERT_EQ(th::Run(zip, {"-q", "-X", "../n.zip", "m.txt"}, dir_ / folder).status, 0);
  std::filesystem::rename(dir_ / "n.zip", dir_ / folder / "n.zip");
  // This takes a reference to the current system encoding, which keeps it available until it is
  // restored at the end of the test.
  Tcl_Encoding before = Tcl_GetEncoding(nullptr, Tcl_GetEncodingName(nullptr));
  ASSERT_EQ(Tcl_SetSystemEncoding(nullptr, "iso8859-1"), TCL_OK);
  Tcl_DString ds;
  std::string native = Path(folder + "/n.zip");
  // Under iso8859-1 each byte becomes one character. The two bytes C3 A9 turn into two characters,
  // which Tcl holds as the four bytes C3 83 C2 A9, so this name no longer matches the one on disk.
  Tcl_ExternalToUtfDString(nullptr, native.c_str(), -1, &ds);
  std::string name = Tcl_DStringValue(&ds);
  Tcl_DStringFree(&ds);
  // The name is passed as a variable because the folder contains a space; a substituted variable
  // stays one word.
  Tcl_SetVar(interp_, "name", name.c_str(), TCL_GLOBAL_ONLY);
  EXPECT_EQ(Eval("zlist $name"), "ok: m.txt");
  EXPECT_EQ(Eval("set c [zopen <$name>m.txt]; set d [read $c]; close $c; set d"), "ok: here");
  // Removing the last five characters takes off "n.zip" and leaves the folder, to which the new
  // file name is added.
  Tcl_SetVar(interp_, "new", (name.substr(0, name.size() - 5) + "w.zip").c_str(), TCL_GLOBAL_ONLY);
  EXPECT_EQ(Eval("zcreate $new; zclose"), "ok: ");
  // The path tested here has the original bytes, so it exists only if zcreate converted the name
  // back.
  EXPECT_TRUE(std::filesystem::exists(dir_ / folder / "w.zip"));
  // The system encoding belongs to the whole process, so without this the tests that follow would
  // run under iso8859-1.
  Tcl_SetSystemEncoding(nullptr, Tcl_GetEncodingName(before));
  Tcl_FreeEncoding(before);
}

// Damaged archives read through the kept handle: every listing and member read
// either fails with its message or gives the member whole (the sanitizer build
// watches the reads).
TEST_F(Zipchan, DamagedArchivesFailCleanly) {
  dir_.Write("a.txt", AllBytes());
  dir_.Write("b.txt", "short member\n");
  Zip("good.zip", {"a.txt", "b.txt"});
  std::string good = th::ReadFile(dir_ / "good.zip");
  // The fixed seed makes every run damage the same positions, so a failing round can be repeated.
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the lowest eight are
    // dropped.
    return seed >> 8;
  };
  int read_whole = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bad = good;
    // Each round overwrites one to three bytes: round 0 one, round 1 two, round 2 three, and then
    // again from one.
    for (int hits = 0; hits < 1 + round % 3; ++hits) bad[next() % bad.size()] = static_cast<char>(next());
    // Every seventh round, starting with the first, also cuts the file at a random length, which
    // may be zero.
    if (round % 7 == 0) bad.resize(next() % bad.size());
    // A new name each round: a file rewritten within the same second and size looks unchanged.
    std::string name = Path("d" + std::to_string(round) + ".zip");
    th::WriteFile(name, bad);
    std::string list = Eval("zlist " + name);
    EXPECT_TRUE(list.rfind("ok: ", 0) == 0 || list.rfind("error: \"" + name + "\": ", 0) == 0) << list;
    for (const char* member : {"a.txt", "b.txt"}) {
      std::string got = Eval("set c [zopen <" + name + ">" + member + "]; set d [read $c]; close $c; string length $d");
      if (got.rfind("ok: ", 0) == 0) {
        // Only the length is compared: 516 for a.txt and 13 for b.txt.
        EXPECT_EQ(got, "ok: " + std::to_string(std::string(member) == "a.txt" ? AllBytes().size() : 13)) << round;
        ++read_whole;
      } else {
        EXPECT_NE(got.find("ZIP archive \"" + name + "\""), std::string::npos) << got;
      }
    }
  }
  EXPECT_GT(read_whole, 0);  // some damage misses what is read
  // After 300 rounds with failed opens among them, no member channel may still be registered.
  EXPECT_EQ(Eval("llength [file channels zipfile*]"), "ok: 0");
}

// Calls the splitter directly, without an interpreter. One slash after the archive part is dropped
// and a second one kept. A name without brackets is a member of the default archive, or is itself
// the archive when the default is null; "<>" gives an empty archive name and not the default.
TEST(ZipchanSplit, ArchiveAndMember) {
  struct Case {
    const char* name;
    const char* def;
    const char* archive;
    const char* member;
  } cases[] = {
      {"<app.zip>dir\\file.txt", "exe", "app.zip", "dir/file.txt"},
      {"<app.zip>/a/b", "exe", "app.zip", "a/b"},
      {"<app.zip>//a", "exe", "app.zip", "/a"},
      {"lib/tcl8.6/init.tcl", "exe", "exe", "lib/tcl8.6/init.tcl"},
      {"x.zip", nullptr, "x.zip", ""},
      {"<>m", nullptr, "", "m"},
  };
  for (const Case& c : cases) {
    std::string archive, member, err;
    ASSERT_TRUE(zipchan::SplitPath(c.name, c.def, &archive, &member, &err)) << c.name;
    EXPECT_EQ(archive, c.archive) << c.name;
    EXPECT_EQ(member, c.member) << c.name;
  }
}

}  // namespace
