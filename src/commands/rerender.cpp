// `tessellor rerender`: redraws the pictures of the artworks whose element files changed
// since they were written, or of the editions named, keeping every identity, edition and
// document as it is. The pictures come from the run's own renderer and pipeline.
#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/logger.hpp"
#include "base/progress.hpp"
#include "collection/reroll_journal.hpp"
#include "collection/staleness.hpp"
#include "commands/commands.hpp"
#include "commands/iterate.hpp"
#include "draw/groups.hpp"

namespace tessellor::commands {
namespace {

constexpr const char* kDescription =
    "Redraws the stills (and the GIFs, when the collection has them) of the artworks whose\n"
    "element files changed since they were written, with the run's own renderer: the\n"
    "pictures are the bytes a run would write for the same artworks. Identities, editions,\n"
    "documents and their dna stay as they are.\n"
    "\n"
    "Reads ./config.json and the layers as the run does, and the collection in the output\n"
    "folder: its documents (json/) say which element of every layer each artwork is drawn\n"
    "from. Writes only the pictures it redraws, in images/ and gifs/, each aside and then\n"
    "renamed over the old one, the GIF before the still.\n"
    "\n"
    "Which artworks: without options, those with an element file modified (mtime) after\n"
    "their still. A file put back with an older time, or a change in config.json (opacity,\n"
    "canvas, background), is not seen: name the editions, or use --all.\n"
    "\n"
    "While editions named or --all are redrawn, <output>/.rerender-journal names them; an\n"
    "interrupted rerender leaves it behind, check and export report those editions, and\n"
    "the next tessellor rerender redraws them first.";

constexpr const char* kFooter =
    "An artwork whose document names an element the layers no longer have (a file removed\n"
    "or renamed) is listed and skipped; the others are redrawn, and the exit status is 1.\n"
    "A damaged collection (a missing or damaged file, two editions of one artwork) is\n"
    "refused before anything is written. One-of-ones are left as they are.\n"
    "\n"
    "Exit status: 0 done, or nothing to redraw; 1 the collection is damaged, an artwork\n"
    "was skipped, or a file could not be read or written; 2 bad arguments.\n"
    "\n"
    "Example:\n"
    "  tessellor rerender --edition 3,17-20\n";

constexpr std::string_view kRedrawChanged = "(%v) redraw: %v changed";
constexpr std::string_view kRedrawForced = "(%v) redraw: forced";
constexpr std::string_view kRedrawResumed = "(%v) redraw: an interrupted rerender left it";
constexpr std::string_view kSkipped = "(%v) skipped: %v";
constexpr std::string_view kOneOfOneKept =
    "(%v) left as it is: a one-of-one, placed from its own file rather than drawn";
constexpr std::string_view kAmbiguous =
    "layer \"%v\" has %v element files named \"%v\" that the draw can pick, and the document "
    "does not say which one the artwork was drawn from";
constexpr std::string_view kNothingToRedraw =
    "nothing to redraw: no still is older than its element files";
constexpr std::string_view kRedrawing = "redrawing %v artworks";
constexpr std::string_view kRedrawn = "%v artworks redrawn";
constexpr std::string_view kSomeSkipped = "%v artworks skipped, listed above";
constexpr const char* kProgress = "redrawing";

struct RerenderArguments {
  std::string editions;
  bool all = false;
};

// The element each layer of `artwork` was drawn from. A document names an element by its
// name; when several files of a layer bear it and the draw can pick more than one of them,
// which one was drawn is unknown. One that the draw can pick wins over namesakes of
// weight 0 or below, which a run never draws.
Result<std::vector<size_t>> DrawnElements(const std::vector<Layer>& layers,
                                          const std::vector<std::vector<int64_t>>& weights,
                                          const CollectionArtwork& artwork) {
  std::vector<size_t> drawn = artwork.elements;
  for (size_t l = 0; l < layers.size(); ++l) {
    const std::vector<Element>& elements = layers[l].Elements;
    const std::string& name = elements[drawn[l]].Name;
    size_t drawable = 0;
    for (size_t e = 0; e < elements.size(); ++e) {
      if (elements[e].Name != name || e >= weights[l].size() || weights[l][e] <= 0) continue;
      if (drawable++ == 0) drawn[l] = e;
    }
    if (drawable > 1) {
      return Status::Error(FormatMessage(kAmbiguous, {layers[l].Name, drawable, name}));
    }
  }
  return drawn;
}

int RunRerender(const RerenderArguments& arguments, bool editions_given) {
  IterationWorkspace workspace = ReadIterationWorkspace();
  const Collection& collection = workspace.collection;
  const std::vector<Layer>& layers = workspace.layers;
  std::optional<EditionList> named;
  if (editions_given) {
    named = ReadEditionList(arguments.editions, collection, "rerender");
    if (!named) return 2;
  }
  // An artwork whose traits no longer map onto the layers is skipped on its own, and one an
  // interrupted rerender left half redrawn is redrawn; anything else wrong refuses the
  // whole collection.
  RefuseDamagedCollection(collection, "redrawn", [](const CollectionProblem& problem) {
    return problem.kind == "unknown-trait" ||
           (problem.kind == "interrupted-rerender" && problem.edition != 0);
  });
  std::unordered_map<uint64_t, const CollectionProblem*> unmapped;
  std::set<uint64_t> resumed;
  for (const CollectionProblem& problem : collection.problems) {
    if (problem.kind == "unknown-trait") unmapped.emplace(problem.edition, &problem);
    if (problem.kind == "interrupted-rerender") resumed.insert(problem.edition);
  }
  std::unordered_map<uint64_t, StaleArtwork> stale;
  if (!named && !arguments.all) {
    std::vector<std::string> future;
    for (StaleArtwork& artwork : workspace.groups.empty()
                                     ? FindStaleArtworks(collection, layers, &future)
                                     : FindStaleArtworks(collection, workspace.groups, &future)) {
      stale.emplace(artwork.edition, std::move(artwork));
    }
    if (!future.empty()) Console.Warning("%v", {DescribeFutureFiles(future)});
  }
  std::vector<std::vector<int64_t>> weights;
  for (const Layer& layer : layers) weights.push_back(EffectiveWeights(layer));
  // A grouped artwork is drawn from its group's traits, with its group's weights.
  std::vector<std::vector<std::vector<int64_t>>> group_weights;
  for (const CatalogueGroup& group : workspace.groups) {
    group_weights.emplace_back();
    for (const Layer& layer : group.Traits) group_weights.back().push_back(EffectiveWeights(layer));
  }

  // What is redrawn and why, or skipped and why, one line each in edition order.
  std::vector<std::pair<DNA, uint64_t>> redraw;
  // The forced ones, named in the journal while they are redrawn: their pictures are not
  // known to be whole again until the last is written.
  std::vector<RerollJournalEntry> journal;
  uint64_t skipped = 0;
  for (const CollectionArtwork& artwork : collection.artworks) {
    const uint64_t edition = artwork.edition;
    const auto stale_at = stale.find(edition);
    const bool resuming = resumed.count(edition) != 0;
    const bool forced = arguments.all || (named && named->Contains(edition)) || resuming;
    if (const auto problem = unmapped.find(edition); problem != unmapped.end()) {
      if (forced || (!named && !arguments.all)) {
        Console.Warning(kSkipped, {edition, problem->second->message});
        ++skipped;
      }
      continue;
    }
    if (!forced && stale_at == stale.end()) continue;
    if (artwork.one_of_one) {
      Console.Success(kOneOfOneKept, {edition});
      continue;
    }
    const CatalogueGroup* group = artwork.group ? &workspace.groups[*artwork.group] : nullptr;
    const std::vector<Layer>& drawn_layers = group ? group->Traits : layers;
    Result<std::vector<size_t>> elements =
        DrawnElements(drawn_layers, group ? group_weights[*artwork.group] : weights, artwork);
    if (!elements.ok()) {
      Console.Warning(kSkipped, {edition, elements.message()});
      ++skipped;
      continue;
    }
    if (resuming) {
      Console.Success(kRedrawResumed, {edition});
    } else if (forced) {
      Console.Success(kRedrawForced, {edition});
    } else {
      Console.Success(kRedrawChanged, {edition, stale_at->second.changed_file});
    }
    DNA dna = DnaOfElements(drawn_layers, *elements);
    redraw.emplace_back(group ? CompleteGroupDNA(*group, std::move(dna)) : std::move(dna), edition);
    if (forced) journal.push_back({edition, artwork.identity, artwork.identity});
  }
  // A journal left behind is cleared once this rerender is done: what it names is redrawn
  // now, or holds another artwork.
  const bool clear_journal =
      !journal.empty() || !resumed.empty() || !collection.stale_rerender_entries.empty();
  if (redraw.empty() && skipped == 0 && !clear_journal) {
    Console.Success(kNothingToRedraw);
    return 0;
  }

  std::optional<CollectionFolders> opened;
  if (!redraw.empty() || clear_journal)
    opened = CollectionFolders::Open(collection, workspace.config);
  if (!journal.empty()) {
    if (Status s = WriteRerenderJournal(*opened->root, journal); !s.ok()) {
      Console.Error("%v", {s.message()});
    }
  }
  if (redraw.empty() && skipped == 0) Console.Success(kNothingToRedraw);
  if (!redraw.empty()) {
    const CollectionFolders& folders = *opened;
    const uint64_t total = redraw.size();
    Console.Loading(kRedrawing, {total});
    ProgressLine progress(kProgress);
    progress.Show(0, total);
    uint64_t done = 0;
    RenderArtworks(workspace.config, std::move(redraw),
                   [&](const DNA&, int64_t, const RenderedImage& still, const RenderedImage* gif,
                       const std::vector<RenderedImage>& animations) {
                     // The still is the last file written: once it is newer than the
                     // element files, the artwork is whole again.
                     ExitOnRenderFailure(still);
                     ReplaceAnimations(folders, animations);
                     if (gif != nullptr) ReplacePicture(*folders.gifs, *gif);
                     ReplacePicture(*folders.images, still);
                     progress.Show(++done, total);
                   });
    Console.Success(kRedrawn, {total});
  }
  if (clear_journal) {
    if (Status s = RemoveRerenderJournal(*opened->root); !s.ok())
      Console.Error("%v", {s.message()});
  }
  if (skipped > 0) Console.Error(kSomeSkipped, {skipped});
  return 0;
}

}  // namespace

Command AddRerenderCommand(CLI::App& app) {
  auto arguments = std::make_shared<RerenderArguments>();
  CLI::App* parser =
      app.add_subcommand("rerender", "redraw the artworks whose element files changed");
  parser->description(kDescription);
  parser->footer(kFooter);
  CLI::Option* editions =
      parser->add_option("--edition", arguments->editions,
                         "redraw these editions whatever changed: a LIST like 3,17-20");
  editions->type_name("LIST");
  CLI::Option* all = parser->add_flag("--all", arguments->all, "redraw every artwork");
  editions->excludes(all);
  return {parser, [arguments, editions] { return RunRerender(*arguments, editions->count() > 0); }};
}

}  // namespace tessellor::commands
