/*
 * Owns one POSIX file descriptor in fd_, where -1 means closed, and releases it on destruction, on
 * move assignment and before each new open(). Reads and writes loop until the whole request is
 * served or the file ends, so callers do not see partial transfers as success. On a closed file
 * the operations answer false or -1, while close() itself succeeds.
 */
#include "halvue/recording/raw_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace halvue {

RawFile::~RawFile() {
    close();
}

RawFile::RawFile(RawFile&& other) noexcept : fd_(other.fd_) {
    // The source gives up the descriptor; otherwise both destructors would close the same number.
    other.fd_ = -1;
}

RawFile& RawFile::operator=(RawFile&& other) noexcept {
    // A self-move would otherwise close the file and then copy the -1 that close() left behind.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// Drops the file held so far before trying the new one, so a failed open leaves the object closed,
// not on the old file.
bool RawFile::open(const std::filesystem::path& path, Mode mode) {
    close();
    int flags = O_CLOEXEC;
    flags |= mode == Mode::Read           ? O_RDONLY
             : mode == Mode::ReadWrite    ? O_RDWR
             : mode == Mode::OpenOrCreate ? (O_RDWR | O_CREAT)
                                          : (O_RDWR | O_CREAT | O_TRUNC);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // Only regular files: a FIFO or device under a recording name would block or misbehave.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int why = S_ISREG(st.st_mode) ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = why;  // for the caller's message
        return false;
    }
    fd_ = fd;
    return true;
}

bool RawFile::close() {
    if (fd_ < 0)
        return true;
    // close() is not retried on EINTR: on Linux the descriptor is released either way.
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
}

bool RawFile::write(const void* data, std::size_t size) {
    if (fd_ < 0)
        return false;
    auto* p = static_cast<const unsigned char*>(data);
    // The kernel may take less than asked: of 1000 bytes with 600 taken, the next round starts 600
    // further on with 400 left.
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Leaves the file position alone, so a later write() goes on where the last sequential one ended.
bool RawFile::writeAt(std::int64_t offset, const void* data, std::size_t size) {
    if (fd_ < 0 || offset < 0)
        return false;
    auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, p, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        p += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A count below `size` means the end of the file was reached; after an error the position may
// already have moved.
std::int64_t RawFile::read(void* data, std::size_t size) {
    if (fd_ < 0)
        return -1;
    auto* p = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd_, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

bool RawFile::seek(std::int64_t offset) {
    if (fd_ < 0 || offset < 0)
        return false;
    return ::lseek(fd_, offset, SEEK_SET) == offset;
}

std::int64_t RawFile::position() const {
    if (fd_ < 0)
        return -1;
    return ::lseek(fd_, 0, SEEK_CUR);
}

std::int64_t RawFile::length() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return -1;
    return st.st_size;
}

// The file position stays where it was, even beyond a shortened end.
bool RawFile::truncate(std::int64_t size) {
    if (fd_ < 0 || size < 0)
        return false;
    int r;
    do {
        r = ::ftruncate(fd_, size);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool RawFile::syncData() {
    return fd_ >= 0 && ::fdatasync(fd_) == 0;
}

// The lock belongs to the open file, so it moves along with the descriptor and ends when that is
// closed. With `wait` false, a lock held elsewhere gives false at once.
bool RawFile::lockExclusive(bool wait) {
    if (fd_ < 0)
        return false;
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace halvue
