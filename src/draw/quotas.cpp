// Quotas: resolution against the catalogue, capacities by the rules' exact counting on
// restricted catalogues, and the draw of a whole run by places and patterns.
#include "draw/quotas.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "base/logger.hpp"
#include "base/utilities.hpp"
#include "draw/rules.hpp"

namespace tessellor {
namespace {

// Why quotas are refused. "%v" stands for one argument, filled in left to right.
constexpr std::string_view kNoLayerNamed = "quotas: no layer is named %v";
constexpr std::string_view kLayerTwice = "quotas: layer %v is given twice";
constexpr std::string_view kNoElement = "quotas: layer %v has no element %v";
constexpr std::string_view kElementTwice = "quotas: layer %v names element %v twice";
constexpr std::string_view kBeyondCapacity =
    "quotas: layer %v element %v asks for %v artworks, but %v only %v different artworks with it";
constexpr std::string_view kBeyondExisting =
    "quotas: layer %v element %v asks for %v artworks, but the collection already has %v";
constexpr std::string_view kRunOf = "a run of %v";
constexpr std::string_view kNeedsMore =
    "quotas: layer %v needs %v artworks for its quotas (%v), more than %v";
constexpr std::string_view kEveryElement =
    "quotas: layer %v has a quota for every element it can draw, adding up to %v artworks (%v), "
    "not %v";
constexpr std::string_view kLeavesTooMany =
    "quotas: layer %v leaves %v artworks of %v to its elements without a quota, but %v only %v "
    "more different artworks with them";
// Who limits the different artworks: the layers alone, or the rules.
constexpr std::string_view kLayersMake = "the layers make";
constexpr std::string_view kRulesAllow = "the rules allow";
constexpr std::string_view kNoArrangement =
    "quotas: no arrangement of them over a run of %v fits the rules and layers; the closest "
    "found still has %v artworks with %v, which allow %v";
constexpr std::string_view kWithoutQuota = "without a quota";
constexpr std::string_view kUnresolved = "quotas: none resolved against the layers";
constexpr std::string_view kShareTooSmall = "quotas: with %v, the rules allow only %v";
constexpr std::string_view kNoneLeft = "no different artwork was left with %v after %v of them";
constexpr std::string_view kNoRunMet =
    "quotas: no run of %v artworks met them with the rules and uniqueness in %v attempts; the "
    "last: %v";

constexpr uint32_t kFree = std::numeric_limits<uint32_t>::max();

std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<uint64_t>::max();
  return sum;
}

}  // namespace

uint64_t QuotaLayer::Owed() const {
  uint64_t owed = 0;
  for (const QuotaName& quota : names) owed = SaturatingAdd(owed, quota.Remaining());
  return owed;
}

struct Quotas::Impl {
  const std::vector<Layer>* catalogue = nullptr;
  const std::vector<RuleSettings>* rules = nullptr;
  std::vector<QuotaLayer> layers;

  // The catalogue with layer `q`'s draw kept to one name (`pick` its index) or to its names
  // without a quota (kFree), each element with its exact share of the plain draw. A name
  // whose elements all weigh nothing takes them at equal odds: a quota places it anyway.
  void Restrict(std::vector<Layer>& out, std::size_t q, uint32_t pick) const {
    const QuotaLayer& quota = layers[q];
    Layer& layer = out[quota.layer];
    const std::vector<int64_t> effective = EffectiveWeights((*catalogue)[quota.layer]);
    int64_t kept = 0;
    for (std::size_t e = 0; e < layer.Elements.size(); ++e) {
      Element& element = layer.Elements[e];
      bool keep = false;
      if (pick == kFree) {
        keep = std::none_of(quota.names.begin(), quota.names.end(),
                            [&](const QuotaName& n) { return n.name == element.Name; });
      } else {
        keep = element.Name == quota.names[pick].name;
      }
      element.Weight = keep && e < effective.size() ? effective[e] : 0;
      kept += element.Weight;
    }
    if (pick != kFree && kept == 0) {
      for (Element& element : layer.Elements) {
        if (element.Name == quota.names[pick].name) element.Weight = 1;
      }
    }
  }

  // The identities the rules allow in `restricted`: 0 when a layer there has nothing to
  // draw.
  Result<uint64_t> Capacity(const std::vector<Layer>& restricted) const {
    if (FindUndrawableLayer(restricted)) return uint64_t{0};
    if (rules->empty()) return CountDistinctIdentities(restricted);
    Result<TraitRules> compiled = TraitRules::Compile(*rules, restricted, RuleLimits::kCountOnly);
    if (!compiled.ok()) return compiled.status();
    return compiled->Capacity();
  }

  // Quotas on several layers: the places are fitted so no pattern holds more editions than
  // it has identities. Places that fit already are kept: the uniform arrangement
  // conditioned on fitting, exactly. Otherwise a chain of swaps of two editions' names on
  // one layer first takes every swap that does not add to the excess, until none is left,
  // then mixes with every swap that keeps it at none: a walk whose stationary law is the
  // uniform one over the arrangements that fit (an approximation after a finite walk).
  // The failure names a pattern still over its identities when no fitting arrangement was
  // reached.
  Status FitPlaces(std::vector<std::vector<uint32_t>>& places, uint64_t count,
                   std::map<std::vector<uint32_t>, uint64_t>& cache,
                   RandomGenerator& random) const {
    std::map<std::vector<uint32_t>, uint64_t> held;
    const auto pattern_of = [&](uint64_t edition) {
      std::vector<uint32_t> pattern(layers.size());
      for (std::size_t q = 0; q < layers.size(); ++q) pattern[q] = places[q][edition];
      return pattern;
    };
    for (uint64_t e = 0; e < count; ++e) ++held[pattern_of(e)];
    uint64_t excess = 0;
    for (const auto& [pattern, n] : held) {
      Result<uint64_t> capacity = PatternCapacity(pattern, cache);
      if (!capacity.ok()) return capacity.status();
      excess += n > *capacity ? n - *capacity : 0;
    }
    if (excess == 0) return Status::Ok();
    // Over-capacity of a pattern holding `n` editions.
    const auto over = [&](const std::vector<uint32_t>& pattern, uint64_t n) -> Result<uint64_t> {
      Result<uint64_t> capacity = PatternCapacity(pattern, cache);
      if (!capacity.ok()) return capacity.status();
      return n > *capacity ? n - *capacity : 0;
    };
    const uint64_t bits = std::bit_width(count);
    const uint64_t repair_steps = 16 * count * bits * layers.size();
    const uint64_t mixing_steps = 4 * count * bits * layers.size();
    uint64_t mixed = 0;
    for (uint64_t step = 0; step < repair_steps + mixing_steps && mixed < mixing_steps; ++step) {
      if (excess == 0) ++mixed;
      const std::size_t q =
          std::uniform_int_distribution<std::size_t>(0, layers.size() - 1)(random);
      const uint64_t i = std::uniform_int_distribution<uint64_t>(0, count - 1)(random);
      const uint64_t j = std::uniform_int_distribution<uint64_t>(0, count - 1)(random);
      if (places[q][i] == places[q][j]) continue;
      std::vector<uint32_t> a = pattern_of(i), b = pattern_of(j);
      std::vector<uint32_t> a2 = a, b2 = b;
      std::swap(a2[q], b2[q]);
      // The four patterns' excess before and after the swap (a and b differ, as do a2, b2).
      int64_t delta = 0;
      for (const auto& [pattern, change] :
           {std::pair{&a, -1}, std::pair{&b, -1}, std::pair{&a2, 1}, std::pair{&b2, 1}}) {
        uint64_t& n = held[*pattern];
        Result<uint64_t> before = over(*pattern, n);
        if (!before.ok()) return before.status();
        n = static_cast<uint64_t>(static_cast<int64_t>(n) + change);
        Result<uint64_t> after = over(*pattern, n);
        if (!after.ok()) return after.status();
        delta += static_cast<int64_t>(*after) - static_cast<int64_t>(*before);
      }
      if (delta <= 0 && (excess > 0 || delta == 0)) {
        std::swap(places[q][i], places[q][j]);
        excess = static_cast<uint64_t>(static_cast<int64_t>(excess) + delta);
        continue;
      }
      for (const auto& [pattern, change] :
           {std::pair{&a, 1}, std::pair{&b, 1}, std::pair{&a2, -1}, std::pair{&b2, -1}}) {
        uint64_t& n = held[*pattern];
        n = static_cast<uint64_t>(static_cast<int64_t>(n) + change);
      }
    }
    if (excess == 0) return Status::Ok();
    for (const auto& [pattern, n] : held) {
      Result<uint64_t> capacity = PatternCapacity(pattern, cache);
      if (!capacity.ok()) return capacity.status();
      if (n <= *capacity) continue;
      return Status::Error(FormatMessage(kNoArrangement, {count, n, Describe(pattern), *capacity}));
    }
    return Status::Ok();  // not reached: some pattern holds the excess
  }

  // The identities the rules allow with a whole pattern (every quota'd layer restricted).
  Result<uint64_t> PatternCapacity(const std::vector<uint32_t>& pattern,
                                   std::map<std::vector<uint32_t>, uint64_t>& cache) const {
    const auto it = cache.find(pattern);
    if (it != cache.end()) return it->second;
    std::vector<Layer> restricted = *catalogue;
    for (std::size_t q = 0; q < layers.size(); ++q) Restrict(restricted, q, pattern[q]);
    Result<uint64_t> capacity = Capacity(restricted);
    if (capacity.ok()) cache.emplace(pattern, *capacity);
    return capacity;
  }

  std::string Describe(const std::vector<uint32_t>& pattern) const {
    std::string text;
    for (std::size_t q = 0; q < layers.size(); ++q) {
      if (!text.empty()) text += ", ";
      text += Quote(layers[q].name) + " " +
              (pattern[q] == kFree ? std::string(kWithoutQuota)
                                   : Quote(layers[q].names[pattern[q]].name));
    }
    return text;
  }
};

Quotas::Quotas() : impl_(std::make_unique<Impl>()) {}
Quotas::~Quotas() = default;
Quotas::Quotas(Quotas&&) noexcept = default;
Quotas& Quotas::operator=(Quotas&&) noexcept = default;

bool Quotas::Empty() const { return impl_->layers.empty(); }

const std::vector<QuotaLayer>& Quotas::Layers() const { return impl_->layers; }

Result<Quotas> Quotas::Compile(const std::vector<LayerQuotas>& settings,
                               const std::vector<RuleSettings>& rules,
                               const std::vector<Layer>& layers) {
  Quotas out;
  Impl& impl = *out.impl_;
  impl.catalogue = &layers;
  impl.rules = &rules;
  for (const LayerQuotas& setting : settings) {
    const std::string wanted = AsciiLower(setting.Layer);
    const auto found = std::find_if(layers.begin(), layers.end(), [&](const Layer& layer) {
      return AsciiLower(layer.Name) == wanted;
    });
    if (found == layers.end()) {
      return Status::Error(FormatMessage(kNoLayerNamed, {Quote(setting.Layer)}));
    }
    const auto index = static_cast<std::size_t>(found - layers.begin());
    if (std::any_of(impl.layers.begin(), impl.layers.end(),
                    [&](const QuotaLayer& q) { return q.layer == index; })) {
      return Status::Error(FormatMessage(kLayerTwice, {Quote(setting.Layer)}));
    }
    QuotaLayer quota;
    quota.layer = index;
    quota.name = found->Name;
    quota.hidden = found->ByPassDNA;
    for (const QuotaCount& count : setting.Counts) {
      const std::string name = AsciiLower(count.Element);
      const auto element =
          std::find_if(found->Elements.begin(), found->Elements.end(),
                       [&](const Element& e) { return AsciiLower(e.Name) == name; });
      if (element == found->Elements.end()) {
        return Status::Error(
            FormatMessage(kNoElement, {Quote(setting.Layer), Quote(count.Element)}));
      }
      if (std::any_of(quota.names.begin(), quota.names.end(),
                      [&](const QuotaName& n) { return n.name == element->Name; })) {
        return Status::Error(
            FormatMessage(kElementTwice, {Quote(setting.Layer), Quote(count.Element)}));
      }
      quota.names.push_back(QuotaName{element->Name, count.Count, 0, 0});
    }
    impl.layers.push_back(std::move(quota));
  }
  std::sort(impl.layers.begin(), impl.layers.end(),
            [](const QuotaLayer& a, const QuotaLayer& b) { return a.layer < b.layer; });

  // Capacities: the rules' exact count on the catalogue restricted to each name, and to
  // the names without a quota.
  for (std::size_t q = 0; q < impl.layers.size(); ++q) {
    QuotaLayer& quota = impl.layers[q];
    for (uint32_t pick = 0; pick <= quota.names.size(); ++pick) {
      const uint32_t choice = pick == quota.names.size() ? kFree : pick;
      std::vector<Layer> restricted = layers;
      impl.Restrict(restricted, q, choice);
      Result<uint64_t> capacity = impl.Capacity(restricted);
      if (!capacity.ok()) return capacity.status();
      if (choice == kFree) {
        quota.rest_capacity = *capacity;
        quota.rest_drawable = !FindUndrawableLayer(restricted).has_value();
        continue;
      }
      QuotaName& name = quota.names[pick];
      name.capacity = *capacity;
      if (name.count > name.capacity) {
        return Status::Error(FormatMessage(
            kBeyondCapacity, {Quote(quota.name), Quote(name.name), name.count,
                              rules.empty() ? kLayersMake : kRulesAllow, name.capacity}));
      }
    }
  }
  return out;
}

