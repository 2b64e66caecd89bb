// The check's texts: one row per finding (its id, the kind `check --json` gives scripts, its
// severity and its line for people), the parts some findings add to their line, and the
// report's headings. A "%v" stands for one argument, filled in left to right as in
// base/messages.hpp; texts the run prints too are that file's constants.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "base/messages.hpp"
#include "check/check.hpp"

namespace tessellor::check {

// Each enumerator's number is its row's position in kFindings, counted from 0, so Row turns an id
// into its kind, severity and text without a search. An id added in the middle needs its row at
// the same place in the table, or the build stops at the static_assert. Several ids can share one
// kind where a case needs another wording or severity, so scripts see fewer kinds than there are
// ids.
enum class FindingId {
  // The configuration.
  kConfigUnreadable,
  kUnknownKey,
  // Takes two arguments, the unread key and the suggested one, where kUnknownKey takes only the
  // first. Both report the kind "unknown-key", so a script need not care whether a suggestion was
  // found.
  kUnknownKeyNear,
  // The first argument is the warning as the run words it, set in quotes, and the second is the
  // value used in its place.
  kFallback,
  kWorkspace,
  kDecoded,
  kNoLayers,
  // The layers and their element files.
  kBadWeight,
  kLayerUnlistable,
  kInvisibleLayer,
  // Tells an opacity that was left out, and therefore counts as 0, from one configured too low to
  // draw anything (kInvisibleLayer). The effect and the kind are the same, only the cause named to
  // the reader differs.
  kInvisibleLayerUnset,
  kEmptyLayer,
  kUndrawableLayer,
  kHiddenFile,
  kFractionalWeight,
  // For a fraction whose whole number is 0, as when 0.4 is read as 0: the element can't be drawn
  // at all, which the plain kFractionalWeight line would not say.
  kFractionalWeightNeverDrawn,
  kNeverDrawn,
  // Takes the text that looks like a weight, the delimiter in force and the resulting name. With
  // the delimiter "#", a file red-5.png would be named "red-5" with weight 1, not "red" with
  // weight 5.
  kOtherDelimiter,
  kUndecodable,
  kGifNotPng,
  kSharedName,
  kSizeLarger,
  // Like kSizeLarger, takes the canvas as one argument already put together, whereas kWorkspace
  // takes width and height separately.
  kSizeSmaller,
  kOdds,
  // Shares the kind "odds" with kOdds and takes the same three arguments; only the closing note
  // about the identity differs.
  kOddsOutsideIdentity,
  // Animated elements and the timeline.
  kSkippedFolder,
  kAnimationRefused,
  kAnimatedElement,
  kTimeline,
  // With artworks of 7 s, a loop of 4 s plays once, gets 3 s into its second pass and is cut off
  // when the artwork restarts. A loop of 3.5 s would fit twice and not jump.
  kLoopJump,
  kGifExportAnimated,
  kVideoRefused,
  // A fact, not an error, because the MP4 is still made: a 501x500 canvas gives a 502x500 video,
  // padded by one column.
  kVideoPadded,
  // The count, the first artwork and the output folders.
  kZeroCount,
  kZeroCanvas,
  kFirstArtwork,
  kOutputNotFolder,
  kOutputNotCreatable,
  kFolderNotCreatable,
  // The last of four ids under "output-unusable". They separate a path that is no folder, folders
  // that can't be created and one that takes no files, while a script has a single kind to look
  // for.
  kFolderNotWritable,
  // One-of-ones.
  kOneOfOnesUnreadable,
  kOneOfOnesAtRandom,
  kOneOfOnesListed,
  kOneOfOnesUnplaceable,
  // The collection in the output folder.
  kCollectionBusy,
  kCollectionUnreadable,
  kOutputNotEmpty,
  // Has the same text as kOutputNotEmpty but is a fact instead of a warning. The wording stands in
  // both rows, so a change to one has to be made in the other.
  kOutputHeld,
  kCollectionProblem,
  kCollectionBreaksRules,
  kCollectionMissesQuota,
  kStaleJournalEntry,
  // The plural of kStaleJournalEntry: its verb and nouns change along with the edition list, so a
  // whole second text is used in place of a Noun.
  kStaleJournalEntries,
  kStaleRerenderEntries,
  kElementFilesInFuture,
  kConfigNewerThanStills,
  kCollectionStale,
  // What a run offers, the rules and the quotas.
  kCountOffered,
  kDifferentArtworks,
  kRulesUnfollowable,
  kRulesCapacity,
  kRuleOddsUnmoved,
  kRuleOdds,
  // For shifts that show only when the rules act together; kRuleOdds and kRuleOddsUnmoved each
  // speak of one rule.
  kRulesOdds,
  kRulesExclude,
  kQuotasUnmeetable,
  kQuotas,
  kQuotasCountUnmet,
  // Shares "quotas-count" with kQuotasCountUnmet, so the kind alone does not tell whether the
  // count fits the quotas; the severity does (fact or error).
  kQuotasCountMet,
  // Groups and parts.
  kGroupCapacity,
  // A group that gives 50 different artworks but has a count of 60 ends up here, with both numbers
  // in the line.
  kGroupCountUnmet,
  kGroupsRefused,
  kPartUnmatched,
  kHiddenGroupsAlike,
  // The publishing settings, as export reads them.
  kExportSettingWarning,
  // Has the same text and kind as kExportSettingWarning, with the severity raised to an error. It
  // must stay the last enumerator: RowsInOrder takes the number of rows expected from it, so an id
  // placed after it would escape the check and Row would read past the table.
  kExportSettingError,
};

// The views own no text, so kind and text must point at storage that lasts as long as the program,
// such as literals or the constants of base/messages.hpp. The number and order of the "%v" in text
// are a contract with the code that fills them.
struct FindingRow {
  FindingId id;
  std::string_view kind;
  Severity severity;
  std::string_view text;
};

using enum Severity;
using enum FindingId;

// Errors about an element file that a run never draws are reported as warnings: the run
// never opens the file. The problems of the collection reader (kCollectionProblem) are
// reported under "collection-" and the reader's own kind.
inline constexpr FindingRow kFindings[] = {
    {kConfigUnreadable, "config-unreadable", kError, kUnableToRead},
    {kUnknownKey, "unknown-key", kWarning,
     "key %v is not read by a run: it is skipped with its value"},
    {kUnknownKeyNear, "unknown-key", kWarning,
     "key %v is not read by a run: it is skipped with its value (did you mean %v?)"},
    {kFallback, "fallback", kWarning, "a run warns \"%v\" and uses %v instead"},
    {kWorkspace, "workspace", kFact,
     "%v layers and %v elements in %v, output to %v, delimiter %v, canvas %vx%v, gif export %v, "
     "json export %v"},
    {kDecoded, "decoded", kFact, "%v of %v element files decode"},
    {kNoLayers, "no-layers", kWarning, "no layers are configured: every artwork is blank"},

    {kBadWeight, "bad-weight", kError, "%v"},
    {kLayerUnlistable, "layer-unlistable", kError, "%v"},
    {kInvisibleLayer, "invisible-layer", kWarning,
     "layer %v has an opacity that draws nothing: every element is drawn fully transparent"},
    {kInvisibleLayerUnset, "invisible-layer", kWarning,
     "layer %v has no `opacity`, so it is 0: every element is drawn fully transparent"},
    {kEmptyLayer, "empty-layer", kWarning,
     "layer %v has no element files: a run offers 0 artworks"},
    {kUndrawableLayer, "undrawable-layer", kError, kUnableToDraw},
    {kHiddenFile, "hidden-file", kWarning, "hidden file: a run takes it as an element of layer %v"},
    {kFractionalWeight, "fractional-weight", kWarning,
     "weights are whole numbers: %v is read as %v"},
    {kFractionalWeightNeverDrawn, "fractional-weight", kWarning,
     "weights are whole numbers: %v is read as %v, so it is never drawn"},
    {kNeverDrawn, "never-drawn", kWarning, "weight %v: this element is never drawn"},
    {kOtherDelimiter, "other-delimiter", kWarning,
     "%v looks like a weight, but the delimiter is %v: the element is named %v with weight 1"},
    {kUndecodable, "undecodable", kError, "%v"},
    {kGifNotPng, "gif-not-png", kError, "%v (gif export takes PNG layers only)"},
    {kSharedName, "shared-name", kWarning, "%v elements are named %v: they count as one identity"},
    {kSizeLarger, "size-larger", kWarning,
     "%v pictures reach beyond the %v canvas: they are cropped"},
    {kSizeSmaller, "size-smaller", kWarning, "%v pictures do not cover the %v canvas"},
    {kOdds, "odds", kFact, "layer %v: %v of %v elements can be drawn"},
    {kOddsOutsideIdentity, "odds", kFact,
     "layer %v: %v of %v elements can be drawn (not part of the identity)"},

    {kSkippedFolder, "skipped-folder", kWarning,
     "not a frame folder (a frame folder holds only 0.png, 1.png, ...): no element of layer %v, "
     "skipped"},
    {kAnimationRefused, "animation-refused", kError, "%v"},
    {kAnimatedElement, "animated-element", kFact, "%v of %v frames, %v s a loop"},
    {kTimeline, "timeline", kFact,
     "the artworks last %v frames at %v fps (%v s, %v); the still is frame %v; formats %v, "
     "quality %v, repeat %v"},
    {kLoopJump, "loop-jump", kWarning,
     "its loop of %v s does not divide the artworks' %v s: it jumps where they start again"},
    {kGifExportAnimated, "gif-export-animated", kWarning,
     "gif export draws each element alone as a frame of its own: %v animated elements show their "
     "first frame there (a frame folder its 0.png, an APNG its default image; a GIF element is "
     "refused, as gif export takes PNG layers only); the animations are in animations/"},
    {kVideoRefused, "video-refused", kError, "%v"},
    {kVideoPadded, "video-padded", kFact,
     "the %v canvas has an odd side, which H.264 does not take: the MP4s are %v, padded by one "
     "%v of the background colour (black without one)"},

    {kZeroCount, "zero-count", kWarning,
     "a layer without elements makes the count a run offers 0: it makes nothing"},
    {kZeroCanvas, "zero-canvas", kError,
     "%v is 0 (unset, or its key misspelled): a run fails at its first artwork, which has no "
     "pixels"},
    {kFirstArtwork, "first-artwork", kError, "%v"},
    {kOutputNotFolder, "output-unusable", kError,
     "the output directory is not a folder: a run fails at its first artwork"},
    {kOutputNotCreatable, "output-unusable", kError,
     "the output directory cannot be created: a run fails at its first artwork"},
    {kFolderNotCreatable, "output-unusable", kError,
     "this folder cannot be created: a run fails at its first artwork"},
    {kFolderNotWritable, "output-unusable", kError,
     "no files can be written into this folder: a run fails at its first artwork"},

    {kOneOfOnesUnreadable, "one-of-ones", kError, "%v"},
    {kOneOfOnesAtRandom, "one-of-ones", kFact, "%v one-of-ones in %v, on editions drawn at random"},
    {kOneOfOnesListed, "one-of-ones", kFact, "%v one-of-ones in %v, on the editions listed"},
    {kOneOfOnesUnplaceable, "one-of-ones", kError, "%v"},

    {kCollectionBusy, "collection-busy", kError, "%v"},
    {kCollectionUnreadable, "collection-unreadable", kWarning, "%v"},
    {kOutputNotEmpty, "output-not-empty", kWarning,
     "holds %v of an earlier run (editions up to %v): %v; tessellor --continue extends the "
     "collection instead"},
    {kOutputHeld, "output-not-empty", kFact,
     "holds %v of an earlier run (editions up to %v): %v; tessellor --continue extends the "
     "collection instead"},
    {kCollectionProblem, "collection-", kWarning, "%v"},
    {kCollectionBreaksRules, "collection-breaks-rules", kWarning,
     "%v the rules (made before a rule was added?): tessellor --continue keeps them and never "
     "draws them again"},
    {kCollectionMissesQuota, "collection-quota", kError,
     "%v: export refuses the collection until it meets its quotas"},
    {kStaleJournalEntry, "collection-stale-journal", kWarning,
     "left by a reroll of an earlier collection: edition %v holds neither the artwork it "
     "replaced nor the new one; it is ignored, and the next tessellor reroll clears it"},
    {kStaleJournalEntries, "collection-stale-journal", kWarning,
     "left by a reroll of an earlier collection: editions %v hold neither the artworks it "
     "replaced nor the new ones; it is ignored, and the next tessellor reroll clears it"},
    {kStaleRerenderEntries, "collection-stale-journal", kWarning,
     "left by a rerender of an earlier collection: editions %v hold other artworks now; it is "
     "ignored, and the next tessellor rerender clears it"},
    {kElementFilesInFuture, "element-files-in-future", kWarning, "%v"},
    {kConfigNewerThanStills, "config-newer-than-stills", kWarning, "%v"},
    {kCollectionStale, "collection-stale", kWarning,
     "%v older than the element files they are drawn from: tessellor rerender redraws them "
     "(export refuses them until then)"},

    {kCountOffered, "maximum-count", kFact, "a run offers at most %v artworks"},
    {kDifferentArtworks, "different-artworks", kFact, "%v different artworks can be generated"},
    {kRulesUnfollowable, "rules", kError, "%v"},
    {kRulesCapacity, "rules-capacity", kFact,
     "%v different artworks can be generated under the rules"},
    {kRuleOddsUnmoved, "rule-odds", kFact, "it moves no trait's odds by more than a tenth"},
    {kRuleOdds, "rule-odds", kFact, "it moves the odds of %v by more than a tenth"},
    {kRulesOdds, "rules-odds", kFact,
     "together the rules move these odds by more than a tenth, no rule alone does"},
    {kRulesExclude, "rules-exclude", kWarning,
     "no artwork the rules allow has %v %v (configured %v): it is never drawn"},
    {kQuotasUnmeetable, "quotas", kError, "%v"},
    {kQuotas, "quotas", kFact, "a run under the quotas takes from %v to %v artworks"},
    {kQuotasCountUnmet, "quotas-count", kError, kUnableToMeetQuotas},
    {kQuotasCountMet, "quotas-count", kFact, "a run of %v meets every quota"},

    {kGroupCapacity, "group", kFact, "group %v gives %v different artworks%v"},
    {kGroupCountUnmet, "group-count-unmet", kError,
     "group %v gives %v different artworks, fewer than its count of %v"},
    {kGroupsRefused, "groups-refused", kError, "%v"},
    {kPartUnmatched, "part-unmatched", kWarning,
     "no element of %v is named %v: this file of the part %v is never drawn"},
    {kHiddenGroupsAlike, "hidden-groups-alike", kWarning,
     "the hidden groups %v and %v can give artworks with identical attributes: their documents "
     "do not tell them apart"},
    {kExportSettingWarning, "export-settings", kWarning, "%v: export refuses it"},
    {kExportSettingError, "export-settings", kError, "%v: export refuses it"},
};

// Every id has its row, at its own place.
inline constexpr bool RowsInOrder() {
  // The post-increment compares each row's id with the position before the step: the first row
  // must be 0, the second 1, and so on. A swapped, doubled or skipped row fails here.
  size_t i = 0;
  for (const FindingRow& row : kFindings) {
    if (static_cast<size_t>(row.id) != i++) return false;
  }
  // Rows missing at the end would pass the loop, since those present are in order; only the count
  // shows them. The "+ 1" turns the last id, counted from 0, into a number of rows.
  return i == static_cast<size_t>(kExportSettingError) + 1;
}
static_assert(RowsInOrder(), "kFindings holds one row per FindingId, in the enum's order");

// Does no range check: it relies on RowsInOrder, and on being given a named FindingId and not a
// number cast to one. The reference points into the constexpr table, so it stays valid throughout
// the program.
inline constexpr const FindingRow& Row(FindingId id) { return kFindings[static_cast<size_t>(id)]; }

// Parts of finding lines and of their details.
inline constexpr std::string_view kNeverDrawnNote = " (never drawn, so a run does not meet it)";
inline constexpr std::string_view kPictureSize = "%vx%v";
// Takes four arguments, size before position: 64, 32, 10 and 5 give "64x32 at 10,5".
inline constexpr std::string_view kPictureAt = "%vx%v at %v,%v";
inline constexpr std::string_view kFramesConfigured = "configured";
// Loops of 2 s and 3 s meet again after 6 s, so that length lets both end cleanly.
inline constexpr std::string_view kFramesLeastCommon =
    "by default: the least common multiple of the loops";
// Loops of 4 s and 7 s meet only after 28 s, which is past 10 s, so the length is 7 s; a longest
// loop of 12 s would be held to 10 s. Loops that don't divide the result jump, which kLoopJump
// reports.
inline constexpr std::string_view kFramesLongest =
    "by default: the longest loop, at most 10 s, as the loops meet only after 10 s";
inline constexpr std::string_view kFramesNoLoops = "by default: no element is animated";
// Has no "%v" and, like kRunOfCountReplaces, neither capital nor full stop, so it can stand as the
// clause between the colon and the semicolon of kOutputNotEmpty.
inline constexpr std::string_view kRunOfNReplaces =
    "a run of N artworks replaces editions 1 to N and leaves the later ones mixed in with the "
    "new ones";
inline constexpr std::string_view kRunOfCountReplaces =
    "a run of %v would replace editions 1 to %v";
// Begins with a space because it continues kRunOfCountReplaces: "a run of 10 would replace
// editions 1 to 10 and leave editions 11 to 20 mixed in with the new ones".
inline constexpr std::string_view kLeavesMixedIn = " and leave %v mixed in with the new ones";
inline constexpr std::string_view kEdition = "edition %v";
inline constexpr std::string_view kEditions = "editions %v to %v";
inline constexpr std::string_view kEditionBreaksRule = "edition %v breaks rules[%v]";
inline constexpr std::string_view kFileStale = "%v changed after the stills of %v, %v %v";
// Editions named on a changed file's line before "and N more".
inline constexpr size_t kStaleEditionsNamed = 20;
inline constexpr std::string_view kRuleOddsDetail = "%v %v: %v -> %v under the rules";
// The quota parts join into one line: the layer, a kQuotaName for each name, then one closing
// clause. An example is "Hat: crown exactly 5 (of 40 different artworks with it), the other
// elements share the rest by their weights". As kQuotaName ends in a comma and a space, one of the
// kQuotaRest texts has to follow.
inline constexpr std::string_view kQuotaLayer = "%v: ";
inline constexpr std::string_view kQuotaHiddenLayer = "%v (hidden): ";
inline constexpr std::string_view kQuotaName = "%v exactly %v (of %v different artworks with it), ";
inline constexpr std::string_view kQuotaRestDrawn =
    "the other elements share the rest by their weights";
inline constexpr std::string_view kQuotaRestNone = "no other element can be drawn";

// A count with its noun (and verb), singular for exactly one.
struct Noun {
  std::string_view one;
  std::string_view many;
};
inline constexpr Noun kArtworks = {"artwork", "artworks"};
// Carries its verb because "%v the rules" in kCollectionBreaksRules has none: "1 artwork breaks
// the rules", "3 artworks break the rules". kArtworksAre does the same for kCollectionStale. Zero
// takes the plural.
inline constexpr Noun kArtworksBreak = {"artwork breaks", "artworks break"};
inline constexpr Noun kArtworksAre = {"artwork is", "artworks are"};
inline constexpr Noun kTraits = {"trait", "traits"};
inline constexpr Noun kErrors = {"error", "errors"};
inline constexpr Noun kWarnings = {"warning", "warnings"};

// The text report: a heading per severity, then the verdict.
struct Heading {
  Severity severity;
  std::string_view text;
  std::string_view colour;
};
// Stands in the order the report prints its sections, which is also the order of Severity. The
// colours are the terminal's bright red, yellow and cyan.
inline constexpr std::array<Heading, 3> kHeadings = {{
    {kError, "Errors (a run would fail)", "\x1b[91m"},
    {kWarning, "Warnings (a run would succeed, probably not as meant)", "\x1b[93m"},
    {kFact, "Facts", "\x1b[96m"},
}};
// Resets the terminal's attributes; without it a heading's colour would run on into the findings
// below.
inline constexpr std::string_view kColourEnd = "\x1b[0m";
inline constexpr std::string_view kHeadingCount = "%v (%v)\n";
inline constexpr std::string_view kVerdictFail = "%v, %v: a run would fail.\n";
// Takes errors first and then warnings, like kVerdictFail, each as a count with its noun: "0
// errors, 1 warning: a run would succeed." Warnings alone don't turn the verdict.
inline constexpr std::string_view kVerdictSucceed = "%v, %v: a run would succeed.\n";

}  // namespace tessellor::check
