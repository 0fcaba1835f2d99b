#include "halvue/recording/output_file.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

namespace halvue {
namespace {

// Beyond this many numbered names something else is wrong; the caller reports the failure.
constexpr int kMaxNumberedNames = 999;

// Files this process made, by normalised absolute path, with the writer that made them. Small:
// one entry per file made.
struct Claims {
    std::mutex lock;
    std::unordered_map<std::string, const void*> owners;
};

Claims& claims() {
    static Claims instance;
    return instance;
}

std::filesystem::path Numbered(const std::filesystem::path& path, int n) {
    if (n < 2)
        return path;
    std::filesystem::path out = path;
    out.replace_filename(path.stem().string() + "_" + std::to_string(n) +
                         path.extension().string());
    return out;
}

std::string Key(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal().string();
}

}  // namespace

std::filesystem::path CreateOutputFile(RawFile& file, const std::filesystem::path& path,
                                       const void* owner, bool keepExisting) {
    Claims& registry = claims();
    // One writer of this process at a time picks a name, so two never pick the same one.
    std::lock_guard guard(registry.lock);
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const std::filesystem::path candidate = Numbered(path, n);
        const std::string key = Key(candidate);
        const auto known = registry.owners.find(key);
        if (known != registry.owners.end() && known->second != owner)
            continue;
        std::error_code ec;
        if (keepExisting && std::filesystem::exists(candidate, ec))
            continue;
        // Not truncated before the lock is ours: the file may be another writer's.
        if (!file.open(candidate, RawFile::Mode::OpenOrCreate))
            return {};
        if (!file.lockExclusive(false)) {
            file.close();
            continue;
        }
        if (!file.truncate(0)) {
            const int why = errno;
            file.close();
            errno = why;
            return {};
        }
        registry.owners[key] = owner;
        return candidate;
    }
    errno = EEXIST;
    return {};
}

}  // namespace halvue
