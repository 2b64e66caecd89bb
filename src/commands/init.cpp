// `tessellor init`: a starting workspace on the command line; the work lives in starter.hpp.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/logger.hpp"
#include "commands/commands.hpp"
#include "workspace/starter.hpp"

namespace tessellor::commands {
namespace {

// Help text for the parser. The figures in it (six layers, 40 files, 10 frames a second) are typed
// by hand and nothing here checks them against what WriteStarterWorkspace writes, so a change to a
// starter has to be made here too.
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
    "With --adopt, or when DIR already holds a layers/ folder with anything in it, it writes\n"
    "only config.json for the layer folders there: one layer per folder in the order of\n"
    "their names (or --order), each with opacity 1, the canvas from the first picture of the\n"
    "first layer; pictures of another size are named. The art is read, never changed.\n"
    "With --sample --animated it writes the animated sample: blinking creatures at 256 x 256\n"
    "in five layers whose animated elements come in each form a layer folder may hold (a\n"
    "folder of numbered PNG frames, an animated GIF, an APNG), and a config.json whose\n"
    "\"animation\" member plays them at 10 frames a second for 2 seconds.\n"
    "With --sample --groups it writes the grouped sample: two kinds of artwork in \"groups\",\n"
    "creatures (by weight) and exactly two robots, each with layers of its own, and the\n"
    "creatures' hair drawn at two depths (its part \"Hair Back\" behind the body).\n"
    "\n"
    "Never overwrites: when DIR holds config.json, or (without adopting) its layers folder\n"
    "holds anything, the first file in the way is named and nothing is written. Symbolic\n"
    "links in DIR are not followed.";

// The statuses come from three places: 0 is what RunInit returns, 1 is how Console.Error ends the
// process, and 2 belongs to arguments the parser turns down.
constexpr const char* kFooter =
    "Exit status: 0 written; 1 something in the way, or DIR or a file in it could not be\n"
    "made or written; 2 bad arguments.\n"
    "\n"
    "Example:\n"
    "  tessellor init --sample creatures && cd creatures && echo 5 | tessellor\n"
    "  tessellor init --sample --animated blinkers && cd blinkers && echo 5 | tessellor\n"
    "  tessellor init --sample --groups critters && cd critters && echo 8 | tessellor\n";

// Each %v takes the next value of the list given with it, so order and number must match the call.
// The last one follows "tessellor" without a space because its value is either empty or starts
// with one: "run tessellor" or "run tessellor in creatures".
constexpr std::string_view kWroteEmpty =
    "wrote %v and %v empty layer folders under %v (%v): put your PNGs there, then run "
    "tessellor%v";
// Eight values, in this order: config file, number of layers, their folder, their names, canvas
// width, canvas height, the picture the size came from, and where to run.
constexpr std::string_view kWroteAdopted =
    "wrote %v for the %v layer folders under %v (%v), canvas %vx%v from %v: run tessellor%v";
// The width and height are the canvas just configured, not the size of the pictures named at the
// end.
constexpr std::string_view kOtherSizes =
    "%v pictures are not %vx%v (a run crops larger ones and leaves smaller ones uncovered): %v";
constexpr std::string_view kUndecodable = "%v files are no pictures a run can draw: %v";
// Pictures named in a warning line before "and N more".
constexpr size_t kNamed = 5;
// Serves the plain and the grouped sample alike.
constexpr std::string_view kWroteSample =
    "wrote %v and %v pictures in %v layer folders under %v: run tessellor%v to make the sample "
    "creatures";
// The number of elements is filled from the same `pictures` count as the plain sample's line, and
// the animated ones are counted among them.
constexpr std::string_view kWroteAnimatedSample =
    "wrote %v and %v elements (%v of them animated) in %v layer folders under %v: run "
    "tessellor%v to make the animated sample";

// The parser writes straight into these fields, and a field whose option is not given keeps the
// default here. The parser's rules, not this struct, keep contradictory flags apart.
struct InitArguments {
  // RunInit compares this as text: only exactly "." counts as the current folder. "./" names the
  // same place but still gets " in ./" in the final line.
  std::string dir = ".";
  bool sample = false;
  bool adopt = false;
  // Stays empty without --order and is passed to AdoptLayers that way, which stands for the order
  // of the folder names.
  std::vector<std::string> order;
  bool animated = false;
  bool groups = false;
};

// The separator goes in front of a name once there is text before it, so {"Body", "Eyes"} gives
// "Body, Eyes", one name stands alone and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

// Keeps a warning to one readable line: seven names become the first five and " and 2 more", while
// exactly five are listed with no tail.
std::string FirstFew(const std::vector<std::string>& names) {
  // The smaller of the two sizes keeps the end iterator inside the vector when there are fewer
  // than kNamed names.
  std::vector<std::string> named(names.begin(),
                                 names.begin() + static_cast<long>(std::min(names.size(), kNamed)));
  std::string text = Joined(named);
  if (names.size() > kNamed) text += " and " + std::to_string(names.size() - kNamed) + " more";
  return text;
}

// Writes the config for existing art and reports on it. Pictures of another size or files that
// cannot be drawn only add warnings after the success line; the status stays 0.
int Adopt(const InitArguments& arguments, const std::string& where) {
  Result<AdoptedWorkspace> adopted = AdoptLayers(arguments.dir, arguments.order);
  // Console.Error does not come back, which is why `adopted` is used below without another test.
  // The message goes in as a value, so a percent sign in a path is not taken for a placeholder.
  if (!adopted.ok()) Console.Error("%v", {adopted.message()});
  Console.Success(kWroteAdopted, {adopted->config_file, adopted->layers.size(),
                                  adopted->layers_folder, Joined(adopted->layers), adopted->width,
                                  adopted->height, adopted->canvas_from, where});
  if (!adopted->mismatched.empty()) {
    Console.Warning(kOtherSizes, {adopted->mismatched.size(), adopted->width, adopted->height,
                                  FirstFew(adopted->mismatched)});
  }
  if (!adopted->undecodable.empty()) {
    Console.Warning(kUndecodable, {adopted->undecodable.size(), FirstFew(adopted->undecodable)});
  }
  return 0;
}

// Runs once the arguments are parsed and picks between adopting the folders that exist and writing
// a starter.
int RunInit(const InitArguments& arguments) {
  // The next step is run from the workspace: say where, unless it is here.
  const std::string where = arguments.dir == "." ? "" : " in " + arguments.dir;
  // The order of the tests matters: --adopt decides alone, and the folder is looked at only
  // without --sample. A --sample into a folder that already has layers therefore goes on to
  // WriteStarterWorkspace instead of being turned into an adoption.
  if (arguments.adopt || (!arguments.sample && HoldsLayers(arguments.dir))) {
    return Adopt(arguments, where);
  }
  // --sample is tested first because the other two flags only refine it. The parser refuses
  // --animated together with --groups, so which of them is tested first makes no difference.
  const StarterKind kind = !arguments.sample    ? StarterKind::kEmpty
                           : arguments.animated ? StarterKind::kAnimatedSample
                           : arguments.groups   ? StarterKind::kGroupedSample
                                                : StarterKind::kSample;
  Result<StarterWorkspace> written = WriteStarterWorkspace(arguments.dir, kind);
  if (!written.ok()) Console.Error("%v", {written.message()});
  // Each message needs its own list of values, so a new StarterKind needs a branch here; without
  // one it would be reported as empty layer folders.
  if (kind == StarterKind::kAnimatedSample) {
    Console.Success(kWroteAnimatedSample,
                    {written->config_file, written->pictures, written->animated,
                     written->layers.size(), written->layers_folder, where});
  } else if (kind == StarterKind::kSample || kind == StarterKind::kGroupedSample) {
    Console.Success(kWroteSample, {written->config_file, written->pictures, written->layers.size(),
                                   written->layers_folder, where});
  } else {
    Console.Success(kWroteEmpty, {written->config_file, written->layers.size(),
                                  written->layers_folder, Joined(written->layers), where});
  }
  return 0;
}

}  // namespace

// Declares the subcommand and returns its parser with the action to run. Nothing is written here;
// parsing happens after this function has returned.
Command AddInitCommand(CLI::App& app) {
  // Shared because the options hold references to its fields and the action reads them later. The
  // copy in the returned lambda keeps it alive after this function ends.
  auto arguments = std::make_shared<InitArguments>();
  CLI::App* parser = app.add_subcommand("init", "a starting workspace; never overwrites");
  parser->description(kDescription);
  parser->footer(kFooter);
  parser->add_option("DIR", arguments->dir, "the workspace folder (default: the current folder)");
  parser->add_flag("--sample", arguments->sample,
                   "the sample creatures and their config.json instead of empty layers");
  // The option is kept in a variable so that --order and the exclusion below can refer to it.
  CLI::Option* adopt = parser->add_flag(
      "--adopt", arguments->adopt, "write config.json for the layer folders already in DIR/layers");
  // The delimiter splits one argument into several names: "Body,Eyes" arrives as two entries.
  // Without --adopt the option is refused, even where the folder would have been adopted anyway.
  parser
      ->add_option("--order", arguments->order,
                   "--adopt: the layer folders to configure, bottom first, separated by commas")
      ->delimiter(',')
      ->type_name("NAMES")
      ->needs(adopt);
  // Looks the flag up by name, so --sample has to be added before this line; CLI11 throws while
  // the commands are set up when it finds no such option. The exclusion holds in both directions.
  adopt->excludes("--sample");
  parser
      ->add_flag("--animated", arguments->animated,
                 "with --sample: the animated sample (frame folders, GIFs and APNGs)")
      ->needs("--sample");
  // Must come after --sample and --animated for the same lookup by name.
  parser
      ->add_flag("--groups", arguments->groups,
                 "with --sample: the grouped sample (creatures and robots, hair at two depths)")
      ->needs("--sample")
      ->excludes("--animated");
  return {parser, [arguments] { return RunInit(*arguments); }};
}

}  // namespace tessellor::commands
