// End-to-end tests of animated collections: a real run over a still backdrop, an animated
// GIF, an APNG and a folder of frames, every output frame read back with independent
// decoders (libspng and zlib for each APNG frame rebuilt as a PNG, giflib for the GIF) and
// held against the composite worked out here from the element frames: exact for APNG and
// the still, within the quantiser's error for GIF.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;
using test_support::BigEndian32;
using Rgba = std::array<uint8_t, 4>;
using Pixels = std::vector<uint8_t>;  // straight RGBA, row by row

constexpr uint32_t kWidth = 8, kHeight = 6;
constexpr Rgba kClear = {0, 0, 0, 0};

// A picture of the canvas's size: `fill` everywhere, `square` in the 2 x 2 square at (x, y).
Pixels Square(Rgba fill, Rgba square, uint32_t x, uint32_t y) {
  Pixels pixels(size_t{kWidth} * kHeight * 4);
  for (uint32_t row = 0; row < kHeight; ++row) {
    for (uint32_t column = 0; column < kWidth; ++column) {
      const bool inside = column >= x && column < x + 2 && row >= y && row < y + 2;
      std::copy_n((inside ? square : fill).begin(), 4,
                  pixels.begin() + static_cast<ptrdiff_t>((size_t{row} * kWidth + column) * 4));
    }
  }
  return pixels;
}

// Draws `top` over `bottom`; every alpha here is 0 or 255, so the composite is exact.
void Over(Pixels& bottom, const Pixels& top) {
  for (size_t p = 0; p < bottom.size(); p += 4) {
    if (top[p + 3] == 255)
      std::copy_n(top.begin() + static_cast<ptrdiff_t>(p), 4,
                  bottom.begin() + static_cast<ptrdiff_t>(p));
  }
}

// The element frames of the fixture.
const Rgba kRed = {230, 30, 20, 255}, kBlue = {20, 40, 220, 255};
const Rgba kFire = {255, 200, 0, 255}, kEye = {250, 250, 250, 255}, kGlow = {0, 180, 60, 255};
// The fire (GIF, 10 cs a frame) moves along the top row, the eye (folder, 1/10 s a frame)
// along the middle one, the glow (APNG, 1/10 s a frame) blinks bottom right.
Pixels FireFrame(size_t f) { return Square(kClear, kFire, static_cast<uint32_t>(f) * 2, 0); }
Pixels EyeFrame(size_t f) { return Square(kClear, kEye, static_cast<uint32_t>(f) * 2 + 1, 2); }
Pixels GlowFrame(size_t f) {
  return f == 0 ? Square(kClear, kGlow, 6, 4) : Square(kClear, kClear, 0, 0);
}

// An APNG of full-canvas frames each shown 1/10 s, its default image the first frame.
// `skip_sequence` leaves a gap after the first chunk's number; `last_x` places the last
// frame that many pixels to the right.
std::vector<uint8_t> Apng(const std::vector<Pixels>& frames, bool skip_sequence = false,
                          uint32_t last_x = 0) {
  std::vector<uint8_t> file(test_support::kPngSignature.begin(), test_support::kPngSignature.end());
  uint32_t sequence = 0;
  for (size_t f = 0; f < frames.size(); ++f) {
    test_support::PngSpec spec;
    spec.width = kWidth, spec.height = kHeight, spec.data = frames[f];
    const std::vector<uint8_t> png = test_support::EncodePngFixture(spec);
    for (const test_support::PngChunk& chunk : test_support::WalkPngChunks(png)) {
      if (chunk.type == "IHDR" && f == 0) {
        test_support::AppendPngChunk(file, "IHDR", chunk.data);
        std::vector<uint8_t> actl;
        test_support::AppendBigEndian32(actl, static_cast<uint32_t>(frames.size()));
        test_support::AppendBigEndian32(actl, 0);
        test_support::AppendPngChunk(file, "acTL", actl);
      }
      if (chunk.type != "IDAT") continue;
      std::vector<uint8_t> fctl;
      const uint32_t x = f + 1 == frames.size() ? last_x : 0;
      for (uint32_t v : {sequence++, kWidth, kHeight, x, 0u})
        test_support::AppendBigEndian32(fctl, v);
      if (skip_sequence && sequence == 1) ++sequence;
      fctl.insert(fctl.end(), {0, 1, 0, 10, 0, 0});  // 1/10 s, dispose none, blend source
      test_support::AppendPngChunk(file, "fcTL", fctl);
      if (f == 0) {
        test_support::AppendPngChunk(file, "IDAT", chunk.data);
      } else {
        std::vector<uint8_t> fdat;
        test_support::AppendBigEndian32(fdat, sequence++);
        fdat.insert(fdat.end(), chunk.data.begin(), chunk.data.end());
        test_support::AppendPngChunk(file, "fdAT", fdat);
      }
    }
  }
  test_support::AppendPngChunk(file, "IEND", {});
  return file;
}

// A GIF of full-canvas frames, each 10 cs, colour 1 where the frame is opaque.
test_support::GifSpec Gif(const std::vector<Pixels>& frames, Rgba colour) {
  test_support::GifSpec spec;
  spec.width = kWidth, spec.height = kHeight;
  spec.global_colours = {{0, 0, 0}, {colour[0], colour[1], colour[2]}};
  spec.loop_count = 0;
  for (const Pixels& frame : frames) {
    test_support::GifFrameSpec f;
    f.width = kWidth, f.height = kHeight, f.delay = 10, f.disposal = 2, f.transparent_index = 0;
    for (size_t p = 0; p < frame.size(); p += 4) f.indices.push_back(frame[p + 3] == 255 ? 1 : 0);
    spec.frames.push_back(std::move(f));
  }
  return spec;
}

// The workspace: a still backdrop of two colours, a 4-frame GIF (0.4 s), a 3-frame folder
// (0.3 s) and a 2-frame APNG (0.2 s): their loops meet after 1.2 s, 12 frames at 10 fps.
Json MakeWorkspace(const test_support::TempWorkspace& ws, const Json& animation) {
  ws.WritePngRgba8("layers/Back/Red.png", kWidth, kHeight, Square(kRed, kRed, 0, 0));
  ws.WritePngRgba8("layers/Back/Blue.png", kWidth, kHeight, Square(kBlue, kBlue, 0, 0));
  std::vector<Pixels> fire, glow;
  for (size_t f = 0; f < 4; ++f) fire.push_back(FireFrame(f));
  for (size_t f = 0; f < 2; ++f) glow.push_back(GlowFrame(f));
  ws.WriteGif("layers/Fire/Flame.gif", Gif(fire, kFire));
  for (size_t f = 0; f < 3; ++f) {
    ws.WritePngRgba8("layers/Eyes/Blink^3/" + std::to_string(f) + ".png", kWidth, kHeight,
                     EyeFrame(f));
  }
  ws.WriteFile("layers/Glow/Pulse.png",
               std::string(reinterpret_cast<const char*>(Apng(glow).data()), Apng(glow).size()));
  Json config = {
      {"layers_directory", "./layers"},
      {"output_directory", "./out"},
      {"delimitter", "^"},
      {"artwork", {{"prefix", "art"}, {"width", kWidth}, {"height", kHeight}}},
      {"gif", {{"export", false}}},
      {"layers",
       {{{"name", "Back"}, {"opacity", 1}},
        {{"name", "Fire"}, {"opacity", 1}},
        {{"name", "Eyes"}, {"opacity", 1}},
        {{"name", "Glow"}, {"opacity", 1}}}},
      {"Metadata", {{"export", true}, {"network", "eth"}, {"description", ""}, {"base_url", ""}}},
  };
  if (!animation.is_null()) config["animation"] = animation;
  ws.WriteConfig(config.dump());
  return config;
}

// The composite of output frame i (time i / 10 s) over the backdrop `back`.
Pixels Expected(Rgba back, uint64_t i) {
  Pixels canvas = Square(back, back, 0, 0);
  Over(canvas, FireFrame(i % 4));
  Over(canvas, EyeFrame(i % 3));
  Over(canvas, GlowFrame(i % 2));
  return canvas;
}

