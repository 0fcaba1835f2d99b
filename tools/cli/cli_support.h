// Command registry, argument parsing and JSON output shared by the halvue-cli commands.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halvue/platform/options.h"

namespace halvue::cli {

using platform::OptionInfo;

// A command registers itself from a static object in its own file.
struct Command {
    const char* name;
    const char* usage;                  // one line, without the program name
    int (*run)(int argc, char** argv);  // argv[0] is the command name
};

// What a command tells --help and the manual page beyond its usage line. A command opts in by
// registering one; its options then come from this one table (see the Args constructor).
struct CommandTable {
    const char* summary;  // one sentence
    std::span<const OptionInfo> options;
};

void registerCommand(const Command& command);
void registerCommand(const Command& command, const CommandTable& table);
const std::vector<Command>& commands();
// The table a command registered, or nullptr.
const CommandTable* commandTable(std::string_view name);
// The command as --help and the manual page show it: "halvue-cli NAME" and its usage.
platform::CommandInfo commandInfo(const Command& command);

struct CommandRegistrar {
    explicit CommandRegistrar(const Command& command) { registerCommand(command); }
    CommandRegistrar(const Command& command, const CommandTable& table) {
        registerCommand(command, table);
    }
};

// Parses "--name value" options and "--flag" switches. Positional arguments are kept in order.
class Args {
public:
    // `flags` lists the options that take no value. Unknown options are kept too, so that a
    // command can reject them with its own message through `unknownOptions`.
    Args(int argc, char** argv, std::vector<std::string> flags = {});
    // The same, with the switches taken from an option table.
    Args(int argc, char** argv, std::span<const OptionInfo> table);

    bool has(std::string_view name) const;
    std::optional<std::string> value(std::string_view name) const;
    const std::vector<std::string>& positional() const { return positional_; }
    // First error met while parsing (an option missing its value), empty when none.
    const std::string& error() const { return error_; }
    // Options given that are not in `known`.
    std::vector<std::string> unknownOptions(const std::vector<std::string>& known) const;
    std::vector<std::string> unknownOptions(std::span<const OptionInfo> table) const;

private:
    std::map<std::string, std::string, std::less<>> values_;
    std::vector<std::string> positional_;
    std::string error_;
};

// Options several commands share, for their tables.
inline constexpr OptionInfo kConfigOption{
    "--config", "FILE", "the configuration file (default: ~/.config/halvue/MarloCam.dat)"};
inline constexpr OptionInfo kCameraOption{"--camera", "N", "the camera entry, 1 to 32"};
inline constexpr OptionInfo kModeOption{"--mode", "M", "the renderer's projection mode, 0 to 11"};
inline constexpr OptionInfo kViewOption{"--view", "p,t,z,r,rx,ry,s,x,y,rad",
                                        "the ten numbers of a view record: pan, tilt, zoom, roll, "
                                        "rotX, rotY, scale, posX, posY, radius"};
inline constexpr OptionInfo kSizeOption{"--size", "WxH",
                                        "the size of the dewarped picture (default: the frame's)"};
inline constexpr OptionInfo kShowPasswordsOption{"--show-passwords", nullptr,
                                                 "show passwords instead of masking them"};

// Strict integer parse of a whole string; nullopt on anything else or overflow.
std::optional<long long> parseInteger(std::string_view text);
// Strict float parse of a whole string.
std::optional<double> parseNumber(std::string_view text);

// Prints "halvue-cli: <message>" on standard error and returns 2, for `return fail(...)`.
int fail(const std::string& message);

// Minimal JSON writer producing compact, valid output.
class Json {
public:
    Json& beginObject();
    Json& endObject();
    Json& beginArray();
    Json& endArray();
    Json& key(std::string_view name);
    Json& value(std::string_view text);
    Json& value(const char* text) { return value(std::string_view(text)); }
    Json& value(long long number);
    Json& value(int number) { return value(static_cast<long long>(number)); }
    Json& value(double number);
    Json& value(bool flag);
    Json& null();
    const std::string& str() const { return out_; }

private:
    void separate();
    std::string out_;
    std::vector<bool> first_;  // per open container: no element written yet
    bool afterKey_ = false;
};

std::string jsonEscape(std::string_view text);

}  // namespace halvue::cli
