// The LIST of editions rerender and reroll take: one table of accepted and refused lists.
#include "collection/edition_list.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessellor {
namespace {

// Asks Contains about each number from 1 to `highest` inclusive, so the result is ascending and
// free of repeats however the list was written.
std::vector<uint64_t> Expand(const EditionList& list, uint64_t highest) {
  std::vector<uint64_t> editions;
  for (uint64_t edition = 1; edition <= highest; ++edition) {
    if (list.Contains(edition)) editions.push_back(edition);
  }
  return editions;
}

TEST(EditionList, AcceptsNumbersAndRangesWithinTheCollection) {
  struct Case {
    std::string list;
    // Left empty where the ranges alone are compared, as for 1-20; the loop then skips Expand.
    std::vector<uint64_t> editions;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
  };
  // Ranges include both ends and come out sorted. In "4-6,5-8,9,2,2" the first two overlap and
  // give 4-8, 9 follows directly and makes it 4-9, and the repeated 2 stays apart because 3 is
  // absent. Leading zeros are accepted here, unlike in edition file names.
  const std::vector<Case> cases = {
      {"3", {3}, {{3, 3}}},
      {"3,17-20", {3, 17, 18, 19, 20}, {{3, 3}, {17, 20}}},
      {"20-20", {20}, {{20, 20}}},
      {"1-20", {}, {{1, 20}}},
      {"5,1,3", {1, 3, 5}, {{1, 1}, {3, 3}, {5, 5}}},
      // Repeats, overlaps and neighbours join into one range.
      {"4-6,5-8,9,2,2", {2, 4, 5, 6, 7, 8, 9}, {{2, 2}, {4, 9}}},
      {"007", {7}, {{7, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Result<EditionList> list = ParseEditionList(c.list, 20);
    ASSERT_TRUE(list.ok()) << list.message();
    EXPECT_EQ(list->ranges, c.ranges);
    if (!c.editions.empty()) {
      // Looks past the last edition, 20, so a range reaching too far would show up as extra
      // editions.
      EXPECT_EQ(Expand(*list, 25), c.editions);
    }
  }
}

TEST(EditionList, RefusesWithTheItemAndTheReason) {
  struct Case {
    std::string list;
    // The collection's last edition; 0 stands for an empty collection and has a message of its
    // own.
    uint64_t highest;
    std::string message;
  };
  // A malformed item is quoted alone, as "x-4" from "3,x-4", but an empty item is reported with
  // the whole list. For 18-25 the message names 25, the end that lies outside. The twenty nines
  // don't fit in 64 bits, yet they are reported as beyond the collection with their digits intact,
  // not as a malformed number.
  const std::vector<Case> cases = {
      {"", 20, "no edition given (a LIST is like 3,17-20)"},
      {"0", 20, "editions start at 1, not 0"},
      {"0-3", 20, "editions start at 1, not 0"},
      {"5-2", 20, "the range 5-2 runs backwards (write 2-5)"},
      {"x", 20,
       "\"x\" is not an edition (editions are whole numbers from 1, ranges are written like "
       "17-20)"},
      {"3,x-4", 20,
       "\"x-4\" is not an edition (editions are whole numbers from 1, ranges are written like "
       "17-20)"},
      {"-3", 20,
       "\"-3\" is not an edition (editions are whole numbers from 1, ranges are written like "
       "17-20)"},
      {"+3", 20,
       "\"+3\" is not an edition (editions are whole numbers from 1, ranges are written like "
       "17-20)"},
      {"3 ", 20,
       "\"3 \" is not an edition (editions are whole numbers from 1, ranges are written like "
       "17-20)"},
      {"1-2-3", 20,
       "\"1-2-3\" is not an edition (editions are whole numbers from 1, ranges are written like "
       "17-20)"},
      {"3-", 20,
       "\"3-\" is not an edition (editions are whole numbers from 1, ranges are written like "
       "17-20)"},
      {"1,,2", 20,
       "\"1,,2\" has an empty item (editions are separated by single commas, like 3,17-20)"},
      {"1,", 20,
       "\"1,\" has an empty item (editions are separated by single commas, like 3,17-20)"},
      {",1", 20,
       "\",1\" has an empty item (editions are separated by single commas, like 3,17-20)"},
      {"21", 20, "edition 21 is beyond the collection, whose last edition is 20"},
      {"18-25", 20, "edition 25 is beyond the collection, whose last edition is 20"},
      {"99999999999999999999", 20,
       "edition 99999999999999999999 is beyond the collection, whose last edition is 20"},
      {"1", 0, "edition 1 is beyond the collection, which is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Result<EditionList> list = ParseEditionList(c.list, c.highest);
    ASSERT_FALSE(list.ok());
    // The whole text is compared, so any change of wording has to be made here too.
    EXPECT_EQ(list.message(), c.message);
  }
}

}  // namespace
}  // namespace tessellor
