// The run: seeds the generator, reads the configuration and the layers, asks for the
// count, and moves every DNA from the producer thread through the writers.
#include <malloc.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <thread>

#include "base/channel.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "commands/commands.hpp"
#include "draw/dna.hpp"
#include "draw/quotas.hpp"
#include "draw/rules.hpp"
#include "draw/supply.hpp"
#include "run/continuation.hpp"
#include "run/pipeline.hpp"
#include "workspace/count_reader.hpp"
#include "workspace/one_of_ones.hpp"
#include "workspace/startup.hpp"

namespace tessellor::commands {
namespace {

constexpr const char* kSeedVariable = "TESSELLOR_SEED";

// A seed is plain decimal digits within the unsigned 64-bit range: no sign, no spaces, no
// base prefix, so one seed has one spelling.
std::optional<uint64_t> ParseSeed(std::string_view text) {
  uint64_t seed = 0;
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(text.data(), last, seed);
  if (text.empty() || error != std::errc() || end != last) return std::nullopt;
  return seed;
}

// The canvas side a configured size gives, as the writers truncate it.
uint64_t CanvasSideOf(double size) {
  if (!(std::fabs(size) < 4.0e18)) return 0;
  return static_cast<uint64_t>(std::fabs(std::trunc(size)));
}

// The one-of-ones still to place: every one of the folder, less those the collection
// being extended holds already (and the editions listed for them). Ends the process when
// the folder or a file is refused.
struct OneOfOnesLeft {
  std::vector<OneOfOne> artworks;
  OneOfOnesSettings settings;  // the editions listed for `artworks` alone
};
OneOfOnesLeft OneOfOnesToPlace(const Config& config, const std::vector<std::string>& placed) {
  OneOfOnesLeft left;
  if (!config.OneOfOnes) return left;
  left.settings = *config.OneOfOnes;
  Result<std::vector<OneOfOne>> read = ReadOneOfOnes(
      *config.OneOfOnes, CanvasSideOf(config.Artwork.Width), CanvasSideOf(config.Artwork.Height));
  if (!read.ok()) Console.Error("%v", {read.message()});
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

void PrintClosingLines() {
  SetBrightColour(Colour::kCyan);
  WriteStdout(kClosingBanner);
  RestoreStartupColours();
}

}  // namespace

void AddSeedOption(CLI::App& app, RunOptions& options) {
  app.add_option_function<std::string>(
         "--seed",
         [&options](const std::string& text) {
           options.seed = ParseSeed(text);
           if (!options.seed) {
             throw CLI::ValidationError("--seed",
                                        "\"" + text + "\" is not an unsigned 64-bit integer");
           }
         },
         "draw from a generator seeded with N instead of the clock")
      ->type_name("N");
}

void AddContinueFlag(CLI::App& app, RunOptions& options) {
  app.add_flag("--continue", options.extend,
               "extend the collection in the output folder: number after its highest edition "
               "and never repeat one of its artworks");
}

uint64_t MemoryOrEnd(const Result<uint64_t>& setting) {
  if (!setting.ok()) Console.Error("%v", {setting.message()});
  return *setting;
}

int Run(const RunOptions& options) {
  // The seed, when given, makes the whole run repeatable: the draw is the generator's only
  // user and rendering does not depend on timing. An empty variable counts as unset.
  std::optional<uint64_t> seed = options.seed;
  const char* seed_variable = std::getenv(kSeedVariable);
  if (!seed && seed_variable != nullptr && *seed_variable != '\0') {
    seed = ParseSeed(seed_variable);
    if (!seed) {
      Console.Warning(kSeedNotInteger, {kSeedVariable, seed_variable});
      return 2;
    }
  }

  // Canvases, pictures and file buffers are megabytes each and come and go with every
  // artwork. A fixed threshold keeps them in their own mappings, returned on release, so
  // peak memory does not creep up with the count as the allocator's heaps fragment.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  ProgramRandom().seed(
      seed ? *seed
           : static_cast<uint64_t>(
                 std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));

  InitResult init = Init();
  const Config& config = init.config;
  const std::vector<Layer>& layers = init.layers;

  // Rules are settled against the catalogue before anything is asked or drawn.
  TraitRules rules;
  if (!config.Rules.empty() && !FindUndrawableLayer(layers)) {
    Result<TraitRules> compiled = TraitRules::Compile(config.Rules, layers);
    if (!compiled.ok()) Console.Error(kUnableToFollowRules, {compiled.message()});
    rules = std::move(*compiled);
  }
  // Quotas are resolved and their capacities counted before anything is asked or drawn.
  Quotas quotas;
  if (!config.Quotas.empty() && !FindUndrawableLayer(layers)) {
    Result<Quotas> compiled = Quotas::Compile(config.Quotas, config.Rules, layers);
    if (!compiled.ok()) Console.Error(kUnableToMeetQuotas, {compiled.message()});
    quotas = std::move(*compiled);
  }

