/*
 * Turns command and option descriptions into text: a usage line, a help listing with aligned
 * columns, and a roff manual page. FormatHelp starts from FormatUsage and adds the summary and the
 * options when there are any. FormatManPage builds its sections in order and uses RoffEscape where
 * plain text could be read as roff markup. The helpers append to a string their caller owns, and
 * nothing is kept between calls.
 */
#include "halvue/platform/options.h"

#include <algorithm>
#include <cstring>

namespace halvue::platform {

namespace {

constexpr size_t kHelpColumn = 26;

std::string optionText(const OptionInfo& option) {
    std::string text = option.name;
    if (option.value != nullptr) {
        text += ' ';
        text += option.value;
    }
    return text;
}

void appendOptions(std::string& out, std::span<const OptionInfo> options) {
    for (const OptionInfo& option : options) {
        std::string line = "  " + optionText(option);
        // Two blanks must remain between an option and its help. Option text of 22 characters
        // makes a 24-character line, which is padded to 26; with 23 the help moves to a new line,
        // indented to the same column.
        if (line.size() + 2 > kHelpColumn)
            line += "\n" + std::string(kHelpColumn, ' ');
        else
            line.resize(kHelpColumn, ' ');
        out += line + option.help + "\n";
    }
}

void appendManOptions(std::string& out, std::span<const OptionInfo> options) {
    for (const OptionInfo& option : options) {
        out += ".TP\n\\fB" + RoffEscape(option.name) + "\\fR";
        if (option.value != nullptr)
            out += " \\fI" + RoffEscape(option.value) + "\\fR";
        out += "\n" + RoffEscape(option.help) + "\n";
    }
}

void appendParagraphs(std::string& out, std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
        // The last paragraph has no blank line after it, so end is clamped to the text size; start
        // then lands past the size and ends the loop.
        const size_t end = std::min(text.find("\n\n", start), text.size());
        const std::string_view paragraph = text.substr(start, end - start);
        if (!paragraph.empty())
            out += ".PP\n" + RoffEscape(paragraph) + "\n";
        start = end + 2;
    }
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

// The match is exact and case-sensitive, and the first entry wins. The result points into the
// caller's table, so it lives only as long as that table.
const OptionInfo* FindOption(std::span<const OptionInfo> options, std::string_view name) {
    for (const OptionInfo& option : options)
        if (name == option.name)
            return &option;
    return nullptr;
}

std::string FormatUsage(const CommandInfo& command) {
    std::string line = std::string("usage: ") + command.name;
    if (command.synopsis != nullptr && command.synopsis[0] != '\0')
        line += std::string(" ") + command.synopsis;
    return line + "\n";
}

std::string FormatHelp(const CommandInfo& command) {
    std::string out = FormatUsage(command);
    if (command.summary != nullptr && command.summary[0] != '\0')
        out += std::string("\n") + command.summary + "\n";
    if (!command.options.empty()) {
        out += "\noptions:\n";
        appendOptions(out, command.options);
    }
    return out;
}

std::string RoffEscape(std::string_view text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // Roff takes a line beginning with a dot or an apostrophe as a request; the zero-width \&
        // in front keeps it as text. For example, ".x" becomes "\&.x".
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

std::string FormatManPage(const ManPage& page) {
    std::string out;
    out += ".TH " + upper(page.program) + " 1 \"\" \"" + RoffEscape(page.program) + " " +
           page.version + "\" \"User Commands\"\n";
    out += ".SH NAME\n" + RoffEscape(page.program) + " \\- " + RoffEscape(page.main.summary) + "\n";
    out += ".SH SYNOPSIS\n.B " + RoffEscape(page.main.name) + "\n" +
           RoffEscape(page.main.synopsis != nullptr ? page.main.synopsis : "") + "\n";
    out += ".SH DESCRIPTION\n";
    appendParagraphs(out, page.description);
    if (!page.main.options.empty()) {
        out += ".SH OPTIONS\n";
        appendManOptions(out, page.main.options);
    }
    if (!page.commands.empty()) {
        out += ".SH COMMANDS\n";
        for (const CommandInfo& command : page.commands) {
            out += ".SS \"" + RoffEscape(command.name) + "\"\n";
            out += ".B " + RoffEscape(command.name) + "\n" +
                   RoffEscape(command.synopsis != nullptr ? command.synopsis : "") + "\n";
            if (command.summary != nullptr && command.summary[0] != '\0')
                out += ".PP\n" + RoffEscape(command.summary) + "\n";
            if (!command.options.empty()) {
                out += ".PP\nOptions:\n";
                appendManOptions(out, command.options);
            }
        }
    }
    // Appended without escaping, so this text has to be roff source already.
    if (page.extra != nullptr)
        out += page.extra;
    return out;
}

}  // namespace halvue::platform
