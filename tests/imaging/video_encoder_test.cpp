// The MP4 and WebM encoders fed through the frame stream, their files read back by
// Debian's ffprobe and ffmpeg (another program over the same libraries' decoders: codec,
// pixel format, alpha, frame count, duration, size, and every decoded frame against the
// composite within the lossy codecs' error), repeated byte for byte, written aside so a
// failure leaves no file, and played in Debian's chromium.
#include "imaging/video_encoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "support/run.hpp"
#include "support/workspace.hpp"

namespace tessellor::imaging {
namespace {

using Json = nlohmann::json;

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kFfprobe = "/usr/bin/ffprobe";

// Premultiplied frames like an artwork's: a soft diagonal gradient (or nothing, for a
// transparent canvas), a disc moving across it, and a half-transparent veil on the left.
std::vector<Canvas> Frames(uint32_t width, uint32_t height, uint32_t frames, bool opaque) {
  std::vector<Canvas> out;
  for (uint32_t f = 0; f < frames; ++f) {
    Canvas canvas{width, height, std::vector<uint8_t>(size_t{width} * height * 4, 0)};
    const double cx = width * (0.2 + 0.6 * f / frames), cy = height * 0.5, r = height * 0.3;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t* p = canvas.rgba.data() + (size_t{y} * width + x) * 4;
        double rgb[3] = {0, 0, 0}, a = 0;
        if (opaque) {
          rgb[0] = 40 + 160.0 * x / width, rgb[1] = 60 + 120.0 * y / height, rgb[2] = 150;
          a = 1;
        }
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        const double disc = std::clamp(r - d + 0.5, 0.0, 1.0);
        const double disc_rgb[3] = {230, 200 - 100 * d / r, 40};
        for (int c = 0; c < 3; ++c) rgb[c] = disc_rgb[c] * disc + rgb[c] * (1 - disc);
        a = disc + a * (1 - disc);
        if (x < width / 4) {  // a veil of half-transparent purple
          for (int c = 0; c < 3; ++c) rgb[c] = (c == 1 ? 20 : 120) * 0.5 + rgb[c] * 0.5;
          a = 0.5 + a * 0.5;
        }
        // rgb is already weighted by coverage: premultiplied.
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<uint8_t>(std::lround(std::min(rgb[c], a * 255)));
        p[3] = static_cast<uint8_t>(std::lround(a * 255));
      }
    }
    out.push_back(std::move(canvas));
  }
  return out;
}

FrameStreamHeader HeaderFor(const std::vector<Canvas>& frames, uint32_t fps, bool opaque) {
  FrameStreamHeader header;
  header.width = frames[0].width;
  header.height = frames[0].height;
  header.fps = fps;
  header.frames = frames.size();
  header.opaque = opaque;
  return header;
}

FrameProducer ProducerOf(const std::vector<Canvas>& frames) {
  return [&frames](uint64_t index, Canvas& frame) {
    frame = frames[index];
    return Status::Ok();
  };
}

Result<std::vector<uint8_t>> Encode(VideoFormat format, const FrameStreamHeader& header,
                                    const std::vector<Canvas>& frames,
                                    const VideoSettings& settings = {}) {
  std::vector<uint8_t> bytes;
  auto encoder = MakeVideoEncoder(format, header, settings, [&](std::span<const uint8_t> part) {
    bytes.insert(bytes.end(), part.begin(), part.end());
    return Status::Ok();
  });
  if (!encoder.ok()) return encoder.status();
  FrameEncoder* encoders[] = {encoder->get()};
  Status status = EncodeFrames(header, ProducerOf(frames), encoders);
  if (!status.ok()) return status;
  return bytes;
}

void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Json Probe(const test_support::TempDir& dir, const std::string& file) {
  const test_support::RunResult run = test_support::RunProgram(
      kFfprobe, dir.dir(), "", {},
      {"-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", file});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  if (run.exit_code != 0) return Json::object();
  return Json::parse(run.out);
}

// Every frame of `file` decoded by the ffmpeg program to 8-bit RGB or RGBA, BT.709 limited
// range as tagged; VP9's alpha needs libvpx's decoder.
std::string Decode(const test_support::TempDir& dir, const std::string& file, bool alpha) {
  std::vector<std::string> args = {"-v", "error"};
  if (alpha) args.insert(args.end(), {"-c:v", "libvpx-vp9"});
  args.insert(args.end(), {"-i", file, "-vf", "scale=in_color_matrix=bt709:in_range=tv", "-pix_fmt",
                           alpha ? "rgba" : "rgb24", "-f", "rawvideo", "-"});
  const test_support::RunResult run = test_support::RunProgram(kFfmpeg, dir.dir(), "", {}, args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// What the video should show of a premultiplied frame: composited over `background` in
// `size` (padding included), or straight RGBA.
std::vector<uint8_t> Expected(const Canvas& frame, VideoSize size,
                              std::array<uint8_t, 3> background, bool alpha) {
  const int channels = alpha ? 4 : 3;
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < size.height; ++y) {
    for (uint32_t x = 0; x < size.width; ++x) {
      if (x >= frame.width || y >= frame.height) {
        out.insert(out.end(), background.begin(), background.end());
        continue;
      }
      const uint8_t* p = frame.rgba.data() + (size_t{y} * frame.width + x) * 4;
      const double a = p[3] / 255.0;
      for (int c = 0; c < 3; ++c) {
        const double v = alpha ? (p[3] == 0 ? 0 : p[c] / a) : p[c] + background[c] * (1 - a);
        out.push_back(static_cast<uint8_t>(std::lround(std::min(v, 255.0))));
      }
      if (channels == 4) out.push_back(p[3]);
    }
  }
  return out;
}

struct Case {
  const char* name;
  VideoFormat format;
  uint32_t width, height;
  bool opaque;
  std::array<uint8_t, 3> background;
  // What ffprobe says.
  const char* codec;
  uint32_t video_width, video_height;
  bool alpha_mode;
};

// The file as ffprobe reads it, and each frame as ffmpeg decodes it against the composite:
// PSNR of the colour (and of alpha) at least 30 dB in every frame at quality 90 (a small
// canvas with hard colour edges, which 4:2:0 chroma blurs).
TEST(VideoEncoder, ReadBackByFfprobeAndFfmpeg) {
  const Case cases[] = {
      {"mp4, odd canvas with a background",
       VideoFormat::kMp4,
       97,
       65,
       true,
       {30, 60, 90},
       "h264",
       98,
       66,
       false},
      {"mp4, transparent canvas over black",
       VideoFormat::kMp4,
       96,
       64,
       false,
       {0, 0, 0},
       "h264",
       96,
       64,
       false},
      {"webm, opaque odd canvas",
       VideoFormat::kWebm,
       97,
       65,
       true,
       {0, 0, 0},
       "vp9",
       97,
       65,
       false},
      {"webm, transparent canvas",
       VideoFormat::kWebm,
       96,
       64,
       false,
       {0, 0, 0},
       "vp9",
       96,
       64,
       true},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Canvas> frames = Frames(c.width, c.height, 12, c.opaque);
    FrameStreamHeader header = HeaderFor(frames, 12, c.opaque);
    const auto bytes = Encode(c.format, header, frames, {c.background, 2});
    ASSERT_TRUE(bytes.ok()) << bytes.message();
    const std::string file =
        dir.Path(std::string("video.") + std::string(VideoFormatName(c.format)));
    Save(file, *bytes);

    const Json probe = Probe(dir, file);
    ASSERT_EQ(probe["streams"].size(), 1u);
    const Json& stream = probe["streams"][0];
    EXPECT_EQ(stream["codec_name"], c.codec);
    EXPECT_EQ(stream["pix_fmt"], "yuv420p");
    EXPECT_EQ(stream["width"], c.video_width);
    EXPECT_EQ(stream["height"], c.video_height);
    EXPECT_EQ(stream["nb_read_frames"], "12");
    EXPECT_EQ(stream["r_frame_rate"], "12/1");
    EXPECT_EQ(stream["avg_frame_rate"], "12/1");
    EXPECT_EQ(stream.value("color_space", ""), "bt709");
    EXPECT_EQ(stream.value("color_range", ""), "tv");
    EXPECT_EQ(std::stod(probe["format"]["duration"].get<std::string>()), 1.0);
    EXPECT_EQ(stream.contains("tags") && stream["tags"].value("alpha_mode", "") == "1",
              c.alpha_mode);
    if (c.format == VideoFormat::kMp4) {
      EXPECT_EQ(stream["profile"], "High");
      EXPECT_EQ(probe["format"]["format_name"], "mov,mp4,m4a,3gp,3g2,mj2");
      // +faststart: the index before the media data.
      const std::string text(bytes->begin(), bytes->end());
      EXPECT_LT(text.find("moov"), text.find("mdat"));
    } else {
      EXPECT_EQ(probe["format"]["format_name"], "matroska,webm");
    }

    const bool alpha = c.format == VideoFormat::kWebm && !c.opaque;
    const std::string decoded = Decode(dir, file, alpha);
    const VideoSize size{c.video_width, c.video_height};
    const size_t frame_bytes = size_t{size.width} * size.height * (alpha ? 4 : 3);
    ASSERT_EQ(decoded.size(), frame_bytes * frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
      const std::vector<uint8_t> expected = Expected(frames[f], size, c.background, alpha);
      double colour_error = 0, alpha_error = 0;
      size_t colour_samples = 0;
      for (size_t i = 0; i < frame_bytes; ++i) {
        const double d = static_cast<double>(static_cast<uint8_t>(decoded[f * frame_bytes + i])) -
                         static_cast<double>(expected[i]);
        if (alpha && i % 4 == 3) {
          alpha_error += d * d;
        } else if (!alpha || expected[i - i % 4 + 3] == 255) {  // colour where it is opaque
          colour_error += d * d;
          ++colour_samples;
        }
      }
      const auto psnr = [](double squares, size_t n) {
        return squares == 0 ? 99.0
                            : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / squares);
      };
      EXPECT_GE(psnr(colour_error, colour_samples), 30.0) << "frame " << f;
      if (alpha) {
        EXPECT_GE(psnr(alpha_error, frame_bytes / 4), 30.0) << "frame " << f;
      }
    }
  }
}

