/*
 * Swaps a stored directory that looks like a Windows path for the platform's default and words a
 * notice about it. The settings themselves are not changed. A non-empty `replaced` marks a swap
 * and holds the old text, which the notice depends on.
 */
#include "halvue/config/usable_directory.h"

#include <iostream>
#include <mutex>
#include <set>

#include "halvue/platform/paths.h"
#include "halvue/platform/text.h"

namespace halvue {

namespace {

UsableDirectory Usable(std::string stored, std::string fallback) {
    if (!IsWindowsDirectory(stored))
        return {std::move(stored), {}};
    return {std::move(fallback), std::move(stored)};
}

}  // namespace

bool IsWindowsDirectory(std::string_view directory) {
    // The length is tested before the characters are read. "C:" and "d:/video" match, and so does
    // any text with a backslash in it.
    const bool driveLetter = directory.size() >= 2 && directory[1] == ':' &&
                             ((directory[0] >= 'A' && directory[0] <= 'Z') ||
                              (directory[0] >= 'a' && directory[0] <= 'z'));
    return driveLetter || directory.find('\\') != std::string_view::npos;
}

UsableDirectory UsableMovieDirectory(const PathSettings& settings) {
    return Usable(settings.movieDirectory, platform::DefaultRecordingDirectoryText());
}

UsableDirectory UsableJpegDirectory(const PathSettings& settings) {
    return Usable(settings.jpegDirectory, platform::DefaultSnapshotDirectoryText());
}

std::string TakeReplacedDirectoryNotice(const UsableDirectory& directory) {
    if (directory.replaced.empty())
        return {};
    static std::mutex lock;
    // Shared by the whole process, so a text stored for both movies and snapshots is reported
    // once. The lock covers only this set, not the printing.
    static std::set<std::string> told;
    {
        std::lock_guard guard(lock);
        if (!told.insert(directory.replaced).second)
            return {};
    }
    // The stored text may hold anything; one line on the terminal whatever it is.
    const std::string text = "Folder " +
                             platform::ReplaceControlCharacters(directory.replaced, '?') +
                             " is a Windows folder; using " + directory.path.string();
    std::cerr << "halvue: " << text << "\n";
    return text;
}

}  // namespace halvue
