// End-to-end tests of the lock on the output folder: two commands started at once, many
// times, leave a collection that is whole (no artwork twice, every published token's
// picture and document from one moment), and a command that finds the folder held waits
// and is then refused naming the holder.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.hpp"
#include "support/iteration_fixture.hpp"

namespace tessellor {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace test_support;

// The reroll ranges below are written out as 1-4, 5-8 and 1-8, so they cover the whole collection
// only while this is 8. Change them together.
constexpr uint64_t kCount = 8;
constexpr int kRounds = 6;
const std::string kBusy = "another tessellor command is working on ./out/";

test_support::RunResult Command(const test_support::TempWorkspace& ws,
                                const std::vector<std::string>& args) {
  return test_support::Run(ws.dir(), "", {}, args);
}

// Runs both at once and returns both results.
std::pair<test_support::RunResult, test_support::RunResult> AtOnce(
    const test_support::TempWorkspace& ws, const std::vector<std::string>& first,
    const std::vector<std::string>& second) {
  // launch::async gives each command its own thread. With the default policy a call may be put off
  // until get(), which would run the two one after the other. The captured references stay valid
  // because both results are fetched before the return.
  auto a = std::async(std::launch::async, [&] { return Command(ws, first); });
  auto b = std::async(std::launch::async, [&] { return Command(ws, second); });
  return {a.get(), b.get()};
}

// Done, or refused because the other held the folder: never anything else.
void ExpectDoneOrBusy(const test_support::RunResult& run, const std::string& busy = kBusy) {
  EXPECT_FALSE(run.timed_out);
  // Timing decides which command gets the folder first, so a refusal is as good as success, but it
  // must be exit code 1 with the busy message.
  if (run.exit_code != 0) {
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr(busy));
  }
}

// Puts one string per edition into a set, where equal strings fall together: if editions 2 and 7
// had the same artwork, the set would hold 7 strings, not 8. Call it only when no command is
// running, as the documents are read one by one.
void ExpectEveryArtworkOnce(const test_support::TempWorkspace& ws) {
  std::set<std::string> identities;
  for (uint64_t edition = 1; edition <= kCount; ++edition) {
    identities.insert(CleanStringOf(ReadDocument(ws, "json", edition)));
  }
  EXPECT_EQ(identities.size(), kCount);
  EXPECT_THAT(Leftovers(ws), ::testing::IsEmpty());
  const test_support::RunResult check = Command(ws, {"check"});
  EXPECT_THAT(check.out, Not(HasSubstr("collection-")));
}

TEST(ConcurrencyE2e, TwoRerollsAtOnceNeverRepeatAnArtwork) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws);
  ASSERT_EQ(
      test_support::Run(ws.dir(), std::to_string(kCount) + "\n", {}, {"--seed", "3"}).exit_code, 0);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // The ranges do not overlap, so neither command rewrites the other's editions; the danger is
    // that one picks an artwork the other has just taken. The seeds differ too: round 2 uses 2 and
    // 52.
    const auto [a, b] = AtOnce(ws, {"reroll", "1-4", "--seed", std::to_string(round)},
                               {"reroll", "5-8", "--seed", std::to_string(round + 50)});
    ExpectDoneOrBusy(a);
    ExpectDoneOrBusy(b);
    ExpectEveryArtworkOnce(ws);
  }
}

// The still and the document of every edition, as one moment has them.
using Moment = std::map<uint64_t, std::pair<std::string, std::string>>;
// Reads the files one after the other, so the result is one moment only while no command is
// writing. The test calls it before AtOnce starts and again after both commands have ended.
Moment Collection(const test_support::TempWorkspace& ws) {
  Moment moment;
  for (uint64_t edition = 1; edition <= kCount; ++edition) {
    moment[edition] = {ws.ReadFile("out/images/" + Stem(edition) + ".png"),
                       CleanStringOf(ReadDocument(ws, "json", edition))};
  }
  return moment;
}

