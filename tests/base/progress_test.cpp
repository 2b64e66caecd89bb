// The progress line's text: count and time left from the pace so far.
#include "base/progress.hpp"

#include <gtest/gtest.h>

namespace tessellor {
namespace {

TEST(ProgressLine, CountAndTimeLeft) {
  using std::chrono::seconds;
  EXPECT_EQ(FormatProgress("thumbnails", 0, 10, seconds(3)),
            "thumbnails 0/10, estimating time left");
  EXPECT_EQ(FormatProgress("thumbnails", 5, 10, seconds(30)), "thumbnails 5/10, about 0:30 left");
  EXPECT_EQ(FormatProgress("files", 1, 100, seconds(2)), "files 1/100, about 3:18 left");
  EXPECT_EQ(FormatProgress("files", 1, 10000, seconds(1)), "files 1/10000, about 2:46:39 left");
  EXPECT_EQ(FormatProgress("files", 10, 10, seconds(9)), "files 10/10, about 0:00 left");
  EXPECT_EQ(FormatProgress("files", 12, 10, seconds(9)), "files 12/10, about 0:00 left");
  // The run's line gives the pace too, once there is one.
  EXPECT_EQ(FormatProgress("artworks", 40, 100, seconds(16), true),
            "artworks 40/100, 2.5 per second, about 0:24 left");
  EXPECT_EQ(FormatProgress("artworks", 0, 100, seconds(1), true),
            "artworks 0/100, estimating time left");
  EXPECT_EQ(FormatProgress("artworks", 3, 100, seconds(0), true),
            "artworks 3/100, about 0:00 left");
}

}  // namespace
}  // namespace tessellor
