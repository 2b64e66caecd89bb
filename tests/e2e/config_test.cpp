// End-to-end tests of start-up: reading ./config.json and the layer catalogue, through the
// real binary. Each run is fed a count of 0 so a good start-up ends right after it.
#include "workspace/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using namespace test_support::icons;

const std::string kReading = kLoading + "reading ./config.json...";
// The reason follows this prefix, so tests either add the exact reason or only check that
// something comes after it.
const std::string kConfigFault = kError + "unable to read ./config.json due to an error: ";

// The lines a run with no layers prints after the configuration, count 0.
std::vector<std::string> Tail(const std::string& layers_directory = "./layers/") {
  // The program prints the folder with a slash at its end, so a case configured with `./mine` has
  // to pass `./mine/`. The counts are 0 because these runs have no layers and ask for no artworks.
  return {kLoading + "reading " + layers_directory + " directory...",
          kSuccess + "0 layers and 0 elements detected.", kLoading + "starting engine...",
          kSuccess + "0 artworks generated successfully"};
}

// Takes the first list by value, so calls can be nested and the lists kept by the caller stay as
// they were.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The valid settings around a case, so only the case's own messages appear.
const std::string kQuietStart =
    R"({"layers_directory":"./layers","output_directory":"./out","delimitter":"^")";

TEST(ConfigE2e, EmptyObjectAndNullDefaultEverythingWithTheirMessagesInOrder) {
  // All three texts leave every setting unset: the second adds white space and line breaks around
  // and inside the braces, and null stands in place of the whole object.
  for (const char* text : {"{}", " \n{ }\n", "null"}) {
    SCOPED_TRACE(text);
    test_support::TempWorkspace ws;
    ws.WriteConfig(text);
    test_support::RunResult run = test_support::Run(ws.dir(), "0\n");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Delimiter, output and layers are reported in that fixed order. The compression level has no
    // pair of lines here, since a level that is not given is no fault.
    EXPECT_THAT(test_support::StripTimestamps(run.err),
                ElementsAreArray(Concat(
                    {kReading, kWarning + "invalid delimitter detected",
                     kLoading + "defaulting value to `^`...",
                     kWarning + "invalid output-directory detected",
                     kLoading + "defaulting value to ./out...",
                     kWarning + "invalid layers-directory detected",
                     kLoading + "defaulting value to ./layers...", kSuccess + "configuration done"},
                    Tail())));
    EXPECT_THAT(run.out, StartsWith("\nenter artworks count (maximum is 1): \n\n\n\n\nThanks"));
    // The output tree with exports off, and nothing else (no "layers" left behind).
    EXPECT_THAT(ws.List(""), ElementsAre("config.json", "out"));
    EXPECT_THAT(ws.List("out"), ElementsAre("images"));
  }
}

