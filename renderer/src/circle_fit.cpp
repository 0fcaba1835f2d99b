#include "circle_fit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dwrp.h"

namespace dwrp {

namespace {

// The search works on a copy at most this wide or high: plenty for a 1 % fit, and a live
// frame of any size costs a few milliseconds.
constexpr int kWorkSize = 640;
// Half-width of the box blur that quiets sensor noise before edges are looked for.
constexpr int kBlur = 2;
// Consecutive lit samples that make an edge, so single noisy pixels in the dark do not.
constexpr int kLitRun = 3;

struct Plane {
    int width = 0, height = 0;
    std::vector<float> v;
    float at(int x, int y) const { return v[static_cast<size_t>(y) * width + x]; }
};

struct Point {
    float x, y;
};

// Box-averages the frame down by an integer factor.
Plane Shrink(const LumaView& in, int factor) {
    Plane p;
    p.width = in.width / factor;
    p.height = in.height / factor;
    p.v.assign(static_cast<size_t>(p.width) * p.height, 0.0f);
    const float scale = 1.0f / static_cast<float>(factor * factor);
    for (int y = 0; y < p.height; ++y) {
        float* row = &p.v[static_cast<size_t>(y) * p.width];
        for (int sy = 0; sy < factor; ++sy) {
            const uint8_t* src = in.pixels + static_cast<ptrdiff_t>(y * factor + sy) * in.pitch;
            for (int x = 0; x < p.width; ++x) {
                int sum = 0;
                for (int sx = 0; sx < factor; ++sx) sum += src[x * factor + sx];
                row[x] += static_cast<float>(sum);
            }
        }
        for (int x = 0; x < p.width; ++x) row[x] *= scale;
    }
    return p;
}

// Separable box blur with the edges clamped.
Plane Blur(const Plane& in, int r) {
    Plane tmp = in, out = in;
    const float n = static_cast<float>(2 * r + 1);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            float s = 0;
            for (int d = -r; d <= r; ++d) s += in.at(std::clamp(x + d, 0, in.width - 1), y);
            tmp.v[static_cast<size_t>(y) * in.width + x] = s / n;
        }
    }
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            float s = 0;
            for (int d = -r; d <= r; ++d) s += tmp.at(x, std::clamp(y + d, 0, in.height - 1));
            out.v[static_cast<size_t>(y) * in.width + x] = s / n;
        }
    }
    return out;
}

