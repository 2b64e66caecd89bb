// The fixed 256-colour palette of the animated writer and its nearest-colour search.
#pragma once

#include <array>
#include <cstdint>

namespace tessellor::imaging {

struct PaletteColor {
  uint8_t r, g, b;
};

// The palette built by its generating rule; every entry is opaque.
const std::array<PaletteColor, 256>& Plan9Palette();

// The index of the nearest palette entry to a 16-bit colour (r, g, b, a): the sum over
// the four channels of floor(d*d/4), lowest index on ties, an exact match ends the search.
uint8_t NearestPaletteIndex(uint32_t r, uint32_t g, uint32_t b, uint32_t a);

// The same answer by the plain search over all 256 entries, written straight from the
// distance rule: the reference the fast search is checked and measured against.
uint8_t PlainNearestPaletteIndex(uint32_t r, uint32_t g, uint32_t b, uint32_t a);

}  // namespace tessellor::imaging
