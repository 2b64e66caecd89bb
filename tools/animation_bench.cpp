// animation_bench: the animated GIF benchmark's own side (scripts/bench-animation.sh).
//
//   animation_bench layers <dir> <size> <frames> <seed>
//       draws one artwork's six layers at <size> x <size> into <dir>: two stills
//       ("0-backdrop.png", opaque, and "3-frame.png") and four animated layers as folders of
//       frames ("1-orbit/", "2-waves/", "4-spinner/", "5-sparkle/", each 0.png ...).
//   animation_bench gif <dir> <out.gif> <fps> <frames> <quality>
//       makes that artwork's animated GIF as the program does: each layer decoded once
//       (frame folders by the imaging layer's frame-folder decoder), each output frame
//       composited on the premultiplied canvas with the element frame the timeline picks,
//       and the frames streamed through the GIF encoder (one palette per artwork by
//       libimagequant, dithered, unchanged pixels left transparent).
//   animation_bench strip <out.png> <fps> <frame,frame,...> <element>...
//       the frame strip of docs/animation.md: the listed output frames of the artwork made
//       of the elements (files or frame folders, bottom first) at <fps>, side by side.
//
// The layer names sort in drawing order; the script hands the same folders to ffmpeg.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "imaging/animation.hpp"
#include "imaging/composite.hpp"
#include "imaging/decode.hpp"
#include "imaging/frame_stream.hpp"
#include "imaging/png_writer.hpp"
#include "imaging/timeline.hpp"
#include "sample/drawing.hpp"

