// libdwrp: dewarps fisheye frames into views. Flat C-style interface; every function returns
// 1 done or 0 refused unless stated. Calls on one context must be serialised by the caller;
// different contexts may be used from different threads at once.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The view record callers store (presets): ten little-endian IEEE floats, 40 bytes, in this
// order. Plain data; the caller owns it.
typedef struct dwrpViewRecord {
    float pan;     // degrees, 0 <= pan < 360
    float tilt;    // degrees; 90 looks along the lens axis
    float zoom;    // mode-dependent scale
    float roll;    // degrees in modes 1, 4, 6; span factor in the panoramas
    float rotX;    // sphere/cylinder rotation, degrees
    float rotY;    // sphere/cylinder rotation, degrees
    float scale;   // sphere/cylinder size; panorama zoom remainder
    float posX;    // image position x
    float posY;    // image position y; in modes 0 and 5 counted up from the bottom edge
    float radius;  // image-circle radius or panorama band radius
} dwrpViewRecord;

// The renderer handle: one per output window. Opaque; created by dwrpCreate, released by
// dwrpDestroy. Not thread-safe: every call on one context must be serialised by the caller.
typedef struct dwrpContext dwrpContext;

// Pixel layouts of the source image (dwrpSetImageFormat). Byte orders are those of memory.
// The planar YUV layouts are drawn straight from their planes (the decoder's 4:2:0, 4:2:2
// and 4:4:4 pictures; dwrpSetFullRangeYuv picks the range, on for Motion-JPEG's full-range
// forms); chroma samples sit centred between the luma samples they cover.
enum {
    DWRP_LAYOUT_RGB = 0,     // 3 bytes a pixel: B, G, R
    DWRP_LAYOUT_BGR = 1,     // 3 bytes a pixel: R, G, B
    DWRP_LAYOUT_RGBX = 2,    // 4 bytes a pixel: B, G, R, X (the panels' frame buffers)
    DWRP_LAYOUT_BGRA = 3,    // 4 bytes a pixel: R, G, B, A
    DWRP_LAYOUT_YUVPP = 4,   // 4 bytes a pixel: Y, U, V, X
    DWRP_LAYOUT_YUV420 = 5,  // planes Y (w x h), U and V ((w/2) x (h/2))
    DWRP_LAYOUT_YUV444 = 6,  // planes Y, U, V, each w x h
    DWRP_LAYOUT_YUV422 = 7   // planes Y (w x h), U and V ((w/2) x h)
};

// Creates a context for `window` (may be null: then only read-back shows the picture) with
// `imageSlots` (at least 1) frame slots and lens `lensNumber`. Returns null when the drawing
// device cannot be created. The caller owns the context and frees it with dwrpDestroy.
dwrpContext* dwrpCreate(void* window, int imageSlots, int lensNumber);
// Releases everything the context holds, then the context itself. Returns 1; null is ignored.
int dwrpDestroy(dwrpContext* ctx);

// Source format: `layout` 0..7 and the frame size in pixels (1..16384 each). Scales the image
// circle to the new size. Refuses (0) a layout or size out of range and keeps the old format.
int dwrpSetImageFormat(dwrpContext* ctx, int layout, int width, int height);
// Size of the window that pointer movements are measured in (and of its picture). Refuses
// sizes below 1.
int dwrpResizeOutput(dwrpContext* ctx, int width, int height, int reserved);
// Logical view size (also the read-back size) and the read-back switch. Returns the previous
// switch (1/0); a size below 1 keeps the old size.
int dwrpSetRenderSize(dwrpContext* ctx, int captureOn, int width, int height);
// Overview inset of size x size pixels and its switch; returns the previous switch.
int dwrpSetInset(dwrpContext* ctx, int show, int size);
// Switches the overview inset; returns the previous switch.
int dwrpShowInset(dwrpContext* ctx, int show);
// Top-left corner of the overview inset in the picture, pixels.
int dwrpSetInsetPosition(dwrpContext* ctx, int x, int y);
// Selects a lens model; the same lens number again does nothing.
int dwrpSetLens(dwrpContext* ctx, int lensNumber);
// Describes lens profile `lensNumber`: its largest field angle from the axis in degrees (90
// for a 180-degree lens) and whether its image height grows in proportion to the angle
// (equidistant, 1) or not (0). Returns 0 for numbers that are no profile of their own (they
// fall back to lens 2). No context; safe from any thread; null pointers are skipped.
int dwrpGetLensInfo(int lensNumber, float* maxAngleDeg, int* equidistant);

