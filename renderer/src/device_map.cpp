/*
 * Turns a view's projection into one sampling entry per output pixel, spending exact evaluations
 * mainly where interpolation would miss. beginBuild sizes the storage and samples cell corners and
 * centres, which the bands then only read; fillBand turns one row of cells into entries, and
 * finishBuild adds up the bands' exact-cell counts. The steps must run in that order. The view is
 * copied with its user pointer, so what that points to must outlive the last band. buildExact
 * bypasses the grid and projects each pixel of the rectangle.
 */
#include "device_map.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace dwrp {

namespace {

// Rows of the picture handled by one pool part.
constexpr int kRowsPerPart = 16;

}  // namespace

// Sizes of zero or less give back the w x h rectangle unchanged, which also keeps the divisions
// below away from zero.
Rect letterboxRect(int sourceWidth, int sourceHeight, int w, int h) {
    Rect r{0, 0, w, h};
    if (sourceWidth <= 0 || sourceHeight <= 0 || w <= 0 || h <= 0)
        return r;
    // Compare w / h with sw / sh without rounding.
    const long long lhs = static_cast<long long>(w) * sourceHeight;
    const long long rhs = static_cast<long long>(h) * sourceWidth;
    if (lhs > rhs) {
        r.w = static_cast<int>(std::lround(static_cast<double>(h) * sourceWidth / sourceHeight));
        // A very thin source can round to no width at all: 1 x 5000 in 100 x 100 gives 0.02, which
        // becomes 0 and is raised to 1.
        r.w = std::clamp(r.w, 1, w);
        r.x = (w - r.w) / 2;
    } else if (lhs < rhs) {
        // A 1920 x 1080 source in 800 x 600 compares 864000 with 1152000 and comes here: the
        // height becomes 450 and y 75, leaving equal bars above and below.
        r.h = static_cast<int>(std::lround(static_cast<double>(w) * sourceHeight / sourceWidth));
        r.h = std::clamp(r.h, 1, h);
        r.y = (h - r.h) / 2;
    }
    return r;
}

void CoordinateMap::resize(int w, int h) {
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // When the count stays the same, as from 640 x 480 to 480 x 640, the old entries remain. A
    // build therefore has to write every pixel, the black ones included.
    if (entries_.size() != n)
        entries_.assign(n, MapEntry{0, 64, 0, 0, 0});
    width_ = w;
    height_ = h;
}

void CoordinateMap::clear() {
    entries_ = {};
    gridX_ = gridY_ = centreX_ = centreY_ = {};
    gridKind_ = centreKind_ = {};
    rowExact_ = {};
    width_ = height_ = cellsX_ = cellsY_ = exactCells_ = 0;
}

// Counts capacity rather than size, since a vector keeps its storage when a later build needs
// less. The per-thread scratch buffers of fillCellRow are not part of the sum.
std::size_t CoordinateMap::bytesHeld() const {
    return entries_.capacity() * sizeof(MapEntry) +
           (gridX_.capacity() + gridY_.capacity() + centreX_.capacity() + centreY_.capacity()) *
               sizeof(float) +
           gridKind_.capacity() + centreKind_.capacity() + rowExact_.capacity() * sizeof(int);
}

namespace {

// Black outside the drawn rectangle, for rows [y0, y1).
void blackOutside(MapEntry* entries, int w, const Rect& rect, const MapEntry& black, int y0,
                  int y1) {
    for (int y = y0; y < y1; ++y) {
        // Rows are independent, so callers may hand different row ranges to different threads.
        MapEntry* row = entries + static_cast<std::size_t>(w) * y;
        if (y < rect.y || y >= rect.y + rect.h) {
            std::fill(row, row + w, black);
            continue;
        }
        std::fill(row, row + rect.x, black);
        std::fill(row + rect.x + rect.w, row + w, black);
    }
}

}  // namespace