namespace {

using namespace tessellor::sample;  // NOLINT: the drawing vocabulary, in this program only
using tessellor::Folder;
using tessellor::Result;
using tessellor::Status;
namespace imaging = tessellor::imaging;

constexpr float kPi = 3.14159265f;

bool Reported(const Status& status) {
  if (!status.ok()) std::fprintf(stderr, "animation_bench: %s\n", status.message().c_str());
  return status.ok();
}

// ---------------------------------------------------------------------------------------
// The layers: drawn at any size from fractions of it.

struct BenchLayer {
  const char* name;
  bool animated;
  bool opaque;
  // Frame `t` of a loop, t in [0, 1).
  void (*draw)(Canvas&, Random&, float t);
};

void Backdrop(Canvas& c, Random& r, float) {
  const float s = static_cast<float>(c.size());
  Fill(
      c, Whole(c), [](Vec) { return -1e9f; },
      Linear({0, 0}, {s * 0.6f, s}, Shade(r.Vivid(), 0.55f), Shade(r.Vivid(), 0.9f)));
  for (int i = 0; i < 5; ++i) {
    const Vec at{r.Uniform(0, s), r.Uniform(0, s)};
    const float rad = s * r.Uniform(0.1f, 0.3f);
    Fill(c, Around(at, rad), Circle(at, rad * 0.6f), Solid(WithAlpha(r.Vivid(), 0.3f)), rad * 0.4f);
  }
  c.Grain(r.Next(), 0.012f);
}

// Discs circling the centre, each at its own radius.
void Orbit(Canvas& c, Random& r, float t) {
  const float s = static_cast<float>(c.size());
  const Vec centre{s / 2, s / 2};
  for (int i = 0; i < 6; ++i) {
    const float radius = s * r.Uniform(0.15f, 0.42f), size = s * r.Uniform(0.03f, 0.07f);
    const float angle = 2 * kPi * (t + r.Uniform(0, 1));
    const Vec at = centre + Vec{std::cos(angle), std::sin(angle)} * radius;
    Fill(
        c, Around(at, size + 2), Circle(at, size),
        Radial(at + Vec{-size / 3, -size / 3}, size * 1.5f, Shade(r.Vivid(), 1.3f), r.Vivid(0.9f)));
  }
}

// Translucent bands drifting down the whole picture: most pixels change every frame.
void Waves(Canvas& c, Random& r, float t) {
  const float s = static_cast<float>(c.size()), gap = s / 6;
  const Colour colour = r.Vivid(0.28f);
  for (int i = -1; i < 7; ++i) {
    const float y = gap * (static_cast<float>(i) + t);
    Fill(c, {0, y - gap * 0.3f, s, y + gap * 0.3f},
         RoundBox({s / 2, y}, s, gap * 0.18f, gap * 0.1f), Solid(colour), gap * 0.08f);
  }
}

void Frame(Canvas& c, Random& r, float) {
  const float s = static_cast<float>(c.size());
  const Sdf border = Outline(RoundBox({s / 2, s / 2}, s * 0.44f, s * 0.44f, s * 0.06f), s * 0.02f);
  Fill(c, Whole(c), border, Solid(Shade(r.Vivid(), 0.7f)));
  for (int i = 0; i < 4; ++i) {
    const Vec at{i % 2 == 0 ? s * 0.06f : s * 0.94f, i < 2 ? s * 0.06f : s * 0.94f};
    Fill(c, Around(at, s * 0.05f), Star(at, s * 0.04f, s * 0.016f, 5), Solid(r.Vivid()));
  }
}

// A star turning once a loop in the middle.
void Spinner(Canvas& c, Random& r, float t) {
  const float s = static_cast<float>(c.size());
  const Vec centre{s / 2, s / 2};
  Fill(c, Around(centre, s * 0.2f), Star(centre, s * 0.18f, s * 0.08f, 6, 2 * kPi * t / 6),
       Radial(centre, s * 0.18f, Shade(r.Vivid(), 1.4f), r.Vivid()));
}

// Small stars blinking on and off at fixed places: a few pixels change each frame.
void Sparkle(Canvas& c, Random& r, float t) {
  const float s = static_cast<float>(c.size());
  for (int i = 0; i < 24; ++i) {
    const Vec at{r.Uniform(0, s), r.Uniform(0, s)};
    const float size = s * 0.018f * (0.5f + 0.5f * std::sin(2 * kPi * (t + r.Uniform(0, 1))));
    if (size > 1)
      Fill(c, Around(at, size + 2), Star(at, size, size * 0.35f, 4), Solid(Rgb(255, 250, 220)));
  }
}

const BenchLayer kLayers[6] = {
    {"0-backdrop", false, true, Backdrop}, {"1-orbit", true, false, Orbit},
    {"2-waves", true, false, Waves},       {"3-frame", false, false, Frame},
    {"4-spinner", true, false, Spinner},   {"5-sparkle", true, false, Sparkle},
};

Status WritePng(const Folder& folder, const std::string& name, const Canvas& canvas, bool opaque) {
  Result<std::string> png = EncodePng(canvas, opaque);
  if (!png.ok()) return png.status();
  return folder.WriteFile(name, *png);
}

bool DrawLayers(const std::string& dir, int size, int frames, uint64_t seed) {
  Result<Folder> root = Folder::Make(dir);
  if (!Reported(root.status())) return false;
  for (int l = 0; l < 6; ++l) {
    const BenchLayer& layer = kLayers[l];
    const uint64_t layer_seed = seed * 16 + static_cast<uint64_t>(l);
    if (!layer.animated) {
      Canvas canvas(size);
      Random r(layer_seed);
      layer.draw(canvas, r, 0);
      if (!Reported(WritePng(*root, std::string(layer.name) + ".png", canvas, layer.opaque)))
        return false;
      continue;
    }
    Result<Folder> folder = root->MakeChild(layer.name);
    if (!Reported(folder.status())) return false;
    for (int i = 0; i < frames; ++i) {
      Canvas canvas(size);
      Random r(layer_seed);  // the same shapes each frame, moved by t
      layer.draw(canvas, r, static_cast<float>(i) / static_cast<float>(frames));
      if (!Reported(WritePng(*folder, std::to_string(i) + ".png", canvas, false))) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Our GIF

struct LoadedLayer {
  std::vector<imaging::Picture> frames;  // one for a still
  imaging::ElementLoop loop;
};

Result<LoadedLayer> LoadLayer(const Folder& root, const BenchLayer& layer, uint32_t fps,
                              uint32_t size) {
  LoadedLayer loaded;
  if (!layer.animated) {
    std::vector<uint8_t> bytes;
    if (Status read = tessellor::ReadWholeFile(root.path() + layer.name + ".png", bytes);
        !read.ok()) {
      return read;
    }
    imaging::Picture picture;
    if (Status decoded = imaging::DecodePng(bytes, picture); !decoded.ok()) return decoded;
    loaded.frames.push_back(imaging::TrimTransparent(std::move(picture)));
    return loaded;
  }
  Result<Folder> folder = root.OpenChild(layer.name);
  if (!folder.ok()) return folder.status();
  Result<imaging::AnimatedElement> element = imaging::DecodeFrameFolder(*folder, fps, size, size);
  if (!element.ok()) return element.status();
  loaded.loop = imaging::ElementLoop(*element);
  for (imaging::AnimationFrame& frame : element->frames) {
    loaded.frames.push_back(imaging::TrimTransparent(std::move(frame.picture)));
  }
  return loaded;
}

bool MakeGif(const std::string& dir, const std::string& out, uint32_t fps, uint64_t frames,
             uint32_t quality) {
  Result<Folder> root = Folder::Open(dir);
  if (!Reported(root.status())) return false;
  std::vector<LoadedLayer> layers;
  uint32_t size = 0;
  for (const BenchLayer& layer : kLayers) {
    Result<LoadedLayer> loaded = LoadLayer(*root, layer, fps, size);
    if (!Reported(loaded.status())) return false;
    if (size == 0) size = loaded->frames.front().width;  // the opaque backdrop is whole
    layers.push_back(std::move(loaded).value());
  }
  imaging::FrameStreamHeader header;
  header.width = header.height = size;
  header.fps = fps;
  header.frames = frames;
  header.opaque = true;
  header.quality = quality;
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(out.c_str(), "wb"), &std::fclose);
  if (!file) {
    std::fprintf(stderr, "animation_bench: cannot write %s\n", out.c_str());
    return false;
  }
  Result<std::unique_ptr<imaging::FrameEncoder>> encoder =
      imaging::MakeGifEncoder(header, [&file](std::span<const uint8_t> bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
          return Status::Error("write failed");
        }
        return Status::Ok();
      });
  if (!Reported(encoder.status())) return false;
  imaging::FrameEncoder* const encoders[] = {encoder->get()};
  const Status encoded = imaging::EncodeFrames(
      header,
      [&](uint64_t index, imaging::Canvas& frame) {
        frame.width = frame.height = size;
        frame.rgba.assign(size_t{size} * size * 4, 0);
        for (const LoadedLayer& layer : layers) {
          const size_t at = layer.frames.size() == 1 ? 0 : layer.loop.FrameAt(index, fps);
          imaging::CompositeOver(frame, layer.frames[at], 255);
        }
        return Status::Ok();
      },
      encoders);
  return Reported(encoded) && std::fflush(file.get()) == 0;
}

// ---------------------------------------------------------------------------------------
// A frame strip

// One element from its path, still or animated, with pictures cut to width x height.
Result<LoadedLayer> LoadElement(const std::string& path, uint32_t fps, uint32_t width,
                                uint32_t height) {
  LoadedLayer loaded;
  Result<imaging::AnimatedElement> element = Status::Error("no animation");
  if (Result<Folder> folder = Folder::Open(path); folder.ok()) {
    element = imaging::DecodeFrameFolder(*folder, fps, width, height);
  } else {
    std::vector<uint8_t> bytes;
    if (Status read = tessellor::ReadWholeFile(path, bytes); !read.ok()) return read;
    if (imaging::DetectAnimation(bytes) == imaging::AnimationKind::kNone) {
      imaging::Picture picture;
      if (Status decoded = imaging::DecodeImage(bytes, picture); !decoded.ok()) return decoded;
      loaded.frames.push_back(imaging::TrimTransparent(std::move(picture)));
      return loaded;
    }
    element = imaging::DecodeAnimation(bytes, width, height);
  }
  if (!element.ok()) return element.status();
  loaded.loop = imaging::ElementLoop(*element);
  for (imaging::AnimationFrame& frame : element->frames) {
    loaded.frames.push_back(imaging::TrimTransparent(std::move(frame.picture)));
  }
  return loaded;
}

bool MakeStrip(const std::string& out, uint32_t fps, const std::string& frame_list,
               const std::vector<std::string>& paths) {
  std::vector<uint64_t> indices;
  for (size_t at = 0; at <= frame_list.size();) {
    const size_t comma = std::min(frame_list.find(',', at), frame_list.size());
    indices.push_back(std::strtoull(frame_list.substr(at, comma - at).c_str(), nullptr, 10));
    at = comma + 1;
  }
  // The first element (a still backdrop) sets the size.
  std::vector<uint8_t> first;
  imaging::Picture backdrop;
  if (!Reported(tessellor::ReadWholeFile(paths.front(), first)) ||
      !Reported(imaging::DecodeImage(first, backdrop))) {
    return false;
  }
  const uint32_t width = backdrop.width, height = backdrop.height, gap = 4;
  std::vector<LoadedLayer> layers;
  for (const std::string& path : paths) {
    Result<LoadedLayer> loaded = LoadElement(path, fps, width, height);
    if (!Reported(loaded.status())) return false;
    layers.push_back(std::move(loaded).value());
  }
  const uint32_t count = static_cast<uint32_t>(indices.size());
  imaging::Canvas strip{count * width + (count - 1) * gap, height, {}};
  strip.rgba.assign(size_t{strip.width} * height * 4, 0);
  for (uint32_t k = 0; k < count; ++k) {
    imaging::Canvas frame{width, height, std::vector<uint8_t>(size_t{width} * height * 4, 0)};
    for (const LoadedLayer& layer : layers) {
      const size_t at = layer.frames.size() == 1 ? 0 : layer.loop.FrameAt(indices[k], fps);
      imaging::CompositeOver(frame, layer.frames[at], 255);
    }
    for (uint32_t y = 0; y < height; ++y) {
      std::copy_n(&frame.rgba[size_t{y} * width * 4], size_t{width} * 4,
                  &strip.rgba[(size_t{y} * strip.width + k * (width + gap)) * 4]);
    }
  }
  std::vector<uint8_t> png;
  if (!Reported(imaging::EncodePng(strip, imaging::PngCompression::kBest, png))) return false;
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(out.c_str(), "wb"), &std::fclose);
  return file && std::fwrite(png.data(), 1, png.size(), file.get()) == png.size() &&
         std::fflush(file.get()) == 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: animation_bench layers <dir> <size> <frames> <seed>\n"
               "       animation_bench gif <dir> <out.gif> <fps> <frames> <quality>\n"
               "       animation_bench strip <out.png> <fps> <frame,frame,...> <element>...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "layers") {
    return DrawLayers(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()),
                      std::strtoull(args[4].c_str(), nullptr, 10))
               ? 0
               : 1;
  }
  if (args.size() == 6 && args[0] == "gif") {
    return MakeGif(args[1], args[2], static_cast<uint32_t>(std::atoi(args[3].c_str())),
                   std::strtoull(args[4].c_str(), nullptr, 10),
                   static_cast<uint32_t>(std::atoi(args[5].c_str())))
               ? 0
               : 1;
  }
  if (args.size() >= 5 && args[0] == "strip") {
    return MakeStrip(args[1], static_cast<uint32_t>(std::atoi(args[2].c_str())), args[3],
                     std::vector<std::string>(args.begin() + 4, args.end()))
               ? 0
               : 1;
  }
  return Usage();
}
