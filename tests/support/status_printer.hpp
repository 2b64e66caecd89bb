// Lets a failed expectation on a Status show it as Ok or as its error text.
#pragma once

#include <ostream>

#include "base/status.hpp"

namespace tessellor {

inline void PrintTo(const Status& status, std::ostream* out) {
  if (status.ok()) {
    *out << "Ok";
  } else {
    *out << "Error(\"" << status.message() << "\")";
  }
}

}  // namespace tessellor
