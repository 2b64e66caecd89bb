// A fixture for tests of the readers of a collection: two layers "a" and "b" of the elements
// "x" and "y", and editions written into out/ the way a run names them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.hpp"
#include "workspace/catalogue.hpp"
#include "workspace/config.hpp"

namespace tessellor::test_support {

class WrittenCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.OutputDirectory = ws_.Path("out") + "/";
    config_.Artwork.Prefix = "t";
    config_.Metadata.Export = true;
    for (const char* name : {"a", "b"}) {
      Layer layer;
      layer.Name = name;
      layer.Elements = {Element{"x", "", 1}, Element{"y", "", 1}};
      layers_.push_back(layer);
    }
  }

  // Edition `n`'s still and document describing the elements `values`.
  void WriteEdition(uint64_t n, const std::vector<std::string>& values) const {
    const std::string name = "t-" + std::to_string(n);
    ws_.WritePngRgba8("out/images/" + name + ".png", 2, 2, SolidRgba(2, 2, 9, 9, 9, 255));
    nlohmann::json attributes = nlohmann::json::array();
    for (size_t i = 0; i < values.size(); ++i) {
      attributes.push_back({{"trait_type", layers_[i].Name}, {"value", values[i]}});
    }
    ws_.WriteFile(
        "out/json/" + name + ".json",
        nlohmann::json{{"name", name}, {"edition", std::to_string(n)}, {"Attributes", attributes}}
            .dump());
  }

  TempWorkspace ws_;
  Config config_;
  std::vector<Layer> layers_;
};

}  // namespace tessellor::test_support
