// The renderer's sampling speed against the lean bilinear yardstick, measured side by side in
// one process: a 2048 x 2048 fisheye frame (colour texels, or 4:2:0 or 4:2:2 planes) drawn to a
// 1920 x 1080 perspective view along the lens axis, bilinear, with read-back; the view fixed
// and the view moved before every frame; on 1 and 2 threads. frame_fps hands over a new frame
// before every draw (view fixed), as a live panel does. Rounds alternate between the
// two so that a machine shared with other work slows both alike; the medians are printed
// with their ratio (ours / yardstick). Rates are frames per second of processor time (all
// threads), so a busy machine shows the cost of the work, not its share of the machine.
//
// usage: parity_bench [--frames N] [--rounds R] [--threads "1 2"] [--sources "bgrx yuv420 yuv422"]
//                     [--profile fixed|moving]
// --profile runs only that draw of ours, for a profiler, and prints its rate.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "dwrp.h"
#include "lean_bilinear.h"

namespace {

constexpr int kSource = 2048, kW = 1920, kH = 1080;

// The same view for both: 90 x 60 degrees along the axis of an equidistant 180-degree lens
// whose circle has radius 960 (the renderer's lens 2 on a 2048 frame).
bool perspective(int x, int y, float* sx, float* sy) {
    const double tx = std::tan(std::numbers::pi / 4), ty = std::tan(std::numbers::pi / 6);
    const double px = (2.0 * (x + 0.5) / kW - 1) * tx, py = (2.0 * (y + 0.5) / kH - 1) * ty;
    const double theta = std::atan(std::hypot(px, py)), phi = std::atan2(py, px);
    const double r = theta / (std::numbers::pi / 2) * 960.0;
    *sx = static_cast<float>(kSource / 2 + r * std::cos(phi));
    *sy = static_cast<float>(kSource / 2 + r * std::sin(phi));
    return true;
}

// Source layouts: colour texels, planar 4:2:0 and 4:2:2.
struct Source {
    const char* name;
    int layout;
};
constexpr Source kSources[] = {
    {"bgrx", DWRP_LAYOUT_RGBX}, {"yuv420", DWRP_LAYOUT_YUV420}, {"yuv422", DWRP_LAYOUT_YUV422}};

struct Frames {
    std::vector<uint32_t> texels;
    std::vector<uint8_t> y, u420, v420, u422, v422;
    Frames()
        : texels(static_cast<size_t>(kSource) * kSource),
          y(texels.size()),
          u420(texels.size() / 4),
          v420(texels.size() / 4),
          u422(texels.size() / 2),
          v422(texels.size() / 2) {
        for (int j = 0; j < kSource; ++j)
            for (int i = 0; i < kSource; ++i) {
                const uint32_t a = static_cast<uint32_t>((i * 7) ^ (j * 13)) & 0xFF;
                texels[static_cast<size_t>(j) * kSource + i] =
                    a | (static_cast<uint32_t>(i / 8) & 0xFF) << 8 |
                    (static_cast<uint32_t>(j / 8) & 0xFF) << 16;
                y[static_cast<size_t>(j) * kSource + i] = static_cast<uint8_t>(a);
                if (i % 2 == 0) {
                    const size_t c = static_cast<size_t>(j) * (kSource / 2) + i / 2;
                    u422[c] = static_cast<uint8_t>(i / 8);
                    v422[c] = static_cast<uint8_t>(j / 8);
                }
                if ((i | j) % 2 == 0) {
                    const size_t c = static_cast<size_t>(j / 2) * (kSource / 2) + i / 2;
                    u420[c] = static_cast<uint8_t>(i / 8);
                    v420[c] = static_cast<uint8_t>(j / 8);
                }
            }
    }
};

struct Renderer {
    dwrpContext* ctx;
    std::vector<uint32_t> out = std::vector<uint32_t>(static_cast<size_t>(kW) * kH);

