// The steering worker: every 100 ms it turns auto-rotating panels by their speed and applies
// one step of the held direction and zoom buttons to the target panels.
//
// Threading: it touches no widget. It works on the panels' cores under their render locks and
// asks for the repaint through the core, which posts it to the panel's widget.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "halvue/config/records.h"

namespace halvue {

class PanelCore;

// The hold buttons' bits in SteeringInputs::heldButtons.
namespace hold {
inline constexpr int kUp = 0x01, kDown = 0x02, kLeft = 0x04, kRight = 0x08;
inline constexpr int kZoomIn = 0x10, kZoomOut = 0x20;
}  // namespace hold

// What the worker reads: all of it safe to read from its thread. The worker keeps a share of
// each panel core; the atomics belong to the main window, which stops the worker before they
// go away.
struct SteeringInputs {
    std::array<std::shared_ptr<PanelCore>, kPanelCount> panels{};
    // Auto-rotation speed of each panel, -3..3.
    const std::array<std::atomic<int>, kPanelCount>* speeds = nullptr;
    // The hold buttons held down now, as hold:: bits.
    const std::atomic<int>* heldButtons = nullptr;
    // 0 "All VIEW", 1 "Only Active VIEW".
    const std::atomic<int>* target = nullptr;
    const std::atomic<int>* activePanel = nullptr;
};

class SteeringWorker {
public:
    static constexpr std::chrono::milliseconds kCycle{100};
    static constexpr int kButtonStep = 2;

    explicit SteeringWorker(SteeringInputs inputs) : inputs_(inputs) {}
    // Stops and waits for the thread.
    ~SteeringWorker();
    SteeringWorker(const SteeringWorker&) = delete;
    SteeringWorker& operator=(const SteeringWorker&) = delete;

    // Starts the thread at below-normal priority. False when it could not be made; the
    // window then runs without held buttons and auto-rotation.
    bool start();
    // Asks the thread to leave its loop and waits until it has, so that it is never cut off
    // inside a cycle while it holds a panel's render lock. Owner thread.
    void stop();
    bool running() const { return thread_.joinable(); }

    // One cycle without the sleep (the thread runs it every 100 ms). The hold:: bits it acted
    // on are returned.
    int runCycle();

private:
    void loop();

    SteeringInputs inputs_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
};

}  // namespace halvue