  // Extending a collection: the artworks already there are taken out of the supply before
  // anything is drawn, and the offer is what is left of the catalogue's identities.
  std::optional<Supply> supply;
  ExistingCollection existing;
  int64_t maximum_count = MaximumCount(layers);
  if (options.extend) {
    if (auto layer = FindUndrawableLayer(layers)) {
      Console.Error(kUnableToDraw, {*layer, kWeightsNotPositive});
    }
    supply.emplace(layers);
    Result<ExistingCollection> read = ReadExistingCollection(config, layers, *supply, rules);
    if (!read.ok()) Console.Error("%v", {read.message()});
    existing = *read;
    Console.Loading("continuing after edition %v (%v artworks found)",
                    {existing.highest_edition, existing.artworks});
    if (existing.breaking_rules > 0) Console.Warning(kKeptBreakingRules, {existing.breaking_rules});
    // Under rules what is left is the allowed identities not taken yet: the taken ones
    // that break every way of keeping the rules were never among them.
    const uint64_t remaining = rules.Empty()
                                   ? CountDistinctIdentities(layers) - supply->TakenCount()
                                   : rules.Capacity() - existing.allowed_identities;
    const auto numbers_left =
        static_cast<uint64_t>(INT64_MAX) - existing.highest_edition;  // editions stay in range
    maximum_count = static_cast<int64_t>(std::min(remaining, numbers_left));
    // The quotas count the whole collection: what it holds is owed no more.
    if (Status counted = quotas.CountExisting(existing.elements); !counted.ok()) {
      Console.Error(kUnableToMeetQuotas, {counted.message()});
    }
  }
  // The count offered is the most the quotas allow; when they allow none, the layer that
  // asks too much is named before anybody types a number.
  if (!quotas.Empty()) {
    if (quotas.Least() > quotas.Largest()) {
      Console.Error(kUnableToMeetQuotas, {quotas.CheckCount(quotas.Largest()).message()});
    }
    maximum_count =
        static_cast<int64_t>(std::min(static_cast<uint64_t>(maximum_count), quotas.Largest()));
  }
  // Hand-made artworks take editions of the run beside the drawn ones; they are read and
  // checked before the count is asked.
  const OneOfOnesLeft left = OneOfOnesToPlace(config, existing.one_of_ones);
  const std::vector<OneOfOne>& one_of_ones = left.artworks;
  const auto placed = static_cast<int64_t>(one_of_ones.size());
  if (placed > 0)
    maximum_count = maximum_count > INT64_MAX - placed ? INT64_MAX : maximum_count + placed;
  Channel<DNA> dna_queue;

  // The memory settings are read before the count is asked, so a bad one is reported
  // before anybody types a number.
  const uint64_t render_memory = MemoryOrEnd(RenderMemoryBudget());
  const uint64_t layer_memory = MemoryOrEnd(LayerMemoryBudget());

  WriteStdout(FormatMessage(kCountPrompt, {maximum_count}));
  CountReading reading = ReadCount(STDIN_FILENO);
  int64_t count = reading.value;
  if (count > maximum_count) {
    Console.Warning(kMaximumCount, {maximum_count});
    Console.Loading(kDefaultingValue, {maximum_count});
    count = maximum_count;
  }
  if (!reading.status.ok()) {
    Console.Error(kUnableToReadCount, {reading.status.message()});
  }

  // The draw needs positive weight sums, and the unique supply cannot give more DNAs than
  // there are different identities: settle both before anything is drawn.
  if (count > 0 && !options.extend) {
    if (auto layer = FindUndrawableLayer(layers)) {
      Console.Error(kUnableToDraw, {*layer, kWeightsNotPositive});
    }
    const uint64_t identities = rules.Empty() ? CountDistinctIdentities(layers) : rules.Capacity();
    const uint64_t offered = identities > UINT64_MAX - static_cast<uint64_t>(placed)
                                 ? UINT64_MAX
                                 : identities + static_cast<uint64_t>(placed);
    if (static_cast<uint64_t>(count) > offered) {
      Console.Warning(kOnlyDifferentArtworks, {offered});
      Console.Loading(kDefaultingValue, {offered});
      count = static_cast<int64_t>(std::min<uint64_t>(offered, INT64_MAX));
    }
  }
  // The editions of the one-of-ones, drawn before any DNA so a seed repeats them too.
  std::map<int64_t, const OneOfOne*> one_of_one_at;  // by sequence number
  if (config.OneOfOnes && (placed > 0 || !options.extend)) {
    Result<std::vector<uint64_t>> editions =
        PlaceOneOfOnes(left.settings, one_of_ones.size(), existing.highest_edition + 1,
                       static_cast<uint64_t>(count), ProgramRandom());
    if (!editions.ok()) Console.Error(kUnableToPlaceOneOfOnes, {editions.message()});
    for (size_t i = 0; i < one_of_ones.size(); ++i) {
      one_of_one_at.emplace(static_cast<int64_t>((*editions)[i] - 1), &one_of_ones[i]);
    }
  }
  const int64_t drawn = count - placed;

