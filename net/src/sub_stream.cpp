/*
 * Finds the secondary stream that belongs to a camera entry. Listed models get another camera
 * number, generic ones their own stored address, and the rest of the target stays that of the main
 * stream.
 */
#include "halvue/net/sub_stream.h"

namespace halvue {

int SubStreamNumber(int type, int model, int number) {
    if (type != kCameraTypeIp)
        return 0;
    switch (model) {
        case 11:
        case 12: {
            // The address carries number - 1: channel C's streams are C01, C02, ...
            const int channelStream = number - 1;
            // Number 102 is stream 101, so it gives 103, addressed as 102. Number 103 is already a
            // second stream and gives 0, meaning none.
            if (channelStream >= 101 && channelStream % 100 == 1)
                return number + 1;
            return 0;
        }
        case 21:
            if (number == 1 || number == 21)
                return number + 1;
            return 0;
        case 22:
            return number == 1 ? 2 : 0;
        default:
            return 0;
    }
}

std::optional<CameraTarget> SubStreamTarget(const Camera& entry, const CameraExtra& extra) {
    if (entry.type != kCameraTypeIp)
        return std::nullopt;
    CameraTarget target = CameraTarget::FromCamera(entry, extra);
    if (IsGenericModel(entry.modelCode)) {
        if (extra.subStream.empty())
            return std::nullopt;
        target.streamAddress = extra.subStream.address;
        return target;
    }
    const int number = SubStreamNumber(entry.type, entry.modelCode, entry.cameraNumber);
    if (number == 0)
        return std::nullopt;
    target.number = number;
    return target;
}

}  // namespace halvue