// The container's facts as the collection reader weighs them; a file of the other format,
// a cut one and one that is not a video are refused by name.
TEST(VideoEncoder, FactsReadFromTheContainer) {
  const std::vector<Canvas> frames = Frames(61, 40, 10, true);
  for (VideoFormat format : {VideoFormat::kMp4, VideoFormat::kWebm}) {
    SCOPED_TRACE(VideoFormatName(format));
    const auto bytes = Encode(format, HeaderFor(frames, 20, true), frames);
    ASSERT_TRUE(bytes.ok()) << bytes.message();
    const auto facts = ReadVideoFacts(format, *bytes);
    ASSERT_TRUE(facts.ok()) << facts.message();
    EXPECT_EQ(facts->streams, 1u);
    EXPECT_EQ(facts->codec, format == VideoFormat::kMp4 ? "h264" : "vp9");
    EXPECT_EQ(facts->width, VideoSizeFor(format, 61, 40).width);
    EXPECT_EQ(facts->height, 40u);
    EXPECT_NEAR(facts->duration, 0.5, 1e-6);

    const VideoFormat other = format == VideoFormat::kMp4 ? VideoFormat::kWebm : VideoFormat::kMp4;
    EXPECT_EQ(ReadVideoFacts(other, *bytes).message(),
              other == VideoFormat::kMp4 ? "mp4: not an MP4 file" : "webm: not a WebM file");
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_FALSE(ReadVideoFacts(format, png).ok());
    // The signature and a little more: the container's headers are cut.
    const std::span<const uint8_t> cut(bytes->data(), 40);
    EXPECT_THAT(ReadVideoFacts(format, cut).message(),
                testing::StartsWith(std::string(VideoFormatName(format)) + ": "));
  }
}

// The same frames and settings give the same bytes, run after run, two encoder threads
// each; the quality setting reaches the encoder.
TEST(VideoEncoder, SameFramesSameBytes) {
  const std::vector<Canvas> frames = Frames(120, 80, 10, false);
  for (VideoFormat format : {VideoFormat::kMp4, VideoFormat::kWebm}) {
    SCOPED_TRACE(VideoFormatName(format));
    FrameStreamHeader header = HeaderFor(frames, 25, false);
    const auto first = Encode(format, header, frames, {{0, 0, 0}, 2});
    const auto second = Encode(format, header, frames, {{0, 0, 0}, 2});
    ASSERT_TRUE(first.ok() && second.ok()) << first.message() << second.message();
    EXPECT_TRUE(*first == *second);
    header.quality = 30;
    const auto coarse = Encode(format, header, frames, {{0, 0, 0}, 2});
    ASSERT_TRUE(coarse.ok());
    EXPECT_LT(coarse->size(), first->size());
  }
  EXPECT_EQ(VideoCrf(VideoFormat::kMp4, 90), 16u);
  EXPECT_EQ(VideoCrf(VideoFormat::kMp4, 100), 12u);
  EXPECT_EQ(VideoCrf(VideoFormat::kMp4, 0), 51u);
  EXPECT_EQ(VideoCrf(VideoFormat::kWebm, 90), 20u);
  EXPECT_EQ(VideoCrf(VideoFormat::kWebm, 0), 63u);
}

