// Trait rules: resolution against the catalogue, exact counting by dynamic programming over
// the layers, and the supply of DNAs that break no rule.
#include "draw/rules.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "base/messages.hpp"
#include "base/utilities.hpp"
#include "draw/supply.hpp"

namespace tessellor {
namespace {

__extension__ typedef unsigned __int128 Unsigned128;

std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The names of one layer the draw can pick, grouped as the identity groups them.
struct LayerNames {
  std::string name;
  bool hidden = false;
  std::unordered_map<std::string, uint32_t> group_of;  // drawable names
  std::vector<double> odds;                            // per group: its share of the layer
  std::vector<std::string> all_names;                  // every element name
};

// A pattern that must not occur: for each of its layers, the groups that match there. The
// rule is broken when every layer of a pattern matches.
struct Pattern {
  std::map<std::size_t, std::vector<bool>> sets;
  std::size_t rule = 0;
};

// What the patterns ask of one layer. Groups that every pattern treats alike form a class.
struct LayerStep {
  uint64_t starts = 0;                // patterns whose first layer this is
  uint64_t mentions = 0;              // patterns with a set on this layer
  uint64_t ends = 0;                  // patterns whose last layer this is
  std::vector<uint32_t> class_of;     // per group
  std::vector<uint64_t> class_match;  // per class: the mentioning patterns it matches
  std::vector<uint64_t> class_size;   // per class: its groups
  std::vector<double> class_odds;     // per class: its share of the layer
};

// A set of pattern states, sorted: the states reachable over the hidden layers' draws.
using StateSet = std::vector<uint64_t>;

uint64_t SaturatedU64(Unsigned128 value) {
  return value > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                      : static_cast<uint64_t>(value);
}

}  // namespace

// The state between two layers is, for every pattern spanning that boundary, whether all of
// its layers so far matched (one bit each). A layer's class moves the state on: patterns
// that start here are taken alive, mentioned patterns that do not match die, and a pattern
// still alive on its last layer breaks a rule. Counting carries only these states, never
// the product of the layers, so the exact capacity costs layers x states x classes.
struct TraitRules::Impl {
  std::vector<LayerNames> layers;
  std::vector<LayerStep> steps;
  std::vector<std::size_t> pattern_rule;  // per pattern: the rule it comes from
  bool empty = true;
  bool drawable = true;  // every layer has a drawable name
  uint64_t capacity = 0;
  double share = 1;
  // Per layer, per group: its odds under the rules (see OddsUnderRules).
  std::vector<std::vector<double>> ruled_odds;

  bool Step(std::size_t layer, uint64_t state, uint32_t klass, uint64_t& next) const {
    const LayerStep& step = steps[layer];
    uint64_t s = state | step.starts;
    s &= ~(step.mentions & ~step.class_match[klass]);
    if ((s & step.ends) != 0) return false;
    next = s & ~step.ends;
    return true;
  }

