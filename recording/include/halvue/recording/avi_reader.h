// Reader of recordings written by the AVI writer, and of single JPEG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "halvue/recording/raw_file.h"

namespace halvue {

// Largest frame read at once; callers' buffers are this large.
inline constexpr std::size_t kMaxFrameRead = 2097152;

// A file to read by path. Destroying it closes the file. Not thread-safe.
class FileBase {
public:
    FileBase() = default;
    virtual ~FileBase() = default;
    FileBase(const FileBase&) = delete;
    FileBase& operator=(const FileBase&) = delete;

    // Stores the path; the file is opened by the derived class.
    void SetPath(const std::filesystem::path& path);
    // Closes the file if it is open.
    void Close();
    bool isOpen() const { return isOpen_; }
    bool hasPath() const { return hasPath_; }
    const std::filesystem::path& path() const { return path_; }

protected:
    std::filesystem::path path_;
    RawFile file_;
    bool isOpen_ = false;
    bool hasPath_ = false;
};

// One idx1 entry as stored.
struct AviIndexEntry {
    char id[4] = {};
    std::uint32_t flags = 0;
    std::int64_t offset = 0;
    std::uint32_t size = 0;
};

// Finds and reads frames of a RIFF AVI through its idx1 index; a JPEG file reads as one frame.
// Not thread-safe; never throws.
class AVIFiler : public FileBase {
public:
    enum Kind : std::uint8_t { Unknown = 0, RiffAvi = 1, PlainJpeg = 2 };

    // Opens the stored path and identifies it. False when it cannot be opened or is neither an
    // AVI nor a JFIF file; the file then stays open until Close or destruction.
    bool Open();
    // Walks the chunks from offset 12 to the idx1 chunk: the number of index entries, or -1
    // (not open, no idx1, read error). 1 for a JPEG file.
    std::int32_t CountFrames();
    // Entry i: 0, or -1 not open, -2 i outside 0..frameCount-1, -3 seek failed, -4 short read.
    // A JPEG file has the single entry ("00db", 0, -8, file length).
    int ReadIndexEntry(std::int32_t i, AviIndexEntry& entry);
    // Reads frame i's chunk, identifier and size field first (the JPEG starts at buffer
    // offset 8), up to min(buffer size, kMaxFrameRead) bytes. For a JPEG file the first 8
    // bytes are a made-up chunk head ("00db", file length) and the file follows. `bytesRead`
    // (optional) receives the count read; the rest of the buffer is untouched. Returns 0, -1
    // when the entry cannot be read, -2 when the data cannot be read.
    int ReadFrame(std::int32_t i, std::span<std::uint8_t> buffer, std::size_t* bytesRead = nullptr);

    std::int32_t frameCount() const { return frameCount_; }
    std::int64_t indexPos() const { return indexPos_; }
    Kind kind() const { return kind_; }

private:
    std::int32_t frameCount_ = 0;
    std::int64_t indexPos_ = -1;
    Kind kind_ = Unknown;
};

}  // namespace halvue
