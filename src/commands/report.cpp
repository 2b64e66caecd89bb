// `tessellor report`: reads the workspace as the run does and the collection's documents,
// and writes figures, thumbnails, a contact sheet and a page under <output>/report/.
#include "report/report.hpp"

#include <CLI/CLI.hpp>
#include <thread>

#include "base/constants.hpp"
#include "base/folder_lock.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "base/progress.hpp"
#include "commands/commands.hpp"
#include "commands/startup.hpp"
#include "report/artworks.hpp"
#include "report/rarity.hpp"
#include "report/thumbnails.hpp"
#include "run/plan.hpp"
#include "workspace/catalogue.hpp"
#include "workspace/config.hpp"

namespace tessellor::commands {
namespace {

// Help text for the parser. It names each file and column of the report, so it has to be kept in
// step with what WriteReport produces.
constexpr const char* kDescription =
    "Reports on the collection in the output folder, after a run with metadata export on\n"
    "(\"Metadata.export\": true in config.json).\n"
    "\n"
    "Reads ./config.json and the layers as the run does (the configured weights give each\n"
    "value's odds), and every document in <output>/json/ with the still it describes in\n"
    "<output>/images/. Writes only <output>/report/ (each file aside, then renamed):\n"
    "  traits.csv    per trait type and value: count, share of the collection, configured\n"
    "                odds and the difference, odds under the trait rules, and the mean\n"
    "                count and 99% band of simulated runs of this many artworks, with a flag\n"
    "                when the count is outside it (also named on the last line); with\n"
    "                \"quotas\", the exact count each quota'd value asks for (a collection\n"
    "                that misses one is warned about)\n"
    "  rarity.csv    per artwork: edition, name, trait values, rarity score and rank,\n"
    "                information content (bits) and rank\n"
    "  preview.png   contact sheet of the first artworks\n"
    "  thumbs/       one thumbnail per artwork\n"
    "  index.html    summary, charts, ranking and gallery; works offline\n";

// Status 1 covers every way RunReport can end through Console.Error; counts outside the band and
// missed quotas are only messages and still give 0.
constexpr const char* kFooter =
    "Exit status: 0 report written; 1 nothing to report (no documents, a document that does\n"
    "not parse or does not match the layers), a file that cannot be read or written, or a\n"
    "report/ or report/thumbs/ that is a symbolic link or not a folder; 2 bad arguments.\n"
    "\n"
    "Example:\n"
    "  cd examples/workspace && tessellor report --preview 36 --thumb 96\n";

constexpr std::string_view kReportWritten = "report written to %v";
// The second value brings its noun along ("1 trait", "3 traits"), so the text after it has to fit
// both.
constexpr std::string_view kReportWrittenOutsideBand =
    "report written to %v; %v outside the counts 99% of runs of %v artworks give (a "
    "damaged or mixed collection, or a fault?): %v";
// Used instead of the band message when the layers and rules allow fewer different artworks than
// the collection holds; the last value is that smaller number.
constexpr std::string_view kReportWrittenNoBand =
    "report written to %v; no expected counts: the collection holds %v artworks, but the layers "
    "and rules allow only %v different ones (rules added since it was made?)";
// Traits named on the success line at most.
constexpr size_t kOutsideBandNamed = 5;

// Reads the layers, locks the output folder, reads the documents, writes the report and then picks
// one closing line. Each failed step ends the process in Console.Error, so the results below it
// are used without another test.
int RunReport(const report::ReportOptions& options) {
  const Config config = ReadConfig();
  std::vector<Layer> layers;
  std::vector<CatalogueGroup> groups;
  // A copy, because whether the report is grouped is known only once the config is read, and the
  // parsed options are const.
  report::ReportOptions chosen = options;
  if (config.Groups.empty()) {
    layers = ReadLayers(config);
  } else {
    // Asked before the groups are read, so a config that does not go with groups ends here with
    // its own message and not with a later error about layers.
    if (Status refused = RefuseWithGroups(config); !refused.ok()) {
      Console.Error("%v", {refused.message()});
    }
    // From here on `layers` holds trait types in both cases, so WriteReport is called the same way
    // with or without groups. `groups` is still needed to read the artworks, and its being empty
    // marks the plain case.
    groups = ReadGroups(config);
    // The group and every trait of the groups, as one list of trait types.
    layers = report::GroupedTraitTypes(groups);
    chosen.grouped = true;
  }
  // Shared, since the collection itself is only read here. It keeps out commands that hold the
  // folder exclusively while they replace files, and lasts until the function returns, so the
  // documents and pictures stay as they were read.
  const FolderLock lock = LockFolderOrEnd(config.OutputDirectory, LockMode::kShared);

  Result<std::vector<report::ArtworkRecord>> artworks =
      groups.empty() ? report::ReadArtworks(config, layers)
                     : report::ReadArtworks(config, groups, layers);
  if (!artworks.ok()) Console.Error("%v", {artworks.message()});
  // No documents is not a failure of ReadArtworks, so it is caught here. The two messages differ
  // in the remedy: with metadata export off, another run alone would again write none.
  if (artworks->empty()) {
    if (!config.Metadata.Export) {
      Console.Error(
          "nothing to report: no documents in %vjson/ because metadata export is off; set "
          "\"Metadata.export\": true in config.json and run again",
          {config.OutputDirectory});
    }
    Console.Error("nothing to report: no documents in %vjson/; run tessellor first",
                  {config.OutputDirectory});
  }

  Console.Loading("reporting on %v artworks", {artworks->size()});
  ProgressLine line("thumbnails");
  // The progress callback holds `line` by reference, which is fine because WriteReport is done
  // with it before this function returns. The last argument is the number of threads, at least 1
  // even when the system gives 0.
  const Result<report::ReportSummary> written = report::WriteReport(
      config, layers, *artworks, chosen,
      [&line](size_t done, size_t total) { line.Show(done, total); },
      std::max(1u, std::thread::hardware_concurrency()));
  if (!written.ok()) Console.Error("%v", {written.message()});
  // The report is already written at this point; a missed quota is pointed out but does not change
  // the exit status.
  for (const report::MissedQuota& missed : written->missed_quotas) {
    Console.Warning(kMissedQuota, {missed.count, missed.type, missed.value, missed.quota});
  }
  const std::vector<std::string>& outside = written->outside_band;
  // Tested before the band: when there are no expected counts, an empty `outside` would say
  // nothing, and the plain success line would wrongly suggest that all counts are as expected.
  if (written->allowed_fewer) {
    Console.Success(kReportWrittenNoBand,
                    {report::ReportDirectory(config), artworks->size(), *written->allowed_fewer});
  } else if (outside.empty()) {
    Console.Success(kReportWritten, {report::ReportDirectory(config)});
  } else {
    // The first few by name; traits.csv and the page flag them all.
    std::string named;
    // Stops at the end of the list or after kOutsideBandNamed names, whichever comes first. Seven
    // traits give five names joined by "; " and then "; and 2 more".
    for (size_t i = 0; i < outside.size() && i < kOutsideBandNamed; ++i) {
      named += (i == 0 ? "" : "; ") + outside[i];
    }
    if (outside.size() > kOutsideBandNamed) {
      named += "; and " + std::to_string(outside.size() - kOutsideBandNamed) + " more";
    }
    Console.Success(kReportWrittenOutsideBand,
                    {report::ReportDirectory(config),
                     std::to_string(outside.size()) + (outside.size() == 1 ? " trait" : " traits"),
                     artworks->size(), named});
  }
  return 0;
}

}  // namespace

// Sets up the options and returns the parser with the action. The options are shared between the
// parser, the check below and the action, all of which use them after this function has returned.
Command AddReportCommand(CLI::App& app) {
  auto options = std::make_shared<report::ReportOptions>();
  CLI::App* parser = app.add_subcommand("report", "rarity, ranks, contact sheet and a page");
  parser->description(kDescription);
  parser->footer(kFooter);
  // Both ends of the range are accepted; a value outside it is refused while parsing, before any
  // file is read.
  parser->add_option("--preview", options->preview, "artworks on the contact sheet (default 100)")
      ->check(CLI::Range(size_t{1}, size_t{100000}));
  parser->add_option("--thumb", options->thumb, "thumbnail size in pixels (default 128)")
      ->check(CLI::Range(uint32_t{16}, uint32_t{1024}));
  // Runs after both options are parsed, since only together do they give the size of the sheet.
  // Each can be within its own range and still be far too much: 100000 thumbnails of 1024 x 1024
  // come to more than 104 billion pixels.
  parser->callback([options] {
    if (report::SheetPixels(options->preview, options->thumb) > MAX_CANVAS_PIXELS) {
      // Thrown as a CLI11 parse error, so it is handled like any other bad argument and the report
      // is never started.
      throw CLI::ValidationError("--preview " + std::to_string(options->preview) +
                                 " with --thumb " + std::to_string(options->thumb) +
                                 " makes a contact sheet beyond " +
                                 std::to_string(MAX_CANVAS_PIXELS) + " pixels");
    }
  });
  return {parser, [options] { return RunReport(*options); }};
}

}  // namespace tessellor::commands
