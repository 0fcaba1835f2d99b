// halvue-cli detect-circle: finds the image circle of a fisheye picture.
#include <QImage>
#include <cmath>
#include <iostream>
#include <string>

#include "cli_support.h"
#include "dwrp.h"

namespace halvue::cli {
namespace {

// Loads one picture, converts it to 32-bit pixels, hands it to the renderer's circle finder and
// prints the centre, radius and picture size as JSON. The registrar at the end is what makes run
// reachable as a command. Bad arguments and unreadable pictures end through fail, while a picture
// without a circle gets its own message and status 1.
constexpr int kMaxSide = 16384;

// Two decimals: a hundredth of a pixel is finer than any fit.
double rounded(float v) {
    // Widened to double before scaling, so the rounding is done in double precision: 512.347
    // becomes 51234.7, then 51235, then 512.35.
    return std::round(static_cast<double>(v) * 100.0) / 100.0;
}

int run(int argc, char** argv) {
    Args args(argc, argv);
    if (!args.error().empty())
        return fail("detect-circle: " + args.error());
    // The list of known options is empty, so whatever option is given is refused by name.
    if (const auto unknown = args.unknownOptions(std::vector<std::string>{}); !unknown.empty())
        return fail("detect-circle: unknown option " + unknown.front());
    if (args.positional().size() != 1)
        return fail("detect-circle: expected one picture, IN.png or IN.jpg");
    const std::string in = args.positional().front();

    QImage image;
    if (!image.load(QString::fromStdString(in)))
        return fail("detect-circle: " + in + ": cannot read a PNG or JPEG picture");
    // A side of exactly 16384 is still accepted.
    if (image.width() > kMaxSide || image.height() > kMaxSide)
        return fail("detect-circle: " + in + ": larger than " + std::to_string(kMaxSide) +
                    " pixels a side");
    // 0xffRRGGBB words: bytes B, G, R, X.
    image = image.convertToFormat(QImage::Format_RGB32);
    // The pixels are packed in a single plane, so the other two pointers and pitches stay empty.
    // The pitch is in bytes and comes from QImage.
    const void* planes[3] = {image.constBits(), nullptr, nullptr};
    const int pitches[3] = {static_cast<int>(image.bytesPerLine()), 0, 0};
    float cx = 0, cy = 0, radius = 0;
    if (!dwrpFindImageCircle(DWRP_LAYOUT_RGBX, image.width(), image.height(), planes, pitches, &cx,
                             &cy, &radius)) {
        std::cerr << "halvue-cli: detect-circle: " << in
                  << ": no image circle found (the picture needs a dark surround around a lit "
                     "disc)\n";
        return 1;
    }
    Json j;
    j.beginObject();
    j.key("cx").value(rounded(cx));
    j.key("cy").value(rounded(cy));
    j.key("radius").value(rounded(radius));
    // The picture the circle was found on, which config set-camera --circle-size takes.
    j.key("width").value(image.width());
    j.key("height").value(image.height());
    j.endObject();
    std::cout << j.str() << "\n";
    return 0;
}

const CommandRegistrar registrar({
    "detect-circle",
    "detect-circle IN.png|IN.jpg   (prints "
    "{\"cx\":..,\"cy\":..,\"radius\":..,\"width\":..,\"height\":..} in "
    "source pixels, x right, y down from the top-left corner)",
    run,
});

}  // namespace
}  // namespace halvue::cli
