// The video encoders' checks, and the loading of the module that holds their FFmpeg half
// (video_library.cpp) the first time a video is made or read.
#include "imaging/video_encoder.hpp"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "imaging/video_library.hpp"

namespace tessellor::imaging {
namespace {

// The most either format's players take a side to be (Chromium's limit), and H.264's
// largest picture (level 6.2, whose macroblock rate also takes it at the highest rate here).
constexpr uint32_t kMaxSide = 16384;
constexpr uint64_t kMaxH264Macroblocks = 139264;
constexpr uint32_t kMaxFps = 120;

// The module, loaded once from the program's own folder (as built) or from its folder of
// modules (as installed, TESSELLOR_MODULE_FOLDER from the program's); a failure to load it
// is kept and given each time. Paths are made from the program's own location, never from
// the environment or the working folder.
Result<const VideoLibrary*> LoadVideoLibrary() {
  static std::once_flag once;
  static const VideoLibrary* library = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
      failure = "the video encoders are not found: " + error.message();
      return;
    }
    const std::filesystem::path folder = program.parent_path();
    std::string reasons;
    for (const std::filesystem::path& path :
         {folder / kVideoLibraryFile, folder / TESSELLOR_MODULE_FOLDER / kVideoLibraryFile}) {
      void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* why = ::dlerror();
        if (why != nullptr) reasons += std::string(reasons.empty() ? "" : "; ") + why;
        continue;
      }
      auto* entry =
          reinterpret_cast<const VideoLibrary* (*)()>(::dlsym(handle, kVideoLibraryEntry));
      if (entry != nullptr) {
        library = entry();
        return;
      }
      reasons += std::string(reasons.empty() ? "" : "; ") + path.string() + ": not our module";
      ::dlclose(handle);
    }
    failure = "the video encoders are not installed (" + reasons + ")";
  });
  if (library == nullptr) return Status::Error(failure);
  return library;
}

}  // namespace

Status CheckVideo(VideoFormat format, const FrameStreamHeader& header) {
  const std::string name(VideoFormatName(format));
  if (header.width == 0 || header.height == 0 || header.frames == 0) {
    return Status::Error(name + ": the animation has no pixels or no frames");
  }
  const VideoSize size = VideoSizeFor(format, header.width, header.height);
  const std::string canvas = std::to_string(header.width) + " x " + std::to_string(header.height);
  if (size.width > kMaxSide || size.height > kMaxSide) {
    return Status::Error(name + ": a canvas of " + canvas + " is larger than browsers play (" +
                         std::to_string(kMaxSide) + " pixels a side at most)");
  }
  if (header.fps == 0 || header.fps > kMaxFps) {
    return Status::Error(name + ": " + std::to_string(header.fps) +
                         " frames a second is outside 1 ... " + std::to_string(kMaxFps));
  }
  if (format == VideoFormat::kMp4) {
    const uint64_t macroblocks = uint64_t{(size.width + 15) / 16} * ((size.height + 15) / 16);
    if (macroblocks > kMaxH264Macroblocks) {
      return Status::Error(name + ": a canvas of " + canvas +
                           " is larger than H.264 takes (139264 blocks of 16 x 16 pixels, "
                           "such as 8192 x 4352)");
    }
  }
  return Status::Ok();
}

Result<VideoFacts> ReadVideoFacts(VideoFormat format, std::span<const uint8_t> bytes) {
  const std::string name(VideoFormatName(format));
  static constexpr uint8_t kEbml[] = {0x1A, 0x45, 0xDF, 0xA3};
  const bool signed_as_format =
      format == VideoFormat::kMp4
          ? bytes.size() >= 8 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0
          : bytes.size() >= 4 && std::memcmp(bytes.data(), kEbml, 4) == 0;
  if (!signed_as_format) {
    return Status::Error(name +
                         (format == VideoFormat::kMp4 ? ": not an MP4 file" : ": not a WebM file"));
  }
  Result<const VideoLibrary*> library = LoadVideoLibrary();
  if (!library.ok()) return Status::Error(name + ": " + library.message());
  return (*library)->read_facts(format, bytes);
}

Result<std::unique_ptr<FrameEncoder>> MakeVideoEncoder(VideoFormat format,
                                                       const FrameStreamHeader& header,
                                                       const VideoSettings& settings,
                                                       ByteSink sink) {
  Status status = CheckVideo(format, header);
  if (!status.ok()) return status;
  Result<const VideoLibrary*> library = LoadVideoLibrary();
  if (!library.ok())
    return Status::Error(std::string(VideoFormatName(format)) + ": " + library.message());
  return (*library)->make_encoder(format, header, settings, std::move(sink));
}

}  // namespace tessellor::imaging
