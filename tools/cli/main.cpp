// halvue-cli: the command-line companion of Halvue. Each command lives in its own cmd_*.cpp.
#include <cstring>
#include <iostream>

#include "cli_support.h"

namespace {
void printUsage(std::ostream& out) {
    out << "usage: halvue-cli COMMAND [options]\n\ncommands:\n";
    for (const auto& c : halvue::cli::commands()) out << "  halvue-cli " << c.usage << "\n";
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "help")) {
        printUsage(argc < 2 ? std::cerr : std::cout);
        return argc < 2 ? 2 : 0;
    }
    for (const auto& c : halvue::cli::commands()) {
        if (!std::strcmp(argv[1], c.name)) return c.run(argc - 1, argv + 1);
    }
    std::cerr << "halvue-cli: unknown command '" << argv[1] << "'\n";
    printUsage(std::cerr);
    return 2;
}
