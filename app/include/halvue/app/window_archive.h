// The window's recordings of the cameras' own streams: a continuous one for every camera set
// to record always as "camera stream", and the ones Rec Start begins for cameras of that kind.
//
// Threading: GUI thread only. Nothing here waits on a camera or the disk except waitAll(); the
// recorders run on their own workers.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "halvue/archive.h"
#include "halvue/config.h"

namespace halvue {

class WindowArchive {
public:
    using Starter = std::function<std::shared_ptr<CameraRecorder>(
        const CameraRecorderSettings& settings, std::string& error)>;
    // Told on a recorder's writer thread when a segment of camera `slot` opens (closed false)
    // and when it closes. Must not block.
    using SegmentObserver =
        std::function<void(int slot, const ArchiveSegment& segment, bool closed)>;

    // `starter` makes the recorders (tests may watch it); CameraRecorder::Start by default.
    explicit WindowArchive(Starter starter = {});
    // Stops every recorder without waiting.
    ~WindowArchive();
    WindowArchive(const WindowArchive&) = delete;
    WindowArchive& operator=(const WindowArchive&) = delete;

    // Recorders started from now on tell `observer` of their segments.
    void setSegmentObserver(SegmentObserver observer) { observer_ = std::move(observer); }
    // Recorders started from now on count their segments in `list` and keep its quota.
    void setFileList(std::shared_ptr<RecordedFileList> list) { fileList_ = std::move(list); }

    // Brings the continuous recordings in line with `config`: starts the wanted ones that do
    // not run (again trying those refused before, say because another process recorded the
    // camera), stops those no longer wanted and restarts those whose camera or settings
    // changed. A camera recorded by Rec Start that is now set to always carries on as a
    // continuous one.
    void sync(const Configuration& config, const SessionTimings& timings);

    // Rec Start for camera `slot`: true when it is recorded now (also when it already was);
    // false with `error` set when it cannot be.
    bool startManual(const Configuration& config, int slot, const SessionTimings& timings,
                     std::string& error);
    // Rec Stop: ends a recording Rec Start began; a continuous one carries on.
    void stopManual(int slot);

    // A recorder runs for `slot`; manual: one Rec Start began, not a continuous one.
    bool recording(int slot) const;
    bool manual(int slot) const;
    // Why `slot` is not recorded although it should be, or what its recorder last ran into
    // while it records nothing; empty when all is well.
    std::string note(int slot) const;

    // Stops every recorder (each finishes its segment on its worker). Returns at once.
    void stopAll();
    // Waits up to `limit` in all for the stopped recorders to finish their files; true when
    // they have. Only for the end of the program.
    bool waitAll(std::chrono::milliseconds limit);

private:
    struct Slot {
        std::shared_ptr<CameraRecorder> recorder;
        bool manual = false;
        std::string fingerprint;  // what the recorder was started with
        std::string note;
        bool manualNote = false;  // a Rec Start's refusal: kept until the next Rec Stop
    };
    bool start(Slot& slot, const CameraRecorderSettings& settings);
    void retire(Slot& slot);
    // A stopped recorder of `slot` still holds the folder's lock.
    bool finishing(int slot);

    Starter starter_;
    SegmentObserver observer_;
    std::shared_ptr<RecordedFileList> fileList_;
    std::array<Slot, kCameraSlots> slots_{};
    std::vector<std::shared_ptr<CameraRecorder>> finishing_;
};

// The recorder settings of camera `slot` as the window records it. Thread-safe.
CameraRecorderSettings WindowRecorderSettings(const Configuration& config, int slot,
                                              const SessionTimings& timings);

}  // namespace halvue
