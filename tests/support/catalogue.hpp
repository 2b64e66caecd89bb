// Small catalogues for the draw, supply and rules tests: layers built from (name, weight)
// pairs, and the element paths a DNA chose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue.hpp"
#include "dna.hpp"

namespace tessellor::test_support {

struct Item {
  std::string name;
  int64_t weight;
};

// Element paths are "<layer>/<index>", so a test can tell equal names apart.
inline Layer MakeLayer(const std::string& name, const std::vector<Item>& items, bool hidden = false,
                       float opacity = 1) {
  Layer layer{name, opacity, hidden, {}};
  for (std::size_t i = 0; i < items.size(); ++i) {
    layer.Elements.push_back(
        Element{items[i].name, name + "/" + std::to_string(i), items[i].weight});
  }
  return layer;
}

// The chosen elements' paths, each followed by a space.
inline std::string Paths(const DNA& dna) {
  std::string paths;
  for (const Base& base : dna.Bases) paths += base.Path + " ";
  return paths;
}

}  // namespace tessellor::test_support
