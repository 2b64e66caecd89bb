// `tessellor report`: reads the workspace as the run does and the collection's documents,
// and writes figures, thumbnails, a contact sheet and a page under <output>/report/.
#include "report/report.hpp"

#include <CLI/CLI.hpp>
#include <thread>

#include "base/constants.hpp"
#include "base/logger.hpp"
#include "base/progress.hpp"
#include "commands/commands.hpp"
#include "report/collection.hpp"
#include "report/rarity.hpp"
#include "report/thumbnails.hpp"
#include "workspace/catalogue.hpp"
#include "workspace/config.hpp"

namespace tessellor::commands {
namespace {

constexpr const char* kDescription =
    "Reports on the collection in the output folder, after a run with metadata export on\n"
    "(\"Metadata.export\": true in config.json).\n"
    "\n"
    "Reads ./config.json and the layers as the run does (the configured weights give each\n"
    "value's odds), and every document in <output>/json/ with the still it describes in\n"
    "<output>/images/. Writes only <output>/report/ (each file aside, then renamed):\n"
    "  traits.csv    per trait type and value: count, share of the collection, configured\n"
    "                odds and the difference; with \"quotas\", the exact count each quota'd\n"
    "                value asks for (a collection that misses one is warned about)\n"
    "  rarity.csv    per artwork: edition, name, trait values, rarity score and rank,\n"
    "                information content (bits) and rank\n"
    "  preview.png   contact sheet of the first artworks\n"
    "  thumbs/       one thumbnail per artwork\n"
    "  index.html    summary, charts, ranking and gallery; works offline\n";

constexpr const char* kMissedQuota =
    "the collection holds %v artworks with %v \"%v\", not the %v its quota asks for";

constexpr const char* kFooter =
    "Exit status: 0 report written; 1 nothing to report (no documents, a document that does\n"
    "not parse or does not match the layers), a file that cannot be read or written, or a\n"
    "report/ or report/thumbs/ that is a symbolic link or not a folder; 2 bad arguments.\n"
    "\n"
    "Example:\n"
    "  cd examples/workspace && tessellor report --preview 36 --thumb 96\n";

int RunReport(const report::ReportOptions& options) {
  const Config config = ReadConfig();
  const std::vector<Layer> layers = ReadLayers(config);

  Result<std::vector<report::ArtworkRecord>> artworks = report::ReadArtworks(config, layers);
  if (!artworks.ok()) Console.Error("%v", {artworks.message()});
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
  const Status written = report::WriteReport(
      config, layers, *artworks, options,
      [&line](size_t done, size_t total) { line.Show(done, total); },
      std::max(1u, std::thread::hardware_concurrency()));
  if (!written.ok()) Console.Error("%v", {written.message()});
  if (!config.Quotas.empty()) {
    report::CollectionFigures figures = report::ComputeFigures(layers, *artworks);
    report::ApplyQuotas(figures, config.Quotas);
    for (const report::TraitFigures& trait : figures.traits) {
      for (const report::ValueFigures& value : trait.values) {
        if (value.MissesQuota()) {
          Console.Warning(kMissedQuota, {value.count, trait.type, value.value, *value.quota});
        }
      }
    }
  }
  Console.Success("report written to %v", {report::ReportDirectory(config)});
  return 0;
}

}  // namespace

Command AddReportCommand(CLI::App& app) {
  auto options = std::make_shared<report::ReportOptions>();
  CLI::App* parser = app.add_subcommand("report", "rarity, ranks, contact sheet and a page");
  parser->description(kDescription);
  parser->footer(kFooter);
  parser->add_option("--preview", options->preview, "artworks on the contact sheet (default 100)")
      ->check(CLI::Range(size_t{1}, size_t{100000}));
  parser->add_option("--thumb", options->thumb, "thumbnail size in pixels (default 128)")
      ->check(CLI::Range(uint32_t{16}, uint32_t{1024}));
  parser->callback([options] {
    if (report::SheetPixels(options->preview, options->thumb) > MAX_CANVAS_PIXELS) {
      throw CLI::ValidationError("--preview " + std::to_string(options->preview) +
                                 " with --thumb " + std::to_string(options->thumb) +
                                 " makes a contact sheet beyond " +
                                 std::to_string(MAX_CANVAS_PIXELS) + " pixels");
    }
  });
  return {parser, [options] { return RunReport(*options); }};
}

}  // namespace tessellor::commands
