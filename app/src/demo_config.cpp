#include "halvue/app/demo_config.h"

#include <cstring>

#include "dwrp.hpp"
#include "halvue/app/layout_geometry.h"
#include "halvue/app/view_mode.h"
#include "halvue/config.h"

namespace halvue {

namespace {

// The simulator's picture size, which the demo's views are made for.
constexpr int kDemoFrameWidth = 1280;
constexpr int kDemoFrameHeight = 960;

Camera DemoEntry(const char* name, CameraType type, const char* model, int number, int port) {
    Camera e{};
    e.name = name;
    e.address = "127.0.0.1";
    e.type = type;
    e.cameraNumber = number;
    e.streamPort = port;
    e.httpPort = port;
    e.defined = 1;
    e.enabled = 1;
    ApplyModelName(e, model);
    return e;
}

// A preset entry with the renderer's own starting view for the code's projection, turned to
// `pan` and `tilt` (degrees) when given.
PresetEntry DemoView(int code, float pan = -1, float tilt = -1) {
    PresetEntry entry = DefaultPresetEntry();
    entry.modeCode = code;
    const dwrp::Context owner = dwrp::Context::create(nullptr, 1, 2);
    if (dwrpContext* context = owner.get()) {
        // A view record's zoom is in output pixels: take it at about the size of a 4VIEW cell
        // of the starting window, where the demo shows it.
        dwrpSetRenderSize(context, 0, 305, 280);
        dwrpSetImageFormat(context, 2, kDemoFrameWidth, kDemoFrameHeight);
        dwrpSetMode(context, RendererModeForCode(code, true).mode);
        dwrpViewRecord record{};
        dwrpGetViewRecord(context, &record);
        if (pan >= 0 && tilt >= 0) {
            record.pan = pan;
            record.tilt = tilt;
            dwrpSetViewRecord(context, &record);
            dwrpGetViewRecord(context, &record);
        }
        static_assert(sizeof(record) == sizeof(entry.view));
        std::memcpy(entry.view, &record, sizeof(record));
    }
    return entry;
}

}  // namespace

int WriteDemoConfiguration(const std::filesystem::path& file, int port) {
    Configuration config;
    config.cameras[1] = DemoEntry("Lobby (Motion-JPEG)", kCameraTypeIp, "RK5-F", 1, port);
    config.cameras[2] = DemoEntry("Hall (encoder ch 2)", kCameraTypeIp, "GEN-A", 2, port);
    config.cameras[3] = DemoEntry("Yard (NVR-A live)", kCameraTypeNvrA, "RK5-F", 3, port);
    config.cameras[4] = DemoEntry("Store (encoder ch 4)", kCameraTypeIp, "GEN-A", 4, port);
    config.cameras[5] = DemoEntry("NVR-E recorder", kCameraTypeNvrE, "RK5-F", 1, port);
    config.cameras[6] = DemoEntry("NVR-A recorder", kCameraTypeNvrA, "RK5-F", 2, port);
    config.app.layout = kLayout4View;
    config.app.target = 1;
    for (int i = 0; i < 4; ++i) config.app.cameraSelection[i] = i + 1;

    // The simulated cameras hang from the ceiling. Start-up applies the current preset: a
    // perspective view of the north wall, a double panorama, four views, and a perspective of
    // the east wall where the ball goes round.
    config.presets[0][0] = DemoView(kMountCeil | kProjAround, 90, 25);
    config.presets[0][1] = DemoView(kMountCeil | kProjPano);
    config.presets[0][2] = DemoView(kMountCeil | kProjAround4);
    config.presets[0][3] = DemoView(kMountCeil | kProjAround, 0, 25);
    for (int i = 4; i < kPanelCount; ++i) config.presets[0][i] = DemoView(kInitialViewModeCode);
    config.presets[0][0].set = 1;
    config.app.currentPreset = 0;

    // The demo's pictures stay in its own folder, apart from the user's.
    const std::filesystem::path folder = file.parent_path();
    const auto dirText = [&](const char* name) { return (folder / name).string() + "/"; };
    config.path.jpegDirectory = dirText("snapshots");
    config.path.movieDirectory = dirText("recordings");
    return config.writeFresh(file);
}

}  // namespace halvue
