// What the commands that connect a camera on a panel without a window share: the camera
// entry from the configuration file, a receiver of the panel's notifications, a renderer set
// up as a panel sets up its own, and the wait for the first picture.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cli_support.h"
#include "halvue/config.h"
#include "halvue/export/dewarp_pipeline.h"
#include "halvue/panel_core.h"
#include "halvue/platform.h"
#include "halvue/stream.h"

namespace halvue::cli {

// The configuration and the chosen camera entry.
struct CameraChoice {
    std::filesystem::path file;
    Configuration config;
    Camera entry{};
    CameraExtra extra;  // the entry's stream address, lens and fitted circle
    int slot = 0;       // the entry's number, 1..32
};

// Reads --config (default: the user's configuration file) and --camera N (1..32, a defined
// entry).
// Returns the error text, empty on success.
inline std::string LoadCamera(const Args& args, const std::string& command, CameraChoice& out) {
    const auto cameraText = args.value("--camera");
    const auto camera = cameraText ? parseInteger(*cameraText) : std::nullopt;
    if (!camera || *camera < 1 || *camera > kMaxCameras)
        return command + ": --camera N (1.." + std::to_string(kMaxCameras) + ") is required";
    out.file = args.value("--config") ? std::filesystem::path(*args.value("--config"))
                                      : platform::ConfigFilePath();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(out.file, ec))
        return command + ": " + out.file.string() + ": no such configuration file";
    out.config.load(out.file);
    out.entry = out.config.cameras[static_cast<size_t>(*camera)];
    out.extra = out.config.extras[static_cast<size_t>(*camera)];
    out.slot = static_cast<int>(*camera);
    if (out.entry.defined != 1)
        return command + ": camera " + std::to_string(*camera) + " is not defined in " +
               out.file.string();
    return {};
}

// --mode M (projection 0..11), --view with the ten numbers of a view record, --size WxH (the
// panel's picture size). Returns the error text, empty on success.
inline std::string ParseView(const Args& args, const std::string& command, ViewChoice& out) {
    if (auto text = args.value("--mode")) {
        const auto mode = parseInteger(*text);
        if (!mode || *mode < 0 || *mode > 11)
            return command + ": --mode must be an integer from 0 to 11";
        out.mode = static_cast<int>(*mode);
    }
    if (auto text = args.value("--view")) {
        std::vector<float> values;
        size_t start = 0;
        for (;;) {
            const size_t comma = text->find(',', start);
            const auto number = parseNumber(text->substr(
                start, comma == std::string::npos ? std::string::npos : comma - start));
            if (!number)
                break;
            values.push_back(static_cast<float>(*number));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        if (values.size() != 10)
            return command +
                   ": --view takes ten numbers: "
                   "pan,tilt,zoom,roll,rotX,rotY,scale,posX,posY,radius";
        out.view = dwrpViewRecord{values[0], values[1], values[2], values[3], values[4],
                                  values[5], values[6], values[7], values[8], values[9]};
    }
    if (auto text = args.value("--size")) {
        unsigned w = 0, h = 0;
        char tail = 0;
        if (std::sscanf(text->c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w < 1 || h < 1 ||
            w > 4096 || h > 4096)
            return command + ": --size takes WxH, 1 to 4096 each";
        out.width = static_cast<int>(w);
        out.height = static_cast<int>(h);
    }
    return {};
}

// Records what the panel reports; waited on by the command's thread.
class PanelEventLog : public PanelEvents {
public:
    void sessionStarted(const SessionStarted&) override {}
    void sessionEnded(const SessionEnded& ended) override {
        std::lock_guard lock(mutex_);
        ends_.push_back(ended.result);
    }
    void invalidate() override {}
    // The snapshot's own outcome says more; the command reads that.
    void snapshotSaved(const SnapshotSaved&) override {}
    void snapshotFailed(const SnapshotFailed&) override {}

    // Session ends reported since the last call.
    std::vector<int> takeEnds() {
        std::lock_guard lock(mutex_);
        return std::exchange(ends_, {});
    }

private:
    std::mutex mutex_;
    std::vector<int> ends_;
};

// What the panel's last failure was, with the fingerprint of a certificate that was refused
// and how to accept it (for entry `slot`).
inline std::string FailureWithAdvice(const PanelCore& panel, int slot) {
    std::string text = panel.session().failureText();
    const PanelFailure failure = panel.session().lastFailure();
    if (failure != PanelFailure::kCertificateUnknown &&
        failure != PanelFailure::kCertificateChanged)
        return text;
    const CertificatePin seen = RefusedCertificateFor(panel.camera(), panel.cameraExtra());
    if (!seen.set)
        return text;
    const std::string fingerprint = CertificatePinText(seen);
    return text + ": SHA-256 " + fingerprint +
           "; to accept it: halvue-cli config set-camera --slot " +
           (slot > 0 ? std::to_string(slot) : std::string("N")) + " --trust-certificate " +
           fingerprint;
}

// Waits until the panel shows a picture. A session that ends on the way does not end the
// wait: the panel reconnects by itself after its back-off, so a camera that boots late or
// restarts is waited for. False when the time ran out, the panel stopped trying or
// `cancelled` said so; `why` then tells which, with what the last attempt ran into.
inline bool WaitForPicture(PanelCore& panel, PanelEventLog& events, std::chrono::seconds limit,
                           std::string& why, const std::function<bool()>& cancelled = {},
                           int slot = 0) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string failure;
    std::optional<int> lastEnd;
    for (;;) {
        if (panel.session().hasPicture())
            return true;
        if (auto ends = events.takeEnds(); !ends.empty())
            lastEnd = ends.back();
        if (std::string text = FailureWithAdvice(panel, slot); !text.empty())
            failure = std::move(text);
        const bool trying = panel.session().liveActive() || panel.session().playbackActive();
        const bool interrupted = cancelled && cancelled();
        if (interrupted || !trying || std::chrono::steady_clock::now() >= end) {
            why = interrupted ? "interrupted before a picture came"
                  : trying    ? "no picture within " + std::to_string(limit.count()) + " s"
                              : "the camera session ended before a picture came";
            std::string detail = failure;
            if (detail.empty() && lastEnd && *lastEnd != 0)
                detail = "session result " + std::to_string(*lastEnd);
            if (const int reconnects = panel.session().reconnects(); reconnects > 0)
                detail += (detail.empty() ? "" : "; ") + std::to_string(reconnects) +
                          (reconnects == 1 ? " reconnect" : " reconnects");
            if (!detail.empty())
                why += " (" + detail + ")";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The path settings a command writes with: a --size given is the written picture's size, as
// the Manual image size is, whatever the configuration's image-size choice.
inline PathSettings SettingsForView(PathSettings path, const ViewChoice& view) {
    if (view.width > 0 && view.height > 0) {
        path.imageSizeMode = kImageSizeManual;
        path.manualWidth = view.width;
        path.manualHeight = view.height;
    }
    return path;
}

inline std::pair<int, int> FrameSize(const PanelCore& panel) {
    const PixelSize size = panel.frames().frameSize();
    return {size.width, size.height};
}

}  // namespace halvue::cli
