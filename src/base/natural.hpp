// Exact natural numbers of any size, as the unique supply needs them for probability masses.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace tessellor::natural {

// The odds of the plain draw are exact integer ratios, and so are all the masses below:
// every one is held as an exact natural number, never rounded. A layer's weights sum to at
// most 2^63 - 1, so the mass of a whole catalogue is below 2^(63 x layers), a few limbs per
// layer. Naturals are little-endian 64-bit limbs without leading zero limbs (zero is empty).
using Natural = std::vector<uint64_t>;
__extension__ typedef unsigned __int128 Unsigned128;

// Drops leading zero limbs.
void Trim(Natural& a);

// -1, 0 or 1 as a is below, equal to or above b.
int Compare(const Natural& a, const Natural& b);

// a += b.
void Add(Natural& a, const Natural& b);

// a -= b, for a >= b.
void Subtract(Natural& a, const Natural& b);

// out = a * m (out is not a).
void Multiply(const Natural& a, uint64_t m, Natural& out);

// a *= m.
void MultiplyInPlace(Natural& a, uint64_t m);

// a = floor(a / d), d > 0.
void DivideInPlace(Natural& a, uint64_t d);

// A uniform natural in 0 .. bound-1 (bound > 0): random limbs cut to the bound's bit length,
// drawn again while not below the bound. Every value below the bound is equally likely, and
// a try succeeds with odds above one half.
void UniformBelow(const Natural& bound, std::mt19937_64& random, Natural& out);

}  // namespace tessellor::natural
