// Times the MP4 and WebM encoders against Debian's ffmpeg program making the same file from
// the same composite frames (raw RGBA on its standard input, the same codec settings and
// thread count), for one artwork of `frames` frames at `size` px; prints one line per
// format with the milliseconds per artwork (the fastest of `rounds`) and the file sizes.
//
//   video_bench [size] [frames] [rounds]      (defaults 1000 24 3)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/video_encoder.hpp"

using namespace tessellor;
using namespace tessellor::imaging;

namespace {

constexpr uint32_t kFps = 24;
// Reaches both sides of the comparison, through MakeVideoEncoder in Ours and -threads in Cli, so
// changing it here keeps the two timings comparable.
constexpr uint32_t kThreads = 2;
constexpr uint32_t kQuality = 90;

// Frame `f` of an artwork like the bench's: a gradient backdrop (none when `transparent`)
// under anti-aliased discs and rings that drift, pulse and change colour over the loop,
// premultiplied.
Canvas ArtFrame(uint32_t size, uint32_t f, uint32_t frames, bool transparent) {
  // Starts as zeros, which is transparent black. The size_t cast keeps the byte count from being
  // worked out in 32 bits.
  Canvas canvas{size, size, std::vector<uint8_t>(size_t{size} * size * 4, 0)};
  // t runs from 0 up to but not including 1, so with 24 frames the last is at 23/24 and the
  // shapes' starting position isn't repeated.
  const double t = static_cast<double>(f) / frames, pi = std::acos(-1.0);
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      double rgb[3] = {0, 0, 0}, a = 0;
      if (!transparent) {
        const double g = (x + y) / (2.0 * size);
        rgb[0] = 40 + 150 * g, rgb[1] = 70 + 60 * std::sin(pi * (g + t)), rgb[2] = 190 - 120 * g;
        a = 1;
      }
      for (int shape = 0; shape < 8; ++shape) {
        const double phase = 2 * pi * (t + shape / 8.0);
        const double cx = size * (0.5 + 0.3 * std::cos(phase + shape));
        // Odd shapes use the same angle for both coordinates and so circle the middle at 0.3 of
        // the size. Even shapes run the sine backwards, which gives them different paths.
        const double cy = size * (0.5 + 0.3 * std::sin(phase * (shape % 2 ? 1 : -1) + shape));
        // The base radius grows from 0.06 of the size for shape 0 to 0.165 for shape 7, and swings
        // by a tenth either way twice per loop.
        const double radius = size * (0.06 + 0.015 * shape) * (1 + 0.1 * std::sin(phase * 2));
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        // Distance is measured from the pixel's centre and coverage falls over one pixel: 1 at
        // half a pixel inside the edge, 0.5 on it, 0 at half a pixel outside.
        double cover = std::clamp(radius - d + 0.5, 0.0, 1.0);
        // Shapes 0, 3 and 6 become rings: a second ramp at 0.7 of the radius cuts out the middle,
        // and the smaller coverage wins.
        if (shape % 3 == 0) cover = std::min(cover, std::clamp(d - radius * 0.7 + 0.5, 0.0, 1.0));
        if (cover <= 0) continue;
        const double opacity = cover * (shape % 4 == 1 ? 0.6 : 1.0);
        const double colour[3] = {127.5 + 127.5 * std::sin(shape * 1.3 + phase),
                                  127.5 + 127.5 * std::sin(shape * 2.1 + 1),
                                  127.5 + 127.5 * std::cos(shape * 0.7 + phase)};
        // Source-over blending. The shape's colour is multiplied by its opacity here while rgb
        // already carries its own, so the sum stays premultiplied. Over an empty pixel, colour 200
        // at opacity 0.6 gives rgb 120 and a 0.6.
        for (int c = 0; c < 3; ++c) rgb[c] = colour[c] * opacity + rgb[c] * (1 - opacity);
        a = opacity + a * (1 - opacity);
      }
      uint8_t* p = canvas.rgba.data() + (size_t{y} * size + x) * 4;
      // Capping at a * 255 before rounding keeps each colour byte no larger than the alpha byte,
      // which Straight relies on.
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>(std::lround(std::min(rgb[c], a * 255)));
      p[3] = static_cast<uint8_t>(std::lround(a * 255));
    }
  }
  return canvas;
}