float Median(std::vector<float> values) {
    if (values.empty())
        return 0;
    const auto mid = values.begin() + static_cast<ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// Level and spread of the dark surround, read in the corners: a circle inside the frame
// leaves all four dark, one cut by the edges at least two.
bool DarkLevel(const Plane& p, float& level, float& spread) {
    const int size = std::max(3, std::min(p.width, p.height) / 16);
    struct Corner {
        float median;
        std::vector<float> values;
    };
    std::vector<Corner> corners;
    for (const int x0 : {0, p.width - size}) {
        for (const int y0 : {0, p.height - size}) {
            Corner c;
            for (int y = y0; y < y0 + size; ++y) {
                for (int x = x0; x < x0 + size; ++x) c.values.push_back(p.at(x, y));
            }
            c.median = Median(c.values);
            corners.push_back(std::move(c));
        }
    }
    std::sort(corners.begin(), corners.end(),
              [](const Corner& a, const Corner& b) { return a.median < b.median; });
    level = (corners[0].median + corners[1].median) / 2;
    std::vector<float> deviations;
    for (const Corner* c : {&corners[0], &corners[1]}) {
        for (const float v : c->values) deviations.push_back(std::fabs(v - c->median));
    }
    spread = 1.4826f * Median(deviations);
    return true;
}

// Walks a line of samples from its outer end inwards and returns where it crosses from the
// dark into the circle, in sample units (sample i at i), or -1 when the line starts lit (the
// circle is cut by the frame there) or never lights up.
float EdgeAlong(const std::vector<float>& s, float threshold, float dark) {
    const int n = static_cast<int>(s.size());
    if (n < kLitRun + 8 || s[0] >= threshold)
        return -1;
    int lit = -1;
    for (int i = 1; i + kLitRun <= n; ++i) {
        bool run = true;
        for (int k = 0; k < kLitRun && run; ++k) run = s[i + k] >= threshold;
        if (run) {
            lit = i;
            break;
        }
    }
    if (lit < 0)
        return -1;
    // The crossing of the half-way level between the dark and the circle just inside is the
    // edge itself; the blur spreads a sharp edge evenly to both sides of it.
    std::vector<float> inside;
    for (int i = lit + kBlur + 1; i <= std::min(n - 1, lit + kBlur + 8); ++i)
        inside.push_back(s[i]);
    const float half = (dark + std::max(Median(inside), threshold)) / 2;
    for (int i = std::max(1, lit - 2 * kBlur - 1); i <= lit + kBlur && i < n; ++i) {
        if (s[i] >= half && s[i - 1] < half)
            return static_cast<float>(i - 1) + (half - s[i - 1]) / (s[i] - s[i - 1]);
    }
    return static_cast<float>(lit);
}

// Edge points seen from all four sides, in working pixels (sample centres at i + 0.5).
std::vector<Point> EdgePoints(const Plane& p, float threshold, float dark) {
    std::vector<Point> points;
    std::vector<float> line;
    for (int y = 0; y < p.height; ++y) {
        const float cy = static_cast<float>(y) + 0.5f;
        line.assign(p.v.begin() + static_cast<ptrdiff_t>(y) * p.width,
                    p.v.begin() + static_cast<ptrdiff_t>(y + 1) * p.width);
        if (const float e = EdgeAlong(line, threshold, dark); e >= 0)
            points.push_back({e + 0.5f, cy});
        std::reverse(line.begin(), line.end());
        if (const float e = EdgeAlong(line, threshold, dark); e >= 0)
            points.push_back({static_cast<float>(p.width) - e - 0.5f, cy});
    }
    for (int x = 0; x < p.width; ++x) {
        const float cx = static_cast<float>(x) + 0.5f;
        line.resize(static_cast<size_t>(p.height));
        for (int y = 0; y < p.height; ++y) line[static_cast<size_t>(y)] = p.at(x, y);
        if (const float e = EdgeAlong(line, threshold, dark); e >= 0)
            points.push_back({cx, e + 0.5f});
        std::reverse(line.begin(), line.end());
        if (const float e = EdgeAlong(line, threshold, dark); e >= 0)
            points.push_back({cx, static_cast<float>(p.height) - e - 0.5f});
    }
    return points;
}

bool CircleThrough(const Point& a, const Point& b, const Point& c, FoundCircle& out) {
    const double bx = b.x - a.x, by = b.y - a.y, cx = c.x - a.x, cy = c.y - a.y;
    const double d = 2 * (bx * cy - by * cx);
    if (std::fabs(d) < 1e-6)
        return false;
    const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    const double ux = (cy * b2 - by * c2) / d, uy = (bx * c2 - cx * b2) / d;
    out.cx = static_cast<float>(a.x + ux);
    out.cy = static_cast<float>(a.y + uy);
    out.radius = static_cast<float>(std::sqrt(ux * ux + uy * uy));
    return true;
}

float Distance(const FoundCircle& c, const Point& p) {
    return std::fabs(std::hypot(p.x - c.cx, p.y - c.cy) - c.radius);
}

// Least-squares circle through `points` (geometric distance), started from `c`.
FoundCircle Refine(FoundCircle c, const std::vector<Point>& points) {
    for (int iteration = 0; iteration < 10; ++iteration) {
        // Gauss-Newton on r_i = |p_i - c| - R.
        double a[3][3] = {}, g[3] = {};
        for (const Point& p : points) {
            const double dx = c.cx - p.x, dy = c.cy - p.y;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d < 1e-9)
                continue;
            const double j[3] = {dx / d, dy / d, -1.0};
            const double r = d - c.radius;
            for (int u = 0; u < 3; ++u) {
                g[u] += j[u] * r;
                for (int v = 0; v < 3; ++v) a[u][v] += j[u] * j[v];
            }
        }
        // Solve a * step = g by Cramer's rule; the system is 3 x 3.
        auto det3 = [](const double m[3][3]) {
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                   m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        };
        const double det = det3(a);
        if (std::fabs(det) < 1e-12)
            break;
        double step[3];
        for (int k = 0; k < 3; ++k) {
            double m[3][3];
            for (int u = 0; u < 3; ++u) {
                for (int v = 0; v < 3; ++v) m[u][v] = v == k ? g[u] : a[u][v];
            }
            step[k] = det3(m) / det;
        }
        c.cx -= static_cast<float>(step[0]);
        c.cy -= static_cast<float>(step[1]);
        c.radius -= static_cast<float>(step[2]);
        if (std::fabs(step[0]) + std::fabs(step[1]) + std::fabs(step[2]) < 1e-3)
            break;
    }
    return c;
}

