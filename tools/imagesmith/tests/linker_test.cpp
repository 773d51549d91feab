// The linker as a library: a reset linker behaves as a new one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "harness.h"
#include "linker.h"

namespace {

TEST(Linker, ResetLeavesNothingOfTheLastLink) {
  th::TempDir dir;
  // Two bytes at 0x1234 and one at 0x20000 (an extended address record).
  dir.Write("in.hex", ":02123400112283\n:020000040002F8\n:0100000033CC\n:00000001FF\n");
  const std::string hex = (dir / "in.hex").string(), map = (dir / "out.map").string();

  imagesmith::Linker fresh;
  ASSERT_TRUE(fresh.LoadFile(hex)) << fresh.error;
  uint32_t want = 0;
  ASSERT_TRUE(fresh.LastAddress(&want));
  EXPECT_EQ(want, 0x20000u);

  imagesmith::Linker linker;
  ASSERT_TRUE(linker.OpenMap(map));
  ASSERT_TRUE(linker.LoadFile(hex));
  ASSERT_TRUE(linker.LoadFile(hex));
  EXPECT_EQ(linker.collisions(), 3);
  EXPECT_FALSE(linker.LoadFile((dir / "missing.hex").string()));
  linker.pointer = 7;
  linker.enforce = true;

  linker.Reset();
  uint32_t last = 1;
  EXPECT_FALSE(linker.LastAddress(&last));
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(linker.collisions(), 0);
  EXPECT_EQ(linker.error, "");
  EXPECT_EQ(linker.pointer, 0u);
  EXPECT_FALSE(linker.enforce);
  // The map was closed whole; nothing more goes into it.
  const std::string written = dir.Read("out.map");
  EXPECT_NE(written.find("Collision at 00001234H"), std::string::npos) << written;
  ASSERT_TRUE(linker.LoadFile(hex));
  EXPECT_EQ(dir.Read("out.map"), written);
  EXPECT_EQ(linker.collisions(), 0);
  ASSERT_TRUE(linker.LastAddress(&last));
  EXPECT_EQ(last, want);
  // Every byte outside the loaded ones is the new image's fill.
  ASSERT_TRUE(linker.WriteBinary((dir / "reset.bin").string()));
  ASSERT_TRUE(fresh.WriteBinary((dir / "fresh.bin").string()));
  EXPECT_EQ(dir.Read("reset.bin"), dir.Read("fresh.bin"));
}

}  // namespace
