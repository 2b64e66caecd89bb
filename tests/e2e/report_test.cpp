// End-to-end tests of `tessellor report`: a real run with metadata on in a throw-away
// workspace, then the report; its figures are checked against counts made here from the
// documents, its pictures with libspng, and its page in headless Chromium. Then what it
// meets in folders it did not make: links, part files, a full disk, texts that would run
// as formulas or reorder the page.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr uint32_t kWidth = 40, kHeight = 24;
constexpr int kCount = 20;

// A picture that is transparent but for a rectangle of one colour.
std::vector<uint8_t> Patch(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t r, uint8_t g,
                           uint8_t b) {
  std::vector<uint8_t> rgba(kWidth * kHeight * 4, 0);
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      uint8_t* p = &rgba[(y * kWidth + x) * 4];
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  }
  return rgba;
}

// Four layers: an opaque backdrop but for "blue", which is fully transparent; a shape
// layer where two files share the name "dot" and one name holds HTML and CSV specials; a
// mark layer; a hidden layer of one element. Weights give the odds checked below.
const std::string kSpecial = "<b>x&y,\"z\"";

void WriteLayers(const test_support::TempWorkspace& ws) {
  const auto full = [](uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return test_support::SolidRgba(kWidth, kHeight, r, g, b, a);
  };
  ws.WritePngRgba8("layers/Back/red^3.png", kWidth, kHeight, full(255, 0, 0, 255));
  ws.WritePngRgba8("layers/Back/blue^1.png", kWidth, kHeight, full(0, 0, 255, 0));
  ws.WritePngRgba8("layers/Back/green^0.png", kWidth, kHeight, full(0, 255, 0, 255));
  ws.WritePngRgba8("layers/Back/yellow^2.png", kWidth, kHeight, full(255, 255, 0, 255));
  ws.WritePngRgba8("layers/shape/dot^1.png", kWidth, kHeight, Patch(14, 8, 26, 16, 20, 20, 20));
  ws.WritePngRgba8("layers/shape/dot^2.png", kWidth, kHeight, Patch(16, 9, 24, 15, 30, 30, 30));
  ws.WritePngRgba8("layers/shape/" + kSpecial + "^2.png", kWidth, kHeight,
                   Patch(12, 6, 28, 18, 200, 0, 200));
  ws.WritePngRgba8("layers/shape/ring^1.png", kWidth, kHeight, Patch(10, 5, 30, 19, 0, 128, 0));
  ws.WritePngRgba8("layers/glow/soft.png", kWidth, kHeight, Patch(30, 2, 34, 6, 255, 255, 255));
  for (const char* mark : {"a", "b", "c"}) {
    ws.WritePngRgba8(std::string("layers/mark/") + mark + "^1.png", kWidth, kHeight,
                     Patch(18, 10, 22, 14, 255, 255, 255));
  }
}

Json ConfigJson(bool metadata) {
  return Json{{"layers_directory", "./layers"},
              {"output_directory", "./out"},
              {"delimitter", "^"},
              {"artwork", {{"prefix", "p"}, {"width", kWidth}, {"height", kHeight}}},
              {"layers",
               {{{"name", "Back"}, {"opacity", 100}, {"by_pass_dna", false}},
                {{"name", "shape"}, {"opacity", 100}, {"by_pass_dna", false}},
                {{"name", "mark"}, {"opacity", 100}, {"by_pass_dna", false}},
                {{"name", "glow"}, {"opacity", 50}, {"by_pass_dna", true}}}},
              {"Metadata", {{"export", metadata}, {"network", "eth"}}}};
}

// The configured odds of every value, worked out by hand from the weights above.
const std::map<std::pair<std::string, std::string>, double> kOdds = {
    {{"back", "red"}, 3.0 / 6},    {{"back", "blue"}, 1.0 / 6}, {{"back", "green"}, 0.0},
    {{"back", "yellow"}, 2.0 / 6}, {{"shape", "dot"}, 3.0 / 6}, {{"shape", kSpecial}, 2.0 / 6},
    {{"shape", "ring"}, 1.0 / 6},  {{"mark", "a"}, 1.0 / 3},    {{"mark", "b"}, 1.0 / 3},
    {{"mark", "c"}, 1.0 / 3},      {{"glow", "soft"}, 1.0}};

// A workspace after a run of kCount artworks.
void MakeCollection(const test_support::TempWorkspace& ws, bool metadata = true) {
  WriteLayers(ws);
  ws.WriteConfig(ConfigJson(metadata).dump());
  const test_support::RunResult run = test_support::Run(ws.dir(), std::to_string(kCount) + "\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

test_support::RunResult Report(const test_support::TempWorkspace& ws,
                               std::vector<std::string> args = {}) {
  args.insert(args.begin(), "report");
  return test_support::Run(ws.dir(), "", {}, args);
}

// RFC 4180 rows: quoted fields may hold commas, quotes (doubled) and line breaks.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
    } else {
      field += c;
    }
  }
  EXPECT_TRUE(field.empty() && row.empty()) << "last row without a line feed";
  return rows;
}

// Every file under `relative` with its bytes, by path.
std::map<std::string, std::string> Snapshot(const test_support::TempWorkspace& ws,
                                            const std::string& relative) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(ws.Path(relative))) {
    if (!entry.is_regular_file()) continue;
    const std::string path = fs::relative(entry.path(), ws.dir()).string();
    files[path] = ws.ReadFile(path);
  }
  return files;
}

struct Document {
  int64_t edition = 0;
  std::string name;
  std::vector<std::string> values;
};

// The documents read here, independently of the program, by edition.
std::vector<Document> ReadDocuments(const test_support::TempWorkspace& ws) {
  std::vector<Document> documents;
  for (const std::string& file : ws.List("out/json")) {
    const Json json = Json::parse(ws.ReadFile("out/json/" + file));
    Document document{std::stoll(json["edition"].get<std::string>()), json["name"], {}};
    for (const Json& attribute : json["Attributes"]) document.values.push_back(attribute["value"]);
    documents.push_back(std::move(document));
  }
  std::sort(documents.begin(), documents.end(),
            [](const Document& a, const Document& b) { return a.edition < b.edition; });
  return documents;
}

double Number(const std::string& text) { return std::stod(text); }

