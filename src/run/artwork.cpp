// The still and animated writers. Each writer is split in two: rendering, which reads the
// layer files and produces the finished file bytes (or the failure a serial run would
// meet first) without writing anything, and committing, which creates the file, writes
// it, writes the metadata document and prints the success line. Rendering is free of
// side effects visible to the user, so the run driver may render ahead on other cores
// while committing strictly in edition order.
#include "run/artwork.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <span>

#include "base/constants.hpp"
#include "base/files.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "base/process.hpp"
#include "base/status.hpp"
#include "base/utilities.hpp"
#include "imaging/composite.hpp"
#include "imaging/decode.hpp"
#include "imaging/frame.hpp"
#include "imaging/frame_stream.hpp"
#include "imaging/gif_writer.hpp"
#include "run/layer_cache.hpp"
#include "run/metadata.hpp"
#include "run/plan.hpp"
#include "workspace/output_layout.hpp"

namespace tessellor {

uint8_t GetOpacity(float opacity) {
  float x = opacity;
  if (x > 1.0f) x = x / 100.0f;
  x = x * 255.0f;
  // Outside 0..100 the product leaves 0..255: clamp instead of wrapping around. NaN
  // compares false everywhere and ends up transparent.
  if (!(x > 0.0f)) return 0;
  if (x >= 255.0f) return 255;
  return static_cast<uint8_t>(x);
}

imaging::PngCompression GetCompressionLevel(uint8_t level) {
  switch (level) {
    case 0:
      return imaging::PngCompression::kFastest;
    case 1:
      return imaging::PngCompression::kNone;
    case 3:
      return imaging::PngCompression::kBest;
    default:
      return imaging::PngCompression::kDefault;
  }
}

namespace {

// A configured size truncated toward zero. Sizes beyond any allocatable canvas are kept
// as a value that still fails the canvas limit check.
int64_t TruncateSize(double size) {
  if (std::isnan(size)) return 0;
  constexpr double kLimit = 4.0e18;
  if (size >= kLimit) return static_cast<int64_t>(kLimit);
  if (size <= -kLimit) return -static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(size);
}

uint64_t Magnitude(int64_t value) {
  return value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// Empty when a canvas of |w| x |h| pixels fits the limit, otherwise the reason.
std::string CanvasLimitError(int64_t w, int64_t h) {
  const uint64_t width = Magnitude(w), height = Magnitude(h);
  if (width != 0 && height > MAX_CANVAS_PIXELS / width) {
    return FormatMessage(kCanvasTooLarge, {width, height, MAX_CANVAS_PIXELS});
  }
  return {};
}

Status Failed(const WriterFailure& failure) {
  return Status::Error(FormatMessage(failure.message, {failure.subject, failure.error}));
}

void Fail(RenderedImage& rendered, std::string_view message, std::string subject,
          std::string error) {
  rendered.failure = WriterFailure{message, std::move(subject), std::move(error)};
}

// The encoder's refusal, if `encoded` is one: reported after the file is created.
void FailEncode(RenderedImage& rendered, const Status& encoded) {
  if (encoded.ok()) return;
  rendered.failure = WriterFailure{kUnableToEncode, rendered.file_path, encoded.message(),
                                   /*after_file_created=*/true};
}

void FailLoad(RenderedImage& rendered, const std::string& path, LoadedLayer& loaded) {
  Fail(rendered, loaded.failure == LoadFailure::kOpen ? kUnableToOpen : kUnableToRead, path,
       loaded.status.message());
}

std::string Edition(int64_t index) { return std::to_string(index + 1); }

// Names the output file and checks the canvas size; false when the canvas is refused (the
// failure is then in `rendered`). `w` and `h` are the configured sizes, truncated.
bool StartImage(const Config& config, int64_t index, const OutputFolder& folder,
                RenderedImage& rendered, int64_t& w, int64_t& h) {
  rendered.file_name = folder.FileName(config.Artwork.Prefix, Edition(index));
  rendered.file_path = config.OutputDirectory + std::string(folder.name) + "/" + rendered.file_name;
  w = TruncateSize(config.Artwork.Width);
  h = TruncateSize(config.Artwork.Height);
  if (std::string error = CanvasLimitError(w, h); !error.empty()) {
    Fail(rendered, kUnableToCreate, rendered.file_path, std::move(error));
    return false;
  }
  return true;
}

}  // namespace

namespace {

// The rest of RenderStill, once the file is named and the canvas size accepted.
void DrawStill(const DNA& dna, const Config& config, int64_t w, int64_t h, LayerMemory& memory,
               RenderScratch& scratch, RenderedImage& rendered) {
  imaging::Canvas& canvas = scratch.canvas;
  canvas.width = static_cast<uint32_t>(Magnitude(w));
  canvas.height = static_cast<uint32_t>(Magnitude(h));
  // The buffer is reused as it is: its starting pixels are set once the first layer is
  // known, and not at all when that layer replaces every one of them.
  canvas.rgba.resize(size_t{canvas.width} * canvas.height * 4);

  std::optional<Rgba> background;
  if (!config.Artwork.Background.empty()) {
    ParsedColor parsed = ParseHexColor(config.Artwork.Background);
    if (parsed.error != nullptr) {
      Fail(rendered, kUnableToGetColour, config.Artwork.Background,
           std::string(parsed.error->text));
      return;
    }
    background = parsed.color;
  }
  auto start_canvas = [&] {
    if (background) {
      imaging::FillCanvas(canvas, background->r, background->g, background->b);
    } else {
      std::fill(canvas.rgba.begin(), canvas.rgba.end(), uint8_t{0});
    }
  };

  for (size_t i = 0; i < dna.Bases.size(); ++i) {
    const Base& base = dna.Bases[i];
    LoadedLayer loaded = LoadLayer(base.Path, /*png_only=*/false, memory, scratch.layer);
    if (loaded.failure != LoadFailure::kNone) {
      FailLoad(rendered, base.Path, loaded);
      return;
    }
    const uint8_t alpha = GetOpacity(base.Opacity);
    if (i == 0 && !imaging::ReplacesCanvas(canvas, *loaded.picture, alpha)) start_canvas();
    imaging::CompositeOver(canvas, *loaded.picture, alpha);
  }
  if (dna.Bases.empty()) start_canvas();

  if (canvas.width == 0 || canvas.height == 0) {
    FailEncode(rendered, Status::Error(imaging::InvalidImageSizeError(Magnitude(w), Magnitude(h))));
    return;
  }
  FailEncode(rendered,
             imaging::EncodePng(canvas, GetCompressionLevel(config.Artwork.CompressionLevel),
                                rendered.bytes, scratch.png));
}

}  // namespace

RenderedImage RenderStill(const DNA& dna, const Config& config, int64_t index, LayerMemory& memory,
                          RenderScratch& scratch) {
  RenderedImage rendered;
  int64_t w = 0, h = 0;
  if (!StartImage(config, index, kStillsFolder, rendered, w, h)) return rendered;
  try {
    DrawStill(dna, config, w, h, memory, scratch, rendered);
  } catch (const std::bad_alloc&) {
    // Memory ran out for the canvas or a picture: reported at this artwork's turn like any
    // other failure, not as a crash.
    Fail(rendered, kUnableToCreate, rendered.file_path, std::string(kOutOfMemory));
  }
  return rendered;
}

namespace {

// The rest of RenderGif, once the file is named and the canvas size accepted.
void DrawGif(const DNA& dna, const Config& config, int64_t w, int64_t h, LayerMemory& memory,
             RenderScratch& scratch, RenderedImage& rendered) {
  imaging::Animation animation;
  animation.loop_count = config.Gif.Repeat;
  animation.x0 = std::min<int64_t>(0, w);
  animation.y0 = std::min<int64_t>(0, h);
  animation.x1 = std::max<int64_t>(0, w);
  animation.y1 = std::max<int64_t>(0, h);

  std::vector<LoadedLayer> layers;
  layers.reserve(dna.Bases.size());
  for (const Base& base : dna.Bases) {
    // A frame folder of an animated collection shows its first frame.
    struct stat link {};
    const std::string path =
        config.Animation && LstatPath(base.Path, link) == 0 && S_ISDIR(link.st_mode)
            ? base.Path + "/0.png"
            : base.Path;
    LoadedLayer loaded = LoadLayer(path, /*png_only=*/true, memory, scratch.layer);
    if (loaded.failure != LoadFailure::kNone) {
      FailLoad(rendered, path, loaded);
      return;
    }
    layers.push_back(std::move(loaded));
  }

  // The encoder's refusals need no frames: find them before drawing any.
  if (Status layout = imaging::CheckGifLayout(animation, dna.Bases.size()); !layout.ok()) {
    FailEncode(rendered, layout);
    return;
  }

  const uint32_t width = static_cast<uint32_t>(animation.x1 - animation.x0);
  const uint32_t height = static_cast<uint32_t>(animation.y1 - animation.y0);
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> image_data;
  image_data.reserve(layers.size());
  for (size_t i = 0; i < layers.size(); ++i) {
    const uint8_t mask = GetOpacity(dna.Bases[i].Opacity);
    // A frame depends only on its layer file, the mask and the canvas size, so its
    // compressed image data is remembered and reused whenever the element recurs.
    const std::string key = dna.Bases[i].Path + '\0' + std::to_string(mask) + '\0' +
                            std::to_string(width) + 'x' + std::to_string(height);
    auto data = memory.Frames().Find(key, layers[i].identity);
    if (data == nullptr) {
      imaging::Frame& frame = scratch.frame;
      frame.width = width;
      frame.height = height;
      imaging::RenderFrame(frame, *layers[i].picture, mask);
      auto compressed = std::make_shared<std::vector<uint8_t>>();
      imaging::AppendLzwImageData(frame.indices, *compressed, scratch.lzw);
      memory.Frames().Insert(key, layers[i].identity, compressed, compressed->size() + key.size());
      data = std::move(compressed);
    }
    image_data.push_back(std::move(data));
    animation.delays.push_back(config.Gif.Delay);
    animation.disposals.push_back(3);
  }
  FailEncode(rendered, imaging::EncodeGifImageData(animation, image_data, rendered.bytes));
}

}  // namespace

RenderedImage RenderGif(const DNA& dna, const Config& config, int64_t index, LayerMemory& memory,
                        RenderScratch& scratch) {
  RenderedImage rendered;
  int64_t w = 0, h = 0;
  if (!StartImage(config, index, kGifsFolder, rendered, w, h)) return rendered;
  try {
    DrawGif(dna, config, w, h, memory, scratch, rendered);
  } catch (const std::bad_alloc&) {
    Fail(rendered, kUnableToCreate, rendered.file_path, std::string(kOutOfMemory));
  }
  return rendered;
}

namespace {

// Each video encoder's threads (libx264's and libvpx's count of 1: the calling one).
constexpr uint32_t kVideoEncoderThreads = 1;

// The background colour of the configuration, or none; false with the failure in
// `rendered` when it is not a colour.
bool BackgroundOf(const Config& config, RenderedImage& rendered, std::optional<Rgba>& background) {
  if (config.Artwork.Background.empty()) return true;
  ParsedColor parsed = ParseHexColor(config.Artwork.Background);
  if (parsed.error != nullptr) {
    Fail(rendered, kUnableToGetColour, config.Artwork.Background, std::string(parsed.error->text));
    return false;
  }
  background = parsed.color;
  return true;
}

// Draws `pictures` over the background (or transparency) at their opacities, as DrawStill
// draws an artwork's layers.
void Compose(imaging::Canvas& canvas, const std::optional<Rgba>& background,
             std::span<const imaging::Picture* const> pictures, std::span<const uint8_t> alphas) {
  auto start_canvas = [&] {
    if (background) {
      imaging::FillCanvas(canvas, background->r, background->g, background->b);
    } else {
      std::fill(canvas.rgba.begin(), canvas.rgba.end(), uint8_t{0});
    }
  };
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (i == 0 && !imaging::ReplacesCanvas(canvas, *pictures[i], alphas[i])) start_canvas();
    imaging::CompositeOver(canvas, *pictures[i], alphas[i]);
  }
  if (pictures.empty()) start_canvas();
}

// The elements of one animated artwork and the pictures they show at an output frame.
struct ArtworkFrames {
  std::vector<LoadedElement> elements;
  std::vector<uint8_t> alphas;
  std::vector<const imaging::Picture*> pictures;

