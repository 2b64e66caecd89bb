// End-to-end tests of `tessellor report`: a real run with metadata on in a throw-away
// workspace, then the report; its figures are checked against counts made here from the
// documents, its pictures with libspng, and its page in headless Chromium.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Fitting 40 x 24 into 16 px scales by 0.4 and gives 16 x 9.6, which the thumbnail checks expect
// as 16 x 10. The patch rectangles in WriteLayers must also lie inside this size.
constexpr uint32_t kWidth = 40, kHeight = 24;
// Three backdrops with a weight above zero, three shape names and three marks make 27 different
// artworks, so 20 fit. Any two backdrops make only 18 of them, so every run holds red, blue and
// yellow at least twice; the backdrop checks below lean on that. The page test spells this count
// out as "20".
constexpr int kCount = 20;

// A picture that is transparent but for a rectangle of one colour.
std::vector<uint8_t> Patch(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t r, uint8_t g,
                           uint8_t b) {
  // All bytes start at zero, alpha included, so whatever the rectangle leaves out is fully
  // transparent. x1 and y1 are exclusive and nothing clamps them: the rectangle must lie within
  // the picture.
  std::vector<uint8_t> rgba(kWidth * kHeight * 4, 0);
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      // Rows follow each other without padding, four bytes a pixel: x 14, y 8 starts at byte (8 *
      // 40 + 14) * 4 = 1336.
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

// The number after "^" is the weight; Back and shape each add up to 6. The file names feed kOdds
// and the expected error texts, so a changed name or weight must be changed there too.
void WriteLayers(const e2e::TempWorkspace& ws) {
  const auto full = [](uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return e2e::SolidRgba(kWidth, kHeight, r, g, b, a);
  };
  ws.WritePngRgba8("layers/Back/red^3.png", kWidth, kHeight, full(255, 0, 0, 255));
  // Alpha 0 lets the thumbnail's checkerboard show through. The patches of the other layers stay
  // clear of the top left corner, so the corner pixels of a thumbnail depend on the backdrop
  // alone.
  ws.WritePngRgba8("layers/Back/blue^1.png", kWidth, kHeight, full(0, 0, 255, 0));
  ws.WritePngRgba8("layers/Back/green^0.png", kWidth, kHeight, full(0, 255, 0, 255));
  ws.WritePngRgba8("layers/Back/yellow^2.png", kWidth, kHeight, full(255, 255, 0, 255));
  // The two "dot" files count as one value in the report: weights 1 and 2 of 6 give the odds 3/6.
  ws.WritePngRgba8("layers/shape/dot^1.png", kWidth, kHeight, Patch(14, 8, 26, 16, 20, 20, 20));
  ws.WritePngRgba8("layers/shape/dot^2.png", kWidth, kHeight, Patch(16, 9, 24, 15, 30, 30, 30));
  ws.WritePngRgba8("layers/shape/" + kSpecial + "^2.png", kWidth, kHeight,
                   Patch(12, 6, 28, 18, 200, 0, 200));
  ws.WritePngRgba8("layers/shape/ring^1.png", kWidth, kHeight, Patch(10, 5, 30, 19, 0, 128, 0));
  // No weight in the name: as the only element of its layer it has odds of 1 and is in every
  // artwork.
  ws.WritePngRgba8("layers/glow/soft.png", kWidth, kHeight, Patch(30, 2, 34, 6, 255, 255, 255));
  for (const char* mark : {"a", "b", "c"}) {
    ws.WritePngRgba8(std::string("layers/mark/") + mark + "^1.png", kWidth, kHeight,
                     Patch(18, 10, 22, 14, 255, 255, 255));
  }
}

// The layers stand in the order in which the documents list their attributes, which the tests rely
// on when they match values by position. The layer "Back" is reported as "back". Only glow has
// by_pass_dna set, so it does not help to tell artworks apart.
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
void MakeCollection(const e2e::TempWorkspace& ws, bool metadata = true) {
  // Layers and config must be there before the run, which reads the artwork count from its
  // standard input. With metadata off the run still succeeds but leaves no documents.
  WriteLayers(ws);
  ws.WriteConfig(ConfigJson(metadata).dump());
  const e2e::RunResult run = e2e::Run(ws.dir(), std::to_string(kCount) + "\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

// The arguments are taken by value because the subcommand is put in front of them. Standard input
// is empty: the report asks nothing.
e2e::RunResult Report(const e2e::TempWorkspace& ws, std::vector<std::string> args = {}) {
  args.insert(args.begin(), "report");
  return e2e::Run(ws.dir(), "", {}, args);
}

// RFC 4180 rows: quoted fields may hold commas, quotes (doubled) and line breaks.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // One pass with a single state, `quoted`; outside quotes a comma ends a field and a line feed
  // ends a field and its row. A carriage return has no case of its own, so it would stay in the
  // last field of a row and fail the comparison.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A doubled quote is looked for before a closing one, and the second quote is skipped. In
      // "a,""b""" the comma is kept, each inner pair gives one quote and the last quote closes the
      // field, leaving a,"b".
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
      // A moved-from string is valid but its content is unspecified, so it is cleared before the
      // next field is gathered.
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
  // Rows are stored only at a line feed; text left over here means that the file does not end with
  // one.
  EXPECT_TRUE(field.empty() && row.empty()) << "last row without a line feed";
  return rows;
}

// Every file under `relative` with its bytes, by path.
std::map<std::string, std::string> Snapshot(const e2e::TempWorkspace& ws,
                                            const std::string& relative) {
  // The map sorts by path, so two snapshots compare equal whatever order the directory is walked
  // in.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(ws.Path(relative))) {
    if (!entry.is_regular_file()) continue;
    // Paths are relative to the workspace, not to `relative`: a snapshot of "out" still has keys
    // such as "out/json/p-1.json", and the filters on "out/report/" work for any starting
    // directory.
    const std::string path = fs::relative(entry.path(), ws.dir()).string();
    files[path] = ws.ReadFile(path);
  }
  return files;
}

// `values` keeps the order of the document's attributes, one per layer from the backdrop up, so
// values[0] is always the backdrop in these tests.
struct Document {
  int64_t edition = 0;
  std::string name;
  std::vector<std::string> values;
};

// The documents read here, independently of the program, by edition.
std::vector<Document> ReadDocuments(const e2e::TempWorkspace& ws) {
  std::vector<Document> documents;
  for (const std::string& file : ws.List("out/json")) {
    const Json json = Json::parse(ws.ReadFile("out/json/" + file));
    // The edition is stored as text; get<std::string>() throws if it is a number, which fails the
    // test.
    Document document{std::stoll(json["edition"].get<std::string>()), json["name"], {}};
    for (const Json& attribute : json["Attributes"]) document.values.push_back(attribute["value"]);
    documents.push_back(std::move(document));
  }
  // Sorted by number, as rarity.csv is expected to be: edition 2 comes before 10, which file name
  // order would turn round.
  std::sort(documents.begin(), documents.end(),
            [](const Document& a, const Document& b) { return a.edition < b.edition; });
  return documents;
}

// std::stod throws on an empty or non-numeric field, so a broken cell fails the test instead of
// being read as 0.
double Number(const std::string& text) { return std::stod(text); }

// The counts, scores and ranks are all worked out again from the run's documents and the hand-made
// odds, then compared with the CSV files. The thumbnails read on the way serve as the reference
// for the contact sheet.
TEST(ReportE2e, FiguresMatchTheDocumentsAndTheRunsFilesStayUnchanged) {
  e2e::TempWorkspace ws;
  MakeCollection(ws);
  const auto before = Snapshot(ws, ".");
  const e2e::RunResult result = Report(ws, {"--preview", "7", "--thumb", "16"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Not a terminal: no progress line, nothing on standard output at all.
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("report written to ./out/report/"));

  // The run's own files: the same set with the same bytes.
  auto after = Snapshot(ws, ".");
  // Only the report's own directory is left out; a new, missing or changed file anywhere else in
  // the workspace makes the two maps differ.
  std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("out/report/"); });
  EXPECT_EQ(before, after);

  const std::vector<Document> documents = ReadDocuments(ws);
  ASSERT_EQ(documents.size(), static_cast<size_t>(kCount));
  const std::vector<std::string> types = {"back", "shape", "mark", "glow"};
  std::map<std::pair<std::string, std::string>, int> counts;
  for (const Document& document : documents) {
    // Type and value are matched by position, so `types` must follow the layer order of
    // ConfigJson. A key seen for the first time starts from 0.
    for (size_t t = 0; t < types.size(); ++t) ++counts[{types[t], document.values[t]}];
  }

  // traits.csv: every configured value, drawn or not, with its count, share and odds.
  const auto traits = ParseCsv(ws.ReadFile("out/report/traits.csv"));
  ASSERT_FALSE(traits.empty());
  EXPECT_EQ(traits[0], (std::vector<std::string>{"trait_type", "value", "count", "share",
                                                 "configured_odds", "difference"}));
  // Each row's key must be in kOdds; with the equal sizes checked after the loop, that makes the
  // listed values exactly the configured ones.
  std::set<std::pair<std::string, std::string>> listed;
  for (size_t i = 1; i < traits.size(); ++i) {
    const auto& row = traits[i];
    ASSERT_EQ(row.size(), 6u);
    const std::pair<std::string, std::string> key{row[0], row[1]};
    ASSERT_TRUE(kOdds.contains(key)) << row[0] << " " << row[1];
    listed.insert(key);
    // A value that was never drawn has no entry in `counts`; at() would throw for it, and the row
    // must show 0.
    const int count = counts.contains(key) ? counts.at(key) : 0;
    const double share = static_cast<double>(count) / kCount;
    EXPECT_EQ(row[2], std::to_string(count)) << row[1];
    EXPECT_NEAR(Number(row[3]), share, 1e-6) << row[1];
    EXPECT_NEAR(Number(row[4]), kOdds.at(key), 1e-6) << row[1];
    // The difference is share minus odds: red drawn 8 times of 20 has share 0.4 against odds of
    // 0.5, so -0.1. Negative means drawn less often than configured.
    EXPECT_NEAR(Number(row[5]), share - kOdds.at(key), 2e-6) << row[1];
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
    // A share of 0.5 adds 1 / 0.5 = 2 to the score and 1 bit to the information. The glow layer,
    // share 1, adds 1 to each score and 0 bits. No share is 0 here, as every value comes from a
    // counted document.
    double score = 0, information = 0;
    for (size_t t = 0; t < types.size(); ++t) {
      const double share = static_cast<double>(counts.at({types[t], document.values[t]})) / kCount;
      score += 1 / share;
      information -= std::log2(share);
    }
    scores.push_back(score);
    bits.push_back(information);
  }
  // The rank is one more than the number of strictly higher scores, so equal scores share a rank
  // and the next one is skipped: 9, 7, 7, 4 rank 1, 2, 2, 4.
  const auto rank_of = [](const std::vector<double>& all, double mine) {
    return 1 + std::count_if(all.begin(), all.end(), [mine](double other) {
             // Compared in whole millionths: the same shares added in another order can differ in
             // the last bits, which would split a tie.
             return std::llround(other * 1e6) > std::llround(mine * 1e6);
           });
  };
  for (size_t i = 0; i < documents.size(); ++i) {
    // Row 0 is the header. Taking row i + 1 for the i-th document also checks that the rows are in
    // edition order.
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
  std::vector<e2e::PngImage> thumbs;
  for (const Document& document : documents) {
    thumbs.push_back(
        e2e::ReadPng(ws.Path("out/report/thumbs/p-" + std::to_string(document.edition) + ".png")));
    const e2e::PngImage& thumb = thumbs.back();
    ASSERT_EQ(thumb.error, "");
    ASSERT_EQ(thumb.width, 16u);
    ASSERT_EQ(thumb.height, 10u);
    const uint8_t* corner = &thumb.rgba[0];
    // Pixel 8 of the top row must fall in another checkerboard square than pixel 0, so their greys
    // differ where the artwork is transparent.
    const uint8_t* next_square = &thumb.rgba[8 * 4];
    // Opaque even over the transparent backdrop: the checkerboard is part of the thumbnail, not
    // left to the viewer.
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
  const e2e::PngImage sheet = e2e::ReadPng(ws.Path("out/report/preview.png"));
  ASSERT_EQ(sheet.error, "");
  // Seven pictures need three columns and three rows; each cell takes 16 + 4 px and one more gap
  // closes the far side: 3 * 20 + 4 = 64.
  EXPECT_EQ(sheet.width, 3u * 20 + 4);
  EXPECT_EQ(sheet.height, 3u * 20 + 4);
  for (size_t i = 0; i < 7; ++i) {
    // Cells fill row by row. The extra 3 px centre a thumbnail 10 px high in its 16 px cell. Cell
    // 4 is in column 1, row 1: left 4 + 20 = 24, top 4 + 20 + 3 = 27.
    const uint32_t left = 4 + static_cast<uint32_t>(i % 3) * 20,
                   top = 4 + static_cast<uint32_t>(i / 3) * 20 + 3;
    for (uint32_t y = 0; y < 10; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        for (int c = 0; c < 4; ++c) {
          // Compared byte for byte with the thumbnail file, so the sheet must hold the same pixels
          // without scaling them again. ASSERT stops at the first wrong byte instead of reporting
          // thousands.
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
  // Searched in the whole text, so even a namespace declaration or a plain link holding such an
  // address fails here.
  EXPECT_THAT(page, Not(HasSubstr("http://"))) << "nothing fetched from the network";
  EXPECT_THAT(page, Not(HasSubstr("https://")));

  // A second report over the first gives the same files.
  const auto first = Snapshot(ws, "out/report");
  // The options must be the same as before, since they set the thumbnail size and the sheet. Equal
  // bytes also mean that nothing in the report may depend on the time it was made.
  ASSERT_EQ(Report(ws, {"--preview", "7", "--thumb", "16"}).exit_code, 0);
  EXPECT_EQ(Snapshot(ws, "out/report"), first);
}

// Each case spoils one thing in a fresh workspace. The report must then end with status 1, say why
// in its last line, create no report directory and leave the run's files as they were.
TEST(ReportE2e, NothingToReportEndsWithAReasonAndWritesNothing) {
  struct Case {
    std::string label;
    bool metadata;
    bool run;
    // May be empty, for the cases where the settings alone leave nothing to report.
    std::function<void(const e2e::TempWorkspace&)> damage;
    std::vector<std::string> expected;  // parts of the error line
  };
  // The returned function runs long after this call, when the arguments are gone, so it captures
  // copies of both. Documents are parsed with the ordered type, which keeps their keys in order
  // when written back.
  const auto edit_document = [](const std::string& file, const std::function<void(Json&)>& edit) {
    return [file, edit](const e2e::TempWorkspace& ws) {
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
       [](const e2e::TempWorkspace& ws) { ws.WriteFile("out/json/p-3.json", "{\"name\":"); },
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
       [](const e2e::TempWorkspace& ws) {
         // The copied document is valid in itself; only its edition disagrees with the number in
         // the file name.
         ws.WriteFile("out/json/p-3.json", ws.ReadFile("out/json/p-2.json"));
       },
       {"./out/json/p-3.json", "its \"edition\" is \"2\", not 3"}},
      {"repeated artwork",
       true,
       true,
       [](const e2e::TempWorkspace& ws) {
         // A second run of another seed over the first: edition 21 draws what edition 2 is.
         ws.WriteFile("out/images/p-21.png", ws.ReadFile("out/images/p-2.png"));
         // The picture is copied and the edition matches the new file name, so the repeated traits
         // are the only fault left to find.
         Json json = Json::parse(ws.ReadFile("out/json/p-2.json"));
         json["edition"] = "21";
         ws.WriteFile("out/json/p-21.json", json.dump());
       },
       {"repeats artworks", "editions 2 and 21 describe the same artwork"}},
      {"still missing",
       true,
       true,
       [](const e2e::TempWorkspace& ws) { fs::remove(ws.Path("out/images/p-2.png")); },
       {"edition 2: ./out/images/p-2.png is missing"}},
      {"still not a png",
       true,
       true,
       [](const e2e::TempWorkspace& ws) { ws.WriteFile("out/images/p-9.png", "not a picture"); },
       {"unable to use ./out/images/p-9.png due to an error: not a PNG picture"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    e2e::TempWorkspace ws;
    // Without a run the layers and the config are still written, so the missing documents are what
    // stops the report.
    if (c.run) {
      MakeCollection(ws, c.metadata);
    } else {
      WriteLayers(ws);
      ws.WriteConfig(ConfigJson(c.metadata).dump());
    }
    // Calling an empty std::function throws std::bad_function_call.
    if (c.damage) c.damage(ws);
    // Taken after the damage, so that only changes made by the report count. Without a run there
    // may be no "out", and the directory iterator throws on a missing path.
    const auto before = c.run ? Snapshot(ws, "out") : std::map<std::string, std::string>{};
    const e2e::RunResult result = Report(ws);
    EXPECT_EQ(result.exit_code, 1);
    const std::vector<std::string> lines = e2e::StripTimestamps(result.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), HasSubstr(e2e::icons::kError));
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

// The workspace has no config at all, yet bad arguments end with status 2, not the 1 of a failed
// report: they are judged before anything is read or written.
TEST(ReportE2e, ArgumentsAndHelp) {
  e2e::TempWorkspace ws;
  // The last case is about the two options together: 100000 cells in a square grid laid out as
  // above need 317 columns, which at 1028 px each make a sheet of 317 * 1028 + 4 = 325880 px a
  // side.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--preview", "0"},
                                             {"--thumb", "abc"},
                                             {"--thumb", "8"},
                                             {"--bogus"},
                                             {"--preview", "100000", "--thumb", "1024"}}) {
    const e2e::RunResult result = Report(ws, args);
    EXPECT_EQ(result.exit_code, 2) << args[0];
    EXPECT_THAT(result.err, HasSubstr("--help")) << args[0];
    EXPECT_FALSE(ws.Exists("out")) << args[0];
  }
  const e2e::RunResult help = Report(ws, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* part : {"Reads ./config.json", "<output>/json/", "Writes only <output>/report/",
                           "traits.csv", "rarity.csv", "preview.png", "thumbs/", "index.html",
                           "--preview", "--thumb", "Exit status", "Example"}) {
    EXPECT_THAT(help.out, HasSubstr(part));
  }
}

// ---------------------------------------------------------------------------------------
// The page in a real browser.

constexpr const char* kChromium = "/usr/bin/chromium";

// The profile lives in the workspace, so no user's own profile is read or changed. The virtual
// time budget lets the page's loading and scripts go on before the result is taken. A screenshot
// covers the window only, hence its height. `extra` comes last, as it ends with the page to open.
e2e::RunResult Chromium(const std::string& dir, const std::vector<std::string>& extra) {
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
  return e2e::RunProgram(kChromium, dir, "", {}, args);
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST(ReportPage, ShowsCountsChartsAndEveryThumbnailInChromium) {
  // A machine without the browser skips the test rather than failing it.
  if (access(kChromium, X_OK) != 0)
    GTEST_SKIP() << kChromium << " is not installed: page not rendered";
  e2e::TempWorkspace ws;
  MakeCollection(ws);
  ASSERT_EQ(Report(ws).exit_code, 0);
  const std::string page = "file://" + ws.Path("out/report/index.html");

  // --dump-dom prints the document as it stands after its scripts ran, so these checks see the
  // live page and not the file on disk.
  const e2e::RunResult dom = Chromium(ws.dir(), {"--dump-dom", page});
  ASSERT_EQ(dom.exit_code, 0) << dom.err;
  EXPECT_THAT(dom.out, HasSubstr("id=\"artwork-count\"><b>20</b>"));
  EXPECT_THAT(dom.out, HasSubstr("id=\"layer-count\"><b>4</b>"));
  EXPECT_THAT(dom.out, HasSubstr("id=\"trait-type-count\"><b>4</b>"));
  // One chart per layer, and in them two bars, share and odds, for each configured value: 2 * 11 =
  // 22, the never drawn green included.
  EXPECT_EQ(Occurrences(dom.out, "class=\"bars\""), 4u);
  EXPECT_EQ(Occurrences(dom.out, "<rect "), 2 * kOdds.size());
  // Every gallery image loaded and decoded, as the page's own check reports it.
  EXPECT_THAT(dom.out, HasSubstr("data-thumbs-loaded=\"20\""));
  // The special value stays text: no <b> element came out of it.
  EXPECT_THAT(dom.out, HasSubstr("&lt;b&gt;x&amp;y,\"z\""));
  // The browser writes quotes in text as plain characters again, which is why the line above
  // expects them unescaped, unlike the check of the file itself.
  EXPECT_THAT(dom.out, Not(HasSubstr("<b>x")));

  const e2e::RunResult shot = Chromium(ws.dir(), {"--screenshot=" + ws.Path("shot.png"), page});
  ASSERT_EQ(shot.exit_code, 0) << shot.err;
  const e2e::PngImage image = e2e::ReadPng(ws.Path("shot.png"));
  ASSERT_EQ(image.error, "");
  std::set<uint32_t> colours;
  // Three steps of tolerance per channel allow for small colour shifts in rendering. The bytes are
  // promoted to int, so the differences can be negative before std::abs.
  const auto near = [](const uint8_t* p, int r, int g, int b) {
    return std::abs(p[0] - r) <= 3 && std::abs(p[1] - g) <= 3 && std::abs(p[2] - b) <= 3;
  };
  bool share_bar = false, odds_bar = false, red_thumbnail = false;
  // The three flags gather over the whole picture: one matching pixel anywhere is enough for each.
  // The colours are packed into 24 bits, alpha left out.
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    const uint8_t* p = &image.rgba[i];
    colours.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    share_bar |= near(p, 0x3b, 0x6f, 0xd6);
    odds_bar |= near(p, 0xf0, 0xa2, 0x3a);
    // Backdrops other than red make at most 18 different artworks, so some of the 20 are always
    // red.
    red_thumbnail |= near(p, 255, 0, 0);
  }
  EXPECT_GT(colours.size(), 20u) << "a blank page";
  EXPECT_TRUE(share_bar) << "no share bar drawn";
  EXPECT_TRUE(odds_bar) << "no odds bar drawn";
  EXPECT_TRUE(red_thumbnail) << "no thumbnail shown";
}

}  // namespace
}  // namespace tessellor
