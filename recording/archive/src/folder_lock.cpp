// The camera folder's lock: flock on "<folder>/.lock", which the kernel lets go when the
// holder ends however it ends, so a killed recorder never leaves a camera locked.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "halvue/archive.h"

namespace halvue {

namespace {

std::string Slot(int slot) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", slot);
    return text;
}

// The pid the holder wrote, 0 when unreadable.
long HolderPid(int fd) {
    char text[128] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    long pid = 0;
    if (n > 0 && std::sscanf(text, "pid %ld", &pid) == 1)
        return pid;
    return 0;
}

}  // namespace

std::unique_ptr<FolderLock> FolderLock::Acquire(const std::filesystem::path& folder, int slot,
                                                const std::string& cameraName,
                                                const std::string& who, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "Cannot create " + folder.string() + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    const std::filesystem::path path = folder / ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "Cannot create " + path.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        const long pid = HolderPid(fd);
        ::close(fd);
        if (why == EWOULDBLOCK) {
            error = "camera " + Slot(slot) + " (" + cameraName +
                    ") is already being recorded by another Halvue process (pid " +
                    std::to_string(pid) + ")";
        } else {
            error = "Cannot lock " + path.string() + ": " + std::strerror(why);
        }
        return nullptr;
    }
    const std::string text = "pid " + std::to_string(::getpid()) + " " + who + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        // The lock holds without the text; only the message of a second recorder is poorer.
    }
    return std::unique_ptr<FolderLock>(new FolderLock(fd));
}

FolderLock::~FolderLock() {
    // Closing the descriptor lets go of the lock; the file stays for the next holder.
    ::close(fd_);
}

}  // namespace halvue
