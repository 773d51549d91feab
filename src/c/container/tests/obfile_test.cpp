// Object files: the slot chain as bytes, gaps and their reuse, the listing,
// and damaged files.
#include <random>
#include <string>
#include <vector>

#include "cntr_fixture.h"
#include "obfile.h"

namespace {

using namespace cntrtest;

// Most significant byte first, so BE(92) is 00 00 00 5C.
std::string BE(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

class ObFileTest : public Fixture {
 protected:
  // The returned entry stays owned by the test: it goes into owned_ and TearDown frees it, so
  // callers may pass Blob(...) straight to ObFile_Write. The checks are EXPECT_ because the fatal
  // ASSERT_ forms can't be used in a function that returns a value.
  ObjEntry* Blob(const std::string& bytes) {
    Cntr* t = nullptr;
    EXPECT_EQ(Cntr_FindDecl(r_, &kBlobDecl, &t), 0) << Msg();
    // Inside this class the method Blob hides the type of the same name, hence the qualified
    // cntrtest::Blob.
    auto* b = static_cast<cntrtest::Blob*>(XMALLOC(sizeof(cntrtest::Blob)));
    b->length = static_cast<int32_t>(bytes.size());
    b->data = bytes.empty() ? nullptr : static_cast<char*>(XMALLOC(bytes.size()));
    if (!bytes.empty()) memcpy(b->data, bytes.data(), bytes.size());
    ObjEntry* e = Cntr_NewObject(r_, t, b);
    EXPECT_NE(e, nullptr) << Msg();
    owned_.push_back(e);
    return e;
  }
  // Serial form of a blob of n bytes: 4 + "blob\0\n" + 4 + n.
  static std::string BlobForm(const std::string& bytes) {
    // The leading length counts what follows it, not itself: "xyz" gives 6 + 4 + 3 = 13, and 17
    // bytes in all. The explicit 6 keeps the NUL inside the literal.
    return BE(static_cast<uint32_t>(6 + 4 + bytes.size())) + std::string("blob\0\n", 6) + BE(bytes.size()) + bytes;
  }
  // Gives the bytes read or "ERR " plus the message, so one string comparison covers both
  // outcomes. The entry read is freed here and never enters owned_.
  std::string ReadBlob(ObFile* f, const char* field) {
    ObjEntry* e = ObFile_Read(r_, f, field);
    if (!e) return "ERR " + Msg();
    auto* b = static_cast<cntrtest::Blob*>(e->data);
    std::string s(b->data ? b->data : "", b->length);
    Cntr_FreeObject(r_, e);
    return s;
  }
  void TearDown() override {
    // The entries are freed with r_, so this must come before the base class tears down.
    for (ObjEntry* e : owned_) Cntr_FreeObject(r_, e);
    Fixture::TearDown();
  }
  std::string Path(const char* name) { return (dir_ / name).string(); }
  std::vector<ObjEntry*> owned_;
};

TEST_F(ObFileTest, SlotsChainFromZeroToTheEndRecord) {
  ObFile* f = ObFile_Open(r_, Path("f.ob").c_str(), 1);
  ASSERT_NE(f, nullptr) << Msg();
  ASSERT_EQ(ObFile_Write(r_, f, "a", Blob("xyz")), 0) << Msg();
  ASSERT_EQ(ObFile_Write(r_, f, "bb", Blob("")), 0) << Msg();
  ASSERT_EQ(ObFile_Close(r_, f), 0) << Msg();
  // Each slot: name, NUL, LF, next offset, serial form; then 00 0A 00000000.
  std::string slot1 = std::string("a\0\n", 3) + BE(7 + 17) + BlobForm("xyz");
  // The slot starts at 24, its header takes 4 + 4 bytes and the empty blob 14, so its next offset
  // is 46, where the end record begins.
  std::string slot2 = std::string("bb\0\n", 4) + BE(24 + 8 + 14) + BlobForm("");
  EXPECT_EQ(th::ReadFile(dir_ / "f.ob"), slot1 + slot2 + std::string("\0\n\0\0\0\0", 6));

  f = ObFile_Open(r_, Path("f.ob").c_str(), 0);
  ASSERT_NE(f, nullptr) << Msg();
  EXPECT_EQ(ReadBlob(f, "a"), "xyz");
  EXPECT_EQ(ReadBlob(f, "bb"), "");
  EXPECT_EQ(ReadBlob(f, "c"), "ERR field \"c\" doesn't exist in file \"" + Path("f.ob") + "\"");
  // The failed read left its message behind; without the reset it could mix with the text checked
  // next.
  GS_ResetResult(r_);
  ASSERT_EQ(ObFile_Info(r_, f, "bb"), 0);
  EXPECT_EQ(Msg(), "offset 24 length 20 container blob");
  GS_ResetResult(r_);
  EXPECT_EQ(ObFile_Write(r_, f, "x", Blob("1")), 1);
  EXPECT_EQ(Msg(), "\"" + Path("f.ob") + "\" was not opened for writing");
  ObFile_Close(r_, f);
}

TEST_F(ObFileTest, GapsAreReusedBestFitAndListed) {
  ObFile* f = ObFile_Open(r_, Path("g.ob").c_str(), 1);
  ASSERT_NE(f, nullptr) << Msg();
  // With a one-letter name a slot takes 7 + 14 + n bytes for n bytes of data, so 40, 10, 20 and 1
  // give 61, 31, 41 and 22.
  ASSERT_EQ(ObFile_Write(r_, f, "a", Blob(std::string(40, 'a'))), 0);
  ASSERT_EQ(ObFile_Write(r_, f, "b", Blob(std::string(10, 'b'))), 0);
  ASSERT_EQ(ObFile_Write(r_, f, "c", Blob(std::string(20, 'c'))), 0);
  ASSERT_EQ(ObFile_Write(r_, f, "d", Blob("d")), 0);
  // Slots: a 0..61, b 61..92, c 92..133, d 133..155.
  ASSERT_EQ(ObFile_DeleteMerge(r_, f, "a"), 0);
  ASSERT_EQ(ObFile_DeleteMerge(r_, f, "c"), 0);
  // 15 bytes need 37: the 41-byte gap of c fits better than a's 61.
  ASSERT_EQ(ObFile_Write(r_, f, "e", Blob(std::string(15, 'e'))), 0);
  GS_ResetResult(r_);
  ASSERT_EQ(ObFile_Stat(r_, f), 0) << Msg();
  // The new slot takes over the whole gap of c: it still runs from 92 to 133, and no smaller gap
  // is split off behind it.
  EXPECT_EQ(Msg(),
            "   0:       0      61 --- empty slot ---   \n"
            "   1:      61      31 blob                 b\n"
            "   2:      92      41 blob                 e\n"
            "   3:     133      22 blob                 d");
  // Two adjacent deleted fields become one gap whose next offset is the second's end.
  ASSERT_EQ(ObFile_DeleteMerge(r_, f, "b"), 0);
  // The file is read while f is still open, so the test also relies on each change reaching the
  // file before the close.
  std::string bytes = th::ReadFile(dir_ / "g.ob");
  // A gap is a slot with an empty name. Here it covers a's 0 to 61 and b's 61 to 92.
  EXPECT_EQ(bytes.substr(0, 6), std::string("\0\n", 2) + BE(92));
  // Deleting the last field moves the end back; the file keeps its length.
  size_t before = bytes.size();
  ASSERT_EQ(ObFile_DeleteMerge(r_, f, "d"), 0);
  bytes = th::ReadFile(dir_ / "g.ob");
  EXPECT_EQ(bytes.size(), before);
  // The end record now stands at 133, where d began; whatever follows it is leftover.
  EXPECT_EQ(bytes.substr(133, 6), std::string("\0\n\0\0\0\0", 6));
  ASSERT_EQ(ObFile_Close(r_, f), 0);
  // Reopening rebuilds the field list from the chain, which must skip the gap at 0 and stop at 133
  // without finding d again.
  f = ObFile_Open(r_, Path("g.ob").c_str(), 0);
  ASSERT_NE(f, nullptr) << Msg();
  GS_ResetResult(r_);
  ObFile_Fields(r_, f);
  EXPECT_EQ(Msg(), "e");
  EXPECT_EQ(ReadBlob(f, "e"), std::string(15, 'e'));
  ObFile_Close(r_, f);
}

TEST_F(ObFileTest, ReplacingWritesTheNewSlotBeforeFreeingTheOld) {
  ObFile* f = ObFile_Open(r_, Path("r.ob").c_str(), 1);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ObFile_Write(r_, f, "k", Blob("old")), 0);
  ASSERT_EQ(ObFile_Write(r_, f, "k", Blob("new")), 0);
  // The old slot is a gap; the next write of that size goes back into it.
  std::string bytes = th::ReadFile(dir_ / "r.ob");
  // Each k slot is 24 bytes long. Had the old one been freed first, the new one would have gone
  // back to offset 0 and no gap would be here.
  EXPECT_EQ(bytes.substr(0, 6), std::string("\0\n", 2) + BE(24));
  EXPECT_EQ(bytes.substr(24, 3), std::string("k\0\n", 3));
  ASSERT_EQ(ObFile_Write(r_, f, "k", Blob("two")), 0);
  EXPECT_EQ(th::ReadFile(dir_ / "r.ob").substr(0, 3), std::string("k\0\n", 3));
  EXPECT_EQ(ReadBlob(f, "k"), "two");
  // Names that would break the chain or be read back differently are refused.
  for (const char* bad : {"", "na\xc3\xafve", "two\nlines", "tab\there"}) {
    GS_ResetResult(r_);
    EXPECT_EQ(ObFile_Write(r_, f, bad, Blob("x")), 1) << bad;
  }
  // The loop checks only the return code; this message belongs to the last name in the list, so a
  // name added at the end changes the expected text.
  EXPECT_EQ(Msg(), "bad field name \"tab\there\": must be printable ASCII, 1 to 2043 characters");
  // The field list is a proper Tcl list.
  ASSERT_EQ(ObFile_Write(r_, f, "with space", Blob("x")), 0);
  GS_ResetResult(r_);
  ObFile_Fields(r_, f);
  std::string list = Msg();
  // Either order is accepted, but the name with a space must be braced to stay one element.
  EXPECT_TRUE(list == "k {with space}" || list == "{with space} k") << list;
  ObFile_Close(r_, f);
}

// Damaged files: each gives its message, never a loop or a crash.
TEST_F(ObFileTest, DamagedFilesAreErrors) {
  // The end record has an empty name and next offset 0. A named slot with next offset 0 is
  // therefore corrupt, which the second case below checks.
  std::string eod("\0\n\0\0\0\0", 6);
  std::string good = std::string("a\0\n", 3) + BE(7 + 17) + BlobForm("xyz");
  struct Case {
    std::string bytes;
    std::string open;  // message of the open, "" when it opens
    std::string read;  // message of reading "a", "" when it reads
  };
  std::string path = Path("d.ob");
  // The first five cases must fail while the chain is walked at open, the last three only when the
  // object is read. For instance, the 20-byte file opens although its slot points to 24; the
  // object's length field ends at 11, leaving 9 of the promised 13 bytes. In the last two cases
  // the slot offsets are consistent, so only the object length or the container name is at fault.
  const Case cases[] = {
      {good + std::string("a\0\n", 3) + BE(48) + BlobForm("xyz"), "duplicate field \"a\" in " + path, ""},
      {std::string("a\0\n", 3) + BE(0) + BlobForm("xyz"),
       "corrupt object file \"" + path + "\": the slot at 0 points to 0", ""},
      {good + std::string("b\0\n", 3) + BE(3) + BlobForm("x"),
       "corrupt object file \"" + path + "\": the slot at 24 points to 3", ""},
      {std::string(3000, 'n') + std::string("\0\n", 2) + BE(3010),
       "corrupt object file \"" + path + "\": the name line at 0 is too long", ""},
      {std::string("a\0\n", 3), "gap - cannot read next offset in " + path, ""},
      {good.substr(0, 20), "", "truncated file \"" + path + "\", read 9 of 13 bytes"},
      {std::string("a\0\n", 3) + BE(24) + BE(0xFFFFFFF0u) + good.substr(11) + eod, "",
       "corrupt object file \"" + path + "\": the object at 0 is longer than its slot"},
      {std::string("a\0\n", 3) + BE(28) + BE(17) + std::string("../x\0\n", 6) + std::string(11, '\0') + eod, "",
       "invalid container name \"../x\""},
  };
  for (const Case& c : cases) {
    th::WriteFile(dir_ / "d.ob", c.bytes);
    GS_ResetResult(r_);
    ObFile* f = ObFile_Open(r_, path.c_str(), 0);
    if (!c.open.empty()) {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(Msg(), c.open);
      // An unexpected open is still closed, so that the next case can rewrite the same path.
      if (f) ObFile_Close(r_, f);
      continue;
    }
    ASSERT_NE(f, nullptr) << Msg();
    EXPECT_EQ(ReadBlob(f, "a"), "ERR " + c.read);
    ObFile_Close(r_, f);
  }
}

// A few thousand seeded damaged files: open, list, read every field.
TEST_F(ObFileTest, SeededDamagedFiles) {
  ObFile* f = ObFile_Open(r_, Path("s.ob").c_str(), 1);
  ASSERT_NE(f, nullptr);
  // Blob sizes run from 0 to 35 in steps of 7, and deleting f2 leaves a gap in the middle, so the
  // damage can hit empty data, names, offsets and a gap.
  for (int i = 0; i < 6; ++i) ObFile_Write(r_, f, ("f" + std::to_string(i)).c_str(), Blob(std::string(i * 7, 'q')));
  ObFile_DeleteMerge(r_, f, "f2");
  ObFile_Close(r_, f);
  std::string good = th::ReadFile(dir_ / "s.ob");
  // The fixed seed makes every run produce the same damage, so a failing round can be repeated.
  std::mt19937 rng(1017);
  int opened = 0;
  for (int round = 0; round < 2000; ++round) {
    // Each round starts from the intact bytes, so damage and writes from earlier rounds don't add
    // up.
    std::string b = good;
    if (round % 4 == 0) {
      // The remainder is below the size, so the file always gets shorter and may become empty.
      b.resize(rng() % b.size());
    } else {
      int flips = 1 + rng() % 3;
      for (int i = 0; i < flips; ++i) b[rng() % b.size()] = static_cast<char>(rng());
    }
    th::WriteFile(dir_ / "s.ob", b);
    GS_ResetResult(r_);
    // Odd rounds open for writing. Truncation happens only in rounds divisible by 4, so truncated
    // files are opened read-only.
    f = ObFile_Open(r_, Path("s.ob").c_str(), round % 2);
    if (!f) continue;
    ++opened;
    GS_ResetResult(r_);
    ObFile_Stat(r_, f);
    for (int i = 0; i < 6; ++i) {
      GS_ResetResult(r_);
      // Either outcome is accepted, also for the deleted f2; the point is that reading returns at
      // all.
      ObjEntry* e = ObFile_Read(r_, f, ("f" + std::to_string(i)).c_str());
      if (e) Cntr_FreeObject(r_, e);
    }
    if (round % 2) ObFile_Write(r_, f, "new", Blob("n"));
    GS_ResetResult(r_);
    ObFile_Close(r_, f);
  }
  // Guards against a test that passes because nearly every open failed and nothing was read.
  EXPECT_GT(opened, 100);
}

}  // namespace
