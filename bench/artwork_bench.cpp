// The whole writers for one 1000 x 1000 artwork of six layers read from files: the still
// (decode, composite, filter, deflate) and the animation (decode, six frames, LZW, GIF
// bytes), first with every layer file new to the program, then with the decoded layers
// and finished frames remembered from earlier artworks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_layers.hpp"
#include "imaging/png_writer.hpp"
#include "run/artwork.hpp"

namespace tessellor {
namespace {

// Writes the six layer PNGs `copies` times under fresh names; returns one DNA per copy.
std::vector<DNA> WriteLayerFiles(const std::string& dir, int copies) {
  std::vector<std::vector<uint8_t>> files;
  for (int layer = 0; layer < imaging::bench::kLayers; ++layer) {
    std::vector<uint8_t> png;
    if (!imaging::EncodePng(imaging::bench::MakeLayer(layer), imaging::PngCompression::kFastest,
                            png)
             .ok()) {
      std::abort();
    }
    files.push_back(std::move(png));
  }
  std::vector<DNA> dnas;
  for (int copy = 0; copy < copies; ++copy) {
    DNA dna;
    for (int layer = 0; layer < imaging::bench::kLayers; ++layer) {
      const std::string path =
          dir + "/" + std::to_string(copy) + "-" + std::to_string(layer) + ".png";
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(files[layer].data()),
                 static_cast<std::streamsize>(files[layer].size()));
      dna.Bases.push_back(Base{"e", path, layer == 0 ? 1.0f : 0.8f, false, "l"});
    }
    dnas.push_back(std::move(dna));
  }
  return dnas;
}

Config BenchConfig() {
  Config config;
  config.Artwork.Width = imaging::bench::kSide;
  config.Artwork.Height = imaging::bench::kSide;
  config.Artwork.CompressionLevel = 2;
  config.OutputDirectory = "/nonexistent/";
  return config;
}

struct Files {
  std::string dir;
  std::vector<DNA> dnas;
  explicit Files(int copies) {
    char pattern[] = "/tmp/tessellor-artwork-bench-XXXXXX";
    dir = mkdtemp(pattern);
    dnas = WriteLayerFiles(dir, copies);
  }
  ~Files() { std::filesystem::remove_all(dir); }
};

// Every iteration reads a new set of files: nothing remembered helps.
void BM_StillNewLayers(benchmark::State& state) {
  Files files(static_cast<int>(state.max_iterations));
  const Config config = BenchConfig();
  LayerMemory memory(*LayerMemoryBudget());
  RenderScratch scratch;
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(RenderStill(files.dnas[i++], config, 0, memory, scratch).bytes);
}
BENCHMARK(BM_StillNewLayers)->Iterations(8)->Unit(benchmark::kMillisecond);

void BM_StillRememberedLayers(benchmark::State& state) {
  Files files(1);
  const Config config = BenchConfig();
  LayerMemory memory(*LayerMemoryBudget());
  RenderScratch scratch;
  RenderStill(files.dnas[0], config, 0, memory, scratch);
  for (auto _ : state)
    benchmark::DoNotOptimize(RenderStill(files.dnas[0], config, 0, memory, scratch).bytes);
}
BENCHMARK(BM_StillRememberedLayers)->Unit(benchmark::kMillisecond);

void BM_GifNewLayers(benchmark::State& state) {
  Files files(static_cast<int>(state.max_iterations));
  const Config config = BenchConfig();
  LayerMemory memory(*LayerMemoryBudget());
  RenderScratch scratch;
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(RenderGif(files.dnas[i++], config, 0, memory, scratch).bytes);
}
BENCHMARK(BM_GifNewLayers)->Iterations(8)->Unit(benchmark::kMillisecond);

void BM_GifRememberedFrames(benchmark::State& state) {
  Files files(1);
  const Config config = BenchConfig();
  LayerMemory memory(*LayerMemoryBudget());
  RenderScratch scratch;
  RenderGif(files.dnas[0], config, 0, memory, scratch);
  for (auto _ : state)
    benchmark::DoNotOptimize(RenderGif(files.dnas[0], config, 0, memory, scratch).bytes);
}
BENCHMARK(BM_GifRememberedFrames)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessellor
