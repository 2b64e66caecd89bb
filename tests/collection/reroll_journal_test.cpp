// The reroll journal: written and removed in the output folder, and read back by the
// collection's reader as one problem per interrupted edition, whatever is found in its place.
#include "collection/reroll_journal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class RerollJournalTest : public ::testing::Test {
 protected:
  void SetUp() override { ws_.MakeDir("out"); }

  Folder Output() const {
    Result<Folder> folder = Folder::Open(ws_.Path("out"));
    EXPECT_TRUE(folder.ok()) << folder.message();
    return std::move(*folder);
  }

  // The problems the reader adds for whatever stands at out/.reroll-journal.
  std::vector<CollectionProblem> Flagged() const {
    Collection collection;
    collection.folder = ws_.Path("out") + "/";
    FlagInterruptedReroll(Output(), collection);
    for (const CollectionProblem& problem : collection.problems) {
      EXPECT_EQ(problem.kind, "interrupted-reroll");
      EXPECT_EQ(problem.subject, JournalPath());
    }
    return collection.problems;
  }

  std::string JournalPath() const { return ws_.Path("out/.reroll-journal"); }

  test_support::TempWorkspace ws_;
};

TEST_F(RerollJournalTest, EveryEditionWrittenIsFlaggedUntilTheJournalIsRemoved) {
  ASSERT_TRUE(WriteRerollJournal(Output(), {3, 12}).ok());
  EXPECT_THAT(ws_.ReadFile("out/.reroll-journal"), StartsWith("# "));
  EXPECT_THAT(ws_.ReadFile("out/.reroll-journal"), ::testing::EndsWith("\n3\n12\n"));
  EXPECT_EQ(ws_.List("out"), std::vector<std::string>{".reroll-journal"});  // nothing aside

  const std::vector<CollectionProblem> problems = Flagged();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].edition, 3u);
  EXPECT_EQ(problems[1].edition, 12u);
  EXPECT_THAT(problems[1].message, HasSubstr("edition 12: "));
  EXPECT_THAT(problems[1].message, HasSubstr("run tessellor reroll 12 again"));

  ASSERT_TRUE(RemoveRerollJournal(Output()).ok());
  EXPECT_FALSE(ws_.Exists("out/.reroll-journal"));
  EXPECT_TRUE(Flagged().empty());
  EXPECT_TRUE(RemoveRerollJournal(Output()).ok()) << "a journal already gone is no failure";
}

TEST_F(RerollJournalTest, ALaterJournalReplacesTheEarlierOne) {
  ASSERT_TRUE(WriteRerollJournal(Output(), {1, 2, 3}).ok());
  ASSERT_TRUE(WriteRerollJournal(Output(), {7}).ok());
  const std::vector<CollectionProblem> problems = Flagged();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].edition, 7u);
}

// Whatever else stands in the journal's place is one problem naming the file, never
// silence, a crash or a wait: every such journal may hide an interrupted reroll.
TEST_F(RerollJournalTest, AnythingButAJournalIsOneProblemOfItsOwn) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"only comments", "# tessellor reroll\n\n"},
      {"a word", "# heading\nthree\n"},
      {"edition zero", "0\n"},
      {"a sign", "+4\n"},
      {"a number beyond 64 bits", "18446744073709551616\n"},
      {"trailing blank", "4 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ws_.WriteFile("out/.reroll-journal", c.text);
    const std::vector<CollectionProblem> problems = Flagged();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].edition, 0u);
    EXPECT_EQ(problems[0].message,
              "unable to read " + JournalPath() + " due to an error: it is not a reroll journal");
  }
}

// A journal edited on another system: its lines end in CR LF. It is not one this program
// wrote, so it is reported as unreadable rather than read with the CR dropped.
TEST_F(RerollJournalTest, CrLfLinesAreFlaggedNotIgnored) {
  ws_.WriteFile("out/.reroll-journal", "# heading\r\n5\r\n");
  const std::vector<CollectionProblem> problems = Flagged();
  ASSERT_FALSE(problems.empty());
}

TEST_F(RerollJournalTest, HostileFilesAreFlaggedUnread) {
  test_support::TempDir outside;
  test_support::WriteFileBytes(outside.Path("journal"), std::string("# heading\n4\n"));
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a link leading out",
       [&] { ASSERT_EQ(::symlink(outside.Path("journal").c_str(), JournalPath().c_str()), 0); }},
      {"a dangling link",
       [&] { ASSERT_EQ(::symlink(outside.Path("none").c_str(), JournalPath().c_str()), 0); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(JournalPath().c_str(), 0600), 0); }},
      {"a folder", [&] { ws_.MakeDir("out/.reroll-journal"); }},
      {"a huge file", [&] { ws_.WriteFile("out/.reroll-journal", std::string(2 << 20, '1')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(JournalPath());
    c.make();
    const std::vector<CollectionProblem> problems = Flagged();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].edition, 0u);
    EXPECT_THAT(problems[0].message, StartsWith("unable to read " + JournalPath() + " due to"));
  }
}

}  // namespace
}  // namespace tessellor
