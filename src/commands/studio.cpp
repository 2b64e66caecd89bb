// `tessellor studio`: the workspace in a local page, served by the program itself.
#include <arpa/inet.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>

#include "base/logger.hpp"
#include "commands/commands.hpp"
#include "studio/server.hpp"
#include "studio/session.hpp"

namespace tessellor::commands {
namespace {

// Registers the studio subcommand and hands back the parser together with the callable that does
// its work. Registration only binds options to a shared ServerOptions; nothing of the workspace is
// opened until the callable runs, after parsing has filled those options. It then opens a session
// and passes it to the server, and a failure of either is printed and becomes exit status 1. A
// --listen value is vetted during parsing, so a refused address never gets as far as opening the
// session.
constexpr const char* kStudioDescription =
    "Serves a page for shaping the workspace in the current folder, on this machine only:\n"
    "the layers in order (drag to reorder), each element's weight with its share of the\n"
    "layer as configured and under the trait rules, the number of different artworks, the\n"
    "check's findings, and previews rendered exactly as a run writes the still of that\n"
    "combination (a chosen one, one drawn with some layers locked, or a grid of 16), and\n"
    "with animation configured the animation the run writes too.\n"
    "Reads ./config.json and the layers; writes ./config.json only when Save is pressed\n"
    "(aside, then renamed; refused while check finds errors), keeping every key as written.\n"
    "Weights live in the element file names: weights changed on the page shape the shares\n"
    "and draws there, and are kept only by renaming those files, an action of its own that\n"
    "lists the renames first and holds the output folder's lock. Nothing else is written\n"
    "into the layers, and nothing into the output folder.";

constexpr const char* kStudioFooter =
    "The URL printed carries a random token; every request must bring it, name the server\n"
    "as 127.0.0.1 or localhost (or the --listen address) in its Host header, and changes\n"
    "must come from the page itself. SIGINT (Ctrl+C) or SIGTERM stops the server.\n"
    "\n"
    "Exit status: 0 stopped, 1 the workspace cannot be read or the port listened on,\n"
    "2 bad arguments.\n"
    "\n"
    "Example:\n"
    "  cd my-collection && tessellor studio --open\n";

// One address of this machine, as digits: the Host header must name it, so neither a name
// nor every address at once (0.0.0.0, ::) is taken.
std::string ListenAddress(const std::string& address) {
  // Sized for IPv6; an IPv4 address fills only the first 4 bytes and leaves the rest
  // uninitialised.
  unsigned char bytes[16];
  // inet_pton accepts numeric addresses only, so a name such as localhost fails both attempts.
  // IPv6 is tried only after IPv4 fails, which leaves `v4` telling how many bytes were written.
  const bool v4 = ::inet_pton(AF_INET, address.c_str(), bytes) == 1;
  const bool v6 = !v4 && ::inet_pton(AF_INET6, address.c_str(), bytes) == 1;
  if (!v4 && !v6) return "--listen takes an IPv4 or IPv6 address of this machine, as digits";
  if (std::all_of(bytes, bytes + (v4 ? 4 : 16), [](unsigned char b) { return b == 0; })) {
    return "--listen takes one address of this machine, not every address at once";
  }
  // CLI11 reads an empty string from a check as success and any other text as the error to show.
  return "";
}

}  // namespace

Command AddStudioCommand(CLI::App& app) {
  // Shared because the parser keeps references to the fields and the returned lambda reads them
  // after this function has ended; the lambda's copy of the pointer keeps them alive.
  auto options = std::make_shared<studio::ServerOptions>();
  CLI::App* parser = app.add_subcommand("studio", kStudioDescription);
  parser->footer(kStudioFooter);
  parser->add_option("--port", options->port, "the port to listen on (default: any free one)")
      ->check(CLI::Range(0, 65535))
      ->type_name("N");
  parser->add_flag("--open", options->open, "open the page in the desktop's browser (xdg-open)");
  parser
      ->add_option("--listen", options->address,
                   "listen on this address instead of 127.0.0.1; anyone who reaches it with "
                   "the URL can see the layers and change config.json")
      ->check(ListenAddress)
      ->type_name("ADDR");
  return {parser, [options] {
            Result<std::unique_ptr<studio::Session>> session = studio::Session::Open();
            if (!session.ok()) {
              Console.Warning("%v", {session.message()});
              return 1;
            }
            // The session is lent by reference and stays owned here, so it outlives the whole
            // Serve call.
            if (Status served = studio::Serve(**session, *options); !served.ok()) {
              Console.Warning("%v", {served.message()});
              return 1;
            }
            return 0;
          }};
}

}  // namespace tessellor::commands
