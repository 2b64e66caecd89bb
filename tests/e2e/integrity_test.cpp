// End-to-end tests of what every command must agree on or refuse: seeds with one
// spelling, addresses a token can be fetched from, files that are not what their names
// say (a FIFO for config.json or the reroll journal, a picture declaring a huge size), a
// journal left by an earlier collection, times in the future, and the small leaks of
// names into files (control characters, a user's file in an export folder).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e.hpp"
#include "support/iteration_fixture.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace test_support;
using namespace test_support::icons;

// A run's worth of time: no case here waits on anything.
constexpr int kQuick = 30;

// Each program call in these tests goes through here, so kQuick caps them all and a hang shows up
// as timed_out instead of stalling the suite. Subcommands leave input empty; a plain run needs the
// count as its input, such as "8\n".
test_support::RunResult Command(const test_support::TempWorkspace& ws,
                                const std::vector<std::string>& args,
                                const std::string& input = "") {
  return test_support::Run(ws.dir(), input, {}, args, kQuick);
}

// The collection every case starts from: 8 artworks of the iteration workspace.
void MakeCollection(const test_support::TempWorkspace& ws, const std::string& seed = "7") {
  MakeWorkspace(ws);
  // ASSERT_EQ returns from the function it stands in, so this helper has to return void, and a
  // failed run marks the test as failed without ending the caller.
  ASSERT_EQ(Command(ws, {"--seed", seed}, "8\n").exit_code, 0);
}

// Gives the digest as 40 lower-case hex characters, the form the journal entries below use to name
// an artwork by its clean string. The buffer has room for the largest digest of the library; size
// tells how much of it SHA-1 filled.
std::string Sha1Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    // The high half of the byte goes first, so 0xba becomes "ba".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

// A plain run and check must give the same verdict on the same file: the run reports it as its
// last line of standard error, check on standard output. The type is judged after following links,
// which is why the linked regular file passes while the linked device does not.
TEST(IntegrityE2e, AConfigThatIsNotARegularFileIsRefusedWithoutBlocking) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below cannot capture anything and get the workspace
    // as their argument.
    void (*make)(const test_support::TempWorkspace&);
    std::string reason;  // empty: read
  };
  const std::vector<Case> cases = {
      {"fifo",
       [](const test_support::TempWorkspace& ws) {
         // No process ever opens this FIFO for writing, so an ordinary blocking open for reading
         // would wait until the time limit.
         ASSERT_EQ(::mkfifo(ws.Path("config.json").c_str(), 0644), 0);
       },
       "not a regular file"},
      {"device",
       [](const test_support::TempWorkspace& ws) {
         // /dev/zero has no end of file: reading it to the end would never finish.
         std::filesystem::create_symlink("/dev/zero", ws.Path("config.json"));
       },
       "not a regular file"},
      {"folder", [](const test_support::TempWorkspace& ws) { ws.MakeDir("config.json"); },
       "Is a directory"},
      {"link to a file",
       [](const test_support::TempWorkspace& ws) {
         ws.WriteFile("settings.json", "{}");
         std::filesystem::create_symlink("settings.json", ws.Path("config.json"));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempWorkspace ws;
    c.make(ws);
    // A count of 0 lets the one accepted case, an empty configuration object, end with exit code 0
    // without drawing anything.
    const test_support::RunResult run = Command(ws, {}, "0\n");
    const test_support::RunResult check = Command(ws, {"check"});
    // Checked before the messages, so that a blocked open is reported as such and not as a wrong
    // text.
    ASSERT_FALSE(run.timed_out);
    ASSERT_FALSE(check.timed_out);
    const std::string refusal = "unable to read ./config.json due to an error: " + c.reason;
    if (c.reason.empty()) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_THAT(run.err, HasSubstr("configuration done"));
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_THAT(test_support::StripTimestamps(run.err).back(), kError + refusal);
      EXPECT_EQ(check.exit_code, 1);
      EXPECT_THAT(check.out, HasSubstr(refusal));
    }
  }
}

