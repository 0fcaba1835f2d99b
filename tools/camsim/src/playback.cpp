/*
 * Hands out playback sessions by identifier, either a number made here or a name the caller
 * supplies. One lock guards the map, and each session has its own, which is taken while the map's
 * is held. Old sessions are dropped only when a new one is about to be added, so no timer is
 * needed.
 */
#include "playback.h"

#include <random>

namespace halvue::camsim {

namespace {
constexpr auto kIdleLifetime = std::chrono::minutes(10);
constexpr size_t kMaxSessions = 1024;
}  // namespace

void PlaybackRegistry::prune() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        bool idle = false;
        {
            std::lock_guard lock(it->second->mutex);
            idle = !it->second->streaming && now - it->second->touched > kIdleLifetime;
        }
        if (idle || (sessions_.size() > kMaxSessions && !it->second->streaming))
            it = sessions_.erase(it);
        else
            ++it;
    }
}

std::string PlaybackRegistry::registerStream() {
    std::lock_guard lock(mutex_);
    prune();
    // 0 means no number was drawn yet. The first identifier lies between 1000 and 9999, and later
    // ones count up from it.
    if (next_ == 0)
        next_ = 1000 + std::random_device()() % 9000;
    const std::string id = std::to_string(next_++);
    sessions_[id] = std::make_shared<PlaybackControl>();
    return id;
}

std::shared_ptr<PlaybackControl> PlaybackRegistry::find(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<PlaybackControl> PlaybackRegistry::findOrCreate(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it != sessions_.end())
        return it->second;
    prune();
    auto session = std::make_shared<PlaybackControl>();
    sessions_[id] = session;
    return session;
}

}  // namespace halvue::camsim