Status Quotas::CountExisting(const std::vector<std::vector<std::size_t>>& artworks) {
  for (QuotaLayer& quota : impl_->layers) {
    const Layer& layer = (*impl_->catalogue)[quota.layer];
    for (const std::vector<std::size_t>& elements : artworks) {
      if (quota.layer >= elements.size() || elements[quota.layer] >= layer.Elements.size()) {
        continue;
      }
      const std::string& name = layer.Elements[elements[quota.layer]].Name;
      auto it = std::find_if(quota.names.begin(), quota.names.end(),
                             [&](const QuotaName& n) { return n.name == name; });
      if (it == quota.names.end()) {
        ++quota.rest_existing;
      } else {
        ++it->existing;
      }
    }
    for (const QuotaName& name : quota.names) {
      if (name.existing > name.count) {
        return Status::Error(FormatMessage(
            kBeyondExisting, {Quote(quota.name), Quote(name.name), name.count, name.existing}));
      }
    }
  }
  return Status::Ok();
}

uint64_t Quotas::Least() const {
  uint64_t least = 0;
  for (const QuotaLayer& quota : impl_->layers) least = std::max(least, quota.Owed());
  return least;
}

uint64_t Quotas::Largest() const {
  uint64_t largest = std::numeric_limits<uint64_t>::max();
  for (const QuotaLayer& quota : impl_->layers) {
    const uint64_t rest = quota.rest_drawable ? quota.rest_capacity - std::min(quota.rest_capacity,
                                                                               quota.rest_existing)
                                              : 0;
    largest = std::min(largest, SaturatingAdd(quota.Owed(), rest));
  }
  return largest;
}

Status Quotas::CheckCount(uint64_t count) const {
  for (const QuotaLayer& quota : impl_->layers) {
    const uint64_t owed = quota.Owed();
    std::string parts;
    for (const QuotaName& name : quota.names) {
      if (!parts.empty()) parts += ", ";
      parts += name.name + " " + std::to_string(name.Remaining());
    }
    const std::string run = FormatMessage(kRunOf, {count});
    if (owed > count) {
      return Status::Error(FormatMessage(kNeedsMore, {Quote(quota.name), owed, parts, run}));
    }
    if (owed == count) continue;
    if (!quota.rest_drawable) {
      return Status::Error(FormatMessage(kEveryElement, {Quote(quota.name), owed, parts, run}));
    }
    const uint64_t rest = quota.rest_capacity - std::min(quota.rest_capacity, quota.rest_existing);
    if (count - owed > rest) {
      return Status::Error(
          FormatMessage(kLeavesTooMany, {Quote(quota.name), count - owed, run,
                                         impl_->rules->empty() ? kLayersMake : kRulesAllow, rest}));
    }
  }
  return Status::Ok();
}

namespace {

// The supply of one pattern: the catalogue restricted to it, the rules compiled on that
// catalogue (so hidden layers are judged by the names the pattern lets them draw), and the
// ruled supply over both.
struct PatternSupply {
  std::vector<Layer> layers;
  TraitRules rules;
  std::unique_ptr<RuledSupply> supply;  // null when the pattern allows no artwork
  std::vector<uint32_t> visible_key;    // the pattern on visible layers
};

}  // namespace

