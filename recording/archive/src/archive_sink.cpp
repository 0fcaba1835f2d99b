// The queue between a camera's source and its segment writer, and the writer's thread.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "halvue/archive.h"

namespace halvue {

namespace {

using Clock = std::chrono::steady_clock;

// One thing for the writer to do, with what it needs owned.
struct Item {
    // The default kind with a null packet is what RunWriter gets when its wait times out: it
    // passes through the switch and does nothing.
    enum class Kind { kStreams, kPacket, kGap } kind = Kind::kPacket;
    AVPacket* packet = nullptr;
    int64_t wallMicros = 0;
    // Owned here and freed by the destructor; the entries of `streams` point at these same
    // objects, so both vectors must travel together.
    std::vector<AVCodecParameters*> parameters;
    std::vector<PacketStream> streams;

    Item() = default;
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;
    // The members take their default values first and are then swapped, so the moved-from item is
    // left with a null packet and empty vectors and its destructor frees nothing twice.
    Item(Item&& other) noexcept { *this = std::move(other); }
    Item& operator=(Item&& other) noexcept {
        std::swap(kind, other.kind);
        std::swap(packet, other.packet);
        std::swap(wallMicros, other.wallMicros);
        std::swap(parameters, other.parameters);
        std::swap(streams, other.streams);
        return *this;
    }
    ~Item() {
        av_packet_free(&packet);
        for (AVCodecParameters*& p : parameters) avcodec_parameters_free(&p);
    }
};

// A packet with bytes of its own. A reference to the source's buffer would do, but its last
// release may then fall on either thread through a counter the sanitizers cannot see, and a
// copy of a compressed picture costs next to nothing beside receiving it.
AVPacket* CopyPacket(const AVPacket* packet) {
    AVPacket* copy = av_packet_alloc();
    if (copy == nullptr)
        return nullptr;
    // The new packet gets its own buffer of the same size; the properties bring over timestamps,
    // flags and stream index without touching that buffer. If either step fails, freeing the
    // packet also releases what it already holds.
    if (av_new_packet(copy, packet->size) < 0 || av_packet_copy_props(copy, packet) < 0) {
        av_packet_free(&copy);
        return nullptr;
    }
    std::memcpy(copy->data, packet->data, static_cast<size_t>(packet->size));
    return copy;
}

}  // namespace

// Held by both the sink and the detached writer thread, so it outlives whichever ends first.
// Policy, tags and options are set before the thread starts and not changed afterwards, so they
// are read without the lock; the fields from `queue` on need it.
struct ArchiveSink::Shared {
    SegmentPolicy policy;
    SegmentTags tags;
    Options options;

    mutable std::mutex lock;
    std::condition_variable wake;
    mutable std::condition_variable ended;
    std::deque<Item> queue;
    // The sum of packet->size over the queue: push adds, RunWriter subtracts on taking an item
    // out. Stream sets and gaps count nothing, so they are queued even when the byte limit is
    // reached.
    int64_t queuedBytes = 0;
    int video = -1;          // of the last stream set, for where dropping may end
    bool dropping = false;   // the queue overflowed: drop until a video keyframe
    bool finishing = false;  // no more input; drain and stop
    bool done = false;
    ArchiveStatus status;
    std::shared_ptr<void> keep;  // released once the writer is done

