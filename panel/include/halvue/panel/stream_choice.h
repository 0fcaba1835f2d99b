// Which of a camera's two streams a panel shows: the small sub-stream while the view needs no
// more detail than it has, the main stream otherwise. Pure functions; thread-safe.
#pragma once

namespace halvue {

enum class CameraStreamPick { kMain, kSub };

// "main" or "sub".
const char* CameraStreamPickName(CameraStreamPick pick);

// A view needs no more than the sub-stream while it draws at most this many output pixels per
// sub-stream source pixel (at the view's centre): the sub-stream then has a pixel for every
// pixel shown, so the main stream could add no detail.
inline constexpr double kSubStreamMostOutputPerPixel = 1.0;
// A panel on the main stream goes back to the sub-stream only at or below this. One wheel
// notch changes the scale by 1.5^0.3 (x1.13); the band between the two limits (x1.25) is
// wider, so a notch back and forth at the boundary never switches twice.
inline constexpr double kSubStreamReturnOutputPerPixel = 0.8;

// What the choice looks at. Plain value.
struct StreamChoiceInput {
    // The camera has a sub-stream that has not failed to open for this panel.
    bool subAvailable = false;
    // The "Sub-streams" setting: automatic (true) or main only (false).
    bool automatic = true;
    // The view is in the pop-up window or full screen, or the layout is 1VIEW.
    bool popup = false;
    bool singleView = false;
    // A dewarped recording runs, or a snapshot waits: both are made from the main stream.
    bool recording = false;
    bool snapshotPending = false;
    // Output pixels per sub-stream source pixel at the current view (0: not known yet, as
    // before the first frame; the choice then keeps the stream shown).
    double outputPerSubPixel = 0.0;
    // The stream the panel shows now.
    CameraStreamPick current = CameraStreamPick::kMain;
};

CameraStreamPick ChooseCameraStream(const StreamChoiceInput& in);

// What the scale of a view depends on. Plain value.
struct ViewScaleInput {
    int mode = 0;       // renderer projection mode
    float zoom = 1.0f;  // the view record's zoom
    int outputWidth = 0, outputHeight = 0;
    int imageWidth = 0, imageHeight = 0;  // the source the view is set up for
    float circleRadius = 0.0f;            // image-circle radius in those source pixels
};

// Output pixels per source pixel at the centre of the view, from the renderer's view record:
// perspective modes (1, 4, 6) turn zoom / R90 radians per output pixel, which an equidistant
// lens draws from 2 zoom / pi source pixels; the whole-circle mode spreads the circle's
// diameter over the shorter side divided by its zoom; the raw frame fits the frame's shorter
// side; panoramas spread half the circle's rim over the width. 0 when a size is unknown.
double ViewOutputPerSourcePixel(const ViewScaleInput& in);

}  // namespace halvue
