// Staleness: which stills are older than an element file they are drawn from, by the
// files' modification times (set here to whole seconds, never waited for).
#include "collection/staleness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

class StalenessTest : public ::testing::Test {
 protected:
  // Two layers: "a" with "x" and two files of the name "y" (the catalogue keeps both:
  // one named with a weight), and "b" with "z"; every file modified at 100 s.
  void SetUp() override {
    const char* files[][2] = {{"a", "x.png"}, {"a", "y.png"}, {"a", "y^5.png"}, {"b", "z.png"}};
    layers_ = {Layer{"a", 1, false, {}}, Layer{"b", 1, false, {}}};
    for (const auto& [layer, file] : files) {
      const std::string path = ws_.Path(std::string("layers/") + layer + "/" + file);
      ws_.WriteFile(std::string("layers/") + layer + "/" + file, "png");
      std::string name(file);
      name = name.substr(0, name.find_first_of("^."));
      layers_[layer[0] == 'a' ? 0 : 1].Elements.push_back(Element{name, path, 1});
      SetTime(path, 100);
    }
    collection_.folder = ws_.Path("out") + "/";
  }

  // Edition `n`, drawn from elements `elements`, its still modified at `still_at`.
  void AddArtwork(uint64_t n, std::vector<size_t> elements, time_t still_at) {
    const std::string still = "images/t-" + std::to_string(n) + ".png";
    ws_.WriteFile("out/" + still, "png");
    SetTime(ws_.Path("out/" + still), still_at);
    CollectionArtwork artwork;
    artwork.edition = n;
    artwork.files.still = still;
    artwork.elements = std::move(elements);
    collection_.artworks.push_back(std::move(artwork));
  }

  static void SetTime(const std::string& path, time_t seconds, long nanoseconds = 0) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  std::vector<uint64_t> StaleEditions() const {
    std::vector<uint64_t> editions;
    for (const StaleArtwork& artwork : FindStaleArtworks(collection_, layers_)) {
      editions.push_back(artwork.edition);
    }
    return editions;
  }

  test_support::TempWorkspace ws_;
  std::vector<Layer> layers_;
  Collection collection_;
};

TEST_F(StalenessTest, AStillOlderThanOneOfItsElementFilesIsStale) {
  AddArtwork(1, {0, 0}, 200);  // x, z
  AddArtwork(2, {1, 0}, 200);  // y, z
  AddArtwork(3, {0, 0}, 100);  // as old as its files: not stale
  EXPECT_TRUE(StaleEditions().empty());

  SetTime(layers_[1].Elements[0].Path, 300);  // z changed after every still
  EXPECT_EQ(StaleEditions(), (std::vector<uint64_t>{1, 2, 3}));

  SetTime(layers_[1].Elements[0].Path, 100, 1);  // a nanosecond after the still of 3
  const std::vector<StaleArtwork> stale = FindStaleArtworks(collection_, layers_);
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0].edition, 3u);
  EXPECT_EQ(stale[0].changed_file, layers_[1].Elements[0].Path);
  EXPECT_EQ(stale[0].changed_at.tv_sec, 100);
  EXPECT_EQ(stale[0].changed_at.tv_nsec, 1);
  EXPECT_EQ(stale[0].still_written.tv_sec, 100);
}

TEST_F(StalenessTest, TheNewestChangedFileIsNamedAndNamesakesCount) {
  AddArtwork(1, {1, 0}, 200);                 // the first "y"
  SetTime(layers_[0].Elements[2].Path, 400);  // the other file named "y"
  SetTime(layers_[1].Elements[0].Path, 300);  // z, older than that
  SetTime(layers_[0].Elements[0].Path, 500);  // x: not one of its elements
  const std::vector<StaleArtwork> stale = FindStaleArtworks(collection_, layers_);
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0].changed_file, layers_[0].Elements[2].Path);
  EXPECT_EQ(stale[0].changed_at.tv_sec, 400);
}

TEST_F(StalenessTest, ArtworksItCannotJudgeAreLeftOut) {
  AddArtwork(1, {0, 0}, 200);
  collection_.artworks.back().one_of_one = true;
  AddArtwork(2, {0}, 200);  // traits that no longer map onto the layers
  AddArtwork(3, {0, 0}, 200);
  collection_.artworks.back().files.still.clear();  // no still
  AddArtwork(4, {0, 0}, 200);
  ASSERT_EQ(::unlink(ws_.Path("out/images/t-4.png").c_str()), 0);  // gone since it was read
  AddArtwork(5, {0, 0}, 200);                                      // the only one judged
  SetTime(layers_[1].Elements[0].Path, 300);
  EXPECT_EQ(StaleEditions(), std::vector<uint64_t>{5});

  ASSERT_EQ(::unlink(layers_[1].Elements[0].Path.c_str()), 0);  // an element file gone
  EXPECT_TRUE(StaleEditions().empty());
}

// A still the reader would refuse is not examined: its modification time says nothing.
TEST_F(StalenessTest, StillsThatAreNotRegularFilesBeneathTheFolderAreLeftOut) {
  test_support::TempDir outside;
  test_support::WriteFileBytes(outside.Path("t.png"), std::string("png"));
  SetTime(outside.Path("t.png"), 50);
  AddArtwork(1, {0, 0}, 200);
  ASSERT_EQ(::unlink(ws_.Path("out/images/t-1.png").c_str()), 0);
  ASSERT_EQ(::symlink(outside.Path("t.png").c_str(), ws_.Path("out/images/t-1.png").c_str()), 0);
  AddArtwork(2, {0, 0}, 200);
  ASSERT_EQ(::unlink(ws_.Path("out/images/t-2.png").c_str()), 0);
  ASSERT_EQ(::mkfifo(ws_.Path("out/images/t-2.png").c_str(), 0600), 0);
  SetTime(layers_[1].Elements[0].Path, 300);
  EXPECT_TRUE(StaleEditions().empty());
}

TEST_F(StalenessTest, AMissingOutputFolderHasNothingStale) {
  AddArtwork(1, {0, 0}, 200);
  SetTime(layers_[1].Elements[0].Path, 300);
  std::filesystem::remove_all(ws_.Path("out"));
  EXPECT_TRUE(StaleEditions().empty());
}

}  // namespace
}  // namespace tessellor
