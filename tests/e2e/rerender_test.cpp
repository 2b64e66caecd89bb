// End-to-end tests of rerender: the artworks of an edited element file redrawn to exactly
// the bytes a fresh run writes, everything else left as it was; forced editions; an
// element file gone; damaged collections and bad LISTs refused; interruptions that leave
// only whole files.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.hpp"
#include "support/iteration_fixture.hpp"

namespace tessellor {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace test_support;

constexpr int kCount = 12;

test_support::RunResult Rerender(const test_support::TempWorkspace& ws,
                                 const std::vector<std::string>& args = {}) {
  std::vector<std::string> all = {"rerender"};
  all.insert(all.end(), args.begin(), args.end());
  return test_support::Run(ws.dir(), "", {}, all);
}

// The editions whose still document names `value` for `type`.
std::set<uint64_t> EditionsWith(const test_support::TempWorkspace& ws, const std::string& type,
                                const std::string& value) {
  std::set<uint64_t> editions;
  for (uint64_t edition = 1; edition <= kCount; ++edition) {
    if (ValueOf(ReadDocument(ws, "json", edition), type) == value) editions.insert(edition);
  }
  return editions;
}

std::vector<std::string> LinesWith(const std::string& err, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : test_support::StripTimestamps(err)) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

// Files of `after` that differ from `before` in bytes or time, and those only in time.
struct Changes {
  std::set<std::string> bytes;
  std::set<std::string> touched;
};
Changes Compare(const std::map<std::string, FileState>& before,
                const std::map<std::string, FileState>& after) {
  EXPECT_EQ(before.size(), after.size());
  Changes changes;
  for (const auto& [path, state] : after) {
    const auto old = before.find(path);
    if (old == before.end()) continue;
    if (old->second.bytes != state.bytes) changes.bytes.insert(path);
    if (!SameTime(old->second.mtime, state.mtime)) changes.touched.insert(path);
  }
  return changes;
}

std::set<std::string> PicturesOf(const std::set<uint64_t>& editions) {
  std::set<std::string> paths;
  for (uint64_t edition : editions) {
    paths.insert("out/images/" + Stem(edition) + ".png");
    paths.insert("out/gifs/" + Stem(edition) + ".gif");
  }
  return paths;
}

// A repainted element file: the artworks drawn from it, and only they, get the stills and
// GIFs a fresh run with the new file writes, byte for byte; documents and every other file
// keep their bytes and times. A second rerender finds nothing to do.
TEST(RerenderE2e, RedrawsTheArtworksOfAnEditedElementAsAFreshRunDraws) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws);
  ASSERT_EQ(
      test_support::Run(ws.dir(), std::to_string(kCount) + "\n", {}, {"--seed", "5"}).exit_code, 0);
  AgeWorkspace(ws);
  const std::map<std::string, FileState> before = Snapshot(ws);
  const std::set<uint64_t> edited = EditionsWith(ws, "face", "face1");
  ASSERT_FALSE(edited.empty());
  ASSERT_LT(edited.size(), size_t{kCount});
  WriteElement(ws, "face", 1, 8, 99);

  // The same seed, count and layers, the repainted file among them, in a second workspace.
  test_support::TempWorkspace fresh;
  MakeWorkspace(fresh);
  WriteElement(fresh, "face", 1, 8, 99);
  ASSERT_EQ(
      test_support::Run(fresh.dir(), std::to_string(kCount) + "\n", {}, {"--seed", "5"}).exit_code,
      0);

  const test_support::RunResult rerender = Rerender(ws);
  ASSERT_EQ(rerender.exit_code, 0) << rerender.err;
  std::vector<std::string> expected_lines;
  for (uint64_t edition : edited) {
    expected_lines.push_back(test_support::icons::kSuccess + "(" + std::to_string(edition) +
                             ") redraw: ./layers/face/face1.png changed");
  }
  EXPECT_THAT(LinesWith(rerender.err, ") redraw: "), ElementsAreArray(expected_lines));
  EXPECT_THAT(rerender.err, HasSubstr("✅  " + std::to_string(edited.size()) + " artworks redrawn"));

  const std::map<std::string, FileState> after = Snapshot(ws);
  const Changes changes = Compare(before, after);
  EXPECT_EQ(changes.bytes, PicturesOf(edited));
  EXPECT_EQ(changes.touched, PicturesOf(edited));
  for (const std::string& path : PicturesOf(edited)) {
    EXPECT_TRUE(after.at(path).bytes == fresh.ReadFile(path)) << path;
  }
  EXPECT_EQ(test_support::ReadPng(ws.Path("out/images/" + Stem(*edited.begin()) + ".png")).error,
            "");

  const test_support::RunResult again = Rerender(ws);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_THAT(again.err, HasSubstr("nothing to redraw: no still is older than its element files"));
  EXPECT_TRUE(Compare(after, Snapshot(ws)).touched.empty());
}

