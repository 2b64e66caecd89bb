// Exact natural numbers: schoolbook arithmetic on 64-bit limbs.
#include "base/natural.hpp"

#include <bit>
#include <cstddef>

namespace tessellor::natural {
namespace {

// (high * 2^64 + low) / d for high < d: the quotient fits one limb. The hardware division
// does this in one instruction where the compiler would call a general 128-bit routine.
uint64_t DivideLimb(uint64_t high, uint64_t low, uint64_t d, uint64_t& rest) {
#if defined(__x86_64__)
  uint64_t quotient = 0;
  __asm__("divq %4" : "=a"(quotient), "=d"(rest) : "a"(low), "d"(high), "rm"(d));
  return quotient;
#else
  const Unsigned128 current = (Unsigned128{high} << 64) | low;
  rest = static_cast<uint64_t>(current % d);
  return static_cast<uint64_t>(current / d);
#endif
}

}  // namespace

void Trim(Natural& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

int Compare(const Natural& a, const Natural& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

void Add(Natural& a, const Natural& b) {
  if (a.size() < b.size()) a.resize(b.size(), 0);
  uint64_t carry = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i >= b.size() && carry == 0) break;
    const Unsigned128 sum = Unsigned128{a[i]} + (i < b.size() ? b[i] : 0) + carry;
    a[i] = static_cast<uint64_t>(sum);
    carry = static_cast<uint64_t>(sum >> 64);
  }
  if (carry != 0) a.push_back(carry);
}

// a -= b, for a >= b.
void Subtract(Natural& a, const Natural& b) {
  uint64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i >= b.size() && borrow == 0) break;
    const uint64_t x = a[i];
    const uint64_t y = i < b.size() ? b[i] : 0;
    a[i] = x - y - borrow;
    borrow = (x < y || x - y < borrow) ? 1 : 0;
  }
  Trim(a);
}

// out = a * m (out is not a).
void Multiply(const Natural& a, uint64_t m, Natural& out) {
  out.resize(a.size() + 1);
  uint64_t carry = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Unsigned128 product = Unsigned128{a[i]} * m + carry;
    out[i] = static_cast<uint64_t>(product);
    carry = static_cast<uint64_t>(product >> 64);
  }
  out[a.size()] = carry;
  Trim(out);
}

void MultiplyInPlace(Natural& a, uint64_t m) {
  uint64_t carry = 0;
  for (uint64_t& limb : a) {
    const Unsigned128 product = Unsigned128{limb} * m + carry;
    limb = static_cast<uint64_t>(product);
    carry = static_cast<uint64_t>(product >> 64);
  }
  if (carry != 0) a.push_back(carry);
  Trim(a);
}

// a = floor(a / d), d > 0.
void DivideInPlace(Natural& a, uint64_t d) {
  uint64_t rest = 0;
  for (std::size_t i = a.size(); i-- > 0;) a[i] = DivideLimb(rest, a[i], d, rest);
  Trim(a);
}

// A uniform natural in 0 .. bound-1 (bound > 0): random limbs cut to the bound's bit length,
// drawn again while not below the bound. Every value below the bound is equally likely, and
// a try succeeds with odds above one half.
void UniformBelow(const Natural& bound, std::mt19937_64& random, Natural& out) {
  const uint64_t mask = ~uint64_t{0} >> std::countl_zero(bound.back());
  do {
    out.resize(bound.size());
    for (uint64_t& limb : out) limb = random();
    out.back() &= mask;
    Trim(out);
  } while (Compare(out, bound) >= 0);
}

}  // namespace tessellor::natural