TEST(ConfigE2e, MissingOrUnreadableFileEndsTheRun) {
  struct Case {
    std::string name;
    std::string reason;
  };
  std::vector<Case> cases = {{"missing", "No such file or directory"},
                             {"directory", "Is a directory"}};
  // Root may read a file whatever its mode, so this case would start normally there and is left
  // out.
  if (geteuid() != 0) cases.push_back({"mode 000", "Permission denied"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempWorkspace ws;
    if (c.name == "directory") ws.MakeDir("config.json");
    if (c.name == "mode 000") {
      ws.WriteConfig("{}");
      ASSERT_EQ(chmod(ws.Path("config.json").c_str(), 0), 0);
    }
    test_support::RunResult run = test_support::Run(ws.dir(), "0\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(test_support::StripTimestamps(run.err),
                ElementsAre(kReading, kConfigFault + c.reason));
    EXPECT_FALSE(ws.Exists("out"));
  }
}

// Settings replaced by defaults: the lines between "reading" and "configuration done".
TEST(ConfigE2e, DefaultsReplaceBadSettingsWithTheirMessages) {
  struct Case {
    std::string config;
    std::vector<std::string> lines;
    std::string layers_directory = "./layers/";
    std::string output_folder = "out";
    bool folders_exist = false;  // ./out and ./layers made before the run
  };
  const std::vector<std::string> delimiter = {kWarning + "invalid delimitter detected",
                                              kLoading + "defaulting value to `^`..."};
  const std::vector<std::string> level = {kWarning + "invalid artwork-compression-level detected",
                                          kLoading + "defaulting value to 2..."};
  const std::vector<std::string> output = {kWarning + "invalid output-directory detected",
                                           kLoading + "defaulting value to ./out..."};
  const std::vector<std::string> layers = {kWarning + "invalid layers-directory detected",
                                           kLoading + "defaulting value to ./layers..."};
  // The cases sit on both sides of each limit. A level of 3 passes, while 4 and 255 fall back to
  // 2; 256 is a read error instead, in a later test. `__` is a good delimiter, `.` and `,` are
  // not. `./results` passes though it does not exist, because its parent does; `./missing/results`
  // has no parent folder and is replaced. Keys are matched without regard to case, as
  // `OUTPUT_DIRECTORY` shows.
  const Case cases[] = {
      {kQuietStart + "}", {}},
      // A path ending in "/" passes only when it exists: no file can be made at its place.
      {R"({"layers_directory":"./layers/","output_directory":"./out/","delimitter":"__"})",
       Concat(output, layers)},
      {R"({"layers_directory":"./layers/","output_directory":"./out/","delimitter":"__"})",
       {},
       "./layers/",
       "out",
       true},
      {R"({"layers_directory":"./layers","output_directory":"./out","delimitter":"."})", delimiter},
      {R"({"layers_directory":"./layers","output_directory":"./out","delimitter":","})", delimiter},
      {kQuietStart + R"(,"artwork":{"compression_level":3}})", {}},
      {kQuietStart + R"(,"artwork":{"compression_level":4}})", level},
      {kQuietStart + R"(,"artwork":{"compression_level":255}})", level},
      {R"({"layers_directory":"./layers","output_directory":"./missing/results","delimitter":"^"})",
       output},
      {R"({"layers_directory":"./layers","output_directory":"./results","delimitter":"^"})",
       {},
       "./layers/",
       "results"},
      {R"({"layers_directory":"./nope/layers","output_directory":"./out","delimitter":"^"})",
       layers},
      {R"({"layers_directory":"./mine","output_directory":"./out","delimitter":"^"})",
       {},
       "./mine/"},
      {R"({"Layers_Directory":"./mine","OUTPUT_DIRECTORY":"./out","Delimitter":"^"})",
       {},
       "./mine/"},
      // Every check fails at once: the pairs in their fixed order.
      {R"({"layers_directory":"","output_directory":"/nonexistent/x","delimitter":"",)"
       R"("artwork":{"compression_level":200}})",
       Concat(Concat(Concat(delimiter, level), output), layers)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    test_support::TempWorkspace ws;
    ws.WriteConfig(c.config);
    if (c.folders_exist) {
      ws.MakeDir("out");
      ws.MakeDir("layers");
    }
    test_support::RunResult run = test_support::Run(ws.dir(), "0\n");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(test_support::StripTimestamps(run.err),
                ElementsAreArray(
                    Concat(Concat(Concat({kReading}, c.lines), {kSuccess + "configuration done"}),
                           Tail(c.layers_directory))));
    EXPECT_TRUE(ws.IsDirectory(c.output_folder + "/images"));
    // Checking a path must not create its missing parents.
    EXPECT_FALSE(ws.Exists("missing"));
    EXPECT_FALSE(ws.Exists("nope"));
    EXPECT_FALSE(ws.Exists("mine"));  // validated by creating and removing a file
  }
}

TEST(ConfigE2e, CatalogueWithWeightsIsCountedAndOffered) {
  test_support::TempWorkspace ws;
  // kQuietStart leaves its object open, so what is appended adds members and supplies the closing
  // brace. Here `hat` sets by_pass_dna and still counts towards the maximum.
  ws.WriteConfig(kQuietStart +
                 R"(,"layers":[{"name":"Body","opacity":1},{"name":"hat","by_pass_dna":true}]})");
  const std::vector<uint8_t> pixel = test_support::SolidRgba(1, 1, 1, 2, 3, 255);
  // All four count as elements: neither the upper-case extension nor the dot name without a weight
  // is passed over.
  for (const char* file : {"a^5.png", "b^1.png", "C^3.PNG", ".hidden"}) {
    ws.WritePngRgba8(std::string("layers/Body/") + file, 1, 1, pixel);
  }
  ws.WritePngRgba8("layers/hat/cap^+7.png", 1, 1, pixel);
  ws.WritePngRgba8("layers/hat/bow.png", 1, 1, pixel);
  ws.MakeDir("layers/hat/sub^9.png");  // a directory is never an element
  test_support::RunResult run = test_support::Run(ws.dir(), "0\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Body has 4 elements and hat has 2, so there are 4 x 2 = 8 artworks and 4 + 2 = 6 elements. Had
  // the folder sub^9.png been counted, these would be 12 and 7.
  EXPECT_THAT(run.out, StartsWith("\nenter artworks count (maximum is 8): \n"));
  std::vector<std::string> lines = test_support::StripTimestamps(run.err);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], kLoading + "reading ./layers/ directory...");
  EXPECT_EQ(lines[3], kSuccess + "2 layers and 6 elements detected.");
}

// The two catalogue failures: one plain timestamped line, no icon, exit 1.
TEST(ConfigE2e, CatalogueFailureEndsTheRunWithAPlainLine) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // in layer "a"
    std::vector<std::string> must_name;
  };
  // A good file beside a bad one, as in the second case, does not save the run. The weight must be
  // a number with no space before it, so ` 9` fails, and the message keeps the space.
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold.
  const Case cases[] = {
      {"missing layer folder", {}, {"./layers/a"}},
      {"weight not a number", {"ok^2.png", "red^x.png"}, {"\"x\""}},
      {"weight with a space", {"red^ 9.png"}, {"\" 9\""}},
      {"weight out of range", {"red^9223372036854775808.png"}, {"\"9223372036854775808\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempWorkspace ws;
    ws.WriteConfig(kQuietStart + R"(,"layers":[{"name":"a"},{"name":"b"}]})");
    // The parent is made so that in the first case, which has no files, it is folder a that is
    // missing and not ./layers.
    ws.MakeDir("layers");
    for (const std::string& file : c.files) ws.WriteFile("layers/a/" + file, "any");
    // Layer b is missing too: the first failure met is the one reported.
    test_support::RunResult run = test_support::Run(ws.dir(), "0\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.out, "");
    std::vector<std::string> lines = test_support::StripTimestamps(run.err);
    ASSERT_EQ(lines.size(), 4u) << run.err;
    EXPECT_EQ(lines[2], kLoading + "reading ./layers/ directory...");
    // In UTF-8, characters from U+10000 to U+3FFFF start with byte F0 and those from U+2000 to
    // U+2FFF with E2; emoji and similar symbols are found in both ranges.
    EXPECT_THAT(lines[3], Not(StartsWith("\xF0")));  // no icon
    EXPECT_THAT(lines[3], Not(StartsWith("\xE2")));
    EXPECT_THAT(lines[3], Not(HasSubstr("layers/b")));
    for (const std::string& part : c.must_name) EXPECT_THAT(lines[3], HasSubstr(part));
  }
}

// Faults of the JSON rules: each ends the run at the configuration, nothing created.
TEST(ConfigE2e, BadConfigurationsEndTheRunWithTheReadError) {
  struct Case {
    std::string name;
    std::string text;
  };
  // Opens 100,000 lists inside one object and closes none. A reader that calls itself for each
  // level could run out of stack before it finds the fault.
  const std::string deep_open = R"({"x":)" + std::string(100000, '[');
  // Numbers are refused at the first value that does not fit: 256 for the level,
  // 9223372036854775808 (2^63) for the repeat, 18446744073709551616 (2^64) for the delay,
  // 4294967296 (2^32) for the fee, 1e39 for a float (about 3.4e38 at most) and 1e309 for a double
  // (about 1.8e308). 2.0 and 2e0 equal whole numbers but are refused for how they are written. The
  // last case closes 99,999 of 100,000 lists, so its first } meets a list that is still open.
  const Case cases[] = {
      {"broken", "{"},
      {"empty file", ""},
      {"only white space", " \n"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"top-level list", "[]"},
      {"top-level text", "\"x\""},
      {"text after the object", "{} x"},
      {"two objects", "{}{}"},
      {"trailing comma", R"({"delimitter":"^",})"},
      {"comment", "// note\n{}"},
      {"single quotes", "{'delimitter':'^'}"},
      {"width as text", R"({"artwork":{"width":"10"}})"},
      {"export as text", R"({"gif":{"export":"true"}})"},
      {"export as number", R"({"Metadata":{"export":1}})"},
      {"layers as object", R"({"layers":{}})"},
      {"layer name as number", R"({"layers":[{"name":5}]})"},
      {"prefix as boolean", R"({"artwork":{"prefix":true}})"},
      {"record as text", R"({"artwork":"big"})"},
      {"creators as object", R"({"Metadata":{"solana":{"creators":{}}}})"},
      {"compression level 256", R"({"artwork":{"compression_level":256}})"},
      {"compression level -1", R"({"artwork":{"compression_level":-1}})"},
      {"compression level 2.0", R"({"artwork":{"compression_level":2.0}})"},
      {"repeat 2e0", R"({"gif":{"repeat":2e0}})"},
      {"repeat beyond 64 bits", R"({"gif":{"repeat":9223372036854775808}})"},
      {"delay -1", R"({"gif":{"delay":-1}})"},
      {"delay beyond 64 bits", R"({"gif":{"delay":18446744073709551616}})"},
      {"fee beyond 32 bits", R"({"Metadata":{"solana":{"seller_fee_basis_points":4294967296}}})"},
      {"share -1", R"({"Metadata":{"solana":{"creators":[{"address":"a","share":-1}]}}})"},
      {"opacity beyond float", R"({"layers":[{"name":"a","opacity":1e39}]})"},
      {"width beyond double", R"({"artwork":{"width":1e309}})"},
      {"unterminated text", "{\"delimitter\":\"^"},
      {"control character in text", "{\"delimitter\":\"a\tb\"}"},
      {"bad escape", R"({"delimitter":"\q"})"},
      {"deep nesting left open", deep_open},
      {"deep nesting badly closed", deep_open + std::string(99999, ']') + "}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempWorkspace ws;
    ws.WriteConfig(c.text);
    test_support::RunResult run = test_support::Run(ws.dir(), "0\n");
    // Exit code 1 with signal 0 is an error the program reported itself; a stack overflow on the
    // deep cases would end it by a signal instead.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.out, "");
    std::vector<std::string> lines = test_support::StripTimestamps(run.err);
    // Two lines only: no `configuration done` and no default chosen. A value of the wrong type or
    // beyond its range rejects the whole file, unlike the bad values that the defaults test sees
    // replaced.
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0], kReading);
    EXPECT_THAT(lines[1], StartsWith(kConfigFault));
    EXPECT_GT(lines[1].size(), kConfigFault.size());  // the reader says what is wrong
    EXPECT_FALSE(ws.Exists("out"));
  }
}

// A list longer than the configuration takes ends the run at the configuration, naming the
// key and its limit, and is the one error of the check, which writes nothing.
TEST(ConfigE2e, ListsBeyondTheirLimitEndTheRunAndFailTheCheck) {
  struct Case {
    std::string key;
    std::string entry;
    size_t limit;
  };
  // The limits are the program's own constants, so the test follows if they change. Each list
  // repeats one entry, so its length is what is wrong with it.
  const Case cases[] = {
      {"layers", R"({"name":"a","opacity":1})", kMaxConfigLayers},
      {"rules", R"({"never":{"a":"b"}})", kMaxConfigRules},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string list;
    // The <= writes one entry more than the limit, the shortest list that must be refused: a limit
    // of 3 would give entries 0 to 3, which is four.
    for (size_t i = 0; i <= c.limit; ++i) {
      if (i > 0) list += ',';
      list += c.entry;
    }
    test_support::TempWorkspace ws;
    ws.WriteConfig(kQuietStart + ",\"" + c.key + "\":[" + list + "]}");
    // Kept without the icon because it is used twice: after kError in the log of the run, and
    // after the file's name in the report of the check.
    const std::string fault = "unable to read ./config.json due to an error: \"" + c.key +
                              "\": more than the limit of " + std::to_string(c.limit) + " entries";

    test_support::RunResult run = test_support::Run(ws.dir(), "0\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(test_support::StripTimestamps(run.err), ElementsAre(kReading, kError + fault));
    EXPECT_FALSE(ws.Exists("out"));

    // The check meets the same fault but prints it as a report on standard output and leaves
    // standard error empty. Comparing the whole text shows that it adds no findings on the layers
    // or rules themselves.
    test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"check"});
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.out, "Errors (a run would fail) (1)\n  ./config.json: " + fault +
                             "\n\n1 error, 0 warnings: a run would fail.\n");
    EXPECT_FALSE(ws.Exists("out"));
  }
}

