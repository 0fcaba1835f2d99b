// Reader of recordings written by the AVI writer, and of single JPEG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "halvue/recording/raw_file.h"

namespace halvue {

// Largest frame read at once (the largest picture a camera session takes, and its chunk head);
// callers' buffers are this large.
inline constexpr std::size_t kMaxFrameRead = 16 * 1024 * 1024 + 8;
// Chunks a walk looks at before it gives up. A recording of ours has a few (the movi list
// is skipped whole) or, cut by a crash, two per frame; 1 GiB holds far fewer than this.
inline constexpr std::int64_t kMaxWalkChunks = std::int64_t{1} << 22;

// Reads chunk heads through one block buffer, so that walking many small chunks costs one
// read per block instead of a seek and a read per chunk. Borrows the file; not thread-safe.
class ChunkWalker {
public:
    static constexpr std::size_t kBlock = 16384;
    explicit ChunkWalker(RawFile& file) : file_(file), block_(kBlock) {}
    // Copies the `n` (at most kBlock) bytes at `pos` into `out`; false past the end of the
    // file or on a read error.
    bool head(std::int64_t pos, std::uint8_t* out, std::size_t n);

private:
    RawFile& file_;
    std::vector<std::uint8_t> block_;
    std::int64_t start_ = -1;
    std::int64_t length_ = 0;
};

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

// What RepairAviIndex found and did.
enum class AviRepair {
    kRepaired,       // index and header rebuilt; the file now reads like a finished one
    kNotNeeded,      // the file has its index
    kBusy,           // a recording still writes it (it holds the file's lock); left alone
    kNotRepairable,  // not a recording of ours, no complete frame, or a write failed
};

// Rebuilds the index of a recording that was never closed (crash, power cut, kill): walks
// its "00db" chunks from offset 2048, keeps every frame whose data lies wholly in the file
// and starts like a JPEG, writes idx1 after the last one's filler, cuts what follows, and
// rewrites the header. The data reaches the device before the header is rewritten, and
// either header reads, so a crash during the repair loses nothing more. Takes the file's
// lock without waiting. Safe from any thread; never throws.
AviRepair RepairAviIndex(const std::filesystem::path& path);

}  // namespace halvue
