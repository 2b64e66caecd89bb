// The grouped sample: the sample creatures with hair in front of and behind the body, and
// robots of their own build beside them.
#include "sample/grouped.hpp"

#include <string>
#include <utility>

#include "sample/creatures.hpp"

namespace tessellor::sample {
namespace {

// Holds the grouped sample's config as JSON text and builds the layers it names as lists of draw
// functions, which run only when WriteGroupedLayers passes them on to be drawn. Folder names tie
// the two halves together: a "folder" here must match a DrawnLayer name from GroupedLayers().
// Depth comes from the order in this text, so "Hair Back" before "Body" puts that hair behind the
// body. The number after "^" in an element name is its weight. Coordinates are absolute pixels
// centred on x = 256, half the configured width, and do not scale with the canvas. The raw string
// ends at the first parenthesis followed by a quote.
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
    "prefix": "critter",
    "width": 512,
    "height": 512,
    "compression_level": 2,
    "background": ""
  },
  "groups": [
    {
      "name": "Creature",
      "weight": 1,
      "layers": [
        { "name": "Background", "folder": "background", "opacity": 100 },
        { "name": "Hair Back", "folder": "hair back", "part_of": "Hair" },
        { "name": "Body", "folder": "body", "opacity": 100 },
        { "name": "Eyes", "folder": "eyes", "opacity": 100 },
        { "name": "Mouth", "folder": "mouth", "opacity": 100 },
        { "name": "Hair", "folder": "hair", "opacity": 100 },
        { "name": "Sparkle", "folder": "sparkle", "opacity": 100, "by_pass_dna": true }
      ]
    },
    {
      "name": "Robot",
      "count": 2,
      "layers": [
        { "name": "Background", "folder": "background", "opacity": 100 },
        { "name": "Antenna", "folder": "antenna", "opacity": 100 },
        { "name": "Body", "folder": "robot body", "opacity": 100 },
        { "name": "Eyes", "folder": "robot eyes", "opacity": 100 }
      ]
    }
  ],
  "Metadata": {
    "export": true,
    "network": "eth",
    "description": "Creatures and robots, drawn by the grouped sample",
    "base_url": "",
    "background_color": "",
    "youtube_url": ""
  }
}
)";

// Shared by Hair() and HairBack(), so that hair in front of the body and hair behind it have the
// same colours.
const Colour kHairBrown = Rgb(110, 70, 50);
const Colour kHairDark = Rgb(70, 42, 34);

// The crown of the head: the body's ellipse above the brow.
Sdf Crown() { return Intersect(Ellipse({256, 318}, 156, 144), RoundBox({256, 196}, 170, 48, 0)); }

// The front hair. Names carry a weight after "^", and the part before it is repeated in
// HairBack(), so renaming a style here means renaming it there too. "Bald" draws nothing: the
// canvas starts transparent, so the layer still gets a file to choose, with an empty picture.
std::vector<DrawnElement> Hair() {
  return {
      {"Long^10",
       [](Canvas& c) {
         // Three circles bite into the lower edge of the crown to leave a scalloped fringe. The
         // crown's box ends at y = 196 + 48 = 244 and the outer circles reach up to 250 - 26 =
         // 224, so those bites are 20 pixels deep.
         Sdf fringe = Subtract(Crown(), Union({Circle({196, 250}, 26), Circle({256, 254}, 26),
                                               Circle({316, 250}, 26)}));
         // Both gradient points have x = 0, so the colour changes with height alone, from brown at
         // the top to dark at the tips.
         Fill(c, {90, 160, 422, 260}, fringe, Linear({0, 170}, {0, 250}, kHairBrown, kHairDark));
       }},
      {"Bun^8",
       [](Canvas& c) {
         // The band around the bun spans y = 170 to 190. That covers the line where the bun from
         // HairBack() disappears behind the head, whose top is at 318 - 144 = 174.
         Fill(c, Around({256, 180}, 46, 16), Capsule({222, 180}, {290, 180}, 10),
              Solid(Rgb(230, 70, 110)));
       }},
      {"Bald^6", [](Canvas&) {}},
  };
}