// --edition and --all redraw what they name whatever changed, to the same bytes, since
// nothing did; a file put back with an older time is not seen without them.
TEST(RerenderE2e, ForcedEditionsAreRedrawnAndNothingElse) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws);
  ASSERT_EQ(
      test_support::Run(ws.dir(), std::to_string(kCount) + "\n", {}, {"--seed", "3"}).exit_code, 0);
  AgeWorkspace(ws);
  // Repainted, then dated before the stills: the rule cannot see it.
  WriteElement(ws, "back", 0, 8, 77);
  SetTime(ws.Path("layers/back/back0.png"), 1000);
  const test_support::RunResult unseen = Rerender(ws);
  ASSERT_EQ(unseen.exit_code, 0) << unseen.err;
  EXPECT_THAT(unseen.err, HasSubstr("nothing to redraw"));
  // Painted back as it was, so the forced redraws below give the same bytes.
  WriteElement(ws, "back", 0, 8, 1);
  SetTime(ws.Path("layers/back/back0.png"), 1000);

  struct Case {
    std::vector<std::string> args;
    std::set<uint64_t> editions;
  };
  std::set<uint64_t> every;
  for (uint64_t edition = 1; edition <= kCount; ++edition) every.insert(edition);
  const std::vector<Case> cases = {
      {{"--edition", "2,5-6"}, {2, 5, 6}},
      {{"--edition", "12,1,12"}, {1, 12}},
      {{"--all"}, every},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    AgeWorkspace(ws);
    const std::map<std::string, FileState> before = Snapshot(ws);
    const test_support::RunResult rerender = Rerender(ws, c.args);
    ASSERT_EQ(rerender.exit_code, 0) << rerender.err;
    std::vector<std::string> expected_lines;
    for (uint64_t edition : c.editions) {
      expected_lines.push_back(test_support::icons::kSuccess + "(" + std::to_string(edition) +
                               ") redraw: forced");
    }
    EXPECT_THAT(LinesWith(rerender.err, ") redraw: "), ElementsAreArray(expected_lines));
    const Changes changes = Compare(before, Snapshot(ws));
    EXPECT_TRUE(changes.bytes.empty());
    EXPECT_EQ(changes.touched, PicturesOf(c.editions));
  }
}

