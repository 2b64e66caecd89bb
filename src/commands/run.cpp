// The run: seeds the generator, reads the configuration and the layers, asks for the
// count, and moves every DNA from the producer thread through the writers.
#include <malloc.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "base/logger.hpp"
#include "base/messages.hpp"
#include "base/queue.hpp"
#include "commands/commands.hpp"
#include "draw/dna.hpp"
#include "draw/quotas.hpp"
#include "draw/rules.hpp"
#include "draw/supply.hpp"
#include "run/continuation.hpp"
#include "run/pipeline.hpp"
#include "workspace/count_reader.hpp"
#include "workspace/init.hpp"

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
  // An extension takes the identities already there out of the plain supply; the ruled
  // supply cannot take them yet, so the two are not combined.
  if (options.extend && !rules.Empty()) {
    Console.Error(kUnableToFollowRules,
                  {"--continue does not take trait rules yet; remove \"rules\" or run without it"});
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
    Result<ExistingCollection> read = ReadExistingCollection(config, layers, *supply);
    if (!read.ok()) Console.Error("%v", {read.message()});
    existing = *read;
    Console.Loading("continuing after edition %v (%v artworks found)",
                    {existing.highest_edition, existing.artworks});
    const uint64_t remaining = CountDistinctIdentities(layers) - supply->TakenCount();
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
    if (static_cast<uint64_t>(count) > identities) {
      Console.Warning(kOnlyDifferentArtworks, {identities});
      Console.Loading(kDefaultingValue, {identities});
      count = static_cast<int64_t>(identities);
    }
  }

  // Under quotas every artwork of the run is drawn before anything is written, so a count
  // they cannot meet ends here with nothing made.
  std::optional<std::vector<DNA>> drawn;
  if (count > 0 && !quotas.Empty()) {
    if (Status fits = quotas.CheckCount(static_cast<uint64_t>(count)); !fits.ok()) {
      Console.Error(kUnableToMeetQuotas, {fits.message()});
    }
    Result<std::vector<DNA>> run =
        quotas.DrawRun(static_cast<uint64_t>(count), existing.identities, ProgramRandom());
    if (!run.ok()) Console.Error(kUnableToMeetQuotas, {run.message()});
    drawn = std::move(*run);
  }

  WriteStdout("\n");
  SetBrightColour(Colour::kBlue);
  if (config.Gif.Export) TimestampedLine(kGifExportEnabled);
  if (config.Metadata.Export) TimestampedLine(kJsonExportEnabled);
  RestoreStartupColours();
  WriteStdout("\n");
  Console.Loading(kStartingEngine);
  WriteStdout("\n");

  Status supplied;
  std::thread producer([&layers, &rules, count, &dna_queue, &supply, &supplied, &drawn] {
    if (drawn) {
      for (DNA& dna : *drawn) {
        if (!dna_queue.Send(std::move(dna))) break;
      }
      dna_queue.Close();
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
  pipeline.Prefetch(PrefetchPaths(layers, count));
  const auto first_sequence = static_cast<int64_t>(existing.highest_edition);
  int64_t sequence = first_sequence;
  while (std::optional<DNA> dna = dna_queue.Receive()) {
    pipeline.Submit(std::move(*dna), sequence);
    ++sequence;
  }
  pipeline.Finish();
  producer.join();
  if (!supplied.ok()) {
    Console.Error(kUnableToFollowRules, {supplied.message()});
  }

  WriteStdout("\n");
  Console.Success(kArtworksGenerated, {sequence - first_sequence});
  PrintClosingLines();
  return 0;
}

}  // namespace tessellor::commands