// The NaN written first tells a projection that refused without giving a position from one that
// refused but did give it. The second kind counts as kOffFrame when the position lies outside the
// texture, and can still serve as a corner to interpolate from.
unsigned char CoordinateMap::sampleKind(const ExactMap& view, const Texture& texture, float x,
                                        float y, const Rect& rect, float* sx, float* sy) {
    *sx = *sy = std::numeric_limits<float>::quiet_NaN();
    if (view(x, y, rect.w, rect.h, sx, sy))
        return kDrawn;
    // On a texture 1920 wide, a refused point at sx = 1925 is off the frame, while one refused at
    // sx = 900 is blank: there the view itself draws nothing, and interpolating across would paint
    // over it.
    const bool offFrame = std::isfinite(*sx) && std::isfinite(*sy) &&
                          (*sx < 0.0f || *sy < 0.0f || *sx > static_cast<float>(texture.width) ||
                           *sy > static_cast<float>(texture.height));
    return offFrame ? kOffFrame : kBlank;
}

void CoordinateMap::rowKinds(const ExactMap& view, const Texture& texture, const Rect& rect,
                             int xStart, float y, int count, float* sx, float* sy,
                             unsigned char* kinds) {
    // The row function's drawn flags first, then sampleKind's verdict from them.
    view.row(view.user, xStart, kCell, 0.5f, y, count, rect.w, rect.h, sx, sy, kinds);
    const float w = static_cast<float>(texture.width), h = static_cast<float>(texture.height);
    // The flags are replaced in place by the kinds. Positions the row function left alone come
    // back as NaN and so fail the finite test, just as in sampleKind.
    for (int i = 0; i < count; ++i) {
        if (kinds[i]) {
            kinds[i] = kDrawn;
            continue;
        }
        const bool offFrame = std::isfinite(sx[i]) && std::isfinite(sy[i]) &&
                              (sx[i] < 0.0f || sy[i] < 0.0f || sx[i] > w || sy[i] > h);
        kinds[i] = offFrame ? kOffFrame : kBlank;
    }
}

// Leaves the grid and its counters alone, so cells() and exactCells() still describe the last grid
// build afterwards. Entries come from makeEntry, without a choice of level.
void CoordinateMap::buildExact(const ExactMap& view, const Texture& texture, int w, int h,
                               Rect rect, WorkerPool& pool) {
    resize(w, h);
    const MapEntry black = blackEntry(texture);
    const int parts = (h + kRowsPerPart - 1) / kRowsPerPart;
    pool.run(parts, [&](int part) {
        const int y0 = part * kRowsPerPart, y1 = std::min(h, y0 + kRowsPerPart);
        blackOutside(entries_.data(), w, rect, black, y0, y1);
        // The part's rows are cut to the rectangle, as blackOutside has already written the
        // others. Parts cover separate rows and need no lock.
        for (int y = std::max(y0, rect.y); y < std::min(y1, rect.y + rect.h); ++y) {
            MapEntry* row = entries_.data() + static_cast<std::size_t>(w) * y + rect.x;
            const float fy = static_cast<float>(y - rect.y) + 0.5f;
            for (int x = 0; x < rect.w; ++x) {
                float sx = 0, sy = 0;
                row[x] = view(static_cast<float>(x) + 0.5f, fy, rect.w, rect.h, &sx, &sy)
                             ? makeEntry(texture, sx, sy)
                             : black;
            }
        }
    });
}

void CoordinateMap::build(const ExactMap& view, const Texture& texture, int w, int h, Rect rect,
                          WorkerPool& pool) {
    beginBuild(view, texture, w, h, rect, pool);
    // finishBuild reads what the bands counted, so it relies on the pool returning after the last
    // band is done.
    pool.run(bands(), [&](int b) { fillBand(b); });
    finishBuild();
}

