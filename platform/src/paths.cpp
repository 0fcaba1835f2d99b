/*
 * Works out where the program finds its configuration file and where its snapshots and recordings
 * go by default. A file named with --config is stored as an override under a mutex, and from then
 * on ConfigFilePath returns it in place of the standard location. ConsumeConfigArgument therefore
 * has to run before code that asks for the path. AdoptLegacyConfigFile copies a configuration from
 * beside the executable, and does nothing when an override is set.
 */
#include "halvue/platform/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <QStandardPaths>
#include <QString>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>

namespace halvue::platform {

namespace fs = std::filesystem;

namespace {
std::mutex overrideMutex;
// Touch the returned reference only while holding overrideMutex.
fs::path& overridePath() {
    static fs::path path;
    return path;
}

// Normalizes the path and guarantees a trailing slash, so callers can append a file name directly:
// "/a/./b" becomes "/a/b/".
std::string asDirectoryText(fs::path dir) {
    std::string text = dir.lexically_normal().string();
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

std::string userFolderText(QStandardPaths::StandardLocation location, const char* fallback) {
    // Qt returns an empty string when it cannot determine the location; the fallback is then taken
    // relative to the home directory.
    const QString found = QStandardPaths::writableLocation(location);
    const fs::path base =
        found.isEmpty() ? HomeDirectory() / fallback : fs::path(found.toStdString());
    return asDirectoryText(base / "Halvue");
}
}  // namespace

fs::path ExecutableDirectory() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path())
        return exe.parent_path();
    const fs::path cwd = fs::current_path(ec);
    return ec ? fs::path(".") : cwd;
}

std::string ExecutableDirectoryText() {
    return asDirectoryText(ExecutableDirectory());
}

fs::path ConfigFilePath() {
    {
        std::lock_guard lock(overrideMutex);
        // The path is copied out while the lock is held, since another thread may replace it right
        // afterwards.
        if (!overridePath().empty())
            return overridePath();
    }
    return ConfigDirectory() / kConfigFileName;
}

fs::path LegacyConfigFilePath() {
    return ExecutableDirectory() / kConfigFileName;
}

void SetConfigFileOverride(const fs::path& file) {
    fs::path absolute = file;
    if (!file.empty()) {
        std::error_code ec;
        // Made absolute now, so that a later change of the working directory does not redirect the
        // file. An empty path stays empty and clears the override.
        absolute = fs::absolute(file, ec);
        if (ec)
            absolute = file;
    }
    std::lock_guard lock(overrideMutex);
    overridePath() = absolute;
}

bool HasConfigFileOverride() {
    std::lock_guard lock(overrideMutex);
    return !overridePath().empty();
}

// Takes the first --config out of argv and returns an error text, or an empty string when it
// succeeded or the option is absent. Both "--config file" and "--config=file" are accepted.
std::string ConsumeConfigArgument(int& argc, char** argv) {
    static constexpr std::string_view kOption = "--config";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        int used = 0;
        std::string value;
        if (arg == kOption) {
            if (i + 1 >= argc)
                return "option --config needs a file name";
            value = argv[i + 1];
            used = 2;
        } else if (arg.size() > kOption.size() && arg.substr(0, kOption.size()) == kOption &&
                   arg[kOption.size()] == '=') {
            value = std::string(arg.substr(kOption.size() + 1));
            used = 1;
        } else {
            continue;
        }
        if (value.empty())
            return "option --config needs a file name";
        SetConfigFileOverride(value);
        // The bound includes argv[argc], so the terminating null pointer moves too. With argc 4, i
        // 1 and two used entries, argv[3] and the null move to slots 1 and 2, and argc becomes 2.
        for (int k = i; k + used <= argc; ++k) argv[k] = argv[k + used];
        argc -= used;
        return {};
    }
    return {};
}

LegacyConfigResult AdoptLegacyConfigFile(const fs::path& legacy) {
    if (HasConfigFileOverride())
        return {};
    const fs::path target = ConfigFilePath();
    std::error_code ec;
    // An existing target always wins, and an error while looking for it also stops the copy.
    if (fs::exists(target, ec) || ec || !fs::is_regular_file(legacy, ec))
        return {};
    const auto failed = [&](const std::string& why) {
        return LegacyConfigResult{LegacyConfigResult::kFailed,
                                  "cannot copy the configuration file " + legacy.string() + " to " +
                                      target.string() + ": " + why};
    };
    if (!CreateConfigDirectory())
        return failed(std::strerror(errno));
    // Copy under a temporary name and rename, so a half-written file is never taken for ours.
    std::string temp =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return failed(std::strerror(errno));
    ::close(fd);
    fs::copy_file(legacy, temp, fs::copy_options::overwrite_existing, ec);
    // link() rather than rename(): it never replaces a file another instance put there meanwhile.
    if (!ec && ::link(temp.c_str(), target.c_str()) != 0)
        ec.assign(errno, std::generic_category());
    // Saved first because fs::remove overwrites ec with its own outcome.
    const std::error_code copyError = ec;
    fs::remove(temp, ec);
    if (copyError)
        return failed(copyError.message());
    return {LegacyConfigResult::kCopied,
            "copied the configuration file " + legacy.string() + " to " + target.string()};
}

std::string DefaultSnapshotDirectoryText() {
    return userFolderText(QStandardPaths::PicturesLocation, "Pictures");
}

std::string DefaultRecordingDirectoryText() {
    return userFolderText(QStandardPaths::MoviesLocation, "Videos");
}

}  // namespace halvue::platform
