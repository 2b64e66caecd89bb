// The run's plan, settled step by step in the order the run tells the console.
#include "run/plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/constants.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "draw/groups.hpp"
#include "workspace/output_layout.hpp"

namespace tessellor {
namespace {

// The canvas side a configured size gives, as the writers truncate it.
uint64_t CanvasSideOf(double size) {
  if (!(std::fabs(size) < 4.0e18)) return 0;
  return static_cast<uint64_t>(std::fabs(std::trunc(size)));
}

Status Undrawable(const std::string& layer) {
  return Status::Error(FormatMessage(kUnableToDraw, {layer, kWeightsNotPositive}));
}

// Extending a collection: the artworks already there are taken out of the supply before
// anything is drawn, and the offer is what is left of the catalogue's identities.
Status PlanExtension(const Config& config, const std::vector<Layer>& layers, RunPlan& plan) {
  if (auto layer = FindUndrawableLayer(layers)) return Undrawable(*layer);
  Supply& supply = plan.supply.emplace(layers);
  Result<ExistingCollection> read = ReadExistingCollection(config, layers, supply, plan.rules);
  if (!read.ok()) return read.status();
  const ExistingCollection& existing = plan.existing = std::move(*read);
  Console.Loading("continuing after edition %v (%v artworks found)",
                  {existing.highest_edition, existing.artworks});
  if (existing.breaking_rules > 0) Console.Warning(kKeptBreakingRules, {existing.breaking_rules});
  // Under rules what is left is the allowed identities not taken yet: the taken ones that
  // break every way of keeping the rules were never among them.
  const uint64_t used = plan.rules.Empty() ? supply.TakenCount() : existing.allowed_identities;
  const uint64_t remaining = DrawableIdentities(layers, plan.rules) - used;
  const auto numbers_left =
      static_cast<uint64_t>(INT64_MAX) - existing.highest_edition;  // editions stay in range
  plan.maximum_count = static_cast<int64_t>(std::min(remaining, numbers_left));
  // The quotas count the whole collection: what it holds is owed no more.
  if (Status counted = plan.quotas.CountExisting(existing.elements); !counted.ok()) {
    return Status::Error(FormatMessage(kUnableToMeetQuotas, {counted.message()}));
  }
  return Status::Ok();
}

// The count offered: what the catalogue (or the collection's rest) gives, at most what the
// quotas allow, plus the one-of-ones to place. When the quotas allow no count (or a fresh
// run nothing to draw), the layer that asks too much is named before anybody types a number.
Status PlanMaximum(RunPlan& plan) {
  const Quotas& quotas = plan.quotas;
  if (!quotas.Empty()) {
    if (plan.options.extend) {
      if (quotas.Least() > quotas.Largest()) {
        return Status::Error(
            FormatMessage(kUnableToMeetQuotas, {quotas.CheckCount(quotas.Largest()).message()}));
      }
    } else if (Result<QuotaRange> range = PlanQuotaRange(quotas, 0); !range.ok()) {
      return range.status();
    }
    plan.maximum_count =
        static_cast<int64_t>(std::min(static_cast<uint64_t>(plan.maximum_count), quotas.Largest()));
  }
  const auto placed = static_cast<int64_t>(plan.one_of_ones.artworks.size());
  if (placed > 0) {
    plan.maximum_count =
        plan.maximum_count > INT64_MAX - placed ? INT64_MAX : plan.maximum_count + placed;
  }
  return Status::Ok();
}

// The count given, lowered to the maximum and, for a fresh run, to the different artworks
// the catalogue gives (the unique supply cannot give more), each time with a warning.
Status PlanCount(const std::vector<Layer>& layers, int64_t given, RunPlan& plan) {
  int64_t count = given;
  if (count > plan.maximum_count) {
    Console.Warning(kMaximumCount, {plan.maximum_count});
    Console.Loading(kDefaultingValue, {plan.maximum_count});
    count = plan.maximum_count;
  }
  // The draw needs positive weight sums: settled before anything is drawn.
  if (count > 0 && !plan.options.extend) {
    if (auto layer = FindUndrawableLayer(layers)) return Undrawable(*layer);
    const uint64_t identities = DrawableIdentities(layers, plan.rules);
    const uint64_t placed = plan.one_of_ones.artworks.size();
    const uint64_t offered = identities > UINT64_MAX - placed ? UINT64_MAX : identities + placed;
    if (static_cast<uint64_t>(count) > offered) {
      Console.Warning(kOnlyDifferentArtworks, {offered});
      Console.Loading(kDefaultingValue, {offered});
      count = static_cast<int64_t>(std::min<uint64_t>(offered, INT64_MAX));
    }
  }
  plan.count = count;
  return Status::Ok();
}

// The editions of the one-of-ones, drawn before any DNA so a seed repeats them too. An
// extension with none left to place places nothing.
Status PlanPlacement(const Config& config, RunPlan& plan, RandomGenerator& random) {
  const std::vector<OneOfOne>& artworks = plan.one_of_ones.artworks;
  if (!config.OneOfOnes || (artworks.empty() && plan.options.extend)) return Status::Ok();
  Result<std::vector<uint64_t>> editions =
      PlanEditions(plan.one_of_ones, plan.existing.highest_edition + 1,
                   static_cast<uint64_t>(plan.count), random);
  if (!editions.ok()) return editions.status();
  for (size_t i = 0; i < artworks.size(); ++i) {
    plan.one_of_one_at.emplace(static_cast<int64_t>((*editions)[i] - 1), i);
  }
  return Status::Ok();
}

// The form of the draw. Under quotas every drawn artwork of the run is drawn here, so a
// count they cannot meet ends the run with nothing made. One-of-ones count for no quota.
Status PlanDraw(RunPlan& plan, RandomGenerator& random) {
  const Quotas& quotas = plan.quotas;
  if (plan.count > 0 && !quotas.Empty()) {
    if (Status fits = PlanQuotaCount(quotas, static_cast<uint64_t>(plan.count),
                                     plan.one_of_ones.artworks.size());
        !fits.ok()) {
      return fits;
    }
  }
  if (plan.drawn > 0 && !quotas.Empty()) {
    Result<std::vector<DNA>> run =
        quotas.DrawRun(static_cast<uint64_t>(plan.drawn), plan.existing.identities, random);
    if (!run.ok()) return Status::Error(FormatMessage(kUnableToMeetQuotas, {run.message()}));
    plan.quota_run = std::move(*run);
    plan.form = DrawForm::kQuotaRun;
  } else if (plan.supply) {
    plan.form = plan.rules.Empty() ? DrawForm::kExtension : DrawForm::kRuledExtension;
  } else {
    plan.form = plan.rules.Empty() ? DrawForm::kPlain : DrawForm::kRuled;
  }
  return Status::Ok();
}

}  // namespace

AnimationReading AnimationReadingOf(const Config& config) {
  AnimationReading reading;
  reading.canvas_width =
      static_cast<uint32_t>(std::min<uint64_t>(CanvasSideOf(config.Artwork.Width), UINT32_MAX));
  reading.canvas_height =
      static_cast<uint32_t>(std::min<uint64_t>(CanvasSideOf(config.Artwork.Height), UINT32_MAX));
  if (config.Animation) reading.fps = config.Animation->Fps;
  return reading;
}

Result<std::optional<TimelineElement>> ReadTimelineElement(const std::string& path,
                                                           const AnimationReading& reading,
                                                           LayerScratch& scratch) {
  LayerMemory nothing_kept(0, 0, 0);
  LoadedElement loaded = LoadElement(path, reading, nothing_kept, scratch, /*decode_stills=*/false);
  if (loaded.layer.failure != LoadFailure::kNone) {
    return Status::Error(
        FormatMessage(loaded.layer.failure == LoadFailure::kOpen ? kUnableToOpen : kUnableToRead,
                      {path, loaded.layer.status.message()}));
  }
  if (!loaded.animated) return std::optional<TimelineElement>();
  return std::optional<TimelineElement>(TimelineElement{
      path, loaded.animated->kind, loaded.animated->frames.size(), loaded.animated->loop});
}

Result<AnimationTimeline> SettleTimeline(const AnimationSettings& settings,
                                         std::vector<TimelineElement> elements) {
  AnimationTimeline timeline;
  timeline.fps = settings.Fps;
  timeline.elements = std::move(elements);
  std::vector<imaging::ElementLoop> loops;
  for (const TimelineElement& element : timeline.elements) loops.push_back(element.loop);
  timeline.frames_configured = settings.Frames != 0;
  timeline.frames = timeline.frames_configured
                        ? settings.Frames
                        : std::min<uint64_t>(imaging::DefaultFrameCount(loops, settings.Fps,
                                                                        kDefaultAnimationSeconds),
                                             kMaxAnimationFrames);
  timeline.still_frame = settings.StillFrame;
  if (timeline.still_frame >= timeline.frames) {
    return Status::Error(FormatMessage(
        kUnableToRead,
        {CONFIG_FILE, "\"animation.still_frame\": " + std::to_string(timeline.still_frame) +
                          " is not a frame of the " + std::to_string(timeline.frames) +
                          " the artworks have (they count from 0)"}));
  }
  return timeline;
}

Result<AnimationTimeline> PlanTimeline(const Config& config, const std::vector<Layer>& layers) {
  if (!config.Animation) return AnimationTimeline();
  const AnimationReading reading = AnimationReadingOf(config);
  LayerScratch scratch;
  std::vector<TimelineElement> elements;
  for (const Layer& layer : layers) {
    for (const Element& element : layer.Elements) {
      Result<std::optional<TimelineElement>> read =
          ReadTimelineElement(element.Path, reading, scratch);
      if (!read.ok()) return read.status();
      if (*read) elements.push_back(std::move(**read));
    }
  }
  Result<AnimationTimeline> timeline = SettleTimeline(*config.Animation, std::move(elements));
  if (!timeline.ok()) return timeline;
  // A video format that cannot take the canvas or the timeline is refused before anything
  // is drawn (a canvas of no pixels fails at its first artwork, as without animation).
  imaging::FrameStreamHeader header;
  const auto side = [](double size) {
    return std::isnan(size) || std::fabs(size) > UINT32_MAX
               ? 0u
               : static_cast<uint32_t>(std::fabs(size));
  };
  header.width = side(config.Artwork.Width);
  header.height = side(config.Artwork.Height);
  header.fps = timeline->fps;
  header.frames = timeline->frames;
  for (const std::string& name : config.Animation->Formats) {
    const AnimationFormat* format = FindAnimationFormat(name);
    if (format == nullptr || !format->video || header.width == 0 || header.height == 0) continue;
    if (Status usable = imaging::CheckVideo(*format->video, header); !usable.ok()) {
      return Status::Error(FormatMessage(
          kUnableToRead, {CONFIG_FILE, "\"animation.formats\": " + usable.message()}));
    }
  }
  return timeline;
}

Config WithTimeline(Config config, const AnimationTimeline& timeline) {
  if (config.Animation) config.Animation->Frames = timeline.frames;
  return config;
}

const OneOfOne* RunPlan::OneOfOneAt(int64_t sequence) const {
  const auto at = one_of_one_at.find(sequence);
  return at == one_of_one_at.end() ? nullptr : &one_of_ones.artworks[at->second];
}

Result<TraitRules> PlanRules(const Config& config, const std::vector<Layer>& layers) {
  if (config.Rules.empty() || FindUndrawableLayer(layers)) return TraitRules();
  Result<TraitRules> compiled = TraitRules::Compile(config.Rules, layers);
  if (!compiled.ok()) {
    return Status::Error(FormatMessage(kUnableToFollowRules, {compiled.message()}));
  }
  return compiled;
}

Result<Quotas> PlanQuotas(const Config& config, const std::vector<Layer>& layers) {
  if (config.Quotas.empty() || FindUndrawableLayer(layers)) return Quotas();
  Result<Quotas> compiled = Quotas::Compile(config.Quotas, config.Rules, layers);
  if (!compiled.ok()) {
    return Status::Error(FormatMessage(kUnableToMeetQuotas, {compiled.message()}));
  }
  return compiled;
}

Result<OneOfOnesToPlace> PlanOneOfOnes(const Config& config,
                                       const std::vector<std::string>& placed) {
  OneOfOnesToPlace left;
  if (!config.OneOfOnes) return left;
  left.settings = *config.OneOfOnes;
  Result<std::vector<OneOfOne>> read = ReadOneOfOnes(
      *config.OneOfOnes, CanvasSideOf(config.Artwork.Width), CanvasSideOf(config.Artwork.Height));
  if (!read.ok()) return read.status();
  const std::vector<uint64_t>& listed = config.OneOfOnes->Editions;
  // A list that does not match the folder is refused by the placement, as it stands.
  const bool paired = listed.size() == read->size();
  if (paired) left.settings.Editions.clear();
  for (size_t i = 0; i < read->size(); ++i) {
    OneOfOne& artwork = (*read)[i];
    if (std::find(placed.begin(), placed.end(), artwork.sha1) != placed.end()) continue;
    if (paired) left.settings.Editions.push_back(listed[i]);
    left.artworks.push_back(std::move(artwork));
  }
  return left;
}

Result<std::vector<uint64_t>> PlanEditions(const OneOfOnesToPlace& one_of_ones, uint64_t first,
                                           uint64_t count, RandomGenerator& random) {
  Result<std::vector<uint64_t>> editions =
      PlaceOneOfOnes(one_of_ones.settings, one_of_ones.artworks.size(), first, count, random);
  if (!editions.ok()) {
    return Status::Error(FormatMessage(kUnableToPlaceOneOfOnes, {editions.message()}));
  }
  return editions;
}

Result<RunPlan> PlanRun(const Config& config, const std::vector<Layer>& layers,
                        const PlanOptions& options, const AskCount& ask_count,
                        RandomGenerator& random) {
  RunPlan plan;
  plan.options = options;
  // Rules and quotas are settled against the catalogue before anything is asked or drawn.
  Result<TraitRules> rules = PlanRules(config, layers);
  if (!rules.ok()) return rules.status();
  plan.rules = std::move(*rules);
  Result<Quotas> quotas = PlanQuotas(config, layers);
  if (!quotas.ok()) return quotas.status();
  plan.quotas = std::move(*quotas);

  // Animated elements are read and their timeline settled before the count is asked.
  if (config.Animation) {
    Result<AnimationTimeline> timeline = PlanTimeline(config, layers);
    if (!timeline.ok()) return timeline.status();
    plan.timeline = std::move(*timeline);
  }

  plan.maximum_count = MaximumCount(layers);
  if (options.extend) {
    if (Status extended = PlanExtension(config, layers, plan); !extended.ok()) return extended;
  }
  // Hand-made artworks take editions of the run beside the drawn ones; they are read and
  // checked before the count is asked.
  Result<OneOfOnesToPlace> one_of_ones = PlanOneOfOnes(config, plan.existing.one_of_ones);
  if (!one_of_ones.ok()) return one_of_ones.status();
  plan.one_of_ones = std::move(*one_of_ones);
  if (Status offered = PlanMaximum(plan); !offered.ok()) return offered;

  Result<int64_t> given = ask_count(plan.maximum_count);
  if (!given.ok()) return given.status();
  if (Status counted = PlanCount(layers, *given, plan); !counted.ok()) return counted;
  if (Status placed = PlanPlacement(config, plan, random); !placed.ok()) return placed;
  plan.drawn = plan.count - static_cast<int64_t>(plan.one_of_ones.artworks.size());
  if (Status drawn = PlanDraw(plan, random); !drawn.ok()) return drawn;
  return plan;
}

Status RefuseWithGroups(const Config& config, bool extend) {
  if (config.Groups.empty()) return Status::Ok();
  std::string_view what;
  if (!config.Rules.empty()) {
    what = "\"rules\"";
  } else if (!config.Quotas.empty()) {
    what = "\"quotas\"";
  } else if (config.OneOfOnes) {
    what = "\"one_of_ones\"";
  } else if (extend) {
    what = "--continue";
  } else {
    return Status::Ok();
  }
  return Status::Error(FormatMessage(kUnableToDrawGroups, {FormatMessage(kNotWithGroups, {what})}));
}

Status CheckGroups(const std::vector<CatalogueGroup>& groups) {
  for (const CatalogueGroup& group : groups) {
    if (auto layer = FindUndrawableLayer(group.Traits)) return Undrawable(*layer);
  }
  for (const CatalogueGroup& group : groups) {
    const uint64_t identities = GroupIdentities(group);
    if (group.Count && *group.Count > identities) {
      return Status::Error(FormatMessage(
          kUnableToDrawGroups,
          {FormatMessage(kGroupBeyondCapacity, {group.Name, identities, *group.Count})}));
    }
  }
  return Status::Ok();
}

Result<RunPlan> PlanGroupedRun(const Config& config, const std::vector<CatalogueGroup>& groups,
                               const PlanOptions& options, const AskCount& ask_count) {
  if (Status refused = RefuseWithGroups(config, options.extend); !refused.ok()) return refused;
  RunPlan plan;
  plan.options = options;
  plan.groups = &groups;
  plan.form = DrawForm::kGrouped;
  // Animated elements of every group, parts included, on the artworks' one timeline.
  if (config.Animation) {
    std::vector<Layer> all;
    for (const CatalogueGroup& group : groups) {
      all.insert(all.end(), group.Layers.begin(), group.Layers.end());
    }
    Result<AnimationTimeline> timeline = PlanTimeline(config, all);
    if (!timeline.ok()) return timeline.status();
    plan.timeline = std::move(*timeline);
  }
  // The offer: every counted group's count and the element products of the others.
  uint64_t maximum = 0;
  for (const CatalogueGroup& group : groups) {
    const uint64_t share =
        group.Count ? *group.Count : static_cast<uint64_t>(MaximumCount(group.Traits));
    maximum = share > UINT64_MAX - maximum ? UINT64_MAX : maximum + share;
  }
  plan.maximum_count = static_cast<int64_t>(std::min<uint64_t>(maximum, INT64_MAX));
  Result<int64_t> given = ask_count(plan.maximum_count);
  if (!given.ok()) return given.status();
  int64_t count = *given;
  if (count > plan.maximum_count) {
    Console.Warning(kMaximumCount, {plan.maximum_count});
    Console.Loading(kDefaultingValue, {plan.maximum_count});
    count = plan.maximum_count;
  }
  if (count > 0) {
    if (Status drawable = CheckGroups(groups); !drawable.ok()) return drawable;
    const GroupRange range = GroupCountRange(groups);
    if (static_cast<uint64_t>(count) < range.least) {
      return Status::Error(FormatMessage(kUnableToDrawGroups,
                                         {FormatMessage(kBelowGroupCounts, {count, range.least})}));
    }
    if (static_cast<uint64_t>(count) > range.largest) {
      Console.Warning(kOnlyDifferentArtworks, {range.largest});
      Console.Loading(kDefaultingValue, {range.largest});
      count = static_cast<int64_t>(std::min<uint64_t>(range.largest, INT64_MAX));
    }
  }
  plan.count = count;
  plan.drawn = count;
  return plan;
}

Result<QuotaRange> PlanQuotaRange(const Quotas& quotas, uint64_t one_of_ones) {
  const uint64_t least = quotas.Least();
  const uint64_t largest = quotas.Largest();
  if (least > largest) {
    return Status::Error(
        FormatMessage(kUnableToMeetQuotas, {quotas.CheckCount(largest).message()}));
  }
  // Quotas of 0 on every element a layer can draw: no drawn artwork can meet them.
  if (largest == 0) {
    return Status::Error(FormatMessage(kUnableToMeetQuotas, {quotas.CheckCount(1).message()}));
  }
  auto plus = [one_of_ones](uint64_t count) {
    return count > UINT64_MAX - one_of_ones ? UINT64_MAX : count + one_of_ones;
  };
  return QuotaRange{plus(least), plus(largest)};
}

Status PlanQuotaCount(const Quotas& quotas, uint64_t count, uint64_t one_of_ones) {
  const uint64_t drawn = count > one_of_ones ? count - one_of_ones : 0;
  if (Status fits = quotas.CheckCount(drawn); !fits.ok()) {
    return Status::Error(FormatMessage(kUnableToMeetQuotas, {fits.message()}));
  }
  return Status::Ok();
}

std::vector<MissedQuota> FindMissedQuotas(const Config& config, const std::vector<Layer>& layers,
                                          const Collection& collection) {
  std::vector<MissedQuota> missed;
  // Quotas that cannot be resolved are refused as they stand, by check and by the run.
  Result<Quotas> quotas = PlanQuotas(config, layers);
  if (!quotas.ok()) return missed;
  for (const QuotaLayer& layer : quotas->Layers()) {
    const std::vector<Element>& elements = layers[layer.layer].Elements;
    for (const QuotaName& name : layer.names) {
      uint64_t held = 0;
      for (const CollectionArtwork& artwork : collection.artworks) {
        if (artwork.one_of_one || artwork.elements.size() != layers.size()) continue;
        held += elements[artwork.elements[layer.layer]].Name == name.name;
      }
      if (held != name.count) missed.push_back({layer.name, name.name, held, name.count});
    }
  }
  return missed;
}

std::string DescribeMissedQuota(const MissedQuota& missed) {
  return FormatMessage(kMissedQuota, {missed.held, missed.layer, missed.element, missed.quota});
}

Status SupplyDrawn(RunPlan& plan, const std::vector<Layer>& layers, Channel<DNA>& queue,
                   RandomGenerator& random) {
  switch (plan.form) {
    case DrawForm::kQuotaRun:
      for (DNA& dna : plan.quota_run) {
        if (!queue.Send(std::move(dna))) break;
      }
      queue.Close();
      return Status::Ok();
    case DrawForm::kRuledExtension: {
      // The collection's identities stay taken, so every draw has the law of a fresh run
      // once those identities are drawn.
      RuledSupply ruled(std::move(*plan.supply), plan.rules);
      return GenerateRuledDNAs(ruled, plan.drawn, queue, random);
    }
    case DrawForm::kExtension:
      GenerateDNAs(*plan.supply, plan.drawn, queue, random);
      return Status::Ok();
    case DrawForm::kPlain:
      GenerateDNAs(layers, plan.drawn, queue, random);
      return Status::Ok();
    case DrawForm::kRuled:
      return GenerateRuledDNAs(layers, plan.rules, plan.drawn, queue, random);
    case DrawForm::kGrouped:
      GenerateGroupedDNAs(*plan.groups, plan.drawn, queue, random);
      return Status::Ok();
  }
  return Status::Ok();
}

}  // namespace tessellor
