// The still's pixel work for one 1000 x 1000 artwork of six layers, step by step:
// decoding the six layer PNGs (fast path and libspng alone), compositing them, choosing
// the row filters and deflating. The layers are art-like: one opaque grainy background
// and five mostly transparent layers of anti-aliased shapes.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_layers.hpp"
#include "imaging/composite.hpp"
#include "imaging/decode.hpp"
#include "imaging/png_writer.hpp"

namespace tessellor::imaging {
namespace {

using bench::kLayers;
using bench::kSide;
using bench::MakeLayer;

struct Fixture {
  std::vector<std::vector<uint8_t>> files;  // the six layer PNGs
  std::vector<Picture> pictures;            // decoded
  Canvas composed;                          // the six composited
  std::vector<uint8_t> filtered;            // its filtered scanlines
};

const Fixture& Layers() {
  static const Fixture fixture = [] {
    Fixture f;
    for (int i = 0; i < kLayers; ++i) {
      std::vector<uint8_t> png;
      if (!EncodePng(MakeLayer(i), PngCompression::kDefault, png).ok()) std::abort();
      Picture picture;
      if (!DecodePng(png, picture).ok()) std::abort();
      f.files.push_back(std::move(png));
      f.pictures.push_back(std::move(picture));
    }
    f.composed.width = kSide;
    f.composed.height = kSide;
    f.composed.rgba.assign(size_t{kSide} * kSide * 4, 0);
    for (const Picture& p : f.pictures) CompositeOver(f.composed, p, 255);
    FilterScanlines(f.composed, true, f.filtered);
    return f;
  }();
  return fixture;
}

void BM_DecodeSixLayersFast(benchmark::State& state) {
  const Fixture& f = Layers();
  Picture picture;
  for (auto _ : state) {
    for (const auto& file : f.files) {
      if (!DecodePng(file, picture).ok()) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(picture.rgba8.data());
    }
  }
}
BENCHMARK(BM_DecodeSixLayersFast)->Unit(benchmark::kMillisecond);

void BM_DecodeSixLayersLibspng(benchmark::State& state) {
  const Fixture& f = Layers();
  Picture picture;
  for (auto _ : state) {
    for (const auto& file : f.files) {
      if (!DecodePngWithLibspng(file, picture).ok()) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(picture.rgba8.data());
    }
  }
}
BENCHMARK(BM_DecodeSixLayersLibspng)->Unit(benchmark::kMillisecond);

// Six layers over a background fill; the argument is the coverage of every layer.
void BM_CompositeSixLayers(benchmark::State& state) {
  const Fixture& f = Layers();
  const auto alpha = static_cast<uint8_t>(state.range(0));
  Canvas canvas;
  canvas.width = kSide;
  canvas.height = kSide;
  canvas.rgba.assign(size_t{kSide} * kSide * 4, 0);
  for (auto _ : state) {
    FillCanvas(canvas, 0x33, 0xaa, 0x66);
    for (const Picture& p : f.pictures) CompositeOver(canvas, p, alpha);
    benchmark::DoNotOptimize(canvas.rgba.data());
  }
}
BENCHMARK(BM_CompositeSixLayers)->Arg(255)->Arg(127)->Unit(benchmark::kMillisecond);

void BM_FilterChoice(benchmark::State& state) {
  const Fixture& f = Layers();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    FilterScanlines(f.composed, true, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FilterChoice)->Unit(benchmark::kMillisecond);

// The filtered scanlines deflated into a zlib stream at the given libdeflate level.
void BM_Deflate(benchmark::State& state) {
  const Fixture& f = Layers();
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor, f.filtered.size()));
  size_t size = 0;
  for (auto _ : state) {
    size = libdeflate_zlib_compress(compressor, f.filtered.data(), f.filtered.size(), out.data(),
                                    out.size());
    benchmark::DoNotOptimize(size);
  }
  state.counters["bytes"] = static_cast<double>(size);
  libdeflate_free_compressor(compressor);
}
BENCHMARK(BM_Deflate)->Arg(0)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

// The whole writer at the default level, for reference.
void BM_EncodePngDefault(benchmark::State& state) {
  const Fixture& f = Layers();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    if (!EncodePng(f.composed, PngCompression::kDefault, out).ok()) {
      state.SkipWithError("encode failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_EncodePngDefault)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessellor::imaging
