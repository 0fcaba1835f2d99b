// Checks made on a picture before anything is allocated for it, and the retry spacing.
#include <thread>

#include "media.h"

namespace halvue::stream {

bool JpegPictureSize(const uint8_t* data, int length, int& width, int& height) {
    if (length < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    int at = 2;
    while (at + 4 <= length) {
        if (data[at] != 0xFF) {
            ++at;  // fill or stray bytes between segments
            continue;
        }
        const int marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        const int segment = data[at + 2] << 8 | data[at + 3];
        // Start of frame: every SOFn but DHT (C4), JPG (C8) and DAC (CC).
        const bool frameHeader =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            if (at + 9 > length)
                return false;
            height = data[at + 5] << 8 | data[at + 6];
            width = data[at + 7] << 8 | data[at + 8];
            return true;
        }
        if (marker == 0xDA || marker == 0xD9 || segment < 2)
            return false;
        at += 2 + segment;
    }
    return false;
}

std::string PictureTooLargeText(int width, int height) {
    return "Picture too large: " + std::to_string(width) + "x" + std::to_string(height);
}

bool PaceRetry(RetryPacer& pacer, const std::function<bool()>& stop) {
    const auto wait = pacer.nextWait(PanelClock::now());
    return PauseFor(std::chrono::ceil<milliseconds>(wait), stop);
}

}  // namespace halvue::stream
