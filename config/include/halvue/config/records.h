// The records kept in the configuration file, as the program holds them. The camera and path
// records are decoded from their fixed file layouts on load; the preset and application records
// are stored as they are (little-endian, byte-exact; the static_asserts pin every offset).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The texts the configuration file has room for.
enum class TextField {
    kCameraName,
    kAddress,
    kUserId,
    kPassword,
    kDirectory,   // movie and JPEG directories
    kNameFormat,  // movie and JPEG file-name formats
};

// The longest text, in UTF-16 units, that `field` holds in the file. Thread-safe.
constexpr size_t FieldUnits(TextField field) {
    switch (field) {
        case TextField::kCameraName:
            return 99;
        case TextField::kAddress:
        case TextField::kUserId:
        case TextField::kPassword:
            return 49;
        case TextField::kDirectory:
            return 259;
        case TextField::kNameFormat:
            return 255;
    }
    return 0;
}

// True when the UTF-8 `text` fits `field` whole, so that it is stored without being cut.
// Thread-safe.
bool FitsField(std::string_view text, TextField field);
// `text` cut to `field` at a character boundary, as the file would store it. Thread-safe.
std::string FitToField(std::string_view text, TextField field);

// One camera or NVR channel. Texts are UTF-8; a text longer than its TextField is cut at a
// character boundary when the file is written. Plain value; copy freely; not synchronised.
struct Camera {
    std::string name;
    std::string address;
    std::string userId;
    std::string password;
    int32_t type = kCameraTypeIp;  // CameraType
    int32_t cameraNumber = 0;      // camera or stream number on an NVR, 1-based
    int32_t streamPort = 0;        // RTSP
    int32_t httpPort = 0;
    int32_t defined = 0;     // 1: saved from the camera list page
    int32_t enabled = 0;     // 1: offered in the main window's camera combo
    int32_t lensNumber = 0;  // renderer lens profile
    int32_t modelCode = 0;

    // The record this camera was read from, kept by the file codec: a text still equal to
    // what was read goes back with its exact stored units (a lone half of a surrogate pair
    // reads as U+FFFD and would otherwise be lost). Null for a camera not read from a file.
    std::shared_ptr<const std::vector<uint8_t>> fileRecord;

    // Compares the values; `fileRecord` is not part of them.
    bool operator==(const Camera& other) const;
};

enum ImageSizeMode : int32_t {
    kImageSizeInput = 0,   // "Input size"
    kImageSizeAspect = 1,  // "The same aspect ratio as the view (Jpeg Only)"
    kImageSizeManual = 2,  // "Manual"
};

// Movie and JPEG directories and file-name formats (UTF-8), image size and recording quota.
// Plain value; not synchronised.
struct PathSettings {
    std::string movieDirectory;
    std::string jpegDirectory;
    std::string movieNameFormat;
    std::string jpegNameFormat;
    int32_t imageSizeMode = kImageSizeInput;  // ImageSizeMode
    int32_t manualWidth = 0;
    int32_t manualHeight = 0;
    int32_t gap = 0;  // never set; any content is accepted
    int64_t maxSizeGB = 0;

    // As Camera::fileRecord.
    std::shared_ptr<const std::vector<uint8_t>> fileRecord;

    bool operator==(const PathSettings& other) const;
};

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
