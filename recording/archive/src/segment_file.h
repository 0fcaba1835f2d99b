// One Matroska file being written. Used by one thread; owns its descriptor and muxer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct AVCodecParameters;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace halvue::archive {

class SegmentFile {
public:
    SegmentFile() = default;
    ~SegmentFile();  // abandons (no trailer) what finish() did not close
    SegmentFile(const SegmentFile&) = delete;
    SegmentFile& operator=(const SegmentFile&) = delete;

    // Creates `path` (never an existing file; mode 0600) and writes the header for `streams`
    // (time base 1/1000 each) with `tags` as the file's metadata. False with `error` set; the
    // file is then removed. createErrno() tells an existing name from other failures.
    bool open(const std::filesystem::path& path,
              const std::vector<const AVCodecParameters*>& streams,
              const std::vector<std::pair<std::string, std::string>>& tags, std::string& error);
    int createErrno() const { return writeErrno_; }
    // Writes one packet (timestamps in milliseconds, stream_index set); 0 or an AVERROR.
    int write(AVPacket* packet);
    // The errno of the last failed write, 0 when none.
    int writeErrno() const { return writeErrno_; }
    // False once the file was deleted or replaced, or its folder removed.
    bool stillInPlace() const;
    // Writes the trailer (Cues, duration) and closes; false when that failed.
    bool finish();
    // Closes without a trailer.
    void abandon();
    int64_t size() const;
    const std::filesystem::path& path() const { return path_; }

    // For the I/O callbacks.
    int writeBytes(const uint8_t* data, int size);
    int64_t seekTo(int64_t offset, int whence);

private:
    bool create(const std::filesystem::path& path, int& error);
    void syncIfGrown();

    std::filesystem::path path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    AVFormatContext* output_ = nullptr;
    AVIOContext* io_ = nullptr;
    bool headerWritten_ = false;
    int writeErrno_ = 0;
    int64_t written_ = 0;
    int64_t synced_ = 0;
};

}  // namespace halvue::archive