// Unknown keys are skipped whatever their size or shape: valid JSON of that kind is a
// good configuration, and reading it must neither crash nor exhaust the stack. The reader
// sets no limit on a file's size or depth; 16 MiB of text is far beyond any buffer or
// value of ours, and 100,000 levels far beyond what a recursive reader's stack would hold.
TEST(ConfigE2e, HugeAndDeeplyNestedUnknownValuesAreSkipped) {
  struct Case {
    std::string name;
    std::string value;
  };
  std::string deep_lists = std::string(100000, '[') + std::string(100000, ']');
  std::string deep_objects;
  // Opens 100,000 objects, each the value of key `k` in the one around it; the number 1 then sits
  // in the innermost, and as many braces close them.
  for (int i = 0; i < 100000; ++i) deep_objects += R"({"k":)";
  deep_objects += "1" + std::string(100000, '}');
  const Case cases[] = {
      {"16 MiB text", "\"" + std::string(16u << 20, 'a') + "\""},
      {"100,000 nested lists", deep_lists},
      {"100,000 nested objects", deep_objects},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempWorkspace ws;
    // A known key follows the unknown value, so the skip has to end exactly at the value's last
    // character for the rest to parse.
    ws.WriteConfig(kQuietStart + R"(,"unknown":)" + c.value + R"(,"artwork":{"prefix":"p"}})");
    test_support::RunResult run = test_support::Run(ws.dir(), "0\n");
    EXPECT_EQ(run.signal, 0);
    ASSERT_EQ(run.exit_code, 0) << run.err.substr(0, 500);
    EXPECT_THAT(test_support::StripTimestamps(run.err),
                ElementsAreArray(Concat({kReading, kSuccess + "configuration done"}, Tail())));
  }
}

}  // namespace
}  // namespace tessellor
