// The fixed 256-colour palette and an exact, accelerated nearest-colour search.
//
// Distance between a 16-bit colour q and a palette entry e (channels widened by 257, alpha
// 65535) is the sum over R, G, B and A of floor((q - e)^2 / 4); the winner is the entry with
// the smallest distance, the lowest index among equals. Every entry is opaque, so the alpha
// term is the same for all entries and never changes the winner: the search compares R, G
// and B only.
//
// Acceleration: the 16-bit RGB cube is cut into kCellsPerAxis^3 cells. For every cell we
// keep the entries that could win for some colour in it: an entry whose smallest possible
// distance to the cell exceeds the smallest largest-possible distance of any entry can never
// be nearest there. The candidates are kept in ascending index order, so a plain scan over
// them with a strict "smaller" test still picks the lowest index on ties, and the result is
// the same as the scan over all 256 entries.
#include "imaging/palette.hpp"

#include <algorithm>
#include <vector>

namespace tessellor::imaging {
namespace {

constexpr uint32_t kCellBits = 11;  // cells of 2048 sixteen-bit steps per axis
constexpr uint32_t kCellsPerAxis = 65536u >> kCellBits;
constexpr uint32_t kCellSize = 1u << kCellBits;

std::array<PaletteColor, 256> BuildPlan9Palette() {
  std::array<PaletteColor, 256> palette{};
  for (int r = 0; r < 4; ++r) {
    for (int g = 0; g < 4; ++g) {
      for (int b = 0; b < 4; ++b) {
        for (int v = 0; v < 4; ++v) {
          const int index = 16 * (4 * r + v) + (((4 * g + b + v - r) % 16) + 16) % 16;
          PaletteColor& entry = palette[static_cast<size_t>(index)];
          if (r == 0 && g == 0 && b == 0) {
            const auto grey = static_cast<uint8_t>(17 * v);
            entry = {grey, grey, grey};
          } else {
            const int den = std::max({r, g, b});
            const int num = 17 * (4 * den + v);
            entry = {static_cast<uint8_t>(r * num / den), static_cast<uint8_t>(g * num / den),
                     static_cast<uint8_t>(b * num / den)};
          }
        }
      }
    }
  }
  return palette;
}

inline uint32_t Term(uint32_t q, uint32_t e) {
  const uint32_t d = q > e ? q - e : e - q;
  return d * d / 4;
}

// Candidate entries per cell: cell c owns candidates[offsets[c] .. offsets[c + 1]).
struct CandidateTable {
  std::array<uint32_t, 3 * 256> wide{};  // entry channels widened to 16 bits
  std::vector<uint32_t> offsets;
  std::vector<uint8_t> candidates;
};

CandidateTable BuildCandidateTable() {
  CandidateTable table;
  const auto& palette = Plan9Palette();
  for (size_t i = 0; i < 256; ++i) {
    table.wide[3 * i] = palette[i].r * 257u;
    table.wide[3 * i + 1] = palette[i].g * 257u;
    table.wide[3 * i + 2] = palette[i].b * 257u;
  }
  // Per channel, cell span along the axis and entry: the least and greatest term the entry
  // can give for a value inside the span.
  std::vector<uint32_t> least(3 * kCellsPerAxis * 256), greatest(3 * kCellsPerAxis * 256);
  for (size_t c = 0; c < 3; ++c) {
    for (uint32_t cell = 0; cell < kCellsPerAxis; ++cell) {
      const uint32_t lo = cell * kCellSize, hi = lo + kCellSize - 1;
      for (size_t i = 0; i < 256; ++i) {
        const uint32_t e = table.wide[3 * i + c];
        const size_t at = (c * kCellsPerAxis + cell) * 256 + i;
        least[at] = e < lo ? Term(lo, e) : (e > hi ? Term(hi, e) : 0u);
        greatest[at] = std::max(Term(lo, e), Term(hi, e));
      }
    }
  }
  table.offsets.reserve(kCellsPerAxis * kCellsPerAxis * kCellsPerAxis + 1);
  table.offsets.push_back(0);
  std::array<uint64_t, 256> low{};
  for (uint32_t cr = 0; cr < kCellsPerAxis; ++cr) {
    for (uint32_t cg = 0; cg < kCellsPerAxis; ++cg) {
      for (uint32_t cb = 0; cb < kCellsPerAxis; ++cb) {
        const uint32_t* least_r = &least[(0 * kCellsPerAxis + cr) * 256];
        const uint32_t* least_g = &least[(1 * kCellsPerAxis + cg) * 256];
        const uint32_t* least_b = &least[(2 * kCellsPerAxis + cb) * 256];
        const uint32_t* greatest_r = &greatest[(0 * kCellsPerAxis + cr) * 256];
        const uint32_t* greatest_g = &greatest[(1 * kCellsPerAxis + cg) * 256];
        const uint32_t* greatest_b = &greatest[(2 * kCellsPerAxis + cb) * 256];
        uint64_t bound = UINT64_MAX;
        for (size_t i = 0; i < 256; ++i) {
          low[i] = uint64_t{least_r[i]} + least_g[i] + least_b[i];
          bound = std::min(bound, uint64_t{greatest_r[i]} + greatest_g[i] + greatest_b[i]);
        }
        for (size_t i = 0; i < 256; ++i) {
          if (low[i] <= bound) table.candidates.push_back(static_cast<uint8_t>(i));
        }
        table.offsets.push_back(static_cast<uint32_t>(table.candidates.size()));
      }
    }
  }
  return table;
}

const CandidateTable& Candidates() {
  static const CandidateTable table = BuildCandidateTable();
  return table;
}

}  // namespace

const std::array<PaletteColor, 256>& Plan9Palette() {
  static const std::array<PaletteColor, 256> palette = BuildPlan9Palette();
  return palette;
}

uint8_t NearestPaletteIndex(uint32_t r, uint32_t g, uint32_t b, uint32_t /*a*/) {
  const CandidateTable& table = Candidates();
  r = std::min(r, 65535u);
  g = std::min(g, 65535u);
  b = std::min(b, 65535u);
  const uint32_t cell =
      ((r >> kCellBits) * kCellsPerAxis + (g >> kCellBits)) * kCellsPerAxis + (b >> kCellBits);
  const uint8_t* it = table.candidates.data() + table.offsets[cell];
  const uint8_t* end = table.candidates.data() + table.offsets[cell + 1];
  uint32_t best_distance = UINT32_MAX;
  uint8_t best = *it;
  for (; it != end; ++it) {
    const uint32_t* e = &table.wide[3u * *it];
    // Each term is at most 65535^2 / 4, so the sum of three fits 32 bits.
    const uint32_t distance = Term(r, e[0]) + Term(g, e[1]) + Term(b, e[2]);
    if (distance < best_distance) {
      best_distance = distance;
      best = *it;
      if (distance == 0) break;
    }
  }
  return best;
}

uint8_t PlainNearestPaletteIndex(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  const auto& palette = Plan9Palette();
  auto term = [](uint32_t q, uint32_t e) {
    const int64_t d = int64_t{q} - int64_t{e};
    return static_cast<uint64_t>(d * d / 4);
  };
  uint64_t best_distance = UINT64_MAX;
  uint8_t best = 0;
  for (size_t i = 0; i < palette.size(); ++i) {
    const PaletteColor& e = palette[i];
    const uint64_t distance =
        term(r, e.r * 257u) + term(g, e.g * 257u) + term(b, e.b * 257u) + term(a, 65535);
    if (distance < best_distance) {
      best_distance = distance;
      best = static_cast<uint8_t>(i);
      if (distance == 0) break;
    }
  }
  return best;
}

}  // namespace tessellor::imaging
