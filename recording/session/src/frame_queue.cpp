/*
 * Stores variable-length JPEG records in a circular byte buffer, each a head with tag, total
 * length, width and height, followed by the JPEG bytes. Writing appends at write_ and discards the
 * oldest records when room is short; reading consumes from read_, so frames leave in the order
 * they came. Equal positions mean empty. No lock is taken here, so callers must serialise all
 * calls.
 */
#include "halvue/recording/session/frame_queue.h"

#include <algorithm>
#include <cstring>

namespace halvue {
namespace {

void Put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t Get32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

}  // namespace

// The minimum keeps `capacity - 1 - kRecordHead` in write() from wrapping below zero; the smallest
// ring holds a one-byte JPEG.
FrameQueue::FrameQueue(std::size_t capacity) : ring_(std::max(capacity, kRecordHead + 2), 0) {}

void FrameQueue::clear() {
    std::fill(ring_.begin(), ring_.end(), 0);
    read_ = write_ = 0;
}

std::size_t FrameQueue::used() const {
    // Adding the ring size first keeps the unsigned difference from going negative: size 100,
    // read_ 90, write_ 10 gives 120 - 90 = 20 bytes.
    return (write_ + ring_.size() - read_) % ring_.size();
}

void FrameQueue::copyIn(std::size_t at, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Splits a block at the ring's end: 16 bytes at 95 in a ring of 100 go as 5 there and 11 at
    // the start. `at` must lie inside the ring.
    const std::size_t first = std::min(size, ring_.size() - at);
    std::memcpy(ring_.data() + at, bytes, first);
    std::memcpy(ring_.data(), bytes + first, size - first);
}

void FrameQueue::copyOut(std::size_t at, void* data, std::size_t size) const {
    auto* bytes = static_cast<std::uint8_t*>(data);
    const std::size_t first = std::min(size, ring_.size() - at);
    std::memcpy(bytes, ring_.data() + at, first);
    std::memcpy(bytes + first, ring_.data(), size - first);
}

std::uint32_t FrameQueue::recordLengthAt(std::size_t at) const {
    std::uint8_t head[kRecordHead];
    copyOut(at, head, sizeof head);
    // Zero is below any valid length, so write() takes it as damage.
    if (head[0] != 'M' || head[1] != 'I')
        return 0;
    return Get32(head + 4);
}

bool FrameQueue::write(const std::uint8_t* jpeg, std::size_t length, std::int32_t width,
                       std::int32_t height, std::size_t* dropped) {
    const std::size_t capacity = ring_.size();
    // One byte always stays free: a ring filled to the last byte would read as empty and
    // lose every queued frame.
    if (length > capacity - 1 - kRecordHead || length + kRecordHead > UINT32_MAX)
        return false;
    const std::size_t record = kRecordHead + length;
    // Whole records go until the new one fits. With capacity 100 and 80 used, 19 are free; a
    // record of 40 drops an oldest one of 30, leaving 49 free.
    while (capacity - 1 - used() < record) {
        const std::uint32_t oldest = recordLengthAt(read_);
        if (oldest < kRecordHead || oldest > used()) {
            read_ = write_;  // damaged: start afresh rather than read garbage
            break;
        }
        read_ = (read_ + oldest) % capacity;
        if (dropped != nullptr)
            ++*dropped;
    }
    std::uint8_t head[kRecordHead] = {'M', 'I', 0, 0};
    // The stored length includes the head, so read_ can advance by it directly.
    Put32(head + 4, static_cast<std::uint32_t>(record));
    Put32(head + 8, static_cast<std::uint32_t>(width));
    Put32(head + 12, static_cast<std::uint32_t>(height));
    copyIn(write_, head, sizeof head);
    copyIn((write_ + kRecordHead) % capacity, jpeg, length);
    write_ = (write_ + record) % capacity;
    return true;
}

FrameQueue::ReadResult FrameQueue::read(std::vector<std::uint8_t>& out, std::int32_t& width,
                                        std::int32_t& height) {
    if (empty())
        return ReadResult::kEmpty;
    std::uint8_t head[kRecordHead];
    copyOut(read_, head, sizeof head);
    const std::uint32_t record = Get32(head + 4);
    if (head[0] != 'M' || head[1] != 'I' || record < kRecordHead || record > used()) {
        // Without a valid length the next record cannot be located, so everything queued is
        // discarded; the outputs stay untouched.
        read_ = write_;
        return ReadResult::kError;
    }
    width = static_cast<std::int32_t>(Get32(head + 8));
    height = static_cast<std::int32_t>(Get32(head + 12));
    out.resize(record - kRecordHead);
    copyOut((read_ + kRecordHead) % ring_.size(), out.data(), out.size());
    read_ = (read_ + record) % ring_.size();
    return ReadResult::kFrame;
}

}  // namespace halvue
