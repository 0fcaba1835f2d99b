/*
 * Reads recorded frames back through the idx1 index of an AVI file, and presents a bare JFIF file
 * as a recording of one frame. Open decides the kind, CountFrames then finds the index and stores
 * its position and entry count, and ReadIndexEntry and ReadFrame rely on both, so the calls go in
 * that order. ChunkWalker serves the small chunk heads of the walk from a larger buffered block.
 */
#include "halvue/recording/avi_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace halvue {
namespace {

std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

// Copies `n` bytes at `pos`, loading a new block that starts at `pos` when the range is not wholly
// inside the current one. A load moves the file position, so others using the same file must seek
// before they read.
bool ChunkWalker::head(std::int64_t pos, std::uint8_t* out, std::size_t n) {
    if (pos < 0 || n > kBlock)
        return false;
    if (start_ < 0 || pos < start_ || pos + static_cast<std::int64_t>(n) > start_ + length_) {
        if (!file_.seek(pos))
            return false;
        const std::int64_t got = file_.read(block_.data(), kBlock);
        if (got < 0)
            return false;
        start_ = pos;
        length_ = got;
    }
    // Still too short after a load means that the file ends before the requested range does.
    if (pos + static_cast<std::int64_t>(n) > start_ + length_)
        return false;
    std::memcpy(out, block_.data() + (pos - start_), n);
    return true;
}

void FileBase::SetPath(const std::filesystem::path& path) {
    path_ = path;
    hasPath_ = true;
}

void FileBase::Close() {
    if (isOpen_) {
        file_.close();
        isOpen_ = false;
    }
}

bool AVIFiler::Open() {
    Close();
    kind_ = Unknown;
    indexPos_ = -1;
    if (!hasPath_ || !file_.open(path_, RawFile::Mode::Read))
        return false;
    isOpen_ = true;
    std::uint8_t head[12] = {};
    const std::int64_t got = file_.read(head, sizeof head);
    if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0)
        kind_ = RiffAvi;
    else if (got >= 10 && std::memcmp(head + 6, "JFIF", 4) == 0)
        kind_ = PlainJpeg;
    // An unknown kind gives false but the file stays open until Close or the next Open;
    // CountFrames answers -1 for it.
    return kind_ != Unknown;
}

std::int32_t AVIFiler::CountFrames() {
    if (!isOpen_)
        return -1;
    if (kind_ == PlainJpeg) {
        frameCount_ = 1;
        return 1;
    }
    if (kind_ != RiffAvi)
        return -1;
    // One read per block rather than per chunk: a file of tiny chunks stays quick to walk.
    ChunkWalker walker(file_);
    // The walk starts behind the 12-byte RIFF head. A LIST chunk is stepped over whole, since its
    // size covers what it holds.
    std::int64_t pos = 12;
    for (std::int64_t chunks = 0; chunks < kMaxWalkChunks; ++chunks) {
        std::uint8_t chunk[8];
        if (!walker.head(pos, chunk, sizeof chunk))
            return -1;
        std::uint64_t size = Get32(chunk + 4);
        if (std::memcmp(chunk, "idx1", 4) == 0) {
            // An index entry takes 16 bytes: an idx1 size of 48 means 3 frames.
            const std::uint64_t count = size / 16;
            if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                return -1;
            frameCount_ = static_cast<std::int32_t>(count);
            indexPos_ = pos + 8;
            return frameCount_;
        }
        // RIFF pads chunks to even length: a size of 5 takes up 6 bytes, so the position moves by
        // 14 with the head.
        size += size & 1;
        pos += 8 + static_cast<std::int64_t>(size);
    }
    return -1;
}

int AVIFiler::ReadIndexEntry(std::int32_t i, AviIndexEntry& entry) {
    if (!isOpen_)
        return -1;
    if (i < 0 || i >= frameCount_)
        return -2;
    if (kind_ == PlainJpeg) {
        std::memcpy(entry.id, "00db", 4);
        entry.flags = 0;
        // There is no chunk head in a bare JPEG; with -8, a caller that adds 8 to reach the frame
        // data lands on byte 0.
        entry.offset = -8;
        const std::int64_t length = file_.length();
        entry.size = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(length, 0, std::numeric_limits<std::uint32_t>::max()));
        return 0;
    }
    if (indexPos_ < 0 || !file_.seek(indexPos_ + std::int64_t{16} * i))
        return -3;
    std::uint8_t raw[16];
    if (file_.read(raw, sizeof raw) != 16)
        return -4;
    std::memcpy(entry.id, raw, 4);
    entry.flags = Get32(raw + 4);
    entry.offset = Get32(raw + 8);
    entry.size = Get32(raw + 12);
    return 0;
}

// The result begins with the 8-byte chunk head, followed by the JPEG data. A small buffer gets a
// cut frame and still returns 0. In an AVI file the read is not limited to the entry's size, so
// bytes of later chunks may follow; the size in the head tells where the frame ends.
int AVIFiler::ReadFrame(std::int32_t i, std::span<std::uint8_t> buffer, std::size_t* bytesRead) {
    if (bytesRead != nullptr)
        *bytesRead = 0;
    AviIndexEntry entry;
    if (ReadIndexEntry(i, entry) != 0)
        return -1;
    std::size_t want = std::min(buffer.size(), kMaxFrameRead);
    std::size_t done = 0;
    // Offsets count from the start of the file, as WriteAviFrame records them.
    std::int64_t from = entry.offset;
    if (kind_ == PlainJpeg) {
        // The whole file is the frame; give it the chunk head a recorded frame has.
        std::uint8_t head[8] = {'0', '0', 'd', 'b'};
        for (int k = 0; k < 4; ++k) head[4 + k] = static_cast<std::uint8_t>(entry.size >> (8 * k));
        done = std::min(want, sizeof head);
        std::memcpy(buffer.data(), head, done);
        from = 0;
    }
    if (!file_.seek(from))
        return -2;
    const std::int64_t got = file_.read(buffer.data() + done, want - done);
    if (got <= 0)
        return -2;
    done += static_cast<std::size_t>(got);
    if (bytesRead != nullptr)
        *bytesRead = done;
    return 0;
}

}  // namespace halvue
