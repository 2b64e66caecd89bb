// `tessellor reroll`: replaces the named editions with new artworks drawn by the run's law
// (weights and trait rules), different from every other artwork of the collection, their
// pictures and documents written by the run's own renderer and metadata code.
#include <CLI/CLI.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/logger.hpp"
#include "base/messages.hpp"
#include "base/progress.hpp"
#include "collection/reroll_journal.hpp"
#include "commands/commands.hpp"
#include "commands/iterate.hpp"
#include "draw/groups.hpp"
#include "draw/quotas.hpp"
#include "draw/rules.hpp"
#include "draw/supply.hpp"
#include "run/metadata.hpp"
#include "run/plan.hpp"
#include "workspace/output_layout.hpp"

namespace tessellor::commands {
namespace {

constexpr const char* kDescription =
    "Replaces the editions of LIST with new artworks, drawn as the run draws them (element\n"
    "weights and trait rules) and different from every other artwork of the collection and\n"
    "from the ones replaced. Each keeps its edition number and file names. Under quotas the\n"
    "new artworks are drawn at once and hold what the quotas ask beyond the artworks kept,\n"
    "so every quota stays exact.\n"
    "\n"
    "Reads ./config.json and the layers as the run does, and the collection in the output\n"
    "folder (its documents in json/ say what every artwork is). Writes, for each edition\n"
    "of LIST only, its still, its GIF and both documents (json/, gif-json/) when the\n"
    "collection has them, in the run's shapes: each file aside and then renamed over the\n"
    "old one, the pictures first and the documents last. While an edition is being replaced\n"
    "<output>/.reroll-journal names it with the artwork replaced and the new one; an\n"
    "interrupted reroll leaves it behind, the collection is reported damaged at that\n"
    "edition, and rerolling it again mends it. An entry whose edition holds neither artwork\n"
    "(a run made the collection again) is ignored, named by check, and cleared by the next\n"
    "reroll.\n"
    "\n"
    "With --seed N the same collection and seed give the same files, except the \"date\" of\n"
    "the documents of the general shape (the time of writing).";

constexpr const char* kFooter =
    "A damaged collection (a missing or damaged file, two editions of one artwork) is\n"
    "refused before anything is written, except what the edition being replaced itself has:\n"
    "elements gone from the layers, documents that disagree, a repeated artwork. A\n"
    "one-of-one listed is left as it is, with a line saying so.\n"
    "\n"
    "Exit status: 0 done; 1 the collection is damaged, no different artwork is left to\n"
    "draw, the quotas cannot be kept, or a file could not be read or written; 2 bad\n"
    "arguments (LIST missing or not editions of the collection).\n"
    "\n"
    "Example:\n"
    "  tessellor reroll 3,17-20 --seed 42\n";

constexpr std::string_view kReroll = "(%v) reroll: new dna %v";
constexpr std::string_view kNothingLeft =
    "unable to reroll edition %v: every different artwork the layers and rules allow is in "
    "the collection already";
constexpr std::string_view kNothingLeftInGroup =
    "unable to reroll edition %v: every different artwork the group \"%v\" gives is in the "
    "collection already";
constexpr std::string_view kGroupUnknown =
    "unable to reroll edition %v: its document does not map onto the layers of a configured "
    "group, so the group to draw it in is unknown";
constexpr std::string_view kOneOfOneKept =
    "(%v) left as it is: a one-of-one is placed from its own file, not drawn";
constexpr std::string_view kNothingRerolled =
    "nothing to reroll: every edition listed is a one-of-one";
constexpr std::string_view kRerolling = "rerolling %v artworks";
constexpr std::string_view kRerolled = "%v artworks rerolled";
constexpr const char* kProgress = "rerolling";

struct RerollArguments {
  std::string editions;
  RunOptions options;  // its seed
};

// What the reroll replaces anyway, so it does not stand in its way: the listed editions'
// own faults (traits the layers no longer have, a dna or documents that disagree, an
// interrupted reroll) and a repeated artwork one of whose editions is listed.
bool ReplacedByReroll(const CollectionProblem& problem, const Collection& collection,
                      const EditionList& editions) {
  if (problem.kind == "duplicate") {
    for (const auto& [first, later] : collection.duplicates) {
      if (later == problem.edition && (editions.Contains(first) || editions.Contains(later))) {
        return true;
      }
    }
    return false;
  }
  const bool own = problem.kind == "unknown-trait" || problem.kind == "dna-mismatch" ||
                   problem.kind == "documents-disagree" || problem.kind == "interrupted-reroll" ||
                   problem.kind == "interrupted-rerender";
  return own && problem.edition != 0 && editions.Contains(problem.edition);
}

// The given seed's generator, else one seeded from the clock.
RandomGenerator RerollRandom(const RerollArguments& arguments) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return RandomGenerator(
      arguments.options.seed
          ? *arguments.options.seed
          : static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

int64_t NowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

int WriteRerolled(const Config& config, const Collection& collection,
                  std::vector<std::pair<DNA, uint64_t>> rerolled,
                  const std::map<uint64_t, std::string>& replaced);

// A grouped collection's reroll: each edition listed is drawn again in its own group, its
// group's traits weighted as the run draws them, never an artwork the collection holds.
int RerollInGroups(const IterationWorkspace& workspace, const EditionList& editions,
                   RandomGenerator& random) {
  const Config& config = workspace.config;
  const std::vector<CatalogueGroup>& groups = workspace.groups;
  if (Status refused = RefuseWithGroups(config); !refused.ok()) {
    Console.Error("%v", {refused.message()});
  }
  if (Status drawable = CheckGroups(groups); !drawable.ok()) {
    Console.Error("%v", {drawable.message()});
  }
  // Each group's own supply, every identity of the group in the collection taken (the
  // identities there name the group first).
  std::vector<Supply> supplies;
  for (const CatalogueGroup& group : groups) supplies.emplace_back(group.Traits);
  for (const CollectionArtwork& artwork : workspace.collection.artworks) {
    if (!artwork.group || artwork.identity.empty()) continue;
    supplies[*artwork.group].MarkTaken(TraitsIdentity(groups[*artwork.group], artwork.identity));
  }
  std::vector<std::pair<DNA, uint64_t>> rerolled;
  std::map<uint64_t, std::string> replaced;
  for (const CollectionArtwork& artwork : workspace.collection.artworks) {
    if (!editions.Contains(artwork.edition)) continue;
    if (!artwork.group) Console.Error(kGroupUnknown, {artwork.edition});
    std::optional<DNA> traits = supplies[*artwork.group].Draw(random);
    if (!traits) Console.Error(kNothingLeftInGroup, {artwork.edition, groups[*artwork.group].Name});
    DNA dna = CompleteGroupDNA(groups[*artwork.group], std::move(*traits));
    Console.Success(kReroll, {artwork.edition, dna.GetId()});
    rerolled.emplace_back(std::move(dna), artwork.edition);
    replaced.emplace(artwork.edition, artwork.identity);
  }
  return WriteRerolled(config, workspace.collection, std::move(rerolled), replaced);
}

int RunReroll(const RerollArguments& arguments) {
  IterationWorkspace workspace = ReadIterationWorkspace();
  const Config& config = workspace.config;
  const std::vector<Layer>& layers = workspace.layers;
  const Collection& collection = workspace.collection;
  const std::optional<EditionList> editions =
      ReadEditionList(arguments.editions, collection, "reroll");
  if (!editions) return 2;
  RefuseDamagedCollection(collection, "rerolled", [&](const CollectionProblem& problem) {
    return ReplacedByReroll(problem, collection, *editions);
  });
  if (!workspace.groups.empty()) {
    RandomGenerator random = RerollRandom(arguments);
    return RerollInGroups(workspace, *editions, random);
  }

  // The run's law: the same draw, the same rules, checked the same way.
  if (auto layer = FindUndrawableLayer(layers)) {
    Console.Error(kUnableToDraw, {*layer, kWeightsNotPositive});
  }
  Result<TraitRules> planned = PlanRules(config, layers);
  if (!planned.ok()) Console.Error("%v", {planned.message()});
  const TraitRules& rules = *planned;
  // Every artwork of the collection is taken, the ones replaced included, so each new one
  // differs from all of them.
  RuledSupply supply(layers, rules);
  for (const CollectionArtwork& artwork : collection.artworks) {
    if (!artwork.identity.empty() && !artwork.one_of_one) supply.MarkTaken(artwork.identity);
  }
  RandomGenerator random = RerollRandom(arguments);
  // Under quotas the replacements are drawn at once, as a run under quotas draws: they owe
  // the quotas what the artworks kept do not hold.
  Result<Quotas> quotas = PlanQuotas(config, layers);
  if (!quotas.ok()) Console.Error("%v", {quotas.message()});
  std::vector<const CollectionArtwork*> listed;
  std::vector<std::vector<size_t>> kept;
  std::vector<std::string> taken;
  for (const CollectionArtwork& artwork : collection.artworks) {
    if (!artwork.identity.empty() && !artwork.one_of_one) taken.push_back(artwork.identity);
    if (!editions->Contains(artwork.edition)) {
      if (!artwork.one_of_one && artwork.elements.size() == layers.size()) {
        kept.push_back(artwork.elements);
      }
    } else if (artwork.one_of_one) {
      Console.Warning(kOneOfOneKept, {artwork.edition});
    } else {
      listed.push_back(&artwork);
    }
  }
  std::vector<DNA> drawn_under_quotas;
  if (!quotas->Empty() && !listed.empty()) {
    if (Status counted = quotas->CountExisting(kept); !counted.ok()) {
      Console.Error(kUnableToMeetQuotas, {counted.message()});
    }
    if (Status fits = PlanQuotaCount(*quotas, listed.size(), 0); !fits.ok()) {
      Console.Error("%v", {fits.message()});
    }
    Result<std::vector<DNA>> run = quotas->DrawRun(listed.size(), taken, random);
    if (!run.ok()) Console.Error(kUnableToMeetQuotas, {run.message()});
    drawn_under_quotas = std::move(*run);
  }
  std::vector<std::pair<DNA, uint64_t>> rerolled;
  std::map<uint64_t, std::string> replaced;  // the identity each edition had
  for (size_t i = 0; i < listed.size(); ++i) {
    const CollectionArtwork& artwork = *listed[i];
    std::optional<DNA> dna;
    if (!drawn_under_quotas.empty()) {
      dna = std::move(drawn_under_quotas[i]);
    } else {
      Result<std::optional<DNA>> drawn = supply.Draw(random);
      if (!drawn.ok()) Console.Error(kUnableToFollowRules, {drawn.message()});
      if (!*drawn) Console.Error(kNothingLeft, {artwork.edition});
      dna = std::move(**drawn);
    }
    Console.Success(kReroll, {artwork.edition, dna->GetId()});
    rerolled.emplace_back(std::move(*dna), artwork.edition);
    replaced.emplace(artwork.edition, artwork.identity);
  }

  return WriteRerolled(config, collection, std::move(rerolled), replaced);
}

// Renders the new artworks in place of the editions they replace, each with its documents;
// `replaced` holds the identity each edition had.
int WriteRerolled(const Config& config, const Collection& collection,
                  std::vector<std::pair<DNA, uint64_t>> rerolled,
                  const std::map<uint64_t, std::string>& replaced) {
  if (rerolled.empty()) {
    Console.Success(kNothingRerolled);
    return 0;
  }
  const CollectionFolders folders = CollectionFolders::Open(collection, config);
  const uint64_t total = rerolled.size();
  Console.Loading(kRerolling, {total});
  ProgressLine progress(kProgress);
  progress.Show(0, total);
  uint64_t done = 0;
  RenderArtworks(
      config, std::move(rerolled),
      [&](const DNA& dna, int64_t index, const RenderedImage& still, const RenderedImage* gif,
          const std::vector<RenderedImage>& animations) {
        ExitOnRenderFailure(still);
        if (gif != nullptr) ExitOnRenderFailure(*gif);
        for (const RenderedImage& animation : animations) ExitOnRenderFailure(animation);
        const std::string edition = std::to_string(index + 1);
        const auto number = static_cast<uint64_t>(index + 1);
        if (Status s = WriteRerollJournal(*folders.root,
                                          {{number, replaced.at(number), dna.GetCleanString()}});
            !s.ok()) {
          Console.Error("%v", {s.message()});
        }
        ReplaceAnimations(folders, animations);
        if (gif != nullptr) ReplacePicture(*folders.gifs, *gif);
        ReplacePicture(*folders.images, still);
        const std::string document = kDocumentsFolder.FileName(config.Artwork.Prefix, edition);
        const int64_t written = NowSeconds();
        if (gif != nullptr && folders.gif_json) {
          ReplaceFile(
              *folders.gif_json, document,
              BuildArtworkMetaData(config, dna, gif->file_name, "image/gif", edition, written));
        }
        ReplaceFile(
            *folders.json, document,
            BuildArtworkMetaData(config, dna, still.file_name, "image/png", edition, written));
        if (Status s = RemoveRerollJournal(*folders.root); !s.ok()) {
          Console.Error("%v", {s.message()});
        }
        progress.Show(++done, total);
      });
  Console.Success(kRerolled, {total});
  return 0;
}

}  // namespace

Command AddRerollCommand(CLI::App& app) {
  auto arguments = std::make_shared<RerollArguments>();
  CLI::App* parser =
      app.add_subcommand("reroll", "replace the listed editions with new unique artworks");
  parser->description(kDescription);
  parser->footer(kFooter);
  parser->add_option("LIST", arguments->editions, "the editions to replace, like 3,17-20")
      ->required()
      ->type_name("");
  AddSeedOption(*parser, arguments->options);
  return {parser, [arguments] { return RunReroll(*arguments); }};
}

}  // namespace tessellor::commands
