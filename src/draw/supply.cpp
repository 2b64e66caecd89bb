// Supply of DNAs of new identity: exact probability masses over a tree of taken identities.
#include "draw/supply.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <random>
#include <unordered_map>
#include <utility>

#include "base/natural.hpp"

namespace tessellor {
namespace {

using namespace natural;

constexpr uint32_t kNone = UINT32_MAX;

// The elements of one layer that bear one name and that the draw can pick.
struct NameGroup {
  std::string_view name;
  uint64_t weight = 0;  // their summed effective weight: the name's odds times the layer total
  std::vector<std::size_t> elements;
  std::vector<uint64_t> effective;
};

struct VisibleLayer {
  std::size_t layer = 0;  // index in the catalogue
  std::vector<NameGroup> groups;
  std::vector<uint64_t> prefix;  // prefix[i]: weight of the groups before i; back(): the total
  std::unordered_map<std::string_view, uint32_t> group_of;
  Natural below;  // product of the totals of the later visible layers
};

// A node of the tree stands for the identities whose names on the visible layers before `k`
// are fixed and whose name on layer `k` lies in groups lo .. hi-1.
struct Range {
  std::size_t k;
  uint32_t lo;
  uint32_t hi;
};

// `taken` is the summed weight, over the taken identities below, of their names on layers k
// and after (k as in the node's Range when its parent split it). A node with a single taken
// identity below keeps that identity instead of children.
struct Node {
  Natural taken;
  uint32_t child[2] = {kNone, kNone};
  uint32_t identity = kNone;
};

}  // namespace

// How a draw stays exact.
//
// An identity's odds in the plain draw are the product over visible layers of its name's
// weight over the layer total; integer weights make the mass of a set of identities, scaled
// by the product of all totals, an exact natural. The tree splits each layer's names in
// halves (a name range of one moves on to the whole next layer), and a node's free mass is
// its full mass (weights of its name range times the totals of the later layers) minus its
// taken mass. A draw takes one uniform natural r below the root's free mass; at each split
// it goes left when r is below the left child's free mass, and otherwise right after
// subtracting that mass; passing a settled name of weight g it replaces r by floor(r / g),
// which is uniform below the free mass of the next layer's part because each value there has
// exactly g antecedents. So r stays uniform below the free mass of the node reached, and an
// identity is reached with odds exactly its mass over the free mass: the plain draw
// conditioned on a new identity. Below a node with nothing taken every identity is free and
// the rest is a plain draw per layer, which has the same odds as continuing with r.
//
// Nothing is rounded: masses are added, subtracted and divided exactly (a taken mass divided
// by a settled name's weight is a whole number since every identity below bears that name),
// uniform integers come from rejection (UniformBelow, std::uniform_int_distribution), and no
// floating point takes part. A draw and a marking each walk one path of the tree: one step
// per halving of each layer's names, on naturals of at most one limb per layer.
struct Supply::Impl {
  const std::vector<Layer>& layers;
  std::vector<VisibleLayer> visible;
  bool has_identities = true;
  Natural total;  // mass of all identities: the product of the layer totals
  std::vector<Node> nodes;
  uint32_t root = kNone;
  std::vector<uint32_t> identities;  // taken identities, one group index per visible layer
  uint64_t taken_count = 0;

  explicit Impl(const std::vector<Layer>& catalogue) : layers(catalogue) {
    for (std::size_t l = 0; l < layers.size(); ++l) {
      if (layers[l].ByPassDNA) continue;
      const std::vector<int64_t> effective = EffectiveWeights(layers[l]);
      VisibleLayer names;
      names.layer = l;
      for (std::size_t e = 0; e < effective.size(); ++e) {
        if (effective[e] <= 0) continue;
        const std::string_view name = layers[l].Elements[e].Name;
        auto [it, fresh] =
            names.group_of.try_emplace(name, static_cast<uint32_t>(names.groups.size()));
        if (fresh) names.groups.push_back(NameGroup{name, 0, {}, {}});
        NameGroup& group = names.groups[it->second];
        // The effective weights of a drawable layer sum to its total: nothing overflows.
        group.weight += static_cast<uint64_t>(effective[e]);
        group.elements.push_back(e);
        group.effective.push_back(static_cast<uint64_t>(effective[e]));
      }
      if (names.groups.empty()) has_identities = false;
      names.prefix.push_back(0);
      for (const NameGroup& group : names.groups) {
        names.prefix.push_back(names.prefix.back() + group.weight);
      }
      visible.push_back(std::move(names));
    }
    if (!has_identities) return;
    Natural below{1};
    for (std::size_t k = visible.size(); k-- > 0;) {
      visible[k].below = below;
      MultiplyInPlace(below, visible[k].prefix.back());
    }
    total = std::move(below);
  }

