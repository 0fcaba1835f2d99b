// A camera's packets without a panel: connects the camera as the live session does (RTSP
// through libavformat, Motion-JPEG over HTTP), hands every packet unchanged to a PacketSink
// and reconnects with back-off after an outage. Nothing is decoded.
//
// Threading: Start, stop, wait and status are safe from any thread and never wait on the
// network; the connection runs on a detached worker (counted by RunningStreamWorkers) that
// holds a share of the source's state and of the sink, so dropping the handle never leaves
// the worker with a destroyed sink.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "halvue/config/camera_extra.h"
#include "halvue/config/records.h"
#include "halvue/stream/packet_sink.h"
#include "halvue/stream/sessions.h"

namespace halvue {

// What a source has done so far. Plain value, a copy taken under the source's lock.
struct PacketSourceStatus {
    bool connected = false;   // a connection delivers packets now
    int64_t connections = 0;  // connections that delivered a stream set
    int64_t outages = 0;      // of those, the ones that ended without a stop
    int64_t packets = 0;      // packets handed to the sink
    int64_t bytes = 0;        // their payload bytes
    std::string kind;         // "rtsp", "mjpeg" or "nvr" of the last attempt
    std::string lastError;    // why the last attempt ended or failed, empty when none
};

class CameraPacketSource {
public:
    // Starts the worker for `entry` (with its additions) feeding `sink` (not null). The first
    // connection is tried at once; the recovery policy spaces the next ones. Thread-safe.
    static std::shared_ptr<CameraPacketSource> Start(const Camera& entry, const CameraExtra& extra,
                                                     std::shared_ptr<PacketSink> sink,
                                                     const SessionTimings& timings = {});
    ~CameraPacketSource();  // asks the worker to stop; does not wait
    CameraPacketSource(const CameraPacketSource&) = delete;
    CameraPacketSource& operator=(const CameraPacketSource&) = delete;

    // Asks the worker to end: the current connection is cut (library calls and HTTP reads see
    // it within about a second) and the sink gets onGap(kStopped). Returns at once.
    void stop();
    // Waits up to `limit` for the worker to end; true when it has (the sink will not be called
    // again). Not for the GUI thread.
    bool wait(std::chrono::milliseconds limit) const;
    bool finished() const;
    PacketSourceStatus status() const;

    struct State;

private:
    explicit CameraPacketSource(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace halvue
