/*
 * Checks message formatting by exact text, then the printed lines by capturing standard error. The
 * calls that end the process run in a child, where both the exit status and the output can be
 * examined.
 */
#include "base/logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessellor {
namespace {

using ::testing::MatchesRegex;

// Inserted text is not scanned again: the "%v" inside "a%v%d.png" stays, and "no %s" goes to the
// format's second placeholder. A placeholder without an argument is left as it stands.
TEST(FormatMessage, ReplacesPlaceholdersLeftToRightAndNeverReadsArgumentsAsFormats) {
  EXPECT_EQ(FormatMessage("(%v) new artwork generated with dna: %v", {3, "abc="}),
            "(3) new artwork generated with dna: abc=");
  EXPECT_EQ(FormatMessage("unable to open %v due to an error: %v", {"a%v%d.png", "no %s"}),
            "unable to open a%v%d.png due to an error: no %s");
  EXPECT_EQ(FormatMessage("%v and %v", {int64_t{-5}}), "-5 and %v");
  EXPECT_EQ(FormatMessage("100% done %v", {uint64_t{18446744073709551615u}}),
            "100% done 18446744073709551615");
}

// The date, the time, the icon, two spaces and the text: nothing before, a line feed after.
TEST(Logger, WritesOneTimestampedLineWithIconPerKind) {
  testing::internal::CaptureStderr();
  Console.Warning("invalid delimitter detected");
  Console.Loading("defaulting value to %v", {"./out"});
  Console.Success("%v layers and %v elements detected.", {2, 7});
  // This text brings its own line feed, and the pattern, which must match the whole output, allows
  // just one.
  TimestampedLine("plain\n");
  std::string out = testing::internal::GetCapturedStderr();
  const std::string stamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  EXPECT_THAT(
      out, MatchesRegex(stamp + "\xE2\x9A\xA0\xEF\xB8\x8F  invalid delimitter detected\n" + stamp +
                        "\xE2\x8C\x9B  defaulting value to \\./out\\.\\.\\.\n" + stamp +
                        "\xE2\x9C\x85  2 layers and 7 elements detected\\.\n" + stamp + "plain\n"));
}

TEST(LoggerDeathTest, ErrorEndsTheProcessWithStatusOne) {
  EXPECT_EXIT(Console.Error("unable to read %v due to an error: %v", {"x.png", "bad"}),
              testing::ExitedWithCode(1),
              "\xF0\x9F\x92\xA5  unable to read x.png due to an error: bad\n");
  // The digit ends the timestamp, so a single space and no icon comes before the text.
  EXPECT_EXIT(FatalLine("open ./layers/eyes: no such file"), testing::ExitedWithCode(1),
              "[0-9] open ./layers/eyes: no such file\n");
}

}  // namespace
}  // namespace tessellor
