// Output file names from user formats with time tokens, and the directories they need.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "halvue/platform/system_time.h"

namespace halvue {

// `text` fit to stand as one part of a file name: control characters (line breaks, tabs, C1
// codes) and the path separators "/" and "\" become "_". Pure function.
std::string FileNamePart(std::string_view text);

// Replaces every "%n" with `cameraName` made a file-name part (FileNamePart), so a camera name
// never adds folders or line breaks. Done before the time tokens, so time tokens inside a
// camera name are expanded too. Pure function.
std::string ReplaceNameToken(std::string_view format, std::string_view cameraName);

// Replaces every "%Y" (year, unpadded), "%M", "%D", "%h", "%m", "%s" (two digits each), in that
// order, from the one time `now`. Case-sensitive; other text is kept. Pure function.
std::string ExpandTimeTokens(std::string_view format, const platform::SystemTime& now);

// "YYYYMMDD_hhmmss", the name used when a format gives none. Pure function.
std::string TimestampName(const platform::SystemTime& now);

// The file for an expanded name inside `directory`: "\" and "/" in the name start
// subdirectories; empty, "." and ".." parts are dropped and control characters become "_", so
// neither a token value nor the format can leave `directory` (a leading separator does not
// make the name absolute) or break a line. When no file name remains after the last
// separator, TimestampName(now) is used. `extension` includes its dot (".jpg"). Pure function.
std::filesystem::path BuildOutputPath(const std::filesystem::path& directory,
                                      std::string_view expandedName,
                                      const platform::SystemTime& now, std::string_view extension);

// True when `directory` exists as a directory or could be created with all missing parents;
// folders made here get mode 0700 less the umask.
// The caller tells the user when it fails. Thread-safe; never throws.
bool EnsureDirectory(const std::filesystem::path& directory);

// Creates the directory that holds `file` with all missing parents; true when it exists
// afterwards. Thread-safe; never throws.
bool EnsureParentDirectory(const std::filesystem::path& file);

// The text shown when EnsureDirectory fails for a configured directory.
inline constexpr const char* kDirectoryNotFoundText =
    "Not Found Directory! \nCheck [Settings]-[Path]-[Directory].";

}  // namespace halvue
