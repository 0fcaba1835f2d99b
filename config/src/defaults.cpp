#include "halvue/config/defaults.h"

#include <cstdio>

#include "halvue/build_config.h"
#include "halvue/config/configuration.h"
#include "halvue/platform/paths.h"
#include "halvue/platform/text.h"

namespace halvue {

using platform::CopyToField;

AppValues DefaultAppValues() {
    AppValues v{};
    v.layout = 3;
    v.currentPreset = 0;
    v.target = 1;
    return v;
}

namespace {
CameraEntry baseEntry(std::string_view name) {
    CameraEntry e{};
    CopyToField(e.name, name);
    CopyToField(e.address, std::string_view(HALVUE_DEFAULT_ADDRESS));
    CopyToField(e.userId, std::string_view("user1"));
    CopyToField(e.password, std::string_view(HALVUE_DEFAULT_PASSWORD));
    e.cameraNumber = 0;
    e.streamPort = 554;
    e.httpPort = 80;
    e.defined = 0;
    e.lensNumber = 1;
    return e;
}
}  // namespace

CameraEntry PlaceholderEntry() {
    CameraEntry e = baseEntry(kPlaceholderName);
    e.type = kCameraTypePlaceholder;
    e.enabled = 1;
    e.modelCode = 0;  // not used
    return e;
}

CameraEntry DefaultCameraEntry(int slot) {
    CameraEntry e = baseEntry(CameraKey(slot));
    e.type = kCameraTypeIp;
    e.enabled = 0;
    e.modelCode = 1;
    return e;
}

std::string DefaultNameFormat() {
    char text[64];
    std::snprintf(text, sizeof text, "%s_%s%s%s%s%s%s", "%n", "%Y", "%M", "%D", "%h", "%m", "%s");
    return text;
}

PathSettings DefaultPathSettings() {
    PathSettings p{};
    CopyToField(p.movieDirectory, std::string_view(platform::DefaultRecordingDirectoryText()));
    CopyToField(p.jpegDirectory, std::string_view(platform::DefaultSnapshotDirectoryText()));
    const std::string format = DefaultNameFormat();
    CopyToField(p.movieNameFormat, std::string_view(format));
    CopyToField(p.jpegNameFormat, std::string_view(format));
    p.imageSizeMode = kImageSizeInput;
    p.manualWidth = 1024;
    p.manualHeight = 768;
    p.maxSizeGB = 10;
    return p;
}

PresetEntry DefaultPresetEntry() {
    PresetEntry e{};
    e.modeCode = 0x11;
    e.view[kViewZoom] = 1.0f;
    e.view[kViewPosX] = 320.0f;
    e.view[kViewPosY] = 240.0f;
    e.view[kViewRadius] = 232.5f;
    return e;
}

}  // namespace halvue
