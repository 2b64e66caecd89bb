// `tessellor export`: the command line of publishing; the work lives in export.hpp.
#include "export.hpp"

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "commands/commands.hpp"
#include "config.hpp"
#include "logger.hpp"
#include "progress.hpp"

namespace tessellor::commands {
namespace {

constexpr const char* kExportHelp =
    "Reads ./config.json as the run does, then the run's stills (images/), animations\n"
    "(gifs/) and documents (json/) in the output folder, and writes a ready-to-upload copy:\n"
    "  erc721    images/<n>.png, animations/<n>.gif, metadata/<n>.json and metadata.json\n"
    "            (all documents in one array); <n> is the edition; links use the base URI\n"
    "  metaplex  assets/<i>.png, assets/<i>.gif and assets/<i>.json, <i> from 0 in edition\n"
    "            order; symbol, fee, external URL and creators from Metadata.solana\n"
    "The default folder is <output>/export-<standard>/. The run's own files are never\n"
    "changed: pictures are hard-linked where possible, copied otherwise. Nothing is written\n"
    "unless every edition from 1 on has its still, document (and GIF) and every document\n"
    "parses. An earlier export in the folder is replaced once the new one is complete.\n"
    "\n"
    "Exit status: 0 exported; 1 the collection or the configuration is not fit to publish,\n"
    "or a file could not be written; 2 bad arguments.\n"
    "\n"
    "Example: tessellor export --standard erc721 --base-uri ipfs://bafybeihash\n";

struct ExportArguments {
  std::string standard;
  std::string base_uri;
  std::string out;
};

// The published folder shows at most this many problems; the count says how many more.
constexpr std::size_t kProblemsShown = 20;

int RunExport(const ExportArguments& arguments, const CLI::App& parser) {
  const ExportStandard standard =
      arguments.standard == "erc721" ? ExportStandard::kErc721 : ExportStandard::kMetaplex;
  const bool base_uri_given = parser.count("--base-uri") > 0;
  if (base_uri_given && standard == ExportStandard::kMetaplex) {
    Console.Warning("--base-uri applies to erc721 only (try tessellor export --help)");
    return 2;
  }

  const Config config = ReadConfig();
  std::string base_uri = base_uri_given ? arguments.base_uri : config.Metadata.BaseUrl;
  while (!base_uri.empty() && base_uri.back() == '/') base_uri.pop_back();
  if (standard == ExportStandard::kErc721 && base_uri.empty()) {
    Console.Error(
        "no base uri for the erc721 documents: give --base-uri (e.g. ipfs://<CID of the "
        "images>) or set Metadata.base_url in ./config.json");
  }
  if (standard == ExportStandard::kMetaplex) {
    const std::string fault = CheckMetaplexSettings(config);
    if (!fault.empty()) Console.Error("%v", {fault});
  }
  const std::string out =
      arguments.out.empty() ? DefaultExportFolder(config, standard) : arguments.out;
  if (std::string fault = CheckExportDestination(config, standard, out); !fault.empty()) {
    Console.Error("unable to export into %v: %v", {out, fault});
  }

  Console.Loading("reading the collection in %v", {config.OutputDirectory});
  const Collection collection = ScanCollection(config);
  if (!collection.Problems.empty()) {
    for (std::size_t i = 0; i < collection.Problems.size() && i < kProblemsShown; ++i) {
      Console.Warning("%v", {collection.Problems[i]});
    }
    if (collection.Problems.size() > kProblemsShown) {
      Console.Warning("and %v more", {collection.Problems.size() - kProblemsShown});
    }
    Console.Error("nothing exported, problems found: %v", {collection.Problems.size()});
  }

  ProgressLine progress("exporting files");
  ExportCounts counts;
  const std::string fault = WriteExport(
      config, collection, standard, base_uri, out,
      [&progress](uint64_t done, uint64_t total) { progress.Show(done, total); }, counts);
  if (!fault.empty()) Console.Error("%v", {fault});
  Console.Success(
      "%v editions exported for %v to %v (%v files linked, %v copied)",
      {collection.Editions.size(), StandardName(standard), out, counts.Linked, counts.Copied});
  return 0;
}

}  // namespace

Command AddExportCommand(CLI::App& app) {
  auto arguments = std::make_shared<ExportArguments>();
  CLI::App* parser = app.add_subcommand("export", "a ready-to-upload copy of the collection");
  parser->footer(kExportHelp);
  parser->add_option("--standard", arguments->standard, "erc721 or metaplex")
      ->required()
      ->check(CLI::IsMember({"erc721", "metaplex"}));
  parser->add_option("--base-uri", arguments->base_uri,
                     "erc721: where the folder will be served, e.g. ipfs://<CID>; default "
                     "Metadata.base_url");
  parser->add_option("--out", arguments->out,
                     "destination folder; default <output>/export-<standard>");
  return Command{parser, [arguments, parser] { return RunExport(*arguments, *parser); }};
}

}  // namespace tessellor::commands
