// The camera model table: the "Model" choices and the model code and lens number they store.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "halvue/config/records.h"

namespace halvue {

// One row of the model table. Static data; thread-safe.
struct CameraModel {
    int32_t code;
    int32_t lensNumber;
    const char* name;  // up to 20 characters
};

// All rows in the order of the "Model" combo; row 0 is "-Not Selected-". Thread-safe.
std::span<const CameraModel> CameraModels();

// The row with exactly this name, or null. Thread-safe.
const CameraModel* FindModelByName(std::string_view name);
// The first row with this code, or null. Thread-safe.
const CameraModel* FindModelByCode(int32_t code);

// Sets the entry's model code and lens number from the named row; a name that matches no
// row leaves both as they were and returns false.
bool ApplyModelName(Camera& entry, std::string_view name);

// "IP Camera", "NVR-E", "NVR-A" for types 0..2, else null. Thread-safe.
const char* CameraTypeName(int32_t type);

}  // namespace halvue
