// The run's plan: what a run settles before its first artwork is made. The trait rules,
// the quotas, the collection being extended, the one-of-ones and their editions, the count
// offered and the count made, and the form of the draw. PlanRun builds it in the order the
// run tells the console; the run then carries it out. Check, report and reroll ask the same
// steps instead of working them out again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "base/status.hpp"
#include "collection/collection.hpp"
#include "draw/dna.hpp"
#include "draw/quotas.hpp"
#include "draw/rules.hpp"
#include "draw/supply.hpp"
#include "imaging/timeline.hpp"
#include "run/continuation.hpp"
#include "run/layer_cache.hpp"
#include "workspace/catalogue.hpp"
#include "workspace/config.hpp"
#include "workspace/groups.hpp"
#include "workspace/one_of_ones.hpp"

namespace tessellor {

// How the drawn artworks of a run come about.
enum class DrawForm {
  kPlain,           // the supply of new identities over the catalogue
  kRuled,           // the same under the trait rules
  kExtension,       // the supply with the identities of the collection taken
  kRuledExtension,  // the same under the trait rules
  kQuotaRun,        // every drawn artwork drawn at once, before anything is written
  kGrouped,         // each artwork's group, then its traits from that group's supply
};

// The run's settings that shape the plan.
struct PlanOptions {
  bool extend = false;  // --continue: add to the collection in the output folder
};

// Asks for the count, offering `maximum`: the number given, or the failure (its whole
// console line).
using AskCount = std::function<Result<int64_t>(int64_t maximum)>;

// The one-of-ones a run places: those of the folder the collection does not hold yet,
// and the settings that place them (the listed editions of these alone).
struct OneOfOnesToPlace {
  std::vector<OneOfOne> artworks;
  OneOfOnesSettings settings;
};

// One animated element of the catalogue.
struct TimelineElement {
  std::string path;
  imaging::AnimationKind kind = imaging::AnimationKind::kNone;
  size_t frames = 0;
  imaging::ElementLoop loop;
};

// The artworks' timeline, with "animation" configured: `frames` output frames at `fps`,
// the still being frame `still_frame`; `frames_configured` false when the frame count is
// the default worked out from the animated elements' loops.
struct AnimationTimeline {
  uint32_t fps = 25;
  uint64_t frames = 1;
  uint64_t still_frame = 0;
  bool frames_configured = false;
  std::vector<TimelineElement> elements;  // in catalogue order
};

struct RunPlan {
  PlanOptions options;
  std::optional<AnimationTimeline> timeline;  // with "animation" configured
  TraitRules rules;  // empty without rules (or for a catalogue that cannot be drawn)
  Quotas quotas;     // empty without quotas
  // Extending: what the output folder holds, and the supply with its identities taken.
  ExistingCollection existing;
  std::optional<Supply> supply;
  OneOfOnesToPlace one_of_ones;
  // The sequence number (edition - 1) of each one-of-one placed, and its place in
  // `one_of_ones.artworks`.
  std::map<int64_t, size_t> one_of_one_at;
  int64_t maximum_count = 0;  // offered when the count is asked
  int64_t count = 0;          // the artworks to make, one-of-ones included
  int64_t drawn = 0;          // of those, the drawn ones
  DrawForm form = DrawForm::kPlain;
  std::vector<DNA> quota_run;  // kQuotaRun: the drawn artworks in edition order
  const std::vector<CatalogueGroup>* groups = nullptr;  // kGrouped: the catalogue's groups

