// What rerender and reroll share: the workspace and the collection read as every command
// reads them, the collection's folders opened for replacing files in place, and the run's
// pipeline rendering the artworks they replace.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/folder_lock.hpp"
#include "collection/collection.hpp"
#include "collection/edition_list.hpp"
#include "draw/dna.hpp"
#include "run/pipeline.hpp"
#include "workspace/catalogue.hpp"
#include "workspace/config.hpp"

namespace tessellor::commands {

struct IterationWorkspace {
  // As read; GIF export switched on when the collection has animations, so the pipeline
  // renders them too; with "animation" configured, its frame count settled by the plan.
  Config config;
  std::vector<Layer> layers;           // without groups
  std::vector<CatalogueGroup> groups;  // with groups
  Collection collection;
  // The output folder, held exclusively from before the collection is read to the end.
  FolderLock lock;
};

// Reads ./config.json and the layers as the run does, locks the output folder, then reads
// the collection in it. Ends the process (exit 1) when the collection cannot be read, or holds
// artworks but no documents to say what they are drawn from.
IterationWorkspace ReadIterationWorkspace();

// Prints the problems of `collection` that `tolerated` does not accept (the first twenty
// and how many more), then ends the process with exit 1: "nothing <done>: N problems found
// in the collection". Returns when there are none.
void RefuseDamagedCollection(const Collection& collection, std::string_view done,
                             const std::function<bool(const CollectionProblem&)>& tolerated);

// Reads the LIST of editions against the collection; a bad one is a bad argument: its
// line and a hint to `tessellor <command> --help`, and nullopt (exit status 2).
std::optional<EditionList> ReadEditionList(std::string_view list, const Collection& collection,
                                           std::string_view command);

// The DNA of an artwork given by its element in every layer, as the run's draw builds it.
DNA DnaOfElements(const std::vector<Layer>& layers, const std::vector<size_t>& elements);

// The folders of the collection, opened beneath the output folder (a symbolic link in
// place of one is refused), for files written aside and renamed into place.
struct CollectionFolders {
  std::optional<Folder> root, images, gifs, json, gif_json, animations;

  // Opens the output folder and images/, with gifs/ and the document folders when
  // `collection` has them, and animations/ (made when missing) when `config` animates;
  // a failure ends the process with exit 1. Then removes the ".<name>.partial" files an
  // interrupted command left in them.
  static CollectionFolders Open(const Collection& collection, const Config& config);
};

// Ends the process with exit 1, in the run's words, when rendering met a failure (a layer
// file that cannot be read, a canvas refused, an encoding error).
void ExitOnRenderFailure(const RenderedImage& rendered);

// Writes a rendered picture into `folder` under its file name, aside then renamed. A
// failure met while rendering or writing ends the process with exit 1.
void ReplacePicture(const Folder& folder, const RenderedImage& rendered);

// ReplacePicture for each animation of an artwork, into animations/.
void ReplaceAnimations(const CollectionFolders& folders,
                       const std::vector<RenderedImage>& animations);

// Writes `bytes` as `name` into `folder`, aside then renamed; a failure ends the process.
void ReplaceFile(const Folder& folder, const std::string& name, std::string_view bytes);

// Renders the artworks (a DNA and its edition each) on every core through the run's
// pipeline, within the run's memory budgets, decoding their layer files ahead, and hands
// each to `commit` in the given order on this thread.
void RenderArtworks(const Config& config, std::vector<std::pair<DNA, uint64_t>> artworks,
                    const CommitArtwork& commit);

}  // namespace tessellor::commands
