// The report in-process: the artworks it reads from an output folder written by hand, and
// the page it builds from them, read back as markup.
#include "report/page.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/artworks.hpp"
#include "report/rarity.hpp"
#include "support/e2e.hpp"
#include "support/written_collection.hpp"

namespace tessellor::report {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Json = nlohmann::json;

using ReadArtworksTest = test_support::WrittenCollectionTest;

// Edition 2 is written before edition 1, so the expected order can only come from sorting by
// edition, not from the order of writing. The two editions carry swapped values, which shows that
// each record kept its own.
TEST_F(ReadArtworksTest, ReadsEveryArtworkByEditionWithItsFilesAndValues) {
  WriteEdition(2, {"x", "y"});
  WriteEdition(1, {"y", "x"});
  const Result<std::vector<ArtworkRecord>> read = ReadArtworks(config_, layers_);
  ASSERT_TRUE(read.ok()) << read.message();
  ASSERT_EQ(read->size(), 2u);
  const std::string out = ws_.Path("out") + "/";
  const ArtworkRecord& first = (*read)[0];
  EXPECT_EQ(first.document, out + "json/t-1.json");
  EXPECT_EQ(first.image, out + "images/t-1.png");
  EXPECT_EQ(first.stem, "t-1");
  EXPECT_EQ(first.name, "t-1");
  EXPECT_EQ(first.edition, "1");
  EXPECT_EQ(first.edition_number, 1u);
  EXPECT_FALSE(first.has_gif);
  EXPECT_FALSE(first.one_of_one);
  EXPECT_THAT(first.values, ElementsAre("y", "x"));
  EXPECT_EQ((*read)[1].edition_number, 2u);
  EXPECT_THAT((*read)[1].values, ElementsAre("x", "y"));
}

// Zero artworks is a successful result holding an empty list, so a caller has to look at the size
// as well as at ok().
TEST_F(ReadArtworksTest, AnEmptyOutputFolderIsNoArtworks) {
  ws_.MakeDir("out/images");
  const Result<std::vector<ArtworkRecord>> read = ReadArtworks(config_, layers_);
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_THAT(*read, IsEmpty());
}

TEST_F(ReadArtworksTest, RefusesARepeatedArtworkAndAnyProblemOfTheReader) {
  WriteEdition(1, {"x", "y"});
  WriteEdition(2, {"x", "y"});
  Result<std::vector<ArtworkRecord>> read = ReadArtworks(config_, layers_);
  ASSERT_FALSE(read.ok());
  EXPECT_THAT(read.message(), HasSubstr("unable to report on a collection that repeats artworks: "
                                        "editions 1 and 2 describe the same artwork"));

  // Gives edition 2 a combination of its own, so the repeat refused above is gone and the next
  // failure comes from the missing document alone.
  WriteEdition(2, {"y", "y"});
  std::filesystem::remove(ws_.Path("out/json/t-1.json"));  // a still without its document
  read = ReadArtworks(config_, layers_);
  ASSERT_FALSE(read.ok());
  EXPECT_THAT(read.message(), HasSubstr(ws_.Path("out") + "/json/t-1.json is missing"));
}

// The page for five artworks over two trait types; one value and one name carry every
// character HTML treats specially, and a name tries to end the data block.
class ReportPageTest : public ::testing::Test {
 protected:
  static constexpr const char* kSpecialValue = R"(<b>"Tom" & 'Jerry'</b>)";
  static constexpr const char* kSpecialName = "</script><!-- <img src=x onerror=alert(1)>";

