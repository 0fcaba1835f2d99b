// The render-and-encode step that snapshots and recorded frames share.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "halvue/panel_core.h"
#include "halvue/recording/session/recording_session.h"
#include "halvue/recording/session/snapshot.h"

namespace halvue::capture {

using Buffers = CaptureBuffers;

struct Result {
    enum Status { kDone, kNotTaken, kEncodeFailed, kStampFailed } status = kNotTaken;
    int length = 0;  // stamped JPEG bytes in buffers.jpeg
    int width = 0;
    int height = 0;
    platform::SystemTime time{};
};

// Copies the panel's frame, renders it with the panel's view at the size `sizeFor` gives for
// the frame's size with the panel's field of view (a perspective view's zoom scaled by the
// panel's height over the picture's), restores the renderer to the view size and view
// record, then encodes and stamps the picture with the capture time.
Result RenderAndEncode(PanelCore& panel, Buffers& buffers,
                       const std::function<CaptureSize(int width, int height)>& sizeFor,
                       const RecordingEnvironment& environment);

}  // namespace halvue::capture
