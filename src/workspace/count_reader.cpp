// Reading the artwork count: a small hand-written scanner over a peekable stream, so the
// character that ends the number stays unread.
#include "workspace/count_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <streambuf>

namespace tessellor {
namespace {

using Traits = std::istream::traits_type;

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDecimalDigit(int c) { return c >= '0' && c <= '9'; }

// The value of `c` as a digit of `base`, or -1 when it is none.
int DigitValue(int c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  return value < base ? value : -1;
}

CountReading Fail(const char* text) { return CountReading{0, Status::Error(text)}; }

// What the scanner took last, for the underscore rule.
enum class Last { kDigit, kPrefixLetter, kUnderscore };

// A stream buffer over a file descriptor that holds at most one byte: each read(2) takes
// one byte, so the descriptor is never read past the byte the scanner peeks at.
class OneByteBuffer final : public std::streambuf {
 public:
  explicit OneByteBuffer(int fd) : fd_(fd) {}

  // Gives a peeked, unused byte back to a descriptor that can seek.
  void ReturnUnused() {
    if (gptr() != nullptr && gptr() < egptr()) {
      if (::lseek(fd_, -1, SEEK_CUR) >= 0) setg(&byte_, &byte_ + 1, &byte_ + 1);
    }
  }

 protected:
  int_type underflow() override {
    if (gptr() != nullptr && gptr() < egptr()) return Traits::to_int_type(*gptr());
    for (;;) {
      const ssize_t got = ::read(fd_, &byte_, 1);
      if (got == 1) {
        setg(&byte_, &byte_, &byte_ + 1);
        return Traits::to_int_type(byte_);
      }
      if (got < 0 && errno == EINTR) continue;
      return Traits::eof();  // end of input, or an input that cannot be read
    }
  }

 private:
  int fd_;
  char byte_ = 0;
};

}  // namespace

CountReading ReadCount(std::istream& in) {
  int c = in.peek();
  while (c != Traits::eof() && IsSpace(c)) {
    in.get();
    c = in.peek();
  }
  if (c == Traits::eof()) return Fail("EOF");

  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    in.get();
    c = in.peek();
  }
  if (!IsDecimalDigit(c)) return Fail("expected integer");

  int base = 10;
  Last last = Last::kDigit;
  bool have_digits = true;
  bool underscore_after_prefix = false;
  if (c == '0') {
    in.get();
    c = in.peek();
    if (c == 'b' || c == 'B' || c == 'o' || c == 'O' || c == 'x' || c == 'X') {
      base = (c == 'b' || c == 'B') ? 2 : (c == 'o' || c == 'O') ? 8 : 16;
      in.get();
      last = Last::kPrefixLetter;
      have_digits = false;
    } else if (DigitValue(c, 8) >= 0 || c == '_') {
      base = 8;  // the leading zero is a digit of the number: "0_7" is 7
    } else {
      return CountReading{0, Status::Ok()};  // a lone zero; "08" stops before the 8
    }
  }

  // Accumulate the magnitude; a negative number may reach one past the int64 maximum.
  const uint64_t limit =
      negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  bool overflow = false;
  for (;;) {
    c = in.peek();
    if (c == '_') {
      if (last == Last::kUnderscore) return Fail(kCountMisplacedUnderscore);
      // Not between two digits; a prefix without any digit is reported as such below.
      if (last == Last::kPrefixLetter) underscore_after_prefix = true;
      in.get();
      last = Last::kUnderscore;
      continue;
    }
    int digit = DigitValue(c, base);
    if (digit < 0) break;
    in.get();
    const auto d = static_cast<uint64_t>(digit);
    const auto b = static_cast<uint64_t>(base);
    if (overflow || magnitude > (limit - d) / b) {
      overflow = true;  // keep taking the digits so the whole number is read
    } else {
      magnitude = magnitude * b + d;
    }
    last = Last::kDigit;
    have_digits = true;
  }
  if (!have_digits) return Fail(kCountNoDigitsAfterPrefix);
  if (last == Last::kUnderscore || underscore_after_prefix) {
    return Fail(kCountMisplacedUnderscore);
  }
  if (overflow) return Fail(kCountOutOfRange);
  // Two's complement wrap-around turns 2^63 into the int64 minimum.
  return CountReading{
      negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude),
      Status::Ok()};
}

CountReading ReadCount(int fd) {
  OneByteBuffer buffer(fd);
  std::istream in(&buffer);
  CountReading reading = ReadCount(in);
  if (reading.status.ok()) buffer.ReturnUnused();
  return reading;
}

}  // namespace tessellor
