// The reroll journal: written and removed in the output folder, and read back by the
// collection's reader against each edition's document: an interrupted edition is a problem,
// a finished one nothing, one holding neither identity stale; whatever else is found in its
// place is one problem.
#include "collection/reroll_journal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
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

  // The problems the reader adds for whatever stands at out/.reroll-journal, against a
  // collection whose edition e holds the identity `held[e]`; its stale entries in `stale`.
  std::vector<CollectionProblem> Flagged(const std::map<uint64_t, std::string>& held = {},
                                         std::vector<uint64_t>* stale = nullptr) const {
    Collection collection;
    collection.folder = ws_.Path("out") + "/";
    for (const auto& [edition, identity] : held) {
      CollectionArtwork artwork;
      artwork.edition = edition;
      artwork.identity = identity;
      collection.artworks.push_back(artwork);
    }
    FlagInterruptedReroll(Output(), collection);
    for (const CollectionProblem& problem : collection.problems) {
      EXPECT_EQ(problem.kind, "interrupted-reroll");
      EXPECT_EQ(problem.subject, JournalPath());
    }
    if (stale != nullptr) *stale = collection.stale_journal_entries;
    return collection.problems;
  }

  std::string JournalPath() const { return ws_.Path("out/.reroll-journal"); }

  test_support::TempWorkspace ws_;
};

TEST_F(RerollJournalTest, EachEntryIsReadAgainstItsEditionsDocumentUntilRemoved) {
  // Edition 3 still holds the artwork replaced, 12 the new one, 20 neither (made again since).
  const std::map<uint64_t, std::string> held = {{3, "old 3"}, {12, "new 12"}, {20, "other"}};
  ASSERT_TRUE(
      WriteRerollJournal(
          Output(), {{3, "old 3", "new 3"}, {12, "old 12", "new 12"}, {20, "old 20", "new 20"}})
          .ok());
  EXPECT_THAT(ws_.ReadFile("out/.reroll-journal"), StartsWith("# "));
  EXPECT_THAT(ws_.ReadFile("out/.reroll-journal"), HasSubstr("\n3 "));
  EXPECT_EQ(ws_.List("out"), std::vector<std::string>{".reroll-journal"});  // nothing aside

  std::vector<uint64_t> stale;
  const std::vector<CollectionProblem> problems = Flagged(held, &stale);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].edition, 3u);
  EXPECT_THAT(problems[0].message, HasSubstr("edition 3: "));
  EXPECT_THAT(problems[0].message, HasSubstr("run tessellor reroll 3 again"));
  EXPECT_EQ(stale, std::vector<uint64_t>{20});

  ASSERT_TRUE(RemoveRerollJournal(Output()).ok());
  EXPECT_FALSE(ws_.Exists("out/.reroll-journal"));
  EXPECT_TRUE(Flagged(held).empty());
  EXPECT_TRUE(RemoveRerollJournal(Output()).ok()) << "a journal already gone is no failure";
}

TEST_F(RerollJournalTest, ALaterJournalReplacesTheEarlierOne) {
  const std::map<uint64_t, std::string> held = {{1, "a"}, {2, "b"}, {3, "c"}, {7, "d"}};
  ASSERT_TRUE(WriteRerollJournal(Output(), {{1, "a", "x"}, {2, "b", "y"}, {3, "c", "z"}}).ok());
  ASSERT_TRUE(WriteRerollJournal(Output(), {{7, "d", "w"}}).ok());
  const std::vector<CollectionProblem> problems = Flagged(held);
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
    EXPECT_THAT(problems[0].message, StartsWith("unable to read " + JournalPath() +
                                                " due to an error: it is not a reroll journal; "));
    EXPECT_THAT(problems[0].message, HasSubstr("(rm -r " + JournalPath() + ")"));
  }
}

// A journal that went through another system: its lines end in CR LF, and are read as
// the same lines (an edition alone, as older journals wrote, is an interrupted edition).
TEST_F(RerollJournalTest, CrLfLinesAreReadAsLines) {
  ws_.WriteFile("out/.reroll-journal", "# heading\r\n5\r\n");
  const std::vector<CollectionProblem> problems = Flagged();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].edition, 5u);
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
