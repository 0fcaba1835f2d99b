// A panel in the state its session gives it while a stream is open, reached through the same
// transitions a session uses, for widget tests that need no camera.
#pragma once

#include <cstdint>

#include "halvue/panel_core.h"

namespace halvue::test {

// Begins a session and marks its stream open; end it with
// core.session().streamEnded(session, kind).
inline uint64_t StartFakeStream(PanelCore& core, SessionKind kind = SessionKind::kLive) {
    const uint64_t session = core.session().beginSession();
    core.session().streamOpened(session, kind);
    return session;
}

}  // namespace halvue::test