  // The states after `layer` from the set `states` with the given class, or with every
  // class of a hidden layer when `klass` is empty.
  StateSet Advance(std::size_t layer, const StateSet& states, std::optional<uint32_t> klass) const {
    StateSet out;
    const auto classes = static_cast<uint32_t>(steps[layer].class_match.size());
    for (uint64_t state : states) {
      for (uint32_t c = klass ? *klass : 0; c < (klass ? *klass + 1 : classes); ++c) {
        uint64_t next = 0;
        if (Step(layer, state, c, next)) out.push_back(next);
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  void BuildSteps(const std::vector<Pattern>& patterns) {
    steps.assign(layers.size(), LayerStep{});
    pattern_rule.clear();
    for (const Pattern& pattern : patterns) pattern_rule.push_back(pattern.rule);
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      const uint64_t bit = uint64_t{1} << p;
      steps[patterns[p].sets.begin()->first].starts |= bit;
      steps[patterns[p].sets.rbegin()->first].ends |= bit;
      for (const auto& [layer, set] : patterns[p].sets) steps[layer].mentions |= bit;
    }
    for (std::size_t l = 0; l < layers.size(); ++l) {
      LayerStep& step = steps[l];
      std::map<uint64_t, uint32_t> class_by_match;
      for (std::size_t g = 0; g < layers[l].odds.size(); ++g) {
        uint64_t match = 0;
        for (std::size_t p = 0; p < patterns.size(); ++p) {
          const auto it = patterns[p].sets.find(l);
          if (it != patterns[p].sets.end() && it->second[g]) match |= uint64_t{1} << p;
        }
        auto [it, fresh] =
            class_by_match.try_emplace(match, static_cast<uint32_t>(step.class_match.size()));
        if (fresh) {
          step.class_match.push_back(match);
          step.class_size.push_back(0);
          step.class_odds.push_back(0);
        }
        step.class_of.push_back(it->second);
        ++step.class_size[it->second];
        step.class_odds[it->second] += layers[l].odds[g];
      }
    }
  }

  // Capacity and allowed share; a fault when the states outgrow the limit.
  Status Count() {
    std::map<StateSet, Unsigned128> counts{{StateSet{0}, 1}};
    // forward[l]: per state before layer l, the plain odds of the draws of the layers before
    // it that reach that state without breaking a rule.
    std::vector<std::unordered_map<uint64_t, double>> forward(layers.size() + 1);
    forward[0] = {{0, 1.0}};
    for (std::size_t l = 0; l < layers.size(); ++l) {
      const LayerStep& step = steps[l];
      std::map<StateSet, Unsigned128> next_counts;
      for (const auto& [states, count] : counts) {
        if (layers[l].hidden) {
          StateSet next = Advance(l, states, std::nullopt);
          if (!next.empty()) next_counts[std::move(next)] += count;
          continue;
        }
        for (uint32_t c = 0; c < step.class_match.size(); ++c) {
          StateSet next = Advance(l, states, c);
          if (next.empty()) continue;
          Unsigned128& slot = next_counts[std::move(next)];
          // Counts saturate at 2^64: products of at most 2^64 by 2^64 stay within 128 bits.
          slot = std::min<Unsigned128>(
              slot + std::min<Unsigned128>(count, std::numeric_limits<uint64_t>::max()) *
                         step.class_size[c],
              Unsigned128{std::numeric_limits<uint64_t>::max()} + 1);
        }
      }
      std::unordered_map<uint64_t, double> next_odds;
      for (const auto& [state, weight] : forward[l]) {
        for (uint32_t c = 0; c < step.class_match.size(); ++c) {
          uint64_t next = 0;
          if (Step(l, state, c, next)) next_odds[next] += weight * step.class_odds[c];
        }
      }
      if (next_counts.size() > kMaxRuleStates || next_odds.size() > kMaxRuleStates) {
        return Status::Error("rules: more than " + std::to_string(kMaxRuleStates) +
                             " combinations of rules to follow after layer " +
                             Quote(layers[l].name));
      }
      counts = std::move(next_counts);
      forward[l + 1] = std::move(next_odds);
    }
    Unsigned128 total = 0;
    for (const auto& [states, count] : counts) total += count;
    capacity = SaturatedU64(total);
    share = 0;
    for (const auto& [state, weight] : forward.back()) share += weight;
    Marginals(forward);
    return Status::Ok();
  }

  // The odds of every group under the rules, walking back from the last layer: `after`
  // holds, per state after a layer, the plain odds that the later layers' draws break no
  // rule from there. A class's mass at a layer is then the sum over the states before it of
  // the odds of reaching the state, the class's own odds and the odds of completing after it.
  void Marginals(const std::vector<std::unordered_map<uint64_t, double>>& forward) {
    ruled_odds.assign(layers.size(), {});
    std::unordered_map<uint64_t, double> after;
    for (const auto& [state, weight] : forward.back()) after[state] = 1;
    for (std::size_t l = layers.size(); l-- > 0;) {
      const LayerStep& step = steps[l];
      std::vector<double> through(step.class_match.size(), 0);  // per class, without its odds
      std::unordered_map<uint64_t, double> before;
      for (const auto& [state, weight] : forward[l]) {
        double completes = 0;
        for (uint32_t c = 0; c < step.class_match.size(); ++c) {
          uint64_t next = 0;
          if (!Step(l, state, c, next)) continue;
          const auto it = after.find(next);
          if (it == after.end()) continue;
          completes += step.class_odds[c] * it->second;
          through[c] += weight * it->second;
        }
        before[state] = completes;
      }
      std::vector<double>& odds = ruled_odds[l];
      for (std::size_t g = 0; g < layers[l].odds.size(); ++g) {
        odds.push_back(share > 0 ? layers[l].odds[g] * through[step.class_of[g]] / share : 0);
      }
      after = std::move(before);
    }
  }

  std::optional<uint32_t> GroupOf(std::size_t layer, const Base& base) const {
    const auto it = layers[layer].group_of.find(base.Name);
    if (it == layers[layer].group_of.end()) return std::nullopt;
    return it->second;
  }
};

TraitRules::TraitRules() : impl_(std::make_unique<Impl>()) {}
TraitRules::~TraitRules() = default;
TraitRules::TraitRules(TraitRules&&) noexcept = default;
TraitRules& TraitRules::operator=(TraitRules&&) noexcept = default;

bool TraitRules::Empty() const { return impl_->empty; }

uint64_t TraitRules::Capacity() const { return impl_->capacity; }

uint64_t DrawableIdentities(const std::vector<Layer>& layers, const TraitRules& rules) {
  return rules.Empty() ? CountDistinctIdentities(layers) : rules.Capacity();
}

double TraitRules::AllowedShare() const { return impl_->share; }

std::optional<double> TraitRules::OddsUnderRules(std::size_t layer, std::string_view name) const {
  if (!impl_->drawable || layer >= impl_->ruled_odds.size()) return std::nullopt;
  const auto it = impl_->layers[layer].group_of.find(std::string(name));
  if (it == impl_->layers[layer].group_of.end()) return 0.0;
  return impl_->ruled_odds[layer][it->second];
}

std::optional<std::size_t> TraitRules::BrokenRule(const DNA& dna) const {
  if (impl_->empty) return std::nullopt;
  uint64_t state = 0;
  for (std::size_t l = 0; l < impl_->layers.size() && l < dna.Bases.size(); ++l) {
    const std::optional<uint32_t> group = impl_->GroupOf(l, dna.Bases[l]);
    if (!group) return std::nullopt;
    if (impl_->Step(l, state, impl_->steps[l].class_of[*group], state)) continue;
    // Step turned the DNA down: a pattern ending here is still alive. Redo the move to see
    // which, and name the earliest rule among them.
    const LayerStep& step = impl_->steps[l];
    uint64_t alive = state | step.starts;
    alive &= ~(step.mentions & ~step.class_match[step.class_of[*group]]);
    alive &= step.ends;
    std::size_t rule = SIZE_MAX;
    for (std::size_t p = 0; p < impl_->pattern_rule.size(); ++p) {
      if ((alive >> p) & 1) rule = std::min(rule, impl_->pattern_rule[p]);
    }
    return rule;
  }
  return std::nullopt;
}

bool TraitRules::Allows(const DNA& dna) const {
  if (impl_->empty) return true;
  uint64_t state = 0;
  for (std::size_t l = 0; l < impl_->layers.size() && l < dna.Bases.size(); ++l) {
    const std::optional<uint32_t> group = impl_->GroupOf(l, dna.Bases[l]);
    if (!group) return false;
    if (!impl_->Step(l, state, impl_->steps[l].class_of[*group], state)) return false;
  }
  return true;
}

bool TraitRules::IdentityDrawable(const DNA& dna) const {
  if (impl_->empty) return true;
  StateSet states{0};
  for (std::size_t l = 0; l < impl_->layers.size() && l < dna.Bases.size(); ++l) {
    std::optional<uint32_t> klass;
    if (!impl_->layers[l].hidden) {
      const std::optional<uint32_t> group = impl_->GroupOf(l, dna.Bases[l]);
      if (!group) return false;
      klass = impl_->steps[l].class_of[*group];
    }
    states = impl_->Advance(l, states, klass);
    if (states.empty()) return false;
  }
  return true;
}

namespace {

// The groups of `layer` a condition names; a fault when the layer or a name is unknown.
Status Resolve(const std::string& where, const RuleCondition& condition,
               const std::vector<LayerNames>& layers, std::size_t& layer, std::vector<bool>& set) {
  const std::string wanted = AsciiLower(condition.Layer);
  layer = layers.size();
  for (std::size_t l = 0; l < layers.size(); ++l) {
    if (AsciiLower(layers[l].name) == wanted) {
      layer = l;
      break;
    }
  }
  if (layer == layers.size()) {
    return Status::Error(where + ": no layer is named " + Quote(condition.Layer));
  }
  if (condition.Values.empty()) {
    return Status::Error(where + ": layer " + Quote(condition.Layer) + " lists no element");
  }
  const LayerNames& names = layers[layer];
  set.assign(names.odds.size(), false);
  for (const std::string& value : condition.Values) {
    const std::string wanted_name = AsciiLower(value);
    bool found = false;
    for (const std::string& name : names.all_names) {
      if (AsciiLower(name) != wanted_name) continue;
      found = true;
      const auto it = names.group_of.find(name);
      if (it != names.group_of.end()) set[it->second] = true;
    }
    if (!found) {
      return Status::Error(where + ": layer " + Quote(condition.Layer) + " has no element " +
                           Quote(value));
    }
  }
  return Status::Ok();
}

bool Intersect(std::map<std::size_t, std::vector<bool>>& sets, std::size_t layer,
               const std::vector<bool>& set) {
  auto [it, fresh] = sets.try_emplace(layer, set);
  bool any = false;
  for (std::size_t g = 0; g < set.size(); ++g) {
    if (!fresh) it->second[g] = it->second[g] && set[g];
    any = any || it->second[g];
  }
  return any;
}

}  // namespace

Result<TraitRules> TraitRules::Compile(const std::vector<RuleSettings>& settings,
                                       const std::vector<Layer>& catalogue, RuleLimits limits) {
  TraitRules out;
  Impl& impl = *out.impl_;
  for (const Layer& layer : catalogue) {
    LayerNames names;
    names.name = layer.Name;
    names.hidden = layer.ByPassDNA;
    const std::vector<int64_t> effective = EffectiveWeights(layer);
    long double total = 0;
    for (int64_t weight : effective) total += static_cast<long double>(weight);
    for (std::size_t e = 0; e < layer.Elements.size(); ++e) {
      const std::string& name = layer.Elements[e].Name;
      names.all_names.push_back(name);
      if (e >= effective.size() || effective[e] <= 0) continue;
      auto [it, fresh] = names.group_of.try_emplace(name, names.odds.size());
      if (fresh) names.odds.push_back(0);
      names.odds[it->second] += static_cast<double>(effective[e] / total);
    }
    if (names.odds.empty()) impl.drawable = false;
    impl.layers.push_back(std::move(names));
  }

  std::vector<Pattern> patterns;
  struct Demand {  // an `always` layer, kept to find contradicting rules
    std::size_t rule;
    std::size_t layer;
    std::vector<bool> set;
    std::map<std::size_t, std::vector<bool>> condition;
  };
  std::vector<Demand> demands;
  for (std::size_t r = 0; r < settings.size(); ++r) {
    const RuleSettings& rule = settings[r];
    const std::string where = "rules[" + std::to_string(r) + "]";
    if (rule.Never.empty() && rule.Always.empty()) {
      return Status::Error(where + ": it has no \"never\" or \"always\" layer");
    }
    std::map<std::size_t, std::vector<bool>> condition;
    bool can_hold = true;
    for (const RuleCondition& part : rule.If) {
      std::size_t layer = 0;
      std::vector<bool> set;
      if (Status fault = Resolve(where, part, impl.layers, layer, set); !fault.ok()) {
        return fault;
      }
      if (!Intersect(condition, layer, set)) {
        // Counting a part of a catalogue, a rule whose `if` that part never draws has
        // nothing to keep out there.
        if (limits == RuleLimits::kCountOnly) {
          can_hold = false;
          continue;
        }
        return Status::Error(where + ": its \"if\" can never hold (layer " + Quote(part.Layer) +
                             " never draws the names it asks for)");
      }
    }
    if (!can_hold) continue;
    for (int kind = 0; kind < 2; ++kind) {
      for (const RuleCondition& part : kind == 0 ? rule.Never : rule.Always) {
        std::size_t layer = 0;
        std::vector<bool> set;
        if (Status fault = Resolve(where, part, impl.layers, layer, set); !fault.ok()) {
          return fault;
        }
        if (kind == 1) demands.push_back(Demand{r, layer, set, condition});
        if (kind == 1) set.flip();
        Pattern pattern{condition, r};
        if (!Intersect(pattern.sets, layer, set)) continue;  // can never break the rule
        if (patterns.size() == kMaxRuleClauses) {
          return Status::Error(where + ": the rules hold more than " +
                               std::to_string(kMaxRuleClauses) +
                               " \"never\" and \"always\" layers");
        }
        patterns.push_back(std::move(pattern));
      }
    }
  }
  // Two `always` demands on one layer with no name in common contradict each other when
  // both conditions can hold at once. Counting a part of a catalogue, that only means the
  // part has no identity where both hold, which the count finds by itself.
  for (std::size_t a = 0; limits == RuleLimits::kEnforced && a < demands.size(); ++a) {
    for (std::size_t b = a + 1; b < demands.size(); ++b) {
      if (demands[a].layer != demands[b].layer) continue;
      bool common = false;
      for (std::size_t g = 0; g < demands[a].set.size(); ++g) {
        common = common || (demands[a].set[g] && demands[b].set[g]);
      }
      if (common) continue;
      std::map<std::size_t, std::vector<bool>> both = demands[a].condition;
      bool possible = true;
      for (const auto& [layer, set] : demands[b].condition) {
        possible = possible && Intersect(both, layer, set);
      }
      if (!possible) continue;
      const std::string layer_name = Quote(AsciiLower(impl.layers[demands[a].layer].name));
      if (demands[a].rule == demands[b].rule) {
        return Status::Error("rules[" + std::to_string(demands[a].rule) +
                             "]: its \"always\" on layer " + layer_name +
                             " asks for names that cannot hold together");
      }
      return Status::Error("rules[" + std::to_string(demands[b].rule) +
                           "]: its \"always\" on layer " + layer_name + " contradicts rules[" +
                           std::to_string(demands[a].rule) + "]");
    }
  }
  impl.empty = settings.empty();
  impl.BuildSteps(patterns);
  if (!impl.drawable) return out;  // the catalogue itself has no artwork to draw
  if (Status fault = impl.Count(); !fault.ok()) return fault;
  if (limits == RuleLimits::kCountOnly) return out;
  if (impl.capacity == 0) {
    // The first rule that, with those before it, leaves nothing.
    for (std::size_t r = 0; r < settings.size(); ++r) {
      std::vector<Pattern> prefix;
      for (const Pattern& pattern : patterns) {
        if (pattern.rule <= r) prefix.push_back(pattern);
      }
      impl.BuildSteps(prefix);
      if (!impl.Count().ok() || impl.capacity == 0) {
        return Status::Error("rules[" + std::to_string(r) + "]: " +
                             (r == 0 ? std::string("it leaves")
                                     : std::string("with the rules before it, it leaves")) +
                             " no artwork that can be drawn");
      }
    }
  }
  if (impl.share < kMinAllowedShare) {
    char share[32];
    std::snprintf(share, sizeof share, "%.6g%%", impl.share * 100);
    return Status::Error(std::string("rules: they allow only ") + share +
                         " of the draw's odds (the least they may allow is 0.01%)");
  }
  return out;
}

struct RuledSupply::Impl {
  Supply supply;
  const TraitRules& rules;
  uint64_t rejected_in_a_row = 0;
  bool stalled = false;

  Impl(const std::vector<Layer>& layers, const TraitRules& trait_rules)
      : supply(layers), rules(trait_rules) {}
  Impl(Supply taken, const TraitRules& trait_rules)
      : supply(std::move(taken)), rules(trait_rules) {}
};

RuledSupply::RuledSupply(const std::vector<Layer>& layers, const TraitRules& rules)
    : impl_(std::make_unique<Impl>(layers, rules)) {}
RuledSupply::RuledSupply(Supply taken, const TraitRules& rules)
    : impl_(std::make_unique<Impl>(std::move(taken), rules)) {}
RuledSupply::~RuledSupply() = default;

// The supply draws an untaken identity with the plain odds and the hidden layers plainly;
// turning down every draw that breaks a rule leaves the plain draw conditioned on both. An
// identity with no allowed DNA at all is marked taken, which changes nothing in that law
// and keeps it from being drawn again, so only rules on hidden layers can turn draws down
// repeatedly; those are bounded by kMaxRejectedInARow.
Result<std::optional<DNA>> RuledSupply::Peek(RandomGenerator& random) {
  if (impl_->stalled) return Status::Error(std::string(kRulesStalled));
  for (;;) {
    std::optional<DNA> dna = impl_->supply.Peek(random);
    if (!dna) return std::optional<DNA>();
    if (impl_->rules.Allows(*dna)) {
      impl_->rejected_in_a_row = 0;
      return dna;
    }
    if (!impl_->rules.IdentityDrawable(*dna)) {
      impl_->supply.MarkTaken(dna->GetCleanString());
      continue;
    }
    if (++impl_->rejected_in_a_row >= kMaxRejectedInARow) {
      impl_->stalled = true;
      return Status::Error(std::string(kRulesStalled));
    }
  }
}

Result<std::optional<DNA>> RuledSupply::Draw(RandomGenerator& random) {
  Result<std::optional<DNA>> dna = Peek(random);
  if (dna.ok() && *dna) impl_->supply.MarkTaken((*dna)->GetCleanString());
  return dna;
}

bool RuledSupply::MarkTaken(std::string_view clean_string) {
  return impl_->supply.MarkTaken(clean_string);
}

Status GenerateRuledDNAs(RuledSupply& supply, int64_t count, Channel<DNA>& dna_queue,
                         RandomGenerator& random) {
  Status status;
  for (int64_t sent = 0; sent < count; ++sent) {
    Result<std::optional<DNA>> dna = supply.Draw(random);
    if (!dna.ok()) {
      status = dna.status();
      break;
    }
    if (!*dna) break;
    if (!dna_queue.Send(std::move(**dna))) break;
  }
  dna_queue.Close();
  return status;
}

Status GenerateRuledDNAs(const std::vector<Layer>& layers, const TraitRules& rules, int64_t count,
                         Channel<DNA>& dna_queue, RandomGenerator& random) {
  if (count <= 0 || FindUndrawableLayer(layers).has_value()) {
    dna_queue.Close();
    return Status::Ok();
  }
  RuledSupply supply(layers, rules);
  return GenerateRuledDNAs(supply, count, dna_queue, random);
}

}  // namespace tessellor
