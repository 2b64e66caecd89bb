// DNA draw, identity (clean string and id) and the producer of DNAs of new identity.
#include "dna.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tessellor {
namespace {

// Weight sums are taken in 128 bits: a layer can hold any number of 64-bit weights, and
// only the final sum has to fit the signed 64-bit range for the layer to be drawable.
__extension__ typedef __int128 Wide;

constexpr Wide kInt64Max = std::numeric_limits<int64_t>::max();

Wide WeightSum(const Layer& layer) {
  Wide total = 0;
  for (const Element& element : layer.Elements) total += element.Weight;
  return total;
}

bool IsDrawable(Wide total) { return total > 0 && total <= kInt64Max; }

// The index of the element the drawn integer `random` (0 <= random < total) picks: the
// first one after whose weight the running remainder drops below zero.
std::size_t PickIndex(const std::vector<Element>& elements, int64_t random) {
  Wide rest = random;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    rest -= elements[i].Weight;
    if (rest < 0) return i;
  }
  return elements.size();  // not reached for a drawable layer
}

// How many of the integers 0 .. total-1 pick each element. Element i is picked by the
// integers r with every earlier running sum <= r < its own running sum, so its share is
// min(S_i, total) - max(0, S_1 .. S_i-1), or nothing when that is not positive. For a
// catalogue in ascending weight order the earlier maximum is simply max(0, S_i-1). Empty
// for an undrawable layer.
std::vector<int64_t> EffectiveWeights(const Layer& layer) {
  const Wide total = WeightSum(layer);
  if (!IsDrawable(total)) return {};
  std::vector<int64_t> effective;
  effective.reserve(layer.Elements.size());
  Wide running = 0;
  Wide earlier_max = 0;
  for (const Element& element : layer.Elements) {
    running += element.Weight;
    const Wide share = std::min(running, total) - earlier_max;
    effective.push_back(share > 0 ? static_cast<int64_t>(share) : 0);
    earlier_max = std::max(earlier_max, running);
  }
  return effective;
}

Base MakeBase(const Layer& layer, const Element* element) {
  Base base;
  if (element != nullptr) {
    base.Name = element->Name;
    base.Path = element->Path;
  }
  base.Opacity = layer.Opacity;
  base.Hidden = layer.ByPassDNA;
  base.Type = layer.Name;
  return base;
}

int64_t DrawBelow(RandomGenerator& random, int64_t bound) {
  return std::uniform_int_distribution<int64_t>(0, bound - 1)(random);
}

// One layer's draw by the pick rule. A layer that cannot be drawn (no elements, or a
// weight sum outside 1 .. INT64_MAX) takes no integer and yields a base without element;
// the run driver refuses such catalogues before anything is drawn.
Base DrawLayer(const Layer& layer, RandomGenerator& random) {
  const Wide total = WeightSum(layer);
  if (layer.Elements.empty() || !IsDrawable(total)) return MakeBase(layer, nullptr);
  const std::size_t index =
      PickIndex(layer.Elements, DrawBelow(random, static_cast<int64_t>(total)));
  return MakeBase(layer, &layer.Elements[index]);
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<uint64_t>::max();
  return product;
}

// Drawing directly among the identities not yet sent.
//
// Every identity (one pickable name per non-hidden layer) is numbered in mixed radix, the
// last non-hidden layer turning fastest. Its weight is the product of its names' weights,
// a name's weight being the summed effective weight of the elements bearing it: exactly
// the odds with which a plain draw yields that identity. Weights are normalised per layer
// (divided by the layer's heaviest name) and multiplied in long double: at most 21 layers
// have two names or more within the pool bound, so the smallest product is above 2^-1400,
// far inside the long double range, and nothing underflows to zero.
//
// Identity n sits at leaf N + n of a binary sum tree over all N identities (node i holds
// the sum of nodes 2i and 2i+1); a leaf already sent weighs zero. A draw walks down from
// the root with a uniform number below the root sum; the drawn leaf is set to zero and its
// ancestors are recomputed as the sum of their two children, never by subtraction, so the
// sums do not drift and a subtree holding a positive weight is never taken for empty. Conditional
// on its identity, the concrete element of each name is picked by effective weight and the hidden
// layers by the plain rule: together the same odds as redrawing until the identity is new, at O(log
// N) per DNA.
class IdentityPool {
 public:
  // Pools are built only for catalogues with at most this many identities: the tree takes
  // 32 bytes per identity (64 MB at the bound).
  static constexpr uint64_t kMaxIdentities = uint64_t{1} << 21;

