// The run's output tree: its four folders, the extension of their files and whether the
// configuration turns each on. The one description every reader and writer of the tree
// uses (the run, check, the collection reader, rerender and reroll, export).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tessellor {

struct OutputFolder {
  std::string_view name;       // under the output directory, e.g. "images"
  std::string_view extension;  // of its files, e.g. ".png"
  bool needs_gifs;             // on only with gif.export
  bool needs_documents;        // on only with Metadata.export

  // Whether a run with these exports writes this folder.
  constexpr bool On(bool gif_export, bool metadata_export) const {
    return (gif_export || !needs_gifs) && (metadata_export || !needs_documents);
  }
  // "<prefix>-<edition><extension>": the name of an edition's file in this folder.
  std::string FileName(std::string_view prefix, std::string_view edition) const {
    return std::string(prefix).append("-").append(edition).append(extension);
  }
};

inline constexpr OutputFolder kStillsFolder{"images", ".png", false, false};
inline constexpr OutputFolder kDocumentsFolder{"json", ".json", false, true};
inline constexpr OutputFolder kGifsFolder{"gifs", ".gif", true, false};
inline constexpr OutputFolder kGifDocumentsFolder{"gif-json", ".json", true, true};

// In the order the run makes them.
inline constexpr std::array<OutputFolder, 4> kOutputFolders = {kStillsFolder, kDocumentsFolder,
                                                               kGifsFolder, kGifDocumentsFolder};

}  // namespace tessellor
