// End-to-end tests of reroll: new identities drawn under the weights and rules, unique in
// the collection, written in the run's shapes while every other file keeps its bytes;
// reproducible with a seed; refused when no different artwork is left or the collection
// is damaged beyond the editions replaced; the journal an interrupted reroll leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.hpp"
#include "support/iteration_fixture.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;
using namespace test_support;

test_support::RunResult Reroll(const test_support::TempWorkspace& ws, const std::string& list,
                               const std::string& seed = "9") {
  return test_support::Run(ws.dir(), "", {}, {"reroll", list, "--seed", seed});
}

std::vector<std::string> KeysOf(const Json& document) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  return keys;
}

// The rules of these tests: a crown-like hat1 never over face0, and back2 always with the
// hidden mark1. 15 of the 18 identities keep them.
const Json kRules = Json::parse(R"([
  {"if": {"hat": "hat1"}, "never": {"face": "face0"}},
  {"if": {"back": "back2"}, "always": {"mark": "mark1"}}
])");

bool KeepsTheRules(const Json& document) {
  if (ValueOf(document, "hat") == "hat1" && ValueOf(document, "face") == "face0") return false;
  return ValueOf(document, "back") != "back2" || ValueOf(document, "mark") == "mark1";
}

TEST(RerollE2e, NewUniqueIdentitiesUnderTheRulesAndEveryOtherFileAsItWas) {
  constexpr uint64_t kCount = 10;
  test_support::TempWorkspace ws;
  MakeWorkspace(ws, 8, kRules);
  ASSERT_EQ(test_support::Run(ws.dir(), "10\n", {}, {"--seed", "6"}).exit_code, 0);
  AgeWorkspace(ws);
  const std::map<std::string, FileState> before = Snapshot(ws);
  std::set<std::string> old_identities;
  for (uint64_t edition = 1; edition <= kCount; ++edition) {
    old_identities.insert(CleanStringOf(ReadDocument(ws, "json", edition)));
  }
  const Json untouched = ReadDocument(ws, "json", 1);

  const test_support::RunResult reroll = Reroll(ws, "2,7-8");
  ASSERT_EQ(reroll.exit_code, 0) << reroll.err;
  EXPECT_THAT(reroll.err, HasSubstr("✅  3 artworks rerolled"));

  const std::set<uint64_t> rerolled = {2, 7, 8};
  const std::map<std::string, FileState> after = Snapshot(ws);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [path, state] : before) {
    SCOPED_TRACE(path);
    bool listed = false;
    for (uint64_t edition : rerolled) {
      listed = listed || path.find(Stem(edition) + ".") != std::string::npos;
    }
    EXPECT_EQ(after.at(path).bytes == state.bytes, !listed);
    EXPECT_EQ(SameTime(after.at(path).mtime, state.mtime), !listed);
  }

  std::set<std::string> identities;
  for (uint64_t edition = 1; edition <= kCount; ++edition) {
    identities.insert(CleanStringOf(ReadDocument(ws, "json", edition)));
  }
  EXPECT_EQ(identities.size(), kCount);
  for (uint64_t edition : rerolled) {
    SCOPED_TRACE(edition);
    const Json document = ReadDocument(ws, "json", edition);
    const Json gif_document = ReadDocument(ws, "gif-json", edition);
    const std::string clean = CleanStringOf(document);
    EXPECT_FALSE(old_identities.count(clean)) << clean;
    EXPECT_TRUE(KeepsTheRules(document)) << document.dump();
    EXPECT_EQ(document.at("dna"), test_support::DnaId(clean));
    EXPECT_EQ(document.at("edition"), std::to_string(edition));
    EXPECT_EQ(document.at("name"), Stem(edition));
    EXPECT_EQ(document.at("image"), Stem(edition) + ".png");
    EXPECT_EQ(gif_document.at("image"), Stem(edition) + ".gif");
    EXPECT_EQ(gif_document.at("Attributes"), document.at("Attributes"));
    EXPECT_EQ(KeysOf(document), KeysOf(untouched));
    EXPECT_EQ(document.at("description"), untouched.at("description"));
    EXPECT_THAT(reroll.err, HasSubstr("✅  (" + std::to_string(edition) + ") reroll: new dna " +
                                      test_support::DnaId(clean)));
  }

  // The pictures are those of the documents: drawn again from them, nothing changes.
  const test_support::RunResult redraw =
      test_support::Run(ws.dir(), "", {}, {"rerender", "--edition", "2,7-8"});
  ASSERT_EQ(redraw.exit_code, 0) << redraw.err;
  const std::map<std::string, FileState> redrawn = Snapshot(ws);
  for (const auto& [path, state] : after)
    EXPECT_TRUE(redrawn.at(path).bytes == state.bytes) << path;
}

