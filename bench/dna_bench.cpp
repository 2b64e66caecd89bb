// DNA draw and unique supply: draws per second, and whole supplies through the hand-over
// queue, with the cost per DNA over the first and the last tenth of each supply.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "draw/dna.hpp"
#include "draw/rules.hpp"
#include "draw/supply.hpp"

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

// Layers of `elements` names, the first weighing `heavy` and the others 1.
std::vector<Layer> SkewedLayers(int layers, int elements, int64_t heavy) {
  std::vector<Layer> catalogue;
  for (int l = 0; l < layers; ++l) {
    std::vector<int64_t> weights(static_cast<std::size_t>(elements), 1);
    weights.back() = heavy;  // catalogue order is ascending weight
    catalogue.push_back(MakeLayer("layer" + std::to_string(l), weights));
  }
  return catalogue;
}

// The whole supply of `count` DNAs through the real queue, received on this thread as the
// run driver does. Reports the mean cost per DNA over the first and the last tenth of the
// supply (at least one DNA each), from the start of the producer, in microseconds.
// With `rules`, the supply under those rules.
void RunSupply(benchmark::State& state, const std::vector<Layer>& layers, int64_t count,
               const TraitRules* rules = nullptr) {
  using Clock = std::chrono::steady_clock;
  const int64_t tenth = std::max<int64_t>(1, count / 10);
  double first_total = 0, last_total = 0;
  uint64_t seed = 1;
  for (auto _ : state) {
    std::vector<Clock::time_point> received;
    received.reserve(static_cast<std::size_t>(count) + 1);
    Channel<DNA> dna_queue;
    RandomGenerator random(seed++);
    received.push_back(Clock::now());
    std::thread producer([&] {
      if (rules == nullptr) {
        GenerateDNAs(layers, count, dna_queue, random);
      } else {
        (void)GenerateRuledDNAs(layers, *rules, count, dna_queue, random);
      }
    });
    while (dna_queue.Receive()) received.push_back(Clock::now());
    producer.join();
    if (static_cast<int64_t>(received.size()) != count + 1) {
      state.SkipWithError("supply incomplete");
      return;
    }
    const auto span = [&](int64_t from, int64_t to) {
      return std::chrono::duration<double, std::micro>(received[static_cast<std::size_t>(to)] -
                                                       received[static_cast<std::size_t>(from)])
          .count();
    };
    first_total += span(0, tenth) / static_cast<double>(tenth);
    last_total += span(count - tenth, count) / static_cast<double>(tenth);
  }
  state.SetItemsProcessed(state.iterations() * count);
  const double runs = static_cast<double>(state.iterations());
  state.counters["first10_us"] = first_total / runs;
  state.counters["last10_us"] = last_total / runs;
  state.counters["last/first"] = last_total / first_total;
}

// Processor time of this thread, in microseconds: other work on the machine does not count.
double ThreadMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The same supply drawn straight from Supply on this thread, without the queue's hand-over
// between threads: the draw's own processor time per DNA over the first and the last tenth,
// and apart from them the time to set the supply up.
void RunDraws(benchmark::State& state, const std::vector<Layer>& layers, int64_t count,
              const TraitRules* rules = nullptr) {
  const int64_t tenth = std::max<int64_t>(1, count / 10);
  double first_total = 0, last_total = 0, setup_total = 0;
  uint64_t seed = 1;
  for (auto _ : state) {
    RandomGenerator random(seed++);
    const double setup = ThreadMicros();
    Supply supply(layers);
    std::optional<RuledSupply> ruled;
    if (rules != nullptr) ruled.emplace(layers, *rules);
    const double start = ThreadMicros();
    setup_total += start - setup;
    double last_start = 0;
    for (int64_t i = 0; i < count; ++i) {
      if (i == tenth) first_total += (ThreadMicros() - start) / static_cast<double>(tenth);
      if (i == count - tenth) last_start = ThreadMicros();
      std::optional<DNA> dna;
      if (ruled) {
        Result<std::optional<DNA>> drawn = ruled->Draw(random);
        if (drawn.ok()) dna = std::move(*drawn);
      } else {
        dna = supply.Draw(random);
      }
      if (!dna) {
        state.SkipWithError("supply incomplete");
        return;
      }
      benchmark::DoNotOptimize(dna);
    }
    last_total += (ThreadMicros() - last_start) / static_cast<double>(tenth);
    if (count == tenth) first_total = last_total;
  }
  state.SetItemsProcessed(state.iterations() * count);
  const double runs = static_cast<double>(state.iterations());
  state.counters["first10_us"] = first_total / runs;
  state.counters["last10_us"] = last_total / runs;
  state.counters["last/first"] = last_total / first_total;
  state.counters["setup_us"] = setup_total / runs;
}

// 3 x 200 names, 8,000,000 identities, one name per layer weighing 10^12 against 1: after
// the heavy identity every other has odds below 10^-9 per plain draw.
void BM_Supply_8M_Skew1e12_Count2(benchmark::State& state) {
  RunSupply(state, SkewedLayers(3, 200, 1000000000000), 2);
}
BENCHMARK(BM_Supply_8M_Skew1e12_Count2)->Unit(benchmark::kMillisecond);

void BM_Supply_8M_Skew1e6_Count700(benchmark::State& state) {
  RunSupply(state, SkewedLayers(3, 200, 1000000), 700);
}
BENCHMARK(BM_Supply_8M_Skew1e6_Count700)->Unit(benchmark::kMillisecond);

// One layer of 50,000 equal names, every one asked for.
void BM_Supply_OneLayer50000_Every(benchmark::State& state) {
  RunSupply(state, SkewedLayers(1, 50000, 1), 50000);
}
BENCHMARK(BM_Supply_OneLayer50000_Every)->Unit(benchmark::kMillisecond);