  // Under quotas every drawn artwork of the run is drawn before anything is written, so a
  // count they cannot meet ends here with nothing made. One-of-ones count for no quota.
  std::optional<std::vector<DNA>> drawn_run;
  if (count > 0 && !quotas.Empty()) {
    if (Status fits = quotas.CheckCount(static_cast<uint64_t>(drawn)); !fits.ok()) {
      Console.Error(kUnableToMeetQuotas, {fits.message()});
    }
  }
  if (drawn > 0 && !quotas.Empty()) {
    Result<std::vector<DNA>> run =
        quotas.DrawRun(static_cast<uint64_t>(drawn), existing.identities, ProgramRandom());
    if (!run.ok()) Console.Error(kUnableToMeetQuotas, {run.message()});
    drawn_run = std::move(*run);
  }

  WriteStdout("\n");
  SetBrightColour(Colour::kBlue);
  if (config.Gif.Export) TimestampedLine(kGifExportEnabled);
  if (config.Metadata.Export) TimestampedLine(kJsonExportEnabled);
  RestoreStartupColours();
  WriteStdout("\n");
  Console.Loading(kStartingEngine);
  WriteStdout("\n");

  // Under rules an extension's supply keeps the collection's identities taken, so every
  // draw has the law of a fresh run once those identities are drawn.
  std::optional<RuledSupply> ruled;
  if (supply && !rules.Empty() && !drawn_run) ruled.emplace(std::move(*supply), rules);

  Status supplied;
  std::thread producer(
      [&layers, &rules, count = drawn, &dna_queue, &supply, &ruled, &supplied, &drawn_run] {
        if (drawn_run) {
          for (DNA& dna : *drawn_run) {
            if (!dna_queue.Send(std::move(dna))) break;
          }
          dna_queue.Close();
        } else if (ruled) {
          supplied = GenerateRuledDNAs(*ruled, count, dna_queue, ProgramRandom());
        } else if (supply) {
          GenerateDNAs(*supply, count, dna_queue, ProgramRandom());
        } else if (rules.Empty()) {
          GenerateDNAs(layers, count, dna_queue);
        } else {
          supplied = GenerateRuledDNAs(layers, rules, count, dna_queue, ProgramRandom());
        }
      });

  // Artworks are rendered ahead, one per core, and committed in the order received. The
  // writers number an artwork by its sequence number plus one, so an extension starts at
  // the highest edition found.
  ArtworkPipeline pipeline(config, std::max(1u, std::thread::hardware_concurrency()), render_memory,
                           layer_memory);
  pipeline.Prefetch(PrefetchPaths(layers, drawn));
  const auto first_sequence = static_cast<int64_t>(existing.highest_edition);
  int64_t sequence = first_sequence;
  // One-of-ones go in at their editions, between the drawn artworks; the run ends with the
  // DNAs, short of the count when the supply stalls under rules.
  const Result<uint64_t> made =
      pipeline.Run(static_cast<uint64_t>(count), [&](ArtworkOrder& order) {
        order.index = sequence;
        if (auto at = one_of_one_at.find(sequence); at != one_of_one_at.end()) {
          order.one_of_one = at->second;
        } else if (std::optional<DNA> dna = dna_queue.Receive()) {
          order.dna = std::move(*dna);
        } else {
          return false;
        }
        ++sequence;
        return true;
      });
  // The error line is the run's last: the producer, perhaps waiting to hand over its next
  // DNA, ends with the process.
  if (!made.ok()) Console.Error("%v", {made.message()});
  producer.join();
  if (!supplied.ok()) {
    Console.Error(kUnableToFollowRules, {supplied.message()});
  }

  WriteStdout("\n");
  Console.Success(kArtworksGenerated, {static_cast<int64_t>(*made)});
  PrintClosingLines();
  return 0;
}

}  // namespace tessellor::commands