// An element file removed: the artworks drawn from it are listed and skipped, their files
// untouched; the artworks of another changed file are redrawn; the exit status is 1.
TEST(RerenderE2e, ArtworksOfARemovedElementFileAreListedAndSkipped) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws);
  ASSERT_EQ(
      test_support::Run(ws.dir(), std::to_string(kCount) + "\n", {}, {"--seed", "8"}).exit_code, 0);
  AgeWorkspace(ws);
  const std::map<std::string, FileState> before = Snapshot(ws);
  const std::set<uint64_t> gone = EditionsWith(ws, "hat", "hat0");
  ASSERT_FALSE(gone.empty());
  ASSERT_LT(gone.size(), size_t{kCount});
  // The face of an artwork that keeps its hat is repainted.
  uint64_t kept = 1;
  while (gone.count(kept)) ++kept;
  const std::string face = ValueOf(ReadDocument(ws, "json", kept), "face");
  std::set<uint64_t> stale = EditionsWith(ws, "face", face);
  for (uint64_t edition : gone) stale.erase(edition);
  ASSERT_EQ(
      std::rename(ws.Path("layers/hat/hat0.png").c_str(), ws.Path("layers/hat/crown.png").c_str()),
      0);
  WriteElement(ws, "face", face.back() - '0', 8, 55);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--all"}}) {
    SCOPED_TRACE(args.empty() ? "changed" : "--all");
    const test_support::RunResult rerender = Rerender(ws, args);
    EXPECT_EQ(rerender.exit_code, 1);
    std::vector<std::string> skipped;
    for (uint64_t edition : gone) {
      skipped.push_back(test_support::icons::kWarning + "(" + std::to_string(edition) +
                        ") skipped: unable to use ./out/json/" + Stem(edition) +
                        ".json due to an error: trait \"hat\" has the value \"hat0\", which is "
                        "not an element of that layer");
    }
    EXPECT_THAT(LinesWith(rerender.err, ") skipped: "), ElementsAreArray(skipped));
    EXPECT_THAT(test_support::StripTimestamps(rerender.err).back(),
                test_support::icons::kError + std::to_string(gone.size()) +
                    " artworks skipped, listed above");
    const Changes changes = Compare(before, Snapshot(ws));
    std::set<uint64_t> redrawn = stale;
    if (!args.empty()) {
      for (uint64_t edition = 1; edition <= kCount; ++edition) {
        if (!gone.count(edition)) redrawn.insert(edition);
      }
    }
    EXPECT_EQ(changes.touched, PicturesOf(redrawn));
  }
}

// Documents name elements by name. A namesake of weight 0 is never drawn: a change to it
// makes the artworks of that name stale, and they are drawn again from the one file the
// draw can pick, to the same bytes. A second namesake the draw can pick leaves the file
// unknown: those artworks are skipped.
TEST(RerenderE2e, ElementsSharingANameAreDrawnOnlyWhenTheDrawCouldPickOne) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws);
  ASSERT_EQ(
      test_support::Run(ws.dir(), std::to_string(kCount) + "\n", {}, {"--seed", "6"}).exit_code, 0);
  const std::set<uint64_t> named = EditionsWith(ws, "face", "face1");
  ASSERT_FALSE(named.empty());
  ws.WritePngRgba8("layers/face/face1^0.png", 8, 8, Pattern(8, 70));
  AgeWorkspace(ws);
  const std::map<std::string, FileState> before = Snapshot(ws);
  ws.WritePngRgba8("layers/face/face1^0.png", 8, 8, Pattern(8, 71));

  const test_support::RunResult unpicked = Rerender(ws);
  ASSERT_EQ(unpicked.exit_code, 0) << unpicked.err;
  EXPECT_EQ(LinesWith(unpicked.err, ") redraw: ./layers/face/face1^0.png changed").size(),
            named.size());
  const Changes changes = Compare(before, Snapshot(ws));
  EXPECT_TRUE(changes.bytes.empty());
  EXPECT_EQ(changes.touched, PicturesOf(named));

  ws.WritePngRgba8("layers/face/face1^2.png", 8, 8, Pattern(8, 72));
  const test_support::RunResult ambiguous = Rerender(ws, {"--all"});
  EXPECT_EQ(ambiguous.exit_code, 1);
  std::vector<std::string> skipped;
  for (uint64_t edition : named) {
    skipped.push_back(test_support::icons::kWarning + "(" + std::to_string(edition) +
                      ") skipped: layer \"face\" has 2 element files named \"face1\" that the "
                      "draw can pick, and the document does not say which one the artwork was "
                      "drawn from");
  }
  EXPECT_THAT(LinesWith(ambiguous.err, ") skipped: "), ElementsAreArray(skipped));
  EXPECT_EQ(LinesWith(ambiguous.err, ") redraw: forced").size(), kCount - named.size());
}

// Bad arguments exit 2 with the reason, before anything is written; a damaged collection
// exits 1 listing its problems, nothing written. Both commands, one table.
TEST(RerenderE2e, BadListsAndDamagedCollectionsAreRefused) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws);
  ASSERT_EQ(
      test_support::Run(ws.dir(), std::to_string(kCount) + "\n", {}, {"--seed", "2"}).exit_code, 0);
  AgeWorkspace(ws);
  WriteElement(ws, "back", 1, 8, 60);
  const std::map<std::string, FileState> before = Snapshot(ws);

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> bad_arguments = {
      {{"rerender", "--edition", "0"},
       "editions start at 1, not 0 (try tessellor rerender --help)"},
      {{"rerender", "--edition", "5-2"}, "the range 5-2 runs backwards (write 2-5)"},
      {{"rerender", "--edition", "x"}, "\"x\" is not an edition"},
      {{"rerender", "--edition", ""}, "no edition given"},
      {{"rerender", "--edition", "1,,2"}, "\"1,,2\" has an empty item"},
      {{"rerender", "--edition", "13"},
       "edition 13 is beyond the collection, whose last edition is 12"},
      {{"rerender", "--edition", "2", "--all"}, "--edition excludes --all"},
      {{"rerender", "extra"}, "extra"},
      {{"reroll"}, "LIST is required"},
      {{"reroll", "3-13", "--seed", "1"},
       "edition 13 is beyond the collection, whose last edition is 12 (try tessellor reroll "
       "--help)"},
      {{"reroll", "0"}, "editions start at 1, not 0"},
      {{"reroll", "1", "--seed", "-1"}, "is not an unsigned 64-bit integer"},
  };
  for (const Case& c : bad_arguments) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const test_support::RunResult run = test_support::Run(ws.dir(), "", {}, c.args);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
  }

  const std::vector<Case> damages = {
      {{"out/json/p-4.json"}, "edition 4: ./out/json/p-4.json is missing"},
      {{"out/gifs/p-12.gif"}, "edition 12: ./out/gifs/p-12.gif is missing"},
  };
  for (const Case& damage : damages) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"rerender"}, std::vector<std::string>{"reroll", "4"}}) {
      SCOPED_TRACE(damage.args.front() + " " + command.front());
      const std::string moved = ws.Path(damage.args.front()) + ".away";
      ASSERT_EQ(std::rename(ws.Path(damage.args.front()).c_str(), moved.c_str()), 0);
      const test_support::RunResult run = test_support::Run(ws.dir(), "", {}, command);
      ASSERT_EQ(std::rename(moved.c_str(), ws.Path(damage.args.front()).c_str()), 0);
      EXPECT_EQ(run.exit_code, 1) << run.err;
      EXPECT_THAT(run.err, HasSubstr(test_support::icons::kWarning + damage.message));
      EXPECT_THAT(run.err, HasSubstr(" problems found in the collection"));
    }
  }
  const Changes changes = Compare(before, Snapshot(ws));
  EXPECT_TRUE(changes.touched.empty());
  EXPECT_TRUE(changes.bytes.empty());
}

// Starts the binary with `args` in `dir`, its output thrown away, SIGTERM at its default.
pid_t Start(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> strings = {test_support::ProgramUnderTest()};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  ::signal(SIGTERM, SIG_DFL);
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  if (::chdir(dir.c_str()) != 0) _exit(126);
  ::execv(argv[0], argv.data());
  _exit(127);
}

// SIGTERM at random moments of a rerender or a reroll: every still and GIF still decodes
// and every document parses, and the next whole command leaves no half-written file and
// no journal behind.
TEST(RerenderE2e, InterruptionsLeaveOnlyWholeFiles) {
  // 144 identities: room to reroll all 24 editions again and again.
  constexpr int kEditions = 24;
  test_support::TempWorkspace ws;
  MakeWorkspace(ws, 160, Json(), {{"back", 6}, {"face", 6}, {"hat", 4}, {"mark", 2}});
  Json config = MakeConfig(160);
  config["artwork"]["compression_level"] = 3;  // slow enough to be caught while writing
  ws.WriteConfig(config.dump());
  ASSERT_EQ(
      test_support::Run(ws.dir(), std::to_string(kEditions) + "\n", {}, {"--seed", "4"}).exit_code,
      0);

  // How long a whole command takes here, to spread the signals over it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Rerender(ws, {"--all"}).exit_code, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);

  std::mt19937 random(11);
  const std::vector<std::vector<std::string>> commands = {
      {"rerender", "--all"}, {"reroll", "1-" + std::to_string(kEditions)}};
  int interrupted = 0;
  for (int trial = 0; trial < 8; ++trial) {
    const std::vector<std::string>& command = commands[trial % 2];
    SCOPED_TRACE(command.front() + " trial " + std::to_string(trial));
    const pid_t pid = Start(ws.dir(), command);
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<int64_t>(0, whole.count() / 2)(random)));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) ++interrupted;
    ExpectWholeFiles(ws, kEditions);

    // A reroll cut short is mended by rerolling its editions again.
    const test_support::RunResult next =
        test_support::Run(ws.dir(), "", {}, {"reroll", "1-" + std::to_string(kEditions)});
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_THAT(Leftovers(ws), testing::IsEmpty());
    ExpectWholeFiles(ws, kEditions);
  }
  // Some signals met running commands, not only finished ones.
  EXPECT_GT(interrupted, 0);
}