// 40 layers of two names weighing 10^12 and 1: 2^40 identities, masses of 1,600 bits.
void BM_Supply_2pow40_Skew1e12_Count100000(benchmark::State& state) {
  RunSupply(state, SkewedLayers(40, 2, 1000000000000), 100000);
}
BENCHMARK(BM_Supply_2pow40_Skew1e12_Count100000)->Unit(benchmark::kMillisecond)->Iterations(2);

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
  RunSupply(state, layers, static_cast<int64_t>(CountDistinctIdentities(layers)));
}
BENCHMARK(BM_SupplyEveryIdentity_Skewed20000)->Unit(benchmark::kMillisecond);

// The draw alone, for the supplies above.
void BM_SupplyDraw_8M_Skew1e12_Count2(benchmark::State& state) {
  RunDraws(state, SkewedLayers(3, 200, 1000000000000), 2);
}
BENCHMARK(BM_SupplyDraw_8M_Skew1e12_Count2)->Unit(benchmark::kMicrosecond);

void BM_SupplyDraw_8M_Skew1e6_Count700(benchmark::State& state) {
  RunDraws(state, SkewedLayers(3, 200, 1000000), 700);
}
BENCHMARK(BM_SupplyDraw_8M_Skew1e6_Count700)->Unit(benchmark::kMillisecond);

void BM_SupplyDraw_OneLayer50000_Every(benchmark::State& state) {
  RunDraws(state, SkewedLayers(1, 50000, 1), 50000);
}
BENCHMARK(BM_SupplyDraw_OneLayer50000_Every)->Unit(benchmark::kMillisecond);

void BM_SupplyDraw_2pow40_Skew1e12_Count100000(benchmark::State& state) {
  RunDraws(state, SkewedLayers(40, 2, 1000000000000), 100000);
}
BENCHMARK(BM_SupplyDraw_2pow40_Skew1e12_Count100000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SupplyDraw_Skewed20000_Every(benchmark::State& state) {
  std::vector<Layer> layers;
  for (int l = 0; l < 4; ++l) {
    layers.push_back(MakeLayer("layer" + std::to_string(l), {1, 2, 3, 4, 5, 6, 7, 8, 9, 1000000}));
  }
  layers.push_back(MakeLayer("hidden", {1, 5}, true));
  layers.push_back(MakeLayer("last", {1, 1000000}));
  RunDraws(state, layers, static_cast<int64_t>(CountDistinctIdentities(layers)));
}
BENCHMARK(BM_SupplyDraw_Skewed20000_Every)->Unit(benchmark::kMillisecond);

// The skewed catalogue above under two rules: light names of layer0 never beside light names
// of layer1 (a quarter of the identities), and the hidden layer's light name always with the
// heavy name of the last layer. Every allowed identity is asked for.
std::vector<Layer> Skewed20000() {
  std::vector<Layer> layers;
  for (int l = 0; l < 4; ++l) {
    layers.push_back(MakeLayer("layer" + std::to_string(l), {1, 2, 3, 4, 5, 6, 7, 8, 9, 1000000}));
  }
  layers.push_back(MakeLayer("hidden", {1, 5}, true));
  layers.push_back(MakeLayer("last", {1, 1000000}));
  return layers;
}

TraitRules Skewed20000Rules(const std::vector<Layer>& layers) {
  RuleSettings light;
  light.If.push_back({"layer0", {"layer0-0", "layer0-1", "layer0-2", "layer0-3", "layer0-4"}});
  light.Never.push_back({"layer1", {"layer1-0", "layer1-1", "layer1-2", "layer1-3", "layer1-4"}});
  RuleSettings hidden;
  hidden.If.push_back({"hidden", {"hidden-0"}});
  hidden.Always.push_back({"last", {"last-1"}});
  return std::move(*TraitRules::Compile({light, hidden}, layers));
}

void BM_SupplyEveryIdentity_Skewed20000_Rules(benchmark::State& state) {
  const std::vector<Layer> layers = Skewed20000();
  const TraitRules rules = Skewed20000Rules(layers);
  RunSupply(state, layers, static_cast<int64_t>(rules.Capacity()), &rules);
}
BENCHMARK(BM_SupplyEveryIdentity_Skewed20000_Rules)->Unit(benchmark::kMillisecond);

void BM_SupplyDraw_Skewed20000_Rules_Every(benchmark::State& state) {
  const std::vector<Layer> layers = Skewed20000();
  const TraitRules rules = Skewed20000Rules(layers);
  RunDraws(state, layers, static_cast<int64_t>(rules.Capacity()), &rules);
}
BENCHMARK(BM_SupplyDraw_Skewed20000_Rules_Every)->Unit(benchmark::kMillisecond);

// 3 x 200 names under a rule that keeps a tenth of each layer's names away from another
// tenth of the next: 700 DNAs from 8,000,000 identities.
void BM_SupplyDraw_8M_Skew1e6_Count700_Rules(benchmark::State& state) {
  const std::vector<Layer> layers = SkewedLayers(3, 200, 1000000);
  RuleSettings rule;
  RuleCondition when{"layer0", {}}, never{"layer1", {}};
  for (int e = 0; e < 20; ++e) {
    when.Values.push_back("layer0-" + std::to_string(e));
    never.Values.push_back("layer1-" + std::to_string(e + 20));
  }
  rule.If.push_back(when);
  rule.Never.push_back(never);
  const TraitRules rules = std::move(*TraitRules::Compile({rule}, layers));
  RunDraws(state, layers, 700, &rules);
}
BENCHMARK(BM_SupplyDraw_8M_Skew1e6_Count700_Rules)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessellor
