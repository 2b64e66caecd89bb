// DNA draw and unique supply: draws per second, and the time to supply every identity of
// a skewed catalogue through the hand-over queue.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "dna.hpp"

namespace tessellor {
namespace {

Layer MakeLayer(const std::string& name, const std::vector<int64_t>& weights, bool hidden = false) {
  Layer layer{name, 1.0f, hidden, {}};
  for (std::size_t i = 0; i < weights.size(); ++i) {
    layer.Elements.push_back(Element{name + "-" + std::to_string(i),
                                     "layers/" + name + "/" + std::to_string(i) + ".png",
                                     weights[i]});
  }
  return layer;
}

// Ten layers of eight elements with weights 1 .. 80, one of them hidden.
void BM_CreateDNA_TenLayers(benchmark::State& state) {
  std::vector<Layer> layers;
  for (int l = 0; l < 10; ++l) {
    std::vector<int64_t> weights;
    for (int64_t w = 1; w <= 8; ++w) weights.push_back(w * 10 - l);
    layers.push_back(MakeLayer("layer" + std::to_string(l), weights, l == 4));
  }
  RandomGenerator random(1);
  for (auto _ : state) benchmark::DoNotOptimize(CreateDNA(layers, random));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateDNA_TenLayers);

// 10 x 10 x 10 x 10 x 2 = 20,000 identities; in every layer one element of weight
// 1,000,000 beside elements of weight 1 .. 9, plus a hidden layer. Every identity is asked
// for, through the real queue with a receiving thread.
void BM_SupplyEveryIdentity_Skewed20000(benchmark::State& state) {
  std::vector<Layer> layers;
  for (int l = 0; l < 4; ++l) {
    layers.push_back(MakeLayer("layer" + std::to_string(l), {1, 2, 3, 4, 5, 6, 7, 8, 9, 1000000}));
  }
  layers.push_back(MakeLayer("hidden", {1, 5}, true));
  layers.push_back(MakeLayer("last", {1, 1000000}));
  const int64_t count = static_cast<int64_t>(CountDistinctIdentities(layers));
  uint64_t seed = 1;
  for (auto _ : state) {
    Channel<DNA> dna_queue;
    RandomGenerator random(seed++);
    std::thread producer([&] { GenerateDNAs(layers, count, dna_queue, random); });
    int64_t received = 0;
    while (dna_queue.Receive()) ++received;
    producer.join();
    if (received != count) state.SkipWithError("supply incomplete");
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SupplyEveryIdentity_Skewed20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessellor
