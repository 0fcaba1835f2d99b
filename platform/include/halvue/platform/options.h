// Option tables: one description of a program's or command's options that prints its --help
// text and its manual page, so the two never disagree. No dependencies; thread-safe (pure).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace halvue::platform {

// One option: "--name", the value's name ("FILE"; nullptr for a switch) and one line of help.
struct OptionInfo {
    const char* name;
    const char* value;
    const char* help;
};

// A program or one command of a program.
struct CommandInfo {
    const char* name;      // "halvue" or "halvue-cli snapshot"
    const char* synopsis;  // what follows the name on the usage line
    const char* summary;   // one sentence on what it does
    std::span<const OptionInfo> options;
};

// The option of that name in the table, or nullptr.
const OptionInfo* FindOption(std::span<const OptionInfo> options, std::string_view name);

// "usage: NAME SYNOPSIS" on one line, with a newline.
std::string FormatUsage(const CommandInfo& command);

// The usage line, the summary and the options, one to a line, for --help.
std::string FormatHelp(const CommandInfo& command);

// A manual page (man(7) macros) for one program. `commands` (may be empty) are shown each
// with their own options under COMMANDS; `extra` is roff text added at the end as it stands.
struct ManPage {
    const char* program;      // "halvue-cli"
    const char* version;      // "1.0.4.0"
    const char* description;  // one or more paragraphs separated by blank lines
    CommandInfo main;
    std::span<const CommandInfo> commands;
    const char* extra = "";
};
std::string FormatManPage(const ManPage& page);

// Escapes text for roff: backslashes, a leading '.' or '\'', and hyphens of option names.
std::string RoffEscape(std::string_view text);

}  // namespace halvue::platform
