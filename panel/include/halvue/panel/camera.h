// The camera a panel shows, what its sessions and probes derive from it, and the recording and
// snapshot settings, under one lock.
#pragma once

#include <mutex>
#include <string>

#include "halvue/config/camera_extra.h"
#include "halvue/config/records.h"
#include "halvue/net/stream_select.h"

namespace halvue {

// Thread-safe: every member takes the one lock, which is never held while calling out, so any
// other lock may be held around a call. Returns copies.
class PanelCamera {
public:
    // SetCamera: copies the camera and its additions and builds the one CameraTarget the
    // sessions and probes connect with.
    void set(const Camera& camera, const CameraExtra& extra);
    Camera camera() const;
    CameraExtra extra() const;
    CameraTarget target() const;
    // Replaces the fitted circle of the camera shown (after "Auto fit").
    void setFittedCircle(const FittedCircle& circle);

    void setSettings(const PathSettings& settings);
    PathSettings settings() const;

    // HTTP path, RTSP address or NVR session identifier.
    void setStreamPath(std::string path);
    std::string streamPath() const;

private:
    mutable std::mutex lock_;
    Camera camera_;
    CameraExtra extra_;
    CameraTarget target_;
    PathSettings settings_;
    std::string streamPath_;
};

}  // namespace halvue