  std::size_t Depth() const { return visible.size(); }
  uint64_t Weight(std::size_t k, uint32_t group) const { return visible[k].groups[group].weight; }
  Range Whole(std::size_t k) const {
    return Range{k, 0, static_cast<uint32_t>(visible[k].groups.size())};
  }
  const uint32_t* Identity(uint32_t index) const { return &identities[index * Depth()]; }

  void FullMass(const Range& at, Natural& out) const {
    const std::vector<uint64_t>& prefix = visible[at.k].prefix;
    Multiply(visible[at.k].below, prefix[at.hi] - prefix[at.lo], out);
  }

  bool Exhausted() const {
    if (!has_identities) return true;
    if (visible.empty()) return taken_count > 0;  // one identity: the empty one
    return root != kNone && Compare(nodes[root].taken, total) == 0;
  }

  // Plain draws per layer from `at` on, for a part of the tree where nothing is taken.
  void DrawFree(Range at, std::vector<uint32_t>& chosen, RandomGenerator& random) const {
    for (;;) {
      const std::vector<uint64_t>& prefix = visible[at.k].prefix;
      if (at.hi - at.lo == 1) {
        chosen[at.k] = at.lo;
      } else {
        const uint64_t x = prefix[at.lo] + std::uniform_int_distribution<uint64_t>(
                                               0, prefix[at.hi] - prefix[at.lo] - 1)(random);
        chosen[at.k] = static_cast<uint32_t>(
            std::upper_bound(prefix.begin() + at.lo + 1, prefix.begin() + at.hi + 1, x) -
            prefix.begin() - 1);
      }
      if (at.k + 1 == Depth()) return;
      at = Whole(at.k + 1);
    }
  }

  // One group index per visible layer for a free identity, or nothing when none is left.
  std::optional<std::vector<uint32_t>> Sample(RandomGenerator& random) const {
    if (Exhausted()) return std::nullopt;
    std::vector<uint32_t> chosen(Depth());
    if (visible.empty()) return chosen;
    Natural r;
    {
      Natural free = total;
      if (root != kNone) Subtract(free, nodes[root].taken);
      UniformBelow(free, random, r);
    }
    Range at = Whole(0);
    uint32_t node = root;
    // Inside a node that keeps a single identity, its path and its taken mass at `at`.
    const uint32_t* single = nullptr;
    Natural single_mass;
    if (node != kNone && nodes[node].identity != kNone) {
      single = Identity(nodes[node].identity);
      single_mass = nodes[node].taken;
    }
    Natural left_free;
    for (;;) {
      if (node == kNone && single == nullptr) {
        DrawFree(at, chosen, random);
        return chosen;
      }
      // Something is taken below, so the free identities here differ somewhere below: a
      // settled name always has a next layer.
      while (at.hi - at.lo == 1) {
        chosen[at.k] = at.lo;
        const uint64_t weight = Weight(at.k, at.lo);
        DivideInPlace(r, weight);
        if (single != nullptr) DivideInPlace(single_mass, weight);
        at = Whole(at.k + 1);
      }
      const uint32_t mid = at.lo + (at.hi - at.lo) / 2;
      FullMass(Range{at.k, at.lo, mid}, left_free);
      const bool single_left = single != nullptr && single[at.k] < mid;
      if (single_left) {
        Subtract(left_free, single_mass);
      } else if (single == nullptr && nodes[node].child[0] != kNone) {
        Subtract(left_free, nodes[nodes[node].child[0]].taken);
      }
      int side = 0;
      if (Compare(r, left_free) >= 0) {
        Subtract(r, left_free);
        side = 1;
      }
      (side == 0 ? at.hi : at.lo) = mid;
      if (single != nullptr) {
        if (single_left != (side == 0)) single = nullptr;  // off its path: nothing taken
        node = kNone;
      } else {
        node = nodes[node].child[side];
        if (node != kNone && nodes[node].identity != kNone) {
          single = Identity(nodes[node].identity);
          single_mass = nodes[node].taken;
          node = kNone;
        }
      }
    }
  }

