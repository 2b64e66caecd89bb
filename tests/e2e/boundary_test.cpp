// End-to-end tests of the program's edge with the operating system: standard descriptors
// closed at start, console readers that go away, interrupting signals, and the descriptor
// limit. The binary is started by hand here, as these need control over its descriptors
// and signals that test_support::Run does not give.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.hpp"
#include "support/fixtures.hpp"

namespace tessellor {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = nlohmann::ordered_json;
using namespace test_support::icons;

// One layer "bg" on a side x side canvas.
Json BaseConfig(int side) {
  Json config = test_support::BaseConfig(side, side);
  config["layers"].push_back(Json{{"name", "bg"}, {"opacity", 1}});
  return config;
}

// One layer with two solid 4x4 elements.
void TwoArtworks(const test_support::TempWorkspace& ws) {
  ws.WriteConfig(BaseConfig(4).dump());
  test_support::AddSolid(ws, "layers/bg/red.png", 255, 0, 0);
  test_support::AddSolid(ws, "layers/bg/blue.png", 0, 0, 255);
}

// Which descriptor the child gets for each standard stream: -1 leaves it closed.
struct ChildStreams {
  int in = -1, out = -1, err = -1;
};

// Starts the binary in `dir` with the given streams, SIGPIPE, SIGINT and SIGTERM at their
// defaults and NO_COLOR set. The caller waits for it with Wait.
pid_t Start(const std::string& dir, ChildStreams streams) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  env_strings.emplace_back("NO_COLOR=1");
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = test_support::ProgramUnderTest();
  char* argv[] = {program.data(), nullptr};

  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  for (int signal_number : {SIGPIPE, SIGINT, SIGTERM}) ::signal(signal_number, SIG_DFL);
  // Out of the way first, so that placing one cannot overwrite another.
  int moved[3];
  const int wanted[3] = {streams.in, streams.out, streams.err};
  for (int i = 0; i < 3; ++i) moved[i] = wanted[i] < 0 ? -1 : fcntl(wanted[i], F_DUPFD, 100);
  for (int i = 0; i < 3; ++i) {
    if (moved[i] < 0) {
      ::close(i);
    } else if (dup2(moved[i], i) < 0) {
      _exit(126);
    }
  }
  if (chdir(dir.c_str()) != 0) _exit(126);
  execve(program.c_str(), argv, envp.data());
  _exit(127);
}

// The wait status of `pid`, killing it after two minutes.
int Wait(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program did not end in time";
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int OpenFile(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) ADD_FAILURE() << "cannot open " << path;
  return fd;
}

void ExpectPicturesDecode(const test_support::TempWorkspace& ws, size_t count) {
  std::vector<std::string> names = ws.List("out/images");
  EXPECT_EQ(names.size(), count);
  for (const std::string& name : names) {
    test_support::PngImage png = test_support::ReadPng(ws.Path("out/images/" + name));
    EXPECT_EQ(png.error, "") << name;
    EXPECT_EQ(png.width, 4u);
  }
}

// ---------------------------------------------------------------------------------------

