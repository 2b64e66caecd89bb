// Every console text of the run: the formats given to Console and FatalLine, the count
// prompt and the banners. A "%v" stands for one argument, filled in left to right.
#pragma once

#include <string_view>

namespace tessellor {

// Failures naming a file or folder and the reason the system or a decoder gave.
inline constexpr std::string_view kUnableToOpen = "unable to open %v due to an error: %v";
inline constexpr std::string_view kUnableToRead = "unable to read %v due to an error: %v";
inline constexpr std::string_view kUnableToCreate = "unable to create %v due to an error: %v";
inline constexpr std::string_view kUnableToWrite = "unable to write %v due to an error: %v";
inline constexpr std::string_view kUnableToEncode = "unable to encode %v due to an error: %v";
inline constexpr std::string_view kUnableToUse = "unable to use %v due to an error: %v";

// Reasons given after "due to an error: " by more than one part of the program.
inline constexpr std::string_view kOutOfMemory = "out of memory";
inline constexpr std::string_view kShortWrite = "short write";
inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kLinkLeadingOut = "a symbolic link leading out of %v";

// A replaced setting or count: the warning comes first, then this.
inline constexpr std::string_view kDefaultingValue = "defaulting value to %v";
inline constexpr std::string_view kDefaultingValueQuoted = "defaulting value to `%v`";

// Reading the configuration.
inline constexpr std::string_view kReadingFile = "reading %v";
inline constexpr std::string_view kInvalidDelimiter = "invalid delimitter detected";
inline constexpr std::string_view kInvalidCompressionLevel =
    "invalid artwork-compression-level detected";
inline constexpr std::string_view kInvalidOutputDirectory = "invalid output-directory detected";
inline constexpr std::string_view kInvalidLayersDirectory = "invalid layers-directory detected";
inline constexpr std::string_view kPrefixWithSlash =
    "\"artwork.prefix\": a file name prefix cannot hold \"/\"";
inline constexpr std::string_view kConfigurationDone = "configuration done";

// Building the layer catalogue.
inline constexpr std::string_view kReadingDirectory = "reading %v directory";
inline constexpr std::string_view kUnableToList = "unable to list %v: %v";
inline constexpr std::string_view kInvalidWeight = "invalid weight \"%v\" of %v: %v";
inline constexpr std::string_view kLayersDetected = "%v layers and %v elements detected.";

// The run command: seed, count prompt and the checks on the count.
inline constexpr std::string_view kSeedNotInteger =
    "%v: \"%v\" is not an unsigned 64-bit integer (try --help)";
inline constexpr std::string_view kCountPrompt = "enter artworks count (maximum is %v): ";
inline constexpr std::string_view kMaximumCount = "maximum artworks count is %v";
inline constexpr std::string_view kUnableToReadCount = "unable to read count due to an err: %v";
inline constexpr std::string_view kUnableToDraw =
    "unable to draw from layer %v due to an error: %v";
inline constexpr std::string_view kWeightsNotPositive =
    "its weights must add up to a positive number within 64 bits";
inline constexpr std::string_view kOnlyDifferentArtworks =
    "only %v different artworks can be generated";

// Groups.
inline constexpr std::string_view kUnableToDrawGroups =
    "unable to draw the groups due to an error: %v";
inline constexpr std::string_view kGroupBeyondCapacity =
    "the group \"%v\" gives %v different artworks, fewer than its count of %v";
inline constexpr std::string_view kBelowGroupCounts =
    "%v artworks cannot hold the groups' counts, which add up to %v";
inline constexpr std::string_view kNotWithGroups = "%v cannot be used with groups yet";

// Trait rules.
inline constexpr std::string_view kUnableToFollowRules =
    "unable to follow the rules due to an error: %v";
inline constexpr std::string_view kMissedQuota =
    "the collection holds %v artworks with %v \"%v\", not the %v its quota asks for";
inline constexpr std::string_view kUnableToMeetQuotas =
    "unable to meet the quotas due to an error: %v";
inline constexpr std::string_view kRulesStalled =
    "rules on hidden layers turned down too many draws in a row";
inline constexpr std::string_view kKeptBreakingRules =
    "%v artworks already made break a rule (made before it was added?): they are kept, and no "
    "artwork is drawn twice";

// Banners around the rendering.
inline constexpr std::string_view kGifExportEnabled =
    "\xE2\x9A\x99\xEF\xB8\x8F  gif export enabled.";
inline constexpr std::string_view kJsonExportEnabled =
    "\xE2\x9A\x99\xEF\xB8\x8F  json export enabled.";
inline constexpr std::string_view kStartingEngine = "starting engine";
inline constexpr std::string_view kArtworksGenerated = "%v artworks generated successfully";
inline constexpr std::string_view kClosingBanner =
    "\nThanks for using this tool.\n"
    "Tessellor is a personal project of Varnholt: https://varnholt.dev\n"
    "No rights reserved: everything it generates is yours.\n"
    "\nHave a great day :)\n"
    "\n";

// Reading the documents of a collection and of the one-of-ones: why one is refused.
inline constexpr std::string_view kNotJsonDocument = "not a JSON document";
inline constexpr std::string_view kNotJsonObject = "not a JSON object";
inline constexpr std::string_view kMemberNotText = "\"%v\" is not a text";
inline constexpr std::string_view kMemberNotList = "\"%v\" is not a list";
inline constexpr std::string_view kAttributeNumber = "attribute %v";
inline constexpr std::string_view kNotAnObject = "%v is not an object";

// The memory settings (TESSELLOR_RENDER_MEMORY, TESSELLOR_LAYER_MEMORY).
inline constexpr std::string_view kUnableToUseMemorySetting =
    "unable to use %v=%v due to an error: %v";
inline constexpr std::string_view kMemorySettingRange =
    "expected a whole number of MiB from 1 to 17592186044415";

// The writers.
inline constexpr std::string_view kCanvasTooLarge =
    "canvas of %vx%v pixels is larger than the limit of %v pixels";
inline constexpr std::string_view kUnableToGetColour =
    "unable to get rgba color-value of %v due to an error: %v";
inline constexpr std::string_view kArtworkGenerated = "(%v) new artwork generated with dna: %v";
inline constexpr std::string_view kGifGenerated = "(%v) new gif generated with dna: %v";
inline constexpr std::string_view kUnableToPlaceOneOfOnes =
    "unable to place the one-of-ones due to an error: %v";
inline constexpr std::string_view kOneOfOnePlaced = "(%v) one-of-one %v placed with dna: %v";
inline constexpr std::string_view kOneOfOneGifPlaced =
    "(%v) one-of-one gif of %v placed with dna: %v";

}  // namespace tessellor
