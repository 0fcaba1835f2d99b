// NVR media session and playback-start thread.
#include "halvue/stream/sessions.h"
#include "media.h"

namespace halvue {

void StartNvrSession(std::shared_ptr<PanelCore> panel, uint64_t session, const SessionTimings& timings) {
    stream::LaunchWorker([panel = std::move(panel), session, timings]() mutable {
        stream::ReportEnd(*panel, session, kSessionStopped, timings);
    });
}

void StartPlaybackStart(std::shared_ptr<PanelCore> panel, uint64_t session, const SessionTimings& timings) {
    StartNvrSession(std::move(panel), session, timings);
}

}  // namespace halvue
