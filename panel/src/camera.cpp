/*
 * Keeps one panel's camera, settings and stream path as copies behind a single lock. Getters
 * return copies, so what a caller holds does not change with a later set. Two getter calls lock
 * separately, and a set() can fall between them.
 */
#include "halvue/panel/camera.h"

#include <utility>

namespace halvue {

void PanelCamera::set(const Camera& camera, const CameraExtra& extra) {
    // Built before the lock is taken, so readers wait only for the assignments, which replace all
    // three values together.
    CameraTarget target = CameraTarget::FromCamera(camera, extra);
    std::lock_guard lock(lock_);
    camera_ = camera;
    extra_ = extra;
    target_ = std::move(target);
}

Camera PanelCamera::camera() const {
    std::lock_guard lock(lock_);
    return camera_;
}

CameraExtra PanelCamera::extra() const {
    std::lock_guard lock(lock_);
    return extra_;
}

CameraTarget PanelCamera::target() const {
    std::lock_guard lock(lock_);
    return target_;
}

// Changes the circle alone; target_ stays as set() built it.
void PanelCamera::setFittedCircle(const FittedCircle& circle) {
    std::lock_guard lock(lock_);
    extra_.circle = circle;
}

void PanelCamera::setSettings(const PathSettings& settings) {
    std::lock_guard lock(lock_);
    settings_ = settings;
}

PathSettings PanelCamera::settings() const {
    std::lock_guard lock(lock_);
    return settings_;
}

void PanelCamera::setStreamPath(std::string path) {
    std::lock_guard lock(lock_);
    streamPath_ = std::move(path);
}

std::string PanelCamera::streamPath() const {
    std::lock_guard lock(lock_);
    return streamPath_;
}

}  // namespace halvue
