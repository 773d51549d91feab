// Tokens and handshake responses, checked against Perl's crypt.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "harness.h"
#include "rtclauth.h"

namespace {

// The response as an outside program computes it from the rule itself.
const char* const kPerlResponse = R"perl(
my ($t, $p) = @ARGV;
my @k = split //, substr($t, 2);
my @p = split //, $p;
for (my $i = 0; $i < @k && $i < @p; ++$i) {
    my $c = (ord($k[$i]) ^ ord($p[$i])) & 0x7F;
    $c += 48 if $c < 48;
    $k[$i] = chr($c);
}
my $k = join '', @k;
print crypt(substr($k, 0, 8), $t), "\n";
)perl";

TEST(RtclAuth, ResponsesMatchAnOutsideCrypt) {
  th::TempDir dir;
  dir.Write("r.pl", kPerlResponse);
  std::string perl = th::RequireTool("perl", "perl");
  struct Case {
    std::string token, password;
  } cases[] = {
      {"Tk1234567", "s3cret"}, {"a0Zy9Bq7x", "password"}, {"000000000", "0"}, {"yyyyyyyyy", "yyyyyyyy"},
      {"AB", "x"},  // too short to carry the key: the built-in salt
      {"Q7mR2kLp9", "\x7f\x01 ~"},
  };
  for (const Case& c : cases) {
    std::string mine, err;
    ASSERT_TRUE(RtclAuth_Response(c.token, c.password, &mine, &err)) << err;
    EXPECT_EQ(mine.size(), 13u);
    std::string salt = c.token.size() > 2 ? c.token : "Qvmbr";
    th::RunResult r = th::Run(perl, {"r.pl", salt, c.password}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mine + "\n", r.out) << c.token << " " << c.password;
  }
}

TEST(RtclAuth, OnlySevenPasswordCharactersCount) {
  std::string a, b, c, err;
  ASSERT_TRUE(RtclAuth_Response("Tk1234567", "abcdefgX", &a, &err));
  ASSERT_TRUE(RtclAuth_Response("Tk1234567", "abcdefgY", &b, &err));
  ASSERT_TRUE(RtclAuth_Response("Tk1234567", "abcdefhX", &c, &err));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // An empty password leaves the key as the token gives it: anyone who
  // reads the token can answer, which is why servers refuse one.
  std::string empty;
  ASSERT_TRUE(RtclAuth_Response("Tk1234567", "", &empty, &err));
  EXPECT_EQ(empty.substr(0, 2), "Tk");
}

TEST(RtclAuth, SaltsOutsideTheAlphabetAreRefused) {
  std::string out, err;
  EXPECT_FALSE(RtclAuth_Response("!!1234567", "pw", &out, &err));
  EXPECT_EQ(err, "cannot compute the response to token \"!!1234567\"");
}

TEST(RtclAuth, TokensHaveTheirFormAndDiffer) {
  std::set<std::string> seen;
  std::set<char> chars;
  for (int i = 0; i < 500; ++i) {
    std::string t, err;
    ASSERT_TRUE(RtclAuth_Token(&t, &err)) << err;
    ASSERT_EQ(t.size(), 9u);
    for (char ch : t) {
      ASSERT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'y')) << t;
      chars.insert(ch);
    }
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 500u);
  EXPECT_EQ(chars.size(), 61u);
}

}  // namespace
