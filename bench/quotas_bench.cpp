// Quotas: the feasibility check of a run over a large catalogue (resolving the quotas and
// counting every quota'd name's identities under the rules, then the counts layer by
// layer), and the draw of the whole run that settles the rest before anything is written.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "draw/quotas.hpp"

namespace tessellor {
namespace {

// 40 layers of two names weighing 10^12 and 1: 2^40 identities.
std::vector<Layer> Catalogue2pow40() {
  std::vector<Layer> layers;
  for (int l = 0; l < 40; ++l) {
    const std::string name = "layer" + std::to_string(l);
    layers.push_back(Layer{name,
                           1.0f,
                           false,
                           {Element{name + "-0", name + "/0.png", 1},
                            Element{name + "-1", name + "/1.png", 1000000000000}}});
  }
  return layers;
}

// Quotas on three layers, one name each, and a rule tying two quota'd layers together.
const std::vector<LayerQuotas> kQuotas = {{"layer0", {{"layer0-0", 3000}}},
                                          {"layer1", {{"layer1-0", 5000}}},
                                          {"layer7", {{"layer7-1", 2500}}}};
const std::vector<RuleSettings> kRules = {
    RuleSettings{{{"layer0", {"layer0-0"}}}, {{"layer1", {"layer1-0"}}}, {}}};

// Compile (capacities under the rules) and the check of a run of 10,000.
void BM_QuotasFeasibility_2pow40_Count10000(benchmark::State& state) {
  const std::vector<Layer> layers = Catalogue2pow40();
  for (auto _ : state) {
    Result<Quotas> quotas = Quotas::Compile(kQuotas, kRules, layers);
    if (!quotas.ok() || !quotas->CheckCount(10000).ok()) {
      state.SkipWithError("quotas refused");
      return;
    }
    benchmark::DoNotOptimize(quotas->Largest());
  }
}
BENCHMARK(BM_QuotasFeasibility_2pow40_Count10000)->Unit(benchmark::kMillisecond);

// The whole run of 10,000 drawn under those quotas and rules, as a run does before it
// writes anything.
void BM_QuotasDrawRun_2pow40_Count10000(benchmark::State& state) {
  const std::vector<Layer> layers = Catalogue2pow40();
  Result<Quotas> quotas = Quotas::Compile(kQuotas, kRules, layers);
  uint64_t seed = 1;
  for (auto _ : state) {
    RandomGenerator random(seed++);
    Result<std::vector<DNA>> run = quotas->DrawRun(10000, {}, random);
    if (!run.ok()) {
      state.SkipWithError(run.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(run->size());
  }
}
BENCHMARK(BM_QuotasDrawRun_2pow40_Count10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tessellor