// Every frame of an APNG as shown, rebuilt frame by frame into PNGs libspng reads.
std::vector<Pixels> ReadApngFrames(const std::vector<uint8_t>& file, uint32_t& plays) {
  std::vector<Pixels> shown;
  std::string error;
  const auto chunks = test_support::WalkPngChunks(file, &error);
  EXPECT_TRUE(error.empty()) << error;
  std::vector<uint8_t> ihdr, fctl, data;
  Pixels display;
  uint32_t width = 0, expected_sequence = 0;
  auto finish = [&] {
    if (fctl.empty()) return;
    const uint32_t w = BigEndian32(&fctl[4]), h = BigEndian32(&fctl[8]);
    const uint32_t x = BigEndian32(&fctl[12]), y = BigEndian32(&fctl[16]);
    EXPECT_EQ(fctl[25], 0) << "blend source";
    std::vector<uint8_t> png(test_support::kPngSignature.begin(),
                             test_support::kPngSignature.end());
    std::vector<uint8_t> header = ihdr;
    std::vector<uint8_t> size;
    test_support::AppendBigEndian32(size, w);
    test_support::AppendBigEndian32(size, h);
    std::copy(size.begin(), size.end(), header.begin());
    test_support::AppendPngChunk(png, "IHDR", header);
    test_support::AppendPngChunk(png, "IDAT", data);
    test_support::AppendPngChunk(png, "IEND", {});
    const test_support::PngImage image = test_support::ReadPngBytes(png);
    EXPECT_TRUE(image.error.empty()) << image.error;
    for (uint32_t row = 0; row < h && image.error.empty(); ++row) {
      std::copy_n(image.rgba.begin() + static_cast<ptrdiff_t>(size_t{row} * w * 4), size_t{w} * 4,
                  display.begin() + static_cast<ptrdiff_t>((size_t{y + row} * width + x) * 4));
    }
    shown.push_back(display);
    fctl.clear();
    data.clear();
  };
  for (const test_support::PngChunk& chunk : chunks) {
    if (chunk.type == "IHDR") {
      ihdr = chunk.data;
      width = BigEndian32(&ihdr[0]);
      display.assign(size_t{width} * BigEndian32(&ihdr[4]) * 4, 0);
    } else if (chunk.type == "acTL") {
      plays = BigEndian32(&chunk.data[4]);
    } else if (chunk.type == "fcTL" || chunk.type == "fdAT") {
      EXPECT_EQ(BigEndian32(&chunk.data[0]), expected_sequence++);
      if (chunk.type == "fcTL") {
        finish();
        fctl = chunk.data;
      } else {
        data.insert(data.end(), chunk.data.begin() + 4, chunk.data.end());
      }
    } else if (chunk.type == "IDAT") {
      data.insert(data.end(), chunk.data.begin(), chunk.data.end());
    } else if (chunk.type == "IEND") {
      finish();
    }
  }
  return shown;
}

// Every frame of a GIF as a browser shows it, from giflib's reading.
std::vector<Pixels> ComposeGif(const test_support::GifImage& gif, std::vector<int>& delays) {
  std::vector<Pixels> shown;
  Pixels canvas(size_t(gif.width) * gif.height * 4, 0), saved;
  for (const test_support::GifFrame& frame : gif.frames) {
    if (frame.disposal == 3) saved = canvas;
    const auto& colours = frame.local_colours.empty() ? gif.global_colours : frame.local_colours;
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const int index = frame.indices[size_t(y) * frame.width + x];
        if (index == frame.transparent_index) continue;
        uint8_t* p = canvas.data() + (size_t(frame.top + y) * gif.width + frame.left + x) * 4;
        p[0] = colours[index][0], p[1] = colours[index][1], p[2] = colours[index][2], p[3] = 255;
      }
    }
    shown.push_back(canvas);
    delays.push_back(frame.delay);
    if (frame.disposal == 2) {
      for (int y = 0; y < frame.height; ++y) {
        std::fill_n(canvas.begin() + static_cast<ptrdiff_t>(
                                         (size_t(frame.top + y) * gif.width + frame.left) * 4),
                    size_t(frame.width) * 4, 0);
      }
    }
    if (frame.disposal == 3) canvas = saved;
  }
  return shown;
}

std::vector<uint8_t> Bytes(const test_support::TempWorkspace& ws, const std::string& relative) {
  std::string error;
  std::vector<uint8_t> bytes = test_support::ReadFileBytes(ws.Path(relative), error);
  EXPECT_TRUE(error.empty()) << relative << ": " << error;
  return bytes;
}

// The backdrop an artwork drew, from its document.
Rgba BackOf(const test_support::TempWorkspace& ws, int edition) {
  const Json document =
      Json::parse(ws.ReadFile("out/json/art-" + std::to_string(edition) + ".json"));
  return document["Attributes"][0]["value"] == "red" ? kRed : kBlue;
}

TEST(AnimationE2e, EveryFrameIsTheCompositeOfTheElementFrames) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws, Json{{"fps", 10}, {"formats", {"apng", "gif"}}, {"still_frame", 5}});
  const test_support::RunResult run = test_support::Run(ws.dir(), "2\n", {}, {"--seed", "3"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ws.List("out"), (std::vector<std::string>{"animations", "images", "json"}));
  EXPECT_EQ(ws.List("out/animations"),
            (std::vector<std::string>{"art-1.gif", "art-1.png", "art-2.gif", "art-2.png"}));
  for (int edition : {1, 2}) {
    SCOPED_TRACE(edition);
    const std::string n = std::to_string(edition);
    const Rgba back = BackOf(ws, edition);
    // The still is frame 5 of the same composite.
    const test_support::PngImage still =
        test_support::ReadPng(ws.Path("out/images/art-" + n + ".png"));
    ASSERT_TRUE(still.error.empty()) << still.error;
    EXPECT_EQ(still.rgba, Expected(back, 5));

    uint32_t plays = 99;
    const std::vector<Pixels> apng =
        ReadApngFrames(Bytes(ws, "out/animations/art-" + n + ".png"), plays);
    EXPECT_EQ(plays, 0u);
    ASSERT_EQ(apng.size(), 12u);  // the loops' least common multiple, 1.2 s
    for (uint64_t i = 0; i < apng.size(); ++i)
      EXPECT_EQ(apng[i], Expected(back, i)) << "frame " << i;

    const test_support::GifImage gif =
        test_support::ReadGif(ws.Path("out/animations/art-" + n + ".gif"));
    ASSERT_TRUE(gif.error.empty()) << gif.error;
    EXPECT_EQ(gif.loop_count, 0);
    std::vector<int> delays;
    const std::vector<Pixels> shown = ComposeGif(gif, delays);
    ASSERT_EQ(shown.size(), 12u);
    for (uint64_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(delays[i], 10) << "frame " << i;
      const Pixels expected = Expected(back, i);
      int largest = 0;
      for (size_t p = 0; p < expected.size(); ++p) {
        largest = std::max(largest, std::abs(int{shown[i][p]} - int{expected[p]}));
      }
      // Six colours fit any palette: the quantiser's error stays within a few levels.
      EXPECT_LE(largest, 8) << "frame " << i;
    }
    // The documents name the first format's file.
    const Json document = Json::parse(ws.ReadFile("out/json/art-" + n + ".json"));
    EXPECT_EQ(document["animation"], "art-" + n + ".png");
    EXPECT_EQ(document["image"], "art-" + n + ".png");
  }
}

TEST(AnimationE2e, SeededRunsAreByteIdentical) {
  std::map<std::string, std::vector<uint8_t>> first;
  for (int attempt = 0; attempt < 2; ++attempt) {
    test_support::TempWorkspace ws;
    MakeWorkspace(ws, Json{{"fps", 10}, {"formats", {"gif", "apng"}}, {"frames", 7}});
    const test_support::RunResult run = test_support::Run(ws.dir(), "2\n", {}, {"--seed", "11"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const std::string& name : ws.List("out/animations")) {
      const std::vector<uint8_t> bytes = Bytes(ws, "out/animations/" + name);
      if (attempt == 0) {
        first[name] = bytes;
      } else {
        EXPECT_EQ(bytes, first[name]) << name;
      }
    }
    for (const std::string& name : ws.List("out/images")) {
      if (attempt == 0) {
        first[name + " still"] = Bytes(ws, "out/images/" + name);
      } else {
        EXPECT_EQ(Bytes(ws, "out/images/" + name), first[name + " still"]) << name;
      }
    }
  }
  EXPECT_EQ(first.size(), 6u);
}

TEST(AnimationE2e, WithoutAnimationElementsAreStillsAndNothingMoves) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws, nullptr);
  // The frame folder is no element: the layer holding only it cannot be drawn.
  ws.WritePngRgba8("layers/Eyes/Open.png", kWidth, kHeight, EyeFrame(0));
  const test_support::RunResult run = test_support::Run(ws.dir(), "2\n", {}, {"--seed", "3"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ws.List("out"), (std::vector<std::string>{"images", "json"}));
  const Json document = Json::parse(ws.ReadFile("out/json/art-1.json"));
  EXPECT_FALSE(document.contains("animation"));
  // Each animated file drawn as its first frame (the APNG's default image).
  const test_support::PngImage still = test_support::ReadPng(ws.Path("out/images/art-1.png"));
  Pixels expected = Square(BackOf(ws, 1), BackOf(ws, 1), 0, 0);
  Over(expected, FireFrame(0));
  Over(expected, EyeFrame(0));
  Over(expected, GlowFrame(0));
  EXPECT_EQ(still.rgba, expected);
}

