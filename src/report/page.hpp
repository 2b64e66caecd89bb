// The report page: one self-contained HTML file (inline style, script and data, nothing
// fetched) with the summary, a chart per trait type, the ranking and the gallery, and an
// artwork viewer. It fits any window from 320 px wide up, without horizontal scrolling.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "report/artworks.hpp"
#include "report/rarity.hpp"
#include "workspace/catalogue.hpp"

namespace tessellor::report {

// `text` with &, <, >, " and ' replaced by character references, for text and attributes.
std::string EscapeHtml(std::string_view text);

// `text` with every byte but letters, digits and -._~ percent-encoded: one path segment of
// a relative URL.
std::string EncodeUrlSegment(std::string_view text);

// `text` as a JSON string literal, quotes included, safe inside an HTML <script> element:
// quotes, backslashes and control characters escaped as JSON requires, and <, > and & as
// \u003c, \u003e and \u0026, so no "</script>" or "<!--" can end or change the element.
// Other bytes pass unchanged (the page is UTF-8).
std::string ScriptString(std::string_view text);

// How many of the rarest artworks the page's ranking lists; rarity.csv has them all.
inline constexpr size_t kRankingRows = 100;

struct PageInput {
  std::string title;  // the collection's prefix
  const std::vector<Layer>* layers = nullptr;
  const std::vector<ArtworkRecord>* artworks = nullptr;
  const CollectionFigures* figures = nullptr;
  // Per artwork: the size of its thumbnail, thumbs/<stem>.png beside the page.
  std::vector<std::pair<uint32_t, uint32_t>> thumbnail_sizes;
  bool has_preview = false;
  // Per artwork (or none at all): its animation beside the page's folder, relative to the
  // output folder ("animations/<stem>.gif"), or "" without one. The viewer plays it.
  std::vector<std::string> animations;
  // Likewise its video ("animations/<stem>.mp4", else ".webm"), or "": played in a <video>.
  std::vector<std::string> videos;
};

std::string BuildReportPage(const PageInput& input);

}  // namespace tessellor::report
