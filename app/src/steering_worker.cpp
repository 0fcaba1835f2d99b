/*
 * Turns the panels' views from a background thread, for auto-rotation and for steering buttons
 * held down. Each cycle reads the shared atomic inputs, turns them into steps and applies these
 * under the panel's render lock. The lock_ mutex guards only the stop flag, which start() clears
 * and stop() sets before joining the thread.
 */
#include "halvue/app/steering_worker.h"

#include <system_error>

#include "dwrp.hpp"
#include "halvue/panel_core.h"
#include "halvue/platform/thread.h"
#include "halvue/view/pointer_steps.h"

namespace halvue {

namespace {

// One steering step under the panel's render lock; the widget renders again once it may.
void Steer(PanelCore& core, const dwrp::Step& step) {
    {
        auto locked = core.lockRenderer();
        // A panel without a render context has nothing to steer, so no view change is reported
        // either.
        if (locked.context() == nullptr)
            return;
        dwrp::steer(locked.context(), step);
    }
    core.viewChanged();
}

}  // namespace

SteeringWorker::~SteeringWorker() {
    stop();
}

bool SteeringWorker::start() {
    // A second start keeps the running thread: assigning to a joinable std::thread would end the
    // program.
    if (thread_.joinable())
        return true;
    {
        std::lock_guard lock(lock_);
        stop_ = false;
    }
    try {
        thread_ = std::thread([this] {
            platform::LowerCurrentThreadPriority();
            loop();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void SteeringWorker::stop() {
    {
        std::lock_guard lock(lock_);
        // Set under the lock so that the loop cannot test the flag, miss the notification and then
        // sleep a whole cycle.
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void SteeringWorker::loop() {
    std::unique_lock lock(lock_);
    while (!stop_) {
        wake_.wait_for(lock, kCycle, [this] { return stop_; });
        if (stop_)
            break;
        // Released during the cycle so that stop() can set the flag at once; the join then waits
        // for this one cycle at most.
        lock.unlock();
        runCycle();
        lock.lock();
    }
}

// Auto-rotation comes first, for running panels only; held buttons then add their own step.
// Returns the held buttons, or 0. An input pointer that is null counts as speed 0, no button held,
// or the target being all panels.
int SteeringWorker::runCycle() {
    for (int i = 0; i < kPanelCount; ++i) {
        PanelCore* core = inputs_.panels[i].get();
        if (core == nullptr || !(core->liveRunning() || core->playbackRunning()))
            continue;
        const int speed = inputs_.speeds != nullptr ? (*inputs_.speeds)[i].load() : 0;
        if (speed == 0)
            continue;
        // Auto-rotation turns as a pointer moving right by the speed would.
        Steer(*core, {speed, 0, 0});
    }

    constexpr int kAll =
        hold::kUp | hold::kDown | hold::kLeft | hold::kRight | hold::kZoomIn | hold::kZoomOut;
    const int bits = inputs_.heldButtons != nullptr ? inputs_.heldButtons->load() & kAll : 0;
    if (bits == 0)
        return 0;
    const dwrp::Step step = ButtonStep(bits, kButtonStep);
    const bool all = inputs_.target == nullptr || inputs_.target->load() == 0;
    if (all) {
        for (const auto& core : inputs_.panels) {
            if (core != nullptr)
                Steer(*core, step);
        }
    } else if (inputs_.activePanel != nullptr) {
        const int active = inputs_.activePanel->load();
        if (active >= 0 && active < kPanelCount && inputs_.panels[active] != nullptr)
            Steer(*inputs_.panels[active], step);
    }
    return bits;
}

}  // namespace halvue