  IdentityPool(const std::vector<Layer>& layers, const DnaList& sent) : layers_(layers) {
    for (std::size_t l = 0; l < layers.size(); ++l) {
      if (layers[l].ByPassDNA) continue;
      const std::vector<int64_t> effective = EffectiveWeights(layers[l]);
      LayerNames names;
      names.layer = l;
      std::unordered_map<std::string_view, std::size_t> group_of;
      for (std::size_t e = 0; e < effective.size(); ++e) {
        if (effective[e] <= 0) continue;
        const std::string& name = layers[l].Elements[e].Name;
        auto [it, fresh] = group_of.try_emplace(name, names.groups.size());
        if (fresh) names.groups.push_back(NameGroup{name, 0, 0, {}, {}});
        NameGroup& group = names.groups[it->second];
        group.weight += effective[e];  // the effective weights sum to the total: no overflow
        group.elements.push_back(e);
        group.effective.push_back(effective[e]);
      }
      int64_t heaviest = 1;
      for (const NameGroup& group : names.groups) heaviest = std::max(heaviest, group.weight);
      for (NameGroup& group : names.groups) {
        group.normalised =
            static_cast<long double>(group.weight) / static_cast<long double>(heaviest);
      }
      visible_.push_back(std::move(names));
    }
    Enumerate(sent);
  }

  bool Empty() const { return remaining_ == 0; }

  DNA Draw(RandomGenerator& random) {
    const std::size_t leaves = tree_.size() / 2;
    std::size_t node = 1;
    long double target =
        std::generate_canonical<long double, std::numeric_limits<long double>::digits>(random) *
        tree_[1];
    while (node < leaves) {
      const long double left = tree_[2 * node];
      const long double right = tree_[2 * node + 1];
      if (right <= 0 || (left > 0 && target < left)) {
        node = 2 * node;
      } else {
        if (left > 0) target -= left;
        node = 2 * node + 1;
      }
    }
    const uint64_t id = node - leaves;
    tree_[node] = 0;
    for (std::size_t parent = node / 2; parent >= 1; parent /= 2) {
      tree_[parent] = tree_[2 * parent] + tree_[2 * parent + 1];
    }
    --remaining_;
    return Build(id, random);
  }

 private:
  struct NameGroup {
    std::string_view name;
    int64_t weight;
    long double normalised;
    std::vector<std::size_t> elements;
    std::vector<int64_t> effective;
  };
  struct LayerNames {
    std::size_t layer = 0;
    std::vector<NameGroup> groups;
  };

  // Walks every identity with an odometer over the name digits, keeping the clean string
  // and the weight of each prefix so one step costs only the layers whose digit changed.
  void Enumerate(const DnaList& sent) {
    const std::size_t depth = visible_.size();
    for (const LayerNames& names : visible_) {
      if (names.groups.empty()) return;  // no identity at all
    }
    std::size_t identities = 1;
    for (const LayerNames& names : visible_) identities *= names.groups.size();
    tree_.assign(2 * identities, 0.0L);
    std::vector<std::size_t> digit(depth, 0);
    std::vector<std::string> prefix(depth + 1);
    std::vector<long double> weight(depth + 1, 1.0L);
    auto rebuild_from = [&](std::size_t level) {
      for (std::size_t k = level; k < depth; ++k) {
        const NameGroup& group = visible_[k].groups[digit[k]];
        prefix[k + 1] = prefix[k];
        prefix[k + 1] += '.';
        prefix[k + 1] += layers_[visible_[k].layer].Name;
        prefix[k + 1] += group.name;
        weight[k + 1] = weight[k] * group.normalised;
      }
    };
    rebuild_from(0);
    for (std::size_t id = 0;; ++id) {
      if (!sent.contains(prefix[depth])) {
        tree_[identities + id] = weight[depth];
        ++remaining_;
      }
      std::size_t k = depth;
      while (k > 0 && ++digit[k - 1] == visible_[k - 1].groups.size()) {
        digit[k - 1] = 0;
        --k;
      }
      if (k == 0) break;
      rebuild_from(k - 1);
    }
    for (std::size_t node = identities; node-- > 1;) {
      tree_[node] = tree_[2 * node] + tree_[2 * node + 1];
    }
  }

  DNA Build(uint64_t id, RandomGenerator& random) const {
    std::vector<std::size_t> digit(visible_.size());
    for (std::size_t k = visible_.size(); k-- > 0;) {
      const std::size_t radix = visible_[k].groups.size();
      digit[k] = id % radix;
      id /= radix;
    }
    DNA dna;
    dna.Bases.reserve(layers_.size());
    std::size_t k = 0;
    for (std::size_t l = 0; l < layers_.size(); ++l) {
      const Layer& layer = layers_[l];
      if (layer.ByPassDNA) {
        dna.Bases.push_back(DrawLayer(layer, random));
        continue;
      }
      const NameGroup& group = visible_[k].groups[digit[k]];
      ++k;
      int64_t rest = DrawBelow(random, group.weight);
      std::size_t chosen = 0;
      while (chosen + 1 < group.elements.size() && (rest -= group.effective[chosen]) >= 0) ++chosen;
      dna.Bases.push_back(MakeBase(layer, &layer.Elements[group.elements[chosen]]));
    }
    return dna;
  }

