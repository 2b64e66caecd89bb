// Reading a whole file into memory, with the system's reason when it cannot be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "status.hpp"

namespace tessellor {

// Replaces `bytes` with the whole content of the file at `path`. On failure the Status
// holds the system's text (strerror) and `bytes` must not be used. The file is closed
// again before returning.
Status ReadWholeFile(const std::string& path, std::string& bytes);
Status ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);

}  // namespace tessellor
