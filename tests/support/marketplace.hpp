// What the places an export is uploaded to read, as test expectations: Sugar's reading of
// a Metaplex assets folder and the document members OpenSea takes.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tessellor::test_support {

// Sugar's reading of an assets folder: for every index from 0 on, exactly one file named
// like ^<i>\.(jpg|jpeg|gif|png)$ and one <i>.json, and at most one animation file
// ^<i>\.(mp3|mp4|mov|webm|glb)$ (case-insensitive), which the document's animation_url
// names when there is one; no index missing in between; the collection's own two files
// beside them.
inline void ExpectSugarReads(const std::vector<std::string>& names, size_t tokens,
                             const std::string& folder = "") {
  std::set<size_t> indexes;
  const std::regex numbered(R"(^(\d+)\.(json|jpg|jpeg|gif|png)$)");
  for (const std::string& name : names) {
    std::smatch match;
    if (std::regex_match(name, match, numbered)) indexes.insert(std::stoul(match[1]));
  }
  std::set<size_t> expected;
  for (size_t i = 0; i < tokens; ++i) expected.insert(i);
  EXPECT_EQ(indexes, expected);
  for (size_t i = 0; i < tokens; ++i) {
    const std::regex image(
        std::string("^").append(std::to_string(i)).append(R"(\.(jpg|jpeg|gif|png)$)"));
    EXPECT_EQ(
        std::count_if(names.begin(), names.end(),
                      [&image](const std::string& name) { return std::regex_match(name, image); }),
        1)
        << "index " << i;
    EXPECT_EQ(std::count(names.begin(), names.end(), std::to_string(i) + ".json"), 1);
    const std::regex animation(
        std::string("^").append(std::to_string(i)).append(R"(\.(mp3|mp4|mov|webm|glb)$)"),
        std::regex::icase);
    std::vector<std::string> animations;
    std::copy_if(
        names.begin(), names.end(), std::back_inserter(animations),
        [&animation](const std::string& name) { return std::regex_match(name, animation); });
    EXPECT_LE(animations.size(), 1u) << "index " << i;
    if (folder.empty()) continue;
    const nlohmann::json document = nlohmann::json::parse(
        std::ifstream(folder + "/" + std::to_string(i) + ".json"), nullptr, false);
    if (animations.empty()) {
      EXPECT_FALSE(document.contains("animation_url")) << "index " << i;
    } else {
      EXPECT_EQ(document.value("animation_url", ""), animations.front()) << "index " << i;
    }
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), "collection.json"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "collection.png"), 1);
}

// The members OpenSea reads, with the types it takes.
inline void ExpectOpenSeaDocument(const nlohmann::json& document) {
  ASSERT_TRUE(document.is_object());
  EXPECT_TRUE(document.at("name").is_string());
  EXPECT_TRUE(document.at("description").is_string());
  ASSERT_TRUE(document.at("image").is_string());
  EXPECT_TRUE(std::regex_match(document.at("image").get<std::string>(),
                               std::regex(R"(^[a-z][a-z0-9+.-]*://[^ ]+\.(png|gif)$)")))
      << document.at("image");
  if (document.contains("animation_url")) {
    EXPECT_FALSE(std::regex_search(document.at("animation_url").get<std::string>(),
                                   std::regex(R"(\.gif$)")));
  }
  if (document.contains("background_color")) {
    EXPECT_TRUE(std::regex_match(document.at("background_color").get<std::string>(),
                                 std::regex("^[0-9a-fA-F]{6}$")));
  }
  for (const char* url : {"external_url", "youtube_url"}) {
    if (document.contains(url)) {
      EXPECT_TRUE(document.at(url).is_string()) << url;
    }
  }
  ASSERT_TRUE(document.at("attributes").is_array());
  // A value is a text, or a number; display types take numbers only, as max_value is.
  for (const nlohmann::json& attribute : document.at("attributes")) {
    ASSERT_TRUE(attribute.is_object());
    EXPECT_TRUE(attribute.at("trait_type").is_string());
    EXPECT_TRUE(attribute.at("value").is_string() || attribute.at("value").is_number());
    if (attribute.contains("display_type")) {
      EXPECT_THAT((std::vector<std::string>{"number", "boost_number", "boost_percentage", "date"}),
                  ::testing::Contains(attribute.at("display_type").get<std::string>()));
      EXPECT_TRUE(attribute.at("value").is_number()) << attribute;
    }
    if (attribute.contains("max_value")) {
      EXPECT_TRUE(attribute.at("max_value").is_number());
    }
  }
}

}  // namespace tessellor::test_support
