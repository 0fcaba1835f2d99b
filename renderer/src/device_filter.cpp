/*
 * Sharpens or softens a finished picture by adding to each pixel a scaled, weighted difference
 * from its neighbours, in integer arithmetic. filterRows looks its level up through filterKernel,
 * which clamps levels out of range, then works row by row. It also reads the src rows just above
 * and below its range, so those must be finished before it runs.
 */
#include "device_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dwrp {

namespace {

// filterRows casts the weights to int, so they must stay whole numbers. The scales are powers of
// two and convert exactly to 16-bit fractions.
const FilterKernel kKernels[kFilterLevels] = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 1}, 1.0f},
    {{0, 0, 0, 0, 0, -2, 0, -2, 9}, 1.0f},
    {{0, 0, 0, 0, 0, -2, 0, -1, 7}, 1.0f},
    {{0, 0, 0, 0, 0, -1, 0, -1, 5}, 1.0f},
    {{-1, -1, -1, -1, -1, -1, -1, -1, 40}, 0.0625f},
    {{-1, -1, -1, -1, -1, -1, -1, -1, 56}, 0.03125f},
    {{-1, -1, -1, -1, -1, -1, -1, -1, 88}, 0.015625f},
    {{1, 1, 1, 1, 1, 1, 1, 1, 104}, 0.0078125f},
    {{1, 1, 1, 1, 1, 1, 1, 1, 8}, 0.03125f},
};

// Neighbour offsets in the order of the weights.
constexpr int kDx[8] = {-1, 1, -1, 1, 1, -1, 0, 0};
constexpr int kDy[8] = {-1, -1, 1, 1, 0, 0, 1, -1};

}  // namespace

const FilterKernel& filterKernel(int level) {
    return kKernels[std::clamp(level, 0, kFilterLevels - 1)];
}

void filterRows(int level, const uint32_t* src, uint32_t* dst, int w, int h, int y0, int y1) {
    const FilterKernel& k = filterKernel(level);
    if (level <= 0) {
        std::memcpy(dst + static_cast<std::size_t>(w) * y0, src + static_cast<std::size_t>(w) * y0,
                    static_cast<std::size_t>(w) * (y1 - y0) * sizeof(uint32_t));
        return;
    }
    int weight[8];
    int total = 0;
    for (int i = 0; i < 8; ++i) {
        weight[i] = static_cast<int>(k.weight[i]);
        total += weight[i];
    }
    total += static_cast<int>(k.weight[8]);
    // The table's centre weight cancels here, leaving minus the sum of the neighbours, which is
    // what keeps flat areas flat. Level 1: total is -2 - 2 + 9 = 5 and centre is 9 - 5 = 4.
    const int centre = static_cast<int>(k.weight[8]) - total;
    const int scale = static_cast<int>(std::lround(k.scale * 65536.0f));
    for (int y = y0; y < y1; ++y) {
        const uint32_t* rows[3] = {src + static_cast<std::size_t>(w) * std::max(y - 1, 0),
                                   src + static_cast<std::size_t>(w) * y,
                                   src + static_cast<std::size_t>(w) * std::min(y + 1, h - 1)};
        uint32_t* out = dst + static_cast<std::size_t>(w) * y;
        for (int x = 0; x < w; ++x) {
            const uint32_t p = rows[1][x];
            uint32_t n[8];
            for (int i = 0; i < 8; ++i) {
                const int nx = std::clamp(x + kDx[i], 0, w - 1);
                n[i] = rows[1 + kDy[i]][nx];
            }
            uint32_t px = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const int c = static_cast<int>((p >> shift) & 0xFF);
                int acc = centre * c;
                for (int i = 0; i < 8; ++i)
                    if (weight[i])
                        acc += weight[i] * static_cast<int>((n[i] >> shift) & 0xFF);
                // Adding 32768 rounds to nearest before the shift. Level 1 with c = 100, left 90
                // and above 100: acc = 400 - 180 - 200 = 20, so v = 120.
                int v = c + ((acc * scale + 32768) >> 16);
                v = std::clamp(v, 0, 255);
                px |= static_cast<uint32_t>(v) << shift;
            }
            out[x] = px;
        }
    }
}

}  // namespace dwrp