// The parts of the hair behind the body: only "Long" and "Bun" have one.
std::vector<DrawnElement> HairBack() {
  // These names have no "^" and number, unlike their partners in Hair(). The config makes this
  // layer a part of "Hair" rather than a trait with weights of its own.
  return {
      {"Long",
       [](Canvas& c) {
         // The ellipse gives the rounded top and the box the fuller lower half. Both end at y =
         // 470 (300 + 170 and 380 + 90), so the union has one common bottom edge.
         Sdf back = Union({Ellipse({256, 300}, 188, 170), RoundBox({256, 380}, 186, 90, 60)});
         // The box leaves about 8 pixels around the shape, which spans x = 68 to 444 and y = 130
         // to 470. Enlarging the shape means enlarging the box too, since drawing is limited to
         // it.
         Fill(c, {60, 120, 452, 480}, back, Linear({0, 130}, {0, 470}, kHairBrown, kHairDark));
       }},
      {"Bun",
       [](Canvas& c) {
         // The gradient's centre lies 20 pixels up and left of the circle's, so the bun looks lit
         // from that side. The circle reaches down to y = 206, below the top of the head, which
         // leaves no gap between them.
         Fill(c, Around({256, 150}, 64), Circle({256, 150}, 56),
              Radial({236, 130}, 70, kHairBrown, kHairDark));
       }},
  };
}

// Returns one robot body whose colours all derive from `base`. The lambda captures by value
// because it runs after this function has returned, when a reference to `base` would dangle. Each
// Fill composites over the earlier ones, so the order of the calls is the order from back to
// front: shadow, feet, rim, body, panel, corner dots.
DrawnElement RobotBody(const std::string& name, Colour base) {
  return {name, [=](Canvas& c) {
            // One darker shade serves the feet, rim, panel and dots, so a new body needs only a
            // new base colour.
            const Colour dark = Shade(base, 0.65f);
            // A feather of 10 turns the ellipse into a soft ground shadow. The box is 20 pixels
            // wider and 18 higher than the ellipse on each side, to leave room for the blurred
            // edge.
            Fill(c, Around({256, 462}, 150, 40), Ellipse({256, 462}, 130, 22),
                 Solid(Rgb(0, 0, 0, 0.18f)), 10);
            // The feet are centred at x = 186 and 326 and span y = 418 to 462. The body, drawn
            // later, reaches down to 448 and hides their tops, so 14 pixels show beneath it.
            for (float side : {-1.0f, 1.0f}) {
              Fill(c, Around({256 + side * 70, 440}, 40, 30),
                   RoundBox({256 + side * 70, 440}, 34, 22, 8), Solid(dark));
            }
            // Kept in a variable so that the rim and the filling use the same shape and cannot
            // drift apart.
            Sdf body = RoundBox({256, 318}, 140, 130, 36);
            // The 6-pixel outline is centred on the edge, half inside and half outside. It must
            // come before the body, which covers the inner half and leaves a 3-pixel rim.
            Fill(c, Around({256, 318}, 150, 140), Outline(body, 6), Solid(dark));
            // The gradient runs diagonally from a lighter shade at the upper left to the base
            // colour at the lower right. The box adds 2 pixels to the body's half-sizes of 140 and
            // 130 for the anti-aliased edge.
            Fill(c, Around({256, 318}, 142, 132), body,
                 Linear({120, 190}, {390, 450}, Shade(base, 1.35f), base));
            // The panel spans y = 364 to 416, well below the robot eyes, which are centred on y =
            // 292, so the two layers do not overlap.
            Fill(c, Around({256, 390}, 70, 34), RoundBox({256, 390}, 60, 26, 8), Solid(dark));
            for (float x : {-140.0f, 140.0f}) {
              for (float y : {-110.0f, 110.0f}) {
                // The factor 0.85 pulls the dots inwards from the corners: 140 * 0.85 = 119 gives
                // x = 137 and 375, and 110 * 0.85 = 93.5 gives y = 224.5 and 411.5. They stay
                // inside the body's rounded corners.
                Vec at{256 + x * 0.85f, 318 + y * 0.85f};
                Fill(c, Around(at, 8), Circle(at, 6), Solid(dark));
              }
            }
          }};
}

// The three styles are centred on (256, 292) and fit within the body's x = 116 to 396, so any of
// them can be combined with any body. Moving the body in RobotBody() means moving these as well.
std::vector<DrawnElement> RobotEyes() {
  return {
      {"Visor^10",
       [](Canvas& c) {
         // The dark housing has a radius of 26 and the glowing strip drawn over it 14, which
         // leaves a 12-pixel border above and below.
         Fill(c, {130, 262, 382, 322}, Capsule({176, 292}, {336, 292}, 26), Solid(Rgb(30, 36, 48)));
         // Here both gradient points have y = 0, so the colour changes from left to right only.
         Fill(c, {140, 270, 372, 314}, Capsule({186, 292}, {326, 292}, 14),
              Linear({180, 0}, {330, 0}, Rgb(90, 240, 255), Rgb(40, 160, 255)));
       }},
      {"Dots^8",
       [](Canvas& c) {
         // The inner braces name Vec because the loop cannot deduce a type from bare nested
         // braces. The eyes sit 50 pixels either side of the centre line.
         for (Vec at : {Vec{206, 292}, Vec{306, 292}}) {
           // The dark disc goes first; the smaller coloured one on top leaves a ring 26 - 14 = 12
           // pixels wide.
           Fill(c, Around(at, 30), Circle(at, 26), Solid(Rgb(30, 36, 48)));
           Fill(c, Around(at, 20), Circle(at, 14), Solid(Rgb(255, 90, 80)));
         }
       }},
      {"Screen^5",
       [](Canvas& c) {
         // The screen must be filled before the two lit blocks, which would otherwise be painted
         // over.
         Fill(c, {150, 250, 362, 336}, RoundBox({256, 292}, 100, 38, 10), Solid(Rgb(20, 60, 40)));
         for (float x : {216.0f, 296.0f}) {
           Fill(c, Around({x, 292}, 16), RoundBox({x, 292}, 10, 14, 2), Solid(Rgb(120, 255, 140)));
         }
       }},
  };
}