// Copies one frame into slot `slot`: plane pointers and row pitches in bytes, as many as the
// layout has planes (dwrpPlaneCount). The renderer keeps its own copy; the caller keeps
// ownership of its buffers. Refuses (0) a bad slot or a missing plane.
int dwrpSetImage(dwrpContext* ctx, int slot, const void* const planes[3], const int pitches[3]);
// As dwrpSetImage, but the planar YUV layouts (5, 6, 7) are borrowed rather than copied: the
// renderer reads the caller's planes at each dwrpRender. A fixed view of layout 5 that reads
// several times more of the frame than it draws pixels (a small picture of a large frame)
// samples them where they lie, with no copy (unless HALVUE_IN_PLACE=0 is set); other draws
// copy what they read first, once per frame. The caller keeps the planes alive and unchanged until
// the slot's next dwrpSetImage or dwrpSetImageRef, the next dwrpSetImageFormat or dwrpDestroy.
// Other layouts are copied as by dwrpSetImage.
int dwrpSetImageRef(dwrpContext* ctx, int slot, const void* const planes[3], const int pitches[3]);
// Draws slot `slot` in the current mode. With capture on and `pixelsOut` not null, writes the
// picture into `pixelsOut` (width x height of dwrpSetRenderSize, 32 bits a pixel, bytes B, G,
// R, 255, rows top down, no padding; the caller owns the buffer) and returns 1, else 0. A slot
// out of range draws black.
int dwrpRender(dwrpContext* ctx, int slot, uint32_t* pixelsOut, int reserved, int reserved2);

// Projection mode 0..11 except 7 and 8 (the sphere and cylinder, which this renderer does not
// draw); refuses those and 12 and above (0) and changes nothing then.
int dwrpSetMode(dwrpContext* ctx, int mode);
// Writes the current mode when `mode` is not null.
int dwrpGetMode(dwrpContext* ctx, int* mode);

// Saved views for drags: ten floats (the renderer's internal order). dwrpSaveView allocates
// them with malloc and hands them to the caller (null on allocation failure), who frees them
// with dwrpFreeView; returns 0 when `copyOut` is null. The buffers do not depend on the context.
int dwrpSaveView(dwrpContext* ctx, float** copyOut);
// Copies the ten current values into the caller's buffer of ten floats.
int dwrpCopyView(dwrpContext* ctx, float* tenFloats);
// Frees a buffer from dwrpSaveView (null is fine) and clears the pointer. No context.
int dwrpFreeView(float** copy);

// Zooms by wheel steps (1.5 to the power -steps/10) within the mode's limits. Returns 0.
int dwrpZoom(dwrpContext* ctx, float steps);
// Moves the view by a pointer movement in output pixels from the saved view. Returns 0.
int dwrpDrag(dwrpContext* ctx, const float* saved, int dx, int dy, int dRot);
// Moves the image position (modes 5, 7, 8, 11) by a pointer movement from the saved view.
// Returns 0.
int dwrpMovePosition(dwrpContext* ctx, const float* saved, int dx, int dy);
// Sets the image position in modes 5, 7, 8, 11 (1); other modes refuse (0).
int dwrpSetPosition(dwrpContext* ctx, float x, float y);
// Reads the image position; null pointers are skipped. In mode 5 the position is the circle
// centre, y down from the top edge like dwrpGetImageCircle (a view record counts it up).
int dwrpGetPosition(dwrpContext* ctx, float* x, float* y);
// Panorama aspect factor (0 lets the panorama band fill the view).
int dwrpSetPanoramaAspect(dwrpContext* ctx, float aspect);
// Takes all ten values of a record (the caller keeps it), then applies the mode's limits.
int dwrpSetViewRecord(dwrpContext* ctx, const dwrpViewRecord* rec);
// Writes all ten values into the caller's record.
int dwrpGetViewRecord(dwrpContext* ctx, dwrpViewRecord* rec);
// Restores the current mode's view to its defaults.
int dwrpResetView(dwrpContext* ctx);
// Restores the defaults of every mode except 5.
int dwrpResetAllViews(dwrpContext* ctx);
// Mirroring: bit 0 horizontal, bit 1 vertical; other bits are ignored.
int dwrpSetFlip(dwrpContext* ctx, int bits);
// Writes the two mirror bits when `bits` is not null.
int dwrpGetFlip(dwrpContext* ctx, int* bits);