// A standard stream closed at start is opened on /dev/null: no output file takes its
// descriptor, so console lines never land in a picture, and the other streams are as usual.
TEST(BoundaryE2e, ClosedStandardDescriptorsAtStart) {
  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
    test_support::TempWorkspace ws;
    TwoArtworks(ws);
    test_support::TempWorkspace streams;
    streams.WriteFile("in", "2\n");
    ChildStreams child;
    child.in = closed == 0 ? -1 : OpenFile(streams.Path("in"), O_RDONLY);
    child.out = closed == 1 ? -1 : OpenFile(streams.Path("out"), O_WRONLY | O_CREAT);
    child.err = closed == 2 ? -1 : OpenFile(streams.Path("err"), O_WRONLY | O_CREAT);
    const int status = Wait(Start(ws.dir(), child));
    for (int fd : {child.in, child.out, child.err}) {
      if (fd >= 0) ::close(fd);
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (closed == 0) {
      // No count to read: the same as an empty standard input.
      test_support::TempWorkspace reference;
      TwoArtworks(reference);
      test_support::RunResult expected = test_support::Run(reference.dir(), "");
      EXPECT_EQ(WEXITSTATUS(status), expected.exit_code);
      EXPECT_EQ(test_support::StripTimestamps(streams.ReadFile("err")),
                test_support::StripTimestamps(expected.err));
      EXPECT_EQ(streams.ReadFile("out"), expected.out);
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectPicturesDecode(ws, 2);
    if (closed != 1) {
      EXPECT_THAT(streams.ReadFile("out"), HasSubstr("Have a great day :)\n"));
    }
    if (closed != 2) {
      EXPECT_THAT(test_support::StripTimestamps(streams.ReadFile("err")),
                  Contains(kSuccess + "2 artworks generated successfully"));
    }
  }
}

// A reader of standard output or standard error that goes away only makes the writes to
// it fail: the run goes on to the end.
TEST(BoundaryE2e, ConsoleReaderGoneDoesNotEndTheRun) {
  for (int gone : {1, 2}) {
    SCOPED_TRACE("reader of descriptor " + std::to_string(gone) + " gone");
    test_support::TempWorkspace ws;
    TwoArtworks(ws);
    test_support::TempWorkspace streams;
    streams.WriteFile("in", "2\n");
    int broken[2];
    ASSERT_EQ(pipe2(broken, O_CLOEXEC), 0);
    ::close(broken[0]);
    ChildStreams child;
    child.in = OpenFile(streams.Path("in"), O_RDONLY);
    child.out = gone == 1 ? broken[1] : OpenFile(streams.Path("out"), O_WRONLY | O_CREAT);
    child.err = gone == 2 ? broken[1] : OpenFile(streams.Path("err"), O_WRONLY | O_CREAT);
    const int status = Wait(Start(ws.dir(), child));
    ::close(child.in);
    ::close(child.out);
    ::close(child.err);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectPicturesDecode(ws, 2);
    if (gone == 2) {
      EXPECT_THAT(streams.ReadFile("out"), HasSubstr("Have a great day :)\n"));
    }
    if (gone == 1) {
      EXPECT_THAT(test_support::StripTimestamps(streams.ReadFile("err")),
                  Contains(kSuccess + "2 artworks generated successfully"));
    }
  }
}

// Noise, so neither the PNG (stored without compression) nor the GIF of one artwork fits
// a pipe's buffer.
std::vector<uint8_t> Noise(uint32_t side) {
  std::mt19937 random(7);
  std::vector<uint8_t> rgba(size_t{side} * side * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 255 : random() & 0xFF;
  return rgba;
}

// SIGINT or SIGTERM while a file is being written removes it, leaves the files already
// reported as they are, and ends the run with status 128 + signal. The file being written
// is a named pipe nobody reads, so the program is reliably caught in the middle of it.
TEST(BoundaryE2e, InterruptRemovesTheFileBeingWritten) {
  struct Case {
    int signal_number;
    bool gif;  // the GIF is the one caught; the still of the same artwork is reported
  };
  for (const Case& c : {Case{SIGINT, false}, Case{SIGTERM, true}}) {
    SCOPED_TRACE(c.gif ? "gif, SIGTERM" : "still, SIGINT");
    test_support::TempWorkspace ws;
    constexpr uint32_t kSide = 400;
    Json config = BaseConfig(kSide);
    config["artwork"]["compression_level"] = 1;
    config["gif"] = {{"export", c.gif}};
    config["metadata"] = {{"export", true}};
    ws.WriteConfig(config.dump());
    ws.WritePngRgba8("layers/bg/noise.png", kSide, kSide, Noise(kSide));
    const std::string caught = c.gif ? "out/gifs/art-1.gif" : "out/images/art-1.png";
    ws.MakeDir(c.gif ? "out/gifs" : "out/images");
    ASSERT_EQ(mkfifo(ws.Path(caught).c_str(), 0666), 0);

    test_support::TempWorkspace streams;
    streams.WriteFile("in", "1\n");
    ChildStreams child;
    child.in = OpenFile(streams.Path("in"), O_RDONLY);
    child.out = OpenFile(streams.Path("out"), O_WRONLY | O_CREAT);
    child.err = OpenFile(streams.Path("err"), O_WRONLY | O_CREAT);
    const pid_t pid = Start(ws.dir(), child);
    ::close(child.in);
    ::close(child.out);
    ::close(child.err);

    // Bytes in the pipe: the program is writing the file, and stays blocked in it.
    const int watch = OpenFile(ws.Path(caught), O_RDONLY | O_NONBLOCK);
    pollfd ready{watch, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 60'000), 1) << streams.ReadFile("err");
    ASSERT_EQ(::kill(pid, c.signal_number), 0);
    const int status = Wait(pid);
    ::close(watch);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal_number);
    EXPECT_FALSE(ws.Exists(caught));
    const std::vector<std::string> lines = test_support::StripTimestamps(streams.ReadFile("err"));
    if (c.gif) {
      EXPECT_THAT(ws.List("out/gifs"), IsEmpty());
      EXPECT_THAT(ws.List("out/gif-json"), IsEmpty());
      // The still was reported before: it stays, whole, with its document.
      EXPECT_EQ(test_support::ReadPng(ws.Path("out/images/art-1.png")).error, "");
      EXPECT_THAT(ws.List("out/json"), ElementsAre("art-1.json"));
      EXPECT_THAT(lines.back(), HasSubstr("(1) new artwork generated with dna: "));
    } else {
      EXPECT_THAT(ws.List("out/images"), IsEmpty());
      EXPECT_THAT(ws.List("out/json"), IsEmpty());
      EXPECT_EQ(lines.back(), kLoading + "starting engine...");
    }
  }
}

// Layer files are closed as soon as they are read: an artwork of 256 layers, four times
// the descriptors it may open, is drawn with 64 of them, still and GIF.
TEST(BoundaryE2e, ManyLayersWithinASmallDescriptorLimit) {
  test_support::TempWorkspace ws;
  constexpr int kLayers = 256;
  Json config = BaseConfig(1);
  config["gif"] = {{"export", true}};
  config["layers"] = Json::array();
  for (int i = 0; i < kLayers; ++i) {
    const std::string name = "l" + std::to_string(i);
    config["layers"].push_back(Json{{"name", name}, {"opacity", 1}});
    ws.WritePngRgba8("layers/" + name + "/e.png", 1, 1,
                     test_support::SolidRgba(1, 1, static_cast<uint8_t>(i), 0, 0, 255));
  }
  ws.WriteConfig(config.dump());
  test_support::RunResult run = test_support::RunProgram(
      "/bin/sh", ws.dir(), "1\n", {},
      {"-c", "ulimit -n 64 && exec \"$0\"", test_support::ProgramUnderTest()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  test_support::PngImage png = test_support::ReadPng(ws.Path("out/images/art-1.png"));
  ASSERT_EQ(png.error, "");
  EXPECT_EQ(png.rgba, test_support::SolidRgba(1, 1, (kLayers - 1) & 0xFF, 0, 0, 255));
  EXPECT_EQ(test_support::ReadGif(ws.Path("out/gifs/art-1.gif")).frames.size(), size_t{kLayers});
}

// The memory settings: small budgets draw the same artworks one at a time; a value that is
// not a whole number of MiB ends the run before the count is asked.
TEST(BoundaryE2e, MemorySettings) {
  for (const char* variable : {"TESSELLOR_RENDER_MEMORY", "TESSELLOR_LAYER_MEMORY"}) {
    SCOPED_TRACE(variable);
    {
      test_support::TempWorkspace ws;
      TwoArtworks(ws);
      test_support::RunResult run = test_support::Run(ws.dir(), "2\n", {{variable, "1"}});
      ASSERT_EQ(run.exit_code, 0) << run.err;
      ExpectPicturesDecode(ws, 2);
    }
    for (const char* bad : {"0", "-5", "12x", "", "99999999999999999999"}) {
      SCOPED_TRACE(bad);
      test_support::TempWorkspace ws;
      TwoArtworks(ws);
      test_support::RunResult run = test_support::Run(ws.dir(), "2\n", {{variable, bad}});
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(test_support::StripTimestamps(run.err).back(),
                kError + "unable to use " + variable + "=" + bad +
                    " due to an error: expected a whole number of MiB from 1 to 17592186044415");
      EXPECT_EQ(run.out.find("enter artworks count"), std::string::npos);
      EXPECT_THAT(ws.List("out/images"), IsEmpty());
    }
  }
}

}  // namespace
}  // namespace tessellor
