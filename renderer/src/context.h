// The renderer context behind the flat interface: the view state, the constants built from it,
// the drawing device and the device-side settings. Not thread-safe; callers serialise.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "device.h"
#include "format.h"
#include "projection.h"
#include "view_state.h"

struct dwrpContext {
    void* window = nullptr;
    dwrpViewState view;
    dwrpShaderConstants constants;
    const dwrp::DeviceFns* fns = nullptr;
    dwrp::Device* device = nullptr;
    int imageSlots = 1;

    int layout = 2;
    int filterLevel = 0;
    // Small pictures of planar YUV frames sample the frame's smaller levels: a sharper, less
    // aliased picture. Off by default: working the levels out from each new frame still costs
    // more than the cheaper sampling saves (sixteen double panoramas of 5 MP cameras take a
    // little more CPU with them), so only checks and benchmarks turn it on for now.
    bool levels = false;
    bool capture = false;
    bool inset = false;
    int insetSize = 0;
    int insetX = 0, insetY = 0;
    float border[4] = {1, 1, 0, 1};
    float secondColour[4] = {0, 0, 0, 0};
    float insetOpacity = 1;
    dwrp::ColourControls colours;

    // The projection of the constants last built, and keys that change with it.
    dwrp::Projector projector;
    bool projectorReady = false;
    uint64_t viewKey = 0;
    // The two projections met last, so that a view drawn at two sizes in turn (a panel that
    // records) keeps one key per size and the device its two maps. A key returns only for
    // constants and a lens identical to those it was given for.
    struct KnownView {
        dwrpShaderConstants constants;
        dwrpLensModel lens;
        uint64_t key = 0;
        uint64_t lastUse = 0;
    };
    std::array<KnownView, 2> knownViews;
    uint64_t viewKeysIssued = 0;
    uint64_t viewKeyUses = 0;
    std::vector<float> insetOutline;  // outline in inset units (-1..1)
};

namespace dwrp {

// Builds the constants and the projection when the view changed since the last draw. Returns
// true when they were rebuilt.
bool contextPrepareView(dwrpContext& ctx);

// Memory the context holds, device included.
std::size_t contextBytesHeld(const dwrpContext& ctx);

// The device's thread count and kernel, for benchmarks and reports.
const char* contextSampler();

}  // namespace dwrp
