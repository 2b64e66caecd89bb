// Where an export lands: the destination's checks (only an absent or empty folder or an
// earlier export is taken, never the run's own folders), the folder built aside and put in
// place, and the removal of a tree that never follows a link out of it.
#include "export/writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;

// Each test starts with a workspace that holds just layers and out, with the config pointing at
// both. The expected root listings below count on these two names.
class ExportWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.OutputDirectory = ws_.Path("out") + "/";
    config_.LayersDirectory = ws_.Path("layers") + "/";
    ws_.MakeDir("out/images");
    ws_.MakeDir("layers/a");
  }

  Result<Destination> Check(const std::string& relative) const {
    return CheckDestination(config_, ws_.Path(relative));
  }

  // An erc721 export at `relative`, as one writes it.
  void WriteEarlierExport(const std::string& relative) const {
    // This file marks the folder as an export. The refusal test builds the folder "unmarked" with
    // an image but without it, and expects it to be turned away.
    ws_.WriteFile(relative + "/export.json", R"({"standard": "erc721"})");
    ws_.WriteFile(relative + "/images/1.png", "png");
    ws_.WriteFile(relative + "/metadata/1.json", "{}");
  }

  test_support::TempWorkspace ws_;
  Config config_;
};

TEST_F(ExportWriterTest, TakesAnAbsentOrEmptyFolderOrAnEarlierExport) {
  EXPECT_EQ(DefaultExportFolder(config_, ExportStandard::kErc721), ws_.Path("out/export-erc721"));

  // The trailing slash is there on purpose: the path shown and the name must both come back
  // without it.
  Result<Destination> absent = Check("out/export-erc721/");
  ASSERT_TRUE(absent.ok()) << absent.message();
  EXPECT_EQ(absent->state, Destination::State::kAbsent);
  EXPECT_EQ(absent->shown, ws_.Path("out/export-erc721"));
  EXPECT_EQ(absent->parent, ws_.Path("out"));
  EXPECT_EQ(absent->name, "export-erc721");

  ws_.MakeDir("empty");
  ASSERT_TRUE(Check("empty").ok());
  EXPECT_EQ(Check("empty")->state, Destination::State::kEmpty);

  WriteEarlierExport("earlier");
  // An extra provenance.json is accepted as part of an export, unlike the notes.txt of the refusal
  // test.
  ws_.WriteFile("earlier/provenance.json", "{}");
  ASSERT_TRUE(Check("earlier").ok()) << Check("earlier").message();
  EXPECT_EQ(Check("earlier")->state, Destination::State::kEarlierExport);

  // A link at --out is followed: the folder it names is the one worked on.
  ASSERT_EQ(::symlink(ws_.Path("earlier").c_str(), ws_.Path("link").c_str()), 0);
  Result<Destination> linked = Check("link");
  ASSERT_TRUE(linked.ok()) << linked.message();
  EXPECT_EQ(linked->parent, ws_.dir());
  EXPECT_EQ(linked->name, "earlier");
  EXPECT_EQ(linked->state, Destination::State::kEarlierExport);
}

TEST_F(ExportWriterTest, RefusesEverythingElseSayingWhy) {
  WriteEarlierExport("foreign-top");
  ws_.WriteFile("foreign-top/notes.txt", "mine");
  WriteEarlierExport("foreign-deep");
  // Here the top level looks right, so the check has to go into images and judge the names there:
  // 1.png passes, cover.png does not.
  ws_.WriteFile("foreign-deep/images/cover.png", "mine");
  ws_.WriteFile("unmarked/images/1.png", "png");
  ws_.WriteFile("a-file", "x");
  ASSERT_EQ(::symlink(ws_.Path("nowhere").c_str(), ws_.Path("dangling").c_str()), 0);
  // Each reason is matched as a substring, so a case may give just the telling part. The fixture
  // never creates out/json, so that refusal has to come from the path and not from what is on
  // disk.
  const struct {
    std::string out;
    std::string reason;
  } cases[] = {
      {"out", "it holds the output folder " + ws_.Path("out") + "/"},
      {"", "it holds the output folder"},
      {"out/images/x", "it lies inside the run's folder " + ws_.Path("out/images")},
      {"out/json", "it lies inside the run's folder " + ws_.Path("out/json")},
      {"layers/a", "it overlaps the layers folder"},
      {"a-file", "it exists and is not a folder"},
      {"dangling", "it is a symbolic link that leads nowhere"},
      {"foreign-top",
       ws_.Path("foreign-top/notes.txt") + " is not part of an earlier export: choose another"},
      {"foreign-deep", ws_.Path("foreign-deep/images/cover.png") + " is not part of"},
      {"unmarked", ws_.Path("unmarked/images/1.png") + " is not part of"},
  };
  for (const auto& c : cases) {
    const Result<Destination> refused = Check(c.out);
    ASSERT_FALSE(refused.ok()) << c.out;
    EXPECT_THAT(refused.message(), HasSubstr("unable to export into " + ws_.Path(c.out) + ": "));
    EXPECT_THAT(refused.message(), HasSubstr(c.reason)) << c.out;
  }
  // The root is passed straight in, because Check would put the workspace path before it.
  EXPECT_THAT(CheckDestination(config_, "/").message(), HasSubstr("the root of the file system"));
}

