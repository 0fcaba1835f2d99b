/*
 * Turns the camera panels from a background thread: after each wait of kCycle, panels that are
 * running rotate by their speed, and held buttons step the view of one panel or of all. start()
 * and stop() share stop_ with loop() under lock_, while runCycle() works with that lock released.
 */
#include "halvue/app/steering_worker.h"

#include <system_error>

#include "dwrp.hpp"
#include "halvue/platform/thread.h"
#include "halvue/ui/button_delta.h"
#include "halvue/view/static_ex.h"

namespace halvue {

SteeringWorker::~SteeringWorker() {
    stop();
}

bool SteeringWorker::start() {
    if (thread_.joinable())
        return true;
    {
        // Cleared before the thread exists, or a restart after stop() would end at its first
        // check.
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
        stop_ = true;
    }
    wake_.notify_all();
    // Join only with lock_ released, because loop() must retake it to see stop_.
    if (thread_.joinable())
        thread_.join();
}

void SteeringWorker::loop() {
    std::unique_lock lock(lock_);
    while (!stop_) {
        // A timeout leaves the predicate false and lets a cycle run, while stop() ends the wait
        // early.
        wake_.wait_for(lock, kCycle, [this] { return stop_; });
        if (stop_)
            break;
        lock.unlock();
        runCycle();
        lock.lock();
    }
}

int SteeringWorker::runCycle() {
    for (int i = 0; i < kPanelCount; ++i) {
        CStaticEx* panel = inputs_.panels[i];
        if (panel == nullptr || !panel->running())
            continue;
        const int speed = inputs_.speeds != nullptr ? (*inputs_.speeds)[i].load() : 0;
        if (speed == 0)
            continue;
        // Auto-rotation turns as a pointer moving right by the speed would.
        panel->withRenderer([speed](dwrpContext* context) { dwrp::steer(context, {speed, 0, 0}); });
    }

    static constexpr int kBits[6] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20};
    int bits = 0;
    for (int b = 0; b < 6; ++b) {
        const CButtonDelta* button = inputs_.holdButtons[b];
        if (button != nullptr && button->pushed())
            bits |= kBits[b];
    }
    if (bits == 0)
        return 0;
    // A missing target, or a target of 0, means all panels; other values pick only activePanel,
    // and an index out of range steps nothing.
    const bool all = inputs_.target == nullptr || inputs_.target->load() == 0;
    if (all) {
        for (CStaticEx* panel : inputs_.panels) {
            if (panel != nullptr)
                panel->StepView(bits, kButtonStep);
        }
    } else if (inputs_.activePanel != nullptr) {
        const int active = inputs_.activePanel->load();
        if (active >= 0 && active < kPanelCount && inputs_.panels[active] != nullptr) {
            inputs_.panels[active]->StepView(bits, kButtonStep);
        }
    }
    return bits;
}

}  // namespace halvue
