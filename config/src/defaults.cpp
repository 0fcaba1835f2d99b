/*
 * Supplies the values a new Configuration starts with and the ones load falls back to when a
 * record can't be read. The placeholder and the ordinary cameras are built on one common base, so
 * a change there reaches both.
 */
#include "halvue/config/defaults.h"

#include <cstdio>
#include <utility>

#include "halvue/build_config.h"
#include "halvue/config/configuration.h"
#include "halvue/platform/paths.h"

namespace halvue {

AppValues DefaultAppValues() {
    AppValues v{};
    v.layout = 3;
    v.currentPreset = 0;
    v.target = 1;
    return v;
}

namespace {
// Leaves type, enabled and modelCode for the two callers to set.
Camera baseCamera(std::string name) {
    Camera e;
    e.name = std::move(name);
    e.address = HALVUE_DEFAULT_ADDRESS;
    e.userId = "user1";
    e.password = HALVUE_DEFAULT_PASSWORD;
    e.cameraNumber = 0;
    e.streamPort = 554;
    e.httpPort = 80;
    e.defined = 0;
    e.lensNumber = 1;
    return e;
}
}  // namespace

Camera PlaceholderCamera() {
    Camera e = baseCamera(kPlaceholderName);
    e.type = kCameraTypePlaceholder;
    e.enabled = 1;
    e.modelCode = 0;  // not used
    return e;
}

Camera DefaultCamera(int slot) {
    // The name is the same text as the record key: slot 3 is called "CList_3".
    Camera e = baseCamera(CameraKey(slot));
    e.type = kCameraTypeIp;
    e.enabled = 0;
    e.modelCode = 1;
    return e;
}

std::string DefaultNameFormat() {
    char text[64];
    // The pieces are passed as arguments so that snprintf doesn't interpret their percent signs.
    // The result is "%n_%Y%M%D%h%m%s".
    std::snprintf(text, sizeof text, "%s_%s%s%s%s%s%s", "%n", "%Y", "%M", "%D", "%h", "%m", "%s");
    return text;
}

PathSettings DefaultPathSettings() {
    PathSettings p;
    p.movieDirectory = platform::DefaultRecordingDirectoryText();
    p.jpegDirectory = platform::DefaultSnapshotDirectoryText();
    p.movieNameFormat = DefaultNameFormat();
    p.jpegNameFormat = p.movieNameFormat;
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