// The same collection and seed give the same files, the documents' date aside.
TEST(RerollE2e, ReproducibleWithASeed) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws, 8, kRules);
  ASSERT_EQ(test_support::Run(ws.dir(), "8\n", {}, {"--seed", "1"}).exit_code, 0);
  namespace fs = std::filesystem;
  fs::copy(ws.Path("out"), ws.Path("kept"), fs::copy_options::recursive);
  std::vector<std::map<std::string, FileState>> results;
  for (int attempt = 0; attempt < 2; ++attempt) {
    fs::remove_all(ws.Path("out"));
    fs::copy(ws.Path("kept"), ws.Path("out"), fs::copy_options::recursive);
    const test_support::RunResult reroll = Reroll(ws, "1,4-5", "77");
    ASSERT_EQ(reroll.exit_code, 0) << reroll.err;
    results.push_back(Snapshot(ws));
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  for (const auto& [path, state] : results[0]) {
    SCOPED_TRACE(path);
    if (path.ends_with(".json")) {
      Json first = Json::parse(state.bytes), second = Json::parse(results[1].at(path).bytes);
      first.erase("date");
      second.erase("date");
      EXPECT_EQ(first, second);
    } else {
      EXPECT_TRUE(state.bytes == results[1].at(path).bytes);
    }
  }
}

// Every other artwork and the replaced ones' own are taken: with one identity left, one
// edition can be rerolled, and the old identity it frees is the only one for the next;
// two at once are refused before anything is written.
TEST(RerollE2e, RefusedWhenNoDifferentArtworkIsLeft) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws);
  ASSERT_EQ(test_support::Run(ws.dir(), "17\n", {}, {"--seed", "2"}).exit_code, 0);
  const std::string old = CleanStringOf(ReadDocument(ws, "json", 3));
  ASSERT_EQ(Reroll(ws, "3").exit_code, 0);
  const std::string first = CleanStringOf(ReadDocument(ws, "json", 3));
  EXPECT_NE(first, old);
  ASSERT_EQ(Reroll(ws, "3").exit_code, 0);
  EXPECT_EQ(CleanStringOf(ReadDocument(ws, "json", 3)), old);

  const std::map<std::string, FileState> before = Snapshot(ws);
  const test_support::RunResult two = Reroll(ws, "1-2");
  EXPECT_EQ(two.exit_code, 1);
  EXPECT_EQ(test_support::StripTimestamps(two.err).back(),
            test_support::icons::kError +
                "unable to reroll edition 2: every different artwork the layers and rules allow "
                "is in the collection already");
  const std::map<std::string, FileState> after = Snapshot(ws);
  for (const auto& [path, state] : before) {
    EXPECT_TRUE(SameTime(after.at(path).mtime, state.mtime)) << path;
  }
}

// What the reroll replaces does not stand in its way: the listed editions' elements gone
// from the layers, a repeated artwork, an interrupted reroll's journal. The same faults on
// editions not listed refuse it.
TEST(RerollE2e, MendsWhatTheListedEditionsHaveWrong) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws);
  ASSERT_EQ(test_support::Run(ws.dir(), "10\n", {}, {"--seed", "12"}).exit_code, 0);

  // Edition 3 made a copy of edition 1: documents and pictures.
  for (const char* folder : {"json", "gif-json"}) {
    Json copy = ReadDocument(ws, folder, 1);
    copy["edition"] = "3";
    ws.WriteFile(std::string("out/") + folder + "/p-3.json", copy.dump());
  }
  const test_support::RunResult duplicate = Reroll(ws, "4");
  EXPECT_EQ(duplicate.exit_code, 1);
  EXPECT_THAT(duplicate.err, HasSubstr("editions 1 and 3 describe the same artwork"));
  ASSERT_EQ(Reroll(ws, "3").exit_code, 0);
  EXPECT_NE(CleanStringOf(ReadDocument(ws, "json", 3)), CleanStringOf(ReadDocument(ws, "json", 1)));

  // A journal left by an interrupted reroll of edition 6: reported by the reader to every
  // command, mended by rerolling 6, and gone after that.
  ws.WriteFile("out/.reroll-journal", "# tessellor reroll\n6\n");
  const test_support::RunResult refused =
      test_support::Run(ws.dir(), "", {}, {"rerender", "--all"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err,
              HasSubstr("edition 6: a reroll was interrupted while replacing it "
                        "(./out/.reroll-journal): its pictures may not match its documents; run "
                        "tessellor reroll 6 again"));
  EXPECT_EQ(Reroll(ws, "5").exit_code, 1);
  ASSERT_EQ(Reroll(ws, "6").exit_code, 0);
  EXPECT_FALSE(ws.Exists("out/.reroll-journal"));

  // An element file renamed: its artworks can only be rerolled, all of them at once.
  std::string gone;
  for (uint64_t edition = 1; edition <= 10; ++edition) {
    if (ValueOf(ReadDocument(ws, "json", edition), "face") == "face0") {
      if (!gone.empty()) gone += ',';
      gone += std::to_string(edition);
    }
  }
  ASSERT_FALSE(gone.empty());
  std::filesystem::rename(ws.Path("layers/face/face0.png"), ws.Path("layers/face/smile.png"));
  const test_support::RunResult other = Reroll(ws, gone == "1" ? "2" : "1");
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_THAT(other.err, HasSubstr("which is not an element of that layer"));
  const test_support::RunResult all = Reroll(ws, gone);
  ASSERT_EQ(all.exit_code, 0) << all.err;
  const test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"rerender", "--all"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
}

}  // namespace
}  // namespace tessellor
