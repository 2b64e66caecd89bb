// Fixtures shared by the end-to-end tests: the smallest valid configuration, a layer entry
// of it, and a solid layer file.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "support/png.hpp"
#include "support/workspace.hpp"

namespace tessellor::test_support {

// A configuration that passes every check silently: valid folders and delimiter, a canvas
// of `width` x `height` (numbers, kept as given: integers stay integers), no layers yet.
inline nlohmann::ordered_json BaseConfig(nlohmann::ordered_json width = 4,
                                         nlohmann::ordered_json height = 4) {
  return {{"layers_directory", "./layers"},
          {"output_directory", "./out"},
          {"delimitter", "^"},
          {"artwork", {{"prefix", "art"}, {"width", width}, {"height", height}}},
          {"layers", nlohmann::ordered_json::array()}};
}

// One entry of "layers".
inline nlohmann::ordered_json Layer(const std::string& name, double opacity = 1,
                                    bool hidden = false) {
  return {{"name", name}, {"opacity", opacity}, {"by_pass_dna", hidden}};
}

// An opaque square layer file of one colour.
inline void AddSolid(const TempWorkspace& ws, const std::string& relative, uint8_t r, uint8_t g,
                     uint8_t b, uint32_t side = 4) {
  ws.WritePngRgba8(relative, side, side, SolidRgba(side, side, r, g, b, 255));
}

}  // namespace tessellor::test_support
