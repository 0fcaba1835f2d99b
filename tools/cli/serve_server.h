// What halvue-cli serve runs: an RTSP server (GStreamer's RTSP server library) that publishes,
// per camera, its presets, views given in the address and the camera's own stream. A view is
// a panel without a window on the camera's shared source, rendered and encoded only while a
// client plays it.
//
// Threading: the server's main loop runs on the thread that calls run(); each view that plays
// has a feeder thread of its own that renders and pushes pictures without ever blocking.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "halvue/config.h"

namespace halvue::cli {

struct ServeOptions {
    std::string bind = "127.0.0.1";
    int port = 8554;
    std::string user;
    std::string password;  // empty user: no login asked
    int bitrateKbps = 4000;
    int presetWidth = 1280;  // presets have no size of their own
    int presetHeight = 720;
    int statusSeconds = 60;
};

// One camera to publish.
struct ServedCamera {
    int slot = 0;  // 1..32
    Camera entry{};
    CameraExtra extra;
    PathSettings path;
};

// A preset's view for one camera: the renderer mode and view record of the panel chosen.
struct PresetView {
    int number = 0;  // 1..8
    int mode = 0;
    float view[10] = {};
};

// Counters of one published stream, read by the status line and the summary.
struct StreamStats {
    std::string path;
    std::atomic<int> clients{0};
    std::atomic<int> maxClients{0};
    std::atomic<long long> plays{0};
    std::atomic<long long> framesIn{0};
    std::atomic<long long> framesOut{0};
    std::atomic<long long> dropped{0};
    std::atomic<long long> activations{0};
    // A client started playing: the next picture is encoded as a keyframe so it can start.
    std::atomic<bool> keyframeWanted{false};
    long long lastIn = 0;  // status line only
    long long lastOut = 0;
};

// The presets of the configuration for camera `slot`: preset K uses the entry of the first
// panel saved as showing the camera, else the panel with the camera's number (1..16). Only
// presets that are set and have a view for that panel are given.
std::vector<PresetView> PresetsForCamera(const Configuration& config, int slot);

// True for the addresses that need no login: 127.0.0.1, ::1 and localhost.
bool IsDefaultLoopback(const std::string& address);

class ServeServer {
public:
    ServeServer(ServeOptions options, std::vector<ServedCamera> cameras,
                std::map<int, std::vector<PresetView>> presets);
    ~ServeServer();
    ServeServer(const ServeServer&) = delete;
    ServeServer& operator=(const ServeServer&) = delete;

    // Listens; empty, or what went wrong.
    std::string start();
    // Runs until SIGINT or SIGTERM.
    void run();
    // The summary of every stream, as JSON.
    std::string summary() const;
    // The paths published (view addresses excluded), for the start-up lines.
    std::vector<std::string> paths() const;
    int port() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvue::cli
