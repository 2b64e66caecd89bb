// Reading the artwork count typed at the prompt: one integer token from a stream, with
// base prefixes, digit-group underscores and a 64-bit range check.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "base/status.hpp"

namespace tessellor {

// The outcome of reading the count: on failure `status` holds the reader's message ("EOF",
// "expected integer" or one of the texts below) and `value` is 0.
struct CountReading {
  int64_t value = 0;
  Status status;
};

// Error texts of the reader besides "EOF" and "expected integer".
inline constexpr const char* kCountNoDigitsAfterPrefix = "base prefix without digits";
inline constexpr const char* kCountMisplacedUnderscore = "underscore not between digits";
inline constexpr const char* kCountOutOfRange = "value out of range";

// Reads one integer from `in`:
//   - white space (line breaks included) is skipped, so empty lines are waited through;
//   - an optional "+" or "-";
//   - "0b"/"0B" selects base 2, "0o"/"0O" base 8, "0x"/"0X" base 16, and a "0" followed
//     by an octal digit or an underscore base 8; anything else is decimal;
//   - an underscore may stand only between two digits ("1_000", "0_7"); any other
//     underscore is an error, one right after a letter prefix too ("0x_1F");
//   - reading stops at the first character that cannot continue the number, which is
//     left in the stream (peeked, not taken). Digits are those of the base, so "08"
//     reads 0 and leaves "8", and "0b102" reads 2 and leaves "2";
//   - the value must fit int64_t ("-9223372036854775808" does).
// After an error the stream position is unspecified; the caller is expected to stop.
CountReading ReadCount(std::istream& in);

// The same from the file descriptor `fd` (standard input in the program), read one byte at
// a time so nothing after the number is taken from it: a program that reads the same
// input next finds it there. The one character that ended the number is consumed, unless
// `fd` can seek (a regular file), where it is given back too.
CountReading ReadCount(int fd);

}  // namespace tessellor
