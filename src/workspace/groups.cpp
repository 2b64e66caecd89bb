// Reading the layers of every group of a grouped collection.
#include "workspace/groups.hpp"

#include <utility>

#include "base/logger.hpp"
#include "base/messages.hpp"

namespace tessellor {

// Turns each configured group into a catalogue group by giving its layers to a copy of the
// configuration that has no groups, so ScanLayers can read them as one plain layer list.
// ReadGroupCatalogue scans all groups first, then stops at the first fault or passes the layers to
// MakeCatalogueGroup, which sets parts apart from traits. Scans and settings are matched by index,
// so both must keep the order of config.Groups.
std::vector<GroupScan> ScanGroups(const Config& config) {
  std::vector<GroupScan> scans;
  scans.reserve(config.Groups.size());
  Config one = config;
  one.Groups.clear();
  for (const GroupSettings& group : config.Groups) {
    one.Layers = group.Layers;
    scans.push_back(GroupScan{ScanLayers(one)});
  }
  return scans;
}

CatalogueGroup MakeCatalogueGroup(const GroupSettings& settings, std::vector<Layer> layers) {
  CatalogueGroup group;
  group.Name = settings.Name;
  group.Count = settings.Count;
  group.Weight = settings.Weight;
  group.Hidden = settings.Hidden;
  group.Layers = std::move(layers);
  // New entries hold no value, which is what a trait keeps. For body, sleeve (part of body) and
  // hat, PartOf becomes {none, 0, none} and TraitAt {0, 2}. `layers` must follow the order of
  // settings.Layers, as one index reads both.
  group.PartOf.resize(group.Layers.size());
  for (size_t i = 0; i < group.Layers.size(); ++i) {
    const LayerSettings& layer = settings.Layers[i];
    if (layer.PartOf.empty()) {
      group.Traits.push_back(group.Layers[i]);
      group.TraitAt.push_back(i);
      continue;
    }
    // A part is drawn with its parent's element and, unless given its own, its opacity.
    group.PartOf[i] = layer.PartOfIndex;
    if (!layer.OpacityGiven) group.Layers[i].Opacity = settings.Layers[layer.PartOfIndex].Opacity;
    group.Layers[i].ByPassDNA = true;
  }
  return group;
}

Result<std::vector<CatalogueGroup>> ReadGroupCatalogue(const Config& config) {
  Console.Loading(kReadingDirectory, {config.LayersDirectory});
  std::vector<CatalogueGroup> groups;
  groups.reserve(config.Groups.size());
  size_t layer_count = 0;
  size_t element_count = 0;
  std::vector<GroupScan> scans = ScanGroups(config);
  for (size_t g = 0; g < scans.size(); ++g) {
    std::vector<Layer> layers;
    for (LayerScan& scan : scans[g].layers) {
      // Returning here also skips the success line below.
      if (!scan.faults.empty()) return Status::Error(std::move(scan.faults.front()));
      element_count += scan.layer.Elements.size();
      layers.push_back(std::move(scan.layer));
    }
    layer_count += layers.size();
    groups.push_back(MakeCatalogueGroup(config.Groups[g], std::move(layers)));
  }
  Console.Success(kLayersDetected, {layer_count, element_count});
  return groups;
}

const Element* PartElement(const Layer& part, const std::string& name) {
  for (const Element& element : part.Elements) {
    // The pointer leads into `part`, so it lasts only as long as that layer's element list stays
    // unchanged.
    if (element.Name == name) return &element;
  }
  return nullptr;
}

}  // namespace tessellor
