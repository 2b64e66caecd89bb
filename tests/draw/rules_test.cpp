#include "draw/rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "draw/supply.hpp"
#include "support/catalogue.hpp"
#include "support/status_printer.hpp"

namespace tessellor {
namespace {

using test_support::EnumerateIdentities;
using test_support::ExpectCountsFollowLaw;
using test_support::Item;
using test_support::MakeLayer;
using test_support::Paths;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The rules read straight from their settings, one DNA at a time.
bool Holds(const RuleCondition& condition, const DNA& dna) {
  for (const Base& base : dna.Bases) {
    if (Lower(base.Type) != Lower(condition.Layer)) continue;
    for (const std::string& value : condition.Values) {
      if (Lower(value) == base.Name) return true;
    }
    return false;
  }
  return false;
}

bool Breaks(const std::vector<RuleSettings>& rules, const DNA& dna) {
  for (const RuleSettings& rule : rules) {
    if (!std::all_of(rule.If.begin(), rule.If.end(),
                     [&](const RuleCondition& c) { return Holds(c, dna); })) {
      continue;
    }
    for (const RuleCondition& c : rule.Never) {
      if (Holds(c, dna)) return true;
    }
    for (const RuleCondition& c : rule.Always) {
      if (!Holds(c, dna)) return true;
    }
  }
  return false;
}

RuleSettings Rule(std::vector<RuleCondition> when, std::vector<RuleCondition> never,
                  std::vector<RuleCondition> always = {}) {
  return RuleSettings{std::move(when), std::move(never), std::move(always)};
}

TraitRules Compiled(const std::vector<RuleSettings>& settings, const std::vector<Layer>& layers) {
  Result<TraitRules> rules = TraitRules::Compile(settings, layers);
  EXPECT_TRUE(rules.ok()) << rules.message();
  return rules.ok() ? std::move(*rules) : TraitRules();
}

// The refusal's text, or "" when the rules compile.
std::string CompileFault(const std::vector<RuleSettings>& settings,
                         const std::vector<Layer>& layers) {
  return TraitRules::Compile(settings, layers).message();
}

// Pearson's statistic of peeks against the exact law (the plain draw kept when it breaks no
// rule and its identity is free), cells expected below 5 pooled, against the chi-square
// quantile at 0.9999.
void ExpectOdds(const std::vector<Layer>& layers, const std::vector<RuleSettings>& settings,
                const std::set<std::string>& taken, const std::string& what, uint64_t seed) {
  const TraitRules rules = Compiled(settings, layers);
  // The identities are taken in a plain supply first, as an extension takes a collection's.
  Supply plain(layers);
  for (const std::string& clean : taken) ASSERT_TRUE(plain.MarkTaken(clean)) << clean;
  RuledSupply supply(std::move(plain), rules);
  std::map<std::string, long double> law;
  long double kept = 0;
  EnumerateIdentities(layers, [&](const DNA& dna, long double p) {
    if (Breaks(settings, dna) || taken.contains(dna.GetCleanString())) return;
    law[Paths(dna)] += p;
    kept += p;
  });
  const int draws = 40000;
  std::map<std::string, int> seen;
  RandomGenerator random(seed);
  for (int i = 0; i < draws; ++i) {
    const Result<std::optional<DNA>> peeked = supply.Peek(random);
    ASSERT_TRUE(peeked.ok()) << peeked.message();
    const std::optional<DNA>& dna = *peeked;
    ASSERT_TRUE(dna.has_value()) << what;
    ASSERT_TRUE(law.contains(Paths(*dna))) << what << ": " << Paths(*dna);
    ++seen[Paths(*dna)];
  }
  std::map<std::string, double> shares;
  for (const auto& [paths, p] : law) shares[paths] = static_cast<double>(p / kept);
  ExpectCountsFollowLaw(shares, seen, draws, what);
}

TEST(RulesOdds, MatchThePlainDrawConditionedOnTheRulesAndAFreeIdentity) {
  const std::vector<Layer> three = {MakeLayer("Hat", {{"crown", 1}, {"cap", 3}, {"none", 6}}),
                                    MakeLayer("body", {{"robot", 5}, {"cat", 2}, {"dog", 3}}),
                                    MakeLayer("mask", {{"scuba", 1}, {"none", 4}})};
  const std::vector<Layer> hidden = {MakeLayer("background", {{"water", 3}, {"sand", 2}}),
                                     MakeLayer("glow", {{"on", 1}, {"off", 7}}, true),
                                     MakeLayer("mask", {{"scuba", 1}, {"cap", 2}, {"none", 4}})};
  struct Case {
    std::string what;
    std::vector<Layer> layers;
    std::vector<RuleSettings> rules;
    std::set<std::string> taken;
  };
  const std::vector<Case> cases = {
      {"never across layers, nothing taken",
       three,
       {Rule({{"hat", {"crown"}}}, {{"body", {"robot"}}})},
       {}},
      {"never and always with lists, heavy identities taken",
       three,
       {Rule({{"hat", {"crown", "cap"}}}, {{"body", {"robot"}}}),
        Rule({{"body", {"cat"}}}, {}, {{"mask", {"scuba"}}})},
       {".Hatnone.bodyrobot.masknone", ".Hatnone.bodydog.masknone", ".Hatcap.bodydog.masknone"}},
      {"a hidden layer under rules",
       hidden,
       {Rule({{"background", {"water"}}}, {}, {{"glow", {"on"}}}),
        Rule({{"glow", {"on"}}}, {{"mask", {"none"}}})},
       {".backgroundwater.maskscuba"}},
      {"a rule without condition", three, {Rule({}, {{"hat", {"none"}}, {"mask", {"none"}}})}, {}},
      {"identities taken that break the rules (made before them)",
       three,
       {Rule({{"hat", {"none"}}}, {{"body", {"robot"}}})},
       {".Hatnone.bodyrobot.masknone", ".Hatnone.bodyrobot.maskscuba",
        ".Hatcap.bodyrobot.masknone"}},
  };
  uint64_t seed = 11;
  for (const Case& c : cases) ExpectOdds(c.layers, c.rules, c.taken, c.what, seed++);
}

// Random small catalogues (equal names, zero weights, hidden layers) with random rules:
// the capacity is the number of identities with at least one DNA that breaks no rule.
TEST(RulesCapacity, MatchesEnumerationOnRandomCatalogues) {
  RandomGenerator random(2024);
  auto below = [&](uint64_t n) {
    return std::uniform_int_distribution<uint64_t>(0, n - 1)(random);
  };
  const std::vector<std::string> pool = {"a", "b", "c", "d"};
  int compiled = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<Layer> layers;
    const std::size_t layer_count = 1 + below(4);
    for (std::size_t l = 0; l < layer_count; ++l) {
      std::vector<Item> items;
      const std::size_t elements = 1 + below(4);
      for (std::size_t e = 0; e < elements; ++e) {
        items.push_back({pool[below(pool.size())], static_cast<int64_t>(below(4))});
      }
      items[0].weight = 1 + below(3);
      layers.push_back(MakeLayer("l" + std::to_string(l), items, below(4) == 0));
    }
    auto condition = [&] {
      const std::size_t l = below(layer_count);
      RuleCondition c{"l" + std::to_string(l), {}};
      const std::vector<Element>& elements = layers[l].Elements;
      for (std::size_t n = 1 + below(2); n > 0; --n) {
        c.Values.push_back(elements[below(elements.size())].Name);
      }
      return c;
    };
    std::vector<RuleSettings> settings;
    for (std::size_t r = 1 + below(3); r > 0; --r) {
      RuleSettings rule;
      for (std::size_t n = below(3); n > 0; --n) rule.If.push_back(condition());
      for (std::size_t n = below(2); n > 0; --n) rule.Never.push_back(condition());
      for (std::size_t n = rule.Never.empty() ? 1 : below(2); n > 0; --n) {
        rule.Always.push_back(condition());
      }
      settings.push_back(rule);
    }
    Result<TraitRules> result = TraitRules::Compile(settings, layers);
    const std::string fault = result.message();
    const TraitRules rules = result.ok() ? std::move(*result) : TraitRules();
    std::set<std::string> allowed;
    long double share = 0;
    EnumerateIdentities(layers, [&](const DNA& dna, long double p) {
      if (!Breaks(settings, dna)) {
        allowed.insert(dna.GetCleanString());
        share += p;
      }
    });
    if (!fault.empty()) {
      // Unknown names and impossible conditions are refused before counting; a refusal for
      // the counts themselves must agree with the enumeration.
      if (fault.find("no artwork") != std::string::npos) {
        EXPECT_TRUE(allowed.empty()) << fault;
      }
      if (fault.find("allow only") != std::string::npos) {
        EXPECT_LT(share, kMinAllowedShare);
      }
      continue;
    }
    ++compiled;
    EXPECT_EQ(rules.Capacity(), allowed.size()) << "round " << round;
    EXPECT_NEAR(rules.AllowedShare(), static_cast<double>(share), 1e-9) << "round " << round;
    // Per layer and name: its share of the allowed DNAs' plain odds.
    std::vector<std::map<std::string, long double>> marginal(layer_count);
    EnumerateIdentities(layers, [&](const DNA& dna, long double p) {
      ASSERT_EQ(rules.Allows(dna), !Breaks(settings, dna)) << "round " << round;
      ASSERT_EQ(rules.IdentityDrawable(dna), allowed.contains(dna.GetCleanString()));
      const std::optional<std::size_t> broken = rules.BrokenRule(dna);
      ASSERT_EQ(broken.has_value(), Breaks(settings, dna)) << "round " << round;
      if (broken) {
        ASSERT_TRUE(Breaks({settings[*broken]}, dna)) << "round " << round;
      } else {
        for (std::size_t l = 0; l < layer_count; ++l) marginal[l][dna.Bases[l].Name] += p / share;
      }
    });
    for (std::size_t l = 0; l < layer_count; ++l) {
      for (const Element& element : layers[l].Elements) {
        const long double exact =
            marginal[l].contains(element.Name) ? marginal[l].at(element.Name) : 0;
        EXPECT_NEAR(rules.OddsUnderRules(l, element.Name).value_or(-1), static_cast<double>(exact),
                    1e-9)
            << "round " << round << ", layer " << l << ", " << element.Name;
      }
    }
  }
  EXPECT_GT(compiled, 150);
}

// A full supply sends each allowed identity once, then nothing; the identities that break
// every rule are set aside on the way, so the end comes without stalling.
TEST(RuledSupply, SendsEveryAllowedIdentityOnceThenNothing) {
  const std::vector<Layer> layers = {
      MakeLayer("hat", {{"crown", 1}, {"cap", 3}, {"none", 6}, {"bow", 2}}),
      MakeLayer("spark", {{"on", 1}, {"off", 9}}, true),
      MakeLayer("body", {{"robot", 5}, {"cat", 2}, {"dog", 3}}),
      MakeLayer("mask", {{"scuba", 1}, {"none", 40}})};
  const std::vector<RuleSettings> settings = {
      Rule({{"hat", {"crown"}}}, {{"body", {"robot", "dog"}}}),
      Rule({{"body", {"cat"}}}, {}, {{"mask", {"scuba"}}}),
      Rule({{"hat", {"bow"}}}, {}, {{"spark", {"on"}}})};
  const TraitRules rules = Compiled(settings, layers);
  std::set<std::string> allowed;
  EnumerateIdentities(layers, [&](const DNA& dna, long double) {
    if (!Breaks(settings, dna)) allowed.insert(dna.GetCleanString());
  });
  ASSERT_EQ(rules.Capacity(), allowed.size());
  Channel<DNA> queue;
  RandomGenerator random(5);
  Status supplied = Status::Error("not run");
  std::thread producer([&] { supplied = GenerateRuledDNAs(layers, rules, 1000, queue, random); });
  std::set<std::string> sent;
  while (std::optional<DNA> dna = queue.Receive()) {
    EXPECT_FALSE(Breaks(settings, *dna)) << dna->GetCleanString();
    EXPECT_TRUE(sent.insert(dna->GetCleanString()).second) << dna->GetCleanString();
  }
  producer.join();
  EXPECT_TRUE(supplied.ok()) << supplied.message();
  EXPECT_EQ(sent, allowed);
}

// An extension's supply: the collection's identities, one breaking a rule added since, are
// never sent again, and every other allowed identity is sent once.
TEST(RuledSupply, AfterACollectionSendsEveryOtherAllowedIdentityOnce) {
  const std::vector<Layer> layers = {MakeLayer("hat", {{"crown", 1}, {"cap", 3}, {"none", 6}}),
                                     MakeLayer("spark", {{"on", 1}, {"off", 9}}, true),
                                     MakeLayer("body", {{"robot", 5}, {"cat", 2}, {"dog", 3}})};
  const std::vector<RuleSettings> settings = {
      Rule({{"hat", {"crown"}}}, {{"body", {"robot", "dog"}}}),
      Rule({{"hat", {"cap"}}}, {}, {{"spark", {"on"}}})};
  const TraitRules rules = Compiled(settings, layers);
  const std::set<std::string> collection = {".hatcrown.bodyrobot", ".hatnone.bodycat",
                                            ".hatcap.bodydog"};
  Supply taken(layers);
  for (const std::string& clean : collection) ASSERT_TRUE(taken.MarkTaken(clean)) << clean;
  RuledSupply supply(std::move(taken), rules);
  std::set<std::string> expected;
  EnumerateIdentities(layers, [&](const DNA& dna, long double) {
    if (!Breaks(settings, dna) && !collection.contains(dna.GetCleanString())) {
      expected.insert(dna.GetCleanString());
    }
  });
  Channel<DNA> queue;
  RandomGenerator random(9);
  Status supplied = Status::Error("not run");
  std::thread producer([&] { supplied = GenerateRuledDNAs(supply, 100, queue, random); });
  std::set<std::string> sent;
  while (std::optional<DNA> dna = queue.Receive()) {
    EXPECT_FALSE(Breaks(settings, *dna)) << dna->GetCleanString();
    EXPECT_TRUE(sent.insert(dna->GetCleanString()).second) << dna->GetCleanString();
  }
  producer.join();
  EXPECT_TRUE(supplied.ok()) << supplied.message();
  EXPECT_EQ(sent, expected);
}

TEST(RulesCompile, RefusesWithTheRuleAndTheName) {
  const std::vector<Layer> layers = {
      MakeLayer("background", {{"water", 1}, {"sand", 1}, {"void", 0}}),
      MakeLayer("hat", {{"crown", 1}, {"none", 1}}),
      MakeLayer("mask", {{"scuba", 1}, {"none", 1}})};
  const RuleSettings fine = Rule({{"hat", {"crown"}}}, {{"mask", {"scuba"}}});
  struct Case {
    std::vector<RuleSettings> rules;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {{fine, Rule({{"helmet", {"crown"}}}, {{"mask", {"none"}}})},
       "rules[1]: no layer is named \"helmet\""},
      {{fine, fine, Rule({{"hat", {"crown"}}}, {{"mask", {"snorkel"}}})},
       "rules[2]: layer \"mask\" has no element \"snorkel\""},
      {{Rule({{"hat", {}}}, {{"mask", {"none"}}})}, "rules[0]: layer \"hat\" lists no element"},
      {{Rule({{"background", {"void"}}}, {{"mask", {"none"}}})},
       "rules[0]: its \"if\" can never hold (layer \"background\" never draws the names it asks "
       "for)"},
      {{Rule({{"hat", {"crown"}}, {"hat", {"none"}}}, {{"mask", {"none"}}})},
       "rules[0]: its \"if\" can never hold (layer \"hat\" never draws the names it asks for)"},
      {{Rule({{"hat", {"crown"}}}, {})}, "rules[0]: it has no \"never\" or \"always\" layer"},
      {{fine, Rule({}, {{"hat", {"none"}}}), Rule({}, {{"hat", {"crown"}}})},
       "rules[2]: with the rules before it, it leaves no artwork that can be drawn"},
      {{Rule({{"background", {"water"}}}, {}, {{"mask", {"scuba"}}}),
        Rule({{"hat", {"crown"}}}, {}, {{"mask", {"none"}}})},
       "rules[1]: its \"always\" on layer \"mask\" contradicts rules[0]"},
      {{Rule({}, {}, {{"mask", {"scuba"}}, {"mask", {"none"}}})},
       "rules[0]: its \"always\" on layer \"mask\" asks for names that cannot hold together"},
  };
  for (const Case& c : cases) EXPECT_EQ(CompileFault(c.rules, layers), c.fault);
  // Layer and element names are matched without regard to ASCII case.
  const TraitRules rules = Compiled({Rule({{"HAT", {"Crown"}}}, {{"Mask", {"SCUBA"}}})}, layers);
  EXPECT_EQ(rules.Capacity(),
            6u);  // 2 drawable backgrounds x 2 hats x 2 masks, less crown with scuba
}

TEST(RulesCompile, RefusesRulesBeyondTheLimits) {
  // Each rule below adds one pattern: the 65th is one too many.
  std::vector<Layer> layers;
  for (int l = 0; l < 2; ++l) {
    std::vector<Item> items;
    for (int e = 0; e < 70; ++e) items.push_back({"e" + std::to_string(e), 1});
    layers.push_back(MakeLayer("l" + std::to_string(l), items));
  }
  std::vector<RuleSettings> many;
  for (int r = 0; r < 65; ++r) {
    many.push_back(Rule({{"l0", {"e" + std::to_string(r)}}}, {{"l1", {"e" + std::to_string(r)}}}));
  }
  EXPECT_EQ(CompileFault(many, layers),
            "rules[64]: the rules hold more than 64 \"never\" and \"always\" layers");
  many.pop_back();
  EXPECT_EQ(Compiled(many, layers).Capacity(), 70u * 70u - 64u);

  // Rules allowing almost nothing are refused rather than drawn by endless redrawing.
  const std::vector<Layer> skewed = {MakeLayer("a", {{"rare", 1}, {"common", 1000000}})};
  EXPECT_EQ(CompileFault({Rule({}, {{"a", {"common"}}})}, skewed),
            "rules: they allow only 9.99999e-05% of the draw's odds (the least they may allow is "
            "0.01%)");
}

TEST(RulesConfig, ReadsRulesFromTheConfiguration) {
  Config config;
  ConfigKeys keys;
  ASSERT_EQ(DecodeConfig(R"({"rules": [
      {"if": {"hat": "crown"}, "never": {"body": ["robot", "cat"]}},
      {"IF": {"background": "water", "hat": ["none"]}, "Always": {"mask": "scuba"}}]})",
                         config, &keys),
            Status::Ok());
  ASSERT_EQ(config.Rules.size(), 2u);
  EXPECT_EQ(config.Rules[0].If[0].Layer, "hat");
  EXPECT_EQ(config.Rules[0].If[0].Values, std::vector<std::string>{"crown"});
  EXPECT_EQ(config.Rules[0].Never[0].Values, (std::vector<std::string>{"robot", "cat"}));
  EXPECT_EQ(config.Rules[1].If.size(), 2u);
  EXPECT_EQ(config.Rules[1].Always[0].Layer, "mask");
  EXPECT_TRUE(keys.unknown.empty());

  const std::vector<std::pair<std::string, std::string>> faults = {
      {R"({"rules": {"if": {}}})", "\"rules\": expected a list, found an object"},
      {R"({"rules": [{"if": {"hat": 3}}]})",
       "\"rules[0].if.hat\": expected a text or a list of texts, found a number"},
      {R"({"rules": [{"never": {"hat": [["x"]]}}]})",
       "\"rules[0].never.hat[0]\": expected a text, found a list"},
      {R"({"rules": [{"if": "hat"}]})", "\"rules[0].if\": expected an object, found a text"},
  };
  for (const auto& [text, fault] : faults) {
    Config other;
    EXPECT_EQ(DecodeConfig(text, other), Status::Error(fault)) << text;
  }
}

}  // namespace
}  // namespace tessellor
