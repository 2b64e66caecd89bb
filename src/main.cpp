// The program's entry: parses the command line and hands over to the chosen command.
// With no arguments it is the run the program has always been.
#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/logger.hpp"
#include "base/process.hpp"
#include "commands/commands.hpp"

namespace tessellor {
namespace {

constexpr const char* kUsage =
    "usage: tessellor [--help | --version]\n"
    "       tessellor [--seed N]     the run, drawn from seed N (also TESSELLOR_SEED=N)\n"
    "       tessellor --continue [--seed N]\n"
    "                                the run, extending the collection in the output folder\n"
    "       tessellor --count N      the run without the prompt: N answers it, read as typed\n"
    "                                there (also TESSELLOR_COUNT=N)\n"
    "       tessellor --progress     the run with one line of progress beneath its lines on\n"
    "                                a terminal (also TESSELLOR_PROGRESS=1)\n"
    "       tessellor check [--json] [--count N] [--export erc721|metaplex]\n"
    "                                find every problem of the workspace; writes nothing\n"
    "       tessellor report [--preview N] [--thumb PX]\n"
    "                                rarity, ranks, contact sheet and a page under "
    "<output>/report/\n"
    "       tessellor export --standard erc721|metaplex [--base-uri URI] [--out DIR]\n"
    "                                a ready-to-upload copy of the collection\n"
    "       tessellor init [DIR] [--sample] [--adopt [--order NAMES]]\n"
    "                                a starting workspace (config.json, layer folders), or a\n"
    "                                config.json for the layers there; never overwrites\n"
    "       tessellor rerender [--edition LIST | --all]\n"
    "                                redraw the artworks whose element files changed\n"
    "       tessellor reroll LIST [--seed N]\n"
    "                                replace the listed editions with new unique artworks\n"
    "       tessellor studio [--port N] [--open] [--listen ADDR]\n"
    "                                a local page to shape the workspace and preview artworks\n"
    "\n"
    "Run in a folder that holds config.json. Tessellor reads the layers directory named\n"
    "there (one sub-folder per layer; a file name may carry a weight, as in red^20.png),\n"
    "asks on standard input how many artworks to make, and writes under the output\n"
    "directory: images/<prefix>-<n>.png for every artwork, gifs/<prefix>-<n>.gif when\n"
    "gif export is on, and json/ and gif-json/ documents when metadata export is on.\n"
    "Progress goes to standard error; any failure ends the run with exit status 1, bad\n"
    "arguments with exit status 2.\n";

// Every argument no parser takes, before a command or after one, with the command line
// whose --help lists what it takes.
constexpr std::string_view kUnknownArgument = "unknown argument %v (try %v --help)";
constexpr const char* kVersion = "tessellor " TESSELLOR_VERSION;

// Prints CLI11's help in our own words: the usage text above for the program itself,
// the parser's own listing for a command.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    if (app->get_parent() == nullptr) return kUsage;
    return CLI::Formatter::make_help(app, std::move(name), mode);
  }
};

int Main(int argc, char** argv) {
  CLI::App app("tessellor", "tessellor");
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_version_flag("--version", kVersion);
  app.require_subcommand(0, 1);

  commands::RunOptions run_options;
  std::vector<commands::Command> commands;
  commands::AddSeedOption(app, run_options);
  commands::AddContinueFlag(app, run_options);
  commands::AddCountAndProgressOptions(app, run_options);
  commands.push_back(commands::AddExportCommand(app));
  commands.push_back(commands::AddCheckCommand(app));
  commands.push_back(commands::AddReportCommand(app));
  commands.push_back(commands::AddInitCommand(app));
  commands.push_back(commands::AddRerenderCommand(app));
  commands.push_back(commands::AddRerollCommand(app));
  commands.push_back(commands::AddStudioCommand(app));

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    WriteStdout(app.help());
    return 0;
  } catch (const CLI::CallForVersion&) {
    WriteStdout(std::string(kVersion) + "\n");
    return 0;
  } catch (const CLI::ExtrasError& error) {
    // Arguments nobody takes: the first one is named, with the help of the command it
    // follows (the program's own help before any command).
    std::string help = "tessellor";
    std::vector<std::string> extras;
    for (const commands::Command& command : commands) {
      if (!command.parser->parsed()) continue;
      help += " " + command.parser->get_name();
      extras = command.parser->remaining();
    }
    if (extras.empty()) extras = app.remaining();
    Console.Warning(kUnknownArgument,
                    {extras.empty() ? std::string(error.what()) : extras.front(), help});
    return 2;
  } catch (const CLI::ParseError& error) {
    Console.Warning("%v (try --help)", {error.what()});
    return 2;
  }
  for (const commands::Command& command : commands) {
    if (!command.parser->parsed()) continue;
    // These shape the run only; a command given one would silently ignore it.
    for (const std::string option : {"--seed", "--continue", "--count", "--progress"}) {
      if (app.count(option) > 0) {
        Console.Warning("%v applies to the run, not to %v (try --help)",
                        {option, command.parser->get_name()});
        return 2;
      }
    }
    return command.run();
  }
  return commands::Run(run_options);
}

}  // namespace
}  // namespace tessellor

int main(int argc, char** argv) {
  tessellor::SetUpProcess();
  return tessellor::Main(argc, argv);
}
