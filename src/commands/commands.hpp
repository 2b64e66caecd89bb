// The program's commands. The run (no command named) is the one the program has always
// had; the others sit beside it, each in its own file, and share its configuration
// reading and catalogue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/status.hpp"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tessellor::commands {

// A command added to the parser: `parser` is its sub-command, `run` does its work once
// the arguments are parsed and returns the exit status.
struct Command {
  CLI::App* parser = nullptr;
  std::function<int()> run;
};

// Options of the run itself (the program with no command).
struct RunOptions {
  // Draw from a generator seeded with this instead of the clock (--seed N); when absent,
  // TESSELLOR_SEED is consulted by the run.
  std::optional<uint64_t> seed;
  // Extend the collection in the output folder instead of starting it again (--continue).
  bool extend = false;
  // The answer to the count prompt (--count N), read by the count reader; when absent,
  // TESSELLOR_COUNT is consulted, then standard input.
  std::optional<std::string> count;
  // A progress line beneath the run's lines on standard error, when that is a terminal
  // (--progress, or TESSELLOR_PROGRESS=1).
  bool progress = false;
};

// Adds --seed N to `app`, read by ParseSeed into `seed`; a value that is not an unsigned
// 64-bit decimal integer is a parse error (exit status 2).
CLI::Option* AddSeedOption(CLI::App& app, std::optional<uint64_t>& seed,
                           const std::string& description);
// The run's --seed N, into `options.seed`.
void AddSeedOption(CLI::App& app, RunOptions& options);

// Adds --continue to the top-level parser.
void AddContinueFlag(CLI::App& app, RunOptions& options);

// Adds --count N and --progress to the top-level parser.
void AddCountAndProgressOptions(CLI::App& app, RunOptions& options);

// `tessellor check [--json]`: tells every problem of the workspace, writing nothing.
// Exits 0 when a run would not fail, 1 when it would.
Command AddCheckCommand(CLI::App& app);

// A memory setting's bytes (RenderMemoryBudget, LayerMemoryBudget); a bad setting ends the
// process with its Error line, as the run does before asking for the count.
uint64_t MemoryOrEnd(const Result<uint64_t>& setting);

// The run: reads the configuration and the layers, asks for the count and writes every
// artwork. Failures end the process through Console.Error; returns 0 when done.
int Run(const RunOptions& options);

// `tessellor export`: a ready-to-upload copy of the collection in the output folder.
Command AddExportCommand(CLI::App& app);

// `tessellor init [DIR] [--sample]`: a starting workspace (config.json and layer folders, or
// the sample creatures); never overwrites.
Command AddInitCommand(CLI::App& app);

// `report`: figures, thumbnails and a page about the collection, under <output>/report/.
Command AddReportCommand(CLI::App& app);

// `rerender [--edition LIST | --all]`: redraws the pictures of changed or named artworks.
Command AddRerenderCommand(CLI::App& app);

// `reroll LIST [--seed N]`: replaces the listed editions with new unique artworks.
Command AddRerollCommand(CLI::App& app);

// `studio [--port N] [--open] [--listen ADDR]`: a local page to shape the workspace and
// preview artworks, served until SIGINT or SIGTERM.
Command AddStudioCommand(CLI::App& app);

}  // namespace tessellor::commands