void CoordinateMap::beginBuild(const ExactMap& view, const Texture& texture, int w, int h,
                               Rect rect, WorkerPool& pool) {
    resize(w, h);
    // Kept for the fillBand calls, which take nothing but a band number and a destination.
    view_ = view;
    texture_ = texture;
    rect_ = rect;
    // Rounded up, so the last cell may be narrow: a width of 100 gives 13 cells, the last with 4
    // pixels. Its right corners are still sampled at x = 104.5, beyond the rectangle, to keep the
    // interpolation step the same as in full cells.
    cellsX_ = (rect.w + kCell - 1) / kCell;
    cellsY_ = (rect.h + kCell - 1) / kCell;
    const int gx = cellsX_ + 1, gy = cellsY_ + 1;
    const std::size_t gridN = static_cast<std::size_t>(gx) * gy;
    const std::size_t cellN = static_cast<std::size_t>(cellsX_) * cellsY_;
    gridX_.resize(gridN);
    gridY_.resize(gridN);
    gridKind_.resize(gridN);
    centreX_.resize(cellN);
    centreY_.resize(cellN);
    centreKind_.resize(cellN);
    // One counter per band lets bands filled at once count without sharing a variable.
    rowExact_.assign(static_cast<std::size_t>(cellsY_), 0);

    // Grid corners and cell centres, one grid row a part; the black outside the rectangle.
    const MapEntry black = blackEntry(texture);
    const bool full = rect.x == 0 && rect.y == 0 && rect.w == w && rect.h == h;
    const int outsideParts = full ? 0 : (h + kRowsPerPart - 1) / kRowsPerPart;
    // One pool run does two jobs: parts below gy sample a grid row, the rest blacken strips of the
    // picture. They write different arrays, so their order does not matter. For 800 x 450 centred
    // in 800 x 600 that makes 58 grid rows and 38 strips, 96 parts.
    pool.run(gy + outsideParts, [&](int j) {
        if (j >= gy) {
            const int y0 = (j - gy) * kRowsPerPart;
            blackOutside(entries_.data(), w, rect, black, y0, std::min(h, y0 + kRowsPerPart));
            return;
        }
        // Corners sit on the centre of a cell's first pixel, 0.5, 8.5 and so on, so that pixel
        // needs no interpolation. The centre sample at 4.5 lies midway between the corners, where
        // their plain average is the bilinear value it is compared with.
        const float fy = static_cast<float>(j * kCell) + 0.5f;
        const float cy = static_cast<float>(j * kCell) + kCell * 0.5f + 0.5f;
        if (view.row) {
            const std::size_t g = static_cast<std::size_t>(j) * gx;
            rowKinds(view, texture, rect, 0, fy, gx, &gridX_[g], &gridY_[g], &gridKind_[g]);
            // The last grid row is only the lower edge of the last cells and has no centres of its
            // own.
            if (j < cellsY_) {
                const std::size_t c = static_cast<std::size_t>(j) * cellsX_;
                rowKinds(view, texture, rect, kCell / 2, cy, cellsX_, &centreX_[c], &centreY_[c],
                         &centreKind_[c]);
            }
            return;
        }
        for (int i = 0; i < gx; ++i) {
            const std::size_t k = static_cast<std::size_t>(j) * gx + i;
            gridKind_[k] = sampleKind(view, texture, static_cast<float>(i * kCell) + 0.5f, fy, rect,
                                      &gridX_[k], &gridY_[k]);
        }
        if (j == cellsY_)
            return;
        for (int i = 0; i < cellsX_; ++i) {
            const std::size_t k = static_cast<std::size_t>(j) * cellsX_ + i;
            centreKind_[k] =
                sampleKind(view, texture, static_cast<float>(i * kCell) + kCell * 0.5f + 0.5f, cy,
                           rect, &centreX_[k], &centreY_[k]);
        }
    });
}

