// halvue-cli: the command-line companion of Halvue. Each command lives in its own cmd_*.cpp.
#include <cstring>
#include <iostream>
#include <vector>

#include "cli_support.h"
#include "halvue/build_config.h"

namespace {

using halvue::cli::commands;

constexpr halvue::platform::OptionInfo kOptions[] = {
    {"--help", nullptr, "show this help, or with a command that command's help, and exit"},
    {"--version", nullptr, "show the version and exit"},
};

constexpr const char* kDescription =
    "halvue-cli runs Halvue's camera, snapshot, recording, dewarping and configuration work "
    "without a window. Every command answers --help with its usage and options.\n\n"
    "Commands that use the configuration file read --config FILE, or else "
    "$XDG_CONFIG_HOME/halvue/MarloCam.dat (~/.config/halvue/MarloCam.dat when the variable is "
    "not set). Passwords are shown masked unless --show-passwords is given.\n\n"
    "The exit status is 0 when the command did its job, 2 for a usage or input error, and "
    "another non-zero value when the job failed; the reason is printed on standard error.";

// This text goes into the manual page as it stands, so it is roff source. The doubled backslash
// leaves "\-" in the page, which roff prints as a plain minus that can be copied into a shell, and
// each request such as .nf must begin its own line.
constexpr const char* kManExtra =
    ".SH EXAMPLES\n"
    ".nf\n"
    "halvue\\-cli config set\\-camera \\-\\-slot 1 \\-\\-name Lobby \\-\\-address 192.168.0.20 "
    "\\-\\-password \\-\n"
    "halvue\\-cli probe \\-\\-camera 1\n"
    "halvue\\-cli snapshot \\-\\-camera 1 \\-\\-mode ceil\\-around\n"
    ".fi\n"
    ".SH SEE ALSO\n"
    ".BR halvue (1),\n.BR halvue\\-camsim (1)\n";

halvue::platform::CommandInfo mainInfo() {
    return {"halvue-cli", "COMMAND [options]", "Halvue's command-line companion", kOptions};
}

void printUsage(std::ostream& out) {
    out << halvue::platform::FormatHelp(mainInfo()) << "\ncommands:\n";
    for (const auto& c : commands()) out << "  halvue-cli " << c.usage << "\n";
}

// The scan starts at 2 because argv[1] is the command's own name. A match at any later position
// counts, so "probe --camera 1 --help" asks for help too.
bool asksForHelp(int argc, char** argv) {
    for (int i = 2; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h"))
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // The argc test comes first because argv[1] is null when no argument was given.
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        // "help COMMAND" is the same as "COMMAND --help".
        if (argc >= 3) {
            for (const auto& c : commands())
                if (!std::strcmp(argv[2], c.name)) {
                    std::cout << halvue::platform::FormatHelp(halvue::cli::commandInfo(c));
                    return 0;
                }
        }
        // Reached without a command name, or with one that matches no command. A bare call is a
        // usage error, so the text goes to standard error with status 2, while requested help goes
        // to standard output with status 0.
        printUsage(argc < 2 ? std::cerr : std::cout);
        return argc < 2 ? 2 : 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::cout << "halvue-cli " << HALVUE_VERSION_TEXT << "\n";
        return 0;
    }
    // The build writes the manual page from the same tables as --help.
    if (!std::strcmp(argv[1], "--man-page")) {
        std::vector<halvue::platform::CommandInfo> infos;
        for (const auto& c : commands()) infos.push_back(halvue::cli::commandInfo(c));
        const halvue::platform::ManPage page{
            "halvue-cli", HALVUE_VERSION_TEXT, kDescription, mainInfo(), infos, kManExtra};
        std::cout << halvue::platform::FormatManPage(page);
        return 0;
    }
    for (const auto& c : commands()) {
        if (std::strcmp(argv[1], c.name) != 0)
            continue;
        // Tested before run(), so a command line that contains --help starts no work, whatever its
        // other arguments are.
        if (asksForHelp(argc, argv)) {
            std::cout << halvue::platform::FormatHelp(halvue::cli::commandInfo(c));
            return 0;
        }
        // The program name is dropped, so the command finds its own name in argv[0]: "halvue-cli
        // probe --camera 1" has argc 4 here and reaches run() as 3 arguments beginning with
        // "probe".
        return c.run(argc - 1, argv + 1);
    }
    std::cerr << "halvue-cli: unknown command '" << argv[1] << "'\n";
    printUsage(std::cerr);
    return 2;
}
