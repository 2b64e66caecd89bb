// The editions a command is asked to change, as written on its command line: "3,17-20".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.hpp"

namespace tessellor {

// Reads a LIST of editions against a collection whose last edition is `highest_edition`:
//
//   list  = item *("," item)
//   item  = edition / edition "-" edition     (a range, first <= last)
//   edition = 1*DIGIT                         (decimal, from 1 to highest_edition)
//
// No spaces, signs or empty items; items may repeat or overlap. The failure's text names the
// item at fault and why, for a line of its own: "edition 21 is beyond the collection, whose
// last edition is 20".
struct EditionList {
  // Ascending ranges (first, last), neither overlapping nor adjacent: the list is kept as
  // written, never expanded, so "1-9000000000000" costs what "1" costs.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  bool Contains(uint64_t edition) const;
};
Result<EditionList> ParseEditionList(std::string_view list, uint64_t highest_edition);

// Editions for a line of text: the first `named` of them, "3, 7, 9", then " and N more".
std::string NameEditions(const std::vector<uint64_t>& editions, size_t named = 10);

}  // namespace tessellor