Result<std::vector<DNA>> Quotas::DrawRun(uint64_t count, const std::vector<std::string>& taken,
                                         RandomGenerator& random) const {
  if (Status fault = CheckCount(count); !fault.ok()) return fault;
  const Impl& impl = *impl_;
  if (impl.catalogue == nullptr) return Status::Error(std::string(kUnresolved));
  const std::size_t quota_layers = impl.layers.size();
  std::string last_failure;
  std::map<std::vector<uint32_t>, uint64_t> capacities;  // per pattern, counted once
  for (int attempt = 0; attempt < kQuotaAttempts; ++attempt) {
    // Step 1: the places of every quota'd layer, by Fisher-Yates from the generator.
    std::vector<std::vector<uint32_t>> places(quota_layers);
    for (std::size_t q = 0; q < quota_layers; ++q) {
      std::vector<uint32_t>& slots = places[q];
      slots.reserve(count);
      const QuotaLayer& quota = impl.layers[q];
      for (uint32_t n = 0; n < quota.names.size(); ++n) {
        slots.insert(slots.end(), quota.names[n].Remaining(), n);
      }
      slots.resize(count, kFree);
      for (uint64_t i = count; i > 1; --i) {
        const uint64_t j = std::uniform_int_distribution<uint64_t>(0, i - 1)(random);
        std::swap(slots[i - 1], slots[j]);
      }
    }
    if (quota_layers > 1) {
      // A chain that found no fitting arrangement has walked long enough not to be tried
      // again.
      if (Status fits = impl.FitPlaces(places, count, capacities, random); !fits.ok()) {
        return fits;
      }
    }
    // Step 2: the artworks in edition order, each from its pattern's supply. Patterns that
    // agree on the visible layers share identities, so a draw is marked taken in all of
    // them; patterns that differ there have no identity in common.
    std::map<std::vector<uint32_t>, std::unique_ptr<PatternSupply>> supplies;
    std::multimap<std::vector<uint32_t>, PatternSupply*> by_visible;
    std::vector<DNA> run;
    run.reserve(count);
    bool failed = false;
    for (uint64_t edition = 0; edition < count && !failed; ++edition) {
      std::vector<uint32_t> pattern(quota_layers);
      std::vector<uint32_t> visible_key;
      for (std::size_t q = 0; q < quota_layers; ++q) {
        pattern[q] = places[q][edition];
        if (!impl.layers[q].hidden) visible_key.push_back(pattern[q]);
      }
      auto& slot = supplies[pattern];
      if (!slot) {
        slot = std::make_unique<PatternSupply>();
        PatternSupply& made = *slot;
        made.layers = *impl.catalogue;
        for (std::size_t q = 0; q < quota_layers; ++q) impl.Restrict(made.layers, q, pattern[q]);
        made.visible_key = visible_key;
        bool any = !FindUndrawableLayer(made.layers).has_value();
        if (any && !impl.rules->empty()) {
          Result<TraitRules> compiled =
              TraitRules::Compile(*impl.rules, made.layers, RuleLimits::kCountOnly);
          if (!compiled.ok()) return compiled.status();
          made.rules = std::move(*compiled);
          any = made.rules.Capacity() > 0;
          if (any && made.rules.AllowedShare() < kMinAllowedShare) {
            char share[32];
            std::snprintf(share, sizeof share, "%.6g%%", made.rules.AllowedShare() * 100);
            return Status::Error(FormatMessage(kShareTooSmall, {impl.Describe(pattern), share}) +
                                 std::string(kBelowMinAllowedShare));
          }
        }
        if (any) {
          made.supply = std::make_unique<RuledSupply>(made.layers, made.rules);
          for (const std::string& clean : taken) made.supply->MarkTaken(clean);
          // Identities this run took already under the same visible pattern.
          const auto [first, last] = by_visible.equal_range(visible_key);
          if (first != last) {
            for (const DNA& dna : run) {
              made.supply->MarkTaken(dna.GetCleanString());
            }
          }
        }
        by_visible.emplace(visible_key, &made);
      }
      PatternSupply& from = *slot;
      std::optional<DNA> dna;
      if (from.supply) {
        Result<std::optional<DNA>> drawn = from.supply->Draw(random);
        if (!drawn.ok()) return drawn.status();
        dna = std::move(*drawn);
      }
      if (!dna) {
        uint64_t before = 0;
        for (uint64_t e = 0; e < edition; ++e) {
          bool same = true;
          for (std::size_t q = 0; q < quota_layers; ++q) same = same && places[q][e] == pattern[q];
          before += same ? 1 : 0;
        }
        last_failure = FormatMessage(kNoneLeft, {impl.Describe(pattern), before});
        failed = true;
        break;
      }
      const std::string clean = dna->GetCleanString();
      const auto [first, last] = by_visible.equal_range(visible_key);
      for (auto it = first; it != last; ++it) {
        if (it->second != &from && it->second->supply) it->second->supply->MarkTaken(clean);
      }
      run.push_back(std::move(*dna));
    }
    if (!failed) return run;
  }
  return Status::Error(FormatMessage(kNoRunMet, {count, kQuotaAttempts, last_failure}));
}

}  // namespace tessellor