TEST(ConcurrencyE2e, AnExportDuringARerollPublishesOneMomentOfEachArtwork) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws);
  ASSERT_EQ(
      test_support::Run(ws.dir(), std::to_string(kCount) + "\n", {}, {"--seed", "4"}).exit_code, 0);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const Moment before = Collection(ws);
    // Without this, tokens from an earlier round could be taken for this round's export.
    std::filesystem::remove_all(ws.Path("published"));
    const auto [reroll, export_run] =
        AtOnce(ws, {"reroll", "1-8", "--seed", std::to_string(round)},
               {"export", "--standard", "erc721", "--base-uri", "ipfs://x", "--out", "published"});
    ExpectDoneOrBusy(reroll);
    ExpectDoneOrBusy(export_run);
    const Moment after = Collection(ws);
    // A refused export leaves nothing to compare. A refused reroll needs no such case: before and
    // after should then be equal, and both counts below reach 8.
    if (export_run.exit_code != 0) continue;
    // Every token is the still and the document of one moment, the same for all.
    uint64_t from_before = 0;
    uint64_t from_after = 0;
    for (uint64_t edition = 1; edition <= kCount; ++edition) {
      SCOPED_TRACE(edition);
      Json document =
          Json::parse(ws.ReadFile("published/metadata/" + std::to_string(edition) + ".json"));
      // The published document has its list under the lower-case key. A copy under the other
      // spelling is added before CleanStringOf, which is also given the collection's own
      // documents, so that the two strings can be compared.
      document["Attributes"] = document.at("attributes");
      const std::pair<std::string, std::string> token = {
          ws.ReadFile("published/images/" + std::to_string(edition) + ".png"),
          CleanStringOf(document)};
      // The pair is compared whole, so an old still beside a new document matches neither moment.
      EXPECT_THAT(token, AnyOf(before.at(edition), after.at(edition)));
      from_before += token == before.at(edition) ? 1 : 0;
      from_after += token == after.at(edition) ? 1 : 0;
    }
    // The check on each token cannot see a mix between tokens: 5 old and 3 new ones would each
    // pass it, but here neither count would be 8.
    EXPECT_TRUE(from_before == kCount || from_after == kCount) << from_before << " " << from_after;
  }
}

TEST(ConcurrencyE2e, TwoExportsIntoOneFolderLeaveOneWholeExport) {
  // Two workspaces, so only the destination is shared between the exports.
  test_support::TempWorkspace first;
  test_support::TempWorkspace second;
  test_support::TempWorkspace shared;
  for (const test_support::TempWorkspace* ws : {&first, &second}) {
    MakeWorkspace(*ws);
    ASSERT_EQ(
        test_support::Run(ws->dir(), std::to_string(kCount) + "\n", {}, {"--seed", "5"}).exit_code,
        0);
  }
  const std::vector<std::string> args = {"export",
                                         "--standard",
                                         "erc721",
                                         "--base-uri",
                                         "ipfs://x",
                                         "--out",
                                         shared.Path("published")};
  // The destination is not cleared between rounds, so later rounds export over what the earlier
  // ones left.
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    auto a = std::async(std::launch::async, [&] { return Command(first, args); });
    auto b = std::async(std::launch::async, [&] { return Command(second, args); });
    // The message names the folder that holds the destination, not the `published` folder in it.
    const std::string busy = "another tessellor command is working on " + shared.dir();
    ExpectDoneOrBusy(a.get(), busy);
    ExpectDoneOrBusy(b.get(), busy);
    EXPECT_EQ(shared.List(""), std::vector<std::string>{"published"});
    EXPECT_EQ(shared.List("published/images").size(), kCount);
    EXPECT_EQ(shared.List("published/metadata").size(), kCount);
  }
}

// A folder held by another process: the command waits, then is refused naming it, and
// changes nothing.
class HeldFolder {
 public:
  // The lock belongs to this open file description, so it also stands against a command that opens
  // the folder for itself. Without LOCK_NB the call waits if another holder is in the way.
  HeldFolder(const std::string& path, int operation)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY)) {
    // Covers a failed open too: open gives -1, and flock on -1 fails. The ASSERT macros return
    // from the function, which a constructor does not allow, hence EXPECT.
    EXPECT_EQ(::flock(fd_, operation), 0);
  }
  ~HeldFolder() { ::close(fd_); }

 private:
  int fd_;
};