TEST(ReportE2e, FiguresMatchTheDocumentsAndTheRunsFilesStayUnchanged) {
  test_support::TempWorkspace ws;
  MakeCollection(ws);
  const auto before = Snapshot(ws, ".");
  const test_support::RunResult result = Report(ws, {"--preview", "7", "--thumb", "16"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Not a terminal: no progress line, nothing on standard output at all.
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("report written to ./out/report/"));

  // The run's own files: the same set with the same bytes.
  auto after = Snapshot(ws, ".");
  std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("out/report/"); });
  EXPECT_EQ(before, after);

  const std::vector<Document> documents = ReadDocuments(ws);
  ASSERT_EQ(documents.size(), static_cast<size_t>(kCount));
  const std::vector<std::string> types = {"back", "shape", "mark", "glow"};
  std::map<std::pair<std::string, std::string>, int> counts;
  for (const Document& document : documents) {
    for (size_t t = 0; t < types.size(); ++t) ++counts[{types[t], document.values[t]}];
  }

  // traits.csv: every configured value, drawn or not, with its count, share and odds.
  const auto traits = ParseCsv(ws.ReadFile("out/report/traits.csv"));
  ASSERT_FALSE(traits.empty());
  EXPECT_EQ(traits[0],
            (std::vector<std::string>{"trait_type", "value", "count", "share", "configured_odds",
                                      "difference", "odds_under_rules", "expected_count",
                                      "band_low", "band_high", "outside_band"}));
  std::set<std::pair<std::string, std::string>> listed;
  for (size_t i = 1; i < traits.size(); ++i) {
    const auto& row = traits[i];
    ASSERT_EQ(row.size(), 11u);
    const std::pair<std::string, std::string> key{row[0], row[1]};
    ASSERT_TRUE(kOdds.contains(key)) << row[0] << " " << row[1];
    listed.insert(key);
    const int count = counts.contains(key) ? counts.at(key) : 0;
    const double share = static_cast<double>(count) / kCount;
    EXPECT_EQ(row[2], std::to_string(count)) << row[1];
    EXPECT_NEAR(Number(row[3]), share, 1e-6) << row[1];
    EXPECT_NEAR(Number(row[4]), kOdds.at(key), 1e-6) << row[1];
    EXPECT_NEAR(Number(row[5]), share - kOdds.at(key), 2e-6) << row[1];
    // No rules: the odds under them are the configured ones. The band holds the mean, and
    // the flag says whether the count is outside it.
    EXPECT_EQ(row[6], row[4]) << row[1];
    EXPECT_LE(Number(row[8]), Number(row[7])) << row[1];
    EXPECT_LE(Number(row[7]), Number(row[9])) << row[1];
    EXPECT_EQ(row[10], count < Number(row[8]) || count > Number(row[9]) ? "1" : "0") << row[1];
  }
  EXPECT_EQ(listed.size(), kOdds.size());
  EXPECT_FALSE(counts.contains({"back", "green"}));  // weight 0: never drawn, yet listed

  // rarity.csv: one row per artwork by edition, scores from the shares, competition ranks.
  const auto rarity = ParseCsv(ws.ReadFile("out/report/rarity.csv"));
  ASSERT_EQ(rarity.size(), static_cast<size_t>(kCount) + 1);
  EXPECT_EQ(rarity[0], (std::vector<std::string>{"edition", "name", "back", "shape", "mark", "glow",
                                                 "rarity_score", "rarity_rank", "information_bits",
                                                 "information_rank"}));
  std::vector<double> scores, bits;
  for (const Document& document : documents) {
    double score = 0, information = 0;
    for (size_t t = 0; t < types.size(); ++t) {
      const double share = static_cast<double>(counts.at({types[t], document.values[t]})) / kCount;
      score += 1 / share;
      information -= std::log2(share);
    }
    scores.push_back(score);
    bits.push_back(information);
  }
  const auto rank_of = [](const std::vector<double>& all, double mine) {
    return 1 + std::count_if(all.begin(), all.end(), [mine](double other) {
             return std::llround(other * 1e6) > std::llround(mine * 1e6);
           });
  };
  for (size_t i = 0; i < documents.size(); ++i) {
    const auto& row = rarity[i + 1];
    ASSERT_EQ(row.size(), 10u);
    EXPECT_EQ(row[0], std::to_string(documents[i].edition));
    EXPECT_EQ(row[1], documents[i].name);
    EXPECT_EQ((std::vector<std::string>{row[2], row[3], row[4], row[5]}), documents[i].values);
    EXPECT_NEAR(Number(row[6]), scores[i], 1e-6);
    EXPECT_EQ(row[7], std::to_string(rank_of(scores, scores[i]))) << row[0];
    EXPECT_NEAR(Number(row[8]), bits[i], 1e-6);
    EXPECT_EQ(row[9], std::to_string(rank_of(bits, bits[i]))) << row[0];
  }

  // Thumbnails: one per artwork, 40 x 24 fitted into 16 px; the transparent backdrop shows
  // the checkerboard, the red one stays red.
  ASSERT_EQ(ws.List("out/report/thumbs").size(), static_cast<size_t>(kCount));
  std::vector<test_support::PngImage> thumbs;
  for (const Document& document : documents) {
    thumbs.push_back(test_support::ReadPng(
        ws.Path("out/report/thumbs/p-" + std::to_string(document.edition) + ".png")));
    const test_support::PngImage& thumb = thumbs.back();
    ASSERT_EQ(thumb.error, "");
    ASSERT_EQ(thumb.width, 16u);
    ASSERT_EQ(thumb.height, 10u);
    const uint8_t* corner = &thumb.rgba[0];
    const uint8_t* next_square = &thumb.rgba[8 * 4];
    EXPECT_EQ(corner[3], 255);
    if (document.values[0] == "blue") {
      EXPECT_EQ(corner[0], corner[1]);
      EXPECT_EQ(corner[1], corner[2]);
      EXPECT_NE(corner[0], next_square[0]) << "no checkerboard behind a transparent artwork";
    } else if (document.values[0] == "red") {
      EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2]}), (std::vector<int>{255, 0, 0}));
    }
  }

  // Contact sheet: the first 7 in a 3 x 3 grid of 16 px cells, 4 px apart, thumbnails centred.
  const test_support::PngImage sheet = test_support::ReadPng(ws.Path("out/report/preview.png"));
  ASSERT_EQ(sheet.error, "");
  EXPECT_EQ(sheet.width, 3u * 20 + 4);
  EXPECT_EQ(sheet.height, 3u * 20 + 4);
  for (size_t i = 0; i < 7; ++i) {
    const uint32_t left = 4 + static_cast<uint32_t>(i % 3) * 20,
                   top = 4 + static_cast<uint32_t>(i / 3) * 20 + 3;
    for (uint32_t y = 0; y < 10; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        for (int c = 0; c < 4; ++c) {
          ASSERT_EQ(sheet.rgba[((top + y) * sheet.width + left + x) * 4 + c],
                    thumbs[i].rgba[(y * 16 + x) * 4 + c])
              << "cell " << i << " at " << x << "," << y;
        }
      }
    }
  }

  // The page: document texts escaped, a lazy image per artwork.
  const std::string page = ws.ReadFile("out/report/index.html");
  EXPECT_THAT(page, HasSubstr("&lt;b&gt;x&amp;y,&quot;z&quot;"));
  EXPECT_THAT(page, Not(HasSubstr(kSpecial)));
  size_t lazy = 0;
  for (size_t at = page.find("loading=\"lazy\""); at != std::string::npos;
       at = page.find("loading=\"lazy\"", at + 1))
    ++lazy;
  EXPECT_EQ(lazy, static_cast<size_t>(kCount));
  EXPECT_THAT(page, Not(HasSubstr("http://"))) << "nothing fetched from the network";
  EXPECT_THAT(page, Not(HasSubstr("https://")));

  // A second report over the first gives the same files.
  const auto first = Snapshot(ws, "out/report");
  ASSERT_EQ(Report(ws, {"--preview", "7", "--thumb", "16"}).exit_code, 0);
  EXPECT_EQ(Snapshot(ws, "out/report"), first);
}

