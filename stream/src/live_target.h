// Where a live RTSP or Motion-JPEG session sends what it sees: one panel (a session started on
// its own), or a shared camera source that passes everything on to each panel showing the
// camera and each packet sink.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "halvue/net.h"
#include "halvue/panel_core.h"
#include "halvue/stream/packet_sink.h"
#include "halvue/stream/sessions.h"

namespace halvue::stream {

// Called on the session's thread only.
class LiveTarget {
public:
    virtual ~LiveTarget() = default;

    // The session must end: a stop, or nobody is left to show it.
    virtual bool stopping() const = 0;
    // The stream is open; frames may follow (the start notification).
    virtual void opened() = 0;
    // Why the attempt failed, kept for the status text and the back-off.
    virtual void failure(PanelFailure failure, int httpStatus = 0) = 0;
    // A notice shown while streaming ("Picture too large: WxH").
    virtual void notice(std::string text) = 0;
    // Between two reads: a snapshot asked for is taken of the picture shown.
    virtual void betweenReads() = 0;
    // A decoded frame, already converted; `snapshotNow` takes a pending snapshot right after
    // it is stored. The frame is shared, never changed after this call.
    virtual void frame(std::shared_ptr<PanelFrame> frame, bool snapshotNow) = 0;
    // The session ended with `result`: the running flag and picture go, then (after the
    // NVR-E hold) the end notification.
    virtual void ended(int result) = 0;

    // Whether anyone shows the pictures now: while nobody does, packets are not decoded.
    virtual bool wantsFrames() const { return true; }

    // Packet sinks: whether anyone takes packets now, and the calls passed on to them.
    virtual bool wantsPackets() const { return false; }
    virtual void streams(const std::vector<PacketStream>& /*streams*/) {}
    virtual void packet(const AVPacket* /*packet*/, int64_t /*wallMicros*/) {}
    virtual void gap(PacketGap /*gap*/) {}
};

// The body of one RTSP or Motion-JPEG session, as the connect loops run them. Each returns its
// session result; the path is the one the connect-time selection chose.
int RunRtspSession(LiveTarget& target, const CameraTarget& camera, const std::string& path,
                   const SessionTimings& timings);
int RunMjpegSession(LiveTarget& target, HttpClient& http, const CameraTarget& camera,
                    const std::string& path, const SessionTimings& timings);

// The end of a session that failed: an NVR-E entry of model 11 or 12 holds it back for
// timings.failureHold (cut short once `stop` says so).
void HoldFailure(const CameraTarget& camera, int result, const SessionTimings& timings,
                 const std::function<bool()>& stop);

// Wall-clock time now, microseconds since 1970 UTC (the time packets are stamped with).
int64_t WallMicrosNow();

}  // namespace halvue::stream

namespace halvue::stream {

// One panel's own session: everything goes straight to the panel while `session` is current.
class PanelLiveTarget : public LiveTarget {
public:
    PanelLiveTarget(std::shared_ptr<PanelCore> panel, uint64_t session,
                    const SessionTimings& timings)
        : panel_(std::move(panel)), session_(session), timings_(timings) {}

    bool stopping() const override { return panel_->session().shouldStop(session_); }
    void opened() override;
    void failure(PanelFailure failure, int httpStatus) override;
    void notice(std::string text) override;
    void betweenReads() override;
    void frame(std::shared_ptr<PanelFrame> frame, bool snapshotNow) override;
    void ended(int result) override;

private:
    std::shared_ptr<PanelCore> panel_;
    uint64_t session_;
    SessionTimings timings_;
};

}  // namespace halvue::stream