TEST(IntegrityE2e, ExportSeedsHaveOneSpellingAndATextStandsForOne) {
  test_support::TempWorkspace ws;
  MakeCollection(ws);
  // Each call exports to the same folder x with --shuffle, differing only in the seed options put
  // at the end. The later successful calls therefore replace the export of the one before, and its
  // marker has to be read before the next call.
  auto shuffle = [&ws](const std::vector<std::string>& seed) {
    std::vector<std::string> args = {"export", "--standard", "erc721", "--out", "x", "--shuffle"};
    args.insert(args.end(), seed.begin(), seed.end());
    return Command(ws, args);
  };
  // 18446744073709551616 is 2^64, one more than the largest seed; the value just below it is
  // accepted at the end of this test. Signs, the empty text and hexadecimal are refused as well,
  // not read as some other number.
  for (const char* bad : {"99999999999999999999999", "18446744073709551616", "-1", "", "0x10"}) {
    SCOPED_TRACE(bad);
    const test_support::RunResult run = shuffle({"--seed", bad});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr("is not an unsigned 64-bit integer"));
  }
  // Three misuses of the text form: together with a number, empty, and without --shuffle.
  EXPECT_EQ(shuffle({"--seed", "1", "--seed-text", "abc"}).exit_code, 2);
  EXPECT_EQ(shuffle({"--seed-text", ""}).exit_code, 2);
  EXPECT_EQ(Command(ws, {"export", "--standard", "erc721", "--seed-text", "abc"}).exit_code, 2);
  // The refused shuffles above all named x as their output folder, so its absence shows that they
  // ended before writing anything.
  EXPECT_FALSE(ws.Exists("x"));

  // SHA-256("abc") starts ba7816bf8f01cfea.
  ASSERT_EQ(shuffle({"--seed-text", "abc"}).exit_code, 0);
  const Json marker = Json::parse(ws.ReadFile("x/export.json"));
  // The seed is the first eight bytes of the digest, read with the most significant byte first.
  EXPECT_EQ(marker.at("shuffle").at("seed"), 0xba7816bf8f01cfeaULL);
  EXPECT_EQ(marker.at("shuffle").at("seed_text"), "abc");
  // This is 0xba7816bf8f01cfea in decimal. Giving the number directly must deal the same tokens,
  // so a shuffle made from a text can be repeated from the seed in its marker; only the text
  // itself is then not recorded.
  const test_support::RunResult same = shuffle({"--seed", "13436514500253700074"});
  ASSERT_EQ(same.exit_code, 0) << same.err;
  const Json again = Json::parse(ws.ReadFile("x/export.json"));
  EXPECT_EQ(again.at("shuffle").at("token_of_edition"),
            marker.at("shuffle").at("token_of_edition"));
  EXPECT_FALSE(again.at("shuffle").contains("seed_text"));
  EXPECT_EQ(shuffle({"--seed", "18446744073709551615"}).exit_code, 0);
}

TEST(IntegrityE2e, ABaseUriIsAnAddressATokenCanBeFetchedFrom) {
  test_support::TempWorkspace ws;
  MakeCollection(ws);
  for (const char* uri : {"ipfs://x?#", "ipfs://x\"y", "ipfs://<script>", "file:///etc/passwd"}) {
    SCOPED_TRACE(uri);
    const test_support::RunResult run =
        Command(ws, {"export", "--standard", "erc721", "--base-uri", uri, "--out", "x"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr("is not a URI"));
  }
  EXPECT_FALSE(ws.Exists("x"));
}

// A PNG of a signature, an IHDR declaring `width` x `height`, and an IEND: no pixels.
std::string PngHeaderOnly(uint32_t width, uint32_t height) {
  // Builds one PNG chunk: length, type, data, checksum. The length counts the data alone, while
  // the CRC covers type and data but not the length.
  auto chunk = [](const std::string& type, const std::string& data) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(data.size() >> shift);
    const std::string body = type + data;
    out += body;
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(crc >> shift);
    return out;
  };
  std::string ihdr;
  for (uint32_t side : {width, height}) {
    // PNG numbers are big-endian; the cast keeps the low byte of each shift. A side of 16384
    // (0x4000) is written as 00 00 40 00.
    for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>(side >> shift);
  }
  // The length has to be given, as the text holds NUL bytes and would otherwise stop after two.
  // With the two sides before it this makes the 13 bytes of an IHDR, for 8-bit RGBA.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", "");
}