// The straight RGBA of a premultiplied canvas, as the encoder makes it for VP9 with alpha.
std::vector<uint8_t> Straight(const Canvas& canvas) {
  std::vector<uint8_t> out(canvas.rgba);
  for (size_t p = 0; p < out.size(); p += 4) {
    const uint32_t a = out[p + 3];
    // Adding a / 2 rounds the division to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128
    // = 128. Colour must not exceed alpha, or the result would pass 255 and wrap in the cast. Zero
    // alpha is handled apart to avoid dividing by zero.
    for (int c = 0; c < 3; ++c)
      out[p + c] = a == 0 ? 0 : static_cast<uint8_t>((out[p + c] * 255u + a / 2) / a);
  }
  return out;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Timing {
  // Larger than any real run, so the first std::min in main takes the measured time.
  double seconds = 1e30;
  size_t bytes = 0;
};

Timing Ours(VideoFormat format, const FrameStreamHeader& header,
            const std::vector<Canvas>& frames) {
  Timing timing;
  // Started before the encoder is made, so its set-up counts, just as ffmpeg's start-up counts in
  // Cli.
  const auto start = std::chrono::steady_clock::now();
  auto encoder =
      MakeVideoEncoder(format, header, {{0, 0, 0}, kThreads}, [&](std::span<const uint8_t> bytes) {
        // The output is only counted and then dropped, so no file is written on this side.
        timing.bytes += bytes.size();
        return Status::Ok();
      });
  Status status = encoder.ok() ? Status::Ok() : encoder.status();
  if (status.ok()) {
    FrameEncoder* encoders[] = {encoder->get()};
    status = EncodeFrames(
        header,
        [&](uint64_t index, Canvas& frame) {
          // A copy, because the same frames are used again by Cli and by later rounds. Its cost
          // falls within the measured time.
          frame = frames[index];
          return Status::Ok();
        },
        encoders);
  }
  if (!status.ok()) {
    std::fprintf(stderr, "video_bench: %s\n", status.message().c_str());
    std::exit(1);
  }
  timing.seconds = Seconds(start);
  return timing;
}

Timing Cli(VideoFormat format, const FrameStreamHeader& header, const std::vector<Canvas>& frames,
           const std::string& out) {
  // Only WebM with a non-opaque header keeps alpha. This picks both the pixel format and whether
  // the frames are un-premultiplied below.
  const bool alpha = format == VideoFormat::kWebm && !header.opaque;
  const std::string size = std::to_string(header.width) + "x" + std::to_string(header.height);
  // Derived from the same header.quality that our encoder receives, so both sides aim at one
  // quality setting.
  const std::string crf = std::to_string(VideoCrf(format, header.quality));
  std::string command =
      "ffmpeg -v error -nostdin -f rawvideo -pix_fmt rgba -s " + size + " -r " +
      std::to_string(header.fps) + " -i pipe:0" + " -sws_flags bicubic+accurate_rnd+bitexact" +
      " -vf scale=out_color_matrix=bt709:out_range=tv,format=" + (alpha ? "yuva420p" : "yuv420p") +
      " -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv" + " -threads " +
      std::to_string(kThreads) + " -crf " + crf;
  if (format == VideoFormat::kMp4) {
    command += " -c:v libx264 -preset medium -movflags +faststart";
  } else {
    // With libvpx-vp9, a zero bitrate beside -crf selects constant quality; otherwise the bitrate
    // would act as a cap.
    command += " -c:v libvpx-vp9 -b:v 0 -deadline good -cpu-used 4 -row-mt 1";
  }
  // -y matters because each round writes to the same path, and ffmpeg would otherwise refuse to
  // replace the file.
  command += " -fflags +bitexact -flags +bitexact -y " + out;
  const auto start = std::chrono::steady_clock::now();
  // ffmpeg reads its input from standard input, which popen's "w" gives it; -nostdin only
  // stops it reading keys from the terminal.
  FILE* pipe = popen(command.c_str(), "w");
  if (pipe == nullptr) std::exit(1);
  for (const Canvas& frame : frames) {
    // ffmpeg's rgba is straight alpha, so premultiplied frames must be converted when alpha is
    // kept. Opaque frames have alpha 255 throughout, where both forms are the same bytes.
    const std::vector<uint8_t> bytes = alpha ? Straight(frame) : frame.rgba;
    std::fwrite(bytes.data(), 1, bytes.size(), pipe);
  }
  // Closing the pipe ends ffmpeg's input, and pclose then waits for it to exit. Only after this is
  // the file complete, so both the clock and the size are read later.
  if (pclose(pipe) != 0) {
    std::fprintf(stderr, "video_bench: ffmpeg failed: %s\n", command.c_str());
    std::exit(1);
  }
  Timing timing;
  timing.seconds = Seconds(start);
  if (FILE* file = std::fopen(out.c_str(), "rb")) {
    std::fseek(file, 0, SEEK_END);
    timing.bytes = static_cast<size_t>(std::ftell(file));
    std::fclose(file);
  }
  return timing;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t size = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 1000;
  const uint32_t count = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 24;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const char* tmp = std::getenv("TMPDIR");
  const std::string out = std::string(tmp != nullptr ? tmp : "/tmp") + "/tessellor-video-bench";

  std::printf("%-12s %10s %10s %8s %12s %12s %8s\n", "format", "ours ms", "ffmpeg ms", "time",
              "ours bytes", "ffmpeg bytes", "size");
  struct Row {
    const char* name;
    VideoFormat format;
    bool transparent;
  };
  for (const Row& row :
       {Row{"mp4", VideoFormat::kMp4, false}, Row{"webm", VideoFormat::kWebm, false},
        Row{"webm+alpha", VideoFormat::kWebm, true}}) {
    // Frames are drawn once per row, before any clock starts, so drawing them is in neither
    // timing.
    std::vector<Canvas> frames;
    for (uint32_t f = 0; f < count; ++f)
      frames.push_back(ArtFrame(size, f, count, row.transparent));
    FrameStreamHeader header;
    header.width = header.height = size;
    header.fps = kFps;
    header.frames = count;
    header.opaque = !row.transparent;
    header.quality = kQuality;
    Timing ours, cli;
    // The command names no output container, so ffmpeg chooses it from this file's extension.
    const std::string file = out + "." + std::string(VideoFormatName(row.format));
    for (int round = 0; round < rounds; ++round) {
      // The two run one after the other, a before b, so they don't compete for the processor.
      const Timing a = Ours(row.format, header, frames), b = Cli(row.format, header, frames, file);
      // Times keep the fastest round, while byte counts are simply those of the latest one.
      ours.seconds = std::min(ours.seconds, a.seconds), ours.bytes = a.bytes;
      cli.seconds = std::min(cli.seconds, b.seconds), cli.bytes = b.bytes;
    }
    std::remove(file.c_str());
    // Both ratios are ours over ffmpeg's: 900 ms against 1000 ms prints 0.90, so below 1 means
    // faster or smaller.
    std::printf("%-12s %10.0f %10.0f %8.2f %12zu %12zu %8.3f\n", row.name, ours.seconds * 1000,
                cli.seconds * 1000, ours.seconds / cli.seconds, ours.bytes, cli.bytes,
                static_cast<double>(ours.bytes) / static_cast<double>(cli.bytes));
  }
  // The targets are printed for the reader to compare; the exit code doesn't depend on them.
  std::printf("targets: time (ours / ffmpeg) at most 1.00, size within 0.95 ... 1.05\n");
  return 0;
}
