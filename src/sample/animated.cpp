// The animated sample: blinking creatures under twinkling skies at 256 x 256, drawn in
// code frame by frame, and the workspace configuration that plays them.
#include "sample/animated.hpp"

#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include "base/logger.hpp"
#include "base/messages.hpp"
#include "imaging/frame_stream.hpp"
#include "sample/drawing.hpp"

namespace tessellor::sample {
namespace {

constexpr float kPi = 3.14159265f;
const Colour kInk = Rgb(58, 40, 52);
const Colour kWhite = Rgb(255, 255, 255);

// Draws frame `index` of `frames` (0 for a still).
using DrawFrame = std::function<void(Canvas&, int index, int frames)>;

// Only `stored` leaves this file, through AnimatedSampleLayers. `draw` must give the same picture
// for the same index and count, since frames are drawn one by one on fresh canvases. WriteElement
// reads `opaque` for stills alone, and EncodeAnimation is the one reader of `fps`.
struct Element {
  AnimatedSampleElement stored;
  DrawFrame draw;
  bool opaque = false;
  int fps = kAnimatedFps;  // a GIF's or APNG's own frame rate
};

// Local to this file and apart from the `Layer` the run's plan works on: this one holds drawing
// code, not files read from disk.
struct Layer {
  std::string name;
  std::vector<Element> elements;
};

// The phase of frame `index` in a loop of `frames`, 0 .. 2 pi.
float Phase(int index, int frames) {
  // `frames` must not be zero. Frame `frames` would land on 2 pi, the same pose as frame 0, so it
  // is never drawn and the loop closes without a repeated frame.
  return 2 * kPi * static_cast<float>(index) / static_cast<float>(frames);
}

Element Still(const std::string& name, DrawFrame draw, bool opaque = false) {
  return {{name + ".png", ElementForm::kStill, 1}, std::move(draw), opaque};
}

Element Animated(const std::string& name, ElementForm form, int frames, DrawFrame draw,
                 int fps = kAnimatedFps) {
  // A frame folder gets no extension because its name becomes a directory. An APNG shares ".png"
  // with the stills, so the form, not the file name, tells the two apart here.
  const char* extension = form == ElementForm::kGif    ? ".gif"
                          : form == ElementForm::kApng ? ".png"
                                                       : "";
  return {{name + extension, form, frames}, std::move(draw), false, fps};
}

// ---------------------------------------------------------------------------------------
// The layers

Element Sky(const std::string& name, Colour top, Colour bottom, std::function<void(Canvas&)> more) {
  // The lambda captures by value: it is stored in the element and runs long after the arguments of
  // this call are gone.
  return Still(
      name,
      [=](Canvas& c, int, int) {
        // A distance far below zero at every point puts the whole canvas inside the shape, so the
        // gradient reaches every pixel and the sky can be written as opaque.
        Fill(
            c, Whole(c), [](Vec) { return -1e6f; }, Linear({0, 0}, {0, 256}, top, bottom));
        more(c);
      },
      true);
}

std::vector<Element> Skies() {
  return {
      Sky("Day^12", Rgb(125, 195, 245), Rgb(220, 240, 255),
          [](Canvas& c) {
            Fill(c, Around({206, 52}, 30), Circle({206, 52}, 24), Solid(Rgb(255, 225, 110)));
          }),
      Sky("Dusk^10", Rgb(250, 150, 115), Rgb(140, 90, 170),
          [](Canvas& c) {
            Fill(c, Around({128, 230}, 110), Circle({128, 230}, 100),
                 Radial({128, 230}, 100, Rgb(255, 225, 150, 0.8f), Rgb(255, 180, 120, 0.0f)));
          }),
      Sky("Night^6", Rgb(22, 26, 66), Rgb(62, 52, 112),
          [](Canvas& c) {
            // Cutting a second circle, shifted up and to the right, out of the first leaves a
            // crescent.
            Sdf moon = Subtract(Circle({206, 48}, 22), Circle({216, 40}, 20));
            Fill(c, Around({206, 48}, 26), moon, Solid(Rgb(255, 240, 180)));
          }),
  };
}

const Vec kStars[5] = {{112, 22}, {156, 58}, {240, 104}, {16, 168}, {150, 14}};

// Stars growing and shrinking, each a fifth of the loop after the one before.
void Twinkle(Canvas& c, int index, int frames) {
  // 1.2566 is 2 pi / 5, and the size swings between 2 and 9, inside the 12 pixel bounds. With five
  // frames one frame step equals one star step, so each star takes the size its successor had a
  // frame earlier: star 1 is about 8.8 at frame 0, and star 0 is at frame 1.
  for (int s = 0; s < 5; ++s) {
    const float size =
        5.5f + 3.5f * std::sin(Phase(index, frames) + 1.2566f * static_cast<float>(s));
    Fill(c, Around(kStars[s], 12), Star(kStars[s], size, size * 0.35f, 4),
         Solid(Rgb(255, 245, 170)));
  }
}

// Snowflakes falling a twentieth of the picture a frame, wrapping round.
void Snow(Canvas& c, int index, int frames) {
  // Started afresh with the same seed for each frame, so every frame gets the same 14 flakes.
  // Adding or reordering the draws below changes all the flakes that follow.
  Random r(5);
  for (int s = 0; s < 14; ++s) {
    const float x = r.Uniform(8, 248), y0 = r.Uniform(0, 256), radius = r.Uniform(2, 4);
    // Over the loop a flake falls exactly 256 pixels, which brings it back to `y0`. With `y0` 200,
    // frame 3 of 10 gives 200 + 76.8 = 276.8, wrapped to 20.8.
    const float y =
        std::fmod(y0 + 256.0f * static_cast<float>(index) / static_cast<float>(frames), 256.0f);
    // `y0` also shifts the sway, so the flakes do not all lean the same way at once.
    const Vec at{x + 3 * std::sin(Phase(index, frames) + y0), y};
    Fill(c, Around(at, radius + 2), Circle(at, radius), Solid(WithAlpha(kWhite, 0.95f)));
  }
}

std::vector<Element> StarLayer() {
  // At their own rates both loops last one second, so two whole loops fit the 20 frames at 10 fps
  // that kConfig asks for.
  return {Animated("Twinkle^10", ElementForm::kGif, 5, Twinkle, 5),
          Animated("Snow^6", ElementForm::kGif, 10, Snow, 10),
          Still("Clear^8", [](Canvas&, int, int) {})};
}

const Vec kBody{128, 166};

// Painted from back to front: shadow, feet, outline, body. The body hides the upper part of the
// feet, and covers whatever part of the outline lies inside it.
Element Body(const std::string& name, Colour base) {
  return Still(name, [=](Canvas& c, int, int) {
    Fill(c, Around({128, 236}, 80, 20), Ellipse({128, 236}, 66, 11), Solid(Rgb(0, 0, 0, 0.18f)), 6);
    for (float side : {-1.0f, 1.0f}) {
      Fill(c, Around({128 + side * 34, 226}, 24, 16), Ellipse({128 + side * 34, 226}, 21, 12),
           Solid(Shade(base, 0.72f)));
    }
    Sdf body = Ellipse(kBody, 78, 70);
    Fill(c, Around(kBody, 82, 74), Outline(body, 4), Solid(Shade(base, 0.72f)));
    Fill(c, Around(kBody, 78, 70), body, Radial({100, 130}, 120, Shade(base, 1.4f), base));
  });
}

std::vector<Element> Bodies() {
  return {Body("Pink^10", Rgb(255, 160, 195)), Body("Mint^8", Rgb(140, 220, 180)),
          Body("Lemon^8", Rgb(255, 220, 95))};
}

// Shared by all the eye elements, and placed to suit kBody: 25 pixels either side of its centre
// line. Moving the body means moving these too.
const Vec kEyes[2] = {{103, 152}, {153, 152}};

// An eye open by `open` (0 closed, 1 wide), its pupil `look` pixels to the side.
void Eye(Canvas& c, Vec at, float open, float look) {
  // The white's height is 15 * `open`, which shrinks to nothing as the eye closes, so a nearly
  // closed eye is drawn as a lid line instead.
  if (open < 0.15f) {
    Fill(c, Around(at, 18), Arc(at + Vec{0, -4}, 11, 0.4f, 2.7f, 4), Solid(kInk));
    return;
  }
  Sdf white = Ellipse(at, 13, 15 * open);
  Fill(c, Around(at, 18), white, Solid(kWhite));
  Fill(c, Around(at, 18), Outline(white, 3), Solid(kInk));
  // The pupil is cut to the white so that a half-closed lid covers it: at `open` 0.5 the white
  // reaches 7.5 pixels below the centre, while the pupil, 1.5 lower with radius 7.5, would reach
  // 9.
  const Vec pupil = at + Vec{look, 3 * open};
  Fill(c, Around(at, 18), Intersect(Circle(pupil, 7.5f), white), Solid(kInk));
  Fill(c, Around(pupil, 5), Circle(pupil + Vec{-2.5f, -3}, 2.5f), Solid(kWhite));
}

// Open for most of two seconds, then a quick blink.
void Blink(Canvas& c, int index, int) {
  // The blink sits at fixed frames: half shut at 16, closed at 17, half shut at 18, open again at
  // 19. The frame count is ignored, so a loop of fewer than 20 frames would cut it short or lose
  // it.
  const float open = index == 16 || index == 18 ? 0.5f : index == 17 ? 0.0f : 1.0f;
  for (Vec at : kEyes) Eye(c, at, open, 1);
}

// Looking from side to side once a second.
void Look(Canvas& c, int index, int frames) {
  // Frame 0 looks straight ahead. The swing stays within 5 pixels, which keeps the pupil, of
  // radius 7.5, within the white's half width of 13 at its middle.
  for (Vec at : kEyes) Eye(c, at, 1, 5 * std::sin(Phase(index, frames)));
}

std::vector<Element> EyeLayer() {
  return {Animated("Blink^12", ElementForm::kFrameFolder, 20, Blink),
          Animated("Look^8", ElementForm::kFrameFolder, 10, Look),
          Still("Round^6", [](Canvas& c, int, int) {
            for (Vec at : kEyes) Eye(c, at, 1, 1);
          })};
}

// A balloon on a string, held on the left, bobbing up and down once in two seconds.
void Balloon(Canvas& c, int index, int frames) {
  const float bob = 8 * std::sin(Phase(index, frames));
  const Vec at{52, 54 + bob};
  // The lower end is fixed where the string is held and the upper end follows the balloon, so the
  // string changes length as it bobs. Its top moves between y 72 and 88, inside the fixed bounds;
  // a larger bob would need larger ones.
  Fill(c, {40, 60, 106, 140}, Capsule({66, 118}, at + Vec{0, 26}, 1.2f), Solid(kInk));
  Fill(c, Around(at, 26, 32), Ellipse(at, 20, 25),
       Radial(at + Vec{-7, -9}, 30, Rgb(255, 130, 150), Rgb(225, 50, 90)));
  Fill(c, Around(at + Vec{0, 27}, 6), Polygon({at + Vec{0, 23}, at + Vec{-4, 30}, at + Vec{4, 30}}),
       Solid(Rgb(225, 50, 90)));
}

// A cap whose propeller turns a half turn in four frames.
void Propeller(Canvas& c, int index, int frames) {
  const Vec cap{128, 100};
  Fill(c, {88, 76, 168, 104},
       Intersect(Ellipse(cap, 40, 26), RoundBox(cap + Vec{0, -13}, 44, 13, 0)),
       Linear({88, 0}, {168, 0}, Rgb(80, 140, 240), Rgb(250, 90, 110)));
  Fill(c, Around(cap + Vec{0, -30}, 6), Capsule(cap + Vec{0, -26}, cap + Vec{0, -34}, 2),
       Solid(kInk));
  // Half a turn closes the loop because the blade is symmetric: `reach` runs 30, 21.2, 0, -21.2,
  // and the next value, -30, would draw the same capsule as frame 0.
  const float turn = kPi * static_cast<float>(index) / static_cast<float>(frames);
  const float reach = 30 * std::cos(turn);
  const Vec hub = cap + Vec{0, -35};
  Fill(c, Around(hub, 34, 8), Capsule(hub + Vec{-reach, 0}, hub + Vec{reach, 0}, 4),
       Solid(Rgb(255, 210, 70)));
  Fill(c, Around(hub, 5), Circle(hub, 3.5f), Solid(kInk));
}

std::vector<Element> HatLayer() {
  return {Animated("Balloon^8", ElementForm::kApng, 20, Balloon),
          Animated("Propeller^6", ElementForm::kApng, 4, Propeller),
          Still("None^8", [](Canvas&, int, int) {})};
}

// Builds the elements anew on each call but draws nothing until an element's `draw` is run. The
// names must match the "layers" of kConfig, which lists them in this same order.
std::vector<Layer> Layers() {
  return {{"sky", Skies()},
          {"stars", StarLayer()},
          {"body", Bodies()},
          {"eyes", EyeLayer()},
          {"hat", HatLayer()}};
}

// ---------------------------------------------------------------------------------------
// Files

// Frame `index` of `element` as the animation encoders take it: premultiplied 8-bit RGBA.
void PremultipliedFrame(const Element& element, int index, imaging::Canvas& frame) {
  // Two canvas types meet here: the sample's own, which is drawn on, and imaging::Canvas, which
  // the encoders read.
  Canvas canvas(kAnimatedSize);
  element.draw(canvas, index, element.stored.frames);
  const std::vector<uint8_t> straight = canvas.Pixels(false);
  frame.width = frame.height = kAnimatedSize;
  frame.rgba.resize(straight.size());
  // Adding 127 before dividing by 255 rounds to the nearest value: 200 at alpha 128 is 25600 / 255
  // = 100.4, stored as 100. A fully transparent pixel ends as all zeros.
  for (size_t i = 0; i < straight.size(); i += 4) {
    const uint32_t a = straight[i + 3];
    for (size_t k = 0; k < 3; ++k)
      frame.rgba[i + k] = static_cast<uint8_t>((straight[i + k] * a + 127) / 255);
    frame.rgba[i + 3] = static_cast<uint8_t>(a);
  }
}

Result<std::string> EncodeAnimation(const Element& element) {
  imaging::FrameStreamHeader header;
  header.width = header.height = kAnimatedSize;
  header.fps = static_cast<uint32_t>(element.fps);
  header.frames = static_cast<uint64_t>(element.stored.frames);
  std::string bytes;
  // The sink collects the encoder's output in memory, holding `bytes` by reference, so the string
  // must outlive the encoding. Nothing reaches the disk until the whole animation has succeeded.
  imaging::ByteSink sink = [&bytes](std::span<const uint8_t> chunk) {
    bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return Status::Ok();
  };
  Result<std::unique_ptr<imaging::FrameEncoder>> encoder =
      element.stored.form == ElementForm::kGif ? imaging::MakeGifEncoder(header, sink)
                                               : imaging::MakeApngEncoder(header, sink);
  if (!encoder.ok()) return encoder.status();
  // EncodeFrames takes a list of encoders; here it is a list of one. The pointer is borrowed, and
  // `encoder` keeps ownership until this function returns.
  imaging::FrameEncoder* const encoders[] = {encoder->get()};
  const Status encoded = imaging::EncodeFrames(
      header,
      [&element](uint64_t index, imaging::Canvas& frame) {
        PremultipliedFrame(element, static_cast<int>(index), frame);
        return Status::Ok();
      },
      encoders);
  if (!encoded.ok()) return encoded;
  return bytes;
}

// An encoding failure is reworded to name the file; a failure to write is passed on as WriteFile
// gave it.
Status WritePng(const Folder& folder, const std::string& file, const Canvas& canvas, bool opaque) {
  Result<std::string> png = EncodePng(canvas, opaque);
  if (!png.ok())
    return Status::Error(FormatMessage(kUnableToEncode, {folder.path() + file, png.message()}));
  return folder.WriteFile(file, *png);
}

Status WriteElement(const Folder& folder, const Element& element) {
  const std::string& file = element.stored.file;
  switch (element.stored.form) {
    case ElementForm::kStill: {
      Canvas canvas(kAnimatedSize);
      // A still counts as a loop of one frame, so a drawing function that divides by the count
      // still works.
      element.draw(canvas, 0, 1);
      return WritePng(folder, file, canvas, element.opaque);
    }
    case ElementForm::kFrameFolder: {
      Result<Folder> frames = folder.MakeChild(file);
      if (!frames.ok()) return frames.status();
      // The names are plain numbers from 0 without padding, so text order is not frame order:
      // "10.png" sorts before "2.png". A failure stops here and leaves the earlier frames in the
      // folder.
      for (int index = 0; index < element.stored.frames; ++index) {
        Canvas canvas(kAnimatedSize);
        element.draw(canvas, index, element.stored.frames);
        if (Status wrote = WritePng(*frames, std::to_string(index) + ".png", canvas, false);
            !wrote.ok()) {
          return wrote;
        }
      }
      return Status::Ok();
    }
    case ElementForm::kGif:
    case ElementForm::kApng: {
      Result<std::string> bytes = EncodeAnimation(element);
      if (!bytes.ok()) {
        return Status::Error(
            FormatMessage(kUnableToEncode, {folder.path() + file, bytes.message()}));
      }
      return folder.WriteFile(file, *bytes);
    }
  }
  return Status::Ok();
}

// The names here are tied to the code above: "day", "twinkle" and "snow" are element names without
// the "^" part, so the rule leaves a day sky only the Clear stars. The 20 frames match the full
// length of Blink and Balloon, and still frame 0 shows Blink with its eyes open.
constexpr std::string_view kConfig = R"({
  "layers_directory": "./layers",
  "output_directory": "./out",
  "delimitter": "^",
  "gif": {
    "export": false,
    "repeat": 0,
    "delay": 50
  },
  "artwork": {
    "prefix": "blinker",
    "width": 256,
    "height": 256,
    "compression_level": 2,
    "background": ""
  },
  "layers": [
    { "name": "sky", "opacity": 100, "by_pass_dna": false },
    { "name": "stars", "opacity": 100, "by_pass_dna": false },
    { "name": "body", "opacity": 100, "by_pass_dna": false },
    { "name": "eyes", "opacity": 100, "by_pass_dna": false },
    { "name": "hat", "opacity": 100, "by_pass_dna": false }
  ],
  "rules": [
    { "if": { "sky": "day" }, "never": { "stars": ["twinkle", "snow"] } }
  ],
  "animation": {
    "fps": 10,
    "frames": 20,
    "formats": ["gif", "apng"],
    "still_frame": 0,
    "quality": 90,
    "repeat": 0
  },
  "Metadata": {
    "export": true,
    "network": "eth",
    "description": "Little creatures that blink, drawn by tessellor's animated sample.",
    "base_url": "ipfs://your-collection-cid",
    "background_color": "",
    "youtube_url": "",
    "solana": {
      "symbol": "BLNK",
      "seller_fee_basis_points": 500,
      "external_url": "https://example.com/blinkers",
      "creators": [{ "address": "YourWalletAddressHere", "share": 100 }]
    }
  }
}
)";

}  // namespace

// Describes the files without drawing or writing them. It reads the same Layers() as
// WriteAnimatedLayers, so the two cannot drift apart.
std::vector<AnimatedSampleLayer> AnimatedSampleLayers() {
  std::vector<AnimatedSampleLayer> layers;
  for (const Layer& layer : Layers()) {
    AnimatedSampleLayer& described = layers.emplace_back();
    described.name = layer.name;
    for (const Element& element : layer.elements) described.elements.push_back(element.stored);
  }
  return layers;
}

// Stops at the first failure and returns it; folders and files already written stay in place.
Status WriteAnimatedLayers(const Folder& layers) {
  for (const Layer& layer : Layers()) {
    Result<Folder> folder = layers.MakeChild(layer.name);
    if (!folder.ok()) return folder.status();
    for (const Element& element : layer.elements) {
      if (Status wrote = WriteElement(*folder, element); !wrote.ok()) return wrote;
    }
  }
  return Status::Ok();
}

// The view points at a constant, so it stays valid for the life of the program.
std::string_view AnimatedSampleConfig() { return kConfig; }

}  // namespace tessellor::sample
