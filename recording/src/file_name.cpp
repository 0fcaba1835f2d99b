#include "halvue/recording/file_name.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "halvue/platform/text.h"

namespace halvue {
namespace {

void ReplaceAll(std::string& text, std::string_view token, std::string_view value) {
    std::size_t at = 0;
    while ((at = text.find(token, at)) != std::string::npos) {
        text.replace(at, token.size(), value);
        // Continues behind the inserted value: a value that itself contains the token, such as
        // a%nb for %n, would otherwise be expanded without end.
        at += value.size();
    }
}

std::string TwoDigits(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02u", v % 100);
    return buf;
}

}  // namespace

std::string FileNamePart(std::string_view text) {
    std::string out = platform::ReplaceControlCharacters(text, '_');
    for (char& c : out)
        if (c == '/' || c == '\\')
            c = '_';
    return out;
}

std::string ReplaceNameToken(std::string_view format, std::string_view cameraName) {
    std::string out(format);
    ReplaceAll(out, "%n", FileNamePart(cameraName));
    return out;
}

// Tokens are case-sensitive: %M is the month, %m the minute. The inserted values are digits, so no
// replacement can create a new token.
std::string ExpandTimeTokens(std::string_view format, const platform::SystemTime& now) {
    std::string out(format);
    ReplaceAll(out, "%Y", std::to_string(now.year));
    ReplaceAll(out, "%M", TwoDigits(now.month));
    ReplaceAll(out, "%D", TwoDigits(now.day));
    ReplaceAll(out, "%h", TwoDigits(now.hour));
    ReplaceAll(out, "%m", TwoDigits(now.minute));
    ReplaceAll(out, "%s", TwoDigits(now.second));
    return out;
}

std::string TimestampName(const platform::SystemTime& now) {
    return std::to_string(now.year) + TwoDigits(now.month) + TwoDigits(now.day) + "_" +
           TwoDigits(now.hour) + TwoDigits(now.minute) + TwoDigits(now.second);
}

std::filesystem::path BuildOutputPath(const std::filesystem::path& directory,
                                      std::string_view expandedName,
                                      const platform::SystemTime& now, std::string_view extension) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= expandedName.size(); ++i) {
        if (i == expandedName.size() || expandedName[i] == '\\' || expandedName[i] == '/') {
            parts.push_back(expandedName.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    std::string_view stem = parts.back();
    parts.pop_back();
    std::filesystem::path out = directory;
    for (std::string_view part : parts) {
        if (part.empty() || part == "." || part == "..")
            continue;
        out /= FileNamePart(part);
    }
    std::string file =
        (stem.empty() || stem == "." || stem == "..") ? TimestampName(now) : FileNamePart(stem);
    file += extension;
    return out / file;
}

bool EnsureDirectory(const std::filesystem::path& directory) {
    if (directory.empty())
        return false;
    std::error_code ec;
    if (std::filesystem::is_directory(directory, ec))
        return true;
    // Folders made here are the owner's only, like the pictures put into them.
    std::filesystem::path partial;
    for (const std::filesystem::path& part : directory) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            break;
    }
    return std::filesystem::is_directory(directory, ec);
}

bool EnsureParentDirectory(const std::filesystem::path& file) {
    const std::filesystem::path parent = file.parent_path();
    return parent.empty() || EnsureDirectory(parent);
}

}  // namespace halvue
