#include "toolscommon/paths.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

TEST(Paths, TextLinesAndWholeFiles) {
  th::TempDir dir;
  // Longer than a read step, so that the file's size and the steps after it both count.
  std::string big;
  for (int i = 0; big.size() < 200000; ++i) big += "row " + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"a\nb\r\nc", {"a", "b", "c"}},
      {"x\n", {"x"}},
      {"\n\r\n", {"", ""}},
      {std::string("nul\0byte\n", 9), {std::string("nul\0byte", 8)}},
  };
  for (const Case& c : cases) {
    dir.Write("t.txt", c.bytes);
    std::string text;
    std::vector<std::string_view> views;
    ASSERT_TRUE(tc::ReadTextLines((dir / "t.txt").string(), &text, &views));
    EXPECT_EQ(text, c.bytes);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.lines);
    std::string whole = "kept:";
    ASSERT_TRUE(tc::ReadWholeFile((dir / "t.txt").string(), &whole));
    EXPECT_EQ(whole, "kept:" + c.bytes);
  }
  dir.Write("big.txt", big);
  std::vector<std::string> lines;
  ASSERT_TRUE(tc::ReadTextLines((dir / "big.txt").string(), &lines));
  std::string joined;
  for (const std::string& l : lines) joined += l + "\n";
  std::string plain = big;
  for (size_t at; (at = plain.find("\r\n")) != std::string::npos;) plain.erase(at, 1);
  EXPECT_EQ(joined, plain);
  // A file that is not there cannot be read; a folder opens and reads as no lines, but is
  // not a whole file.
  std::string text;
  std::vector<std::string_view> views;
  EXPECT_FALSE(tc::ReadTextLines((dir / "none.txt").string(), &text, &views));
  EXPECT_FALSE(tc::ReadWholeFile((dir / "none.txt").string(), &text));
  std::filesystem::create_directory(dir / "sub");
  EXPECT_TRUE(tc::ReadTextLines((dir / "sub").string(), &text, &views));
  EXPECT_TRUE(views.empty());
  EXPECT_FALSE(tc::ReadWholeFile((dir / "sub").string(), &text));
}

}  // namespace
