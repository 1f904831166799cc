// omserver: the stand-in page server. `omserver help` lists the subcommands.
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/cli.h"

namespace {

using omserver::cli::Subcommand;

// Every group's rows, in the order `omserver help` lists them.
const Subcommand* const kGroups[] = {omserver::cli::kRequestCommands, omserver::cli::kDatabaseCommands,
                                     omserver::cli::kServiceCommands, omserver::cli::kServeCommands};

int Usage(std::ostream& out) {
  out << "usage: omserver SUBCOMMAND [OPTIONS] [--store postgresql://USER@HOST:PORT/DB]\n";
  for (const Subcommand* group : kGroups) {
    for (const Subcommand* row = group; row->name != nullptr; ++row) out << "  omserver " << row->usage << "\n";
  }
  return 2;
}

const Subcommand* Find(const char* name) {
  for (const Subcommand* group : kGroups) {
    for (const Subcommand* row = group; row->name != nullptr; ++row) {
      if (std::strcmp(name, row->name) == 0) return row;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(std::cerr);
  if (std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
    Usage(std::cout);
    return 0;
  }
  const Subcommand* row = Find(argv[1]);
  if (row == nullptr) {
    std::cerr << "omserver: unknown subcommand " << argv[1] << "\n";
    return Usage(std::cerr);
  }
  omserver::cli::Args args;
  for (int i = 2; i < argc; ++i) {
    // Every subcommand takes --store: the databases of the PostgreSQL server it names instead
    // of the data directory's SQLite files (as OM_STORE does).
    if (std::strcmp(argv[i], "--store") == 0) {
      if (i + 1 >= argc) {
        std::cerr << "omserver " << row->name << ": --store needs a value\n";
        return 2;
      }
      setenv("OM_STORE", argv[++i], 1);
      continue;
    }
    args.emplace_back(argv[i]);
  }
  try {
    return row->run(args);
  } catch (const omserver::cli::UsageError& error) {
    std::cerr << "omserver " << row->name << ": " << error.what() << "\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "omserver " << row->name << ": " << error.what() << "\n";
    return 1;
  }
}
