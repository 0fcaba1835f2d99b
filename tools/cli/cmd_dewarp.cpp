// halvue-cli dewarp: dewarps a still fisheye picture through one renderer context, set up the
// way a view panel and its stream set theirs up.
#include <QImage>
#include <QString>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "dwrp.hpp"

namespace halvue::cli {
namespace {

// Parses and checks the options first, then loads the picture, sets up one renderer context, and
// either times it or writes one rendered picture. The small helpers return an empty optional for
// bad text, which run turns into a message. Context calls are ordered: sizes and lens, then the
// mode, then the absolute view, then the relative drag and zoom, then the image and the render.
// With --bench the function prints its timings and returns without writing OUT.
constexpr int kMaxSide = 16384;

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    // getline yields no last field after a trailing separator, so one is added here. Thus "1,2,"
    // gives three parts and fails a count of two instead of passing as "1,2". Empty text gives no
    // parts at all.
    if (!text.empty() && text.back() == sep)
        parts.emplace_back();
    return parts;
}

// All or nothing: the number of fields must match count exactly, and one field that does not parse
// discards the whole list.
std::optional<std::vector<double>> numbers(const std::string& text, std::size_t count) {
    const auto parts = split(text, ',');
    if (parts.size() != count)
        return std::nullopt;
    std::vector<double> out;
    for (const auto& p : parts) {
        const auto v = parseNumber(p);
        if (!v)
            return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

// Splits at the first x, so "1920x1080" gives 1920 and 1080. The limits are tested before the
// casts to int, and a side of 0 is refused.
std::optional<std::pair<int, int>> parseSize(const std::string& text) {
    const auto x = text.find('x');
    if (x == std::string::npos)
        return std::nullopt;
    const auto w = parseInteger(text.substr(0, x));
    const auto h = parseInteger(text.substr(x + 1));
    if (!w || !h || *w < 1 || *h < 1 || *w > kMaxSide || *h > kMaxSide)
        return std::nullopt;
    return std::make_pair(static_cast<int>(*w), static_cast<int>(*h));
}

// An integer option within [lo, hi]; `error` names the problem when it is not.
std::optional<int> intOption(const Args& args, const char* name, int fallback, int lo, int hi,
                             std::string& error) {
    const auto text = args.value(name);
    // The fallback is returned without a range check, which lets --bench use 0 for "not given"
    // although its own range starts at 1.
    if (!text)
        return fallback;
    const auto v = parseInteger(*text);
    if (!v || *v < lo || *v > hi) {
        // error is written only on failure and never cleared, so a caller can read several options
        // in a row and test it once. If more than one is bad, the last one is reported.
        error = std::string(name) + " must be an integer from " + std::to_string(lo) + " to " +
                std::to_string(hi);
        return std::nullopt;
    }
    return static_cast<int>(*v);
}

std::string lowerSuffix(const std::string& path) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    // A dot before the last slash belongs to a folder: "a.b/out" has no suffix, while
    // "shots/OUT.JPG" gives "jpg".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string s = path.substr(dot + 1);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One table serves the parser, the unknown-option check and the registered help, so a new option
// is added here once. A null second field marks a switch without a value, which run tests with
// has.
constexpr OptionInfo kOptions[] = {
    {"--lens", "N", "the lens profile (default 2)"},
    kModeOption,
    {"--size", "WxH", "the size of OUT (default: the size of IN)"},
    kViewOption,
    {"--drag", "dx,dy", "drag the view by whole pixels, as the mouse does"},
    {"--zoom-steps", "S", "turn the wheel by S steps"},
    {"--flip", "0..3", "the mirror bits"},
    {"--inset", nullptr, "draw the overview inset"},
    {"--filter", "0..8", "the post filter"},
    {"--print-view", nullptr, "print the final view record as JSON"},
    {"--bench", "N", "render N times and print the time per picture"},
    {"--threads", "N", "render with N threads (0: the renderer's choice)"},
};

int run(int argc, char** argv) {
    Args args(argc, argv, kOptions);
    if (!args.error().empty())
        return fail("dewarp: " + args.error());
    const auto unknown = args.unknownOptions(kOptions);
    if (!unknown.empty())
        return fail("dewarp: unknown option " + unknown.front());
    if (args.positional().size() != 2)
        return fail("dewarp: expected IN and OUT");
    const std::string in = args.positional()[0], out = args.positional()[1];

    std::string error;
    const auto lens = intOption(args, "--lens", 2, -1000, 1000, error);
    const auto mode = intOption(args, "--mode", 0, 0, 11, error);
    const auto flip = intOption(args, "--flip", 0, 0, 3, error);
    const auto filter = intOption(args, "--filter", 0, 0, 8, error);
    const auto bench = intOption(args, "--bench", 0, 1, 1000000, error);
    const auto threads = intOption(args, "--threads", 0, 0, 256, error);
    // Past this point all six optionals hold a value, given or fallback, so they are dereferenced
    // below without another test.
    if (!error.empty())
        return fail("dewarp: " + error);
    std::optional<std::vector<double>> view, dragBy;
    std::optional<double> zoomSteps;
    // The assignment inside the condition is intended: view is filled on success and stays empty
    // when the option is absent.
    if (auto v = args.value("--view"); v && !(view = numbers(*v, 10)))
        return fail(
            "dewarp: --view takes ten numbers: "
            "pan,tilt,zoom,roll,rotX,rotY,scale,posX,posY,radius");
    if (auto v = args.value("--drag"); v) {
        dragBy = numbers(*v, 2);
        // The size limit is tested first because casting a double outside the range of int is
        // undefined. The casts then detect fractions: 3.5 becomes 3, differs and is refused.
        if (!dragBy || std::abs((*dragBy)[0]) > 1e6 || std::abs((*dragBy)[1]) > 1e6 ||
            (*dragBy)[0] != static_cast<int>((*dragBy)[0]) ||
            (*dragBy)[1] != static_cast<int>((*dragBy)[1]))
            return fail("dewarp: --drag takes two whole numbers dx,dy");
    }
    if (auto v = args.value("--zoom-steps"); v && !(zoomSteps = parseNumber(*v)))
        return fail("dewarp: --zoom-steps takes a number");
    const std::string suffix = lowerSuffix(out);
    // Tested before any rendering, so a bad name fails early. A benchmark writes no picture and
    // may use any name, though OUT must still be given.
    if (!args.has("--bench") && suffix != "png" && suffix != "jpg" && suffix != "jpeg")
        return fail("dewarp: " + out + ": the output name must end in .png, .jpg or .jpeg");

    QImage image;
    if (!image.load(QString::fromStdString(in)))
        return fail("dewarp: " + in + ": cannot read a PNG or JPEG picture");
    if (image.width() > kMaxSide || image.height() > kMaxSide)
        return fail("dewarp: " + in + ": larger than " + std::to_string(kMaxSide) +
                    " pixels a side");
    // 0xffRRGGBB words: bytes B, G, R, X, the panels' frame layout.
    image = image.convertToFormat(QImage::Format_RGB32);
    int ow = image.width(), oh = image.height();
    if (auto s = args.value("--size")) {
        const auto size = parseSize(*s);
        if (!size)
            return fail("dewarp: --size takes WxH, 1 to " + std::to_string(kMaxSide) + " each");
        ow = size->first;
        oh = size->second;
    }

    const dwrp::Context owner = dwrp::Context::create(nullptr, 1, 2);
    // Borrowed from owner, which has to stay alive for as long as ctx is used.
    dwrpContext* ctx = owner.get();
    if (!ctx)
        return fail("dewarp: cannot create the renderer");
    if (threads)
        dwrpSetThreadCount(ctx, *threads);
    // Inset size and offset scale with the shorter output side: for 1920x1080 m is 1080, the inset
    // gets 216 and its offset is 108.
    const int m = std::min(ow, oh);
    dwrpSetPanoramaAspect(ctx, 0.3f);
    dwrpSetMode(ctx, 0);
    dwrpSetInset(ctx, args.has("--inset") ? 1 : 0, m / 5);
    dwrpSetInsetPosition(ctx, m / 10, m / 10);
    dwrpSetLens(ctx, *lens);
    dwrpSetImageFormat(ctx, 2, image.width(), image.height());
    dwrpSetRenderSize(ctx, 1, ow, oh);
    dwrpResizeOutput(ctx, ow, oh, 0);
    // The requested mode is set once lens, format and sizes are in place, and a zero result ends
    // the command before anything is drawn.
    if (!dwrpSetMode(ctx, *mode))
        return fail("dewarp: mode " + std::to_string(*mode) + " is not drawn by this renderer");
    dwrpSetFlip(ctx, *flip);
    dwrpSetFilter(ctx, *filter);
    // The record sets an absolute view, so it must precede the drag and the zoom, which move on
    // from whatever view is current. In the other order it would overwrite them.
    if (view) {
        const auto& v = *view;
        const dwrpViewRecord rec{static_cast<float>(v[0]), static_cast<float>(v[1]),
                                 static_cast<float>(v[2]), static_cast<float>(v[3]),
                                 static_cast<float>(v[4]), static_cast<float>(v[5]),
                                 static_cast<float>(v[6]), static_cast<float>(v[7]),
                                 static_cast<float>(v[8]), static_cast<float>(v[9])};
        dwrpSetViewRecord(ctx, &rec);
    }
    // A drag as the panel's pointer makes it: right and down positive.
    if (dragBy)
        dwrp::steer(ctx, {static_cast<int>((*dragBy)[0]), static_cast<int>((*dragBy)[1]), 0});
    if (zoomSteps)
        dwrpZoom(ctx, static_cast<float>(*zoomSteps));

    const void* planes[3] = {image.constBits(), nullptr, nullptr};
    const int pitches[3] = {static_cast<int>(image.bytesPerLine()), 0, 0};
    if (!dwrpSetImage(ctx, 0, planes, pitches))
        return fail("dewarp: the renderer refused the picture");
    // One 32-bit word per pixel with no padding between rows, which is why the row length given to
    // QImage below is ow * 4.
    std::vector<uint32_t> pixels(static_cast<std::size_t>(ow) * oh);

    // bench holds a value even without the option, so has is what decides here.
    if (bench && args.has("--bench")) {
        using Clock = std::chrono::steady_clock;
        const int n = *bench;
        // Rendered outside the timed span, so the one-time work does not count against the first
        // figure.
        dwrpRender(ctx, 0, pixels.data(), 0, 0);  // builds the map once
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) dwrpRender(ctx, 0, pixels.data(), 0, 0);
        const auto t1 = Clock::now();
        for (int i = 0; i < n; ++i) {
            // Alternates one pixel right and one left, so the view differs from the previous
            // picture every time but never drifts away.
            dwrp::steer(ctx, {(i & 1) ? -1 : 1, 0, 0});
            dwrpRender(ctx, 0, pixels.data(), 0, 0);
        }
        const auto t2 = Clock::now();
        const double fixed = std::chrono::duration<double>(t1 - t0).count();
        const double changing = std::chrono::duration<double>(t2 - t1).count();
        Json j;
        j.beginObject();
        // Pictures per second: 200 renders in 0.5 seconds give 400. The second figure also
        // includes the steer calls.
        j.key("fixedFps").value(n / fixed);
        j.key("changingFps").value(n / changing);
        // Called again with the same request for its return value, which is what gets printed.
        j.key("threads").value(dwrpSetThreadCount(ctx, *threads));
        j.key("kernel").value(dwrp::kernelName());
        j.key("contextBytes").value(static_cast<long long>(dwrp::bytesHeld(ctx)));
        j.endObject();
        std::cout << j.str() << "\n";
        return 0;
    }

    if (!dwrpRender(ctx, 0, pixels.data(), 0, 0))
        return fail("dewarp: the renderer drew nothing");
    // This QImage wraps the pixel buffer without copying it, so pixels must outlive result.
    const QImage result(reinterpret_cast<const uchar*>(pixels.data()), ow, oh, ow * 4,
                        QImage::Format_RGB32);
    const char* format = suffix == "png" ? "PNG" : "JPEG";
    // A quality of -1 asks Qt for its default, used for PNG; JPEG is saved at 90.
    if (!result.save(QString::fromStdString(out), format, suffix == "png" ? -1 : 90))
        return fail("dewarp: " + out + ": cannot write the picture");
    if (args.has("--print-view")) {
        dwrpViewRecord rec;
        dwrpGetViewRecord(ctx, &rec);
        // Listed in the order --view expects, so the printed numbers, without the brackets, can be
        // given back to it. They include the effect of --drag and --zoom-steps.
        const float v[10] = {rec.pan,  rec.tilt,  rec.zoom, rec.roll, rec.rotX,
                             rec.rotY, rec.scale, rec.posX, rec.posY, rec.radius};
        Json j;
        j.beginArray();
        for (float x : v) j.value(static_cast<double>(x));
        j.endArray();
        std::cout << j.str() << "\n";
    }
    return 0;
}

const CommandRegistrar registrar(
    {
        "dewarp",
        "dewarp IN OUT [--lens N] [--mode 0..11] [--size WxH] [--view pan,tilt,zoom,roll,rotX,"
        "rotY,scale,posX,posY,radius] [--drag dx,dy] [--zoom-steps S] [--flip 0..3] [--inset] "
        "[--filter 0..8] [--print-view] [--bench N] [--threads N]",
        run,
    },
    {"dewarp a still fisheye picture IN into OUT (PNG or JPEG) through one renderer context",
     kOptions});

}  // namespace
}  // namespace halvue::cli