// A collection drawn with other weights than the configuration now has: the rarest
// background made the likeliest, so every run of 20 artworks holds all 9 blue ones, and the
// collection's few are flagged in the success line, traits.csv and the page.
TEST(ReportE2e, ACountOutsideItsBandIsFlagged) {
  test_support::TempWorkspace ws;
  WriteLayers(ws);
  ws.WriteConfig(ConfigJson(true).dump());
  ASSERT_EQ(test_support::Run(ws.dir(), std::to_string(kCount) + "\n", {{"TESSELLOR_SEED", "1"}})
                .exit_code,
            0);
  int blue = 0;
  for (const Document& document : ReadDocuments(ws)) blue += document.values[0] == "blue";
  ASSERT_LT(blue, 9);
  fs::rename(ws.Path("layers/Back/blue^1.png"), ws.Path("layers/Back/blue^1000000.png"));

  const test_support::RunResult result = Report(ws, {"--thumb", "16"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string flagged = "back blue: " + std::to_string(blue) + " (99% of runs: 9 to 9)";
  EXPECT_THAT(result.err, HasSubstr("report written to ./out/report/; "));
  EXPECT_THAT(result.err, HasSubstr("traits outside the counts 99% of runs of 20 artworks give"));
  EXPECT_THAT(result.err, HasSubstr(flagged));
  bool listed = false;
  for (const auto& row : ParseCsv(ws.ReadFile("out/report/traits.csv"))) {
    if (row[0] != "back" || row[1] != "blue") continue;
    listed = true;
    EXPECT_EQ(row[8], "9");
    EXPECT_EQ(row[9], "9");
    EXPECT_EQ(row[10], "1");
  }
  EXPECT_TRUE(listed);
  const std::string page = ws.ReadFile("out/report/index.html");
  EXPECT_THAT(page, HasSubstr("<p id=\"outside-band\">"));
  EXPECT_THAT(page, HasSubstr(flagged));
  EXPECT_THAT(page, HasSubstr("<li class=\"row outside-band\">"));
}

TEST(ReportE2e, NothingToReportEndsWithAReasonAndWritesNothing) {
  struct Case {
    std::string label;
    bool metadata;
    bool run;
    std::function<void(const test_support::TempWorkspace&)> damage;
    std::vector<std::string> expected;  // parts of the error line
  };
  const auto edit_document = [](const std::string& file, const std::function<void(Json&)>& edit) {
    return [file, edit](const test_support::TempWorkspace& ws) {
      Json json = Json::parse(ws.ReadFile("out/json/" + file));
      edit(json);
      ws.WriteFile("out/json/" + file, json.dump());
    };
  };
  const std::vector<Case> cases = {
      {"metadata off",
       false,
       true,
       nullptr,
       {"no documents in ./out/json/", "\"Metadata.export\": true"}},
      {"no run yet", true, false, nullptr, {"no documents in ./out/json/", "run tessellor first"}},
      {"not json",
       true,
       true,
       [](const test_support::TempWorkspace& ws) {
         ws.WriteFile("out/json/p-3.json", "{\"name\":");
       },
       {"./out/json/p-3.json", "not a JSON document"}},
      {"unknown value",
       true,
       true,
       edit_document("p-4.json", [](Json& json) { json["Attributes"][1]["value"] = "purple"; }),
       {"./out/json/p-4.json", "\"purple\""}},
      {"layers reordered",
       true,
       true,
       edit_document("p-5.json",
                     [](Json& json) { std::swap(json["Attributes"][0], json["Attributes"][1]); }),
       {"./out/json/p-5.json", "\"shape\"", "\"back\""}},
      {"an attribute missing",
       true,
       true,
       edit_document("p-6.json", [](Json& json) { json["Attributes"].erase(2); }),
       {"./out/json/p-6.json", "3 attributes for 4 configured layers"}},
      {"edition not a number",
       true,
       true,
       edit_document("p-7.json", [](Json& json) { json["edition"] = 7; }),
       {"./out/json/p-7.json", "\"edition\" is not a text"}},
      {"edition not its file's",
       true,
       true,
       [](const test_support::TempWorkspace& ws) {
         ws.WriteFile("out/json/p-3.json", ws.ReadFile("out/json/p-2.json"));
       },
       {"./out/json/p-3.json", "its \"edition\" is \"2\", not 3"}},
      {"repeated artwork",
       true,
       true,
       [](const test_support::TempWorkspace& ws) {
         // A second run of another seed over the first: edition 21 draws what edition 2 is.
         ws.WriteFile("out/images/p-21.png", ws.ReadFile("out/images/p-2.png"));
         Json json = Json::parse(ws.ReadFile("out/json/p-2.json"));
         json["edition"] = "21";
         ws.WriteFile("out/json/p-21.json", json.dump());
       },
       {"repeats artworks", "editions 2 and 21 describe the same artwork"}},
      {"still missing",
       true,
       true,
       [](const test_support::TempWorkspace& ws) { fs::remove(ws.Path("out/images/p-2.png")); },
       {"edition 2: ./out/images/p-2.png is missing"}},
      {"still not a png",
       true,
       true,
       [](const test_support::TempWorkspace& ws) {
         ws.WriteFile("out/images/p-9.png", "not a picture");
       },
       {"unable to use ./out/images/p-9.png due to an error: not a PNG picture"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempWorkspace ws;
    if (c.run) {
      MakeCollection(ws, c.metadata);
    } else {
      WriteLayers(ws);
      ws.WriteConfig(ConfigJson(c.metadata).dump());
    }
    if (c.damage) c.damage(ws);
    const auto before = c.run ? Snapshot(ws, "out") : std::map<std::string, std::string>{};
    const test_support::RunResult result = Report(ws);
    EXPECT_EQ(result.exit_code, 1);
    const std::vector<std::string> lines = test_support::StripTimestamps(result.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), HasSubstr(test_support::icons::kError));
    for (const std::string& part : c.expected) EXPECT_THAT(lines.back(), HasSubstr(part));
    EXPECT_FALSE(ws.Exists("out/report"));
    if (c.run) {
      auto after = Snapshot(ws, "out");
      std::erase_if(after,
                    [](const auto& entry) { return entry.first.starts_with("out/report/"); });
      EXPECT_EQ(before, after);
    }
  }
}

TEST(ReportE2e, ArgumentsAndHelp) {
  test_support::TempWorkspace ws;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--preview", "0"},
                                             {"--thumb", "abc"},
                                             {"--thumb", "8"},
                                             {"--bogus"},
                                             {"--preview", "100000", "--thumb", "1024"}}) {
    const test_support::RunResult result = Report(ws, args);
    EXPECT_EQ(result.exit_code, 2) << args[0];
    EXPECT_THAT(result.err, HasSubstr("--help")) << args[0];
    EXPECT_FALSE(ws.Exists("out")) << args[0];
  }
  const test_support::RunResult help = Report(ws, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* part : {"Reads ./config.json", "<output>/json/", "Writes only <output>/report/",
                           "traits.csv", "rarity.csv", "preview.png", "thumbs/", "index.html",
                           "--preview", "--thumb", "Exit status", "Example"}) {
    EXPECT_THAT(help.out, HasSubstr(part));
  }
}

// ---------------------------------------------------------------------------------------
// Folders and files the report did not make, and texts that would run or reorder.

// The last console line of a run that failed.
std::string LastLine(const test_support::RunResult& result) {
  const std::vector<std::string> lines = test_support::StripTimestamps(result.err);
  return lines.empty() ? std::string() : lines.back();
}

bool IsLink(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool IsPlainFile(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Every file and folder under `dir` (links not followed), by path relative to it: the
// bytes of a file, "<folder>" or "<link>" for the others.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string path = fs::relative(entry.path(), dir).string();
    if (entry.is_symlink()) {
      tree[path] = "<link>";
    } else if (entry.is_directory()) {
      tree[path] = "<folder>";
    } else {
      std::string error;
      const std::vector<uint8_t> bytes = test_support::ReadFileBytes(entry.path().string(), error);
      tree[path] = std::string(bytes.begin(), bytes.end());
    }
  }
  return tree;
}

// The paths whose bytes differ, or that are in one map only.
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [path, bytes] : before) {
    if (!after.contains(path) || after.at(path) != bytes) changed.push_back(path);
  }
  for (const auto& [path, bytes] : after) {
    if (!before.contains(path)) changed.push_back(path);
  }
  return changed;
}

