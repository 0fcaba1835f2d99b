// The simulator's hall, photographed from the middle of its ceiling, through the perspective
// view: with the ceiling mount's mirror bits the wall letters read upright and unmirrored;
// with the desk mount's they stand on their heads (the view's up is the lens axis, which
// points down), yet are never mirrored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dwrp.hpp"
#include "halvue/camsim/fisheye_scene.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTime = 1451606400.0;

struct Letter {
    char name;
    double azimuthDeg;  // where its wall lies in the fisheye picture, 0 right, 90 down
    const char* rows[7];
};
// As someone in the hall reads them. The camera hangs 2.5 m above the floor, 4 m from each
// wall; the letters are centred 1.6 m above the floor, north at the top of the picture.
const Letter kLetters[] = {
    {'N', 270, {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'E', 0, {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'S', 90, {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'W', 180, {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
};

enum class Seen { Upright, Mirrored, UpsideDown, Turned };  // Turned: half a turn

bool ink(const Letter& l, Seen s, int col, int row) {
    const bool flipCols = s == Seen::Mirrored || s == Seen::Turned;
    const bool flipRows = s == Seen::UpsideDown || s == Seen::Turned;
    return l.rows[flipRows ? 6 - row : row][flipCols ? 4 - col : col] == '#';
}

struct Mount {
    const char* name;
    int mirrorBits;
    Seen expected;
};

}  // namespace

TEST(MountScene, WallLettersAreNeverMirroredAndUprightForTheCeilingMount) {
    const int size = 1024, ow = 400, oh = 300, lens = 2;
    const halvue::camsim::FisheyeScene scene(size, size,
                                             halvue::camsim::lensProjection(lens, size, size));
    std::vector<uint8_t> frame(static_cast<size_t>(size) * size * 4);
    scene.render(kTime, 1, frame.data());
    const double fieldAngle = std::atan2(4.0, 2.5 - 1.6) * 180.0 / kPi;

    for (const Mount& mount :
         {Mount{"ceiling", 3, Seen::Upright}, Mount{"desk", 0, Seen::Turned}}) {
        for (const Letter& l : kLetters) {
            SCOPED_TRACE(std::string(mount.name) + " mount, letter " + l.name);
            const dwrp::Context owner = dwrp::Context::create(nullptr, 1, lens);
            dwrpContext* ctx = owner.get();
            ASSERT_NE(ctx, nullptr);
            ASSERT_EQ(dwrpSetImageFormat(ctx, DWRP_LAYOUT_RGBX, size, size), 1);
            dwrpSetRenderSize(ctx, 1, ow, oh);
            dwrpResizeOutput(ctx, ow, oh, 0);
            dwrpSetMode(ctx, 1);
            dwrpSetFlip(ctx, mount.mirrorBits);
            const auto at = scene.project(fieldAngle, l.azimuthDeg);
            ASSERT_TRUE(at);
            dwrpPointAt(ctx, static_cast<float>(at->x - size / 2.0),
                        static_cast<float>(at->y - size / 2.0));
            const void* planes[3] = {frame.data(), nullptr, nullptr};
            const int pitches[3] = {size * 4, 0, 0};
            ASSERT_EQ(dwrpSetImage(ctx, 0, planes, pitches), 1);
            std::vector<uint32_t> out(static_cast<size_t>(ow) * oh);
            ASSERT_EQ(dwrpRender(ctx, 0, out.data(), 0, 0), 1);

            // The letter is the white in the view; its box is the 5 x 7 grid of cells.
            auto white = [&](int x, int y) {
                const uint32_t p = out[static_cast<size_t>(y) * ow + x];
                return (p & 0xFF) > 225 && ((p >> 8) & 0xFF) > 225 && ((p >> 16) & 0xFF) > 225;
            };
            int x0 = ow, y0 = oh, x1 = -1, y1 = -1;
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x)
                    if (white(x, y)) {
                        x0 = std::min(x0, x);
                        y0 = std::min(y0, y);
                        x1 = std::max(x1, x);
                        y1 = std::max(y1, y);
                    }
            ASSERT_GT(x1 - x0, 30);
            ASSERT_GT(y1 - y0, 40);
            int score[4] = {};
            std::string seen;
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    const int x = x0 + static_cast<int>((col + 0.5) * (x1 + 1 - x0) / 5.0);
                    const int y = y0 + static_cast<int>((row + 0.5) * (y1 + 1 - y0) / 7.0);
                    const bool w = white(x, y);
                    seen += w ? '#' : '.';
                    for (int s = 0; s < 4; ++s)
                        score[s] += ink(l, static_cast<Seen>(s), col, row) == w;
                }
                seen += '\n';
            }
            const int expected = static_cast<int>(mount.expected);
            // The blue marker on the N hides two of its cells.
            EXPECT_GE(score[expected], 33) << seen;
            for (int s = 0; s < 4; ++s) {
                int differ = 0;
                for (int row = 0; row < 7; ++row)
                    for (int col = 0; col < 5; ++col)
                        differ += ink(l, static_cast<Seen>(s), col, row) !=
                                  ink(l, mount.expected, col, row);
                if (differ >= 4) {
                    EXPECT_LT(score[s], score[expected]) << "orientation " << s << "\n" << seen;
                }
            }
        }
    }
}