// Starts a command with `input` on standard input; the refused commands of a case are
// started together, so their waits for the held folder overlap.
std::future<test_support::RunResult> Start(const test_support::TempWorkspace& ws,
                                           std::vector<std::string> args, std::string input = "") {
  // The arguments and input are moved into the task because it outlives this call. The workspace
  // is only referred to, so it must outlive the future.
  return std::async(std::launch::async, [&ws, args = std::move(args), input = std::move(input)] {
    return test_support::Run(ws.dir(), input, {}, args);
  });
}

TEST(ConcurrencyE2e, AHeldFolderRefusesWritersAfterAWaitAndLetsReadersShare) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws);
  ASSERT_EQ(test_support::Run(ws.dir(), "4\n", {}, {"--seed", "6"}).exit_code, 0);
  // The test itself holds the lock, so the process named must be this one.
  const std::string refusal = kBusy + " (process " + std::to_string(::getpid()) + ")";
  const std::map<std::string, FileState> before = Snapshot(ws);
  {
    const HeldFolder held(ws.Path("out"), LOCK_EX);
    struct Case {
      std::vector<std::string> args;
      std::string input;
    };
    const std::vector<Case> cases = {{{"reroll", "1"}, ""},
                                     {{"rerender", "--all"}, ""},
                                     {{"export", "--standard", "erc721"}, ""},
                                     {{"report"}, ""},
                                     {{"--continue"}, "1\n"},
                                     {{}, "2\n"}};
    std::vector<std::future<test_support::RunResult>> runs;
    for (const Case& c : cases) runs.push_back(Start(ws, c.args, c.input));
    auto check = Start(ws, {"check"});
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].args.empty() ? "run" : cases[i].args.front());
      const test_support::RunResult run = runs[i].get();
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_THAT(run.err, HasSubstr(refusal));
    }
    // The check reports the refusal on standard output, where the other commands use standard
    // error.
    const test_support::RunResult checked = check.get();
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_THAT(checked.out, HasSubstr(refusal));
  }
  EXPECT_EQ(Snapshot(ws).size(), before.size());
  // at() throws for a path that was not there before. Together with the equal sizes this means the
  // same set of files, so one file swapped for another is noticed too.
  for (const auto& [path, state] : Snapshot(ws)) EXPECT_EQ(state.bytes, before.at(path).bytes);
  EXPECT_FALSE(ws.Exists("out/report"));
  EXPECT_FALSE(ws.Exists("out/export-erc721"));
  {
    // Readers share it.
    const HeldFolder held(ws.Path("out"), LOCK_SH);
    // A writer needs the folder alone, so even a shared hold keeps it out, while report and check
    // go through under the same hold.
    auto reroll = Start(ws, {"reroll", "1"});
    EXPECT_EQ(Command(ws, {"report"}).exit_code, 0);
    EXPECT_THAT(Command(ws, {"check"}).out, Not(HasSubstr(kBusy)));
    EXPECT_EQ(reroll.get().exit_code, 1);
  }
  // The export's destination is guarded through the folder holding it.
  std::filesystem::create_directory(ws.Path("elsewhere"));
  {
    const HeldFolder held(ws.Path("elsewhere"), LOCK_EX);
    const test_support::RunResult run =
        Command(ws, {"export", "--standard", "erc721", "--out", "elsewhere/published"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, HasSubstr("another tessellor command is working on elsewhere"));
    EXPECT_FALSE(ws.Exists("elsewhere/published"));
  }
  // The same command succeeds once the hold is gone, so the refusal came from the lock and not
  // from the arguments.
  EXPECT_EQ(
      Command(ws, {"export", "--standard", "erc721", "--out", "elsewhere/published"}).exit_code, 0);
  EXPECT_EQ(ws.List("elsewhere"), std::vector<std::string>{"published"});
}

}  // namespace
}  // namespace tessellor