// Antennas start at y = 196, 8 pixels below the top edge of the robot's body at 318 - 130 = 188.
// The config lists "Antenna" before "Body", so the body covers the foot of the stalk and the two
// appear joined.
std::vector<DrawnElement> Antennas() {
  // Draws one stalk with a ball at its tip. `to` must lie above `from`, with the smaller y,
  // because the box takes its top from `to` and its bottom from `from` without sorting them.
  auto stalk = [](Canvas& c, Vec from, Vec to, Colour tip) {
    // The x values are sorted, so a stalk may lean either way: the left one of "Twin", from 216 to
    // 186, gets a box from x = 174 to 228.
    Fill(c, {std::min(from.x, to.x) - 12, to.y - 24, std::max(from.x, to.x) + 12, from.y + 4},
         Capsule(from, to, 5), Solid(Rgb(70, 70, 80)));
    // The ball comes after the stalk to cover its end, and has a box of its own because it is
    // wider. Shifting the gradient's centre by (-5, -5) puts the lighter spot at the upper left.
    Fill(c, Around(to, 22), Circle(to, 16), Radial(to + Vec{-5, -5}, 20, Shade(tip, 1.4f), tip));
  };
  // The draw functions copy `stalk` by value, since they are called after Antennas() has returned.
  return {
      {"Ball^10",
       [=](Canvas& c) {
         stalk(c, {256, 196}, {256, 110}, Rgb(240, 70, 70));
       }},
      {"Twin^6",
       [=](Canvas& c) {
         // The two stalks mirror each other about x = 256: the feet are 40 pixels from it and the
         // tips 70, so they spread outwards.
         stalk(c, {216, 196}, {186, 116}, Rgb(255, 200, 60));
         stalk(c, {296, 196}, {326, 116}, Rgb(255, 200, 60));
       }},
      {"Stub^4",
       [=](Canvas& c) {
         stalk(c, {256, 196}, {256, 160}, Rgb(90, 200, 255));
       }},
  };
}

}  // namespace

// Takes over the sample creatures' layers and appends the ones drawn in this file. The order of
// this list only decides the order of writing: "hair back" comes after the creatures' layers here,
// yet the config places it behind the body.
std::vector<DrawnLayer> GroupedLayers() {
  std::vector<DrawnLayer> layers;
  // The reference is not const so that a kept layer can be moved out, with its draw functions,
  // instead of copied.
  for (DrawnLayer& layer : CreatureLayers()) {
    // Neither group in kConfig has a "hat" folder, so that layer would be written and never used.
    if (layer.name != "hat") layers.push_back(std::move(layer));
  }
  layers.push_back({"hair back", HairBack()});
  layers.push_back({"hair", Hair()});
  // The weights 10, 6 and 4 add up to 20, so the bodies' shares as configured are 50%, 30% and
  // 20%.
  layers.push_back(
      {"robot body",
       {RobotBody("Steel^10", Rgb(170, 180, 195)), RobotBody("Copper^6", Rgb(210, 130, 80)),
        RobotBody("Mint^4", Rgb(140, 215, 190))}});
  layers.push_back({"robot eyes", RobotEyes()});
  layers.push_back({"antenna", Antennas()});
  return layers;
}

// Builds the layers afresh and writes them one folder after another. Folders written before a
// failure stay in place, as nothing here removes them.
Status WriteGroupedLayers(const Folder& layers) {
  for (const DrawnLayer& layer : GroupedLayers()) {
    // The failure is returned unchanged, because its text already names the file and is meant for
    // the user as it is.
    if (Status wrote = WriteDrawnLayer(layers, layer, kCreatureSize); !wrote.ok()) return wrote;
  }
  return Status::Ok();
}

// The view points at a string literal, so it stays valid for the whole run and the caller has
// nothing to free.
std::string_view GroupedSampleConfig() { return kConfig; }

}  // namespace tessellor::sample
