#include "workspace/count_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>

namespace tessellor {
namespace {

struct Case {
  const char* input;
  int64_t value;
  const char* error;  // empty on success
  const char* rest;   // what the reader leaves in the stream (checked on success only)
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << '"' << c.input << '"'; }

class ReadCountTest : public testing::TestWithParam<Case> {};

TEST_P(ReadCountTest, ReadsOneIntegerAndLeavesTheRest) {
  const Case& c = GetParam();
  std::istringstream in(c.input);
  CountReading got = ReadCount(in);
  EXPECT_EQ(got.status.message(), c.error);
  EXPECT_EQ(got.value, c.value);
  if (got.status.ok()) {
    in.clear();
    std::string rest{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(rest, c.rest);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadCountTest,
    testing::Values(
        // Plain decimal, white space and line breaks before it, signs.
        Case{"5", 5, "", ""}, Case{"\n\n  \t12\n", 12, "", "\n"}, Case{"\r\n\v\f7 8", 7, "", " 8"},
        Case{"+42", 42, "", ""}, Case{"-3", -3, "", ""}, Case{"-0", 0, "", ""},
        // Reading stops at the first character that cannot continue the number.
        Case{"5abc", 5, "", "abc"}, Case{"12.5", 12, "", ".5"}, Case{"7-1", 7, "", "-1"},
        Case{"1e3", 1, "", "e3"},
        // Bases: prefixes in both cases, and a leading zero for octal.
        Case{"010", 8, "", ""}, Case{"0x1F", 31, "", ""}, Case{"0X1f", 31, "", ""},
        Case{"0b101", 5, "", ""}, Case{"0B11", 3, "", ""}, Case{"0o17", 15, "", ""},
        Case{"0O17", 15, "", ""}, Case{"-0x10", -16, "", ""}, Case{"0", 0, "", ""},
        Case{"0 9", 0, "", " 9"}, Case{"0abc", 0, "", "abc"},
        // Digits are those of the base: an octal or binary number stops at a bigger digit.
        Case{"08", 0, "", "8"}, Case{"019", 1, "", "9"}, Case{"0b102", 2, "", "2"},
        Case{"0o78", 7, "", "8"}, Case{"0x1fg", 31, "", "g"},
        // Underscores only between two digits; a letter prefix is not a digit.
        Case{"1_000", 1000, "", ""}, Case{"1_0_0", 100, "", ""}, Case{"0_7", 7, "", ""},
        Case{"0x1_F", 31, "", ""}, Case{"0b1_0", 2, "", ""}, Case{"-1_000 x", -1000, "", " x"},
        Case{"0x_1F", 0, kCountMisplacedUnderscore, ""},
        Case{"0b_1", 0, kCountMisplacedUnderscore, ""},
        Case{"0o_7", 0, kCountMisplacedUnderscore, ""},
        Case{"0X_1", 0, kCountMisplacedUnderscore, ""},
        Case{"1__0", 0, kCountMisplacedUnderscore, ""},
        Case{"1_", 0, kCountMisplacedUnderscore, ""},
        Case{"5_abc", 0, kCountMisplacedUnderscore, ""},
        Case{"0_", 0, kCountMisplacedUnderscore, ""},
        Case{"0x__1", 0, kCountMisplacedUnderscore, ""},
        Case{"0x1_", 0, kCountMisplacedUnderscore, ""}, Case{"_1", 0, "expected integer", ""},
        // A prefix needs digits.
        Case{"0x", 0, kCountNoDigitsAfterPrefix, ""}, Case{"0xg", 0, kCountNoDigitsAfterPrefix, ""},
        Case{"0b2", 0, kCountNoDigitsAfterPrefix, ""}, Case{"0o", 0, kCountNoDigitsAfterPrefix, ""},
        Case{"0x_", 0, kCountNoDigitsAfterPrefix, ""},
        // The 64-bit range, at both ends and in other bases.
        Case{"9223372036854775807", INT64_MAX, "", ""},
        Case{"-9223372036854775808", INT64_MIN, "", ""},
        Case{"9223372036854775808", 0, kCountOutOfRange, ""},
        Case{"-9223372036854775809", 0, kCountOutOfRange, ""},
        Case{"0x7fffffffffffffff", INT64_MAX, "", ""},
        Case{"-0x8000000000000000", INT64_MIN, "", ""},
        Case{"0x8000000000000000", 0, kCountOutOfRange, ""},
        Case{"0777777777777777777777", INT64_MAX, "", ""},
        Case{"99999999999999999999999999", 0, kCountOutOfRange, ""},
        Case{"000000000000000000000000000001", 1, "", ""},
        // Nothing to read, or no digit after the white space and the sign.
        Case{"", 0, "EOF", ""}, Case{" \n\t\n", 0, "EOF", ""},
        Case{"abc", 0, "expected integer", ""}, Case{"-", 0, "expected integer", ""},
        Case{"- 5", 0, "expected integer", ""}, Case{"+-5", 0, "expected integer", ""},
        Case{"x10", 0, "expected integer", ""}));

// Everything `fd` still holds, read to its end.
std::string Rest(int fd) {
  std::string rest;
  char buffer[256];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) rest.append(buffer, got);
  return rest;
}

// From a descriptor the reader takes the number and the one character that ends it, and
// nothing more: the next reader of a pipe finds the rest. A file that can seek gets even
// that character back.
TEST(ReadCountFromDescriptor, LeavesTheRestOfTheInputUnread) {
  struct PipeCase {
    std::string input;
    int64_t value;
    std::string error;
    std::string rest_of_pipe;
  };
  for (const PipeCase& c : std::vector<PipeCase>{{"1\nNEXT\n", 1, "", "NEXT\n"},
                                                 {"  \n\n0x1F\tmore", 31, "", "more"},
                                                 {"7", 7, "", ""},
                                                 {"", 0, "EOF", ""},
                                                 {"abc", 0, "expected integer", ""}}) {
    SCOPED_TRACE(c.input);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], c.input.data(), c.input.size()),
              static_cast<ssize_t>(c.input.size()));
    ::close(ends[1]);
    CountReading got = ReadCount(ends[0]);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.status.message(), c.error);
    if (got.status.ok()) {
      EXPECT_EQ(Rest(ends[0]), c.rest_of_pipe);
    }
    ::close(ends[0]);
  }

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = ::fileno(file);
  ASSERT_EQ(::write(fd, "12\nNEXT\n", 8), 8);
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  CountReading got = ReadCount(fd);
  EXPECT_EQ(got.value, 12);
  EXPECT_EQ(got.status.message(), "");
  EXPECT_EQ(Rest(fd), "\nNEXT\n");
  std::fclose(file);
}

}  // namespace
}  // namespace tessellor