  bool Contains(const uint32_t* identity) const {
    if (visible.empty()) return taken_count > 0;
    Range at = Whole(0);
    for (uint32_t node = root; node != kNone;) {
      if (nodes[node].identity != kNone) {
        return std::equal(identity, identity + Depth(), Identity(nodes[node].identity));
      }
      while (at.hi - at.lo == 1) at = Whole(at.k + 1);
      const uint32_t mid = at.lo + (at.hi - at.lo) / 2;
      const int side = identity[at.k] >= mid ? 1 : 0;
      (side == 0 ? at.hi : at.lo) = mid;
      node = nodes[node].child[side];
    }
    return false;
  }

  uint32_t NewNode(Natural taken, uint32_t identity) {
    nodes.push_back(Node{std::move(taken), {kNone, kNone}, identity});
    return static_cast<uint32_t>(nodes.size() - 1);
  }

  // Adds a free identity to the taken ones: its mass goes onto every node of its path, and a
  // node that kept a single identity hands it down one split further.
  void Insert(const uint32_t* identity) {
    ++taken_count;
    if (visible.empty()) return;
    const auto index = static_cast<uint32_t>(identities.size() / Depth());
    identities.insert(identities.end(), identity, identity + Depth());
    identity = Identity(index);
    Natural mass{1};
    for (std::size_t k = 0; k < Depth(); ++k) MultiplyInPlace(mass, Weight(k, identity[k]));
    Range at = Whole(0);
    uint32_t parent = kNone;
    int side = 0;
    uint32_t node = root;
    for (;;) {
      if (node == kNone) {
        node = NewNode(std::move(mass), index);
        (parent == kNone ? root : nodes[parent].child[side]) = node;
        return;
      }
      const uint32_t other_index = nodes[node].identity;
      const uint32_t* other = other_index != kNone ? Identity(other_index) : nullptr;
      Natural other_mass;
      if (other != nullptr) {
        other_mass = nodes[node].taken;
        nodes[node].identity = kNone;
      }
      Add(nodes[node].taken, mass);
      // Both identities are below this node, so a settled name is theirs alike, and they
      // differ somewhere below it.
      while (at.hi - at.lo == 1) {
        const uint64_t weight = Weight(at.k, at.lo);
        DivideInPlace(mass, weight);
        if (other != nullptr) DivideInPlace(other_mass, weight);
        at = Whole(at.k + 1);
      }
      const uint32_t mid = at.lo + (at.hi - at.lo) / 2;
      if (other != nullptr) {
        const int other_side = other[at.k] >= mid ? 1 : 0;
        const uint32_t leaf = NewNode(std::move(other_mass), other_index);
        nodes[node].child[other_side] = leaf;
      }
      side = identity[at.k] >= mid ? 1 : 0;
      (side == 0 ? at.hi : at.lo) = mid;
      parent = node;
      node = nodes[node].child[side];
    }
  }

  // The names of a clean string, layer by layer: "." then the layer name then the element
  // name, which holds no ".", for every visible layer.
  std::optional<std::vector<uint32_t>> Parse(std::string_view clean) const {
    std::vector<uint32_t> chosen;
    std::size_t pos = 0;
    for (const VisibleLayer& names : visible) {
      const std::string& type = layers[names.layer].Name;
      if (clean.substr(pos, 1) != "." || clean.substr(pos + 1, type.size()) != type) {
        return std::nullopt;
      }
      pos += 1 + type.size();
      const std::size_t end = std::min(clean.find('.', pos), clean.size());
      const auto it = names.group_of.find(clean.substr(pos, end - pos));
      if (it == names.group_of.end()) return std::nullopt;
      chosen.push_back(it->second);
      pos = end;
    }
    if (pos != clean.size()) return std::nullopt;
    return chosen;
  }

