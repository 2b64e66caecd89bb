// `tessellor export`: the command line of publishing; the work lives in export/.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <string>

#include "base/folder_lock.hpp"
#include "base/logger.hpp"
#include "base/progress.hpp"
#include "base/seed.hpp"
#include "collection/collection.hpp"
#include "collection/edition_list.hpp"
#include "collection/staleness.hpp"
#include "commands/commands.hpp"
#include "commands/startup.hpp"
#include "export/documents.hpp"
#include "export/writer.hpp"
#include "run/plan.hpp"
#include "workspace/catalogue.hpp"
#include "workspace/config.hpp"
#include "workspace/output_layout.hpp"

namespace tessellor::commands {
namespace {

// Takes an export from parsed arguments to a finished folder. AddExportCommand binds the options
// to one shared ExportArguments, and RunExport later works through it in stages: refuse
// contradictory arguments, read settings and layers, lock the folders, read and vet the
// collection, build and perhaps renumber the tokens, write to a staging area, then commit. The
// order matters, since each stage relies on the refusals before it and nothing is staged until
// they have all passed. Misused arguments return 2 through BadArgument, while other failures end
// the process through Console.Error.
constexpr const char* kDescription =
    "Writes a ready-to-upload copy of the collection in the output folder.\n"
    "\n"
    "Reads ./config.json and the layers as the run does, and the collection through the\n"
    "same reader as check and report: every edition from 1 on with its still, its document\n"
    "(metadata export must be on) and, with GIF export, its GIF; any problem, or two\n"
    "editions of one artwork, and nothing is written. Writes only the export folder\n"
    "(default <output>/export-<standard>/), built aside and put in place once complete:\n"
    "  erc721    images/<n>.png (or .gif with --image gif), with animations also\n"
    "            images/<n>.mp4 (or .webm), metadata/<n>.json and\n"
    "            metadata.json (every document in one array), <n> the edition. A document's\n"
    "            image is <base-uri>/<n>.png, so --base-uri is the address of the uploaded\n"
    "            images/ folder. Without a base URI (--base-uri, else Metadata.base_url) only\n"
    "            images/ is written. The upload: images/ first; export again with\n"
    "            --base-uri ipfs://<CID of images/>; then upload metadata/.\n"
    "  metaplex  assets/<i>.png (or .gif), assets/<i>.mp4 (or .webm) with animations, and\n"
    "            assets/<i>.json, <i> from 0 in edition order,\n"
    "            assets/collection.png (the --cover edition's still) and collection.json,\n"
    "            as Metaplex's Candy Machine tool reads them: upload with\n"
    "            sugar upload <folder>/assets. Symbol, fee, external URL and creators come\n"
    "            from Metadata.solana and are checked against the on-chain limits.\n"
    "With animation.formats holding mp4 or webm, each document's animation_url names the\n"
    "video (--animation: which; none: no video) and a Metaplex document lists both files\n"
    "with category video. A file over 300 MB, the most OpenSea takes, is refused.\n"
    "Pictures are copies, so a later run never changes an export (--link: hard links).\n"
    "The launch in one export (erc721): --car packs images/ into images.car first, writes\n"
    "the documents with image ipfs://<its root CID>/<n>.png, then packs metadata/ into\n"
    "metadata.car; upload both CAR files as they are. --provenance writes provenance.json:\n"
    "each token's picture's SHA-256 in token order and the SHA-256 of those digests joined.\n"
    "--shuffle numbers the tokens in a random order of the editions drawn from --seed, or\n"
    "from --seed-text TEXT (the first 8 bytes of the SHA-256 of TEXT, big-endian), else\n"
    "the clock (the seed is printed), the run's own files unchanged. export.json records\n"
    "the root CIDs, the seed (and its text) and edition -> token map, the provenance hash\n"
    "and the version; the same collection, options and seed export byte for byte the same.\n"
    "Artworks older than their element files (see tessellor rerender) are refused unless\n"
    "--allow-stale is given.\n"
    "The documents are shaped for the marketplaces, the run's own left as they are: traits\n"
    "whose value Metadata.omit_values lists (default [\"none\"]) are left out, the numeric\n"
    "traits of ./traits.json and the fixed Metadata.attributes are added, external_url is\n"
    "Metadata.external_url (else Metadata.solana.external_url), and --name keeps a\n"
    "one-of-one's own name unless --rename-one-of-ones is given.\n"
    "The folder may be absent, empty or an earlier export (it holds export.json); anything\n"
    "else is refused. A symbolic link at --out is followed, never replaced.\n";

// An out-of-date collection: how many, which, and the first changed file.
constexpr std::string_view kStale =
    "nothing exported: %v artworks are older than their element files (editions %v; %v changed "
    "after its still): run tessellor rerender first, or export them as they are with "
    "--allow-stale";

constexpr const char* kFooter =
    "Exit status: 0 exported; 1 the collection or the configuration is not fit to publish,\n"
    "or a file could not be read or written; 2 bad arguments.\n"
    "\n"
    "Example:\n"
    "  tessellor export --standard erc721                  # pictures first\n"
    "  tessellor export --standard erc721 --base-uri ipfs://bafy...  # then the documents\n"
    "  tessellor export --standard metaplex --name \"Creatures #{n}\" --cover 7\n"
    "  tessellor export --standard erc721 --car --provenance --shuffle --seed 7  # the launch\n";

// The command's texts. "%v" stands for one argument, filled in left to right.
constexpr std::string_view kBadArgument = "%v (try tessellor export --help)";
constexpr std::string_view kBaseUriMetaplex = "--base-uri applies to erc721 only";
constexpr std::string_view kCoverErc721 = "--cover applies to metaplex only";
constexpr std::string_view kNameWithoutNumber =
    "--name \"%v\" has no {n}: the token number keeps the names apart";
constexpr std::string_view kBadBaseUri =
    "--base-uri \"%v\" is not a URI such as ipfs://<CID of the images folder> (ipfs, ar, https "
    "or http, without a query, a fragment, quotes, angle brackets or spaces)";
constexpr std::string_view kEmptyOut = "--out names no folder";
constexpr std::string_view kCoverBeyond = "--cover %v: the collection holds editions 1 to %v";
constexpr std::string_view kReadingCollection = "reading the collection in %v";
// There is no slash after the placeholder, so the sentence reads right only when
// config.OutputDirectory brings its own trailing one. The next-step lines, which take the export
// folder, write the slash themselves.
constexpr std::string_view kNoArtworks =
    "nothing to export: no artworks in %vimages/; run tessellor first";
constexpr std::string_view kNoDocuments =
    "nothing to export: no documents in %vjson/ because metadata export is off; set "
    "\"Metadata.export\": true in config.json and run again";
constexpr std::string_view kRepeats = "the collection repeats artworks: %v";
constexpr std::string_view kNothingExported = "nothing exported: %v";
constexpr std::string_view kNoGifs =
    "--image gif: the collection in %v has no animations (gif.export is off)";
// Filled with option name, value, output folder, value again and the configured formats. For
// --image apng in a workspace that configures mp4 and webm, it opens with "--image apng" and
// closes with "(animation.formats: mp4, webm)".
constexpr std::string_view kNoAnimationFormat =
    "--%v %v: the collection in %v has no %v animations (animation.formats: %v)";
constexpr std::string_view kUnmatched =
    "editions %v: the documents do not match the layers, so their traits are written as the "
    "documents spell them";
constexpr std::string_view kExportedTokens = "%v tokens exported for %v to %v";
constexpr std::string_view kExportedPictures =
    "%v pictures exported for erc721 to %v, without documents (no base URI yet)";
// This and kLinked start with a space because they are appended to the success line already built,
// as is kCids.
constexpr std::string_view kCopied = " (%v files copied)";
constexpr std::string_view kLinked =
    " (%v files linked, %v copied; linked files follow later runs: export again after one)";
constexpr std::string_view kNextPictures =
    "next: upload %v/images/ first, then export again with --base-uri ipfs://<its CID>";
constexpr std::string_view kNextDocuments =
    "next: upload %v/metadata/ (its documents point at the pictures, e.g. %v)";
constexpr std::string_view kCarMetaplex =
    "--car applies to erc721 only (Metaplex's tool uploads assets/ itself)";
constexpr std::string_view kCarWithBaseUri =
    "--car sets the documents' base URI to the CID of images/: drop --base-uri";
constexpr std::string_view kSeedWithoutShuffle = "--seed applies to --shuffle only";
constexpr std::string_view kSeedTextWithoutShuffle = "--seed-text applies to --shuffle only";
constexpr std::string_view kTwoSeeds = "--seed and --seed-text each give the seed: keep one";
constexpr std::string_view kBadSeedText = "--seed-text must be a non-empty UTF-8 text";
// Takes the seed twice: once to report it, once inside the option to type for the same order. That
// also makes an order seeded from the clock repeatable.
constexpr std::string_view kShuffled = "shuffled with seed %v (--seed %v draws the same order)";
constexpr std::string_view kCids = " (images.car root %v, metadata.car root %v)";
constexpr std::string_view kProvenanceHash = "provenance hash %v in %v/provenance.json";
constexpr std::string_view kNextCar =
    "next: upload %v/images.car first, then %v/metadata.car (token URIs ipfs://%v/<n>.json)";
constexpr std::string_view kNextMetaplex =
    "next: upload with Metaplex's Candy Machine tool: sugar upload %v/assets";

// Editions named in a warning before the rest are only counted.
constexpr size_t kEditionsNamed = 10;
constexpr std::string_view kSettingsRefused =
    "nothing exported: %v problems with the settings (above); tessellor check --export names "
    "them too";

// The values the parser writes into. A default here cannot be told apart from the same value typed
// by the user, so where that difference matters RunExport asks the parser how often the option was
// given.
struct ExportArguments {
  std::string standard;
  // Empty both when the option is absent and when it is given as an empty string; RunExport
  // separates the two with parser.count.
  std::string base_uri;
  std::string out;
  std::string image = "png";
  std::string animation;  // empty: the collection's MP4, else its WebM, else none
  std::string name;
  bool rename_one_of_ones = false;
  // Editions count from 1. The parser enforces the lower bound; the upper one is known only after
  // the collection has been read.
  uint64_t cover = 1;
  bool link = false;
  bool allow_stale = false;
  bool car = false;
  bool provenance = false;
  bool shuffle = false;
  // Optional so that seed 0 stays a real choice, distinct from no seed at all.
  std::optional<uint64_t> seed;
  std::optional<std::string> seed_text;
};

// Returns the status instead of ending the process, so callers must return its result at once. It
// prints through Console.Warning because Console.Error would not come back to deliver the 2.
int BadArgument(std::string_view text) {
  Console.Warning(kBadArgument, {text});
  return 2;
}

// Ends the export when the settings have problems: all of them are named, not the first
// alone, so one round of fixing clears them.
void RefuseOnProblems(const std::vector<std::string>& problems) {
  // Returning normally is the only sign of success: with one or more problems, control never gets
  // back to the caller.
  if (problems.empty()) return;
  // A lone problem is itself the final error, so no summary follows it. Three problems give three
  // warnings and then one error that counts them.
  if (problems.size() == 1) Console.Error("%v", {problems.front()});
  for (const std::string& problem : problems) Console.Warning("%v", {problem});
  Console.Error(kSettingsRefused, {problems.size()});
}

// SIGINT and SIGTERM held back while the finished export is swapped in and announced: an
// interruption then can no longer undo it, so one that came meanwhile is dropped rather
// than turned into a failure.
class InterruptionsHeld {
 public:
  // Blocks both signals and remembers the mask that was in force. The mask belongs to the calling
  // thread, so the object has to be destroyed on the thread that created it.
  InterruptionsHeld() {
    sigemptyset(&held_);
    sigaddset(&held_, SIGINT);
    sigaddset(&held_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &held_, &previous_);
  }
  // Collects what arrived in the meantime before restoring the mask. In the other order, a pending
  // SIGINT would be delivered the moment it was unblocked, and the finished export would look like
  // a failure.
  ~InterruptionsHeld() {
    // A zero timeout, not a time of day: sigtimedwait polls and returns at once when nothing is
    // pending.
    const timespec now{};
    // Each successful call takes one pending signal and returns its positive number; -1 ends the
    // loop. If both SIGINT and SIGTERM came, two rounds clear them.
    while (sigtimedwait(&held_, nullptr, &now) > 0) {
    }
    // Puts back the earlier mask instead of simply unblocking the two signals, so one that was
    // already blocked beforehand stays blocked.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  // A copy would drain the signals and restore the mask a second time, possibly while the original
  // is still meant to hold them.
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

 private:
  // One set serves both ends: the signals to block and the signals to collect before unblocking.
  sigset_t held_{};
  sigset_t previous_{};
};

// Runs the whole export and returns 0 or, for misused arguments, 2; the other failures leave
// through Console.Error. The parser is passed along because several rules depend on whether an
// option was typed, which the argument values alone cannot tell.
int RunExport(const ExportArguments& arguments, const CLI::App& parser) {
  ExportPlan plan;
  // Whatever is not erc721 becomes Metaplex. That holds because the parser requires the option and
  // accepts just these two names; a third standard would need a branch here as well.
  plan.standard =
      arguments.standard == "erc721" ? ExportStandard::kErc721 : ExportStandard::kMetaplex;
  plan.image = arguments.image == "gif"    ? ExportImage::kGif
               : arguments.image == "apng" ? ExportImage::kApng
                                           : ExportImage::kPng;
  plan.cover = arguments.cover;
  plan.link = arguments.link;
  plan.car = arguments.car;
  plan.provenance = arguments.provenance;
  const bool erc721 = plan.standard == ExportStandard::kErc721;
  // Counts occurrences instead of testing for an empty string, so --base-uri "" is treated as
  // given and has to pass IsBaseUri like any other value.
  const bool base_uri_given = parser.count("--base-uri") > 0;
  // The argument rules from here to the reading of the configuration touch no file and take no
  // lock, so a contradictory command line fails quickly and leaves nothing behind.
  if (plan.car && !erc721) return BadArgument(kCarMetaplex);
  if (plan.car && base_uri_given) return BadArgument(kCarWithBaseUri);
  // Tested before the --shuffle rules: with both seeds and no --shuffle, the user hears about the
  // two seeds first.
  if (arguments.seed && arguments.seed_text) return BadArgument(kTwoSeeds);
  if (arguments.seed && !arguments.shuffle) return BadArgument(kSeedWithoutShuffle);
  if (arguments.seed_text && !arguments.shuffle) return BadArgument(kSeedTextWithoutShuffle);
  if (arguments.seed_text && (arguments.seed_text->empty() || !IsUtf8(*arguments.seed_text))) {
    return BadArgument(kBadSeedText);
  }
  if (base_uri_given && !erc721) return BadArgument(kBaseUriMetaplex);
  if (base_uri_given && !IsBaseUri(arguments.base_uri)) {
    return BadArgument(FormatMessage(kBadBaseUri, {arguments.base_uri}));
  }
  // Asks for the count because cover defaults to 1; testing the value would miss an explicit
  // --cover 1 or refuse every erc721 export.
  if (parser.count("--cover") > 0 && erc721) return BadArgument(kCoverErc721);
  // An absent --name skips the pattern test and leaves the string empty, which is then handed to
  // MakeTokens as it is.
  if (parser.count("--name") > 0 && !IsNamePattern(arguments.name)) {
    return BadArgument(FormatMessage(kNameWithoutNumber, {arguments.name}));
  }
  if (parser.count("--out") > 0 && arguments.out.empty()) return BadArgument(kEmptyOut);

  const Config config = ReadConfig();
  // A null pointer means the option was not given, which lets the settings functions tell that
  // from a given value.
  const std::string* given_base_uri = base_uri_given ? &arguments.base_uri : nullptr;
  // With --car the documents point at the images CAR's root: the configured base URI, a
  // placeholder or not, is not used.
  const std::string car_root;
  // Settings are judged before any lock is taken or the collection read, so a problem with the
  // configuration shows up without that wait.
  RefuseOnProblems(erc721 ? Erc721SettingsProblems(config, plan.car ? &car_root : given_base_uri)
                          : MetaplexSettingsProblems(config));
  if (erc721) plan.erc721 = ReadErc721Settings(config, given_base_uri);
  const std::vector<Layer> layers = ReadLayers(config);
  // Held until the function returns, covering both the reading of the collection and the copying
  // of its files. Other commands that lock this folder therefore cannot change the stills between
  // the two.
  const FolderLock lock = LockFolderOrEnd(config.OutputDirectory, LockMode::kExclusive);
  std::string out =
      arguments.out.empty() ? DefaultExportFolder(config, plan.standard) : arguments.out;
  // The destination is guarded through the folder holding it: a file inside it would be
  // uploaded with it. Only once held is what it holds looked at: another export may be
  // replacing it until then.
  const Result<Destination> place = CheckDestination(config, out, /*look_inside=*/false);
  // This first check serves to find the parent folder to lock, and stops at once if the
  // destination is already unacceptable.
  if (!place.ok()) Console.Error("%v", {place.message()});
  // Declared outside the branch so that a lock taken there lasts to the end of the function;
  // inside the braces it would be released before anything was written.
  FolderLock destination_lock;
  // The default destination lies directly in the output folder, which is already locked, so no
  // second lock is asked for. With --out naming a folder elsewhere, its parent gets a lock of its
  // own.
  if (!lock.Covers(place->parent)) {
    destination_lock = LockFolderOrEnd(place->parent, LockMode::kExclusive);
  }
  // The same check again, now looking inside the folder, since the lock keeps other exports from
  // replacing it. This second result, not the first, is the one the staging uses.
  const Result<Destination> destination = CheckDestination(config, out);
  if (!destination.ok()) Console.Error("%v", {destination.message()});
  out = destination->shown;

  Console.Loading(kReadingCollection, {config.OutputDirectory});
  Result<Collection> read = ReadCollection(config, layers);
  if (!read.ok()) Console.Error("%v", {read.message()});
  const Collection& collection = *read;
  // Repeated artworks get their own warning first because the error after it ends the process.
  // Problems are tested before emptiness, so a collection that has both is reported by its
  // problems.
  if (!collection.problems.empty()) {
    if (!collection.duplicates.empty()) {
      Console.Warning(kRepeats, {DescribeDuplicates(collection)});
    }
    Console.Error(kNothingExported, {SummariseProblems(collection)});
  }
  if (collection.empty()) Console.Error(kNoArtworks, {config.OutputDirectory});
  std::vector<std::string> future;
  // With --allow-stale the comparison is skipped altogether. `future` then stays empty, and the
  // warning about files dated in the future is not printed either.
  if (!arguments.allow_stale) {
    const std::vector<StaleArtwork> stale = FindStaleArtworks(collection, layers, &future);
    if (!stale.empty()) {
      std::vector<uint64_t> editions;
      for (const StaleArtwork& artwork : stale) editions.push_back(artwork.edition);
      // The result is in ascending order of edition, so the file named is the one that outdated
      // the lowest stale edition. The list of editions is cut short after kEditionsNamed.
      Console.Error(kStale, {stale.size(), NameEditions(editions, kEditionsNamed),
                             stale.front().changed_file});
    }
  }
  // Reached only when no artwork was found stale, since the error above does not return. Files
  // dated in the future count as modified when the artwork was drawn, so here they only raise a
  // warning.
  if (!future.empty()) Console.Warning("%v", {DescribeFutureFiles(future)});
  // Even one missed quota refuses the export, and only the first is described. --allow-stale has
  // no say in this.
  if (const std::vector<MissedQuota> missed = FindMissedQuotas(config, layers, collection);
      !missed.empty()) {
    Console.Error(kNothingExported, {DescribeMissedQuota(missed.front())});
  }
  // A newer config.json is a warning, not a refusal: its modification time alone does not show
  // whether the change affects the pictures.
  if (const std::optional<std::string> newer = ConfigNewerThanStills(collection)) {
    Console.Warning("%v", {*newer});
  }
  if (!collection.has_documents) Console.Error(kNoDocuments, {config.OutputDirectory});
  // Has to wait until the collection is read. It still returns 2, as the fault is in the argument;
  // the locks are released on the way out.
  if (plan.cover > collection.highest_edition()) {
    return BadArgument(FormatMessage(kCoverBeyond, {plan.cover, collection.highest_edition()}));
  }
  // The animations the collection has, and the file each token's animation_url names.
  const std::vector<std::string> formats =
      config.Animation ? config.Animation->Formats : std::vector<std::string>();
  // Only for the error texts: formats gif and mp4 become "gif, mp4", and an empty list reads
  // "none".
  std::string listed;
  for (const std::string& format : formats) listed += (listed.empty() ? "" : ", ") + format;
  if (listed.empty()) listed = "none";
  const auto configured = [&formats](std::string_view name) {
    return std::find(formats.begin(), formats.end(), name) != formats.end();
  };
  // GIFs can come from two places, gif export or the animation formats, so the refusal needs both
  // to be missing. APNG below has just the one source.
  if (plan.image == ExportImage::kGif && !collection.has_gifs && !configured("gif")) {
    Console.Error(kNoGifs, {config.OutputDirectory});
  }
  if (plan.image == ExportImage::kApng && !configured("apng")) {
    Console.Error(kNoAnimationFormat, {"image", "apng", config.OutputDirectory, "apng", listed});
  }
  std::string animation = arguments.animation;
  // Without --animation, MP4 wins over WebM whatever their order in the configuration. With
  // neither configured the string stays empty, the block below is skipped and no video is planned.
  if (animation.empty()) animation = configured("mp4") ? "mp4" : configured("webm") ? "webm" : "";
  if (!animation.empty() && animation != "none") {
    // An automatic choice passes by construction; this catches a format the user named that the
    // workspace does not configure.
    if (!configured(animation)) {
      Console.Error(kNoAnimationFormat,
                    {"animation", animation, config.OutputDirectory, animation, listed});
    }
    plan.animation = FindAnimationFormat(animation);
    // The position within the configured list. For formats gif, webm and the choice webm it is 1.
    // The search cannot run off the end, because an unconfigured format was refused just above.
    plan.animation_index =
        static_cast<size_t>(std::find(formats.begin(), formats.end(), animation) - formats.begin());
  }

  TokenList tokens =
      MakeTokens(config, layers, collection, arguments.name, arguments.rename_one_of_ones);
  Result<ElementAttributes> element_attributes = ReadElementAttributes(kElementTraitsFile);
  if (!element_attributes.ok()) Console.Error("%v", {element_attributes.message()});
  // Added before any renumbering, while the tokens are still as MakeTokens returned them.
  AddElementAttributes(tokens.tokens, *element_attributes);
  // Only a warning: these tokens stay in the export, with their traits as the documents spell
  // them.
  if (!tokens.unmatched.empty())
    Console.Warning(kUnmatched, {NameEditions(tokens.unmatched, kEditionsNamed)});
  if (arguments.shuffle) {
    plan.shuffled = true;
    plan.seed_text = arguments.seed_text;
    // An explicit seed comes first, then the text, then the clock. Giving both seeds was refused
    // earlier, so the order of the first two never hides a choice. Whichever applies is kept in
    // the plan and printed.
    plan.seed =
        arguments.seed ? *arguments.seed
        : arguments.seed_text
            ? SeedOfText(*arguments.seed_text)
            : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // Must be filled before the next line, which draws the numbers from this list; RenumberTokens
    // then applies them to the same tokens.
    for (const Token& token : tokens.tokens) plan.editions.push_back(token.edition);
    plan.numbers = ShuffledNumbers(plan.editions, plan.seed);
    RenumberTokens(tokens.tokens, plan.numbers, arguments.name);
    TimestampedLine(FormatMessage(kShuffled, {plan.seed, plan.seed}));
  }
  // Checked after the shuffle because renumbering is given the name pattern too: the names tested
  // have to be those that will be written.
  if (!erc721) RefuseOnProblems(MetaplexNameProblems(config, tokens.tokens));

  // The first step that prepares output. Every refusal about arguments, settings, collection and
  // names comes before it, so those paths have nothing to clean up.
  Result<StagedExport> staged = StagedExport::Begin(*destination);
  if (!staged.ok()) Console.Error("%v", {staged.message()});
  ProgressLine progress("exporting files");
  PlacedCounts counts;
  const Status written = staged->Write(
      config, collection, tokens.tokens, plan,
      [&progress](uint64_t done, uint64_t total) { progress.Show(done, total); }, counts);
  if (!written.ok()) {
    // Has to precede Console.Error, which does not return; after it there would be no chance to
    // discard the staged files.
    staged->Abandon();
    Console.Error("%v", {written.message()});
  }

  // From here an interruption no longer stops the command. The long writing phase above is left
  // outside, so Ctrl-C still works during it.
  const InterruptionsHeld held;
  if (Status committed = staged->Commit(); !committed.ok()) {
    staged->Abandon();
    Console.Error("%v", {committed.message()});
  }
  // Metaplex exports always carry documents. For erc721 they need a picture address, either from
  // --car or from a base URI; with neither, only pictures were written and the closing lines must
  // say so.
  const bool documents = !erc721 || plan.car || !plan.erc721.base_uri.empty();
  std::string line =
      documents
          ? FormatMessage(kExportedTokens, {tokens.tokens.size(), StandardName(plan.standard), out})
          : FormatMessage(kExportedPictures, {tokens.tokens.size(), out});
  line += plan.link ? FormatMessage(kLinked, {counts.linked, counts.copied})
                    : FormatMessage(kCopied, {counts.copied});
  if (plan.car) line += FormatMessage(kCids, {counts.images_cid, counts.metadata_cid});
  Console.Success("%v", {line});
  if (plan.provenance) TimestampedLine(FormatMessage(kProvenanceHash, {counts.provenance, out}));
  if (!erc721) {
    TimestampedLine(FormatMessage(kNextMetaplex, {out}));
  } else if (plan.car) {
    TimestampedLine(FormatMessage(kNextCar, {out, out, counts.metadata_cid}));
  } else if (!documents) {
    TimestampedLine(FormatMessage(kNextPictures, {out}));
  } else {
    // Shows one real image address as a sample. Taking the first token relies on an empty
    // collection having been refused earlier.
    TimestampedLine(FormatMessage(
        kNextDocuments, {out, Erc721ImageUri(plan.erc721, tokens.tokens.front(), plan.image)}));
  }
  // Left for last, after the export is in place and announced. Signals are still blocked at this
  // point, because `held` lives until the return.
  staged->RemoveReplaced();
  return 0;
}

}  // namespace

// The parser keeps references to the fields of `arguments`, and the returned closure shares
// ownership of the struct, so the Command has to be kept at least until parsing is over. The
// closure also holds the plain parser pointer, which is valid only as long as `app` exists.
Command AddExportCommand(CLI::App& app) {
  auto arguments = std::make_shared<ExportArguments>();
  CLI::App* parser = app.add_subcommand("export", "a ready-to-upload copy of the collection");
  parser->description(kDescription);
  parser->footer(kFooter);
  parser->add_option("--standard", arguments->standard, "erc721 or metaplex")
      ->required()
      ->check(CLI::IsMember({"erc721", "metaplex"}));
  parser->add_option("--base-uri", arguments->base_uri,
                     "erc721: the address of the uploaded images/ folder, e.g. ipfs://<CID>; "
                     "default Metadata.base_url; none: only images/ is written");
  parser->add_option("--out", arguments->out,
                     "destination folder; default <output>/export-<standard>");
  parser
      ->add_option("--image", arguments->image,
                   "the token's picture: png (the still, default), gif (the animated GIF, "
                   "else gif export's) or apng (the animated PNG, placed as <n>.png)")
      ->check(CLI::IsMember({"png", "gif", "apng"}));
  parser
      ->add_option("--animation", arguments->animation,
                   "the token's animation_url, placed beside its picture: mp4 or webm; default "
                   "the collection's MP4, else its WebM; none: no animation file")
      ->check(CLI::IsMember({"mp4", "webm", "none"}));
  parser->add_option("--name", arguments->name,
                     "token names, {n} standing for the edition, e.g. \"Creatures #{n}\"; "
                     "default the documents' names");
  // Disabling the override on this and the other flags makes CLI11 refuse a value attached with an
  // equals sign, such as --link=false; a flag is either present or absent.
  parser
      ->add_flag("--rename-one-of-ones", arguments->rename_one_of_ones,
                 "--name renames the one-of-ones too (default: they keep their own names)")
      ->disable_flag_override();
  parser
      ->add_option("--cover", arguments->cover,
                   "metaplex: the edition whose still is collection.png (default 1)")
      ->check(CLI::Range(uint64_t{1}, std::numeric_limits<uint64_t>::max()));
  parser
      ->add_flag("--link", arguments->link,
                 "hard-link the pictures to the run's files instead of copying them")
      ->disable_flag_override();
  parser
      ->add_flag("--allow-stale", arguments->allow_stale,
                 "export artworks older than their element files as they are (no rerender)")
      ->disable_flag_override();
  parser
      ->add_flag("--car", arguments->car,
                 "erc721: also images.car and metadata.car, the documents pointing at "
                 "ipfs://<CID of images.car>; refuses --base-uri")
      ->disable_flag_override();
  parser
      ->add_flag("--provenance", arguments->provenance,
                 "also provenance.json: each token's picture's SHA-256 and the hash over them")
      ->disable_flag_override();
  parser
      ->add_flag("--shuffle", arguments->shuffle,
                 "token numbers drawn as a random order of the editions (export.json maps them)")
      ->disable_flag_override();
  AddSeedOption(*parser, arguments->seed,
                "--shuffle: the order's seed, to draw it again; default from the clock");
  // The parser accepts whatever text it is given; emptiness and UTF-8 are tested in RunExport.
  parser
      ->add_option("--seed-text", arguments->seed_text,
                   "--shuffle: the order's seed from a public text (a block hash): the first "
                   "8 bytes of its SHA-256, big-endian")
      ->type_name("TEXT");
  return Command{parser, [arguments, parser] { return RunExport(*arguments, *parser); }};
}

}  // namespace tessellor::commands
