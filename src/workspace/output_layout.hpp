// The run's output tree: its folders, the extension of their files and whether the
// configuration turns each on. The one description every reader and writer of the tree
// uses (the run, check, the collection reader, rerender and reroll, export).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/frame_stream.hpp"
#include "imaging/video_encoder.hpp"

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

// The animated artworks, on only with "animation" configured: one file per configured
// format, "<prefix>-<edition><extension>" with the format's extension (the row's own is
// the first format's, kept empty here).
inline constexpr OutputFolder kAnimationsFolder{"animations", "", false, false};

// One output format of the animated artworks: its name in "animation.formats", the
// extension and media type of its files, the encoder that consumes the frame stream (the
// video settings are the video encoders'; the others take none), and the video format of
// the videos' rows.
struct AnimationFormat {
  std::string_view name;
  std::string_view extension;
  std::string_view media_type;
  Result<std::unique_ptr<imaging::FrameEncoder>> (*make_encoder)(
      const imaging::FrameStreamHeader& header, const imaging::VideoSettings& video,
      imaging::ByteSink sink);
  std::optional<imaging::VideoFormat> video;

  std::string FileName(std::string_view prefix, std::string_view edition) const {
    return std::string(prefix).append("-").append(edition).append(extension);
  }
};

inline constexpr std::array<AnimationFormat, 4> kAnimationFormats = {{
    {"gif", ".gif", "image/gif",
     [](const imaging::FrameStreamHeader& header, const imaging::VideoSettings&,
        imaging::ByteSink sink) { return imaging::MakeGifEncoder(header, std::move(sink)); },
     std::nullopt},
    {"apng", ".png", "image/apng",
     [](const imaging::FrameStreamHeader& header, const imaging::VideoSettings&,
        imaging::ByteSink sink) { return imaging::MakeApngEncoder(header, std::move(sink)); },
     std::nullopt},
    {"mp4", ".mp4", "video/mp4",
     [](const imaging::FrameStreamHeader& header, const imaging::VideoSettings& video,
        imaging::ByteSink sink) {
       return imaging::MakeVideoEncoder(imaging::VideoFormat::kMp4, header, video, std::move(sink));
     },
     imaging::VideoFormat::kMp4},
    {"webm", ".webm", "video/webm",
     [](const imaging::FrameStreamHeader& header, const imaging::VideoSettings& video,
        imaging::ByteSink sink) {
       return imaging::MakeVideoEncoder(imaging::VideoFormat::kWebm, header, video,
                                        std::move(sink));
     },
     imaging::VideoFormat::kWebm},
}};

// The format named `name`, or nullptr.
inline const AnimationFormat* FindAnimationFormat(std::string_view name) {
  for (const AnimationFormat& format : kAnimationFormats) {
    if (format.name == name) return &format;
  }
  return nullptr;
}

}  // namespace tessellor