TEST_F(ExportWriterTest, BuildsAsideThenSwapsOutTheEarlierExport) {
  WriteEarlierExport("x");
  // Both leftovers carry the destination's name behind a dot. By the time Begin returns they must
  // be gone, or the listing below would hold six names instead of four.
  ws_.MakeDir(".x.partial-left");  // what an interrupted export left
  ws_.WriteFile(".x.old-left/images/1.png", "old");
  Result<Destination> destination = Check("x");
  ASSERT_TRUE(destination.ok()) << destination.message();

  Result<StagedExport> staged = StagedExport::Begin(*destination);
  ASSERT_TRUE(staged.ok()) << staged.message();
  std::vector<std::string> names = ws_.List("");
  ASSERT_EQ(names.size(), 4u) << "layers, out, x and one folder being built";
  // A dot sorts before letters, so the hidden folder comes first in the listing.
  EXPECT_THAT(names[0], ::testing::StartsWith(".x.partial-"));
  EXPECT_NE(names[0], ".x.partial-left");
  const std::string staging = names[0];
  // The test fills the staging folder directly, since Commit only has to put in place whatever
  // lies there.
  ws_.WriteFile(staging + "/export.json", R"({"standard": "erc721"})");

  ASSERT_TRUE(staged->Commit().ok());
  EXPECT_EQ(ws_.List("x"), std::vector<std::string>{"export.json"});
  names = ws_.List("");
  ASSERT_EQ(names.size(), 4u) << "the earlier export stays aside until it is removed";
  // The earlier export now has a hidden name and is still whole, all three of its entries
  // included. Deleting it is a separate step, taken after the new one is in place.
  EXPECT_EQ(ws_.List(names[0]), (std::vector<std::string>{"export.json", "images", "metadata"}));
  staged->RemoveReplaced();
  EXPECT_EQ(ws_.List(""), (std::vector<std::string>{"layers", "out", "x"}));
}

TEST_F(ExportWriterTest, CommitLooksAgainAndAbandonLeavesNothing) {
  Result<Destination> destination = Check("x");
  ASSERT_TRUE(destination.ok()) << destination.message();
  Result<StagedExport> staged = StagedExport::Begin(*destination);
  ASSERT_TRUE(staged.ok()) << staged.message();
  // Check found x absent, so this file appears between the check and the commit. Commit must judge
  // the destination anew, or it would replace a folder that is not an export.
  ws_.WriteFile("x/mine.txt", "made while the export was built");
  const Status committed = staged->Commit();
  ASSERT_FALSE(committed.ok());
  EXPECT_THAT(committed.message(), HasSubstr(ws_.Path("x/mine.txt") + " is not part of"));
  EXPECT_EQ(ws_.ReadFile("x/mine.txt"), "made while the export was built");
  // Abandon clears the staging folder but leaves x, which the export did not make.
  staged->Abandon();
  EXPECT_EQ(ws_.List(""), (std::vector<std::string>{"layers", "out", "x"}));
}

TEST_F(ExportWriterTest, RemoveTreeNeverFollowsALink) {
  ws_.WriteFile("kept/file", "kept");
  ws_.WriteFile("doomed/a/b/file", "x");
  // Following this link while deleting would empty kept, which lies outside the doomed tree. The
  // next link tries the same with a single file.
  ASSERT_EQ(::symlink(ws_.Path("kept").c_str(), ws_.Path("doomed/a/to-kept").c_str()), 0);
  ASSERT_EQ(::symlink(ws_.Path("kept/file").c_str(), ws_.Path("doomed/file-link").c_str()), 0);
  // Opening a fifo for reading blocks until a writer comes, so the removal has to get rid of it
  // without such an open.
  ASSERT_EQ(::mkfifo(ws_.Path("doomed/a/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(ws_.Path("kept").c_str(), ws_.Path("link").c_str()), 0);
  // RemoveTree takes an open parent folder and a name inside it, not a path.
  Result<Folder> top = Folder::Open(ws_.dir());
  ASSERT_TRUE(top.ok());
  RemoveTree(*top, "doomed");
  RemoveTree(*top, "link");  // the link itself, not what it names
  EXPECT_EQ(ws_.List(""), (std::vector<std::string>{"kept", "layers", "out"}));
  EXPECT_EQ(ws_.ReadFile("kept/file"), "kept");
}

}  // namespace
}  // namespace tessellor