// A symbolic link in report/ is never written through, whatever it leads to: report/ and
// thumbs/ standing as links (or as files) are refused before anything is written; a link
// at a file's name is replaced by the file. Nothing outside out/report/ changes.
TEST(ReportE2e, LinksInTheReportFolderAreNeverWrittenThrough) {
  struct Case {
    std::string label;
    std::function<void(const test_support::TempWorkspace&)> plant;
    int exit_code;
    std::string refused;  // for exit status 1: the path named on the error line
  };
  const auto link = [](std::string target, std::string at) {
    return [target, at](const test_support::TempWorkspace& ws) {
      fs::create_directories(fs::path(ws.Path(at)).parent_path());
      fs::create_symlink(target, ws.Path(at));
    };
  };
  const std::vector<Case> cases = {
      {"report/ is a link to images/", link("images", "out/report"), 1, "./out/report "},
      {"report/ is a file",
       [](const test_support::TempWorkspace& ws) { ws.WriteFile("out/report", "mine"); }, 1,
       "./out/report "},
      {"thumbs/ is a link to images/", link("../images", "out/report/thumbs"), 1,
       "./out/report/thumbs "},
      {"traits.csv is a link to a file outside", link("../../notes.txt", "out/report/traits.csv"),
       0, ""},
      {"a thumbnail is a link to the run's still",
       link("../../images/p-1.png", "out/report/thumbs/p-1.png"), 0, ""},
      {"index.html is a link to nowhere yet", link("../../made.html", "out/report/index.html"), 0,
       ""},
      {"a part file is a link", link("../../notes.txt", "out/report/.rarity.csv.partial"), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempWorkspace ws;
    MakeCollection(ws);
    ws.WriteFile("notes.txt", "my notes\n");
    c.plant(ws);
    auto outside = [&ws] {
      auto files = Snapshot(ws, ".");
      std::erase_if(files, [](const auto& entry) { return entry.first.starts_with("out/report"); });
      return files;
    };
    const auto before = outside();
    const auto report_before =
        ws.Exists("out/report") && !IsLink(ws.Path("out/report")) && ws.IsDirectory("out/report")
            ? Tree(ws.Path("out/report"))
            : std::map<std::string, std::string>{};

    const test_support::RunResult result = Report(ws);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_THAT(Changed(before, outside()), IsEmpty()) << "files outside out/report/ changed";
    EXPECT_FALSE(ws.Exists("made.html"));
    if (c.exit_code != 0) {
      EXPECT_THAT(LastLine(result), HasSubstr(test_support::icons::kError));
      EXPECT_THAT(LastLine(result), HasSubstr("unable to create " + c.refused));
      // Refused before anything was written.
      if (ws.IsDirectory("out/report") && !IsLink(ws.Path("out/report"))) {
        EXPECT_THAT(Changed(report_before, Tree(ws.Path("out/report"))), IsEmpty());
      }
      continue;
    }
    for (const auto& [path, content] : Tree(ws.Path("out/report"))) {
      EXPECT_NE(content, "<link>") << path << " is still a link";
      EXPECT_THAT(path, Not(HasSubstr(".partial")));
    }
    EXPECT_TRUE(IsPlainFile(ws.Path("out/report/traits.csv")));
    EXPECT_EQ(ParseCsv(ws.ReadFile("out/report/traits.csv")).size(), kOdds.size() + 1);
    const test_support::PngImage thumb =
        test_support::ReadPng(ws.Path("out/report/thumbs/p-1.png"));
    EXPECT_EQ(thumb.error, "");
    EXPECT_EQ(thumb.width, 40u);
  }
}

// The part files an interrupted report left go at the start of the next one; a file of
// someone else's in report/ stays; a successful report leaves no part file.
TEST(ReportE2e, LeftoversOfAnInterruptedReportGo) {
  test_support::TempWorkspace ws;
  MakeCollection(ws);
  ASSERT_EQ(Report(ws).exit_code, 0);
  ws.WriteFile("out/report/.traits.csv.partial", "trait_type,val");
  ws.WriteFile("out/report/.index.html.partial", "");
  ws.WriteFile("out/report/thumbs/.p-3.png.partial", std::string(4096, '\0'));
  ws.WriteFile("out/report/mine.txt", "kept");
  const test_support::RunResult result = Report(ws);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  for (const auto& [path, content] : Tree(ws.Path("out/report"))) {
    EXPECT_THAT(path, Not(HasSubstr(".partial")));
  }
  EXPECT_EQ(ws.ReadFile("out/report/mine.txt"), "kept");
}

// The folders and files a report makes take their modes from the umask.
TEST(ReportE2e, FoldersAndFilesFollowTheUmask) {
  struct Case {
    const char* umask;
    mode_t folder;
    mode_t file;
  };
  for (const Case& c : {Case{"022", 0755, 0644}, Case{"027", 0750, 0640}}) {
    SCOPED_TRACE(c.umask);
    test_support::TempWorkspace ws;
    MakeCollection(ws);
    const test_support::RunResult result =
        test_support::RunProgram("/bin/sh", ws.dir(), "", {{"NO_COLOR", "1"}},
                                 {"-c", std::string("umask ") + c.umask + " && exec \"$0\" report",
                                  test_support::ProgramUnderTest()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto mode = [&ws](const std::string& relative) {
      struct stat status {};
      EXPECT_EQ(::stat(ws.Path(relative).c_str(), &status), 0) << relative;
      return status.st_mode & 07777;
    };
    EXPECT_EQ(mode("out/report"), c.folder);
    EXPECT_EQ(mode("out/report/thumbs"), c.folder);
    EXPECT_EQ(mode("out/report/thumbs/p-1.png"), c.file);
    EXPECT_EQ(mode("out/report/traits.csv"), c.file);
    EXPECT_EQ(mode("out/report/index.html"), c.file);
  }
}

// Runs `scenario` in a child process whose own mount namespace puts a tmpfs of `size`
// bytes at `where`. What it leaves there goes with the child, so it copies out what the
// test looks at. Returns the child's exit status: 0 when the scenario ran to its end,
// kNoSmallDisk when this system gives no such namespace (not root, or not allowed).
constexpr int kNoSmallDisk = 77;

int InSmallDisk(const std::string& where, size_t size, const std::function<void()>& scenario) {
  const std::string options = "size=" + std::to_string(size);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      ::_exit(kNoSmallDisk);
    }
    try {
      scenario();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the file `path` until the file system holding it has not one byte left.
void FillUp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const std::string block(65536, 'x');
  size_t size = block.size();
  while (fd >= 0) {
    const ssize_t wrote = ::write(fd, block.data(), size);
    if (wrote > 0 || (wrote < 0 && errno == EINTR)) continue;
    if (size == 1) break;
    size /= 2;
  }
  if (fd >= 0) ::close(fd);
}

// A report over an earlier one on a full disk: it fails with the system's reason, and
// every file is the earlier one or a complete new one, never an empty or cut one; no part
// is left. The earlier report lacks the last thumbnails (as after a run that added
// artworks), so a report writing in place would leave them empty where the disk ran out.
TEST(ReportE2e, AFullDiskLeavesEveryFileWholeAndSaysWhy) {
  test_support::TempWorkspace ws;
  MakeCollection(ws);
  ws.MakeDir("out/report");
  const int scenario = InSmallDisk(ws.Path("out/report"), 1 << 20, [&ws] {
    const test_support::RunResult first = Report(ws);
    ws.WriteFile("first.txt", std::to_string(first.exit_code) + "\n" + first.err);
    for (int edition = kCount / 2 + 1; edition <= kCount; ++edition) {
      fs::remove(ws.Path("out/report/thumbs/p-" + std::to_string(edition) + ".png"));
    }
    fs::copy(ws.Path("out/report"), ws.Path("before"), fs::copy_options::recursive);
    FillUp(ws.Path("out/report/filler"));
    const test_support::RunResult second = Report(ws);
    ws.WriteFile("second.txt", std::to_string(second.exit_code) + "\n" + second.err);
    fs::remove(ws.Path("out/report/filler"));
    fs::copy(ws.Path("out/report"), ws.Path("after"), fs::copy_options::recursive);
  });
  if (scenario == kNoSmallDisk) GTEST_SKIP() << "no private mount namespace for a small tmpfs";
  ASSERT_EQ(scenario, 0);
  ASSERT_THAT(ws.ReadFile("first.txt"), ::testing::StartsWith("0\n"));
  const std::string second = ws.ReadFile("second.txt");
  EXPECT_THAT(second, ::testing::StartsWith("1\n"));
  const std::vector<std::string> lines = test_support::StripTimestamps(second.substr(2));
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), HasSubstr("unable to write ./out/report/"));
  EXPECT_THAT(lines.back(), HasSubstr(std::string("due to an error: ") + std::strerror(ENOSPC)));

  const auto before = Tree(ws.Path("before"));
  const auto after = Tree(ws.Path("after"));
  for (const auto& [path, content] : before) EXPECT_TRUE(after.contains(path)) << path;
  for (const auto& [path, content] : after) {
    SCOPED_TRACE(path);
    EXPECT_THAT(path, Not(HasSubstr(".partial")));
    if (before.contains(path) && before.at(path) == content) continue;
    // A new file: complete.
    if (path.ends_with(".png")) {
      EXPECT_EQ(test_support::ReadPng(ws.Path("after/" + path)).error, "");
    } else if (path.ends_with(".html")) {
      EXPECT_TRUE(content.ends_with("</html>\n"));
    } else {
      EXPECT_TRUE(content.ends_with("\n"));
    }
  }
}

// A workspace of one layer, `layer`, whose elements are `names` (8 x 8 pictures of a colour
// each), with artworks named after `prefix`, after a run of `count` artworks.
void MakeOneLayerCollection(const test_support::TempWorkspace& ws, const std::string& prefix,
                            const std::string& layer, const std::vector<std::string>& names,
                            int count) {
  for (size_t i = 0; i < names.size(); ++i) {
    ws.WritePngRgba8("layers/" + layer + "/" + names[i] + ".png", 8, 8,
                     test_support::SolidRgba(8, 8, static_cast<uint8_t>(30 * i), 90, 0, 255));
  }
  Json config = ConfigJson(true);
  config["artwork"] = {{"prefix", prefix}, {"width", 8}, {"height", 8}};
  config["layers"] = {{{"name", layer}, {"opacity", 100}, {"by_pass_dna", false}}};
  ws.WriteConfig(config.dump());
  const test_support::RunResult run = test_support::Run(ws.dir(), std::to_string(count) + "\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

// Texts that a spreadsheet would run as a formula (element, layer and artwork names) are
// written as "'<text>", quoted; the figures stay plain numbers, a negative difference too.
TEST(ReportE2e, CsvCellsThatWouldRunAsFormulasAreNeutralised) {
  const std::vector<std::string> formulas = {"=1+1", "@sum(1+1)", "+cmd|' -c calc'!a0",
                                             "-2+3", "\ttab",     "\rreturn"};
  std::vector<std::string> names = formulas;
  names.push_back("plain");
  test_support::TempWorkspace ws;
  // Six artworks of seven elements: one is never drawn, so its difference is negative.
  MakeOneLayerCollection(ws, "=p", "-layer", names, 6);
  ASSERT_EQ(Report(ws).exit_code, 0);
  std::set<std::string> expected = {"plain"};
  for (const std::string& formula : formulas) expected.insert("'" + formula);
  const auto is_number = [](const std::string& cell) {
    char* end = nullptr;
    std::strtod(cell.c_str(), &end);
    return !cell.empty() && *end == '\0';
  };

  const std::string traits_text = ws.ReadFile("out/report/traits.csv");
  const auto traits = ParseCsv(traits_text);
  ASSERT_EQ(traits.size(), names.size() + 1);
  std::set<std::string> values;
  for (size_t i = 1; i < traits.size(); ++i) {
    EXPECT_EQ(traits[i][0], "'-layer");
    values.insert(traits[i][1]);
    for (size_t column = 2; column < traits[i].size(); ++column) {
      EXPECT_TRUE(is_number(traits[i][column])) << traits[i][column];
    }
  }
  EXPECT_EQ(values, expected);
  EXPECT_THAT(traits_text, HasSubstr(",0.142857,-0.142857,")) << "the negative figure, plain";

  const auto rarity = ParseCsv(ws.ReadFile("out/report/rarity.csv"));
  ASSERT_EQ(rarity.size(), 7u);
  EXPECT_EQ(rarity[0][2], "'-layer");
  for (size_t i = 1; i < rarity.size(); ++i) {
    EXPECT_EQ(rarity[i][0], std::to_string(i));
    EXPECT_EQ(rarity[i][1], "'=p-" + std::to_string(i));
    EXPECT_TRUE(expected.contains(rarity[i][2])) << rarity[i][2];
    for (size_t column = 3; column < 7; ++column) EXPECT_TRUE(is_number(rarity[i][column]));
  }
}

// ---------------------------------------------------------------------------------------
// The page in a real browser.

constexpr const char* kChromium = "/usr/bin/chromium";

// Whether the page cannot be shown: Chromium is missing. Then the test fails, naming the
// set-up step, or with TESSELLOR_SKIP_NPM_TESTS=1 (the opt-out of the other tests that need
// tools from outside) is skipped; the caller returns.
bool ChromiumMissing() {
  if (access(kChromium, X_OK) == 0) return false;
  const char* skip = std::getenv("TESSELLOR_SKIP_NPM_TESTS");
  if (skip != nullptr && std::string(skip) == "1") {
    [] {
      GTEST_SKIP() << kChromium << " is missing; skipped as TESSELLOR_SKIP_NPM_TESTS=1 asks";
    }();
  } else {
    ADD_FAILURE() << kChromium
                  << " is missing: run scripts/install-deps.sh browser (make test runs it), or "
                     "set TESSELLOR_SKIP_NPM_TESTS=1 to skip the tests that need it";
  }
  return true;
}

test_support::RunResult Chromium(const std::string& dir, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + dir + "/profile",
                                   "--window-size=1280,3000",
                                   "--virtual-time-budget=5000"};
  args.insert(args.end(), extra.begin(), extra.end());
  return test_support::RunProgram(kChromium, dir, "", {}, args);
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// The overrides met in `markup` outside any isolation (a <bdi>, or U+2068 ... U+2069),
// and in all; the isolations must close.
std::pair<size_t, size_t> OverridesOutsideIsolation(const std::string& markup) {
  const std::string rlo = "\xE2\x80\xAE", fsi = "\xE2\x81\xA8", pdi = "\xE2\x81\xA9";
  int depth = 0;
  size_t overrides = 0, outside = 0;
  for (size_t i = 0; i < markup.size(); ++i) {
    const auto at = [&](const std::string& part) {
      return markup.compare(i, part.size(), part) == 0;
    };
    if (at("<bdi>") || at(fsi)) {
      ++depth;
    } else if (at("</bdi>") || at(pdi)) {
      --depth;
    } else if (at(rlo)) {
      ++overrides;
      if (depth <= 0) ++outside;
    }
  }
  EXPECT_EQ(depth, 0);
  return {outside, overrides};
}

// What comes before the page's data block: the markup (the data block holds the texts as
// escaped script data, never shown as they stand).
std::string MarkupOf(const std::string& page) {
  const size_t data = page.find("<script type=\"application/json\"");
  EXPECT_NE(data, std::string::npos);
  return page.substr(0, data);
}

// A right-to-left override in the prefix, a layer or an element name stays inside that
// text on the page: each such text is a <bdi>, or lies between U+2068 and U+2069 where no
// markup may go, so the page's own words around it keep their order; the same holds for
// what the page's script builds (the gallery), as Chromium shows it.
TEST(ReportE2e, PageIsolatesEveryTextOfTheWorkspace) {
  const std::string rlo = "\xE2\x80\xAE";
  test_support::TempWorkspace ws;
  MakeOneLayerCollection(ws, "p" + rlo, "side" + rlo, {rlo + "left", "plain", "x"}, 3);
  ASSERT_EQ(Report(ws).exit_code, 0);
  const std::string page = ws.ReadFile("out/report/index.html");
  const auto [outside, overrides] = OverridesOutsideIsolation(MarkupOf(page));
  EXPECT_GE(overrides, 10u);
  EXPECT_EQ(outside, 0u) << "an override outside any isolation";
  EXPECT_THAT(page, HasSubstr("<h1><bdi>p" + rlo + "</bdi> \xE2\x80\x94 collection report</h1>"));

  if (ChromiumMissing()) return;
  const test_support::RunResult dom =
      Chromium(ws.dir(), {"--dump-dom", "file://" + ws.Path("out/report/index.html")});
  ASSERT_EQ(dom.exit_code, 0) << dom.err;
  const auto [dom_outside, dom_overrides] = OverridesOutsideIsolation(MarkupOf(dom.out));
  EXPECT_GT(dom_overrides, overrides) << "the gallery was not built";
  EXPECT_EQ(dom_outside, 0u) << "an override outside any isolation in the built page";
  EXPECT_THAT(dom.out, HasSubstr("<figcaption><bdi>p" + rlo + "-2</bdi><br>#2 "));
}

TEST(ReportPage, ShowsCountsChartsAndEveryThumbnailInChromium) {
  if (ChromiumMissing()) return;
  test_support::TempWorkspace ws;
  MakeCollection(ws);
  ASSERT_EQ(Report(ws).exit_code, 0);
  const std::string page = "file://" + ws.Path("out/report/index.html");

  const test_support::RunResult dom = Chromium(ws.dir(), {"--dump-dom", page});
  ASSERT_EQ(dom.exit_code, 0) << dom.err;
  EXPECT_THAT(dom.out, HasSubstr("id=\"artwork-count\"><b>20</b>"));
  EXPECT_THAT(dom.out, HasSubstr("id=\"layer-count\"><b>4</b>"));
  EXPECT_THAT(dom.out, HasSubstr("id=\"trait-type-count\"><b>4</b>"));
  EXPECT_EQ(Occurrences(dom.out, "class=\"chart\""), 4u);
  // Three bars per value: its share, its configured odds and its odds under the rules.
  EXPECT_EQ(Occurrences(dom.out, "class=\"bar "), 3 * kOdds.size());
  // Every image of the ranking and the gallery loaded and decoded, as the page's own
  // check reports it.
  EXPECT_EQ(Occurrences(dom.out, "<figure data-edition="), static_cast<size_t>(kCount));
  EXPECT_THAT(dom.out, HasSubstr("data-thumbs-loaded=\"" + std::to_string(2 * kCount) + "\""));
  // The special value stays text: no <b> element came out of it.
  EXPECT_THAT(dom.out, HasSubstr("&lt;b&gt;x&amp;y,\"z\""));
  EXPECT_THAT(dom.out, Not(HasSubstr("<b>x")));

  const test_support::RunResult shot =
      Chromium(ws.dir(), {"--screenshot=" + ws.Path("shot.png"), page});
  ASSERT_EQ(shot.exit_code, 0) << shot.err;
  const test_support::PngImage image = test_support::ReadPng(ws.Path("shot.png"));
  ASSERT_EQ(image.error, "");
  std::set<uint32_t> colours;
  const auto near = [](const uint8_t* p, int r, int g, int b) {
    return std::abs(p[0] - r) <= 3 && std::abs(p[1] - g) <= 3 && std::abs(p[2] - b) <= 3;
  };
  bool share_bar = false, odds_bar = false, red_thumbnail = false;
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    const uint8_t* p = &image.rgba[i];
    colours.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    share_bar |= near(p, 0x3b, 0x6f, 0xd6);
    odds_bar |= near(p, 0xf0, 0xa2, 0x3a);
    red_thumbnail |= near(p, 255, 0, 0);
  }
  EXPECT_GT(colours.size(), 20u) << "a blank page";
  EXPECT_TRUE(share_bar) << "no share bar drawn";
  EXPECT_TRUE(odds_bar) << "no odds bar drawn";
  EXPECT_TRUE(red_thumbnail) << "no thumbnail shown";
}

// Counts, inside the page, the image properties read and the images handed out by
// collection and query calls, before the page's own script runs; the count lands in
// data-image-reads on <html>.
// Artworks the page's ranking lists at most.
constexpr size_t kRankingShown = 100;

constexpr std::string_view kWorkCounter =
    "<script>(function(){var reads=0;"
    "function getter(o,n){for(var p=o;p;p=Object.getPrototypeOf(p)){"
    "var d=Object.getOwnPropertyDescriptor(p,n);if(d&&d.get){Object.defineProperty(p,n,{"
    "configurable:true,get:function(){var v=d.get.call(this);reads+=(n==='images'?v.length:1);"
    "return v}});return}}}"
    "function query(o,n){var f=o[n];o[n]=function(){var v=f.apply(this,arguments);"
    "reads+=v.length;return v}}"
    "['complete','naturalWidth','naturalHeight','currentSrc','src','width','height'].forEach("
    "function(n){getter(HTMLImageElement.prototype,n)});getter(document,'images');"
    "[Document.prototype,Element.prototype].forEach(function(o){['querySelectorAll',"
    "'getElementsByTagName','getElementsByClassName'].forEach(function(n){query(o,n)})});"
    "setInterval(function(){document.documentElement.setAttribute('data-image-reads',reads)},"
    "50)})();</script>";

// The page stays light however large the collection: of 2,000 artworks the gallery builds
// one page of figures until the reader scrolls on, and the script's work per image stays
// constant: the image properties it reads stay within a few per image shown, where
// rescanning the gallery on each load would read millions (and take minutes at tens of
// thousands of artworks).
TEST(ReportPage, ScriptDoesAConstantAmountOfWorkPerImageInChromium) {
  if (ChromiumMissing()) return;
  constexpr int kArtworks = 2000;
  test_support::TempWorkspace ws;
  // Four layers of eight elements: 4,096 different artworks.
  Json config = ConfigJson(true);
  config["artwork"] = {{"prefix", "p"}, {"width", 8}, {"height", 8}};
  config["layers"] = Json::array();
  for (int layer = 0; layer < 4; ++layer) {
    const std::string name = "l" + std::to_string(layer);
    config["layers"].push_back({{"name", name}, {"opacity", 100}, {"by_pass_dna", false}});
    for (int element = 0; element < 8; ++element) {
      ws.WritePngRgba8("layers/" + name + "/e" + std::to_string(element) + ".png", 8, 8,
                       test_support::SolidRgba(8, 8, static_cast<uint8_t>(32 * element),
                                               static_cast<uint8_t>(60 * layer), 0, 128));
    }
  }
  ws.WriteConfig(config.dump());
  const test_support::RunResult run = test_support::Run(ws.dir(), std::to_string(kArtworks) + "\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(Report(ws, {"--preview", "1", "--thumb", "16"}).exit_code, 0);

  std::string page = ws.ReadFile("out/report/index.html");
  const size_t head = page.find("<head>");
  ASSERT_NE(head, std::string::npos);
  page.insert(head + 6, kWorkCounter);
  ws.WriteFile("out/report/counted.html", page);
  const test_support::RunResult dom =
      Chromium(ws.dir(), {"--dump-dom", "file://" + ws.Path("out/report/counted.html")});
  ASSERT_EQ(dom.exit_code, 0) << dom.err;
  const size_t figures = Occurrences(dom.out, "<figure data-edition=");
  EXPECT_GT(figures, 0u);
  EXPECT_LE(figures, 200u) << "the whole gallery built at once";
  const size_t images = figures + kRankingShown;
  EXPECT_THAT(dom.out, HasSubstr("data-thumbs-loaded=\""));
  const std::string marker = "data-image-reads=\"";
  const size_t at = dom.out.find(marker);
  ASSERT_NE(at, std::string::npos) << "the counter did not report";
  const uint64_t reads = std::stoull(dom.out.substr(at + marker.size()));
  EXPECT_GT(reads, 0u);
  EXPECT_LE(reads, 8u * images) << "image reads per image: " << reads / images;
}

// ---------------------------------------------------------------------------------------
// The page as a reader uses it: tests/report-page/check_page.mjs drives chromium through
// puppeteer-core (installed by scripts/install-test-tools.sh) and says what it saw; what
// is right comes from the documents, read here.

std::string PageToolsDir() {
  const char* dir = std::getenv("TESSELLOR_TEST_TOOLS_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : TESSELLOR_BUILD_DIR "/test-tools") +
         "/report-page";
}

// Runs the page script on `page` with `plan`; its observations.
Json DrivePage(const test_support::TempWorkspace& ws, const std::string& page, const Json& plan) {
  const test_support::RunResult run =
      test_support::RunProgram("/usr/bin/env", ws.dir(), "", {},
                               {"node", TESSELLOR_SOURCE_DIR "/tests/report-page/check_page.mjs",
                                PageToolsDir(), page, plan.dump()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  if (run.exit_code != 0) return Json::object();
  return Json::parse(run.out);
}

std::vector<std::string> Editions(const Json& observed) {
  return observed["editions"].get<std::vector<std::string>>();
}

// The editions of `documents` for which `keep` holds, in edition order.
std::vector<std::string> EditionsWhere(const std::vector<Document>& documents,
                                       const std::function<bool(const Document&)>& keep) {
  std::vector<std::string> editions;
  for (const Document& document : documents) {
    if (keep(document)) editions.push_back(std::to_string(document.edition));
  }
  return editions;
}

class ReportPageInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    const bool tools = access((PageToolsDir() + "/node_modules/puppeteer-core").c_str(), F_OK) == 0;
    if (ChromiumMissing()) return;
    if (tools) return;
    const char* skip = std::getenv("TESSELLOR_SKIP_NPM_TESTS");
    if (skip != nullptr && std::string(skip) == "1") {
      GTEST_SKIP() << "puppeteer-core is missing; skipped as TESSELLOR_SKIP_NPM_TESTS=1 asks";
    }
    FAIL() << "puppeteer-core is missing in " << PageToolsDir()
           << ": run scripts/install-test-tools.sh <build folder> (make test runs it), or set "
              "TESSELLOR_SKIP_NPM_TESTS=1";
  }
};

// One browser session over the 20-artwork collection with animations: no horizontal
// scrolling at 320, 400, 1400 and 2560 px; a click on each shape value (one of them holding
// HTML and CSV specials) leaves exactly the artworks carrying it in the gallery; the filter
// box finds an edition, a range and a value; a thumbnail opens its still and its
// animation with its traits, and a trait clicked there shows the artworks carrying it.
TEST_F(ReportPageInBrowser, TraitsFilterViewerAndEveryWidth) {
  test_support::TempWorkspace ws;
  WriteLayers(ws);
  Json config = ConfigJson(true);
  config["gif"] = {{"export", true}};
  ws.WriteConfig(config.dump());
  ASSERT_EQ(test_support::Run(ws.dir(), std::to_string(kCount) + "\n").exit_code, 0);
  ASSERT_EQ(Report(ws).exit_code, 0);
  const std::vector<Document> documents = ReadDocuments(ws);
  ASSERT_EQ(documents.size(), static_cast<size_t>(kCount));
  const Document& opened = documents[2];

  const Json plan = {{"widths", {320, 400, 1400, 2560}},
                     {"traits", {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}}},
                     {"queries", {"7", "#3-5", "RING", "nothing at all"}},
                     {"open", std::to_string(opened.edition)},
                     {"viewerTrait", 0}};
  const Json seen = DrivePage(ws, ws.Path("out/report/index.html"), plan);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen["errors"], Json::array());
  const auto all = EditionsWhere(documents, [](const Document&) { return true; });
  EXPECT_EQ(Editions(seen["initial"]), all);

  ASSERT_EQ(seen["widths"].size(), 4u);
  for (const Json& width : seen["widths"]) {
    EXPECT_LE(width["scrollWidth"].get<int>(), width["clientWidth"].get<int>())
        << "horizontal scrolling at " << width["width"] << " px";
  }

  // Every value of the first two types, drawn or not (green never is: its click shows none).
  ASSERT_EQ(seen["traits"].size(), plan["traits"].size());
  std::set<std::pair<std::string, std::string>> clicked;
  for (size_t i = 0; i < seen["traits"].size(); ++i) {
    const std::string label = seen["traits"][i]["label"];
    const size_t type = plan["traits"][i][0];
    clicked.insert({type == 0 ? "back" : "shape", label});
    EXPECT_EQ(Editions(seen["traits"][i]), EditionsWhere(documents,
                                                         [&](const Document& document) {
                                                           return document.values[type] == label;
                                                         }))
        << label;
  }
  std::set<std::pair<std::string, std::string>> configured;
  for (const auto& [key, odds] : kOdds) {
    if (key.first == "back" || key.first == "shape") configured.insert(key);
  }
  EXPECT_EQ(clicked, configured) << "the special name is shown as text, like the others";

  ASSERT_EQ(seen["queries"].size(), 4u);
  EXPECT_EQ(Editions(seen["queries"][0]), std::vector<std::string>{"7"});
  EXPECT_EQ(Editions(seen["queries"][1]), (std::vector<std::string>{"3", "4", "5"}));
  EXPECT_EQ(Editions(seen["queries"][2]), EditionsWhere(documents, [](const Document& document) {
              return document.values[1] == "ring";
            }));
  EXPECT_EQ(Editions(seen["queries"][3]), std::vector<std::string>{});

  const Json& viewer = seen["viewer"];
  EXPECT_TRUE(viewer["open"].get<bool>());
  EXPECT_EQ(viewer["edition"], std::to_string(opened.edition));
  EXPECT_EQ(viewer["title"], opened.name);
  const std::string stem = "p-" + std::to_string(opened.edition);
  EXPECT_EQ(viewer["pictures"],
            Json::parse("[{\"src\":\"../images/" + stem + ".png\",\"width\":40,\"height\":24}," +
                        "{\"src\":\"../gifs/" + stem + ".gif\",\"width\":40,\"height\":24}]"));
  std::vector<std::vector<std::string>> traits;
  const std::vector<std::string> types = {"back", "shape", "mark", "glow"};
  for (size_t t = 0; t < types.size(); ++t) traits.push_back({types[t], opened.values[t]});
  EXPECT_EQ(viewer["traits"].get<std::vector<std::vector<std::string>>>(), traits);
  EXPECT_LE(viewer["narrow"]["scrollWidth"].get<int>(), viewer["narrow"]["clientWidth"].get<int>());
  EXPECT_LE(viewer["narrow"]["right"].get<double>(), viewer["narrow"]["windowWidth"].get<double>());

  EXPECT_FALSE(seen["viewerTrait"]["viewerOpen"].get<bool>());
  EXPECT_EQ(Editions(seen["viewerTrait"]), EditionsWhere(documents, [&](const Document& document) {
              return document.values[0] == opened.values[0];
            }));
}

// With animations/ beside the stills, the viewer shows an artwork's animation after its
// still: its GIF when there is one, else its APNG. A link standing there is not followed,
// and an artwork without an animation shows its still alone, as without animations/.
TEST_F(ReportPageInBrowser, ViewerPlaysTheArtworksAnimation) {
  test_support::TempWorkspace ws;
  MakeCollection(ws);
  test_support::GifSpec gif;
  gif.width = kWidth;
  gif.height = kHeight;
  gif.global_colours = {{0, 0, 0}, {255, 255, 255}};
  gif.loop_count = 0;
  for (const uint8_t colour : {uint8_t{0}, uint8_t{1}}) {
    test_support::GifFrameSpec frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.indices.assign(size_t{kWidth} * kHeight, colour);
    frame.delay = 10;
    gif.frames.push_back(frame);
  }
  const std::vector<uint8_t> bytes = test_support::EncodeGifFixture(gif);
  ws.WriteFile("out/animations/p-1.gif", std::string(bytes.begin(), bytes.end()));
  ws.WriteFile("out/animations/p-2.png", ws.ReadFile("out/images/p-2.png"));
  ASSERT_EQ(
      symlink(ws.Path("out/images/p-3.png").c_str(), ws.Path("out/animations/p-3.gif").c_str()), 0);
  // Videos made by ffmpeg's program: an MP4 beside the first one's GIF, a WebM alone for
  // the fourth.
  for (const char* video : {"out/animations/p-1.mp4", "out/animations/p-4.webm"}) {
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const test_support::RunResult made = test_support::RunProgram(
        "/usr/bin/ffmpeg", ws.dir(), "", {},
        {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=10:duration=1",
         "-pix_fmt", "yuv420p", video});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  ASSERT_EQ(Report(ws).exit_code, 0);

  // Each artwork's data names its animation, the APNG when there is no GIF, then its video
  // (after an empty animation when it has none); the link and the artworks without one add
  // nothing.
  const std::string page = ws.ReadFile("out/report/index.html");
  const std::string open = "<script type=\"application/json\" id=\"collection-data\">";
  const size_t start = page.find(open) + open.size();
  const Json data = Json::parse(page.substr(start, page.find("</script>", start) - start));
  ASSERT_EQ(data["artworks"].size(), static_cast<size_t>(kCount));
  EXPECT_EQ(data["artworks"][0][9], "animations/p-1.gif");
  EXPECT_EQ(data["artworks"][0][10], "animations/p-1.mp4");
  EXPECT_EQ(data["artworks"][1][9], "animations/p-2.png");
  EXPECT_EQ(data["artworks"][1].size(), 10u);
  EXPECT_EQ(data["artworks"][3][9], "");
  EXPECT_EQ(data["artworks"][3][10], "animations/p-4.webm");
  for (size_t i = 4; i < data["artworks"].size(); ++i) EXPECT_EQ(data["artworks"][i].size(), 9u);
  EXPECT_EQ(data["artworks"][2].size(), 9u);

  // The viewer of the first plays its GIF beside the still.
  const Json seen = DrivePage(ws, ws.Path("out/report/index.html"), {{"open", "1"}});
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen["errors"], Json::array());
  std::vector<std::string> sources;
  for (const Json& picture : seen["viewer"]["pictures"]) {
    sources.push_back(picture["src"]);
    EXPECT_EQ(picture["width"], kWidth) << "the picture loaded: " << picture["src"];
  }
  EXPECT_EQ(sources, (std::vector<std::string>{"../images/p-1.png", "../animations/p-1.gif"}));
  // ... and its video in a <video> element, loaded and playing.
  ASSERT_EQ(seen["viewer"]["videos"].size(), 1u);
  const Json& video = seen["viewer"]["videos"][0];
  EXPECT_EQ(video["src"], "../animations/p-1.mp4");
  EXPECT_EQ(video["error"], nullptr);
  EXPECT_EQ(video["width"], kWidth);
  EXPECT_EQ(video["playing"], true);
}

}  // namespace
}  // namespace tessellor
