// The timeline rule: which element frame each output frame shows, the default length and
// the GIF delays, against tables worked out by hand and a plain walk over the frames.
#include "imaging/timeline.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace tessellor::imaging {
namespace {

ElementLoop Loop(uint32_t time_base, std::vector<uint64_t> delays) {
  return ElementLoop(time_base, delays);
}

TEST(Timeline, FrameCoveringEachOutputTime) {
  // A GIF of 10, 10, 5 and 7 hundredths (0.32 s) at 25 fps: output frame i is 4i cs.
  const ElementLoop gif = Loop(100, {10, 10, 5, 7});
  const std::vector<size_t> expected = {0, 0, 0, 1, 1, 2, 2, 3, 0, 0, 0, 1};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(gif.FrameAt(i, 25), expected[i]) << i;
  // A frame of no length is never shown; a loop of no length shows its first frame.
  const ElementLoop zero = Loop(100, {0, 10, 0, 10});
  EXPECT_EQ(zero.FrameAt(0, 10), 1u);
  EXPECT_EQ(zero.FrameAt(1, 10), 3u);
  EXPECT_EQ(Loop(100, {0, 0}).FrameAt(7, 25), 0u);
  // A frame folder at the timeline's own rate: one picture per output frame, looping.
  const ElementLoop folder = Loop(24, {1, 1, 1});
  for (uint64_t i = 0; i < 10; ++i) EXPECT_EQ(folder.FrameAt(i, 24), i % 3);
  // Times on the boundary between two frames belong to the later one: 1/30 s frames at
  // 10 fps show frames 0, 3, 6, ... exactly, with no rounding error.
  const ElementLoop thirty = Loop(30, std::vector<uint64_t>(9, 1));
  for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(thirty.FrameAt(i, 10), (3 * i) % 9);
}

TEST(Timeline, AgreesWithAPlainWalkOverTheFrames) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    const uint32_t time_base = std::uniform_int_distribution<uint32_t>(1, 1000)(random);
    std::vector<uint64_t> delays(std::uniform_int_distribution<size_t>(1, 12)(random));
    for (uint64_t& delay : delays) delay = std::uniform_int_distribution<uint64_t>(0, 50)(random);
    const uint32_t fps = std::uniform_int_distribution<uint32_t>(1, 60)(random);
    const ElementLoop loop(time_base, delays);
    const uint64_t total = std::accumulate(delays.begin(), delays.end(), uint64_t{0});
    for (uint64_t i = 0; i < 200; ++i) {
      size_t walk = 0;
      if (total > 0) {
        // Time i / fps, walked forward one frame at a time in units of 1 / (fps x base).
        uint64_t t = (i * time_base) % (total * fps), start = 0;
        for (size_t f = 0; f < delays.size(); ++f) {
          if (start * fps <= t) walk = f;
          start += delays[f];
        }
      }
      ASSERT_EQ(loop.FrameAt(i, fps), walk) << "round " << round << " frame " << i;
    }
  }
}

TEST(Timeline, DefaultFrameCount) {
  struct Case {
    std::vector<ElementLoop> loops;
    uint32_t fps;
    uint64_t frames;
  };
  const std::vector<Case> cases = {
      {{}, 25, 1},                                             // no animation: one frame
      {{Loop(100, {10, 10, 5, 7})}, 25, 8},                    // 0.32 s
      {{Loop(1000, {400}), Loop(1000, {600})}, 25, 30},        // lcm(0.4, 0.6) = 1.2 s
      {{Loop(3, {1}), Loop(100, {50})}, 24, 24},               // lcm(1/3, 1/2) = 1 s
      {{Loop(1, {3}), Loop(1, {7})}, 25, 175},                 // lcm 21 s: the longest, 7 s
      {{Loop(1, {12})}, 25, 250},                              // capped at 10 s
      {{Loop(100, {25})}, 25, 6},                              // 6.25 frames: the nearest
      {{Loop(24, {1, 1, 1}), Loop(100, {0})}, 24, 3},          // a loop of no length left out
      {{Loop(65535, {65521}), Loop(65521, {65519})}, 50, 50},  // huge lcm: the longest, ~1 s
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(DefaultFrameCount(cases[i].loops, cases[i].fps), cases[i].frames) << "case " << i;
  }
}

TEST(Timeline, LoopFitsLength) {
  const ElementLoop gif = Loop(100, {10, 10, 5, 7});
  EXPECT_TRUE(LoopFitsLength(gif, 8, 25));
  EXPECT_TRUE(LoopFitsLength(gif, 16, 25));
  EXPECT_FALSE(LoopFitsLength(gif, 10, 25));
  EXPECT_TRUE(LoopFitsLength(Loop(100, {0}), 7, 25));
}

TEST(Timeline, GifDelaysCarryTheError) {
  EXPECT_EQ(GifDelays(6, 12), (std::vector<uint16_t>{8, 9, 8, 8, 9, 8}));
  EXPECT_EQ(GifDelays(3, 30), (std::vector<uint16_t>{3, 4, 3}));
  EXPECT_EQ(GifDelays(4, 25), (std::vector<uint16_t>{4, 4, 4, 4}));
  EXPECT_EQ(GifDelays(2, 50), (std::vector<uint16_t>{2, 2}));
  for (uint32_t fps = 1; fps <= 50; ++fps) {
    const std::vector<uint16_t> delays = GifDelays(500, fps);
    uint64_t sum = 0;
    for (uint64_t n = 1; n <= delays.size(); ++n) {
      ASSERT_GE(delays[n - 1], 2) << fps;
      sum += delays[n - 1];
      // Each frame ends at the hundredth nearest its exact end, n / fps seconds.
      ASSERT_EQ(sum, (200 * n + fps) / (2 * fps)) << fps << " fps, frame " << n;
    }
  }
}

}  // namespace
}  // namespace tessellor::imaging
