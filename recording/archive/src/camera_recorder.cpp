// One camera's continuous recording: its folder lock, its source and its segment writer.
#include <atomic>
#include <thread>
#include "halvue/archive.h"

#include "halvue/stream/camera_source.h"
#include "halvue/stream/packet_source.h"

namespace halvue {

struct CameraRecorder::Parts {
    std::shared_ptr<ArchiveSink> sink;
    std::shared_ptr<CameraPacketSource> source;
    // The shared source's hold on the sink, when the recording shares the panels' connection.
    std::unique_ptr<CameraSourceLease> lease;
    std::atomic<bool> stopped{false};
};

std::shared_ptr<CameraRecorder> CameraRecorder::Start(const CameraRecorderSettings& settings,
                                                      std::string& error) {
    SegmentTags tags = TagsForCamera(settings.slot, settings.entry, settings.extra);
    tags.mount = settings.mount;
    const std::filesystem::path folder = CameraFolder(settings.movieDirectory, settings.slot);
    std::unique_ptr<FolderLock> lock =
        FolderLock::Acquire(folder, settings.slot, tags.cameraName, settings.who, error);
    if (!lock)
        return nullptr;

    SegmentPolicy policy;
    policy.folder = folder;
    policy.nameFormat = settings.nameFormat;
    policy.segmentMinutes = settings.segmentMinutes;
    policy.fileList = settings.fileList;
    policy.roomReserveBytes = settings.roomReserveBytes;
    std::shared_ptr<CameraRecorder> recorder(new CameraRecorder());
    recorder->slot_ = settings.slot;
    recorder->name_ = tags.cameraName;
    recorder->parts_ = std::make_shared<Parts>();
    auto sink = std::make_shared<ArchiveSink>(policy, tags, settings.sinkOptions);
    // The lock stays taken until the last segment is finished, whoever lets go first.
    sink->keepUntilDone(std::shared_ptr<FolderLock>(std::move(lock)));
    recorder->parts_->sink = sink;
    if (settings.ownSource && settings.shareWithPanels)
        recorder->parts_->lease =
            AttachPacketSink(settings.entry, settings.extra, sink, settings.timings);
    if (settings.ownSource && !recorder->parts_->lease)
        recorder->parts_->source =
            CameraPacketSource::Start(settings.entry, settings.extra, sink, settings.timings);
    return recorder;
}

CameraRecorder::~CameraRecorder() {
    stop();
}

std::shared_ptr<PacketSink> CameraRecorder::sink() const {
    return parts_->sink;
}

void CameraRecorder::stop() {
    if (parts_->stopped.exchange(true))
        return;
    if (parts_->source)
        parts_->source->stop();
    // The writer finishes once the source has handed over its last packet: a worker waits
    // for that, so this call returns at once.
    std::thread([parts = parts_] {
        if (parts->source)
            parts->source->wait(std::chrono::hours(1));
        // Letting go of the shared source waits for a packet being handed over: here, not on
        // the caller's thread.
        parts->lease.reset();
        parts->sink->finish();
    }).detach();
}

bool CameraRecorder::wait(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    if (parts_->source && !parts_->source->wait(limit))
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    return parts_->sink->wait(std::max(left, std::chrono::milliseconds(0)));
}

ArchiveStatus CameraRecorder::status() const {
    ArchiveStatus status = parts_->sink->status();
    if (parts_->source) {
        const PacketSourceStatus source = parts_->source->status();
        status.connected = source.connected;
        status.outages = source.outages;
        if (status.lastError.empty() && !source.connected)
            status.lastError = source.lastError;
    }
    return status;
}

}  // namespace halvue