// A write cut short, as by a full disk: the file size limit stops the first picture half
// way, with SIGXFSZ ending the process or, ignored, the write failing. Every file keeps its
// old bytes; a reroll's journal names the edition it was replacing, and stays after a
// failure too, since a later file of that edition could have been the one to fail; the
// next whole command leaves nothing behind.
TEST(RerenderE2e, AWriteCutShortLeavesTheOldFiles) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws, 64);
  ASSERT_EQ(test_support::Run(ws.dir(), "6\n", {}, {"--seed", "4"}).exit_code, 0);
  const std::map<std::string, FileState> made = Snapshot(ws);
  for (const auto& [path, state] : made) {
    // Documents and the journal fit within the limit below, pictures do not.
    ASSERT_EQ(state.bytes.size() > 2000, !path.ends_with(".json")) << path;
  }
  struct Case {
    std::vector<std::string> command;
    bool ignore_signal;
  };
  for (const Case& c : {Case{{"rerender"}, false}, Case{{"reroll", "2-5"}, false},
                        Case{{"rerender", "--all"}, true}, Case{{"reroll", "1"}, true}}) {
    SCOPED_TRACE(c.command.front() + (c.ignore_signal ? ", SIGXFSZ ignored" : ""));
    for (const auto& [path, state] : made) ws.WriteFile(path, state.bytes);
    AgeWorkspace(ws);
    WriteElement(ws, "back", 0, 64, 40);
    WriteElement(ws, "face", 1, 64, 41);
    const std::map<std::string, FileState> before = Snapshot(ws);

    std::vector<std::string> args = {
        "-c",
        std::string(c.ignore_signal ? "trap '' XFSZ; " : "") + "ulimit -f 4 && exec \"$0\" \"$@\"",
        test_support::ProgramUnderTest()};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const test_support::RunResult cut = test_support::RunProgram("/bin/sh", ws.dir(), "", {}, args);
    if (c.ignore_signal) {
      EXPECT_EQ(cut.exit_code, 1);
      EXPECT_THAT(test_support::StripTimestamps(cut.err).back(), HasSubstr("File too large"));
    } else {
      EXPECT_EQ(cut.signal, SIGXFSZ) << cut.err;
    }
    const Changes changes = Compare(before, Snapshot(ws));
    EXPECT_TRUE(changes.bytes.empty());
    EXPECT_TRUE(changes.touched.empty());
    const bool reroll = c.command.front() == "reroll";
    EXPECT_EQ(ws.Exists("out/.reroll-journal"), reroll);
    if (reroll) {
      const std::string first = c.command.back().substr(0, 1);
      const test_support::RunResult refused = Rerender(ws);
      EXPECT_EQ(refused.exit_code, 1);
      EXPECT_THAT(refused.err,
                  HasSubstr("edition " + first + ": a reroll was interrupted while replacing it"));
      ASSERT_EQ(test_support::Run(ws.dir(), "", {}, {"reroll", c.command.back()}).exit_code, 0);
    } else {
      ASSERT_EQ(Rerender(ws, {"--edition", "6"}).exit_code, 0);
    }
    EXPECT_THAT(Leftovers(ws), testing::IsEmpty());
    ExpectWholeFiles(ws, 6);
  }
}

}  // namespace
}  // namespace tessellor