    Renderer(const Frames& f, int layout, int threads) {
        ctx = dwrpCreate(nullptr, 1, 2);
        dwrpSetThreadCount(ctx, threads);
        dwrpSetImageFormat(ctx, layout, kSource, kSource);
        dwrpSetRenderSize(ctx, 1, kW, kH);
        dwrpResizeOutput(ctx, kW, kH, 0);
        dwrpSetMode(ctx, 1);
        const dwrpViewRecord view{
            90, 90, static_cast<float>(std::tan(std::numbers::pi / 6) * 960 / 540), 0, 0, 0, 0, 0,
            0,  0};
        dwrpSetViewRecord(ctx, &view);
        upload(f, layout);
        dwrpRender(ctx, 0, out.data(), 0, 0);  // stores the map
        dwrpRender(ctx, 0, out.data(), 0, 0);  // and, for planes, the sampling plan
    }
    void upload(const Frames& f, int layout) {
        if (layout == DWRP_LAYOUT_YUV420) {
            const void* planes[3] = {f.y.data(), f.u420.data(), f.v420.data()};
            const int pitches[3] = {kSource, kSource / 2, kSource / 2};
            dwrpSetImage(ctx, 0, planes, pitches);
        } else if (layout == DWRP_LAYOUT_YUV422) {
            const void* planes[3] = {f.y.data(), f.u422.data(), f.v422.data()};
            const int pitches[3] = {kSource, kSource / 2, kSource / 2};
            dwrpSetImage(ctx, 0, planes, pitches);
        } else {
            const void* planes[3] = {f.texels.data(), nullptr, nullptr};
            const int pitches[3] = {kSource * 4, 0, 0};
            dwrpSetImage(ctx, 0, planes, pitches);
        }
    }
    ~Renderer() { dwrpDestroy(ctx); }
    void drag(int i) {
        float* saved = nullptr;
        dwrpSaveView(ctx, &saved);
        dwrpDrag(ctx, saved, (i & 1) ? -1 : 1, 0, 0);
        dwrpFreeView(&saved);
    }
};

// Frames per second of processor time: the machine may be shared, and time spent waiting for
// a processor is no cost of ours. With several threads it counts all of them, so it says what
// the work costs, not how soon a frame is ready.
double fps(int frames, const std::function<void(int)>& draw) {
    timespec t0{}, t1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    for (int i = 0; i < frames; ++i) draw(i);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    return frames / (static_cast<double>(t1.tv_sec - t0.tv_sec) +
                     1e-9 * static_cast<double>(t1.tv_nsec - t0.tv_nsec));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 100, rounds = 5;
    std::vector<int> threadCounts = {1, 2};
    std::vector<Source> sources(std::begin(kSources), std::end(kSources));
    std::string profile;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--frames"))
            frames = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--threads")) {
            threadCounts.clear();
            std::istringstream in(argv[i + 1]);
            for (int t; in >> t;) threadCounts.push_back(std::max(1, t));
        } else if (!std::strcmp(argv[i], "--profile")) {
            profile = argv[i + 1];
        } else if (!std::strcmp(argv[i], "--sources")) {
            sources.clear();
            std::istringstream in(argv[i + 1]);
            for (std::string name; in >> name;)
                for (const Source& s : kSources)
                    if (name == s.name)
                        sources.push_back(s);
        }
    }
    const Frames f;
    if (!profile.empty()) {
        for (int threads : threadCounts)
            for (const Source& source : sources) {
                Renderer r(f, source.layout, threads);
                const bool moving = profile == "moving";
                std::printf("%s %d threads %s: %.1f fps\n", source.name, threads, profile.c_str(),
                            fps(frames, [&](int i) {
                                if (moving)
                                    r.drag(i);
                                dwrpRender(r.ctx, 0, r.out.data(), 0, 0);
                            }));
            }
        return 0;
    }
    std::printf("%-8s %-7s %10s %10s %10s %10s %9s %9s\n", "source", "threads", "lean_fps",
                "fixed_fps", "moving_fps", "frame_fps", "x_fixed", "x_moving");
    for (int threads : threadCounts) {
        bench::LeanBilinear lean(kSource, kSource, kW, kH, &perspective, threads);
        lean.upload(f.texels.data());
        std::vector<uint32_t> leanOut(static_cast<size_t>(kW) * kH);
        for (const Source& source : sources) {
            Renderer r(f, source.layout, threads);
            std::vector<double> l, fixed, moving, framed, xf, xm;
            for (int k = 0; k < rounds; ++k) {
                const double a = fps(frames, [&](int) { lean.run(leanOut.data()); });
                const double b =
                    fps(frames, [&](int) { dwrpRender(r.ctx, 0, r.out.data(), 0, 0); });
                const double c = fps(frames, [&](int i) {
                    r.drag(i);
                    dwrpRender(r.ctx, 0, r.out.data(), 0, 0);
                });
                // As a live panel draws: a new frame handed over before every draw.
                framed.push_back(fps(frames, [&](int) {
                    r.upload(f, source.layout);
                    dwrpRender(r.ctx, 0, r.out.data(), 0, 0);
                }));
                l.push_back(a);
                fixed.push_back(b);
                moving.push_back(c);
                xf.push_back(b / a);
                xm.push_back(c / a);
                // Back where it was. The first draw of a view that stopped moving stores its
                // map, the second its sampling plan: both are the cost of the stop, not of the
                // fixed view, as the yardstick's map is made before it is timed.
                r.drag(1);
                dwrpRender(r.ctx, 0, r.out.data(), 0, 0);
                dwrpRender(r.ctx, 0, r.out.data(), 0, 0);
            }
            std::printf("%-8s %-7d %10.1f %10.1f %10.1f %10.1f %9.2f %9.2f\n", source.name, threads,
                        median(l), median(fixed), median(moving), median(framed), median(xf),
                        median(xm));
        }
    }
    return 0;
}
