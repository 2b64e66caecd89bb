// The small collection the rerender and reroll tests change: four layers (one hidden) of
// patterned, partly transparent 8-bit pictures, GIFs and documents on, and helpers to
// age, snapshot and check what the commands leave in the output folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor::test_support {

using Json = nlohmann::json;

// back (3 elements), face (3), hat (2) and the hidden mark (2): 18 identities.
inline const std::map<std::string, int> kLayers = {
    {"back", 3}, {"face", 3}, {"hat", 2}, {"mark", 2}};

// A picture that differs per `seed` in every channel, alpha included, so compositing and
// the layer order show in every pixel.
inline std::vector<uint8_t> Pattern(uint32_t side, int seed) {
  std::vector<uint8_t> rgba(size_t{side} * side * 4);
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) {
      uint8_t* pixel = &rgba[(size_t{y} * side + x) * 4];
      pixel[0] = static_cast<uint8_t>(seed * 71 + x * 13);
      pixel[1] = static_cast<uint8_t>(seed * 29 + y * 17);
      pixel[2] = static_cast<uint8_t>(seed * 113 + (x ^ y) * 7);
      pixel[3] = static_cast<uint8_t>(seed * 53 + x * 31 + y * 11);
    }
  }
  return rgba;
}

inline Json MakeConfig(uint32_t side, const Json& rules = Json()) {
  Json config{{"artwork", {{"prefix", "p"}, {"width", side}, {"height", side}}},
              {"gif", {{"export", true}, {"delay", 5}}},
              {"layers",
               {{{"name", "back"}, {"opacity", 1}},
                {{"name", "face"}, {"opacity", 0.9}},
                {{"name", "hat"}, {"opacity", 1}},
                {{"name", "mark"}, {"opacity", 0.7}, {"by_pass_dna", true}}}},
              {"Metadata", {{"export", true}, {"description", "iterating"}}}};
  if (!rules.is_null()) config["rules"] = rules;
  return config;
}

inline void WriteElement(const TempWorkspace& ws, const std::string& layer, int element,
                         uint32_t side, int seed) {
  ws.WritePngRgba8("layers/" + layer + "/" + layer + std::to_string(element) + ".png", side, side,
                   Pattern(side, seed));
}

inline void MakeWorkspace(const TempWorkspace& ws, uint32_t side = 8, const Json& rules = Json(),
                          const std::map<std::string, int>& layers = kLayers) {
  int seed = 0;
  for (const auto& [layer, count] : layers) {
    for (int element = 0; element < count; ++element)
      WriteElement(ws, layer, element, side, ++seed);
  }
  ws.WriteConfig(MakeConfig(side, rules).dump());
}

inline const char* const kRunFolders[] = {"images", "gifs", "json", "gif-json"};

inline std::string Stem(uint64_t edition) { return "p-" + std::to_string(edition); }

// Every file of the run's four folders with its bytes and modification time (hidden files,
// such as the parts of files being written, left out).
struct FileState {
  std::string bytes;
  timespec mtime{};
};
inline std::map<std::string, FileState> Snapshot(const TempWorkspace& ws) {
  std::map<std::string, FileState> files;
  for (const char* folder : kRunFolders) {
    const std::string dir = std::string("out/") + folder;
    if (!ws.IsDirectory(dir)) continue;
    for (const std::string& name : ws.List(dir)) {
      if (name.front() == '.') continue;
      struct stat status {};
      EXPECT_EQ(::stat(ws.Path(dir + "/" + name).c_str(), &status), 0);
      files[dir + "/" + name] = FileState{ws.ReadFile(dir + "/" + name), status.st_mtim};
    }
  }
  return files;
}

inline bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

inline void SetTime(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Dates the files of the output folders 100 seconds back and the layer files 200, as if
// the layers had been drawn and the run made before: a file edited now is then newer than
// every still whatever the clock's grain.
inline void AgeWorkspace(const TempWorkspace& ws) {
  const time_t now = ::time(nullptr);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ws.Path("layers"))) {
    if (entry.is_regular_file()) SetTime(entry.path(), now - 200);
  }
  for (const auto& [path, state] : Snapshot(ws)) SetTime(ws.Path(path), now - 100);
}

inline Json ReadDocument(const TempWorkspace& ws, const std::string& folder, uint64_t edition) {
  return Json::parse(ws.ReadFile("out/" + folder + "/" + Stem(edition) + ".json"));
}

// The identity a document describes, worked out here: the drawn layers' trait and value, the
// hidden one left out.
inline std::string CleanStringOf(const Json& document) {
  std::string clean;
  for (const Json& attribute : document.at("Attributes")) {
    const std::string type = attribute.at("trait_type");
    if (type != "mark") clean += "." + type + attribute.at("value").get<std::string>();
  }
  return clean;
}

inline std::string ValueOf(const Json& document, const std::string& type) {
  for (const Json& attribute : document.at("Attributes")) {
    if (attribute.at("trait_type") == type) return attribute.at("value");
  }
  return {};
}

// Every file anywhere under out/ whose name ends in ".partial", and the reroll journal.
inline std::vector<std::string> Leftovers(const TempWorkspace& ws) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ws.Path("out"))) {
    const std::string name = entry.path().filename();
    if (name.ends_with(".partial") || name == ".reroll-journal") found.push_back(entry.path());
  }
  return found;
}

// Every still and GIF decodes with the independent decoders, every document parses.
inline void ExpectWholeFiles(const TempWorkspace& ws, uint64_t editions) {
  for (uint64_t edition = 1; edition <= editions; ++edition) {
    SCOPED_TRACE(edition);
    EXPECT_EQ(ReadPng(ws.Path("out/images/" + Stem(edition) + ".png")).error, "");
    EXPECT_EQ(ReadGif(ws.Path("out/gifs/" + Stem(edition) + ".gif")).error, "");
    for (const char* folder : {"json", "gif-json"}) {
      EXPECT_TRUE(
          Json::accept(ws.ReadFile("out/" + std::string(folder) + "/" + Stem(edition) + ".json")));
    }
  }
}

}  // namespace tessellor::test_support
