// `tessellor init`: a starting workspace on the command line; the work lives in starter.hpp.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "base/logger.hpp"
#include "commands/commands.hpp"
#include "workspace/starter.hpp"

namespace tessellor::commands {
namespace {

constexpr const char* kDescription =
    "Writes a starting workspace into DIR (default: the current folder; made with its\n"
    "parents when missing):\n"
    "  config.json        every configuration key at a value to start from: layers in\n"
    "                     ./layers, output to ./out, six layers to rename, a 1000 x 1000\n"
    "                     canvas, gif export off, metadata export on, no trait rules\n"
    "  layers/<layer>/    one empty folder per configured layer, for your PNG files\n"
    "                     (name^weight.png)\n"
    "With --sample it writes the sample workspace instead, the one `make workspace` makes:\n"
    "its config.json and six layers of little creatures drawn in (40 PNG files), ready to\n"
    "run.\n"
    "With --sample --animated it writes the animated sample: blinking creatures at 256 x 256\n"
    "in five layers whose animated elements come in each form a layer folder may hold (a\n"
    "folder of numbered PNG frames, an animated GIF, an APNG), and a config.json whose\n"
    "\"animation\" member plays them at 10 frames a second for 2 seconds.\n"
    "\n"
    "Reads nothing. Never overwrites: when DIR holds config.json, or its layers folder holds\n"
    "anything, the first file in the way is named and nothing is written. Symbolic links in\n"
    "DIR are not followed.";

constexpr const char* kFooter =
    "Exit status: 0 written; 1 something in the way, or DIR or a file in it could not be\n"
    "made or written; 2 bad arguments.\n"
    "\n"
    "Example:\n"
    "  tessellor init --sample creatures && cd creatures && echo 5 | tessellor\n"
    "  tessellor init --sample --animated blinkers && cd blinkers && echo 5 | tessellor\n";

constexpr std::string_view kWroteEmpty =
    "wrote %v and %v empty layer folders under %v (%v): put your PNGs there, then run "
    "tessellor%v";
constexpr std::string_view kWroteSample =
    "wrote %v and %v pictures in %v layer folders under %v: run tessellor%v to make the sample "
    "creatures";
constexpr std::string_view kWroteAnimatedSample =
    "wrote %v and %v elements (%v of them animated) in %v layer folders under %v: run "
    "tessellor%v to make the animated sample";

struct InitArguments {
  std::string dir = ".";
  bool sample = false;
  bool animated = false;
};

std::string Joined(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

int RunInit(const InitArguments& arguments) {
  const StarterKind kind = !arguments.sample    ? StarterKind::kEmpty
                           : arguments.animated ? StarterKind::kAnimatedSample
                                                : StarterKind::kSample;
  Result<StarterWorkspace> written = WriteStarterWorkspace(arguments.dir, kind);
  if (!written.ok()) Console.Error("%v", {written.message()});
  // The next step is run from the workspace: say where, unless it is here.
  const std::string where = arguments.dir == "." ? "" : " in " + arguments.dir;
  if (kind == StarterKind::kAnimatedSample) {
    Console.Success(kWroteAnimatedSample,
                    {written->config_file, written->pictures, written->animated,
                     written->layers.size(), written->layers_folder, where});
  } else if (kind == StarterKind::kSample) {
    Console.Success(kWroteSample, {written->config_file, written->pictures, written->layers.size(),
                                   written->layers_folder, where});
  } else {
    Console.Success(kWroteEmpty, {written->config_file, written->layers.size(),
                                  written->layers_folder, Joined(written->layers), where});
  }
  return 0;
}

}  // namespace

Command AddInitCommand(CLI::App& app) {
  auto arguments = std::make_shared<InitArguments>();
  CLI::App* parser = app.add_subcommand("init", "a starting workspace; never overwrites");
  parser->description(kDescription);
  parser->footer(kFooter);
  parser->add_option("DIR", arguments->dir, "the workspace folder (default: the current folder)");
  parser->add_flag("--sample", arguments->sample,
                   "the sample creatures and their config.json instead of empty layers");
  parser
      ->add_flag("--animated", arguments->animated,
                 "with --sample: the animated sample (frame folders, GIFs and APNGs)")
      ->needs("--sample");
  return {parser, [arguments] { return RunInit(*arguments); }};
}

}  // namespace tessellor::commands
