// The home and configuration folders, apart from the Qt-based rest of the paths so that the
// configuration file code, which locks files in that folder, needs nothing but POSIX.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "halvue/platform/paths.h"

namespace halvue::platform {

namespace fs = std::filesystem;

namespace {
// A variable's value when it is an absolute path; relative values are invalid by the XDG rules.
fs::path absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}
}  // namespace

fs::path HomeDirectory() {
    if (fs::path home = absoluteFromEnvironment("HOME"); !home.empty())
        return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return "/";
}

fs::path ConfigDirectory() {
    fs::path base = absoluteFromEnvironment("XDG_CONFIG_HOME");
    if (base.empty())
        base = HomeDirectory() / ".config";
    return base / "halvue";
}

bool CreateConfigDirectory() {
    const fs::path dir = ConfigDirectory();
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return true;
    fs::path partial;
    for (const fs::path& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return fs::is_directory(dir, ec);
}

}  // namespace halvue::platform
