#include "halvue/platform/paths.h"

#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>

namespace halvue::platform {

namespace fs = std::filesystem;

namespace {
std::mutex overrideMutex;
fs::path& overridePath() {
    static fs::path path;
    return path;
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
    std::string dir = ExecutableDirectory().string();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

fs::path ConfigFilePath() {
    {
        std::lock_guard lock(overrideMutex);
        if (!overridePath().empty())
            return overridePath();
    }
    return ExecutableDirectory() / kConfigFileName;
}

void SetConfigFileOverride(const fs::path& file) {
    fs::path absolute = file;
    if (!file.empty()) {
        std::error_code ec;
        absolute = fs::absolute(file, ec);
        if (ec)
            absolute = file;
    }
    std::lock_guard lock(overrideMutex);
    overridePath() = absolute;
}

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
        for (int k = i; k + used <= argc; ++k) argv[k] = argv[k + used];
        argc -= used;
        return {};
    }
    return {};
}

}  // namespace halvue::platform