  std::optional<std::vector<uint32_t>> Resolve(const std::vector<std::string_view>& names) const {
    if (names.size() != Depth()) return std::nullopt;
    std::vector<uint32_t> chosen;
    for (std::size_t k = 0; k < Depth(); ++k) {
      const auto it = visible[k].group_of.find(names[k]);
      if (it == visible[k].group_of.end()) return std::nullopt;
      chosen.push_back(it->second);
    }
    return chosen;
  }

  bool Mark(const std::optional<std::vector<uint32_t>>& chosen) {
    if (!chosen || !has_identities || Contains(chosen->data())) return false;
    Insert(chosen->data());
    return true;
  }

  // The DNA of an identity: within a name the element follows its effective weight, and
  // hidden layers are drawn plainly; both are independent of the identity's conditioning.
  DNA Build(const std::vector<uint32_t>& chosen, RandomGenerator& random) const {
    DNA dna;
    dna.Bases.reserve(layers.size());
    std::size_t k = 0;
    for (const Layer& layer : layers) {
      if (layer.ByPassDNA) {
        dna.Bases.push_back(DrawBase(layer, random));
        continue;
      }
      const NameGroup& group = visible[k].groups[chosen[k]];
      ++k;
      std::size_t pick = 0;
      if (group.elements.size() > 1) {
        uint64_t rest = std::uniform_int_distribution<uint64_t>(0, group.weight - 1)(random);
        while (rest >= group.effective[pick]) rest -= group.effective[pick++];
      }
      dna.Bases.push_back(MakeBase(layer, &layer.Elements[group.elements[pick]]));
    }
    return dna;
  }
};

Supply::Supply(const std::vector<Layer>& layers) : impl_(std::make_unique<Impl>(layers)) {}
Supply::~Supply() = default;
Supply::Supply(Supply&&) noexcept = default;
Supply& Supply::operator=(Supply&&) noexcept = default;

std::optional<DNA> Supply::Draw(RandomGenerator& random) {
  std::optional<std::vector<uint32_t>> chosen = impl_->Sample(random);
  if (!chosen) return std::nullopt;
  impl_->Insert(chosen->data());
  return impl_->Build(*chosen, random);
}

std::optional<DNA> Supply::Peek(RandomGenerator& random) const {
  std::optional<std::vector<uint32_t>> chosen = impl_->Sample(random);
  if (!chosen) return std::nullopt;
  return impl_->Build(*chosen, random);
}

bool Supply::MarkTaken(std::string_view clean_string) {
  return impl_->Mark(impl_->Parse(clean_string));
}

bool Supply::MarkTaken(const std::vector<std::string_view>& names) {
  return impl_->Mark(impl_->Resolve(names));
}

bool Supply::IsTaken(std::string_view clean_string) const {
  const std::optional<std::vector<uint32_t>> chosen = impl_->Parse(clean_string);
  return chosen && impl_->has_identities && impl_->Contains(chosen->data());
}

uint64_t Supply::TakenCount() const { return impl_->taken_count; }

bool Supply::Exhausted() const { return impl_->Exhausted(); }

// Every DNA comes from the supply, which draws among the identities not sent yet with the
// odds of redrawing until the identity is new, at a cost that does not grow with the
// catalogue, its skew or how much of it has been sent. The supply ends, closing the queue,
// once every identity has been sent or the receiver has closed the queue, so a count beyond
// the catalogue cannot hang it; a catalogue with a layer the draw cannot take gets the queue
// closed at once.
void GenerateDNAs(const std::vector<Layer>& layers, int64_t count, Channel<DNA>& dna_queue,
                  RandomGenerator& random) {
  if (count > 0 && !FindUndrawableLayer(layers).has_value()) {
    Supply supply(layers);
    GenerateDNAs(supply, count, dna_queue, random);
    return;
  }
  dna_queue.Close();
}

void GenerateDNAs(Supply& supply, int64_t count, Channel<DNA>& dna_queue, RandomGenerator& random) {
  for (int64_t sent = 0; sent < count; ++sent) {
    std::optional<DNA> dna = supply.Draw(random);
    if (!dna) break;
    if (!dna_queue.Send(std::move(*dna))) return;
  }
  dna_queue.Close();
}

void GenerateDNAs(const std::vector<Layer>& layers, int64_t count, Channel<DNA>& dna_queue) {
  GenerateDNAs(layers, count, dna_queue, ProgramRandom());
}

}  // namespace tessellor
