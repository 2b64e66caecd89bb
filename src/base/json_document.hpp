// The JSON documents the commands write for people and scripts (check --json, the export's
// documents, marker and provenance record), all in one form.
#pragma once

#include <string>

namespace tessellor {

// `document` (an nlohmann::json or ordered_json) as written: two-space indents, UTF-8 with
// every byte that is not well-formed as U+FFFD, a final line feed.
template <typename Json>
std::string DumpDocument(const Json& document) {
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace tessellor
