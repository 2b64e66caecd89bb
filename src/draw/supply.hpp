// The supply of DNAs of new identity: which identities are taken already, and draws among
// the others with exactly the odds of redrawing the plain draw until its identity is new.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.hpp"
#include "draw/dna.hpp"

namespace tessellor {

// An identity is one pickable name per layer that is not hidden. The supply keeps the taken
// identities in a tree keyed layer by layer on their names, every node holding the exact
// probability mass taken below it, and draws by walking that tree with odds proportional to
// the mass still free. A draw costs the same whatever the catalogue size, its skew and how
// many identities are taken: one step per bit of each layer's name count, on integers of a
// few machine words per layer.
//
// Whatever is marked taken, from a draw or from outside (an earlier collection), counts the
// same: a draw never yields a taken identity. Rules that keep further identities out can be
// added as more taken mass on the same tree, since a draw only asks each subtree for its
// free mass.
class Supply {
 public:
  // The catalogue is kept by reference and must outlive the supply. Every layer must be
  // drawable (FindUndrawableLayer); a layer that is not yields no identity.
  explicit Supply(const std::vector<Layer>& layers);
  explicit Supply(std::vector<Layer>&&) = delete;
  ~Supply();
  Supply(Supply&&) noexcept;
  Supply& operator=(Supply&&) noexcept;

  // A DNA whose identity is not taken, distributed as a plain draw conditioned on that, and
  // marks its identity taken. Empty once every identity is taken.
  std::optional<DNA> Draw(RandomGenerator& random);
  // The same draw without marking anything.
  std::optional<DNA> Peek(RandomGenerator& random) const;

  // Marks an identity taken, given as a clean string or as one name per layer that is not
  // hidden, in layer order. False when it was taken already or is no identity of the
  // catalogue (a layer or name it does not have, or a name the draw never picks).
  bool MarkTaken(std::string_view clean_string);
  bool MarkTaken(const std::vector<std::string_view>& names);

  bool IsTaken(std::string_view clean_string) const;
  // Identities taken so far.
  uint64_t TakenCount() const;
  // True when every identity of the catalogue is taken (at once for one without identities).
  bool Exhausted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sends `count` DNAs of pairwise different clean strings on `dna_queue`, then closes it.
// Each is distributed as the plain draw conditioned on an identity not sent yet. The supply
// ends early, still closing the queue, when every identity has been sent or a layer cannot
// be drawn.
void GenerateDNAs(const std::vector<Layer>& layers, int64_t count, Channel<DNA>& dna_queue,
                  RandomGenerator& random);
void GenerateDNAs(const std::vector<Layer>& layers, int64_t count, Channel<DNA>& dna_queue);
// The same from a supply whose taken identities (an earlier collection's) are never sent.
// The supply's catalogue must be drawable (FindUndrawableLayer).
void GenerateDNAs(Supply& supply, int64_t count, Channel<DNA>& dna_queue, RandomGenerator& random);

}  // namespace tessellor