// Zoom value set directly, then the mode's limits.
int dwrpSetZoom(dwrpContext* ctx, float zoom);
// Reads pan, tilt, zoom and roll; null pointers are skipped.
int dwrpGetAngles(dwrpContext* ctx, float* pan, float* tilt, float* zoom, float* roll);
// Turns the view towards (x, y), a point of the fisheye picture in source pixels from the
// image-circle centre. Returns 0.
int dwrpPointAt(dwrpContext* ctx, float x, float y);
// The point of the fisheye picture the view looks at, as dwrpPointAt takes it; 1 in modes 1,
// 2, 3, 4, 6, 9, 10, else 0 and nothing written. Null pointers are skipped.
int dwrpGetPointing(dwrpContext* ctx, float* x, float* y);
// Image-circle centre and radius in source pixels, x to the right and y down from the top-left
// corner as dwrpSetImageCircle takes them; null pointers are skipped.
int dwrpGetImageCircle(dwrpContext* ctx, float* centreX, float* centreY, float* radius);
// Makes the circle of centre (centreX, centreY) and `radius` the image circle of every mode,
// as leaving mode 5 does with the circle fitted there; mode 5 shows it too. Source pixels of
// the current image format, x to the right and y DOWN from the top-left corner, as
// dwrpFindImageCircle gives them. Refuses (0) a radius below 1 or values that are not finite.
int dwrpSetImageCircle(dwrpContext* ctx, float centreX, float centreY, float radius);
// Finds the image circle of a fisheye frame: the lit disc the lens throws on the sensor, also
// when it is off-centre or cut by the frame's edges, in dark and noisy pictures. `planes` and
// `pitches` as dwrpSetImage takes them for `layout`. Writes the centre (x to the right, y down
// from the top-left corner) and radius in source pixels; null pointers are skipped. Returns 0
// and writes nothing when the frame shows no circle (no dark surround, too few edge points
// agreeing) or an argument is out of range. No context: safe from any thread; borrows the
// caller's buffers. A few milliseconds for any frame size.
int dwrpFindImageCircle(int layout, int width, int height, const void* const planes[3],
                        const int pitches[3], float* centreX, float* centreY, float* radius);

// Post filter level 0..8 (0 off; 1-6 sharpen, strongest first; 7, 8 soften); refuses others.
int dwrpSetFilter(dwrpContext* ctx, int level);
// Writes the filter level when `level` is not null.
int dwrpGetFilter(dwrpContext* ctx, int* level);
// Switches read-back alone; returns the previous switch.
int dwrpShowCapture(dwrpContext* ctx, int on);
// Colour of the view outline in the overview inset: red, green, blue, alpha in 0..1.
int dwrpSetBorderColour(dwrpContext* ctx, float red, float green, float blue, float alpha);
// A second inset colour (kept, not drawn by the software device) and the inset's opacity 0..1.
int dwrpSetInsetColours(dwrpContext* ctx, float red, float green, float blue, float alpha,
                        float opacity);

// Colour controls, 0..1 each, 0.5 neutral. Setters clamp to 0..1; getters skip null pointers.
int dwrpSetBrightness(dwrpContext* ctx, float value);
int dwrpSetContrast(dwrpContext* ctx, float value);
int dwrpSetSaturation(dwrpContext* ctx, float value);
int dwrpGetBrightness(dwrpContext* ctx, float* value);
int dwrpGetContrast(dwrpContext* ctx, float* value);
int dwrpGetSaturation(dwrpContext* ctx, float* value);
// Full-range (1) instead of video-range (0) YUV conversion.
int dwrpSetFullRangeYuv(dwrpContext* ctx, int on);

// Worker threads used for drawing: 0 chooses one per processor core (the default), 1 draws
// on the calling thread only. Returns the count now in use.
int dwrpSetThreadCount(dwrpContext* ctx, int threads);

// Layout helpers; no context, safe from any thread. Planes read by dwrpSetImage for `layout`
// (0 for an unknown layout).
int dwrpPlaneCount(int layout);
// Colour class of a layout: 1 for layouts 0 and 2, 2 for 4, 3 for 5, 6 and 7, 0 otherwise.
int dwrpColourClass(int layout);
// base + pitch * row: the address of a row. Transfers no ownership.
const void* dwrpRowAddress(const void* base, int pitch, int row);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(dwrpViewRecord) == 40, "dwrpViewRecord is a stored 40-byte format");
#endif
