// The sub-stream of each kind of camera: the listed models' second stream number, the generic
// models' sub-stream address, none where the camera has none.
#include <gtest/gtest.h>

#include "halvue/net.h"

namespace halvue {
namespace {

TEST(SubStream, StreamNumberOfTheListedModels) {
    const struct {
        int type, model, number, expected;
    } cases[] = {
        {kCameraTypeIp, 11, 102, 103},  // channels/101 -> channels/102
        {kCameraTypeIp, 12, 202, 203},  // channel 2's first stream
        {kCameraTypeIp, 11, 103, 0},    // already the second stream
        {kCameraTypeIp, 11, 1, 0},      // channels/0: no channel-stream number
        {kCameraTypeIp, 21, 1, 2},      // /stream1 -> /stream2
        {kCameraTypeIp, 21, 2, 0},     {kCameraTypeIp, 21, 21, 22},  // access name s0 -> s1
        {kCameraTypeIp, 21, 25, 0},    {kCameraTypeIp, 21, 31, 0},   // /h264
        {kCameraTypeIp, 22, 1, 2},     {kCameraTypeIp, 22, 3, 0},
        {kCameraTypeIp, 3, 1, 0},       // Motion-JPEG /nph-c.cgi
        {kCameraTypeNvrE, 11, 102, 0},  // NVR channels
        {kCameraTypeNvrA, 21, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubStreamNumber(c.type, c.model, c.number), c.expected)
            << "type " << c.type << " model " << c.model << " number " << c.number;
}

TEST(SubStream, TargetOfEachKindOfEntry) {
    Camera listed{};
    listed.type = kCameraTypeIp;
    listed.modelCode = 22;
    listed.cameraNumber = 1;
    const auto sub = SubStreamTarget(listed, {});
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->number, 2);
    EXPECT_EQ(BuildRtspAddress(*sub, "").substr(BuildRtspAddress(*sub, "").rfind('/')), "/stream2");
    listed.cameraNumber = 2;
    EXPECT_FALSE(SubStreamTarget(listed, {}));

    Camera generic{};
    generic.type = kCameraTypeIp;
    ApplyModelName(generic, "Generic RTSP");
    CameraExtra extra;
    extra.streamAddress = "/live/main";
    EXPECT_FALSE(SubStreamTarget(generic, extra)) << "no sub-stream address";
    extra.subStream.address = "/live/sub";
    const auto genericSub = SubStreamTarget(generic, extra);
    ASSERT_TRUE(genericSub);
    EXPECT_EQ(genericSub->streamAddress, "/live/sub");
    EXPECT_EQ(CameraTarget::FromCamera(generic, extra).streamAddress, "/live/main");
}

}  // namespace
}  // namespace halvue
