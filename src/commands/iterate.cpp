// The shared part of rerender and reroll.
#include "commands/iterate.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include "base/logger.hpp"
#include "base/messages.hpp"
#include "commands/commands.hpp"
#include "commands/startup.hpp"
#include "run/layer_cache.hpp"
#include "run/plan.hpp"
#include "workspace/output_layout.hpp"

namespace tessellor::commands {
namespace {

// The folder is filled in twice, and "json/" follows the second one directly, so the value has to
// end with its own separator.
constexpr std::string_view kNoDocuments =
    "unable to use the collection in %v: it has no documents in %vjson/, and only they say "
    "which elements each artwork is drawn from (metadata export was off when it was made)";
// The first value is the caller's word for what it would have done, the second the number of
// problems it does not accept.
constexpr std::string_view kNothingChanged = "nothing %v: %v problems found in the collection";
constexpr std::string_view kMoreProblems = "and %v more (tessellor check lists them all)";
constexpr std::string_view kBadList = "%v (try tessellor %v --help)";

// The problems shown before a refusal; the count says how many more.
constexpr size_t kProblemsShown = 20;

// The files an interrupted command may have left half-written: each folder's own.
void RemoveLeftovers(const CollectionFolders& folders) {
  // Goes through pointers to the slots so that no Folder is copied. Slots that were not opened for
  // this collection are empty and are passed over.
  for (const std::optional<Folder>* folder :
       {&folders.root, &folders.images, &folders.gifs, &folders.json, &folders.gif_json,
        &folders.animations}) {
    if (*folder) (*folder)->RemoveLeftovers();
  }
}

}  // namespace

// The order of the steps counts: the layers are read first, the timeline is planned from them, the
// folder is locked, and only then is the collection read with the finished config.
IterationWorkspace ReadIterationWorkspace() {
  IterationWorkspace workspace;
  workspace.config = ReadConfig();
  // Used only to plan the timeline: a copy of the plain layers, or the layers of all groups one
  // after another.
  std::vector<Layer> animated;
  if (workspace.config.Groups.empty()) {
    workspace.layers = ReadLayers(workspace.config);
    animated = workspace.layers;
  } else {
    workspace.groups = ReadGroups(workspace.config);
    // Every group's animated elements, parts included, on the artworks' one timeline.
    for (const CatalogueGroup& group : workspace.groups) {
      animated.insert(animated.end(), group.Layers.begin(), group.Layers.end());
    }
  }
  // Done before the collection is read, because ReadCollection is given the config and should see
  // the settled timeline.
  if (workspace.config.Animation) {
    Result<AnimationTimeline> timeline = PlanTimeline(workspace.config, animated);
    if (!timeline.ok()) Console.Error("%v", {timeline.message()});
    workspace.config = WithTimeline(std::move(workspace.config), *timeline);
  }
  // Bound only after the config was moved out and assigned again above; later steps change other
  // members, so the reference stays good.
  const std::string& output = workspace.config.OutputDirectory;
  // Taken before reading, so that what is read still holds when files are replaced. The lock
  // leaves with the returned workspace, and the caller has to keep that alive for as long as it
  // writes. The report command asks for a shared lock on the same folder and so cannot hold it at
  // the same time.
  workspace.lock = LockFolderOrEnd(output, LockMode::kExclusive);
  Console.Loading(kReadingFile, {output});
  Result<Collection> collection = workspace.groups.empty()
                                      ? ReadCollection(workspace.config, workspace.layers)
                                      : ReadCollection(workspace.config, workspace.groups);
  if (!collection.ok()) Console.Error("%v", {collection.message()});
  workspace.collection = std::move(*collection);
  // An empty collection is let through without documents, so callers have to deal with one that
  // holds no artworks.
  if (!workspace.collection.empty() && !workspace.collection.has_documents) {
    Console.Error(kNoDocuments, {output, output});
  }
  // Set from the collection in both directions: GIF export is also switched off when config.json
  // asks for it but the collection has none.
  workspace.config.Gif.Export = workspace.collection.has_gifs;
  return workspace;
}

// Goes through all problems before refusing, so the final count is complete. With 23 that are not
// tolerated, it prints 20, then "and 3 more", then the refusal with 23.
void RefuseDamagedCollection(const Collection& collection, std::string_view done,
                             const std::function<bool(const CollectionProblem&)>& tolerated) {
  size_t refused = 0;
  for (const CollectionProblem& problem : collection.problems) {
    if (tolerated(problem)) continue;
    // Tested before the count goes up, so the problems printed are numbers 0 to 19.
    if (refused < kProblemsShown) Console.Warning("%v", {problem.message});
    ++refused;
  }
  if (refused == 0) return;
  if (refused > kProblemsShown) Console.Warning(kMoreProblems, {refused - kProblemsShown});
  Console.Error(kNothingChanged, {done, refused});
}

// The highest edition in the collection is handed to the parser as the limit for the list. Unlike
// the other readers here, a failure does not end the process: the caller gets nullopt and returns
// the status itself.
std::optional<EditionList> ReadEditionList(std::string_view list, const Collection& collection,
                                           std::string_view command) {
  Result<EditionList> editions = ParseEditionList(list, collection.highest_edition());
  if (editions.ok()) return std::move(*editions);
  Console.Warning(kBadList, {editions.message(), command});
  return std::nullopt;
}

// The two lists run side by side: elements[l] is an index into layers[l].Elements, so {2, 0} takes
// the third element of the first layer and the first of the second. Nothing is checked here:
// `elements` must be at least as long as `layers`, with each index in range.
DNA DnaOfElements(const std::vector<Layer>& layers, const std::vector<size_t>& elements) {
  DNA dna;
  dna.Bases.reserve(layers.size());
  for (size_t l = 0; l < layers.size(); ++l) {
    dna.Bases.push_back(MakeBase(layers[l], &layers[l].Elements[elements[l]]));
  }
  return dna;
}

CollectionFolders CollectionFolders::Open(const Collection& collection, const Config& config) {
  CollectionFolders folders;
  // Fills a slot or ends the process, so after a call the slot can be used without a test.
  auto open = [](Result<Folder> opened, std::optional<Folder>& slot) {
    if (!opened.ok()) Console.Error("%v", {opened.message()});
    slot.emplace(std::move(*opened));
  };
  // The root comes first because the other folders are opened through it and not by a path of
  // their own.
  open(Folder::Open(collection.folder), folders.root);
  // The folders the collection's exports call for, as the run made them.
  const std::pair<const OutputFolder&, std::optional<Folder>&> slots[] = {
      {kStillsFolder, folders.images},
      {kGifsFolder, folders.gifs},
      {kDocumentsFolder, folders.json},
      {kGifDocumentsFolder, folders.gif_json},
  };
  for (const auto& [folder, slot] : slots) {
    // A folder the collection does not call for is neither looked for nor an error; its slot stays
    // empty and must not be dereferenced.
    if (folder.On(collection.has_gifs, collection.has_documents)) {
      open(folders.root->OpenChild(std::string(folder.name)), slot);
    }
  }
  // Follows the config, not the collection, so the slot is filled exactly when the config has an
  // animation.
  if (config.Animation) {
    open(folders.root->MakeChild(std::string(kAnimationsFolder.name)), folders.animations);
  }
  // Last, when every slot that will be used is filled, and before the caller writes any file of
  // its own.
  RemoveLeftovers(folders);
  return folders;
}

// Here the failure's own message is the format, with places for the subject and the error, unlike
// the finished messages passed through "%v" elsewhere.
void ExitOnRenderFailure(const RenderedImage& rendered) {
  if (rendered.failure) {
    Console.Error(rendered.failure->message, {rendered.failure->subject, rendered.failure->error});
  }
}

// The failure is looked at before the bytes, so a picture that did not render never takes the
// place of a good one.
void ReplacePicture(const Folder& folder, const RenderedImage& rendered) {
  ExitOnRenderFailure(rendered);
  // A view over the rendered bytes, without a copy; `rendered` outlives the write.
  const std::string_view bytes(reinterpret_cast<const char*>(rendered.bytes.data()),
                               rendered.bytes.size());
  ReplaceFile(folder, rendered.file_name, bytes);
}

// The animations slot is dereferenced only inside the loop, so an empty list is fine without that
// folder, but a list with entries needs it opened.
void ReplaceAnimations(const CollectionFolders& folders,
                       const std::vector<RenderedImage>& animations) {
  for (const RenderedImage& animation : animations) ReplacePicture(*folders.animations, animation);
}

void ReplaceFile(const Folder& folder, const std::string& name, std::string_view bytes) {
  if (Status written = folder.WriteFile(name, bytes); !written.ok()) {
    Console.Error("%v", {written.message()});
  }
}

// Takes the artworks by value and uses them up: the files are counted first, then each DNA is
// moved into the pipeline.
void RenderArtworks(const Config& config, std::vector<std::pair<DNA, uint64_t>> artworks,
                    const CommitArtwork& commit) {
  // Every layer file these artworks draw is decoded ahead on every core, the most used
  // first, as the run does with the catalogue's.
  std::map<std::string, uint64_t> uses;
  // Counts each time a file is drawn: a background shared by three artworks counts 3.
  for (const auto& [dna, edition] : artworks) {
    for (const Base& base : dna.Bases) ++uses[base.Path];
  }
  // The map gives the paths in sorted order and the stable sort keeps that order among equal
  // counts, so the list is the same each time: a=1, b=3, c=3 becomes b, c, a.
  std::vector<std::pair<std::string, uint64_t>> by_use(uses.begin(), uses.end());
  std::stable_sort(by_use.begin(), by_use.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> prefetch;
  prefetch.reserve(by_use.size());
  for (auto& [path, count] : by_use) prefetch.push_back(std::move(path));

  // hardware_concurrency() may return 0 when the number is not known; the pipeline still gets one
  // worker then.
  ArtworkPipeline pipeline(config, std::max(1u, std::thread::hardware_concurrency()),
                           MemoryOrEnd(RenderMemoryBudget()), MemoryOrEnd(LayerMemoryBudget()),
                           commit);
  pipeline.Prefetch(prefetch);
  size_t taken = 0;
  // The pipeline asks for one artwork at a time. `taken` has no bound or lock of its own: it
  // relies on Run asking no more than artworks.size() times and never from two threads at once.
  const Result<uint64_t> made = pipeline.Run(artworks.size(), [&](ArtworkOrder& order) {
    auto& [dna, edition] = artworks[taken++];
    order.dna = std::move(dna);
    // Editions count from 1 and the pipeline's index from 0: edition 12 becomes index 11. An
    // edition of 0 would wrap around, so callers must not pass one.
    order.index = static_cast<int64_t>(edition - 1);
    return true;
  });
  if (!made.ok()) Console.Error("%v", {made.message()});
}

}  // namespace tessellor::commands
