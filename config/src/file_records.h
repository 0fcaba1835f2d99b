// The fixed layouts of the camera and path records in the configuration file, and their codec:
// a record is decoded once into Camera / PathSettings on load and encoded once on save.
// Layouts are little-endian and byte-exact; the static_asserts pin every offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "halvue/config/records.h"

namespace halvue {

// One camera, 532 bytes. Text fields are UTF-16, zero-terminated inside their width.
struct CameraEntry {
    char16_t name[100];
    char16_t address[50];
    char16_t userId[50];
    char16_t password[50];
    int32_t type;
    int32_t cameraNumber;
    int32_t streamPort;
    int32_t httpPort;
    int32_t defined;
    int32_t enabled;
    int32_t lensNumber;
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

// The path settings, 2088 bytes.
struct PathRecord {
    char16_t movieDirectory[260];
    char16_t jpegDirectory[260];
    char16_t movieNameFormat[256];
    char16_t jpegNameFormat[256];
    int32_t imageSizeMode;
    int32_t manualWidth;
    int32_t manualHeight;
    int32_t gap;
    int64_t maxSizeGB;
};
static_assert(sizeof(PathRecord) == 2088);
static_assert(offsetof(PathRecord, movieDirectory) == 0);
static_assert(offsetof(PathRecord, jpegDirectory) == 520);
static_assert(offsetof(PathRecord, movieNameFormat) == 1040);
static_assert(offsetof(PathRecord, jpegNameFormat) == 1552);
static_assert(offsetof(PathRecord, imageSizeMode) == 2064);
static_assert(offsetof(PathRecord, manualWidth) == 2068);
static_assert(offsetof(PathRecord, manualHeight) == 2072);
static_assert(offsetof(PathRecord, gap) == 2076);
static_assert(offsetof(PathRecord, maxSizeGB) == 2080);

static_assert(std::size(CameraEntry{}.name) - 1 == FieldUnits(TextField::kCameraName));
static_assert(std::size(CameraEntry{}.address) - 1 == FieldUnits(TextField::kAddress));
static_assert(std::size(CameraEntry{}.userId) - 1 == FieldUnits(TextField::kUserId));
static_assert(std::size(CameraEntry{}.password) - 1 == FieldUnits(TextField::kPassword));
static_assert(std::size(PathRecord{}.movieDirectory) - 1 == FieldUnits(TextField::kDirectory));
static_assert(std::size(PathRecord{}.jpegDirectory) - 1 == FieldUnits(TextField::kDirectory));
static_assert(std::size(PathRecord{}.movieNameFormat) - 1 == FieldUnits(TextField::kNameFormat));
static_assert(std::size(PathRecord{}.jpegNameFormat) - 1 == FieldUnits(TextField::kNameFormat));

// A stored record may lack terminators; the decoded camera keeps the terminated record as its
// fileRecord. Thread-safe.
Camera DecodeCamera(CameraEntry record);
PathSettings DecodePathSettings(PathRecord record);

// The record to store. Starts from the camera's fileRecord when it has one, so that a text
// equal to what was read keeps its stored units (and whatever followed its terminator);
// other texts are cut at a character boundary to their width. Thread-safe.
CameraEntry EncodeCamera(const Camera& camera);
PathRecord EncodePathSettings(const PathSettings& path);

}  // namespace halvue
