// JPEG snapshots of what a panel shows, and the output sizes of snapshots and recordings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "halvue/config/records.h"
#include "halvue/panel_core.h"
#include "halvue/recording/session/recording_session.h"

namespace halvue {

// The picture a snapshot or a recorded frame is rendered at. The capture keeps the panel's
// field of view at any size, so no zoom factor comes with it. Plain value.
struct CaptureSize {
    int width = 0;
    int height = 0;
};

// Snapshot size for a frame of inWidth x inHeight shown in a view of viewWidth x viewHeight:
// mode 1 the largest rectangle of the view's aspect inside the frame; mode 2 the manual size;
// any other mode the frame's size. Computed in single precision as the program always has.
// Pure function; the view size must not be 0.
CaptureSize SnapshotSize(int imageSizeMode, int manualWidth, int manualHeight, int inWidth,
                         int inHeight, int viewWidth, int viewHeight);

// Recorded frame size: the manual size in mode 2, else the frame's own size. Pure function.
CaptureSize RecordingSize(int imageSizeMode, int manualWidth, int manualHeight, int inWidth,
                          int inHeight);

// Buffers a capture fills. A recording keeps one set from frame to frame so that the pictures
// are not allocated anew for every frame. Used by one thread at a time.
struct CaptureBuffers {
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint8_t> jpeg;
};

// What a snapshot attempt ended with. Plain value.
struct SnapshotOutcome {
    enum Status {
        kNotTaken,     // no view size, no frame or renderer, encoder failure: request kept
        kWritten,      // file written, result 0 posted
        kWriteFailed,  // file could not be created or written, result 1 posted
        kNoDirectory,  // the JPEG directory is missing and cannot be created
        kStampFailed,  // the time record could not be inserted
    } status = kNotTaken;
    std::filesystem::path path;
};

// Callers' hooks and the clock of a snapshot. Plain value.
struct SnapshotOptions {
    // Called when the configured directory cannot be created, on the calling thread with no
    // panel lock held; the widget shows kDirectoryNotFoundText and returns when it is closed.
    std::function<void(PanelCore&)> directoryNotFound;
    // Told once per stored folder, on the calling thread, that a Windows folder of the
    // settings was replaced by the default one; `notice` is a line for the panel. May be empty.
    std::function<void(PanelCore&, const std::string& notice)> directoryReplaced;
    // Capture time and the time the file name is built from.
    RecordingEnvironment environment;
};

// TakeSnapshot: renders the panel's current frame with its view at the size chosen by the
// image-size setting, encodes and stamps it, writes it into the JPEG directory under the
// configured name and posts the result. Clears snapshotRequested unless the picture could not
// be taken (then the next frame tries again). Runs on the panel's stream thread; takes the
// frame lock, then the render lock, never both.
SnapshotOutcome TakeSnapshot(PanelCore& panel, const SnapshotOptions& options = {});

}  // namespace halvue
