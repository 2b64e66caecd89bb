// The run: seeds the generator, reads the configuration and the layers, asks for the
// count, and moves every DNA from the producer thread through the writers.
#include <malloc.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "base/channel.hpp"
#include "base/folder_lock.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "base/progress.hpp"
#include "base/seed.hpp"
#include "commands/commands.hpp"
#include "commands/startup.hpp"
#include "draw/dna.hpp"
#include "run/pipeline.hpp"
#include "run/plan.hpp"
#include "workspace/count_reader.hpp"

namespace tessellor::commands {
namespace {

constexpr const char* kSeedVariable = "TESSELLOR_SEED";
constexpr const char* kCountVariable = "TESSELLOR_COUNT";
constexpr const char* kProgressVariable = "TESSELLOR_PROGRESS";
constexpr std::string_view kCountNotInteger =
    "%v: \"%v\" is not an artworks count: %v (try --help)";

// The count given on the command line (--count, else TESSELLOR_COUNT; empty counts as
// unset), read by the reader of the prompt so it means what typing it there would: one
// integer and nothing after it but white space. Absent when neither is given; a bad one is
// warned about and false returned.
bool GivenCount(const RunOptions& options, std::optional<int64_t>& count) {
  std::string source = "--count";
  std::optional<std::string> text = options.count;
  const char* variable = std::getenv(kCountVariable);
  if (!text && variable != nullptr && *variable != '\0') {
    text = variable;
    source = kCountVariable;
  }
  if (!text) return true;
  std::istringstream in(*text);
  const CountReading reading = ReadCount(in);
  std::string reason = reading.status.ok() ? "" : reading.status.message();
  if (reading.status.ok()) {
    in >> std::ws;
    if (in.peek() != std::char_traits<char>::eof()) reason = "more than one number";
  }
  if (!reason.empty()) {
    Console.Warning(kCountNotInteger, {source, *text, reason});
    return false;
  }
  count = reading.value;
  return true;
}

bool ProgressWanted(const RunOptions& options) {
  const char* variable = std::getenv(kProgressVariable);
  return options.progress || (variable != nullptr && std::string_view(variable) == "1");
}

// Seeds the program's generator with the seed given (--seed, else TESSELLOR_SEED) or the
// clock. The seed, when given, makes the whole run repeatable: the draw is the generator's
// only user and rendering does not depend on timing. An empty variable counts as unset; a
// bad one is warned about and false returned.
bool SeedProgramRandom(const RunOptions& options) {
  std::optional<uint64_t> seed = options.seed;
  const char* seed_variable = std::getenv(kSeedVariable);
  if (!seed && seed_variable != nullptr && *seed_variable != '\0') {
    seed = ParseSeed(seed_variable);
    if (!seed) {
      Console.Warning(kSeedNotInteger, {kSeedVariable, seed_variable});
      return false;
    }
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  ProgramRandom().seed(
      seed ? *seed
           : static_cast<uint64_t>(
                 std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  return true;
}

// The exports switched on, and the engine starting.
void PrintStartLines(const Config& config) {
  WriteStdout("\n");
  SetBrightColour(Colour::kBlue);
  if (config.Gif.Export) TimestampedLine(kGifExportEnabled);
  if (config.Metadata.Export) TimestampedLine(kJsonExportEnabled);
  RestoreStartupColours();
  WriteStdout("\n");
  Console.Loading(kStartingEngine);
  WriteStdout("\n");
}

void PrintClosingLines() {
  SetBrightColour(Colour::kCyan);
  WriteStdout(kClosingBanner);
  RestoreStartupColours();
}

}  // namespace

void AddSeedOption(CLI::App& app, RunOptions& options) {
  AddSeedOption(app, options.seed, "draw from a generator seeded with N instead of the clock");
}

void AddCountAndProgressOptions(CLI::App& app, RunOptions& options) {
  app.add_option("--count", options.count,
                 "answer the count prompt with N, read as typed there (also TESSELLOR_COUNT)")
      ->type_name("N");
  app.add_flag("--progress", options.progress,
               "one line of progress beneath the run's lines on a terminal (also "
               "TESSELLOR_PROGRESS=1)");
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
  if (!SeedProgramRandom(options)) return 2;
  std::optional<int64_t> given_count;
  if (!GivenCount(options, given_count)) return 2;
  // Canvases, pictures and file buffers are megabytes each and come and go with every
  // artwork. A fixed threshold keeps them in their own mappings, returned on release, so
  // peak memory does not creep up with the count as the allocator's heaps fragment.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  const StartedRun init = StartRun();
  const std::vector<Layer>& layers = init.layers;
  // The memory settings are read before the count is asked, so a bad one is reported
  // before anybody types a number.
  uint64_t render_memory = 0;
  uint64_t layer_memory = 0;
  // The output folder is locked before an extension reads it, else once the count is in.
  FolderLock lock;
  if (options.extend) lock = LockFolderOrEnd(init.config.OutputDirectory, LockMode::kExclusive);
  const AskCount ask_count = [&](int64_t maximum) -> Result<int64_t> {
    render_memory = MemoryOrEnd(RenderMemoryBudget());
    layer_memory = MemoryOrEnd(LayerMemoryBudget());
    WriteStdout(FormatMessage(kCountPrompt, {maximum}));
    CountReading reading;
    if (given_count) {
      reading.value = *given_count;
    } else {
      reading = ReadCount(STDIN_FILENO);
    }
    if (!reading.status.ok()) {
      return Status::Error(FormatMessage(kUnableToReadCount, {reading.status.message()}));
    }
    if (!lock.held()) {
      lock = LockFolderOrEnd(init.config.OutputDirectory, LockMode::kExclusive);
    }
    return reading.value;
  };
  Result<RunPlan> planned =
      init.groups.empty()
          ? PlanRun(init.config, layers, PlanOptions{options.extend}, ask_count, ProgramRandom())
          : PlanGroupedRun(init.config, init.groups, PlanOptions{options.extend}, ask_count);
  if (!planned.ok()) Console.Error("%v", {planned.message()});
  RunPlan& plan = *planned;
  PrintStartLines(init.config);

  Channel<DNA> dna_queue;
  Status supplied;
  std::thread producer([&] { supplied = SupplyDrawn(plan, layers, dna_queue, ProgramRandom()); });
  // Artworks are rendered ahead, one per core, and committed in the order received. The
  // writers number an artwork by its sequence number plus one, so an extension starts at
  // the highest edition found.
  ArtworkPipeline pipeline(plan.timeline ? WithTimeline(init.config, *plan.timeline) : init.config,
                           std::max(1u, std::thread::hardware_concurrency()), render_memory,
                           layer_memory);
  if (init.groups.empty()) {
    pipeline.Prefetch(PrefetchPaths(layers, plan.drawn));
  } else {
    // The groups' traits as one list: each artwork draws from one group only, so this
    // decodes ahead more than a run of one list would, within the same memory.
    std::vector<Layer> traits;
    for (const CatalogueGroup& group : init.groups) {
      traits.insert(traits.end(), group.Traits.begin(), group.Traits.end());
    }
    pipeline.Prefetch(PrefetchPaths(traits, plan.drawn));
  }
  int64_t sequence = plan.FirstSequence();
  const auto total = static_cast<uint64_t>(plan.count);
  ProgressLine progress("artworks", ProgressTarget::kStatusLine, ProgressWanted(options));
  progress.Show(0, total);
  // One-of-ones go in at their editions, between the drawn artworks; the run ends with the
  // DNAs, short of the count when the supply stalls under rules.
  const Result<uint64_t> made = pipeline.Run(
      static_cast<uint64_t>(plan.count),
      [&](ArtworkOrder& order) {
        order.index = sequence;
        if (const OneOfOne* one_of_one = plan.OneOfOneAt(sequence)) {
          order.one_of_one = one_of_one;
        } else if (std::optional<DNA> dna = dna_queue.Receive()) {
          order.dna = std::move(*dna);
        } else {
          return false;
        }
        ++sequence;
        return true;
      },
      [&](uint64_t done) { progress.Show(done, total); });
  progress.Show(total, total);
  // The error line is the run's last: the producer, perhaps waiting to hand over its next
  // DNA, ends with the process.
  if (!made.ok()) Console.Error("%v", {made.message()});
  producer.join();
  if (!supplied.ok()) Console.Error(kUnableToFollowRules, {supplied.message()});

  WriteStdout("\n");
  Console.Success(kArtworksGenerated, {static_cast<int64_t>(*made)});
  PrintClosingLines();
  return 0;
}

}  // namespace tessellor::commands