  // Layers and artworks must be filled before ComputeFigures reads them, and the figures before
  // the page is built. PageInput holds pointers to these members, not to locals of this method.
  void SetUp() override {
    // Element order matters as well as weight: it gives the value indices in the data block, here
    // none 0, crown 1 and the special value 2.
    Layer hat{"hat", 1, false, {{"none", "", 3}, {"crown", "", 1}, {kSpecialValue, "", 1}}};
    Layer body{"body", 1, false, {{"robot", "", 1}, {"cat", "", 1}}};
    layers_ = {hat, body};
    // Shares: hat none 3/5, crown 1/5, special 1/5; body robot 4/5, cat 1/5. Rarity
    // scores: #2 5/3 + 5, #3 and #5 5 + 5/4 (a tie), #1 and #4 5/3 + 5/4.
    const std::vector<std::vector<std::string>> values = {{"none", "robot"},
                                                          {"none", "cat"},
                                                          {"crown", "robot"},
                                                          {"none", "robot"},
                                                          {kSpecialValue, "robot"}};
    for (size_t i = 0; i < values.size(); ++i) {
      ArtworkRecord artwork;
      artwork.edition_number = i + 1;
      artwork.edition = std::to_string(i + 1);
      artwork.stem = "t-" + artwork.edition;
      // Only artwork 5, at index 4, gets the hostile name. Its stem stays t-5, so name and stem
      // differ there and a mix-up between them would show.
      artwork.name = i == 4 ? kSpecialName : artwork.stem;
      artwork.values = values[i];
      artworks_.push_back(artwork);
    }
    figures_ = ComputeFigures(layers_, artworks_);
    PageInput input;
    input.title = "t & co";
    input.layers = &layers_;
    input.artworks = &artworks_;
    input.figures = &figures_;
    // One size per artwork, matched by position, so this list has to be as long as artworks_.
    input.thumbnail_sizes.assign(artworks_.size(), {16, 16});
    page_ = BuildReportPage(input);
  }

  // The text between the first `begin` at or after `from` and the next `end`.
  std::string Between(const std::string& begin, const std::string& end, size_t from = 0) const {
    const size_t start = page_.find(begin, from);
    if (start == std::string::npos) return "";
    // If the end text never follows, stop is npos and substr clips the huge length, giving the
    // rest of the page. A missing begin text gives an empty string instead.
    const size_t stop = page_.find(end, start + begin.size());
    return page_.substr(start + begin.size(), stop - start - begin.size());
  }

  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  }

  std::vector<Layer> layers_;
  std::vector<ArtworkRecord> artworks_;
  CollectionFigures figures_;
  std::string page_;
};

TEST_F(ReportPageTest, EveryTextIsEscapedAndIsolatedWhereItLands) {
  const std::string value = "&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;";
  const std::string name = "&lt;/script&gt;&lt;!-- &lt;img src=x onerror=alert(1)&gt;";
  EXPECT_THAT(page_, Not(HasSubstr(kSpecialValue)));
  EXPECT_THAT(page_, Not(HasSubstr(kSpecialName)));
  // The checks for the whole raw strings would pass if just part of a text were escaped, so this
  // one and the next look for a raw opening piece alone.
  EXPECT_THAT(page_, Not(HasSubstr("<b>\"Tom")));
  EXPECT_THAT(page_, Not(HasSubstr("<img src=x")));
  // In markup inside <bdi>; in attributes between U+2068 and U+2069. The value shows in its
  // chart row and in the ranking's chips of artwork 5; the name in the ranking.
  EXPECT_EQ(Count(page_, "<bdi>" + value + "</bdi>"), 2u);
  // The three escaped bytes on each side are the UTF-8 forms of U+2068 and U+2069.
  EXPECT_THAT(page_, HasSubstr("title=\"\xE2\x81\xA8" + value + "\xE2\x81\xA9: 1 artworks"));
  EXPECT_THAT(page_, HasSubstr("<bdi>" + name + "</bdi>"));
  EXPECT_THAT(page_, HasSubstr("alt=\"\xE2\x81\xA8" + name + "\xE2\x81\xA9\""));
  // A hex escape takes in every hex digit after it. The title can follow directly because t is not
  // one; a title starting with a digit or a letter from a to f would need a split literal.
  EXPECT_THAT(page_, HasSubstr("<title>\xE2\x81\xA8t &amp; co\xE2\x81\xA9"));
}

