// The still and animated writers, with the opacity and compression mappings they share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.hpp"
#include "draw/dna.hpp"
#include "imaging/frame.hpp"
#include "imaging/gif_writer.hpp"
#include "imaging/picture.hpp"
#include "imaging/png_writer.hpp"
#include "run/layer_cache.hpp"
#include "workspace/config.hpp"
#include "workspace/one_of_ones.hpp"

namespace tessellor {

// A layer's opacity to its 8-bit coverage, in 32-bit float arithmetic: values above 1
// are percentages. Values below 0 give 0 and above 100 give 255.
uint8_t GetOpacity(float opacity);

imaging::PngCompression GetCompressionLevel(uint8_t level);

// A failure met while rendering, reported when the image is committed: a message with
// two placeholders, the path concerned and the error's text. Most failures end the run
// before the output file is created; an encoder's failure ends it after the (empty) file
// is created, as a failure while writing would.
struct WriterFailure {
  std::string_view message;
  std::string subject;
  std::string error;
  bool after_file_created = false;
};

// One image rendered but not yet written.
struct RenderedImage {
  std::optional<WriterFailure> failure;  // none when `bytes` hold the finished file
  std::string file_name;                 // bare name, e.g. "art-3.png"
  std::string file_path;                 // output directory + folder + file name
  std::vector<uint8_t> bytes;            // the finished file
};

// What one render thread reuses from artwork to artwork: the canvas, the layer loader's
// buffers, the PNG encoder's and the LZW table. Buffers of megabytes, kept because fresh
// ones would cost their page faults again on every artwork. Owned by whoever runs the
// thread (the pipeline keeps one per worker); never shared between threads.
struct RenderScratch {
  imaging::Canvas canvas;
  LayerScratch layer;
  imaging::PngScratch png;
  imaging::LzwScratch lzw;
  imaging::Frame frame;
};

// Rendering reads layer files but writes nothing and prints nothing; it may run on any
// thread, with its own scratch; `memory` may be shared by all of them. The still without
// them uses fresh ones and remembers nothing, for a single artwork. Committing creates and
// writes the file in place, the metadata document and the success line, or returns the
// failure as the run's error line (the file and document left as they are, nothing printed);
// main thread only.
RenderedImage RenderStill(const DNA& dna, const Config& config, int64_t index);
RenderedImage RenderStill(const DNA& dna, const Config& config, int64_t index, LayerMemory& memory,
                          RenderScratch& scratch);
RenderedImage RenderGif(const DNA& dna, const Config& config, int64_t index, LayerMemory& memory,
                        RenderScratch& scratch);
Status CommitStill(const RenderedImage& rendered, const DNA& dna, const Config& config,
                   int64_t index);
Status CommitGif(const RenderedImage& rendered, const DNA& dna, const Config& config,
                 int64_t index);

// An animated collection ("animation" configured, its frame count settled): the still
// `still` is frame Animation.StillFrame of the composite, `animations` one file per
// configured format, animations/<prefix>-<index+1><extension>, made by streaming the
// composite frames through the formats' encoders. Output frame i shows each animated
// element's frame at time i / fps; a still element is held on every frame. A failure that
// ends the artwork is in `still` (loading, the canvas) or in the animation it concerns.
struct RenderedAnimations {
  RenderedImage still;
  std::vector<RenderedImage> animations;
};
RenderedAnimations RenderAnimated(const DNA& dna, const Config& config, int64_t index,
                                  LayerMemory& memory, RenderScratch& scratch);
// A one-of-one's still unchanged, and its animations: the still held on every frame.
RenderedAnimations RenderAnimatedOneOfOne(const OneOfOne& artwork, const Config& config,
                                          int64_t index, RenderScratch& scratch);
// Writes the animation files in place, in format order, before the still's commit: an
// interruption until the still's success line removes them with the still. The first
// failure as the run's error line.
Status CommitAnimations(const std::vector<RenderedImage>& animations);

// One artwork rendered and committed at once, without a pipeline: the still
// images/<prefix>-<index+1>.png, or the GIF gifs/<prefix>-<index+1>.gif, with its document and
// success line; a failure comes back as the run's error line.
Status CreateArtwork(const DNA& dna, const Config& config, int64_t index);
Status CreateGifArtwork(const DNA& dna, const Config& config, int64_t index);

// A one-of-one as the still (`gif` false: its PNG unchanged) or the animation (`gif` true:
// its own GIF unchanged, or the still alone as one frame drawn as the run draws layers) of
// sequence number `index`; rendering and committing as for generated artworks, the
// document made from the one-of-one's name and attributes with its SHA-1 as dna.
RenderedImage RenderOneOfOne(const OneOfOne& artwork, const Config& config, int64_t index, bool gif,
                             RenderScratch& scratch);
Status CommitOneOfOne(const RenderedImage& rendered, const OneOfOne& artwork, const Config& config,
                      int64_t index, bool gif);

}  // namespace tessellor
