// The FFmpeg half of the video encoders, a module of its own that video_encoder.cpp loads
// with dlopen the first time a video is made or read. Both sides are built from this tree
// with the same compiler, so C++ types cross between them as they are.
#pragma once

#include <memory>
#include <span>

#include "base/status.hpp"
#include "imaging/frame_stream.hpp"
#include "imaging/video_encoder.hpp"

namespace tessellor::imaging {

struct VideoLibrary {
  // MakeVideoEncoder and ReadVideoFacts, after their checks that need no library.
  Result<std::unique_ptr<FrameEncoder>> (*make_encoder)(VideoFormat format,
                                                        const FrameStreamHeader& header,
                                                        const VideoSettings& settings,
                                                        ByteSink sink);
  Result<VideoFacts> (*read_facts)(VideoFormat format, std::span<const uint8_t> bytes);
};

// The module's file name, and its one entry point: a C function of no arguments returning
// the VideoLibrary.
inline constexpr const char* kVideoLibraryFile = "libtessellor_video.so";
inline constexpr const char* kVideoLibraryEntry = "tessellor_video_library";

}  // namespace tessellor::imaging
