// The sample creatures: six layers of round little creatures at 512 x 512, drawn in code,
// and the workspace configuration that goes with them. `make workspace` (through
// tools/make_layers) and `tessellor init --sample` both draw them from here.
#include "sample/creatures.hpp"

#include <cmath>
#include <utility>

#include "sample/sample_config.hpp"

namespace tessellor::sample {
namespace {

// Builds lists of pictures, each pairing a file name with a closure that paints it, then writes
// them out layer by layer. WriteCreatureLayers hands each layer to WriteDrawnLayer, which runs
// every closure on its own new canvas. Pictures from different layers fit together because their
// closures share absolute coordinates on a 512-pixel canvas, with the body centred on x = 256.
// Inside a closure the order of the Fill calls is the stacking order, later shapes going over
// earlier ones. Closures outlive the functions that build them, so what they need is captured by
// value.
const Colour kInk = Rgb(58, 40, 52);
const Colour kWhite = Rgb(255, 255, 255);

// The closing `true` marks the picture opaque, so EncodePng stores it without an alpha channel.
// That suits a background because its first fill covers the whole canvas.
DrawnElement Background(const std::string& name, Colour top, Colour bottom,
                        std::function<void(Canvas&)> decorate) {
  return {name,
          [=](Canvas& c) {
            // A constant distance of -1e6 counts as deep inside the shape at each pixel, so
            // coverage is 1 everywhere and only the gradient decides the colour.
            Fill(
                c, Whole(c), [](Vec) { return -1e6f; }, Linear({0, 0}, {0, 512}, top, bottom));
            decorate(c);
          },
          true};
}

// `s` scales offsets and radii alike, so a cloud keeps its proportions at each size. The puffs are
// joined before filling: at alpha 0.9, separate fills would show denser patches where they
// overlap.
void Cloud(Canvas& c, Vec at, float s) {
  Sdf cloud = Union({Circle(at + Vec{-30, 6} * s, 26 * s), Circle(at + Vec{0, -8} * s, 34 * s),
                     Circle(at + Vec{32, 4} * s, 26 * s),
                     RoundBox(at + Vec{0, 18} * s, 58 * s, 14 * s, 14 * s)});
  Fill(c, Around(at, 90 * s), cloud, Solid(WithAlpha(kWhite, 0.9f)));
}

// The text after the caret is part of the element's name and goes into the file name as it stands,
// as in "Blue Sky^20.png".
std::vector<DrawnElement> SampleBackgrounds() {
  return {
      Background("Blue Sky^20", Rgb(120, 190, 245), Rgb(215, 238, 255),
                 [](Canvas& c) {
                   Cloud(c, {110, 110}, 1.0f);
                   Cloud(c, {400, 70}, 0.7f);
                   Cloud(c, {430, 230}, 0.55f);
                 }),
      Background("Sunset^10", Rgb(255, 150, 110), Rgb(150, 90, 170),
                 [](Canvas& c) {
                   // The paint reaches alpha 0 at radius 200, exactly where the circle ends, so
                   // the glow has no visible rim.
                   Fill(c, Around({256, 300}, 230), Circle({256, 300}, 200),
                        Radial({256, 300}, 200, Rgb(255, 230, 150, 0.9f), Rgb(255, 180, 120, 0.0f)),
                        1);
                   // Four bars at y = 330, 356, 382 and 408, with half-heights from 3 to 6. The
                   // last one just fits the box of y - 6 to y + 6. Their half-width of 300 pushes
                   // both ends off the canvas.
                   for (int i = 0; i < 4; ++i) {
                     float y = 330 + 26.0f * static_cast<float>(i);
                     Fill(c, {0, y - 6, 512, y + 6},
                          RoundBox({256, y}, 300, 3.0f + static_cast<float>(i), 3),
                          Solid(Rgb(255, 210, 170, 0.35f)));
                   }
                 }),
      Background("Mint^15", Rgb(190, 240, 215), Rgb(150, 220, 195),
                 [](Canvas& c) {
                   // Odd rows shift right by 32, half the spacing, which staggers the dots. Some
                   // centres land on or past the edge, such as x = 544 for the last column of an
                   // even row; Fill clips to the canvas, so these need no special case.
                   for (float row = 0; row < 9; ++row) {
                     for (float col = 0; col < 9; ++col) {
                       Vec at{32.0f + 64.0f * col + (static_cast<int>(row) % 2 == 0 ? 0.0f : 32.0f),
                              32.0f + 64.0f * row};
                       Fill(c, Around(at, 12), Circle(at, 9), Solid(Rgb(255, 255, 255, 0.45f)));
                     }
                   }
                 }),
      Background("Lavender^12", Rgb(215, 195, 245), Rgb(190, 170, 235),
                 [](Canvas& c) {
                   // Starting at -8 is what fills the lower left: that stripe runs from (-512, 0)
                   // to (0, 512). Neighbours are about 45 pixels apart across the slope and 24
                   // wide, so the translucent stripes never overlap.
                   for (int i = -8; i < 9; ++i) {
                     float x = 64.0f * static_cast<float>(i);
                     Fill(c, Whole(c), Capsule({x, 0}, {x + 512, 512}, 12),
                          Solid(Rgb(255, 255, 255, 0.22f)));
                   }
                 }),
      Background("Night^5", Rgb(20, 24, 64), Rgb(60, 50, 110),
                 [](Canvas& c) {
                   // The seed is a constant and the generator is created inside the closure, so
                   // each drawing starts from the same state. Adding, removing or reordering
                   // Uniform calls moves the stars that follow.
                   Random r(7);
                   for (int i = 0; i < 40; ++i) {
                     Vec at{r.Uniform(0, 512), r.Uniform(0, 512)};
                     float s = r.Uniform(2, 7);
                     Fill(c, Around(at, s * 2), Star(at, s, s * 0.35f, 4),
                          Solid(Rgb(255, 250, 210, r.Uniform(0.5f, 1))));
                   }
                   // The cutting circle sits 20 right and 14 up from the moon's centre, which
                   // leaves a crescent that is thickest at the lower left.
                   Sdf moon = Subtract(Circle({420, 90}, 44), Circle({440, 76}, 40));
                   Fill(c, Around({420, 90}, 50), moon, Solid(Rgb(255, 240, 180)));
                 }),
      Background("Peach^15", Rgb(255, 218, 190), Rgb(255, 195, 175),
                 [](Canvas& c) {
                   for (float row = 0; row < 6; ++row) {
                     for (float col = 0; col < 6; ++col) {
                       // A heart of size 22 reaches about 13.6 below its centre and 12.9 to each
                       // side, so a box of 16 holds it.
                       Vec at{42.0f + 86.0f * col, 42.0f + 86.0f * row};
                       Fill(c, Around(at, 16), Heart(at, 22), Solid(Rgb(255, 160, 160, 0.35f)));
                     }
                   }
                 }),
      Background(
          "Meadow^8", Rgb(160, 215, 255), Rgb(230, 245, 255),
          [](Canvas& c) {
            // Both hills are ellipses centred below the canvas, so only their tops show, at y =
            // 340 and y = 350. The shared box starts at 330, just above the higher one.
            Fill(c, {0, 330, 512, 512}, Ellipse({120, 560}, 330, 220), Solid(Rgb(120, 200, 110)));
            Fill(c, {0, 330, 512, 512}, Ellipse({420, 580}, 300, 230), Solid(Rgb(95, 180, 95)));
            Random r(11);
            for (int i = 0; i < 14; ++i) {
              // The y range of 400 to 500 keeps the flowers in the lower part of the picture, over
              // the hills already painted.
              Vec at{r.Uniform(10, 502), r.Uniform(400, 500)};
              Colour petal = i % 2 == 0 ? Rgb(255, 255, 255) : Rgb(255, 220, 90);
              Fill(c, Around(at, 9), Star(at, 7, 3.5f, 5), Solid(petal));
            }
          }),
  };
}

// Bodies share one silhouette; colours, shading and ears make the difference.
DrawnElement Body(const std::string& name, Colour base, float alpha = 1, int ears = 0) {
  return {
      name, [=](Canvas& c) {
        // Three tones come from one base colour. For Pink, with green 160, the dark tone has 160 *
        // 0.72 = 115 and the light one goes 45% of the way to white, about 203. Alpha is set after
        // shading.
        Colour fill = WithAlpha(base, alpha);
        Colour dark = WithAlpha(Shade(base, 0.72f), alpha);
        Colour light = WithAlpha(Shade(base, 1.45f), alpha);
        // A soft shadow on the ground.
        Fill(c, Around({256, 462}, 150, 40), Ellipse({256, 462}, 130, 22),
             Solid(Rgb(0, 0, 0, 0.18f)), 10);
        // Ears are painted before the body, which then covers the part that overlaps it. `side`
        // mirrors the shapes about x = 256. Values of `ears` other than 1 and 2 draw none.
        if (ears == 1) {  // pointed ears
          for (float side : {-1.0f, 1.0f}) {
            Sdf ear =
                Polygon({{256 + side * 140, 230}, {256 + side * 118, 120}, {256 + side * 60, 190}});
            Fill(c, Around({256 + side * 105, 180}, 70), ear, Solid(dark));
            Sdf inner =
                Polygon({{256 + side * 124, 214}, {256 + side * 114, 150}, {256 + side * 80, 192}});
            Fill(c, Around({256 + side * 105, 180}, 70), inner, Solid(Rgb(255, 180, 190, alpha)));
          }
        } else if (ears == 2) {  // long ears
          for (float side : {-1.0f, 1.0f}) {
            // A long ear reaches down to y = 226, while the body's edge at this x is near y = 190,
            // so its foot is tucked behind the body.
            Vec at{256 + side * 62, 140};
            Fill(c, Around(at, 40, 90), Ellipse(at, 32, 86), Solid(dark));
            Fill(c, Around(at, 30, 80), Ellipse(at + Vec{0, 8}, 16, 64),
                 Solid(Rgb(255, 190, 200, alpha)));
          }
        }
        for (float side : {-1.0f, 1.0f}) {  // feet and arms under the body
          Fill(c, Around({256 + side * 66, 440}, 48, 30), Ellipse({256 + side * 66, 440}, 42, 24),
               Solid(dark));
          // An arm spans 118 to 174 pixels from the centre line and the body about 151 at that
          // height, so roughly 23 pixels stay visible.
          Fill(c, Around({256 + side * 146, 336}, 36, 48), Ellipse({256 + side * 146, 336}, 28, 40),
               Solid(dark));
        }
        Sdf body = Ellipse({256, 318}, 152, 140);
        // The outline straddles the edge, 3 pixels on each side. Filling the body next covers the
        // inner half where the colour is opaque; with a translucent body it still shows through.
        Fill(c, Around({256, 318}, 160, 148), Outline(body, 6), Solid(dark));
        // The gradient is centred up and left of the body's middle, which puts the highlight there
        // and lets the colour settle to the base tone towards the lower right.
        Fill(c, Around({256, 318}, 152, 140), body, Radial({206, 250}, 230, light, fill));
        Fill(c, Around({256, 372}, 96, 72), Ellipse({256, 372}, 90, 66),
             Solid(WithAlpha(Shade(base, 1.6f), alpha * 0.8f)));
      }};
}

// Ears are the last argument, so a creature with ears has to spell out its alpha of 1 as well.
std::vector<DrawnElement> SampleBodies() {
  return {Body("Pink^20", Rgb(255, 160, 195)),        Body("Lemon^15", Rgb(255, 220, 95)),
          Body("Sky^15", Rgb(120, 185, 250)),         Body("Lime^12", Rgb(150, 220, 120)),
          Body("Kitty^8", Rgb(245, 170, 100), 1, 1),  Body("Bunny^8", Rgb(240, 236, 246), 1, 2),
          Body("Ghost^4", Rgb(225, 225, 250), 0.75f), Body("Gold^2", Rgb(240, 190, 60), 1, 1)};
}

// The eyes lie 50 pixels either side of x = 256. The eye styles are placed relative to these two
// points, so moving one moves that eye in all of them.
const Vec kLeftEye{206, 292};
const Vec kRightEye{306, 292};

// `look` shifts the pupil sideways, to the right when positive. At 9, the largest value used here,
// the pupil's edge is at 9 + 15 = 24, just touching the inner side of the outline at 26 - 2.
void RoundEye(Canvas& c, Vec at, float look) {
  Fill(c, Around(at, 34), Ellipse(at, 26, 30), Solid(kWhite));
  Fill(c, Around(at, 34), Outline(Ellipse(at, 26, 30), 4), Solid(kInk));
  Vec pupil = at + Vec{look, 5};
  Fill(c, Around(pupil, 18), Circle(pupil, 15), Solid(kInk));
  Fill(c, Around(pupil, 8), Circle(pupil + Vec{-5, -6}, 5.5f), Solid(kWhite));
}

void ClosedEye(Canvas& c, Vec at, bool happy) {
  // Happy eyes curve up (^), sleepy ones hang down.
  if (happy) {
    // The canvas y axis points down, so angles between pi and 2 pi trace the top of the circle.
    // Moving the centre down by 10 puts the crown of the arc 10 above `at`.
    Fill(c, Around(at, 30), Arc(at + Vec{0, 10}, 20, 3.6f, 5.8f, 6), Solid(kInk));
  } else {
    // Angles between 0 and pi trace the bottom of the circle instead, here sagging to 14 below
    // `at`.
    Fill(c, Around(at, 30), Arc(at + Vec{0, -6}, 20, 0.5f, 2.6f, 6), Solid(kInk));
  }
}

std::vector<DrawnElement> SampleEyes() {
  return {
      {"Round^30",
       [](Canvas& c) {
         RoundEye(c, kLeftEye, 3);
         RoundEye(c, kRightEye, 3);
       }},
      {"Side Eye^10",
       [](Canvas& c) {
         RoundEye(c, kLeftEye, 9);
         RoundEye(c, kRightEye, 9);
       }},
      {"Happy^20",
       [](Canvas& c) {
         ClosedEye(c, kLeftEye, true);
         ClosedEye(c, kRightEye, true);
       }},
      {"Sleepy^12",
       [](Canvas& c) {
         ClosedEye(c, kLeftEye, false);
         ClosedEye(c, kRightEye, false);
         // Two little z's drifting up.
         for (auto [at, s] : {std::pair{Vec{364, 226}, 1.0f}, {Vec{392, 196}, 0.7f}}) {
           // Top bar, diagonal and bottom bar are joined into one shape, so the 0.7 alpha does not
           // build up where the strokes meet.
           Sdf z = Union({Capsule(at + Vec{-9, -9} * s, at + Vec{9, -9} * s, 2.2f * s),
                          Capsule(at + Vec{9, -9} * s, at + Vec{-9, 9} * s, 2.2f * s),
                          Capsule(at + Vec{-9, 9} * s, at + Vec{9, 9} * s, 2.2f * s)});
           Fill(c, Around(at, 14), z, Solid(WithAlpha(kInk, 0.7f)));
         }
       }},
      {"Wink^10",
       [](Canvas& c) {
         RoundEye(c, kLeftEye, 3);
         ClosedEye(c, kRightEye, true);
       }},
      {"Sparkly^6",
       [](Canvas& c) {
         for (Vec at : {kLeftEye, kRightEye}) {
           // The gradient runs from -29 to 29, the ellipse's own half-height, so the full change
           // of colour falls inside the eye.
           Fill(c, Around(at, 34), Ellipse(at, 24, 29),
                Linear(at + Vec{0, -29}, at + Vec{0, 29}, Rgb(40, 30, 70), Rgb(120, 80, 200)));
           Fill(c, Around(at, 12), Circle(at + Vec{-8, -10}, 8), Solid(kWhite));
           Fill(c, Around(at + Vec{8, 12}, 6), Circle(at + Vec{8, 12}, 4), Solid(kWhite));
         }
       }},
      {"Hearts^4",
       [](Canvas& c) {
         for (Vec at : {kLeftEye, kRightEye}) {
           Fill(c, Around(at, 34), Heart(at, 46), Solid(Rgb(240, 60, 110)));
           Fill(c, Around(at, 10), Circle(at + Vec{-8, -8}, 4), Solid(kWhite));
         }
       }},
  };
}

// The mouth styles are placed from this point, on the centre line and 58 pixels below the eyes.
const Vec kMouth{256, 350};

std::vector<DrawnElement> SampleMouths() {
  // Tongue and Fangs reuse this closure and hold a copy of it. A reference would dangle, as they
  // run after this function has returned.
  auto smile = [](Canvas& c) {
    Fill(c, Around(kMouth, 40), Arc(kMouth + Vec{0, -12}, 24, 0.5f, 2.65f, 5), Solid(kInk));
  };
  return {
      {"Smile^30", smile},
      {"Open^15",
       [](Canvas& c) {
         // The box starts level with kMouth and has square corners, so it keeps the lower half of
         // the ellipse and gives the mouth a flat top.
         Sdf mouth = Intersect(Ellipse(kMouth, 26, 24), RoundBox(kMouth + Vec{0, 20}, 40, 20, 0));
         Fill(c, Around(kMouth, 30), mouth, Solid(Rgb(120, 30, 50)));
         // Intersecting with the mouth keeps the tongue from spilling past the lips, since its
         // ellipse reaches 29 below kMouth and the mouth only 24.
         Fill(c, Around(kMouth, 30), Intersect(mouth, Ellipse(kMouth + Vec{0, 20}, 14, 9)),
              Solid(Rgb(255, 120, 140)));
         Fill(c, Around(kMouth, 32), Outline(mouth, 4), Solid(kInk));
       }},
      {"Cat^15",
       [](Canvas& c) {
         // Each arc has radius 12 and is centred 12 from the middle, so their inner ends meet at
         // the centre line.
         Fill(c, Around(kMouth, 40),
              Union({Arc(kMouth + Vec{-12, -2}, 12, 0.2f, 2.9f, 5),
                     Arc(kMouth + Vec{12, -2}, 12, 0.2f, 2.9f, 5)}),
              Solid(kInk));
       }},
      {"Tongue^10",
       [=](Canvas& c) {
         Fill(c, Around(kMouth + Vec{6, 18}, 16),
              Intersect(Ellipse(kMouth + Vec{6, 14}, 11, 16),
                        RoundBox(kMouth + Vec{6, 30}, 20, 20, 0)),
              Solid(Rgb(255, 110, 135)));
         // The smile comes last so that its stroke covers the tongue's straight upper edge, cut 10
         // below kMouth.
         smile(c);
       }},
      {"Surprised^8",
       [](Canvas& c) {
         Fill(c, Around(kMouth, 20), Ellipse(kMouth + Vec{0, 4}, 11, 15), Solid(Rgb(120, 30, 50)));
         Fill(c, Around(kMouth, 22), Outline(Ellipse(kMouth + Vec{0, 4}, 11, 15), 4), Solid(kInk));
       }},
      {"Fangs^5",
       [=](Canvas& c) {
         // The fangs go over the smile: their tops are 8 below kMouth, on the stroke, so they seem
         // to hang from it.
         smile(c);
         for (float side : {-1.0f, 1.0f}) {
           Vec at = kMouth + Vec{side * 12, 9};
           Fill(c, Around(at, 10), Polygon({at + Vec{-5, -1}, at + Vec{5, -1}, at + Vec{0, 10}}),
                Solid(kWhite));
         }
       }},
  };
}

std::vector<DrawnElement> SampleHats() {
  return {
      {"None^30", [](Canvas&) {}},
      {"Party^12",
       [](Canvas& c) {
         Sdf cone = Polygon({{256, 60}, {310, 196}, {202, 196}});
         Fill(c, {190, 50, 320, 200}, cone, [](Vec p) {
           // Bands are 22 pixels high and slanted by the x term. At (256, 100) the value is 228 /
           // 22, floor 10, even, so pink; at (256, 120) it is 248 / 22, floor 11, so blue.
           bool stripe = static_cast<int>(std::floor((p.y + p.x * 0.5f) / 22)) % 2 == 0;
           return stripe ? Rgb(255, 110, 150) : Rgb(110, 200, 255);
         });
         Fill(c, {190, 50, 320, 204}, Outline(cone, 4), Solid(kInk));
         Fill(c, Around({256, 58}, 20), Circle({256, 58}, 16), Solid(Rgb(255, 230, 90)));
       }},
      {"Crown^5",
       [](Canvas& c) {
         // The points go round the crown in order, and Polygon joins the last to the first, which
         // makes the bottom edge.
         Sdf crown = Polygon(
             {{186, 196}, {180, 112}, {218, 150}, {256, 96}, {294, 150}, {332, 112}, {326, 196}});
         Fill(c, {170, 90, 340, 200}, crown,
              Linear({0, 100}, {0, 196}, Rgb(255, 235, 120), Rgb(230, 160, 30)));
         Fill(c, {170, 90, 340, 204}, Outline(crown, 4), Solid(Rgb(160, 100, 20)));
         Fill(c, Around({256, 172}, 14), Circle({256, 172}, 11), Solid(Rgb(230, 40, 90)));
         Fill(c, Around({212, 176}, 10), Circle({212, 176}, 7), Solid(Rgb(60, 140, 240)));
         Fill(c, Around({300, 176}, 10), Circle({300, 176}, 7), Solid(Rgb(60, 200, 120)));
       }},
      {"Beanie^12",
       [](Canvas& c) {
         Sdf cap = Intersect(Ellipse({256, 196}, 118, 96), RoundBox({256, 150}, 130, 50, 0));
         Fill(c, {130, 90, 382, 200}, cap,
              Radial({220, 130}, 160, Rgb(120, 220, 200), Rgb(40, 150, 140)));
         // The band spans y = 178 to 214 and so hides the straight cut at y = 200 where the cap
         // ends.
         Fill(c, {120, 170, 392, 220}, RoundBox({256, 196}, 124, 18, 14), Solid(Rgb(30, 120, 115)));
         Fill(c, Around({256, 96}, 26), Circle({256, 94}, 20), Solid(Rgb(255, 250, 240)));
       }},
      {"Bow^10",
       [](Canvas& c) {
         Vec at{330, 196};
         Sdf bow = Union({Polygon({at, at + Vec{-44, -30}, at + Vec{-40, 28}}),
                          Polygon({at, at + Vec{44, -30}, at + Vec{40, 28}})});
         Fill(c, Around(at, 50), bow, Solid(Rgb(240, 70, 120)));
         Fill(c, Around(at, 52), Outline(bow, 3), Solid(Rgb(150, 30, 70)));
         // The knot comes last to cover the point where the two loops meet.
         Fill(c, Around(at, 14), Circle(at, 11), Solid(Rgb(255, 120, 160)));
       }},
      {"Top Hat^6",
       [](Canvas& c) {
         Fill(c, {140, 170, 372, 210}, RoundBox({256, 190}, 106, 12, 10), Solid(Rgb(40, 36, 48)));
         // The crown overlaps the brim's upper part, and the ribbon painted next has the same
         // half-width of 66, so it ends flush with the sides.
         Fill(c, {180, 60, 332, 190}, RoundBox({256, 124}, 66, 64, 6),
              Linear({200, 0}, {320, 0}, Rgb(70, 64, 84), Rgb(30, 28, 38)));
         Fill(c, {180, 150, 332, 180}, RoundBox({256, 166}, 66, 11, 0), Solid(Rgb(200, 60, 80)));
       }},
      {"Flower^10",
       [](Canvas& c) {
         Vec at{318, 186};
         for (int i = 0; i < 6; ++i) {
           // The step is pi / 3, so six petals close the ring. Their inner edges stop 5 pixels
           // from the middle, and the yellow disc fills that gap.
           float a = 1.0471976f * static_cast<float>(i);
           Vec petal = at + Vec{std::cos(a), std::sin(a)} * 20;
           Fill(c, Around(petal, 18), Circle(petal, 15), Solid(Rgb(255, 255, 255)));
         }
         Fill(c, Around(at, 16), Circle(at, 12), Solid(Rgb(255, 200, 60)));
       }},
  };
}

// Drawn over everything and left out of the identity: a finishing touch.
std::vector<DrawnElement> SampleSparkles() {
  return {
      {"None^40", [](Canvas&) {}},
      {"Blush^25",
       [](Canvas& c) {
         for (float side : {-1.0f, 1.0f}) {
           Vec at{256 + side * 92, 340};
           Fill(c, Around(at, 34, 24), Ellipse(at, 22, 13), Solid(Rgb(255, 110, 140, 0.55f)), 5);
         }
       }},
      {"Stars^10",
       [](Canvas& c) {
         for (Vec at : {Vec{92, 150}, Vec{430, 180}, Vec{400, 96}, Vec{120, 400}}) {
           Fill(c, Around(at, 24), Star(at, 18, 5, 4), Solid(Rgb(255, 240, 120)));
         }
       }},
      {"Hearts^8",
       [](Canvas& c) {
         for (Vec at : {Vec{96, 200}, Vec{424, 140}, Vec{440, 300}}) {
           Fill(c, Around(at, 24), Heart(at, 30), Solid(Rgb(255, 90, 130, 0.9f)));
         }
       }},
      {"Bubbles^6",
       [](Canvas& c) {
         for (auto [at, r] : {std::pair{Vec{90, 260}, 16.0f},
                              {Vec{110, 210}, 10.0f},
                              {Vec{420, 250}, 20.0f},
                              {Vec{440, 190}, 9.0f}}) {
           // The box is 4 larger than the radius to leave room for the rim, which extends 1.5
           // pixels outside the circle.
           Fill(c, Around(at, r + 4), Circle(at, r), Solid(Rgb(200, 240, 255, 0.3f)));
           Fill(c, Around(at, r + 4), Outline(Circle(at, r), 3), Solid(Rgb(255, 255, 255, 0.9f)));
         }
       }},
  };
}
}  // namespace

std::vector<DrawnLayer> CreatureLayers() {
  return {
      {"background", SampleBackgrounds()}, {"body", SampleBodies()}, {"eyes", SampleEyes()},
      {"mouth", SampleMouths()},           {"hat", SampleHats()},    {"sparkle", SampleSparkles()}};
}

// Layers written before a failure stay on disk; nothing here removes them.
Status WriteCreatureLayers(const Folder& layers) {
  for (const DrawnLayer& layer : CreatureLayers()) {
    // The closures use fixed coordinates for a 512-pixel canvas, so changing kCreatureSize alone
    // would crop the pictures or leave a margin, not scale them.
    if (Status wrote = WriteDrawnLayer(layers, layer, kCreatureSize); !wrote.ok()) return wrote;
  }
  return Status::Ok();
}

std::string_view CreatureConfig() { return kSampleConfig; }

}  // namespace tessellor::sample
