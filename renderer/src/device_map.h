// The per-pixel source-coordinate map of the software device.
//
// Built from a view's exact projection and reused until the view changes. The exact
// projection is evaluated on a grid of every kCell pixels and at each cell's centre; where the
// centre agrees with the interpolation of the corners the cell is interpolated, elsewhere
// (circle edge, seams, quadrant borders, bars) every pixel is exact. Not thread-safe; the build
// itself spreads over the pool given.
#pragma once

#include <cstddef>
#include <vector>

#include "device.h"
#include "device_threads.h"
#include "huge_pages.h"
#include "sampler.h"

namespace dwrp {

class CoordinateMap {
public:
    static constexpr int kCell = 8;
    // Largest distance in source pixels between a cell centre's exact position and the
    // corners' interpolation that still counts as smooth.
    static constexpr float kTolerance = 0.05f;
    // Where neighbouring pixels of a cell lie more than this many source pixels apart along
    // the footprint's shorter axis, and the texture has levels, the cell samples the
    // half-size level (the quarter-size one beyond twice this): bilinear sampling of the frame
    // would skip source pixels there and alias. Bilinear sampling of a level spreads over
    // about four source pixels, which below this step blurs more than skipping aliases.
    static constexpr float kLevelStep = 2.5f;

    // Maps the w x h picture; pixels outside `rect` are black.
    void build(const ExactMap& view, const Texture& texture, int w, int h, Rect rect,
               WorkerPool& pool);
    // The same in steps, so that a caller can use each band as soon as it is filled:
    // beginBuild, then fillBand for every band in [0, bands()) (different bands may be filled
    // on different threads at once), then finishBuild.
    void beginBuild(const ExactMap& view, const Texture& texture, int w, int h, Rect rect,
                    WorkerPool& pool);
    int bands() const { return cellsY_; }
    void bandRows(int band, int* y0, int* y1) const;
    void fillBand(int band);
    // Fills a band into other memory (rows `stride` entries apart, starting at the band's
    // first row and the rectangle's left edge) and leaves the map itself alone.
    void fillBand(int band, MapEntry* out, std::size_t stride);
    void finishBuild();
    // Every pixel exact; the reference the grid build is checked against.
    void buildExact(const ExactMap& view, const Texture& texture, int w, int h, Rect rect,
                    WorkerPool& pool);

    const MapEntry* row(int y) const {
        return entries_.data() + static_cast<std::size_t>(width_) * y;
    }
    int width() const { return width_; }
    int height() const { return height_; }
    // Cells of the last grid build that needed every pixel exact, and all cells.
    int exactCells() const { return exactCells_; }
    int cells() const { return cellsX_ * cellsY_; }
    std::size_t bytesHeld() const;
    void clear();

private:
    void resize(int w, int h);
    static unsigned char sampleKind(const ExactMap& view, const Texture& texture, float x, float y,
                                    const Rect& rect, float* sx, float* sy);
    // sampleKind for grid points (xStart + i * kCell + 0.5, y) through the view's row function.
    static void rowKinds(const ExactMap& view, const Texture& texture, const Rect& rect, int xStart,
                         float y, int count, float* sx, float* sy, unsigned char* kinds);
    void fillCellRow(const ExactMap& view, const Texture& texture, const Rect& rect, int cy,
                     MapEntry* out, std::size_t stride, int* exactCount);

    bool blankAround(int cx, int cy) const;
    // The level cell (cx, cy) samples (0 where the texture has none or a corner is blank).
    int cellLevel(const Texture& texture, int cx, int cy) const;
    void fillLevelCell(const Texture& texture, int level, int cx, int cy, int cols, int rows,
                       MapEntry* base, std::size_t stride) const;
    bool blankBorder(const ExactMap& view, const Rect& rect, int px0, int py0, int cols, int rows);

    std::vector<MapEntry, HugePageAllocator<MapEntry>> entries_;
    // The build in progress.
    ExactMap view_;
    Texture texture_;
    Rect rect_;
    int width_ = 0, height_ = 0;
    // Grid of exact positions at (i * kCell, j * kCell) of the rectangle, and cell centres.
    std::vector<float> gridX_, gridY_, centreX_, centreY_;
    // Per sample: kBlank, kDrawn or kOffFrame (black only because the position is off the
    // source, which the per-pixel entry catches as well).
    enum : unsigned char { kBlank = 0, kDrawn = 1, kOffFrame = 2 };
    std::vector<unsigned char> gridKind_, centreKind_;
    std::vector<int> rowExact_;
    int cellsX_ = 0, cellsY_ = 0;
    int exactCells_ = 0;
};

}  // namespace dwrp
