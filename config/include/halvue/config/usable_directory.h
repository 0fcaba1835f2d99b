// The snapshot and recording folders of the path settings as this system can use them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "halvue/config/records.h"

namespace halvue {

// True for a directory written on Windows: a drive letter ("C:\...", "d:") or any backslash
// ("\\server\share"). Such a name means nothing here and would only make oddly named folders
// under the working directory. Pure function.
bool IsWindowsDirectory(std::string_view directory);

// A folder to write into. When the stored one is a Windows directory the default folder
// stands in and `replaced` holds the stored text; otherwise `replaced` is empty.
struct UsableDirectory {
    std::filesystem::path path;
    std::string replaced;
};
UsableDirectory UsableMovieDirectory(const PathSettings& settings);
UsableDirectory UsableJpegDirectory(const PathSettings& settings);

// The one-time notice for a replaced folder: the first call for a given stored text writes
// one line to standard error and returns the text for the panel; every later call, and any
// call for a folder that was not replaced, returns empty. Thread-safe.
std::string TakeReplacedDirectoryNotice(const UsableDirectory& directory);

}  // namespace halvue
