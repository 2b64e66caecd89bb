// The end-to-end harness itself, and the binary started in an empty workspace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace test_support::icons;

// A workspace without config.json: the program ends by itself, without a signal, with
// exit status 1 after two timestamped lines, the last naming the configuration file; it
// writes nothing on standard output and leaves the workspace empty.
TEST(E2eSmoke, BinaryEndsInAnEmptyWorkspace) {
  test_support::TempWorkspace ws;
  test_support::RunResult run = test_support::Run(ws.dir(), "");
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(test_support::StripTimestamps(run.err),
              ElementsAre(kLoading + "reading ./config.json...",
                          StartsWith(kError + "unable to read ./config.json due to an error: ")));
  EXPECT_THAT(ws.List(""), IsEmpty());
}

TEST(E2eHarness, FeedsInputCapturesStreamsApartAndRunsInTheWorkspace) {
  test_support::TempWorkspace ws;
  ws.WriteFile("note.txt", "here\n");
  test_support::RunResult run = test_support::RunProgram(
      "/bin/sh", ws.dir(), "12\nsecond line", {{"E2E_SET", "yes"}, {"HOME", std::nullopt}},
      {"-c",
       "read a; echo got $a; cat note.txt; echo err:$E2E_SET:${HOME-unset}:$NO_COLOR >&2; "
       "cat; exit 3"});
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.out, "got 12\nhere\nsecond line");
  EXPECT_EQ(run.err, "err:yes:unset:1\n");
}

// A program that never ends, or one that does not read its input, must not block the test.
TEST(E2eHarness, KillsAHangAndSurvivesAnUnreadInput) {
  test_support::TempWorkspace ws;
  test_support::RunResult hang =
      test_support::RunProgram("/bin/sh", ws.dir(), "", {}, {"-c", "exec sleep 60"}, 1);
  EXPECT_TRUE(hang.timed_out);
  EXPECT_EQ(hang.signal, SIGKILL);

  test_support::RunResult deaf = test_support::RunProgram(
      "/bin/sh", ws.dir(), std::string(1 << 20, 'x'), {}, {"-c", "exit 0"});
  EXPECT_FALSE(deaf.timed_out);
  EXPECT_EQ(deaf.exit_code, 0);
}

TEST(E2eHarness, StripTimestampsKeepsMessagesInOrder) {
  EXPECT_THAT(test_support::StripTimestamps("2024/01/02 03:04:05 first\n2024/12/31 23:59:59 \n"),
              ElementsAre("first", ""));
  EXPECT_THAT(test_support::Lines("a\n\nb"), ElementsAre("a", "", "b"));
}

TEST(E2eHarness, PngFixturesReadBackThroughLibspng) {
  test_support::TempWorkspace ws;
  std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4};
  ws.WritePngRgba8("layers/a/red^2.png", 2, 2, rgba);
  test_support::PngImage png = test_support::ReadPng(ws.Path("layers/a/red^2.png"));
  ASSERT_EQ(png.error, "");
  EXPECT_EQ(png.width, 2u);
  EXPECT_EQ(png.colour_type, 6);
  EXPECT_EQ(png.rgba, rgba);
  ASSERT_GE(png.chunks.size(), 3u);
  EXPECT_EQ(png.chunks.front().type, "IHDR");
  EXPECT_EQ(png.chunks.back().type, "IEND");

  // An indexed picture with tRNS, decoded to RGBA with the transparency applied.
  test_support::PngSpec indexed;
  indexed.width = 2;
  indexed.height = 1;
  indexed.bit_depth = 8;
  indexed.colour_type = 3;
  indexed.palette = {{10, 20, 30}, {40, 50, 60}};
  indexed.trns = {0};
  indexed.data = {0, 1};
  ws.WritePng("indexed.png", indexed);
  png = test_support::ReadPng(ws.Path("indexed.png"));
  ASSERT_EQ(png.error, "");
  EXPECT_EQ(png.rgba, (std::vector<uint8_t>{10, 20, 30, 0, 40, 50, 60, 255}));

  // A damaged CRC on the last chunk is reported.
  std::string bytes = ws.ReadFile("indexed.png");
  bytes[bytes.size() - 1] ^= 1;
  ws.WriteFile("damaged.png", bytes);
  EXPECT_NE(test_support::ReadPng(ws.Path("damaged.png")).error, "");
}

TEST(E2eHarness, GifFixturesReadBackThroughGiflib) {
  test_support::TempWorkspace ws;
  test_support::GifSpec spec;
  spec.width = 3;
  spec.height = 9;
  spec.loop_count = 0;
  test_support::GifFrameSpec frame;
  frame.width = 3;
  frame.height = 9;
  frame.colours = {{0, 0, 0}, {255, 255, 255}, {9, 8, 7}};
  for (int i = 0; i < 27; ++i) frame.indices.push_back(static_cast<uint8_t>(i % 3));
  frame.transparent_index = 2;
  frame.delay = 7;
  frame.interlaced = true;
  spec.frames = {frame};
  ws.WriteGif("a.gif", spec);
  test_support::GifImage gif = test_support::ReadGif(ws.Path("a.gif"));
  ASSERT_EQ(gif.error, "");
  EXPECT_EQ(gif.version, "GIF89a");
  EXPECT_EQ(gif.loop_count, 0);
  ASSERT_EQ(gif.frames.size(), 1u);
  const test_support::GifFrame& got = gif.frames[0];
  EXPECT_EQ(got.indices, frame.indices);
  EXPECT_TRUE(got.interlaced);
  EXPECT_EQ(got.local_colours.size(), 4u);  // padded to a power of two
  EXPECT_EQ(got.transparent_index, 2);
  EXPECT_EQ(got.delay, 7);
}

}  // namespace
}  // namespace tessellor
