// Every --seed has one spelling; a public text stands for one seed.
#include "base/seed.hpp"

#include <gtest/gtest.h>

namespace tessellor {
namespace {

TEST(Seed, OnlyPlainDecimalWithinSixtyFourBits) {
  EXPECT_EQ(ParseSeed("0"), 0u);
  EXPECT_EQ(ParseSeed("42"), 42u);
  EXPECT_EQ(ParseSeed("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "-1", "+1", " 1", "1 ", "0x10", "18446744073709551616",
                          "99999999999999999999999", "1e3", "٣"}) {
    EXPECT_EQ(ParseSeed(bad), std::nullopt) << bad;
  }
}

TEST(Seed, TextGivesTheFirstEightBytesOfItsSha256BigEndian) {
  // SHA-256("abc") = ba7816bf8f01cfea 414140de...
  EXPECT_EQ(SeedOfText("abc"), 0xba7816bf8f01cfeaULL);
  // SHA-256("") = e3b0c44298fc1c14 9afbf4c8...
  EXPECT_EQ(SeedOfText(""), 0xe3b0c44298fc1c14ULL);
  EXPECT_TRUE(IsUtf8("blöck ✓"));
  EXPECT_FALSE(
      IsUtf8("bl\xF6"
             "ck"));
}

}  // namespace
}  // namespace tessellor