  // Sets `pictures` to those of output frame `index`; false when they are those set
  // already.
  bool SetFrame(uint64_t index, uint32_t fps) {
    bool changed = pictures.size() != elements.size();
    pictures.resize(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      const LoadedElement& element = elements[i];
      const imaging::Picture* picture =
          element.animated ? &element.animated->frames[element.animated->loop.FrameAt(index, fps)]
                           : element.layer.picture.get();
      changed = changed || picture != pictures[i];
      pictures[i] = picture;
    }
    return changed;
  }
};

// Encodes the still (frame `still_frame`) and every configured animation of `frames` into
// `out`, the canvas being width x height.
void EncodeArtwork(const Config& config, int64_t index, uint32_t width, uint32_t height,
                   const std::optional<Rgba>& background, ArtworkFrames& frames,
                   RenderScratch& scratch, RenderedAnimations& out, bool encode_still) {
  const AnimationSettings& settings = *config.Animation;
  RenderedImage& still = out.still;
  if (width == 0 || height == 0) {
    FailEncode(still, Status::Error(imaging::InvalidImageSizeError(width, height)));
    return;
  }
  imaging::Canvas& canvas = scratch.canvas;
  canvas.width = width;
  canvas.height = height;
  canvas.rgba.resize(size_t{width} * height * 4);
  if (encode_still) {
    frames.SetFrame(settings.StillFrame, settings.Fps);
    Compose(canvas, background, frames.pictures, frames.alphas);
    FailEncode(still,
               imaging::EncodePng(canvas, GetCompressionLevel(config.Artwork.CompressionLevel),
                                  still.bytes, scratch.png));
    if (still.failure) return;
  }

  imaging::FrameStreamHeader header;
  header.width = width;
  header.height = height;
  header.fps = settings.Fps;
  header.frames = settings.Frames;
  header.repeat = settings.Repeat;
  header.opaque = background.has_value();
  header.quality = settings.Quality;
  // Each artwork's video is encoded on the worker that renders it, in one thread: the
  // workers already keep every core busy, and a fixed count gives the same bytes on every
  // machine.
  imaging::VideoSettings video;
  if (background) video.background = {background->r, background->g, background->b};
  video.threads = kVideoEncoderThreads;
  std::vector<std::unique_ptr<imaging::FrameEncoder>> encoders;
  std::vector<imaging::FrameEncoder*> consumers;
  out.animations.resize(settings.Formats.size());
  for (size_t f = 0; f < settings.Formats.size(); ++f) {
    const AnimationFormat& format = *FindAnimationFormat(settings.Formats[f]);
    RenderedImage& animation = out.animations[f];
    animation.file_name = format.FileName(config.Artwork.Prefix, Edition(index));
    animation.file_path =
        config.OutputDirectory + std::string(kAnimationsFolder.name) + "/" + animation.file_name;
    std::vector<uint8_t>* bytes = &animation.bytes;
    Result<std::unique_ptr<imaging::FrameEncoder>> encoder =
        format.make_encoder(header, video, [bytes](std::span<const uint8_t> chunk) {
          bytes->insert(bytes->end(), chunk.begin(), chunk.end());
          return Status::Ok();
        });
    if (!encoder.ok()) {
      FailEncode(animation, encoder.status());
      return;
    }
    consumers.push_back(encoder->get());
    encoders.push_back(std::move(*encoder));
  }
  // Consecutive output frames that show the same element frames are one picture: the
  // stream's frame is drawn again only when one of them changes.
  frames.pictures.clear();
  const Status encoded = imaging::EncodeFrames(
      header,
      [&](uint64_t i, imaging::Canvas& frame) {
        const bool resized = frame.width != width || frame.height != height;
        if (resized) {
          frame.width = width;
          frame.height = height;
          frame.rgba.resize(size_t{width} * height * 4);
          frames.pictures.clear();
        }
        if (frames.SetFrame(i, settings.Fps)) {
          Compose(frame, background, frames.pictures, frames.alphas);
        }
        return Status::Ok();
      },
      consumers);
  // The stream stops at its first failure; the artwork's first animation reports it.
  if (!encoded.ok()) FailEncode(out.animations.front(), encoded);
}

}  // namespace

RenderedAnimations RenderAnimated(const DNA& dna, const Config& config, int64_t index,
                                  LayerMemory& memory, RenderScratch& scratch) {
  RenderedAnimations out;
  RenderedImage& still = out.still;
  int64_t w = 0, h = 0;
  if (!StartImage(config, index, kStillsFolder, still, w, h)) return out;
  try {
    const AnimationReading reading = AnimationReadingOf(config);
    ArtworkFrames frames;
    for (const Base& base : dna.Bases) {
      LoadedElement loaded = LoadElement(base.Path, reading, memory, scratch.layer);
      if (loaded.layer.failure != LoadFailure::kNone) {
        FailLoad(still, base.Path, loaded.layer);
        return out;
      }
      frames.elements.push_back(std::move(loaded));
      frames.alphas.push_back(GetOpacity(base.Opacity));
    }
    std::optional<Rgba> background;
    if (!BackgroundOf(config, still, background)) return out;
    EncodeArtwork(config, index, static_cast<uint32_t>(Magnitude(w)),
                  static_cast<uint32_t>(Magnitude(h)), background, frames, scratch, out,
                  /*encode_still=*/true);
  } catch (const std::bad_alloc&) {
    Fail(still, kUnableToCreate, still.file_path, std::string(kOutOfMemory));
    out.animations.clear();
  }
  return out;
}

RenderedAnimations RenderAnimatedOneOfOne(const OneOfOne& artwork, const Config& config,
                                          int64_t index, RenderScratch& scratch) {
  RenderedAnimations out;
  out.still = RenderOneOfOne(artwork, config, index, /*gif=*/false, scratch);
  if (out.still.failure) return out;
  int64_t w = 0, h = 0;
  RenderedImage unused;
  if (!StartImage(config, index, kStillsFolder, unused, w, h)) return out;
  try {
    auto picture = std::make_shared<imaging::Picture>();
    const std::span<const uint8_t> png(reinterpret_cast<const uint8_t*>(artwork.png.data()),
                                       artwork.png.size());
    if (Status decoded = imaging::DecodePng(png, *picture); !decoded.ok()) {
      Fail(out.still, kUnableToRead, artwork.path, decoded.message());
      return out;
    }
    ArtworkFrames frames;
    LoadedElement& element = frames.elements.emplace_back();
    element.layer.picture = std::move(picture);
    frames.alphas.push_back(255);
    std::optional<Rgba> background;
    if (!BackgroundOf(config, out.still, background)) return out;
    EncodeArtwork(config, index, static_cast<uint32_t>(Magnitude(w)),
                  static_cast<uint32_t>(Magnitude(h)), background, frames, scratch, out,
                  /*encode_still=*/false);
  } catch (const std::bad_alloc&) {
    Fail(out.still, kUnableToCreate, out.still.file_path, std::string(kOutOfMemory));
    out.animations.clear();
  }
  return out;
}

Status CommitAnimations(const std::vector<RenderedImage>& animations) {
  for (const RenderedImage& animation : animations) {
    if (animation.failure && !animation.failure->after_file_created) {
      return Failed(*animation.failure);
    }
    // Complete only with the still: an interruption before its success line removes the
    // animations too, so an artwork is all there or not at all.
    BeginOutputFile(animation.file_path);
    bool made = false;
    Status written = [&]() -> Status {
      Result<FileDescriptor> created = CreateInPlace(animation.file_path, O_RDWR);
      if (!created.ok()) {
        return Status::Error(
            FormatMessage(kUnableToCreate, {animation.file_path, created.message()}));
      }
      made = true;
      if (animation.failure) return Failed(*animation.failure);
      const std::string_view bytes(reinterpret_cast<const char*>(animation.bytes.data()),
                                   animation.bytes.size());
      if (Status wrote = WriteAll(created->get(), bytes); !wrote.ok()) {
        return Status::Error(
            FormatMessage(kUnableToEncode, {animation.file_path, wrote.message()}));
      }
      return Status::Ok();
    }();
    if (!written.ok()) {
      // A file the failure cut short (a full disk) is not left under its final name.
      if (made) ::unlink(animation.file_path.c_str());
      return written;
    }
  }
  return Status::Ok();
}

RenderedImage RenderStill(const DNA& dna, const Config& config, int64_t index) {
  LayerMemory nothing_kept(0, 0);
  RenderScratch scratch;
  return RenderStill(dna, config, index, nothing_kept, scratch);
}

namespace {

// Creates the image file in place into `file` and writes it, then its document: the
// first failure, as the serial writer meets it.
Status WriteImage(const RenderedImage& rendered, const Config& config, int64_t index,
                  std::string_view file_type, const std::function<Status()>& document,
                  FileDescriptor& file) {
  Result<FileDescriptor> created = CreateInPlace(rendered.file_path, O_RDWR);
  if (!created.ok()) {
    return Status::Error(FormatMessage(kUnableToCreate, {rendered.file_path, created.message()}));
  }
  file = std::move(*created);
  if (rendered.failure) return Failed(*rendered.failure);
  const std::string_view bytes(reinterpret_cast<const char*>(rendered.bytes.data()),
                               rendered.bytes.size());
  if (Status wrote = WriteAll(file.get(), bytes); !wrote.ok()) {
    return Status::Error(FormatMessage(kUnableToEncode, {rendered.file_path, wrote.message()}));
  }
  if (!config.Metadata.Export) return Status::Ok();
  BeginOutputFile(MetaDataPath(config, std::string(file_type), Edition(index)));
  return document();
}

// The shared commit of both writers: `file_type` picks the document folder, `document`
// writes it and `success` writes the success line of the edition.
Status CommitImage(const RenderedImage& rendered, const Config& config, int64_t index,
                   std::string_view file_type, const std::function<Status()>& document,
                   const std::function<void(int64_t)>& success) {
  if (rendered.failure && !rendered.failure->after_file_created) return Failed(*rendered.failure);
  // From its creation until its success line, an interruption removes the file (and its
  // document) rather than leave it cut short under its final name. A failure leaves both
  // as they are, for the error line the caller prints last.
  BeginOutputFile(rendered.file_path);
  FileDescriptor file;
  const Status written = WriteImage(rendered, config, index, file_type, document, file);
  EndOutputFiles();
  if (written.ok()) success(index);
  return written;  // the file is closed after its success line
}

Status CommitImage(const RenderedImage& rendered, const DNA& dna, const Config& config,
                   int64_t index, std::string_view file_type, std::string_view success_message) {
  return CommitImage(
      rendered, config, index, file_type,
      [&] {
        return GenerateArtworkMetaData(config, dna, rendered.file_name, std::string(file_type),
                                       Edition(index));
      },
      [&](int64_t i) {
        Console.Success(success_message, {i + 1, dna.GetId()});
      });
}

}  // namespace

RenderedImage RenderOneOfOne(const OneOfOne& artwork, const Config& config, int64_t index, bool gif,
                             RenderScratch& scratch) {
  RenderedImage rendered;
  int64_t w = 0, h = 0;
  if (!StartImage(config, index, gif ? kGifsFolder : kStillsFolder, rendered, w, h)) {
    return rendered;
  }
  const std::string& given = gif && !artwork.gif.empty() ? artwork.gif : artwork.png;
  if (!gif || !artwork.gif.empty()) {
    rendered.bytes.assign(given.begin(), given.end());
    return rendered;
  }
  // The still alone as the one frame of the animation, drawn as the run draws a layer.
  try {
    imaging::Picture picture;
    const std::span<const uint8_t> png(reinterpret_cast<const uint8_t*>(artwork.png.data()),
                                       artwork.png.size());
    if (Status decoded = imaging::DecodePng(png, picture); !decoded.ok()) {
      Fail(rendered, kUnableToRead, artwork.path, decoded.message());
      return rendered;
    }
    imaging::Animation animation;
    animation.loop_count = config.Gif.Repeat;
    animation.x0 = std::min<int64_t>(0, w);
    animation.y0 = std::min<int64_t>(0, h);
    animation.x1 = std::max<int64_t>(0, w);
    animation.y1 = std::max<int64_t>(0, h);
    if (Status layout = imaging::CheckGifLayout(animation, 1); !layout.ok()) {
      FailEncode(rendered, layout);
      return rendered;
    }
    imaging::Frame& frame = scratch.frame;
    frame.width = static_cast<uint32_t>(animation.x1 - animation.x0);
    frame.height = static_cast<uint32_t>(animation.y1 - animation.y0);
    imaging::RenderFrame(frame, picture, 255);
    auto compressed = std::make_shared<std::vector<uint8_t>>();
    imaging::AppendLzwImageData(frame.indices, *compressed, scratch.lzw);
    animation.delays.push_back(config.Gif.Delay);
    animation.disposals.push_back(3);
    FailEncode(rendered, imaging::EncodeGifImageData(animation, {compressed}, rendered.bytes));
  } catch (const std::bad_alloc&) {
    Fail(rendered, kUnableToCreate, rendered.file_path, std::string(kOutOfMemory));
  }
  return rendered;
}

Status CommitOneOfOne(const RenderedImage& rendered, const OneOfOne& artwork, const Config& config,
                      int64_t index, bool gif) {
  const std::string file_type = gif ? "image/gif" : "image/png";
  return CommitImage(
      rendered, config, index, file_type,
      [&] {
        return GenerateOneOfOneMetaData(config, artwork, rendered.file_name, file_type,
                                        Edition(index));
      },
      [&](int64_t i) {
        Console.Success(gif ? kOneOfOneGifPlaced : kOneOfOnePlaced,
                        {i + 1, artwork.path, artwork.sha1});
      });
}

Status CommitStill(const RenderedImage& rendered, const DNA& dna, const Config& config,
                   int64_t index) {
  return CommitImage(rendered, dna, config, index, "image/png", kArtworkGenerated);
}

Status CommitGif(const RenderedImage& rendered, const DNA& dna, const Config& config,
                 int64_t index) {
  return CommitImage(rendered, dna, config, index, "image/gif", kGifGenerated);
}

Status CreateArtwork(const DNA& dna, const Config& config, int64_t index) {
  return CommitStill(RenderStill(dna, config, index), dna, config, index);
}

Status CreateGifArtwork(const DNA& dna, const Config& config, int64_t index) {
  LayerMemory nothing_kept(0, 0);
  RenderScratch scratch;
  return CommitGif(RenderGif(dna, config, index, nothing_kept, scratch), dna, config, index);
}

}  // namespace tessellor
