// Command registry, argument parsing and JSON output shared by the halvue-cli commands.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvue::cli {

// A command registers itself from a static object in its own file.
struct Command {
    const char* name;
    const char* usage;  // one line, without the program name
    int (*run)(int argc, char** argv);  // argv[0] is the command name
};

void registerCommand(const Command& command);
const std::vector<Command>& commands();

struct CommandRegistrar {
    explicit CommandRegistrar(const Command& command) { registerCommand(command); }
};

// Parses "--name value" options and "--flag" switches. Positional arguments are kept in order.
class Args {
public:
    // `flags` lists the options that take no value. Unknown options are kept too, so that a
    // command can reject them with its own message through `unknownOptions`.
    Args(int argc, char** argv, std::vector<std::string> flags = {});

    bool has(std::string_view name) const;
    std::optional<std::string> value(std::string_view name) const;
    const std::vector<std::string>& positional() const { return positional_; }
    // First error met while parsing (an option missing its value), empty when none.
    const std::string& error() const { return error_; }
    // Options given that are not in `known`.
    std::vector<std::string> unknownOptions(const std::vector<std::string>& known) const;

private:
    std::map<std::string, std::string, std::less<>> values_;
    std::vector<std::string> positional_;
    std::string error_;
};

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
