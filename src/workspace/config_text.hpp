// Reading a configuration held in memory (the studio's edits before they are saved) with
// the same checks and fallbacks as "./config.json".
#pragma once

#include <string>
#include <string_view>

#include "workspace/config.hpp"

namespace tessellor {

// ReadConfigQuietly over `bytes` in place of the file's content.
ConfigReading ReadConfigTextQuietly(std::string_view bytes, bool (*path_usable)(const std::string&),
                                    ConfigKeys* keys = nullptr);

}  // namespace tessellor