  // The sequence number of the first new artwork: the new ones follow the collection.
  int64_t FirstSequence() const { return static_cast<int64_t>(existing.highest_edition); }
  // The one-of-one placed at `sequence`, or nullptr.
  const OneOfOne* OneOfOneAt(int64_t sequence) const;
};

// The plan of a run over `layers` read with `config`: the rules and the quotas resolved,
// the collection read when extending (telling the console where it continues), the
// one-of-ones read, the count asked through `ask_count` and lowered (with a warning) to
// what can be made, the one-of-ones' editions and, under quotas, the whole run drawn from
// `random`. The failure is the whole console line that ends the run.
Result<RunPlan> PlanRun(const Config& config, const std::vector<Layer>& layers,
                        const PlanOptions& options, const AskCount& ask_count,
                        RandomGenerator& random);

// The plan of a run over the groups of a grouped configuration: the groups' counts checked
// against what they give, the count asked and lowered to what the groups give. `groups`
// must outlive the plan. The failure is the whole console line.
Result<RunPlan> PlanGroupedRun(const Config& config, const std::vector<CatalogueGroup>& groups,
                               const PlanOptions& options, const AskCount& ask_count);

// The line refusing the settings a grouped configuration does not take (yet); Ok when
// there are none, or no groups.
Status RefuseWithGroups(const Config& config, bool extend);

// Ok when every group's traits can be drawn and every counted group gives its count;
// otherwise the whole console line.
Status CheckGroups(const std::vector<CatalogueGroup>& groups);

// The steps of the plan that check, report and reroll share. Each failure is the whole
// console line.
//
// The trait rules a run follows: compiled when the configuration has some and every layer
// can be drawn, otherwise empty.
Result<TraitRules> PlanRules(const Config& config, const std::vector<Layer>& layers);
// The quotas a run meets: resolved when the configuration has some and every layer can be
// drawn, otherwise empty. They keep `config` and `layers` by reference.
Result<Quotas> PlanQuotas(const Config& config, const std::vector<Layer>& layers);
// The one-of-ones of the configured folder (none without one) less those whose SHA-1 is
// in `placed`, read and checked against the canvas.
Result<OneOfOnesToPlace> PlanOneOfOnes(const Config& config,
                                       const std::vector<std::string>& placed);
// The editions (1-based, from `first` on) of `one_of_ones` in a run of `count` artworks.
Result<std::vector<uint64_t>> PlanEditions(const OneOfOnesToPlace& one_of_ones, uint64_t first,
                                           uint64_t count, RandomGenerator& random);

// The counts of a fresh run the quotas allow, `one_of_ones` placed beside the drawn
// artworks (they count for no quota): from `least` to `largest`, one-of-ones included.
struct QuotaRange {
  uint64_t least = 0;
  uint64_t largest = 0;
};
// The failure (the whole console line) names the layer when no count fits, or when the
// quotas leave a layer nothing to draw.
Result<QuotaRange> PlanQuotaRange(const Quotas& quotas, uint64_t one_of_ones);
// Whether a run of `count` artworks, `one_of_ones` of them placed, can meet the quotas, by
// their counts: the failure is the whole console line the run ends with.
Status PlanQuotaCount(const Quotas& quotas, uint64_t count, uint64_t one_of_ones);

// A quota the collection in the output folder misses: the drawn artworks holding the
// element (one-of-ones hold none) against the count asked.
struct MissedQuota {
  std::string layer;
  std::string element;
  uint64_t held = 0;
  uint64_t quota = 0;
};
// Every quota of `config`, resolved as the run resolves it, that the drawn artworks of
// `collection` (their traits mapped onto `layers`) do not hold exactly; none when the
// quotas cannot be resolved (that is refused on its own).
std::vector<MissedQuota> FindMissedQuotas(const Config& config, const std::vector<Layer>& layers,
                                          const Collection& collection);
// The line naming a missed quota.
std::string DescribeMissedQuota(const MissedQuota& missed);

// How the run reads animated elements under `config` (its canvas and frame rate).
AnimationReading AnimationReadingOf(const Config& config);

// The timeline of `config`'s animation over the catalogue: every element file and frame
// folder read, each animated one decoded (and let go again) for its loop, the frame count
// defaulted from the loops when not configured. The failure is the whole console line: an
// element that cannot be read or decoded, or a still frame beyond the frames.
Result<AnimationTimeline> PlanTimeline(const Config& config, const std::vector<Layer>& layers);

// The steps of PlanTimeline, for check. One element file or frame folder read: nothing for
// a still, the failure as its whole console line.
Result<std::optional<TimelineElement>> ReadTimelineElement(const std::string& path,
                                                           const AnimationReading& reading,
                                                           LayerScratch& scratch);
// The timeline of `settings` over the catalogue's animated elements.
Result<AnimationTimeline> SettleTimeline(const AnimationSettings& settings,
                                         std::vector<TimelineElement> elements);

// `config` with the timeline's frame count in place, as the writers take it.
Config WithTimeline(Config config, const AnimationTimeline& timeline);

// Sends the plan's drawn artworks on `queue` in the plan's form, then closes it; the
// failure when the supply under rules stalled. Takes the plan's supply and quota run, so
// it is called once, on the thread that produces the DNAs.
Status SupplyDrawn(RunPlan& plan, const std::vector<Layer>& layers, Channel<DNA>& queue,
                   RandomGenerator& random);

}  // namespace tessellor
