/*
 * Keeps the command list with its option tables, splits a command line into options and positional
 * arguments, and builds JSON text. Registration runs from static objects before main, so the list
 * and the tables are created on first use; lookup, help output and option parsing then read them.
 * Parsing prints nothing: it records a missing value and keeps unknown options, and the command
 * asks for both and reports them through the error helper. The JSON writer appends to one string
 * and relies on its caller to pair begins with ends and keys with values.
 */
#include "cli_support.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace halvue::cli {

namespace {
// A local static is built on the first call, so a registrar can push into it whichever source
// file's static objects are initialised first.
std::vector<Command>& registry() {
    static std::vector<Command> list;
    return list;
}
std::map<std::string, CommandTable, std::less<>>& tables() {
    static std::map<std::string, CommandTable, std::less<>> map;
    return map;
}
// A null value text marks a switch. An option with a value text, such as --config with FILE,
// consumes the argument after it.
std::vector<std::string> switchesOf(std::span<const OptionInfo> table) {
    std::vector<std::string> flags;
    for (const OptionInfo& option : table)
        if (option.value == nullptr)
            flags.emplace_back(option.name);
    return flags;
}
}  // namespace

void registerCommand(const Command& command) {
    registry().push_back(command);
}

void registerCommand(const Command& command, const CommandTable& table) {
    registry().push_back(command);
    // A repeated name replaces the table here, while the list above would keep both commands.
    tables()[command.name] = table;
}

const CommandTable* commandTable(std::string_view name) {
    const auto it = tables().find(name);
    return it == tables().end() ? nullptr : &it->second;
}

platform::CommandInfo commandInfo(const Command& command) {
    // Names live as long as the registry; the static map keeps them.
    static std::map<std::string, std::string, std::less<>> names;
    std::string& full = names[command.name];
    full = std::string("halvue-cli ") + command.name;
    // The synopsis is the usage without its leading command name: "config init|show" becomes
    // "init|show". Cutting from the front keeps the literal's terminating zero in place, which the
    // bare data() pointer returned below needs.
    std::string_view synopsis = command.usage;
    if (synopsis.rfind(command.name, 0) == 0)
        synopsis.remove_prefix(std::string_view(command.name).size());
    while (!synopsis.empty() && synopsis.front() == ' ') synopsis.remove_prefix(1);
    const CommandTable* table = commandTable(command.name);
    return {full.c_str(), synopsis.data(), table ? table->summary : "",
            table ? table->options : std::span<const OptionInfo>()};
}

Args::Args(int argc, char** argv, std::span<const OptionInfo> table)
    : Args(argc, argv, switchesOf(table)) {}

std::vector<std::string> Args::unknownOptions(std::span<const OptionInfo> table) const {
    std::vector<std::string> known;
    for (const OptionInfo& option : table) known.emplace_back(option.name);
    return unknownOptions(known);
}

const std::vector<Command>& commands() {
    auto& list = registry();
    // Sorts the shared list in place, so the order in which static objects registered does not
    // show.
    std::sort(list.begin(), list.end(),
              [](const Command& a, const Command& b) { return std::string_view(a.name) < b.name; });
    return list;
}

Args::Args(int argc, char** argv, std::vector<std::string> flags) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The size test leaves a bare "--" as a positional argument, and so is "-".
        if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
            if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
                values_[arg] = "";
            } else if (i + 1 < argc) {
                // The next argument is taken whatever it looks like, so "--password -" works. A
                // repeated option keeps its last value.
                values_[arg] = argv[++i];
            } else if (error_.empty()) {
                error_ = "option " + arg + " needs a value";
            }
        } else {
            positional_.push_back(arg);
        }
    }
}

bool Args::has(std::string_view name) const {
    return values_.find(name) != values_.end();
}

std::optional<std::string> Args::value(std::string_view name) const {
    auto it = values_.find(name);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> Args::unknownOptions(const std::vector<std::string>& known) const {
    std::vector<std::string> unknown;
    for (const auto& [name, _] : values_) {
        if (std::find(known.begin(), known.end(), name) == known.end())
            unknown.push_back(name);
    }
    return unknown;
}

std::optional<long long> parseInteger(std::string_view text) {
    long long v = 0;
    const char* end = text.data() + text.size();
    // from_chars stops at the first character it cannot use: "12x" leaves ptr before end and is
    // refused, as are a leading space or plus sign.
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return v;
}

std::optional<double> parseNumber(std::string_view text) {
    double v = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // from_chars also accepts "inf" and "nan", which the finite test turns away.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(v))
        return std::nullopt;
    return v;
}

int fail(const std::string& message) {
    std::cerr << "halvue-cli: " << message << "\n";
    return 2;
}

std::string jsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    // As unsigned values, UTF-8 bytes from 0x80 up pass through unchanged; a signed char would be
    // negative and land in the control-character branch.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// Runs before each key, value or opening bracket. For {"a":1,"b":2}, key a clears the
// first-element flag, its value sees afterKey_ and adds nothing, and key b adds the comma.
void Json::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back())
            out_ += ',';
        first_.back() = false;
    }
}

Json& Json::beginObject() {
    separate();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

Json& Json::endObject() {
    out_ += '}';
    first_.pop_back();
    return *this;
}

Json& Json::beginArray() {
    separate();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

Json& Json::endArray() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

Json& Json::key(std::string_view name) {
    separate();
    out_ += '"' + jsonEscape(name) + "\":";
    afterKey_ = true;
    return *this;
}

Json& Json::value(std::string_view text) {
    separate();
    out_ += '"' + jsonEscape(text) + '"';
    return *this;
}

Json& Json::value(long long number) {
    separate();
    out_ += std::to_string(number);
    return *this;
}

Json& Json::value(double number) {
    separate();
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(number)) {
        out_ += "null";
        return *this;
    }
    char buf[32];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, number);
    out_.append(buf, ec == std::errc() ? ptr : buf);
    return *this;
}

Json& Json::value(bool flag) {
    separate();
    out_ += flag ? "true" : "false";
    return *this;
}

Json& Json::null() {
    separate();
    out_ += "null";
    return *this;
}

}  // namespace halvue::cli