  const std::vector<Layer>& layers_;
  std::vector<LayerNames> visible_;  // the non-hidden layers, in order
  std::vector<long double> tree_;
  std::size_t remaining_ = 0;
};

// Plain redrawing is kept while it works; this many redraws in a row mean the identities
// still new carry little of the weight, and the pool takes over when the catalogue is
// small enough for it.
constexpr int kRedrawsBeforePool = 1000;

}  // namespace

std::string DNA::GetCleanString() const {
  std::string clean;
  for (const Base& base : Bases) {
    if (base.Hidden) continue;
    clean += '.';
    clean += base.Type;
    clean += base.Name;
  }
  return clean;
}

std::string DNA::GetId() const {
  const std::string clean = GetCleanString();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(clean.data(), clean.size(), digest, &digest_size, EVP_sha1(), nullptr);
  // Base64 of 20 bytes: 28 characters and the terminating zero EVP_EncodeBlock writes.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_size));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

RandomGenerator& ProgramRandom() {
  static RandomGenerator generator;
  return generator;
}

DNA CreateDNA(const std::vector<Layer>& layers, RandomGenerator& random) {
  DNA dna;
  dna.Bases.reserve(layers.size());
  for (const Layer& layer : layers) dna.Bases.push_back(DrawLayer(layer, random));
  return dna;
}

DNA CreateDNA(const std::vector<Layer>& layers) { return CreateDNA(layers, ProgramRandom()); }

std::optional<std::string> FindUndrawableLayer(const std::vector<Layer>& layers) {
  for (const Layer& layer : layers) {
    if (!layer.Elements.empty() && !IsDrawable(WeightSum(layer))) return layer.Name;
  }
  return std::nullopt;
}

uint64_t CountDistinctIdentities(const std::vector<Layer>& layers) {
  uint64_t count = 1;
  for (const Layer& layer : layers) {
    if (layer.ByPassDNA) continue;
    const std::vector<int64_t> effective = EffectiveWeights(layer);
    std::unordered_set<std::string_view> names;
    for (std::size_t e = 0; e < effective.size(); ++e) {
      if (effective[e] > 0) names.insert(layer.Elements[e].Name);
    }
    count = SaturatingMultiply(count, names.size());
  }
  return count;
}

bool IsUnique(const DnaList& dna_list, const DNA& check_dna) {
  return !dna_list.contains(check_dna.GetCleanString());
}

// Redraws until the clean string is new, as long as that works; when redraws pile up the
// pool above takes over for the rest of the supply (catalogues above its bound keep
// redrawing). The supply also ends, closing the queue, once every identity has been sent
// or the receiver has closed the queue, so a count beyond the catalogue cannot hang it; a
// catalogue with a layer the draw cannot take gets the queue closed at once.
void GenerateDNAs(const std::vector<Layer>& layers, int64_t count, Channel<DNA>& dna_queue,
                  RandomGenerator& random) {
  const uint64_t identities = CountDistinctIdentities(layers);
  const bool drawable = !FindUndrawableLayer(layers).has_value();
  DnaList dna_list;
  std::optional<IdentityPool> pool;
  int redraws = 0;
  for (int64_t sent = 0; drawable && sent < count && static_cast<uint64_t>(sent) < identities;) {
    DNA dna;
    if (pool) {
      if (pool->Empty()) break;
      dna = pool->Draw(random);
    } else {
      dna = CreateDNA(layers, random);
      if (!IsUnique(dna_list, dna)) {
        if (++redraws >= kRedrawsBeforePool && identities <= IdentityPool::kMaxIdentities) {
          pool.emplace(layers, dna_list);
        }
        continue;
      }
      redraws = 0;
    }
    dna_list.insert(dna.GetCleanString());
    if (!dna_queue.Send(std::move(dna))) return;
    ++sent;
  }
  dna_queue.Close();
}

void GenerateDNAs(const std::vector<Layer>& layers, int64_t count, Channel<DNA>& dna_queue) {
  GenerateDNAs(layers, count, dna_queue, ProgramRandom());
}

// The number of combinations offered to the user: the product of the element counts of
// all layers. A product beyond the signed 64-bit range saturates at its maximum.
int64_t MaximumCount(const std::vector<Layer>& layers) {
  int64_t maximum = 1;
  bool saturated = false;
  for (const Layer& layer : layers) {
    const auto elements = static_cast<int64_t>(layer.Elements.size());
    if (elements == 0) return 0;
    if (saturated || maximum > std::numeric_limits<int64_t>::max() / elements) {
      saturated = true;
    } else {
      maximum *= elements;
    }
  }
  return saturated ? std::numeric_limits<int64_t>::max() : maximum;
}

std::vector<int64_t> DrawShares(const Layer& layer) { return EffectiveWeights(layer); }

}  // namespace tessellor
