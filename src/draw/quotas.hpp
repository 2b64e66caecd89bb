// Quotas: exact counts of elements over a collection, their feasibility and the draw of a
// whole run that meets them.
//
// The law of a run of N artworks under quotas, exactly as the code draws it:
//
//  1. Places. Every quota'd layer, on its own, deals the run's N editions a uniformly random
//     arrangement of its quota'd names, each name as many times as its quota still asks
//     (the quota less the artworks of the collection that already hold it), and free
//     places for the rest. An edition's pattern is, per quota'd layer, one name or "free".
//  2. Artworks. Edition by edition in order, each is the plain draw by weights conditioned
//     on its pattern (a "free" layer draws among its names without a quota, by their
//     weights), on breaking no trait rule and on an identity no earlier artwork has (of
//     the collection or of this run).
//  3. When an edition finds no artwork left for its pattern, steps 1 and 2 start over, at
//     most kQuotaAttempts times in all; then the run is refused, with nothing written.
//
// So a run follows steps 1 and 2 conditioned on every edition finding an artwork. When
// that cannot fail (one visible quota'd layer and capacities checked by CheckCount, or
// capacities far above N), the condition is always met and the law is exactly 1 and 2:
// every quota'd name takes uniformly random editions, never bunched at the start or the
// end. The bound on attempts is the one approximation: a run whose success has odds below
// about one in kQuotaAttempts may be refused although some collection meets it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/status.hpp"
#include "draw/dna.hpp"
#include "workspace/config.hpp"

namespace tessellor {

// Attempts of the whole run's draw before a run under quotas is refused.
inline constexpr int kQuotaAttempts = 32;

struct QuotaName {
  std::string name;       // the element name, as in the catalogue
  uint64_t count = 0;     // artworks of the collection that hold it
  uint64_t existing = 0;  // of those, the ones the collection already has
  uint64_t capacity = 0;  // different artworks (identities) the rules allow with it
  uint64_t Remaining() const { return count - existing; }
};

struct QuotaLayer {
  std::size_t layer = 0;  // index in the catalogue
  std::string name;       // as in the catalogue
  bool hidden = false;
  std::vector<QuotaName> names;  // in the order the configuration gives them
  bool rest_drawable = false;    // some name without a quota can be drawn
  uint64_t rest_capacity = 0;    // identities the rules allow with a name without a quota
  uint64_t rest_existing = 0;    // artworks of the collection with such a name
  // The artworks this run owes the quotas: the sum of the names' remaining counts.
  uint64_t Owed() const;
};

class Quotas {
 public:
  // The quotas resolved against `layers` under `rules`, each name's capacity counted. The
  // failure names the layer and element: an unknown one, one named twice, or a quota
  // above the different artworks the rules allow with the element. The catalogue and
  // rules are kept by reference and must outlive the quotas; every layer must be drawable.
  static Result<Quotas> Compile(const std::vector<LayerQuotas>& settings,
                                const std::vector<RuleSettings>& rules,
                                const std::vector<Layer>& layers);
  Quotas();
  ~Quotas();
  Quotas(Quotas&&) noexcept;
  Quotas& operator=(Quotas&&) noexcept;

  bool Empty() const;
  // Quota'd layers in catalogue order.
  const std::vector<QuotaLayer>& Layers() const;

  // Counts the artworks a collection already holds (each the catalogue element of every
  // layer, in layer order) into the quotas; the failure names an element whose quota
  // they already exceed.
  Status CountExisting(const std::vector<std::vector<std::size_t>>& artworks);

  // The fewest and the most artworks a run can have under the quotas, by each layer on its
  // own (every quota met, the rest within the identities the rules allow); Least() can be
  // above Largest(), when no count fits.
  uint64_t Least() const;
  uint64_t Largest() const;
  // Whether a run of `count` artworks can meet the quotas layer by layer; the failure names
  // the layer, the element and the numbers. Exact for quotas on one visible layer; for
  // several, or for hidden ones, it is a necessary check and DrawRun settles the rest.
  Status CheckCount(uint64_t count) const;

  // Every artwork of a run of `count` by the law above, in edition order, none with an
  // identity of `taken` (clean strings of the collection's artworks). The failure says
  // which pattern ran out.
  Result<std::vector<DNA>> DrawRun(uint64_t count, const std::vector<std::string>& taken,
                                   RandomGenerator& random) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessellor
