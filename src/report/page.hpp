// The report page: one self-contained HTML file (inline style and SVG, no fetched scripts
// or fonts) with the summary, a chart per trait type, the ranking and the gallery.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "report/collection.hpp"
#include "report/rarity.hpp"
#include "workspace/catalogue.hpp"

namespace tessellor::report {

// `text` with &, <, >, " and ' replaced by character references, for text and attributes.
std::string EscapeHtml(std::string_view text);

// `text` with every byte but letters, digits and -._~ percent-encoded: one path segment of
// a relative URL.
std::string EncodeUrlSegment(std::string_view text);

// How many of the rarest artworks the page's ranking table lists; rarity.csv has them all.
inline constexpr size_t kRankingRows = 100;

struct PageInput {
  std::string title;  // the collection's prefix
  const std::vector<Layer>* layers = nullptr;
  const std::vector<ArtworkRecord>* artworks = nullptr;
  const CollectionFigures* figures = nullptr;
  // Per artwork: the size of its thumbnail, thumbs/<stem>.png beside the page.
  std::vector<std::pair<uint32_t, uint32_t>> thumbnail_sizes;
  bool has_preview = false;
};

std::string BuildReportPage(const PageInput& input);

}  // namespace tessellor::report
