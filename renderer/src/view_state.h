// The view state of one renderer context: projection mode, the view values of every mode,
// limits and derived values, and the operations that steer the view.
//
// Coordinates: angles in degrees. The image-circle centre (centreX, centreY) and the position
// values of modes 0 and 5 are source pixels measured from the LEFT and TOP edges of the source
// image (y down), as the circle finder and the interface give them. Only the view record keeps
// the older convention for the position of modes 0 and 5 (see viewGetRecord).
//
// A view state is plain data owned by its context; nothing here is thread-safe, the owner
// serialises every call.
#pragma once

#include <cstdint>
#include <vector>

#include "dwrp.h"
#include "lens.h"

// Ten view values in the renderer's internal order (dwrpViewRecord has a different one).
struct dwrpViewParams {
    float pan = 0, tilt = 0, zoom = 0, roll = 0, posX = 0, posY = 0, rotX = 0, rotY = 0, scale = 0,
          radius = 0;
};

inline constexpr int kViewModeCount = 14;  // 0..11 selectable, 12 and 13 internal

struct dwrpViewState {
    int mode = 0;
    int lastMode = -1;
    int slotValue = 0;
    int flipX = 0, flipY = 0;
    int viewWidth = 0, viewHeight = 0;        // logical view W x H
    int pointerWidth = 0, pointerHeight = 0;  // window that pointer movements are measured in
    int insetHeight = 0;
    int changed = 0;  // set by every change, cleared when the constants are built
    int outlineCount = 0;
    float panoramaAspect = 0;
    float outputAspect = 1;
    std::vector<float> outline;  // room for (W + H) * 12 points of two floats
    dwrpLensModel lens;
    int imageWidth = 0, imageHeight = 0;
    bool imageSized = false;         // the size is a source's, not the one the view started with
    float centreX = 0, centreY = 0;  // image-circle centre, see the header comment
    float innerRadius = 0, outerRadius = 0;
    float minZoom = 0, maxZoom = 0, minZoomQuad = 0, maxZoomQuad = 0;
    float pixelsPerDegree = 0;
    float cornerAngle = 0, halfDiagonal = 0;
    float imageToView = 0;
    float light[3] = {0, 0, 0};
    float subRect[4] = {1, 1, 0, 0};
    float panoFitX = 1, panoFitY = 1;
    float panoScaleX = 1, panoScaleY = 1;
    dwrpViewParams current;
    dwrpViewParams entry;  // copy of `current` taken before a change: the zero drag's reference
    dwrpViewParams saved[kViewModeCount];
    // The view as the user left it, before a view size change clamped it, with the size it
    // was taken at; and the view as that size change left it. A temporary size (full screen,
    // a larger cell) must not change the view the user comes back to.
    dwrpViewParams userView;
    int userWidth = 0, userHeight = 0;
    dwrpViewParams sizedView;
    int sizedMode = -1;
};

namespace dwrp {

// wrap(a) into [0, 360).
float wrapDegrees(float a);

// Builds the state from nothing: lens, source size, start mode, view size, inset height.
void viewInit(dwrpViewState& v, int lensNumber, int imageWidth, int imageHeight, int startMode,
              int viewWidth, int viewHeight, int insetHeight);

// Recomputes limits and defaults that follow from the lens and the sizes, then renormalises.
void viewRecompute(dwrpViewState& v);

// Modes a caller may select: 0..11 without 7 and 8, which are not drawn.
bool viewModeSelectable(int mode);
// Selects a selectable mode: stores the old mode's values and loads the new one's. Returns 0
// and changes nothing for other modes; 1 otherwise (also when the mode is already current).
int viewSetMode(dwrpViewState& v, int mode);

// Wheel zoom by `steps` (positive zooms in), then the mode's limits and wrap rules.
void viewZoom(dwrpViewState& v, float steps);
// Reapplies the current mode's limits and wrap rules.
inline void viewRenormalise(dwrpViewState& v) {
    viewZoom(v, 0.0f);
}

// Pointer drag of (dx, dy) window pixels and dRot rotation units, relative to `saved`.
void viewDrag(dwrpViewState& v, const dwrpViewParams& saved, int dx, int dy, int dRot);
// Moves the image position (modes 5, 7, 8, 11) by a pointer movement relative to `saved`.
void viewMovePosition(dwrpViewState& v, const dwrpViewParams& saved, int dx, int dy);
// Sets the image position in modes 5, 7, 8, 11; returns 0 in other modes.
int viewSetPosition(dwrpViewState& v, float x, float y);
// Sphere/cylinder rotation (modes 7, 8).
void viewRotateSphere(dwrpViewState& v, const dwrpViewParams& saved, int dx, int dy, float dScale);
void viewSetSphere(dwrpViewState& v, float rotX, float rotY, float scale);

// Turns the view towards a point of the fisheye picture given in source pixels relative to
// the image-circle centre, y down (the outline's coordinates). Modes 1, 2, 3, 4, 6, 9, 10.
void viewPointAt(dwrpViewState& v, float x, float y);
// The inverse: where the view's centre direction lies in the fisheye picture, same
// coordinates. Returns 0 (and writes nothing) in modes without one.
int viewGetPointing(const dwrpViewState& v, float* x, float* y);

// Restores mode m's defaults (0..13).
void viewResetMode(dwrpViewState& v, int m);
void viewResetCurrent(dwrpViewState& v);
// Every mode except 5.
void viewResetAll(dwrpViewState& v);

// New source size: scales the image circle with it and recomputes.
void viewSetImageSize(dwrpViewState& v, int width, int height);
// Makes (centreX, centreY, radius) the image circle, as leaving mode 5 does: centre in the
// coordinates of the header comment, radius in source pixels.
void viewSetImageCircle(dwrpViewState& v, float centreX, float centreY, float radius);
// New lens (no-op for the current number); the image circle keeps its radius.
void viewSetLens(dwrpViewState& v, int lensNumber);
// Logical view size used by the projection and limits. The view the user left is kept: a
// return to its size brings it back exactly, whatever a size in between clamped.
void viewSetViewSize(dwrpViewState& v, int width, int height);
// Size of the window pointer movements are measured in; sizes below 1 are ignored.
void viewSetPointerSize(dwrpViewState& v, int width, int height);
void viewSetPanoramaAspect(dwrpViewState& v, float aspect);
void viewSetFlip(dwrpViewState& v, int bits);
inline int viewGetFlip(const dwrpViewState& v) {
    return (v.flipX ? 1 : 0) | (v.flipY ? 2 : 0);
}
void viewSetOutputAspect(dwrpViewState& v, float aspect);

// View record in the stored order <-> the current values.
void viewSetRecord(dwrpViewState& v, const dwrpViewRecord& rec);
dwrpViewRecord viewGetRecord(const dwrpViewState& v);
dwrpViewRecord toRecord(const dwrpViewParams& p);
dwrpViewParams fromRecord(const dwrpViewRecord& r);

}  // namespace dwrp
