// Where an export lands and how: the destination's checks (an earlier export is known by
// its marker file, anything else is left alone), the folder built aside, the two layouts
// written into it with the pictures copied (or linked) from the checked collection, and
// the swap that puts the finished folder in place of the earlier one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/status.hpp"
#include "collection/collection.hpp"
#include "export/documents.hpp"
#include "ipfs/car_writer.hpp"
#include "workspace/config.hpp"

namespace tessellor {

// The file every export writes at its top: what it holds. Its presence is what makes a
// folder "an earlier export" that a later one may replace.
inline constexpr std::string_view kExportMarker = "export.json";
// The other files an export may hold at its top: the provenance record, and for erc721
// the CAR files of its two folders.
inline constexpr std::string_view kProvenanceFile = "provenance.json";
inline constexpr std::string_view kImagesCar = "images.car";
inline constexpr std::string_view kMetadataCar = "metadata.car";

// The folder an export goes to, checked.
struct Destination {
  std::string shown;   // as the user named it, for messages
  std::string parent;  // the folder that holds it (beyond a symbolic link at --out)
  std::string name;    // its own name in `parent`
  // What is there now: nothing, an empty folder, or an earlier export.
  enum class State { kAbsent, kEmpty, kEarlierExport } state = State::kAbsent;
};

// The default destination: "<output>/export-<standard>".
std::string DefaultExportFolder(const Config& config, ExportStandard standard);

// Checks that `out` may receive an export: not the output folder or a folder holding it,
// not inside the run's own folders or the layers, and either absent, empty, or an
// earlier export holding only files an export writes. A symbolic link at `out` is
// followed to the folder it names (the link itself is never replaced). The failure's text
// says why, naming the first file that no export wrote. With `look_inside` false, what is
// there now is not looked at (`state` stays kAbsent): for finding the folder to hold
// before another export that may be replacing it is done.
Result<Destination> CheckDestination(const Config& config, const std::string& out,
                                     bool look_inside = true);

// What goes into the folder.
struct ExportPlan {
  ExportStandard standard = ExportStandard::kErc721;
  ExportImage image = ExportImage::kPng;
  // The animation file placed beside each token's picture as its animation_url (a video
  // format of the collection's animations), or none; `animation_index` is the format's
  // place in animation.formats.
  const AnimationFormat* animation = nullptr;
  size_t animation_index = 0;
  Erc721Settings erc721;  // erc721: documents only when base_uri is known
  uint64_t cover = 1;     // metaplex: the edition whose still is collection.png
  bool link = false;      // hard links to the run's files instead of copies
  // erc721: images.car and metadata.car, the documents pointing at ipfs://<images CID>.
  bool car = false;
  bool provenance = false;  // provenance.json
  // With --shuffle: the seed, and the token number of each edition in edition order
  // (editions[k] -> numbers[k]).
  bool shuffled = false;
  uint64_t seed = 0;
  std::optional<std::string> seed_text;  // --seed-text: the text the seed was drawn from
  std::vector<uint64_t> editions;
  std::vector<uint64_t> numbers;
};

struct PlacedCounts {
  uint64_t linked = 0;
  uint64_t copied = 0;
  // Filled in as the plan asks: the CAR files' root CIDs, the provenance hash.
  std::string images_cid;
  std::string metadata_cid;
  std::string provenance;
};

// Called after each token is written, with the number done and the total.
using ExportProgress = std::function<void(uint64_t done, uint64_t total)>;

// The export being built in ".<name>.partial-XXXXXX" beside the destination. Begin
// removes what interrupted exports left there (".<name>.partial-*", ".<name>.old-*").
class StagedExport {
 public:
  static Result<StagedExport> Begin(const Destination& destination);

  // Writes the whole export: pictures from `collection` (opened with the reader's checks),
  // documents, and the marker last.
  Status Write(const Config& config, const Collection& collection, const std::vector<Token>& tokens,
               const ExportPlan& plan, const ExportProgress& progress, PlacedCounts& counts);

  // Puts the finished folder in place: the destination is checked again, then an earlier
  // export is swapped out in one step (renameat2 RENAME_EXCHANGE, or two renames where the
  // file system lacks it). The earlier export stays beside it until RemoveReplaced.
  Status Commit();
  void RemoveReplaced();
  // Removes the folder being built (after a failure).
  void Abandon();

 private:
  // A CAR file being written at the top of the folder being built.
  struct TopCar {
    std::string name;
    FileDescriptor file;
    ipfs::CarBuilder builder;
  };
  Result<TopCar> StartCar(std::string_view name);
  // Finishes and closes it; its root CID.
  Result<std::string> FinishCar(TopCar& car);
  // One file of the collection placed in the export.
  struct Placement {
    std::string source;   // relative to the collection's folder
    std::string name;     // in the folder it is placed in
    size_t token = 0;     // the token it belongs to, in token order
    bool picture = true;  // the token's picture (not its animation file)
  };
  // Places each of `placements` in `pictures` and reads each placed file once, on every
  // core, for what the plan asks: images.car at the top (its root CID into `counts`), and
  // for provenance each token's picture's SHA-256 in hex into `digests`, in token order.
  Status PlaceAndPack(const Collection& collection, const std::vector<Placement>& placements,
                      size_t tokens, const ExportPlan& plan, const Folder& pictures,
                      const ExportProgress& progress, PlacedCounts& counts,
                      std::vector<std::string>& digests);
  // Writes provenance.json from each token's picture digest (in token order); the
  // provenance hash.
  Result<std::string> WriteProvenance(const std::vector<std::string>& digests,
                                      const std::vector<Token>& tokens);
  StagedExport(Destination destination, Folder parent, Folder root, std::string name)
      : destination_(std::move(destination)),
        parent_(std::move(parent)),
        root_(std::move(root)),
        staging_(std::move(name)) {}

  Destination destination_;
  Folder parent_;
  Folder root_;
  std::string staging_;   // its name in parent_
  std::string replaced_;  // after Commit: the earlier export's name in parent_, if any
};

// Removes the folder `name` of `parent` with everything in it, never following a link.
void RemoveTree(const Folder& parent, const std::string& name);

}  // namespace tessellor