TEST(AnimationE2e, BadSettingsEndTheRunByName) {
  struct Case {
    const char* name;
    Json animation;
    std::function<void(const test_support::TempWorkspace&)> spoil;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"fps beyond a GIF", Json{{"fps", 60}}, nullptr,
       "\"animation.fps\": 60 is out of range (1 to 50)"},
      {"unknown format", Json{{"formats", {"gif", "mov"}}}, nullptr,
       "\"animation.formats\": \"mov\" is not an animation format"},
      {"still frame beyond the frames", Json{{"frames", 4}, {"still_frame", 4}}, nullptr,
       "\"animation.still_frame\": 4 is not a frame of the 4 configured"},
      {"still frame beyond the default frames", Json{{"fps", 10}, {"still_frame", 12}}, nullptr,
       "\"animation.still_frame\": 12 is not a frame of the 12 the artworks have"},
      {"quality", Json{{"quality", 101}}, nullptr,
       "\"animation.quality\": 101 is out of range (0 to 100)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempWorkspace ws;
    MakeWorkspace(ws, c.animation);
    if (c.spoil) c.spoil(ws);
    const test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_THAT(run.out + run.err, HasSubstr(c.message));
    EXPECT_FALSE(ws.Exists("out/images/art-1.png"));
  }
}

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(AnimationE2e, CheckListsTheTimelineAndRefusesHostileElementsByName) {
  {
    test_support::TempWorkspace ws;
    Json config = MakeWorkspace(ws, Json{{"fps", 10}, {"frames", 8}});
    config["gif"]["export"] = true;
    ws.WriteConfig(config.dump());
    ws.WriteFile("layers/Eyes/notes/readme.txt", "not a frame");
    const test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"check"});
    EXPECT_EQ(check.exit_code, 1) << check.out << check.err;  // the GIF element under gif export
    const std::string& out = check.out;
    EXPECT_THAT(out, HasSubstr("Flame.gif: GIF of 4 frames, 0.4 s a loop"));
    EXPECT_THAT(out, HasSubstr("Blink^3: frame folder of 3 frames, 0.3 s a loop"));
    EXPECT_THAT(out, HasSubstr("Pulse.png: APNG of 2 frames, 0.2 s a loop"));
    EXPECT_THAT(out, HasSubstr("the artworks last 8 frames at 10 fps (0.8 s, configured); the "
                               "still is frame 0; formats gif, quality 90, repeat 0"));
    // 0.8 s is two loops of the fire and four of the glow, but not whole loops of the eye.
    EXPECT_THAT(out, HasSubstr("Blink^3: its loop of 0.3 s does not divide the artworks' 0.8 s"));
    EXPECT_THAT(out, Not(HasSubstr("Flame.gif: its loop")));
    EXPECT_THAT(out, HasSubstr("gif.export: gif export draws each element alone"));
    EXPECT_THAT(out, HasSubstr("notes: not a frame folder"));
    EXPECT_THAT(
        out,
        HasSubstr(
            "Flame.gif due to an error: png: not a PNG file (gif export takes PNG layers only)"));
  }
  {
    test_support::TempWorkspace ws;
    MakeWorkspace(ws, Json{{"fps", 10}});
    const test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"check"});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_THAT(check.out, HasSubstr("the artworks last 12 frames at 10 fps (1.2 s, by default: "
                                     "the least common multiple of the loops)"));
  }

  std::vector<Pixels> glow;
  for (size_t f = 0; f < 2; ++f) glow.push_back(GlowFrame(f));
  struct Case {
    const char* name;
    std::function<void(const test_support::TempWorkspace&)> spoil;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"GIF bomb of 10^5 frames",
       [](const test_support::TempWorkspace& ws) {
         test_support::GifSpec bomb = Gif({FireFrame(0)}, kFire);
         bomb.frames.resize(100000, {0, 0, 1, 1, {}, {1}, 0, 10, 1});
         ws.WriteGif("layers/Fire/Flame.gif", bomb);
       },
       "Flame.gif due to an error: gif: more than 3000 frames"},
      {"truncated GIF frame",
       [](const test_support::TempWorkspace& ws) {
         const std::string gif = ws.ReadFile("layers/Fire/Flame.gif");
         ws.WriteFile("layers/Fire/Flame.gif", gif.substr(0, gif.size() - 12));
       },
       "Flame.gif due to an error: gif: "},
      {"APNG sequence gap",
       [&](const test_support::TempWorkspace& ws) {
         ws.WriteFile("layers/Glow/Pulse.png", Text(Apng(glow, /*skip_sequence=*/true)));
       },
       "Pulse.png due to an error: apng: sequence number"},
      {"APNG frame leaving the canvas",
       [&](const test_support::TempWorkspace& ws) {
         ws.WriteFile("layers/Glow/Pulse.png", Text(Apng(glow, false, /*last_x=*/3)));
       },
       "Pulse.png due to an error: apng: frame 1 leaves the canvas"},
      {"frame folder with a gap",
       [](const test_support::TempWorkspace& ws) {
         ws.WritePngRgba8("layers/Eyes/Blink^3/4.png", kWidth, kHeight, EyeFrame(0));
       },
       "Blink^3 due to an error: frame folder: 3.png is missing"},
      {"frame folder with a symbolic link out",
       [](const test_support::TempWorkspace& ws) {
         ws.WritePngRgba8("outside.png", kWidth, kHeight, EyeFrame(1));
         std::filesystem::remove(ws.Path("layers/Eyes/Blink^3/1.png"));
         std::filesystem::create_symlink(ws.Path("outside.png"),
                                         ws.Path("layers/Eyes/Blink^3/1.png"));
       },
       "Blink^3 due to an error: frame folder: 1.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempWorkspace ws;
    MakeWorkspace(ws, Json{{"fps", 10}});
    c.spoil(ws);
    const test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"check"});
    EXPECT_EQ(check.exit_code, 1) << check.out << check.err;
    EXPECT_THAT(check.out, HasSubstr(c.message));
    // The run refuses it too, before anything is written.
    const test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_THAT(run.out + run.err, HasSubstr(c.message));
    EXPECT_FALSE(ws.Exists("out/images/art-1.png"));
    EXPECT_TRUE(!ws.Exists("out/animations") || ws.List("out/animations").empty());
  }
}