    // Takes the item by value, so one refused after finish() is freed on return.
    void push(Item item) {
        {
            std::lock_guard guard(lock);
            if (finishing)
                return;
            // Read before the move below, which leaves item.packet null.
            if (item.packet != nullptr)
                queuedBytes += item.packet->size;
            queue.push_back(std::move(item));
        }
        wake.notify_one();
    }
};

namespace {

using Shared = ArchiveSink::Shared;

// The writer thread's body: takes one item at a time, hands it to the SegmentWriter, which only
// this thread touches, and publishes the outcome. The lock is held just for the queue and the
// status, so slow disk writes do not hold up onPacket.
void RunWriter(const std::shared_ptr<Shared>& shared) {
    SegmentWriter writer(shared->policy, shared->tags);
    Clock::time_point failedAt{};
    // Callbacks run first and without the lock, so onSegment may call status(). When one write
    // closes a segment and opens the next, the new one's opening is announced before the old one's
    // close.
    auto publish = [&] {
        if (shared->options.onSegment) {
            for (const ArchiveSegment& opened : writer.takeOpened())
                shared->options.onSegment(opened, false);
        } else {
            // Emptied even when nobody listens, or the writer's list would grow with each segment.
            writer.takeOpened();
        }
        std::vector<ArchiveSegment> closed = writer.takeClosed();
        std::vector<std::filesystem::path> deleted = writer.takeDeleted();
        if (shared->options.onSegment)
            for (const ArchiveSegment& done : closed) shared->options.onSegment(done, true);
        std::lock_guard guard(shared->lock);
        ArchiveStatus& s = shared->status;
        const SegmentWriterStats& w = writer.stats();
        s.recording = writer.segmentOpen();
        s.currentFile = writer.currentPath().string();
        s.segments = w.segments;
        s.packets = w.packetsWritten;
        s.bytes = w.bytesWritten;
        s.skipped = w.packetsSkipped;
        s.failures = w.failures;
        s.quotaStops = w.quotaStops;
        s.failure = writer.failure();
        // The failure itself returns to none after a retry, but the last error text stays in the
        // status.
        if (writer.failure() != ArchiveFailure::kNone)
            s.lastError = writer.failureText();
        // The take calls emptied the writer's lists, so these entries are new and are appended.
        // The callback above has already read `closed`, which may now be moved from.
        for (ArchiveSegment& done : closed) s.closedSegments.push_back(std::move(done));
        for (std::filesystem::path& path : deleted) s.quotaDeleted.push_back(std::move(path));
    };
    for (;;) {
        Item item;
        bool stop = false;
        {
            std::unique_lock guard(shared->lock);
            // The timeout lets a retry fall due and the status be refreshed while no packets
            // arrive.
            shared->wake.wait_for(guard, std::chrono::milliseconds(500),
                                  [&] { return !shared->queue.empty() || shared->finishing; });
            if (!shared->queue.empty()) {
                item = std::move(shared->queue.front());
                shared->queue.pop_front();
                if (item.packet != nullptr)
                    shared->queuedBytes -= item.packet->size;
            } else if (shared->finishing) {
                stop = true;
            }
        }
        if (stop)
            break;
        // A failed segment is tried again later, as a new one, not at every packet.
        if (writer.failure() != ArchiveFailure::kNone &&
            Clock::now() - failedAt >= shared->options.retryAfter)
            writer.retryFailed();
        switch (item.kind) {
            case Item::Kind::kStreams:
                // The parameters belong to `item` and die at the end of this turn; setStreams
                // keeps copies of its own.
                writer.setStreams(item.streams);
                break;
            case Item::Kind::kPacket:
                if (item.packet != nullptr) {
                    // Only a new failure starts the retry clock. While one stands, write() skips
                    // packets and returns true, so failedAt keeps its time.
                    const bool wasFailed = writer.failure() != ArchiveFailure::kNone;
                    if (!writer.write(item.packet, item.wallMicros) && !wasFailed)
                        failedAt = Clock::now();
                }
                break;
            case Item::Kind::kGap:
                writer.endSegment();
                break;
        }
        publish();
    }
    // Closed before the last publish, so the final segment still reaches the callback and the
    // status.
    writer.endSegment();
    publish();
    std::shared_ptr<void> keep;
    {
        std::lock_guard guard(shared->lock);
        shared->status.recording = false;
        shared->status.currentFile.clear();
        // Taken out under the lock but destroyed after it is let go, so whatever its destructor
        // does cannot block or deadlock on this lock.
        keep = std::move(shared->keep);
        shared->done = true;
    }
    keep.reset();
    shared->ended.notify_all();
}

}  // namespace

ArchiveSink::ArchiveSink(SegmentPolicy policy, SegmentTags tags, Options options)
    : shared_(std::make_shared<Shared>()) {
    shared_->policy = std::move(policy);
    shared_->tags = std::move(tags);
    shared_->options = options;
    // The thread is detached and holds its own reference to the shared state, so destroying the
    // sink need not join it; wait() is the way to learn that it ended.
    std::thread([shared = shared_] { RunWriter(shared); }).detach();
}

ArchiveSink::~ArchiveSink() {
    finish();
}

// Copies the parameters deeply, because the writer uses them later on another thread. If a copy
// fails, `item` frees those already made.
void ArchiveSink::onStreams(const std::vector<PacketStream>& streams) {
    Item item;
    item.kind = Item::Kind::kStreams;
    int video = -1;
    for (const PacketStream& s : streams) {
        AVCodecParameters* copy = avcodec_parameters_alloc();
        if (copy == nullptr || avcodec_parameters_copy(copy, s.parameters) < 0) {
            avcodec_parameters_free(&copy);
            return;
        }
        if (copy->codec_type == AVMEDIA_TYPE_VIDEO && video < 0)
            video = static_cast<int>(item.parameters.size());
        item.parameters.push_back(copy);
        item.streams.push_back({copy, s.timeBaseNum, s.timeBaseDen});
    }
    {
        std::lock_guard guard(shared_->lock);
        // Set at once rather than when the writer gets there, because onPacket judges incoming
        // packets, which already belong to the new set.
        shared_->video = video;
    }
    shared_->push(std::move(item));
}

// Decides on dropping before copying, so a dropped packet costs no allocation. With a limit of
// 1000 bytes and 900 queued, a 200-byte packet starts dropping; later packets are dropped even if
// they would fit, until a video keyframe comes that fits.
void ArchiveSink::onPacket(const AVPacket* packet, int64_t wallMicros) {
    {
        std::lock_guard guard(shared_->lock);
        // Without a video stream, a key packet of any stream may end the dropping.
        const bool videoKey = (packet->flags & AV_PKT_FLAG_KEY) != 0 &&
                              (packet->stream_index == shared_->video || shared_->video < 0);
        if (shared_->dropping && videoKey)
            shared_->dropping = false;
        // Tested after the keyframe has cleared the flag, so a keyframe that still does not fit
        // sets it again.
        if (!shared_->dropping && shared_->queuedBytes + packet->size > shared_->options.queueBytes)
            shared_->dropping = true;
        if (shared_->dropping) {
            ++shared_->status.dropped;
            return;
        }
    }
    Item item;
    item.kind = Item::Kind::kPacket;
    item.packet = CopyPacket(packet);
    item.wallMicros = wallMicros;
    if (item.packet == nullptr) {
        std::lock_guard guard(shared_->lock);
        ++shared_->status.dropped;
        return;
    }
    shared_->push(std::move(item));
}

void ArchiveSink::onGap(PacketGap gap) {
    Item item;
    item.kind = Item::Kind::kGap;
    {
        std::lock_guard guard(shared_->lock);
        if (gap == PacketGap::kOutage)
            ++shared_->status.outages;
        // After a gap the next segment starts at a keyframe anyway.
        shared_->dropping = false;
    }
    // The gap goes through the queue too, so packets that came before it still land in the segment
    // it ends.
    shared_->push(std::move(item));
}

// Does not wait, and may be called again, as the destructor does. Items pushed afterwards are
// discarded.
void ArchiveSink::finish() {
    {
        std::lock_guard guard(shared_->lock);
        shared_->finishing = true;
    }
    shared_->wake.notify_one();
}

void ArchiveSink::keepUntilDone(std::shared_ptr<void> keep) {
    std::lock_guard guard(shared_->lock);
    // Once the writer is done nothing would release a stored object, so it is let go on return
    // instead.
    if (!shared_->done)
        shared_->keep = std::move(keep);
}

bool ArchiveSink::wait(std::chrono::milliseconds limit) const {
    std::unique_lock guard(shared_->lock);
    // The predicate also covers a writer that ended before this call; false means the limit passed
    // first.
    return shared_->ended.wait_for(guard, limit, [&] { return shared_->done; });
}

ArchiveStatus ArchiveSink::status() const {
    std::lock_guard guard(shared_->lock);
    return shared_->status;
}

}  // namespace halvue
