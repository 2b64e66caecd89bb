// Every command's --seed goes through one parser.
#include <CLI/CLI.hpp>

#include "base/seed.hpp"
#include "commands/commands.hpp"

namespace tessellor::commands {

// Takes the --seed value as text and stores what ParseSeed makes of it in the caller's optional,
// which stays untouched when the option is absent.
CLI::Option* AddSeedOption(CLI::App& app, std::optional<uint64_t>& seed,
                           const std::string& description) {
  // The callback keeps a reference to `seed`, so that variable must still exist when the app
  // parses.
  return app
      .add_option_function<std::string>(
          "--seed",
          [&seed](const std::string& text) {
            seed = ParseSeed(text);
            if (!seed) {
              throw CLI::ValidationError("--seed",
                                         "\"" + text + "\" is not an unsigned 64-bit integer");
            }
          },
          description)
      ->type_name("N");
}

}  // namespace tessellor::commands