// The huge picture has no pixel data, so a decoder would fail with another message: getting the
// size refusal shows that the header was enough. Decoded as RGBA it would take 16384 * 16384 * 4
// bytes, which is 1 GiB.
TEST(IntegrityE2e, OneOfOnesAreSizedByTheirHeaderAndUpperCaseNamesAreNotIgnored) {
  struct Case {
    const char* what;
    std::string file;
    std::string bytes;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"a huge picture declared", "ooo/a.png", PngHeaderOnly(16384, 16384),
       "unable to use ooo/a.png due to an error: it is 16384x16384 pixels, not the canvas size "
       "8x8 (artwork.width and artwork.height)"},
      {"an upper-case extension", "ooo/b.PNG", "",
       "unable to use ooo/b.PNG due to an error: its extension is not in lower case: rename it "
       "ooo/b.png to have it read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempWorkspace ws;
    MakeWorkspace(ws);
    Json config = MakeConfig(8);
    config["one_of_ones"] = {{"directory", "ooo"}};
    ws.WriteConfig(config.dump());
    // Empty bytes stand for a header of the right canvas size, which leaves the extension as the
    // thing to refuse.
    ws.WriteFile(c.file, c.bytes.empty() ? PngHeaderOnly(8, 8) : c.bytes);
    const test_support::RunResult run = Command(ws, {}, "3\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(test_support::StripTimestamps(run.err).back(), kError + c.refusal);
    EXPECT_THAT(ws.List("out/images"), IsEmpty());
    // Dropping 16 characters starts the match inside the file name, at "o/a.png due to an error",
    // so check need not open its line with the same words as the run.
    EXPECT_THAT(Command(ws, {"check"}).out, HasSubstr(c.refusal.substr(16)));
  }
}

// A journal entry holds an edition, the digest of the artwork being replaced and the digest of its
// replacement. While the edition still holds the first, the reroll counts as interrupted and
// export refuses; once it holds neither, the entry is stale and only worth a note.
TEST(IntegrityE2e, AJournalOfAnEarlierCollectionIsIgnoredNamedAndCleared) {
  test_support::TempWorkspace ws;
  MakeCollection(ws);
  const std::string third = CleanStringOf(ReadDocument(ws, "json", 3));
  const std::string heading = "# tessellor reroll\n";
  // A reroll of edition 3 interrupted: its document still describes the artwork replaced.
  ws.WriteFile("out/.reroll-journal",
               heading + "3 " + Sha1Hex(third) + " " + Sha1Hex(".backelsewhere") + "\n");
  EXPECT_EQ(Command(ws, {"export", "--standard", "erc721"}).exit_code, 1);
  EXPECT_THAT(Command(ws, {"check"}).out, HasSubstr("edition 3: a reroll was interrupted"));

  // The collection made again: the journal names an artwork edition 3 no longer holds.
  ASSERT_EQ(Command(ws, {"--seed", "8"}, "8\n").exit_code, 0);
  // The rest depends on this: had seed 8 given edition 3 the same artwork, the entry would still
  // match and not be stale.
  ASSERT_NE(CleanStringOf(ReadDocument(ws, "json", 3)), third);
  EXPECT_TRUE(ws.Exists("out/.reroll-journal"));  // the run leaves it alone
  const test_support::RunResult check = Command(ws, {"check"});
  EXPECT_THAT(check.out, HasSubstr("./out/.reroll-journal: left by a reroll of an earlier "
                                   "collection: edition 3 holds neither"));
  EXPECT_THAT(check.out, Not(HasSubstr("interrupted")));
  EXPECT_EQ(Command(ws, {"export", "--standard", "erc721"}).exit_code, 0);
  EXPECT_EQ(Command(ws, {"report"}).exit_code, 0);
  // An entry beyond the collection is just as stale.
  ws.WriteFile("out/.reroll-journal", heading + "30 " + Sha1Hex("a") + " " + Sha1Hex("b") + "\n");
  EXPECT_EQ(Command(ws, {"export", "--standard", "erc721"}).exit_code, 0);
  // Edition 1 is not the one the journal names, yet a completed reroll clears the stale file.
  ASSERT_EQ(Command(ws, {"reroll", "1", "--seed", "2"}).exit_code, 0);
  EXPECT_FALSE(ws.Exists("out/.reroll-journal"));
}

TEST(IntegrityE2e, JournalsWithCrLfOrNotAFileAreReadOrNamedWithTheWayOut) {
  test_support::TempWorkspace ws;
  MakeCollection(ws);
  // An entry of an edition number alone, without digests, cannot be compared with the collection,
  // so it counts as interrupted until that edition is rerolled.
  ws.WriteFile("out/.reroll-journal", "# tessellor reroll\r\n6\r\n");
  EXPECT_THAT(Command(ws, {"check"}).out, HasSubstr("edition 6: a reroll was interrupted"));
  ASSERT_EQ(Command(ws, {"reroll", "6", "--seed", "1"}).exit_code, 0);
  EXPECT_FALSE(ws.Exists("out/.reroll-journal"));

  // mkfifo fails if the name exists, so this also needs the journal to have been removed by the
  // reroll above.
  ASSERT_EQ(::mkfifo(ws.Path("out/.reroll-journal").c_str(), 0644), 0);
  const test_support::RunResult check = Command(ws, {"check"});
  ASSERT_FALSE(check.timed_out);
  EXPECT_THAT(check.out, HasSubstr("unable to read ./out/.reroll-journal due to an error: not a "
                                   "regular file; no reroll wrote it as it is: remove it (rm -r "
                                   "./out/.reroll-journal)"));
}

TEST(IntegrityE2e, TimesInTheFutureAndALaterConfigAreWarnedAbout) {
  test_support::TempWorkspace ws;
  MakeCollection(ws);
  AgeWorkspace(ws);
  // The config is older than every still: nothing to say.
  SetTime(ws.Path("config.json"), ::time(nullptr) - 300);
  EXPECT_THAT(Command(ws, {"check"}).out, Not(HasSubstr("config-newer-than-stills")));

  // A clock set wrong where the layers were unpacked.
  SetTime(ws.Path("layers/back/back0.png"), ::time(nullptr) + 10 * 86400);
  // An element newer than its stills would normally call for a redraw; one dated ahead of the
  // clock is warned about instead, and neither rerender nor export fails because of it.
  const test_support::RunResult rerender = Command(ws, {"rerender"});
  EXPECT_EQ(rerender.exit_code, 0);
  EXPECT_THAT(rerender.err, HasSubstr("nothing to redraw"));
  EXPECT_THAT(rerender.err,
              HasSubstr("1 element files are dated in the future (./layers/back/back0.png)"));
  const test_support::RunResult exported = Command(ws, {"export", "--standard", "erc721"});
  EXPECT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_THAT(exported.err, HasSubstr("dated in the future"));

  // config.json changed after the stills (an opacity, say).
  SetTime(ws.Path("config.json"), ::time(nullptr) - 50);
  // All 8 stills lie between the two dates given to config.json, 300 and 50 seconds ago, so moving
  // it from one to the other makes it newer than every still.
  const std::string newer = "./config.json changed after 8 of the 8 stills were drawn";
  EXPECT_THAT(Command(ws, {"check"}).out, HasSubstr(newer));
  EXPECT_THAT(Command(ws, {"export", "--standard", "erc721"}).err, HasSubstr(newer));
}

TEST(IntegrityE2e, InitIntoAPathTooLongLeavesNothing) {
  test_support::TempWorkspace ws;
  std::string dir;
  while (dir.size() < 5000) dir += "a-rather-long-folder-name/";
  // The loop ends at 193 repeats of 26 characters, 5018 in all. Each folder name is short enough
  // by itself; it is the whole path that exceeds the 4096 bytes Linux allows.
  const test_support::RunResult run = Command(ws, {"init", dir});
  EXPECT_EQ(run.exit_code, 1);
  // Creating the folders one at a time would leave the first ones behind; the workspace must stay
  // empty.
  EXPECT_THAT(ws.List(""), IsEmpty());
}

TEST(IntegrityE2e, ControlCharactersOfANameStayOutOfTheReport) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws);
  Json config = MakeConfig(8);
  config["one_of_ones"] = {{"directory", "ooo"}};
  ws.WriteConfig(config.dump());
  ws.WritePngRgba8("ooo/odd.png", 8, 8, test_support::SolidRgba(8, 8, 1, 2, 3, 255));
  // In a raw string the escapes reach the file as written, and it is the JSON parser that turns
  // them into a NUL and an ESC.
  ws.WriteFile("ooo/odd.json", R"({"name": "odd\u0000one\u001b[31m"})");
  ASSERT_EQ(Command(ws, {"--seed", "1"}, "4\n").exit_code, 0);
  ASSERT_EQ(Command(ws, {"report"}).exit_code, 0);
  for (const char* file : {"out/report/rarity.csv", "out/report/index.html"}) {
    SCOPED_TRACE(file);
    const std::string text = ws.ReadFile(file);
    // The bytes EF BF BD are U+FFFD in UTF-8: the NUL is replaced visibly, neither dropped nor
    // allowed to cut the name short.
    EXPECT_THAT(text, HasSubstr("odd\xEF\xBF\xBDone"));
    for (const char c : text) {
      // Where char is signed, bytes of UTF-8 text such as 0xEF are negative and would pass for
      // control characters without this cast.
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 || c == '\n' || c == '\r' || c == '\t') << int{byte};
      // Stops at the first bad byte, so a broken file gives one failure and not one for each byte.
      if (byte < 0x20 && c != '\n' && c != '\r' && c != '\t') break;
    }
  }
}

TEST(IntegrityE2e, AUserFileUnderAnExportNameIsForeign) {
  test_support::TempWorkspace ws;
  MakeCollection(ws);
  const std::vector<std::string> args = {"export",   "--standard", "erc721",   "--base-uri",
                                         "ipfs://x", "--out",      "published"};
  ASSERT_EQ(Command(ws, args).exit_code, 0);
  ASSERT_EQ(Command(ws, args).exit_code, 0);  // an earlier export is replaced
  ws.WriteFile("published/images/9.png", "mine");
  // The collection has 8 artworks, and 9.png merely looks like an exported image. One such file
  // makes the whole export refuse to replace the folder, and the file keeps its content.
  const test_support::RunResult run = Command(ws, args);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("published/images/9.png is not part of an earlier export"));
  EXPECT_EQ(ws.ReadFile("published/images/9.png"), "mine");
}

}  // namespace
}  // namespace tessellor
