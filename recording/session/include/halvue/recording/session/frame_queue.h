// The byte ring that carries encoded frames from a panel's stream thread to its recording
// worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvue {

// Records of a 16-byte head ("MI", 0, length, width, height) and one JPEG in a fixed ring;
// a record may wrap around the end. When a new record needs the room, the oldest records are
// dropped. Not thread-safe: the session guards it with its queue lock.
class FrameQueue {
public:
    static constexpr std::size_t kDefaultCapacity = 5242880;
    static constexpr std::size_t kRecordHead = 16;

    enum class ReadResult { kFrame, kEmpty, kError };

    // Allocates and zeroes the ring.
    explicit FrameQueue(std::size_t capacity = kDefaultCapacity);

    // Empties the queue and zeroes the ring.
    void clear();
    bool empty() const { return read_ == write_; }
    std::size_t capacity() const { return ring_.size(); }
    // Bytes held by queued records.
    std::size_t used() const;

    // Appends one frame, dropping the oldest records it needs room from. False (nothing
    // queued) for a frame that cannot fit even in an empty ring. `dropped` (optional) is
    // increased by the number of records dropped.
    bool write(const std::uint8_t* jpeg, std::size_t length, std::int32_t width,
               std::int32_t height, std::size_t* dropped = nullptr);

    // Takes the oldest record: its JPEG into `out` (resized to the JPEG length), its size into
    // width and height. kEmpty when nothing is queued; kError when the ring is damaged (the
    // queue is then emptied).
    ReadResult read(std::vector<std::uint8_t>& out, std::int32_t& width, std::int32_t& height);

private:
    void copyIn(std::size_t at, const void* data, std::size_t size);
    void copyOut(std::size_t at, void* data, std::size_t size) const;
    std::uint32_t recordLengthAt(std::size_t at) const;

    std::vector<std::uint8_t> ring_;
    std::size_t read_ = 0;
    std::size_t write_ = 0;
};

}  // namespace halvue
