// The program's commands. The run (no command named) is the one the program has always
// had; the others sit beside it, each in its own file, and share its configuration
// reading and catalogue.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace tessellor::commands {

// A command added to the parser: `parser` is its sub-command, `run` does its work once
// the arguments are parsed and returns the exit status.
struct Command {
  CLI::App* parser = nullptr;
  std::function<int()> run;
};

// Options of the run itself (the program with no command).
struct RunOptions {};

// The run: reads the configuration and the layers, asks for the count and writes every
// artwork. Failures end the process through Console.Error; returns 0 when done.
int Run(const RunOptions& options);

// `report`: figures, thumbnails and a page about the collection, under <output>/report/.
Command AddReportCommand(CLI::App& app);

}  // namespace tessellor::commands
