// Reading a LIST of editions: items split at commas, each a number or a range, checked
// against the collection before anything is expanded.
#include "collection/edition_list.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>

#include "base/logger.hpp"

namespace tessellor {
namespace {

// The texts of a refused LIST. "%v" stands for one argument, filled in left to right.
constexpr std::string_view kEmptyList = "no edition given (a LIST is like 3,17-20)";
constexpr std::string_view kEmptyItem =
    "\"%v\" has an empty item (editions are separated by single commas, like 3,17-20)";
constexpr std::string_view kNotAnEdition =
    "\"%v\" is not an edition (editions are whole numbers "
    "from 1, ranges are written like 17-20)";
constexpr std::string_view kEditionZero = "editions start at 1, not 0";
// The arguments are the item as typed, then its two ends swapped: "20-17" is answered with "write
// 17-20".
constexpr std::string_view kBackwards = "the range %v runs backwards (write %v-%v)";
constexpr std::string_view kBeyond =
    "edition %v is beyond the collection, whose last edition is %v";
constexpr std::string_view kNothingHeld = "edition %v is beyond the collection, which is empty";

// One edition number: digits only; a number past 64 bits is beyond any collection.
Result<uint64_t> ParseEdition(std::string_view text, std::string_view item,
                              uint64_t highest_edition) {
  // The text is one side of the dash, so it is empty for "-5" and "5-", and "5-7" for the second
  // half of "3-5-7"; both are refused here. The message quotes the whole item, not the half that
  // failed.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Status::Error(FormatMessage(kNotAnEdition, {item}));
  }
  uint64_t edition = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), edition);
  // On overflow from_chars leaves edition at 0, which the next check would report as edition zero.
  // Raising it to the maximum sends it to the "beyond the collection" answer instead.
  if (error == std::errc::result_out_of_range) {
    edition = UINT64_MAX;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return Status::Error(FormatMessage(kNotAnEdition, {item}));
  }
  if (edition == 0) return Status::Error(std::string(kEditionZero));
  if (edition > highest_edition) {
    // After an overflow the number held is only a placeholder, so the digits are shown as they
    // were typed.
    const std::string shown = error == std::errc() ? std::to_string(edition) : std::string(text);
    if (highest_edition == 0) return Status::Error(FormatMessage(kNothingHeld, {shown}));
    return Status::Error(FormatMessage(kBeyond, {shown, highest_edition}));
  }
  return edition;
}

}  // namespace

bool EditionList::Contains(uint64_t edition) const {
  // Finds the first range that starts after the edition. Since ranges are sorted and disjoint,
  // only the one before it can hold the edition. With (3,3) and (17,20), 18 falls to (17,20) and
  // is held, 5 falls to (3,3) and is not, and 2 has no range before it.
  const auto after =
      std::upper_bound(ranges.begin(), ranges.end(), edition,
                       [](uint64_t value, const std::pair<uint64_t, uint64_t>& range) {
                         return value < range.first;
                       });
  return after != ranges.begin() && std::prev(after)->second >= edition;
}

Result<EditionList> ParseEditionList(std::string_view list, uint64_t highest_edition) {
  if (list.empty()) return Status::Error(std::string(kEmptyList));
  std::vector<std::pair<uint64_t, uint64_t>> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string_view item = list.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // A trailing comma ends up here too: for "3," start equals the length of the list, and the
    // item cut there is empty.
    if (item.empty()) return Status::Error(FormatMessage(kEmptyItem, {list}));
    const size_t dash = item.find('-');
    Result<uint64_t> first = ParseEdition(item.substr(0, dash), item, highest_edition);
    if (!first.ok()) return first.status();
    uint64_t last = *first;
    if (dash != std::string_view::npos) {
      Result<uint64_t> end = ParseEdition(item.substr(dash + 1), item, highest_edition);
      if (!end.ok()) return end.status();
      last = *end;
      if (last < *first) return Status::Error(FormatMessage(kBackwards, {item, last, *first}));
    }
    items.emplace_back(*first, last);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Sorting by first edition lets the merge below look at the last kept range alone.
  std::sort(items.begin(), items.end());
  EditionList editions;
  for (const auto& [first, last] : items) {
    // Last editions are at most highest_edition, below UINT64_MAX: the + 1 cannot wrap.
    if (!editions.ranges.empty() && first <= editions.ranges.back().second + 1) {
      // The larger end is kept because a range may lie inside the one before it: "1-10,3-5" must
      // stay (1,10). Adjacent ranges join as well, so "17-20,3,21" becomes (3,3) and (17,21).
      editions.ranges.back().second = std::max(editions.ranges.back().second, last);
    } else {
      editions.ranges.emplace_back(first, last);
    }
  }
  return editions;
}

std::string NameEditions(const std::vector<uint64_t>& editions, size_t named) {
  std::string text;
  for (size_t i = 0; i < editions.size() && i < named; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(editions[i]);
  }
  // Twelve editions with the default limit give ten numbers and " and 2 more"; ten or fewer are
  // listed in full.
  if (editions.size() > named) {
    text += " and " + std::to_string(editions.size() - named) + " more";
  }
  return text;
}

}  // namespace tessellor