TEST_F(ReportPageTest, TheDataBlockHoldsNoMarkupAndReadsBackEveryText) {
  const std::string data =
      Between("<script type=\"application/json\" id=\"collection-data\">", "</script>");
  // Stops the test here if the block was not found, since parsing empty text would throw.
  ASSERT_FALSE(data.empty());
  // With no angle bracket in the block, a name cannot close the script element early, and parsing
  // must still give back the original characters.
  EXPECT_EQ(data.find('<'), std::string::npos);
  EXPECT_EQ(data.find('>'), std::string::npos);
  const Json parsed = Json::parse(data);
  EXPECT_EQ(parsed["types"], Json::array({"hat", "body"}));
  EXPECT_EQ(parsed["values"][0], Json::array({"none", "crown", kSpecialValue}));
  ASSERT_EQ(parsed["artworks"].size(), 5u);
  const Json& fifth = parsed["artworks"][4];
  EXPECT_EQ(fifth[0], "5");
  EXPECT_EQ(fifth[1], kSpecialName);
  EXPECT_EQ(fifth[7], Json::array({2, 0}));  // value indices: the special hat, robot
}

// An artwork with an animation in animations/ carries its URL as the last member of its
// data, encoded as a path segment; the others keep their nine members, as without any.
TEST_F(ReportPageTest, AnArtworksAnimationIsTheLastMemberOfItsData) {
  // The space in this stem, and in its animation path below, makes the URL encoding visible.
  artworks_[2].stem = "t 3";
  PageInput input;
  input.title = "t";
  input.layers = &layers_;
  input.artworks = &artworks_;
  input.figures = &figures_;
  input.thumbnail_sizes.assign(artworks_.size(), {16, 16});
  // One entry per artwork, by position; an empty string means that it has no animation.
  input.animations = {"", "animations/t-2.gif", "animations/t 3.png", "", ""};
  page_ = BuildReportPage(input);
  const Json parsed = Json::parse(
      Between("<script type=\"application/json\" id=\"collection-data\">", "</script>"));
  const Json& artworks = parsed["artworks"];
  ASSERT_EQ(artworks.size(), 5u);
  EXPECT_EQ(artworks[1][9], "animations/t-2.gif");
  // The space becomes %20 and the 3 after it belongs to the file name. The slash stays as it is,
  // because the segment is encoded and not the whole path.
  EXPECT_EQ(artworks[2][9], "animations/t%203.png");
  // A size of exactly nine shows that the member is left out, not written as null or as an empty
  // string.
  for (size_t i : {0u, 3u, 4u}) EXPECT_EQ(artworks[i].size(), 9u) << i;
}

TEST_F(ReportPageTest, EachChartHasOneRowPerValue) {
  const std::string charts = Between("<div class=\"charts\">", "</section>");
  std::vector<size_t> rows;
  for (size_t at = charts.find("<div class=\"chart\">"); at != std::string::npos;
       at = charts.find("<div class=\"chart\">", at + 1)) {
    // Cutting at the end of this chart's own list keeps the rows of later charts out of its count;
    // otherwise the first chart would count 5 rows, not 3.
    const size_t end = charts.find("</ul></div>", at);
    rows.push_back(Count(charts.substr(at, end - at), "<li class=\"row"));
  }
  EXPECT_THAT(rows, ElementsAre(3u, 2u));
}

TEST_F(ReportPageTest, TheRankingListsTheRarestFirstAndTiesByEdition) {
  const std::string ranking = Between("<ol id=\"ranking-list\">", "</ol>");
  std::vector<std::string> editions;
  std::vector<std::string> places;
  // The text stops right after the opening quote, so the edition number starts exactly item.size()
  // characters past a match.
  const std::string item = "<li class=\"ranked\" data-edition=\"";
  for (size_t at = ranking.find(item); at != std::string::npos; at = ranking.find(item, at + 1)) {
    const size_t start = at + item.size();
    editions.push_back(ranking.substr(start, ranking.find('"', start) - start));
    // 19 is the length of the searched tag, so place points at the first digit of the rank, which
    // is read up to its period.
    const size_t place = ranking.find("<div class=\"place\">", at) + 19;
    places.push_back(ranking.substr(place, ranking.find('.', place) - place));
  }
  // Scores are about 6.67 for edition 2, 6.25 for 3 and 5, and 2.92 for 1 and 4.
  EXPECT_THAT(editions, ElementsAre("2", "3", "5", "1", "4"));
  // Tied artworks share a place and the next one skips: two at 2 leave no 3, so the last pair is
  // at 4.
  EXPECT_THAT(places, ElementsAre("1", "2", "2", "4", "4"));
}

}  // namespace
}  // namespace tessellor::report