// Looks at the 4 x 4 corners and 3 x 3 centres around the cell, skipping those beyond the grid. It
// reads samples already taken and calls no projection, which is why fillCellRow tries it before
// blankBorder.
bool CoordinateMap::blankAround(int cx, int cy) const {
    const int gx = cellsX_ + 1;
    for (int j = cy - 1; j <= cy + 2; ++j)
        for (int i = cx - 1; i <= cx + 2; ++i)
            if (i >= 0 && j >= 0 && i < gx && j <= cellsY_ &&
                gridKind_[static_cast<std::size_t>(j) * gx + i] != kBlank)
                return false;
    for (int j = cy - 1; j <= cy + 1; ++j)
        for (int i = cx - 1; i <= cx + 1; ++i)
            if (i >= 0 && j >= 0 && i < cellsX_ && j < cellsY_ &&
                centreKind_[static_cast<std::size_t>(j) * cellsX_ + i] != kBlank)
                return false;
    return true;
}

// Projects the border pixels and stops at the first drawn one. A full cell costs at most 28 calls
// instead of 64; in a cell one row high the top and bottom are the same row and the sides loop
// does nothing.
bool CoordinateMap::blankBorder(const ExactMap& view, const Rect& rect, int px0, int py0, int cols,
                                int rows) {
    auto blank = [&](int x, int y) {
        float sx = 0, sy = 0;
        return !view(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, rect.w, rect.h,
                     &sx, &sy);
    };
    for (int c = 0; c < cols; ++c)
        if (!blank(px0 + c, py0) || !blank(px0 + c, py0 + rows - 1))
            return false;
    for (int r = 1; r + 1 < rows; ++r)
        if (!blank(px0, py0 + r) || !blank(px0 + cols - 1, py0 + r))
            return false;
    return true;
}

int CoordinateMap::cellLevel(const Texture& texture, int cx, int cy) const {
    if (texture.levels == 0)
        return 0;
    const int gx = cellsX_ + 1;
    const std::size_t k00 = static_cast<std::size_t>(cy) * gx + cx;
    const std::size_t k[4] = {k00, k00 + 1, k00 + gx, k00 + gx + 1};
    // A blank corner may hold NaN, so no step can be measured from it. Off-frame corners have
    // finite positions and are accepted.
    for (std::size_t i : k)
        if (gridKind_[i] == kBlank)
            return 0;
    // The pixel's footprint in the source: the steps across (a) and down (b), averaged over
    // the cell's two edges each. Its shorter axis (the smaller singular value of the map's
    // derivative) decides, so that a footprint long only one way keeps the detail of the
    // other.
    const float inv = 0.5f / static_cast<float>(kCell);
    // Two edges of 8 pixels are summed, so the factor is 1/16. Corners 24 source pixels apart
    // across and 48 down give ax = 48 / 16 = 3 and by = 96 / 16 = 6.
    const float ax = (gridX_[k[1]] - gridX_[k[0]] + gridX_[k[3]] - gridX_[k[2]]) * inv;
    const float ay = (gridY_[k[1]] - gridY_[k[0]] + gridY_[k[3]] - gridY_[k[2]]) * inv;
    const float bx = (gridX_[k[2]] - gridX_[k[0]] + gridX_[k[3]] - gridX_[k[1]]) * inv;
    const float by = (gridY_[k[2]] - gridY_[k[0]] + gridY_[k[3]] - gridY_[k[1]]) * inv;
    const float aa = ax * ax + ay * ay, bb = bx * bx + by * by, ab = ax * bx + ay * by;
    const float mid = 0.5f * (aa + bb);
    const float spread = std::sqrt(0.25f * (aa - bb) * (aa - bb) + ab * ab);
    // mid - spread is the smaller eigenvalue, the squared length of the shorter axis. With steps
    // of 3 and 6, mid is 22.5 and spread 13.5, so step is 3 and level 1 is chosen. The max stops a
    // rounding error below zero from reaching the square root.
    const float step = std::sqrt(std::max(mid - spread, 0.0f));
    // Written as a negated comparison so that a NaN step also falls back to the full frame.
    if (!(step > kLevelStep))
        return 0;
    return step > 2.0f * kLevelStep && texture.levels >= 2 ? 2 : 1;
}

