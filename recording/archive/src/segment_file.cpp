// One Matroska segment on disk: our own file descriptor under libavformat's muxer, so the file
// is made exclusively with mode 0600, every write error is seen with its errno, and every
// closed cluster reaches the disk before the next one is written.
#include "segment_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace halvue::archive {

namespace {

constexpr int kIoBufferSize = 64 * 1024;

// `opaque` is the `this` that open() gave to avio_alloc_context; so it is for SeekTo.
int WriteAll(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<SegmentFile*>(opaque);
    return self->writeBytes(data, size);
}

int64_t SeekTo(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<SegmentFile*>(opaque);
    return self->seekTo(offset, whence);
}

}  // namespace

SegmentFile::~SegmentFile() {
    abandon();
}

// Loops because write() may take only part: of 65536 bytes it may take 40000, and the next turn
// sends the other 25536 from there.
int SegmentFile::writeBytes(const uint8_t* data, int size) {
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Kept until the next open(), so write() and finish() still see an error that the
            // muxer did not pass on.
            writeErrno_ = errno;
            return AVERROR(errno);
        }
        // Nothing written and no error would loop forever; it is reported as a full disk.
        if (n == 0) {
            writeErrno_ = ENOSPC;
            return AVERROR(ENOSPC);
        }
        done += static_cast<int>(n);
    }
    // Counts bytes sent, including those rewritten after a seek, so it is not the file's size;
    // syncIfGrown only compares it with synced_.
    written_ += size;
    return size;
}

int64_t SegmentFile::seekTo(int64_t offset, int whence) {
    // libavformat asks for the size through the seek callback; the position must not move.
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is a libavformat flag that lseek does not know, so it is masked off.
    const off_t at = ::lseek(fd_, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

bool SegmentFile::create(const std::filesystem::path& path, int& error) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error = errno;
        return false;
    }
    path_ = path;
    struct stat st {};
    // The identity comes from the descriptor, not the path, so stillInPlace() can later tell this
    // file from another one under the same name.
    if (::fstat(fd_, &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    return true;
}

bool SegmentFile::open(const std::filesystem::path& path,
                       const std::vector<const AVCodecParameters*>& streams,
                       const std::vector<std::pair<std::string, std::string>>& tags,
                       std::string& error) {
    int createError = 0;
    writeErrno_ = 0;
    if (!create(path, createError)) {
        // createErrno() and writeErrno() read the same field; SegmentWriter::open looks for EEXIST
        // in it to try the next name.
        writeErrno_ = createError;
        error = "Cannot create " + path.string() + ": " + std::strerror(createError);
        return false;
    }
    // Used once the file exists: builds the message, closes everything and removes the file, and
    // returns false so the caller can return its result directly.
    auto failed = [&](const std::string& what, int code) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof text);
        error = what + " " + path.string() + ": " + text;
        abandon();
        ::unlink(path.c_str());
        return false;
    };
    if (avformat_alloc_output_context2(&output_, nullptr, "matroska", nullptr) < 0 ||
        output_ == nullptr)
        return failed("Cannot create", AVERROR(ENOMEM));
    // Must come from av_malloc, because libavformat may replace the buffer; abandon() therefore
    // frees io_->buffer and not this pointer.
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    io_ = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &WriteAll, &SeekTo);
    if (io_ == nullptr) {
        av_free(buffer);
        return failed("Cannot create", AVERROR(ENOMEM));
    }
    output_->pb = io_;
    // Marks the I/O context as ours, so libavformat leaves closing it to abandon().
    output_->flags |= AVFMT_FLAG_CUSTOM_IO;
    for (const AVCodecParameters* parameters : streams) {
        AVStream* stream = avformat_new_stream(output_, nullptr);
        if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, parameters) < 0)
            return failed("Cannot create", AVERROR(ENOMEM));
        // The tag of the camera's container means nothing in Matroska.
        stream->codecpar->codec_tag = 0;
        // Milliseconds, as SegmentWriter::write stamps its packets; nothing is rescaled here.
        stream->time_base = AVRational{1, 1000};
    }
    for (const auto& [key, value] : tags)
        av_dict_set(&output_->metadata, key.c_str(), value.c_str(), 0);
    AVDictionary* options = nullptr;
    // Short clusters, each handed to the file as it closes: what a killed process loses is
    // the cluster in memory, at most about a second.
    av_dict_set(&options, "cluster_time_limit", "1000", 0);
    av_dict_set(&options, "flush_packets", "1", 0);
    const int header = avformat_write_header(output_, &options);
    // Holds whatever options the muxer did not use, so it is freed on success and failure alike.
    av_dict_free(&options);
    if (header < 0)
        return failed("Cannot write", header);
    // finish() writes a trailer only after this, as av_write_trailer needs a written header.
    headerWritten_ = true;
    syncIfGrown();
    if (writeErrno_ != 0) {
        error = "Cannot write " + path.string() + ": " + std::strerror(writeErrno_);
        abandon();
        return false;
    }
    return true;
}

// av_write_frame does not reorder between streams and leaves the packet to the caller. Since a
// cluster gathers in memory, a disk error may show up only at a later packet, so the muxer's
// result, the I/O context and the saved errno are each checked.
int SegmentFile::write(AVPacket* packet) {
    const int result = av_write_frame(output_, packet);
    if (result < 0)
        return result;
    if (io_->error < 0)
        return io_->error;
    syncIfGrown();
    return writeErrno_ != 0 ? AVERROR(writeErrno_) : 0;
}

void SegmentFile::syncIfGrown() {
    // While the cluster is still growing in memory nothing new was written, and the costly sync is
    // skipped.
    if (written_ == synced_)
        return;
    // A closed cluster went out: make it last through a power cut too.
    ::fdatasync(fd_);
    synced_ = written_;
}

// Writing to an open descriptor goes on without error after its file was deleted, so the path is
// looked up again and compared by device and inode.
bool SegmentFile::stillInPlace() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0)
        return false;
    return st.st_dev == device_ && st.st_ino == inode_;
}

bool SegmentFile::finish() {
    bool ok = false;
    if (output_ != nullptr && headerWritten_) {
        ok = av_write_trailer(output_) >= 0;
        // The trailer may still sit in the I/O buffer; only after this flush do the checks below
        // see its write errors.
        avio_flush(io_);
        ok = ok && io_->error >= 0 && writeErrno_ == 0;
        if (fd_ >= 0)
            ::fdatasync(fd_);
    }
    abandon();
    return ok;
}

// Works after finish() too: with the descriptor closed it asks by path, and gives 0 when the file
// is gone.
int64_t SegmentFile::size() const {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0)
        return st.st_size;
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path_, ec);
    return ec ? 0 : static_cast<int64_t>(bytes);
}

// May be called at any stage and again, since each part is tested and cleared. The path is kept,
// as size() and path() are used after closing.
void SegmentFile::abandon() {
    if (output_ != nullptr) {
        avformat_free_context(output_);
        output_ = nullptr;
    }
    if (io_ != nullptr) {
        // avio_context_free does not free the buffer, so it goes first.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    headerWritten_ = false;
}

}  // namespace halvue::archive
