// Shared camera sources: one connection, demuxer, decoder and recovery policy per camera
// stream, however many panels show it. Live video of a camera (RTSP or Motion-JPEG) goes
// through one; ToggleLive joins it and a Stop leaves it (the source ends with its last user).
// Each decoded frame reaches every panel that shows the camera by reference, and each packet,
// before decoding, every packet sink attached to it.
//
// A source is found by the camera's connection facts (type, model, number, host, ports,
// login, stream address): two panels on the same camera entry share one; a panel whose entry
// changed gets another.
//
// Threading: the source runs on its own detached worker (counted by RunningStreamWorkers).
// The calls below are made on the owner's thread and never wait on the network.
#pragma once

#include <memory>

#include "halvue/config.h"
#include "halvue/stream/packet_sink.h"
#include "halvue/stream/sessions.h"

namespace halvue {

// Keeps a source running for a packet sink; destroying it detaches the sink. Once the
// destructor returned, no call on the sink is running or will follow. Waits for a sink call in
// progress, so it must not be destroyed from within one.
class CameraSourceLease {
public:
    virtual ~CameraSourceLease() = default;
};

// Attaches `sink` to the source of the camera, starting one when no panel shows the camera
// (IP cameras and NVR-E live; an NVR-A entry has no shared source and gives null). The sink
// gets the stream set of the connection open now, or of the next one, then every packet.
// `sink` must outlive the lease.
std::unique_ptr<CameraSourceLease> AttachPacketSink(const Camera& entry, const CameraExtra& extra,
                                                    PacketSink& sink,
                                                    const SessionTimings& timings = {});
// The same for a shared sink: the lease keeps it alive. Null `sink` gives null.
std::unique_ptr<CameraSourceLease> AttachPacketSink(const Camera& entry, const CameraExtra& extra,
                                                    std::shared_ptr<PacketSink> sink,
                                                    const SessionTimings& timings = {});

// Shared sources running now, each one connection and at most one decoder. Thread-safe.
int RunningCameraSources();
// Video decoders open in the process, of every kind of session. Thread-safe.
int OpenVideoDecoders();
// Pictures the decoders gave with missing or concealed parts, since the start. Thread-safe.
int CorruptVideoPictures();

}  // namespace halvue
