// omserver: the stand-in page server. `omserver help` lists the subcommands.
#include "cli/cli.h"

namespace {

// Every group's commands, in the order `omserver help` lists them.
void (*const kGroups[])(omserver::cli::CommandLine&) = {
    omserver::cli::AddRequestCommands, omserver::cli::AddDatabaseCommands, omserver::cli::AddMailAndLogCommands,
    omserver::cli::AddCheckCommands,   omserver::cli::AddServerCommands,   omserver::cli::AddCipherCommands,
    omserver::cli::AddServeCommands,
};

}  // namespace

int main(int argc, char** argv) {
  omserver::cli::CommandLine line;
  for (auto add : kGroups) add(line);
  return line.run(argc, argv);
}