// What an encoder or its players cannot take is refused before any frame, by name.
TEST(VideoEncoder, RefusesWhatTheFormatCannotTake) {
  struct Refusal {
    VideoFormat format;
    uint32_t width, height, fps;
    uint64_t frames;
    const char* message;  // empty: taken
  };
  const Refusal refusals[] = {
      {VideoFormat::kMp4, 1, 1, 25, 1, ""},
      {VideoFormat::kWebm, 1, 1, 25, 1, ""},
      {VideoFormat::kMp4, 8192, 4352, 50, 1, ""},
      {VideoFormat::kWebm, 16384, 16384, 50, 1, ""},
      {VideoFormat::kMp4, 16385, 16, 25, 1,
       "mp4: a canvas of 16385 x 16 is larger than browsers play (16384 pixels a side at most)"},
      {VideoFormat::kWebm, 16385, 16, 25, 1,
       "webm: a canvas of 16385 x 16 is larger than browsers play (16384 pixels a side at most)"},
      {VideoFormat::kMp4, 9000, 9000, 25, 1,
       "mp4: a canvas of 9000 x 9000 is larger than H.264 takes (139264 blocks of 16 x 16 "
       "pixels, such as 8192 x 4352)"},
      {VideoFormat::kMp4, 8192, 4352, 121, 1, "mp4: 121 frames a second is outside 1 ... 120"},
      {VideoFormat::kMp4, 8192, 4352, 120, 1, ""},
      {VideoFormat::kWebm, 64, 64, 0, 1, "webm: 0 frames a second is outside 1 ... 120"},
      {VideoFormat::kWebm, 64, 64, 25, 0, "webm: the animation has no pixels or no frames"},
      {VideoFormat::kMp4, 0, 64, 25, 1, "mp4: the animation has no pixels or no frames"},
  };
  for (const Refusal& r : refusals) {
    FrameStreamHeader header;
    header.width = r.width, header.height = r.height, header.fps = r.fps, header.frames = r.frames;
    EXPECT_EQ(CheckVideo(r.format, header).message(), r.message);
    if (*r.message != '\0') {
      const auto encoder =
          MakeVideoEncoder(r.format, header, {}, [](auto) { return Status::Ok(); });
      EXPECT_EQ(encoder.message(), r.message);
    }
  }
  EXPECT_EQ(VideoSizeFor(VideoFormat::kMp4, 97, 65).width, 98u);
  EXPECT_EQ(VideoSizeFor(VideoFormat::kMp4, 97, 65).height, 66u);
  EXPECT_EQ(VideoSizeFor(VideoFormat::kWebm, 97, 65).width, 97u);
}

// Frames that break the header's promise of opacity, and frames out of order, are refused.
TEST(VideoEncoder, RefusesFramesThatBreakTheHeader) {
  const std::vector<Canvas> frames = Frames(32, 32, 3, false);
  const auto encoded = Encode(VideoFormat::kMp4, HeaderFor(frames, 25, true), frames);
  EXPECT_EQ(encoded.message(), "mp4: frame 0 is not opaque");
  auto encoder = MakeVideoEncoder(VideoFormat::kWebm, HeaderFor(frames, 25, false), {},
                                  [](auto) { return Status::Ok(); });
  ASSERT_TRUE(encoder.ok());
  EXPECT_EQ((*encoder)->AddFrame(0, 1, frames[1]).message(), "webm: frames out of order");
}