// ffprobe's reading of a video of the output folder.
Json Probe(const test_support::TempWorkspace& ws, const std::string& relative) {
  const test_support::RunResult run = test_support::RunProgram(
      "/usr/bin/ffprobe", ws.dir(), "", {},
      {"-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", relative});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.exit_code == 0 ? Json::parse(run.out) : Json::object();
}

// Every frame of a video as ffmpeg decodes it, 8-bit RGB as tagged (BT.709, limited range).
std::vector<Pixels> DecodeVideo(const test_support::TempWorkspace& ws,
                                const std::string& relative) {
  const test_support::RunResult run = test_support::RunProgram(
      "/usr/bin/ffmpeg", ws.dir(), "", {},
      {"-v", "error", "-i", relative, "-vf", "scale=in_color_matrix=bt709:in_range=tv", "-pix_fmt",
       "rgb24", "-f", "rawvideo", "-"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<Pixels> frames;
  const size_t size = size_t{kWidth} * kHeight * 3;
  for (size_t at = 0; at + size <= run.out.size(); at += size) {
    Pixels frame;
    for (size_t p = 0; p < size; p += 3) {
      frame.insert(frame.end(), run.out.begin() + static_cast<ptrdiff_t>(at + p),
                   run.out.begin() + static_cast<ptrdiff_t>(at + p + 3));
      frame.push_back(255);
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The mean difference of two frames' colour samples.
double MeanError(const Pixels& a, const Pixels& b) {
  double sum = 0;
  for (size_t p = 0; p < a.size(); ++p) {
    if (p % 4 != 3) sum += std::abs(int{a[p]} - int{b[p]});
  }
  return sum / (static_cast<double>(a.size()) * 3 / 4);
}

// The run's MP4 and WebM, read by ffprobe and decoded by ffmpeg against the composite of
// each output frame: every decoded frame is nearer its own composite than any other
// frame's, within the lossy codecs' error on hard 2-pixel edges. A seeded run makes the
// same bytes again, and a redrawn artwork's videos are the same bytes too.
TEST(AnimationE2e, VideosReadBackByFfprobeAndFfmpeg) {
  std::map<std::string, std::vector<uint8_t>> first;
  for (int attempt = 0; attempt < 2; ++attempt) {
    test_support::TempWorkspace ws;
    MakeWorkspace(ws, Json{{"fps", 10}, {"formats", {"mp4", "webm"}}});
    const test_support::RunResult run = test_support::Run(ws.dir(), "2\n", {}, {"--seed", "3"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    ASSERT_EQ(ws.List("out/animations"),
              (std::vector<std::string>{"art-1.mp4", "art-1.webm", "art-2.mp4", "art-2.webm"}));
    for (const std::string& name : ws.List("out/animations")) {
      const std::vector<uint8_t> bytes = Bytes(ws, "out/animations/" + name);
      if (attempt == 1) {
        EXPECT_EQ(bytes, first[name]) << name << " of a second seeded run";
        continue;
      }
      first[name] = bytes;
      SCOPED_TRACE(name);
      const bool mp4 = name.ends_with(".mp4");
      const Json probe = Probe(ws, "out/animations/" + name);
      ASSERT_EQ(probe["streams"].size(), 1u);
      const Json& stream = probe["streams"][0];
      EXPECT_EQ(stream["codec_name"], mp4 ? "h264" : "vp9");
      EXPECT_EQ(stream["pix_fmt"], "yuv420p");
      EXPECT_EQ(stream["width"], kWidth);
      EXPECT_EQ(stream["height"], kHeight);
      EXPECT_EQ(stream["nb_read_frames"], "12");
      EXPECT_EQ(stream["avg_frame_rate"], "10/1");
      EXPECT_DOUBLE_EQ(std::stod(probe["format"]["duration"].get<std::string>()), 1.2);
      // No background colour: the WebM keeps an alpha channel, the MP4 has none.
      EXPECT_EQ(stream.contains("tags") && stream["tags"].value("alpha_mode", "") == "1", !mp4);

      const Rgba back = BackOf(ws, name.starts_with("art-1.") ? 1 : 2);
      const std::vector<Pixels> decoded = DecodeVideo(ws, "out/animations/" + name);
      ASSERT_EQ(decoded.size(), 12u);
      for (uint64_t i = 0; i < decoded.size(); ++i) {
        const double own = MeanError(decoded[i], Expected(back, i));
        EXPECT_LT(own, 16.0) << "frame " << i;
        for (uint64_t j = 0; j < 12; ++j) {
          if (Expected(back, j) != Expected(back, i)) {
            EXPECT_LT(own, MeanError(decoded[i], Expected(back, j)))
                << "frame " << i << " vs " << j;
          }
        }
      }
    }
    if (attempt == 1) {
      // Redrawn, edition 1's videos are the bytes the run wrote.
      const test_support::RunResult rerender =
          test_support::Run(ws.dir(), "", {}, {"rerender", "--edition", "1"});
      ASSERT_EQ(rerender.exit_code, 0) << rerender.out << rerender.err;
      EXPECT_EQ(Bytes(ws, "out/animations/art-1.mp4"), first["art-1.mp4"]);
      EXPECT_EQ(Bytes(ws, "out/animations/art-1.webm"), first["art-1.webm"]);
      // A video cut short, or of another length than the animation's, is named by check.
      const std::string cut = ws.ReadFile("out/animations/art-2.mp4").substr(0, 200);
      ws.WriteFile("out/animations/art-2.mp4", cut);
      MakeWorkspace(ws, Json{{"fps", 10}, {"formats", {"mp4", "webm"}}, {"frames", 8}});
      const test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"check"});
      EXPECT_THAT(check.out, HasSubstr("./out/animations/art-2.mp4 due to an error: mp4: "));
      EXPECT_THAT(check.out, HasSubstr("./out/animations/art-1.webm due to an error: webm: it "
                                       "lasts 1.20 s, not the 0.80 s of the animation (8 frames "
                                       "at 10 fps)"));
    }
  }
  EXPECT_EQ(first.size(), 4u);
}

// A disk that fills while a video is written: the run ends naming it, and no video is left
// cut short under its final name (the one before it is whole).
TEST(AnimationE2e, FullDiskLeavesNoCutVideo) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws, Json{{"fps", 10}, {"formats", {"mp4", "webm"}}});
  ws.MakeDir("out");
  // One page of 4 KiB: the first MP4 fits, its WebM does not.
  const std::string script =
      "mount -t tmpfs -o size=4k tmpfs out 2>/dev/null || exit 77; echo 1 | \"$0\" >/dev/null; "
      "status=$?; ls out/animations; exit $status";
  const test_support::RunResult result =
      test_support::RunProgram("/usr/bin/unshare", ws.dir(), "", {},
                               {"-m", "--propagation", "private", "/bin/sh", "-c", script,
                                test_support::ProgramUnderTest()});
  if (result.exit_code == 77 || result.exit_code == -1 ||
      result.err.find("unshare:") != std::string::npos) {
    GTEST_SKIP() << "no private tmpfs here: " << result.err;
  }
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, HasSubstr("unable to encode ./out/animations/art-1.webm due to an "
                                    "error: No space left on device"));
  EXPECT_EQ(result.out, "art-1.mp4\n");
}

TEST(AnimationE2e, AVideoOfACanvasItsEncoderCannotTakeIsRefusedBeforeTheRun) {
  struct Case {
    const char* name;
    uint32_t width, height;
    std::vector<std::string> formats;
    int exit_code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"odd canvas, MP4 padded",
       7,
       5,
       {"mp4"},
       0,
       "the 7 x 5 canvas has an odd side, which H.264 does not take: the MP4s are 8 x 6, "
       "padded by one column and one row of the background colour"},
      {"odd width, WebM as it is", 7, 6, {"webm"}, 0, ""},
      {"wider than browsers play",
       16400,
       2,
       {"gif", "webm"},
       1,
       "webm: a canvas of 16400 x 2 is larger than browsers play (16384 pixels a side at most)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempWorkspace ws;
    Json config = MakeWorkspace(ws, Json{{"fps", 10}, {"formats", c.formats}});
    config["artwork"]["width"] = c.width;
    config["artwork"]["height"] = c.height;
    ws.WriteConfig(config.dump());
    const test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"check"});
    EXPECT_EQ(check.exit_code, c.exit_code) << check.out << check.err;
    if (!c.message.empty()) {
      EXPECT_THAT(check.out, HasSubstr(c.message));
    } else {
      EXPECT_THAT(check.out, Not(HasSubstr("odd side")));
    }
    if (c.exit_code == 0) continue;
    // The run refuses it alike, before any file is written.
    const test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("\"animation.formats\": " + c.message));
    EXPECT_TRUE(!ws.Exists("out/animations") || ws.List("out/animations").empty());
    EXPECT_FALSE(ws.Exists("out/images/art-1.png"));
  }
}