// A fisheye's circle has its centre on the frame and parts the frame into lit inside and dark
// outside: almost nothing lit beyond it, much of it lit within.
bool Plausible(const Plane& p, const FoundCircle& c, float threshold) {
    if (c.cx < 0 || c.cy < 0 || c.cx > static_cast<float>(p.width) ||
        c.cy > static_cast<float>(p.height))
        return false;
    const float margin = std::max(3.0f, 0.03f * c.radius);
    size_t in = 0, inLit = 0, out = 0, outLit = 0;
    for (int y = 0; y < p.height; y += 2) {
        for (int x = 0; x < p.width; x += 2) {
            const float d = std::hypot(static_cast<float>(x) + 0.5f - c.cx,
                                       static_cast<float>(y) + 0.5f - c.cy);
            const bool lit = p.at(x, y) >= threshold;
            if (d < c.radius - margin) {
                ++in;
                inLit += lit ? 1 : 0;
            } else if (d > c.radius + margin) {
                ++out;
                outLit += lit ? 1 : 0;
            }
        }
    }
    return in > 0 && inLit * 4 >= in && outLit * 20 <= out;
}

}  // namespace

bool FindImageCircle(const LumaView& luma, FoundCircle& out) {
    if (luma.pixels == nullptr || luma.width < 16 || luma.height < 16 || luma.pitch < luma.width)
        return false;
    const int factor = std::max(1, (std::max(luma.width, luma.height) + kWorkSize - 1) / kWorkSize);
    const Plane plane = Blur(Shrink(luma, factor), kBlur);
    if (plane.width < 16 || plane.height < 16)
        return false;

    float dark = 0, spread = 0;
    DarkLevel(plane, dark, spread);
    // The circle's own level: the middle of everything clearly above the dark.
    std::vector<float> lit;
    const float noiseFloor = dark + 3 * spread + 1.5f;
    for (const float v : plane.v) {
        if (v > noiseFloor)
            lit.push_back(v);
    }
    if (lit.size() < plane.v.size() / 8)
        return false;
    const float bright = Median(std::move(lit));
    const float threshold = std::max(noiseFloor, dark + 0.25f * (bright - dark));

    const std::vector<Point> points = EdgePoints(plane, threshold, dark);
    if (points.size() < 12)
        return false;

    // RANSAC with a fixed seed, so one frame always gives one answer.
    const float minRadius = static_cast<float>(std::min(plane.width, plane.height)) / 8;
    const float maxRadius = static_cast<float>(std::max(plane.width, plane.height));
    const float tolerance = 1.5f;
    uint32_t seed = 0x9E3779B9u;
    auto next = [&](size_t n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<size_t>((seed >> 8) % n);
    };
    FoundCircle best;
    size_t bestCount = 0;
    for (int iteration = 0; iteration < 400; ++iteration) {
        FoundCircle c;
        if (!CircleThrough(points[next(points.size())], points[next(points.size())],
                           points[next(points.size())], c))
            continue;
        if (c.radius < minRadius || c.radius > maxRadius)
            continue;
        size_t count = 0;
        for (const Point& p : points) count += Distance(c, p) <= tolerance ? 1 : 0;
        if (count > bestCount) {
            bestCount = count;
            best = c;
        }
    }
    if (bestCount < std::max<size_t>(12, points.size() / 5))
        return false;

    FoundCircle fit = best;
    for (int round = 0; round < 3; ++round) {
        std::vector<Point> inliers;
        for (const Point& p : points) {
            if (Distance(fit, p) <= tolerance)
                inliers.push_back(p);
        }
        if (inliers.size() < 12)
            break;
        fit = Refine(fit, inliers);
    }
    if (!std::isfinite(fit.cx) || !std::isfinite(fit.cy) || !(fit.radius >= minRadius) ||
        !Plausible(plane, fit, threshold))
        return false;
    const float f = static_cast<float>(factor);
    out.cx = fit.cx * f;
    out.cy = fit.cy * f;
    out.radius = fit.radius * f;
    return true;
}

