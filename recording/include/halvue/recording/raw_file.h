// A binary file opened by path, read and written with explicit positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace halvue {

// Owns one POSIX file descriptor and closes it on destruction. Not thread-safe: one thread
// uses an object at a time. Every call reports failure by its result and never throws.
class RawFile {
public:
    enum class Mode {
        Read,          // existing file, read only
        CreateWrite,   // create or truncate, read and write
        ReadWrite,     // existing file, read and write, not truncated
        OpenOrCreate,  // created when missing, read and write, not truncated
    };

    RawFile() = default;
    ~RawFile();
    RawFile(RawFile&& other) noexcept;
    RawFile& operator=(RawFile&& other) noexcept;
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    // Opens `path`, closing any file held before. New files get mode 0600 less the umask:
    // camera pictures are for the account that took them.
    bool open(const std::filesystem::path& path, Mode mode);
    // Closes the file; false when the system reports an error on close (data may be lost).
    bool close();
    bool isOpen() const { return fd_ >= 0; }

    // Writes all `size` bytes at the current position; false on any error, including a short
    // write that could not be completed.
    bool write(const void* data, std::size_t size);
    // Writes at `offset` without moving the current position.
    bool writeAt(std::int64_t offset, const void* data, std::size_t size);
    // Reads up to `size` bytes at the current position; the count read, or -1 on error.
    std::int64_t read(void* data, std::size_t size);
    // Moves the current position to `offset` from the start; false on error or negative offset.
    bool seek(std::int64_t offset);
    // The current position, or -1.
    std::int64_t position() const;
    // The file length, or -1.
    std::int64_t length() const;
    // Cuts the file to `size` bytes (the position is not moved).
    bool truncate(std::int64_t size);
    // Waits until the written data has reached the storage device.
    bool syncData();
    // Takes an exclusive advisory lock (flock) on the file, released on close: a recording
    // holds it while it writes, so that nobody repairs or rewrites the file under it. `wait`
    // false returns false at once when another open file holds it (in this process or not).
    bool lockExclusive(bool wait);

private:
    int fd_ = -1;
};

}  // namespace halvue
