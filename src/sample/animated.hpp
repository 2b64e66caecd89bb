// The animated sample: five layers of blinking creatures at 256 x 256, drawn in code, with
// animated elements in each form a layer folder may hold them (a folder of numbered PNG
// frames, an animated GIF, an APNG) beside still ones, and the configuration that plays
// them. `tessellor init --sample --animated` draws them from here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/status.hpp"

namespace tessellor::sample {

// The side of every animated sample picture, in pixels.
inline constexpr int kAnimatedSize = 256;

// The frame rate the configuration asks for, which a frame folder's pictures are drawn
// for; its 20 frames (2 s) are the least common multiple of every element's loop.
inline constexpr int kAnimatedFps = 10;

// How an element of the animated sample is stored.
enum class ElementForm { kStill, kFrameFolder, kGif, kApng };

// One element: its name in the layer folder (with ".png", ".gif" or, for a frame folder,
// no extension), how it is stored, and how many frames it has (1 for a still).
struct AnimatedSampleElement {
  std::string file;
  ElementForm form = ElementForm::kStill;
  int frames = 1;
};

struct AnimatedSampleLayer {
  std::string name;  // the layer's folder
  std::vector<AnimatedSampleElement> elements;
};

// The layers, bottom first: sky (still), stars (GIFs), body (still), eyes (frame folders
// and a still) and hat (APNGs and a still). Nothing is drawn here.
std::vector<AnimatedSampleLayer> AnimatedSampleLayers();

// Draws every layer into its sub-folder of `layers`: stills and folder frames as PNG
// files, the GIFs and APNGs through the program's own animation encoders. Stops at the
// first failure, naming the file.
Status WriteAnimatedLayers(const Folder& layers);

// The animated sample workspace's config.json.
std::string_view AnimatedSampleConfig();

}  // namespace tessellor::sample
