// The fixed binary records kept in the configuration file. Layouts are little-endian and
// byte-exact; the static_asserts pin every offset.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace halvue {

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

inline constexpr int kCameraSlots = 33;  // entry 0 is the placeholder, 1..32 are cameras
inline constexpr int kMaxCameras = 32;
inline constexpr int kPanelCount = 16;
inline constexpr int kPresetCount = 8;

enum CameraType : int32_t {
    kCameraTypePlaceholder = -1,
    kCameraTypeIp = 0,    // "IP Camera"
    kCameraTypeNvrE = 1,  // "NVR-E"
    kCameraTypeNvrA = 2,  // "NVR-A"
};

// One camera or NVR channel, 532 bytes. Text fields are UTF-16, zero-terminated inside their
// width. Plain value; copy freely; not synchronised.
struct CameraEntry {
    char16_t name[100];
    char16_t address[50];
    char16_t userId[50];
    char16_t password[50];
    int32_t type;          // CameraType
    int32_t cameraNumber;  // camera or stream number on an NVR, 1-based
    int32_t streamPort;    // RTSP
    int32_t httpPort;
    int32_t defined;     // 1: saved from the camera list page
    int32_t enabled;     // 1: offered in the main window's camera combo
    int32_t lensNumber;  // renderer lens profile
    int32_t modelCode;
};
static_assert(sizeof(CameraEntry) == 532);
static_assert(offsetof(CameraEntry, name) == 0);
static_assert(offsetof(CameraEntry, address) == 200);
static_assert(offsetof(CameraEntry, userId) == 300);
static_assert(offsetof(CameraEntry, password) == 400);
static_assert(offsetof(CameraEntry, type) == 500);
static_assert(offsetof(CameraEntry, cameraNumber) == 504);
static_assert(offsetof(CameraEntry, streamPort) == 508);
static_assert(offsetof(CameraEntry, httpPort) == 512);
static_assert(offsetof(CameraEntry, defined) == 516);
static_assert(offsetof(CameraEntry, enabled) == 520);
static_assert(offsetof(CameraEntry, lensNumber) == 524);
static_assert(offsetof(CameraEntry, modelCode) == 528);

enum ImageSizeMode : int32_t {
    kImageSizeInput = 0,   // "Input size"
    kImageSizeAspect = 1,  // "The same aspect ratio as the view (Jpeg Only)"
    kImageSizeManual = 2,  // "Manual"
};

// Movie and JPEG directories and file-name formats, image size and recording quota,
// 2088 bytes. Plain value; not synchronised.
struct PathSettings {
    char16_t movieDirectory[260];
    char16_t jpegDirectory[260];
    char16_t movieNameFormat[256];
    char16_t jpegNameFormat[256];
    int32_t imageSizeMode;  // ImageSizeMode
    int32_t manualWidth;
    int32_t manualHeight;
    int32_t gap;  // never set; any content is accepted
    int64_t maxSizeGB;
};
static_assert(sizeof(PathSettings) == 2088);
static_assert(offsetof(PathSettings, movieDirectory) == 0);
static_assert(offsetof(PathSettings, jpegDirectory) == 520);
static_assert(offsetof(PathSettings, movieNameFormat) == 1040);
static_assert(offsetof(PathSettings, jpegNameFormat) == 1552);
static_assert(offsetof(PathSettings, imageSizeMode) == 2064);
static_assert(offsetof(PathSettings, manualWidth) == 2068);
static_assert(offsetof(PathSettings, manualHeight) == 2072);
static_assert(offsetof(PathSettings, gap) == 2076);
static_assert(offsetof(PathSettings, maxSizeGB) == 2080);

// Positions in the ten-float view record, the renderer's external order.
enum ViewField : int {
    kViewPan = 0,
    kViewTilt = 1,
    kViewZoom = 2,
    kViewRoll = 3,
    kViewRotX = 4,
    kViewRotY = 5,
    kViewScale = 6,
    kViewPosX = 7,
    kViewPosY = 8,
    kViewRadius = 9,
    kViewFieldCount = 10,
};

// One stored view of one panel for one preset number, 56 bytes. Plain value.
struct PresetEntry {
    int32_t set;         // in panel 1's entry: the preset is set at all
    int32_t modeCode;    // ViewModeCode of the panel
    int32_t insetShown;  // the panel's "Small" state
    float view[kViewFieldCount];
    int32_t speed;  // auto-rotation speed -3..3
};
static_assert(sizeof(PresetEntry) == 56);
static_assert(offsetof(PresetEntry, set) == 0);
static_assert(offsetof(PresetEntry, modeCode) == 4);
static_assert(offsetof(PresetEntry, insetShown) == 8);
static_assert(offsetof(PresetEntry, view) == 12);
static_assert(offsetof(PresetEntry, speed) == 52);

// The four application values.
struct AppValues {
    int32_t layout;                        // 0..5
    int32_t currentPreset;                 // 0..7
    int32_t target;                        // 0 "All VIEW", 1 "Only Active VIEW"
    int32_t cameraSelection[kPanelCount];  // per panel, index into the camera combo
};

}  // namespace halvue
