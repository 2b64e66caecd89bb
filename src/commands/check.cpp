// `tessellor check`: the workspace check on the command line, with its progress line.
#include "check/check.hpp"

#include <CLI/CLI.hpp>
#include <memory>

#include "base/logger.hpp"
#include "base/progress.hpp"
#include "commands/commands.hpp"

namespace tessellor::commands {
namespace {

// Registers the check sub-command and turns its outcome into an exit status. AddCheckCommand binds
// the command-line options to shared state and returns a closure; once parsing has filled that
// state, the closure hands it to CheckWorkspace, feeds decoding progress to a progress line and
// prints the report as text or JSON. The checking itself happens in CheckWorkspace; only the
// wiring and the help wording live here.
constexpr const char* kDescription =
    "Reads ./config.json and the layers exactly as a run would, decodes every element file,\n"
    "and tells at once everything that would make a run fail or go other than meant:\n"
    "keys a run ignores, the warnings it would print, layers it cannot list or draws\n"
    "invisible, elements never drawn, shared names, files that do not decode, hidden\n"
    "files, pictures not the canvas size, the collection already in the output folder\n"
    "(read as report, export and --continue read it: missing or damaged files, documents\n"
    "that do not fit the layers, artworks held twice, and what a run of --count N would\n"
    "replace, and artworks that break a trait rule), the count and odds a run would offer,\n"
    "how each trait rule moves the odds, and what export would refuse in the publishing\n"
    "settings (names, symbol, fee, creators, addresses, placeholders, the base URI).\n"
    "Writes nothing, anywhere.";

constexpr const char* kFooter =
    "Output: errors (a run would fail), warnings (a run would succeed, probably not as\n"
    "meant) and facts, on standard output; with --json the same as one JSON document.\n"
    "A progress line shows while decoding when standard output is a terminal.\n"
    "\n"
    "Exit status: 0 no error, 1 a run would fail, 2 bad arguments.\n"
    "\n"
    "Example:\n"
    "  cd my-collection && tessellor check\n";

constexpr const char* kJsonHelp = "print the report as one JSON document";
constexpr const char* kCountHelp =
    "say what a run of N artworks would do to the collection already in the output folder";
constexpr const char* kExportHelp =
    "the export the workspace is meant for: what it would refuse in the settings is an error "
    "(without it, what either export would refuse is a warning)";
constexpr const char* kProgress = "decoding element files";

}  // namespace

Command AddCheckCommand(CLI::App& app) {
  // Both objects are shared because they must outlive this function: the parser writes through
  // references to them, and the closure reads them later, after parsing.
  auto json = std::make_shared<bool>(false);
  auto options = std::make_shared<CheckOptions>();
  CLI::App* parser = app.add_subcommand("check", kDescription);
  parser->footer(kFooter);
  parser->add_flag("--json", *json, kJsonHelp);
  // Zero, and anything above the largest signed 64-bit value, is refused while parsing, so
  // CheckWorkspace sees a count only within that range.
  parser->add_option("--count", options->count, kCountHelp)
      ->check(CLI::Range(uint64_t{1}, uint64_t{INT64_MAX}));
  parser->add_option("--export", options->export_standard, kExportHelp)
      ->check(CLI::IsMember({"erc721", "metaplex"}))
      ->type_name("erc721|metaplex");
  return {
      parser, [json, options] {
        ProgressLine line(kProgress);
        // The callback borrows `line`, so the progress line has to be declared before this call
        // and outlive it.
        CheckReport report = CheckWorkspace(
            *options, [&line](size_t done, size_t total) { line.Show(done, total); });
        WriteStdout(*json ? FormatReportJson(report) : FormatReportText(report, ColoursEnabled()));
        // Warnings alone still give 0; a single error in the report gives 1.
        return report.HasErrors() ? 1 : 0;
      }};
}

}  // namespace tessellor::commands
