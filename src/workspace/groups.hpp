// The catalogue of a grouped collection: every group's layers read from their folders, its
// parts tied to the layers they belong to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.hpp"
#include "workspace/catalogue.hpp"
#include "workspace/config.hpp"

namespace tessellor {

struct CatalogueGroup {
  std::string Name;  // as configured: the value of the trait "type"
  std::optional<uint64_t> Count;
  uint64_t Weight = 1;
  bool Hidden = false;
  // Every layer in drawing order, parts included.
  std::vector<Layer> Layers;
  // Per layer of `Layers`: the index of the layer it is a part of, or none for a trait.
  std::vector<std::optional<size_t>> PartOf;
  // The layers drawn (those that are no part), in order: the group's draw catalogue.
  std::vector<Layer> Traits;
  // Per trait: its index in `Layers`.
  std::vector<size_t> TraitAt;
};

// One group as read from its folders, every fault noted instead of ending the process.
struct GroupScan {
  std::vector<LayerScan> layers;  // per configured layer of the group, parts included
};

// Lists the layer folders of every group as ReadGroupCatalogue does; writes nothing on the
// console.
std::vector<GroupScan> ScanGroups(const Config& config);

// The group catalogue from the layer scans of a group: parts take their parent's opacity
// unless given their own.
CatalogueGroup MakeCatalogueGroup(const GroupSettings& settings, std::vector<Layer> layers);

// Builds the catalogue of `config.Groups`, telling the console as it reads (as
// ReadCatalogue does for one list). The failure is the first fault met, in its fatal
// line's words.
Result<std::vector<CatalogueGroup>> ReadGroupCatalogue(const Config& config);

// The element of the part layer `part` that goes with the trait element named `name`: the
// first of that name, or nullptr.
const Element* PartElement(const Layer& part, const std::string& name);

}  // namespace tessellor
