// Trait rules: their check against the layer catalogue, the exact number of identities they
// allow, and the supply of DNAs of new identity that break no rule.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.hpp"
#include "base/status.hpp"
#include "draw/dna.hpp"
#include "draw/supply.hpp"
#include "workspace/catalogue.hpp"

namespace tessellor {

// Limits past which rules are refused with an error instead of being tracked.
inline constexpr std::size_t kMaxRuleClauses = 64;     // `never` and `always` layers, all rules
inline constexpr std::size_t kMaxRuleStates = 100000;  // rule states between two layers
// The least share of the plain draw's odds the rules must allow: each DNA costs on average
// the inverse of that share in plain draws.
inline constexpr double kMinAllowedShare = 1.0 / 10000;
// Ends the refusal of rules (and quotas) that allow less than that share.
inline constexpr std::string_view kBelowMinAllowedShare =
    " of the draw's odds (the least they may allow is 0.01%)";
// Draws in a row that a rule turns down on a hidden layer before the supply gives up.
inline constexpr uint64_t kMaxRejectedInARow = uint64_t{1} << 22;

// What Compile refuses besides rules that do not fit the catalogue: kEnforced also refuses
// rules that leave no identity or too small a share of the draw's odds (a run's rules);
// kCountOnly only counts, for a part of the catalogue whose capacity is asked.
enum class RuleLimits { kEnforced, kCountOnly };

// Rules resolved against a catalogue. Every rule becomes patterns that must not occur: an
// `if` with one `never` layer, or with the complement of one `always` layer.
class TraitRules {
 public:
  // The rules resolved against `layers`; the failure names the rule ("rules[2]: ...").
  static Result<TraitRules> Compile(const std::vector<RuleSettings>& settings,
                                    const std::vector<Layer>& layers,
                                    RuleLimits limits = RuleLimits::kEnforced);
  TraitRules();
  ~TraitRules();
  TraitRules(TraitRules&&) noexcept;
  TraitRules& operator=(TraitRules&&) noexcept;

  bool Empty() const;
  // True when the DNA (one base per layer) breaks no rule.
  bool Allows(const DNA& dna) const;
  // True when some draw of the hidden layers completes the DNA's identity without breaking a
  // rule (the hidden layers' bases of `dna` are ignored).
  bool IdentityDrawable(const DNA& dna) const;
  // The number of different identities with at least one allowed DNA, saturating at
  // UINT64_MAX.
  uint64_t Capacity() const;
  // The share of the plain draw's odds that breaks no rule.
  double AllowedShare() const;
  // The odds that a draw under the rules (the plain draw conditioned on breaking no rule)
  // picks an element named `name` on layer `layer`: the name's share of the plain odds of
  // every DNA the rules allow, over that whole mass. Exact up to rounding, from the same
  // dynamic programme as AllowedShare. 0 for a name the draw never picks or the rules leave
  // out entirely; empty for a layer out of range or a catalogue that cannot be drawn.
  std::optional<double> OddsUnderRules(std::size_t layer, std::string_view name) const;
  // The place in the list of a rule that the DNA breaks (the first found), or empty when it
  // breaks none. A name the draw never picks breaks no rule here.
  std::optional<std::size_t> BrokenRule(const DNA& dna) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// How many different artworks (identities) a run over `layers` can draw under `rules`: the
// capacity of the rules, or every identity of the catalogue when `rules` is empty;
// saturating at UINT64_MAX. Every layer must be drawable (FindUndrawableLayer).
uint64_t DrawableIdentities(const std::vector<Layer>& layers, const TraitRules& rules);

// A supply of DNAs of new identity under rules: each is the plain draw conditioned on
// breaking no rule and on an identity not taken yet.
class RuledSupply {
 public:
  // The catalogue and rules are kept by reference and must outlive the supply.
  RuledSupply(const std::vector<Layer>& layers, const TraitRules& rules);
  // The same over a supply whose taken identities (an earlier collection's, rules broken
  // or not) are never drawn; the law of every draw is the one a fresh supply has once those
  // identities are drawn.
  RuledSupply(Supply taken, const TraitRules& rules);
  ~RuledSupply();

  // Marks the DNA's identity taken. Empty when no allowed identity is left; a failure
  // (kRulesStalled) when rules on hidden layers turned down kMaxRejectedInARow draws in a
  // row, and for every draw after that.
  Result<std::optional<DNA>> Draw(RandomGenerator& random);
  // The same draw without taking it; identities found to have no allowed DNA are set aside.
  Result<std::optional<DNA>> Peek(RandomGenerator& random);
  bool MarkTaken(std::string_view clean_string);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// GenerateDNAs under rules. A failure when the supply stalled (the queue is closed all the
// same).
Status GenerateRuledDNAs(const std::vector<Layer>& layers, const TraitRules& rules, int64_t count,
                         Channel<DNA>& dna_queue, RandomGenerator& random);
// The same from a ruled supply built on a drawable catalogue.
Status GenerateRuledDNAs(RuledSupply& supply, int64_t count, Channel<DNA>& dna_queue,
                         RandomGenerator& random);

}  // namespace tessellor
