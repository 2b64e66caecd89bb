// Feeds arbitrary bytes to the configuration reader: it must return a text, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "init.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessellor::Config config;
  (void)tessellor::DecodeConfig(std::string_view(reinterpret_cast<const char*>(data), size), config);
  return 0;
}