TEST(AnimationE2e, RerenderRedrawsTheArtworksOfAChangedFrame) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws, Json{{"fps", 10}, {"formats", {"apng"}}});
  ASSERT_EQ(test_support::Run(ws.dir(), "2\n", {}, {"--seed", "5"}).exit_code, 0);
  // The layers were made two hours ago and the artworks one hour ago; now the eye's second
  // frame moves down a row, changed in place (the folder's own time stays as it was).
  const Pixels moved = Square(kClear, kEye, 3, 3);
  ws.WritePngRgba8("layers/Eyes/Blink^3/1.png", kWidth, kHeight, moved);
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ws.Path("layers"))) {
    if (entry.path().filename() != "1.png") {
      std::filesystem::last_write_time(entry.path(), now - std::chrono::hours(2));
    }
  }
  for (const std::string folder : {"out/images", "out/animations", "out/json"}) {
    for (const std::string& name : ws.List(folder)) {
      std::filesystem::last_write_time(ws.Path(folder + "/" + name), now - std::chrono::hours(1));
    }
  }
  const test_support::RunResult rerender = test_support::Run(ws.dir(), "", {}, {"rerender"});
  ASSERT_EQ(rerender.exit_code, 0) << rerender.out << rerender.err;
  EXPECT_THAT(rerender.out + rerender.err, HasSubstr("Blink^3"));
  for (int edition : {1, 2}) {
    const Rgba back = BackOf(ws, edition);
    uint32_t plays = 0;
    const std::vector<Pixels> frames =
        ReadApngFrames(Bytes(ws, "out/animations/art-" + std::to_string(edition) + ".png"), plays);
    ASSERT_EQ(frames.size(), 12u);
    for (uint64_t i = 0; i < frames.size(); ++i) {
      Pixels expected = Square(back, back, 0, 0);
      Over(expected, FireFrame(i % 4));
      Over(expected, i % 3 == 1 ? moved : EyeFrame(i % 3));
      Over(expected, GlowFrame(i % 2));
      EXPECT_EQ(frames[i], expected) << "edition " << edition << " frame " << i;
    }
  }
}

}  // namespace
}  // namespace tessellor