bool LumaOfFrame(int layout, int width, int height, const void* const planes[3],
                 const int pitches[3], std::vector<uint8_t>& luma) {
    if (width < 1 || height < 1 || width > 16384 || height > 16384 || planes == nullptr ||
        pitches == nullptr || planes[0] == nullptr)
        return false;
    int bytes = 0, r = 0, g = 0, b = 0;
    switch (layout) {
        case DWRP_LAYOUT_RGB:
            bytes = 3, r = 2, g = 1, b = 0;
            break;
        case DWRP_LAYOUT_BGR:
            bytes = 3, r = 0, g = 1, b = 2;
            break;
        case DWRP_LAYOUT_RGBX:
            bytes = 4, r = 2, g = 1, b = 0;
            break;
        case DWRP_LAYOUT_BGRA:
            bytes = 4, r = 0, g = 1, b = 2;
            break;
        case DWRP_LAYOUT_YUVPP:
            bytes = 4;
            break;
        case DWRP_LAYOUT_YUV420:
        case DWRP_LAYOUT_YUV422:
        case DWRP_LAYOUT_YUV444:
            bytes = 1;
            break;
        default:
            return false;
    }
    if (pitches[0] < width * bytes)
        return false;
    luma.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const auto* row =
            static_cast<const uint8_t*>(planes[0]) + static_cast<ptrdiff_t>(y) * pitches[0];
        uint8_t* dst = &luma[static_cast<size_t>(y) * width];
        if (bytes == 1) {
            std::copy(row, row + width, dst);
        } else if (layout == DWRP_LAYOUT_YUVPP) {
            for (int x = 0; x < width; ++x) dst[x] = row[x * 4];
        } else {
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = row + x * bytes;
                dst[x] = static_cast<uint8_t>((77 * p[r] + 150 * p[g] + 29 * p[b]) >> 8);
            }
        }
    }
    return true;
}

}  // namespace dwrp

int dwrpFindImageCircle(int layout, int width, int height, const void* const planes[3],
                        const int pitches[3], float* centreX, float* centreY, float* radius) {
    std::vector<uint8_t> luma;
    if (!dwrp::LumaOfFrame(layout, width, height, planes, pitches, luma))
        return 0;
    dwrp::FoundCircle c;
    if (!dwrp::FindImageCircle({luma.data(), width, height, width}, c))
        return 0;
    if (centreX)
        *centreX = c.cx;
    if (centreY)
        *centreY = c.cy;
    if (radius)
        *radius = c.radius;
    return 1;
}