// A smooth cell in a level: positions interpolated between the corners, pixel by pixel.
void CoordinateMap::fillLevelCell(const Texture& texture, int level, int cx, int cy, int cols,
                                  int rows, MapEntry* base, std::size_t stride) const {
    // Needs four corners with usable positions, which the smooth test in fillCellRow has
    // established.
    const int gx = cellsX_ + 1;
    const std::size_t k00 = static_cast<std::size_t>(cy) * gx + cx;
    const std::size_t k10 = k00 + 1, k01 = k00 + gx, k11 = k01 + 1;
    constexpr float inv = 1.0f / kCell;
    for (int r = 0; r < rows; ++r) {
        // The left and right edges are interpolated down to this pixel row first, then the columns
        // between them. The fractions stop at 7/8, because the far corners belong to the first
        // pixels of the next cells.
        const float fr = static_cast<float>(r) * inv;
        const float lx = gridX_[k00] + (gridX_[k01] - gridX_[k00]) * fr;
        const float ly = gridY_[k00] + (gridY_[k01] - gridY_[k00]) * fr;
        const float rx = gridX_[k10] + (gridX_[k11] - gridX_[k10]) * fr;
        const float ry = gridY_[k10] + (gridY_[k11] - gridY_[k10]) * fr;
        MapEntry* out = base + stride * r;
        for (int c = 0; c < cols; ++c) {
            const float fc = static_cast<float>(c) * inv;
            out[c] = levelEntry(texture, level, lx + (rx - lx) * fc, ly + (ry - ly) * fc);
        }
    }
}

// Gives picture rows, the rectangle's offset included, with the last band cut short: for y = 75
// and h = 450, band 56 covers rows 523 and 524.
void CoordinateMap::bandRows(int band, int* y0, int* y1) const {
    *y0 = rect_.y + band * kCell;
    *y1 = std::min(rect_.y + rect_.h, *y0 + kCell);
}

void CoordinateMap::fillBand(int band) {
    MapEntry* out =
        entries_.data() + static_cast<std::size_t>(width_) * (rect_.y + band * kCell) + rect_.x;
    fillCellRow(view_, texture_, rect_, band, out, static_cast<std::size_t>(width_),
                &rowExact_[static_cast<std::size_t>(band)]);
}

// Writes no entry of the map, but still records the band's exact-cell count for finishBuild.
// Filling a band again replaces its count rather than adding to it.
void CoordinateMap::fillBand(int band, MapEntry* out, std::size_t stride) {
    fillCellRow(view_, texture_, rect_, band, out, stride,
                &rowExact_[static_cast<std::size_t>(band)]);
}

void CoordinateMap::finishBuild() {
    exactCells_ = 0;
    for (int n : rowExact_) exactCells_ += n;
}