// Written aside through the program's writer: a frame that fails, or a disk that fills up
// while the file is written, leaves neither the final name nor the ".partial" file.
TEST(VideoEncoder, FailureLeavesNoFileUnderTheFinalName) {
  test_support::TempDir dir;
  const auto folder = Folder::Open(dir.dir());
  ASSERT_TRUE(folder.ok());
  const std::vector<Canvas> frames = Frames(200, 120, 12, true);
  const FrameStreamHeader header = HeaderFor(frames, 12, true);
  // Writes `name` aside; `fail_at` is a frame the producer fails on, or none.
  const auto write = [&](VideoFormat format, const std::string& name, uint64_t fail_at) {
    return folder->WriteAside(name, [&](int fd) {
      auto encoder = MakeVideoEncoder(format, header, {}, [fd](std::span<const uint8_t> bytes) {
        return WriteAll(
            fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      });
      if (!encoder.ok()) return encoder.status();
      FrameEncoder* encoders[] = {encoder->get()};
      return EncodeFrames(
          header,
          [&](uint64_t index, Canvas& frame) {
            if (index == fail_at)
              return Status::Error("frame " + std::to_string(index) + " failed");
            frame = frames[index];
            return Status::Ok();
          },
          encoders);
    });
  };
  for (VideoFormat format : {VideoFormat::kMp4, VideoFormat::kWebm}) {
    const std::string name = "1." + std::string(VideoFormatName(format));
    EXPECT_THAT(write(format, name, 5).message(), testing::EndsWith(": frame 5 failed"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path(name)));

    // A full disk: files may grow to 4 KiB, less than the video.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Status full = write(format, name, UINT64_MAX);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(full.ok());
    EXPECT_FALSE(std::filesystem::exists(dir.Path(name)));

    ASSERT_TRUE(write(format, name, UINT64_MAX).ok());
    EXPECT_GT(std::filesystem::file_size(dir.Path(name)), 4096u);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// Each file played in a <video> element of Debian's chromium: loaded with its duration
// and size, the clock moving while it plays, and a drawn frame that is not blank.
// Debian's chromium carries the H.264 decoder, so the MP4 is played too.
TEST(VideoInBrowser, PlaysEachFile) {
  const char* tools_env = std::getenv("TESSELLOR_TEST_TOOLS_DIR");
  const std::string tools =
      std::string(tools_env != nullptr && *tools_env != '\0' ? tools_env
                                                             : TESSELLOR_BUILD_DIR "/test-tools") +
      "/report-page";
  const char* skip = std::getenv("TESSELLOR_SKIP_NPM_TESTS");
  if (access((tools + "/node_modules/puppeteer-core").c_str(), F_OK) != 0 ||
      access("/usr/bin/chromium", X_OK) != 0) {
    if (skip != nullptr && std::string(skip) == "1")
      GTEST_SKIP() << "chromium or puppeteer-core missing";
    FAIL() << "chromium or puppeteer-core is missing in " << tools
           << ": run scripts/install-deps.sh browser and scripts/install-test-tools.sh <build "
              "folder>, or set TESSELLOR_SKIP_NPM_TESTS=1";
  }
  test_support::TempDir dir;
  const std::vector<Canvas> opaque = Frames(160, 100, 25, true);
  const std::vector<Canvas> transparent = Frames(160, 100, 25, false);
  struct Played {
    std::string file;
    VideoFormat format;
    const std::vector<Canvas>* frames;
  };
  const Played files[] = {{"opaque.mp4", VideoFormat::kMp4, &opaque},
                          {"opaque.webm", VideoFormat::kWebm, &opaque},
                          {"transparent.webm", VideoFormat::kWebm, &transparent}};
  std::vector<std::string> args = {
      "node", TESSELLOR_SOURCE_DIR "/tests/report-page/check_video.mjs", tools};
  for (const Played& played : files) {
    const bool is_opaque = played.frames == &opaque;
    const auto bytes =
        Encode(played.format, HeaderFor(*played.frames, 25, is_opaque), *played.frames);
    ASSERT_TRUE(bytes.ok()) << bytes.message();
    Save(dir.Path(played.file), *bytes);
    args.push_back(dir.Path(played.file));
  }
  const test_support::RunResult run =
      test_support::RunProgram("/usr/bin/env", dir.dir(), "", {}, args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Json seen = Json::parse(run.out);
  ASSERT_EQ(seen.size(), std::size(files));
  for (const Json& video : seen) {
    SCOPED_TRACE(video.dump());
    EXPECT_EQ(video["canPlay"], "probably");
    EXPECT_EQ(video["load"], "loaded");
    EXPECT_GE(video["readyState"].get<int>(), 2);  // HAVE_CURRENT_DATA
    EXPECT_NEAR(video["duration"].get<double>(), 1.0, 0.01);
    EXPECT_EQ(video["width"], 160);
    EXPECT_EQ(video["height"], 100);
    EXPECT_GT(video.value("playedTo", 0.0), 0.0);
    EXPECT_GT(video.value("spread", 0.0), 10.0);  // not one flat colour
    // The transparent WebM keeps its alpha: the veil and the empty canvas show through.
    if (video["file"] == "transparent.webm")
      EXPECT_LT(video["meanAlpha"].get<double>(), 200.0);
    else
      EXPECT_EQ(video["meanAlpha"].get<double>(), 255.0);
  }
}

}  // namespace
}  // namespace tessellor::imaging
