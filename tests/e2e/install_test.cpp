// End-to-end test of the install rules: `cmake --install` into a staging DESTDIR puts the
// program, its video module where the installed program looks for it, and its manual page
// where `man tessellor` finds them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(InstallE2e, ProgramAndManualPageUnderDestdirAndPrefix) {
  test_support::TempWorkspace ws;
  const std::string destdir = ws.Path("stage");
  test_support::RunResult install =
      test_support::RunProgram(TESSELLOR_CMAKE, ws.dir(), "", {{"DESTDIR", destdir}},
                               {"--install", TESSELLOR_BUILD_DIR, "--prefix", "/opt/tsl"});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  const std::string root = "stage/opt/tsl/";
  ASSERT_TRUE(ws.Exists(root + "bin/tessellor"));
  EXPECT_EQ(ws.ReadFile(root + "lib/tessellor/libtessellor_video.so"),
            Slurp(TESSELLOR_INSTALLED_VIDEO_MODULE));
  EXPECT_EQ(ws.ReadFile(root + "share/man/man1/tessellor.1"),
            Slurp(std::string(TESSELLOR_SOURCE_DIR) + "/docs/tessellor.1"));

  test_support::RunResult version =
      test_support::RunProgram(ws.Path(root + "bin/tessellor"), ws.dir(), "", {}, {"--version"});
  EXPECT_THAT(version.out, StartsWith("tessellor "));

  // The installed program finds its video module: a one-artwork run writes an MP4.
  const std::vector<uint8_t> grey(8 * 8 * 4, 128);
  ws.WritePngRgba8("art/layers/Back/Grey.png", 8, 8, grey);
  ws.WriteFile("art/config.json", R"({"artwork": {"width": 8, "height": 8},
    "gif": {"export": false}, "layers": [{"name": "Back"}],
    "animation": {"fps": 10, "frames": 2, "formats": ["mp4"]}})");
  test_support::RunResult run =
      test_support::RunProgram(ws.Path(root + "bin/tessellor"), ws.Path("art"), "1\n", {}, {});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ws.List("art/out/animations").size(), 1u) << run.err;

  // man finds the page through MANPATH and renders every command of the program.
  if (access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "no man program";
  test_support::RunResult man = test_support::RunProgram("/usr/bin/man", ws.dir(), "",
                                                         {{"MANPATH", ws.Path(root + "share/man")},
                                                          {"MANWIDTH", "80"},
                                                          {"MANPAGER", "cat"},
                                                          {"PAGER", "cat"}},
                                                         {"tessellor"});
  ASSERT_EQ(man.exit_code, 0) << man.err;
  for (const char* text : {"--seed", "--continue", "check", "report", "export", "TESSELLOR_SEED",
                           "EXIT STATUS", "Metadata.solana"}) {
    EXPECT_THAT(man.out, HasSubstr(text));
  }
}

}  // namespace
}  // namespace tessellor