// Works in three passes: the first classifies the cells and finishes those that gain nothing from
// runs, the second fills runs of exact cells, the third runs of smooth ones. It reads the shared
// grid and writes its own rows and count, which lets bands run side by side.
void CoordinateMap::fillCellRow(const ExactMap& view, const Texture& texture, const Rect& rect,
                                int cy, MapEntry* out0, std::size_t stride, int* exactCount) {
    const int gx = cellsX_ + 1;
    const MapEntry black = blackEntry(texture);
    const SpanRunFn spanRun = bestSpanRun();
    const int py0 = cy * kCell;
    const int rows = std::min(kCell, rect.h - py0);
    int exact = 0;
    // Smooth cells (1) are filled row by row afterwards, a run of neighbours at a time: the
    // edge a cell shares with the next is worked out once, and one call fills the run. So are
    // exact cells (2) where the view has a row function.
    thread_local std::vector<unsigned char> smoothCell, levelOf;
    // The buffers outlive the call on their thread, so marks from an earlier band must be wiped. A
    // mark left at 0 means the first pass finished the cell.
    smoothCell.assign(static_cast<std::size_t>(cellsX_), 0);
    levelOf.assign(static_cast<std::size_t>(cellsX_), 0);
    for (int cx = 0; cx < cellsX_; ++cx) {
        const int px0 = cx * kCell;
        const int cols = std::min(kCell, rect.w - px0);
        const std::size_t k00 = static_cast<std::size_t>(cy) * gx + cx;
        const std::size_t k10 = k00 + 1, k01 = k00 + gx, k11 = k01 + 1;
        const std::size_t kc = static_cast<std::size_t>(cy) * cellsX_ + cx;
        // Off-frame samples may take part, since their positions continue the picture's geometry
        // past the edge. A blank one may not, as its position may be missing.
        bool smooth = gridKind_[k00] != kBlank && gridKind_[k10] != kBlank &&
                      gridKind_[k01] != kBlank && gridKind_[k11] != kBlank &&
                      centreKind_[kc] != kBlank;
        if (smooth) {
            const float ix = 0.25f * (gridX_[k00] + gridX_[k10] + gridX_[k01] + gridX_[k11]);
            const float iy = 0.25f * (gridY_[k00] + gridY_[k10] + gridY_[k01] + gridY_[k11]);
            // Corners at sx 100, 108, 100 and 108 average 104: a centre at 104.04 passes, one at
            // 104.06 makes the cell exact. Both axes must agree.
            smooth = std::fabs(ix - centreX_[kc]) <= kTolerance &&
                     std::fabs(iy - centreY_[kc]) <= kTolerance;
        }
        MapEntry* base = out0 + px0;
        // Five blank samples alone do not prove the cell blank, since something drawn could pass
        // between them. The neighbourhood or the border has to confirm it; otherwise the cell goes
        // on to be projected pixel by pixel.
        if (!smooth && gridKind_[k00] == kBlank && gridKind_[k10] == kBlank &&
            gridKind_[k01] == kBlank && gridKind_[k11] == kBlank && centreKind_[kc] == kBlank &&
            (blankAround(cx, cy) || blankBorder(view, rect, px0, py0, cols, rows))) {
            // Blank samples all around, or a blank border: bars and the outside of circles
            // are wider than a cell, so the inside is blank too.
            for (int r = 0; r < rows; ++r)
                std::fill(base + stride * r, base + stride * r + cols, black);
            continue;
        }
        // Chosen before the split so that exact cells sample the same level as smooth neighbours
        // with the same step, without a visible change of sharpness between them.
        const int level = cellLevel(texture, cx, cy);
        levelOf[static_cast<std::size_t>(cx)] = static_cast<unsigned char>(level);
        if (!smooth) {
            // Counts both ways of filling an exact cell. Blank cells have already left the loop
            // and are not included.
            ++exact;
            if (view.row) {
                // Exact through the row function, with its neighbours in one call below.
                smoothCell[static_cast<std::size_t>(cx)] = 2;
                continue;
            }
            for (int r = 0; r < rows; ++r) {
                MapEntry* out = base + stride * r;
                const float fy = static_cast<float>(py0 + r) + 0.5f;
                for (int c = 0; c < cols; ++c) {
                    float sx = 0, sy = 0;
                    out[c] = view(static_cast<float>(px0 + c) + 0.5f, fy, rect.w, rect.h, &sx, &sy)
                                 ? levelEntry(texture, level, sx, sy)
                                 : black;
                }
            }
            continue;
        }
        // The span kernels below are given no level, so smooth cells that sample a smaller one are
        // completed here and keep the mark 0.
        if (level > 0) {
            fillLevelCell(texture, level, cx, cy, cols, rows, base, stride);
            continue;
        }
        smoothCell[static_cast<std::size_t>(cx)] = 1;
    }
    // Runs of exact cells, a pixel row of the run at a time, so that the row function's
    // widest kernels get whole vectors.
    thread_local std::vector<float> exactX, exactY;
    thread_local std::vector<unsigned char> exactDrawn;
    for (int a = 0; a < cellsX_;) {
        if (smoothCell[static_cast<std::size_t>(a)] != 2) {
            ++a;
            continue;
        }
        int b = a;
        while (b < cellsX_ && smoothCell[static_cast<std::size_t>(b)] == 2) ++b;
        // The run is cut at the rectangle's edge: with a width of 100, cells 11 and 12 start at
        // pixel 88 and hold 12 pixels, not 16.
        const int px0 = a * kCell, n = std::min(b * kCell, rect.w) - px0;
        exactX.resize(static_cast<std::size_t>(n));
        exactY.resize(static_cast<std::size_t>(n));
        exactDrawn.resize(static_cast<std::size_t>(n));
        for (int r = 0; r < rows; ++r) {
            const float fy = static_cast<float>(py0 + r) + 0.5f;
            view.row(view.user, px0, 1, 0.5f, fy, n, rect.w, rect.h, exactX.data(), exactY.data(),
                     exactDrawn.data());
            // Levels belong to cells, so each pixel looks up its own: in a run starting at cell
            // 11, pixel 9 takes the level of cell 9 / 8 + 11 = 12.
            MapEntry* out = out0 + stride * r + px0;
            for (int c = 0; c < n; ++c)
                out[c] = exactDrawn[static_cast<std::size_t>(c)]
                             ? levelEntry(texture, levelOf[static_cast<std::size_t>(c / kCell + a)],
                                          exactX[static_cast<std::size_t>(c)],
                                          exactY[static_cast<std::size_t>(c)])
                             : black;
        }
        a = b;
    }
    static_assert(kCell == 8, "the span kernels fill eight entries a cell");
    constexpr float inv = 1.0f / kCell;
    thread_local std::vector<int32_t> spans;
    // One buffer serves four arrays of cellsX_ values. The pointers are taken after the resize,
    // which may move the storage.
    spans.resize(4 * static_cast<std::size_t>(cellsX_));
    int32_t* qx = spans.data();
    int32_t* qy = qx + cellsX_;
    int32_t* dqx = qy + cellsX_;
    int32_t* dqy = dqx + cellsX_;
    const SpanSetupFn setup = bestSpanSetup();
    const std::size_t top = static_cast<std::size_t>(cy) * gx, bottom = top + gx;
    for (int a = 0; a < cellsX_;) {
        if (smoothCell[static_cast<std::size_t>(a)] != 1) {
            ++a;
            continue;
        }
        int b = a;
        while (b < cellsX_ && smoothCell[static_cast<std::size_t>(b)] == 1) ++b;
        // Only the picture's last cell can be narrow, so one count is enough for a run: with a
        // width of 100, a run ending at b = 13 gets 4, one ending at b = 12 the full 8.
        const int lastCount = std::min(kCell, rect.w - (b - 1) * kCell);
        const std::size_t k0 = top + static_cast<std::size_t>(a),
                          k1 = bottom + static_cast<std::size_t>(a);
        for (int r = 0; r < rows; ++r) {
            // Takes the corner rows above and below the cells at the fraction r / 8 and leaves one
            // start and one step per cell and axis, which spanRun turns into entries. The last
            // cell's right corner exists because the grid has one more column than there are
            // cells.
            setup(&gridX_[k0], &gridX_[k1], &gridY_[k0], &gridY_[k1], static_cast<float>(r) * inv,
                  b - a, qx, qy, dqx, dqy);
            spanRun(texture, qx, qy, dqx, dqy, b - a, lastCount,
                    out0 + stride * r + static_cast<std::size_t>(a) * kCell);
        }
        a = b;
    }
    *exactCount = exact;
}

}  // namespace dwrp
