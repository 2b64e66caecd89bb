// The workspace check's pieces that stand alone: the edit distance behind its "did you
// mean" suggestions for unknown keys.
#include <gtest/gtest.h>

#include <string_view>

#include "check/check.hpp"

namespace tessellor {
namespace {

TEST(KeyDistance, CountsEditsIgnoringAsciiCase) {
  struct Case {
    std::string_view a, b;
    size_t distance;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "layers", 6},  // every letter inserted (or deleted)
      {"delimitter", "delimitter", 0},
      {"Layers_Directory", "layers_directory", 0},  // case does not count
      {"GIF", "gif", 0},
      {"delimiter", "delimitter", 1},  // one letter missing
      {"layer", "layers", 1},
      {"opacty", "opacity", 1},
      {"widht", "width", 2},     // a swap is two edits
      {"export", "exporT!", 1},  // case ignored, one letter added
      {"gif", "artwork", 7},
      {"kitten", "sitting", 3},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 1},  // only ASCII folds: bytes of É and é differ
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(KeyDistance(c.a, c.b), c.distance);
    EXPECT_EQ(KeyDistance(c.b, c.a), c.distance);  // symmetric
  }
}

}  // namespace
}  // namespace tessellor
