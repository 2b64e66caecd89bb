// Feeds arbitrary text to the count reader: a value or an error, never both, never a crash.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "count_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  tessellor::CountReading reading = tessellor::ReadCount(in);
  if (!reading.error.empty() && reading.value != 0) __builtin_trap();
  return 0;
}
