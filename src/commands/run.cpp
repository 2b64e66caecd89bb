// The run: seeds the generator, reads the configuration and the layers, asks for the
// count, and moves every DNA from the producer thread through the writers.
#include <malloc.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "base/channel.hpp"
#include "base/folder_lock.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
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
  Result<RunPlan> planned = PlanRun(
      init.config, layers, PlanOptions{options.extend},
      [&](int64_t maximum) -> Result<int64_t> {
        render_memory = MemoryOrEnd(RenderMemoryBudget());
        layer_memory = MemoryOrEnd(LayerMemoryBudget());
        WriteStdout(FormatMessage(kCountPrompt, {maximum}));
        CountReading reading = ReadCount(STDIN_FILENO);
        if (!reading.status.ok()) {
          return Status::Error(FormatMessage(kUnableToReadCount, {reading.status.message()}));
        }
        if (!lock.held()) {
          lock = LockFolderOrEnd(init.config.OutputDirectory, LockMode::kExclusive);
        }
        return reading.value;
      },
      ProgramRandom());
  if (!planned.ok()) Console.Error("%v", {planned.message()});
  RunPlan& plan = *planned;
  PrintStartLines(init.config);

  Channel<DNA> dna_queue;
  Status supplied;
  std::thread producer([&] { supplied = SupplyDrawn(plan, layers, dna_queue, ProgramRandom()); });
  // Artworks are rendered ahead, one per core, and committed in the order received. The
  // writers number an artwork by its sequence number plus one, so an extension starts at
  // the highest edition found.
  ArtworkPipeline pipeline(init.config, std::max(1u, std::thread::hardware_concurrency()),
                           render_memory, layer_memory);
  pipeline.Prefetch(PrefetchPaths(layers, plan.drawn));
  int64_t sequence = plan.FirstSequence();
  // One-of-ones go in at their editions, between the drawn artworks; the run ends with the
  // DNAs, short of the count when the supply stalls under rules.
  const Result<uint64_t> made =
      pipeline.Run(static_cast<uint64_t>(plan.count), [&](ArtworkOrder& order) {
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
      });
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
