#include "halvue/config/decoding.h"

#include <vector>

#include "halvue/platform/profile.h"

namespace halvue {

namespace {
constexpr const char* kHardwareKey = "Hardware";
constexpr const char* kSubStreamsKey = "SubStreams";
}  // namespace

int32_t LoadHardwareDecoding(const std::filesystem::path& file) {
    int32_t value = kHardwareDecodingAutomatic;
    if (!platform::ReadProfileStruct(file, kDecodingSection, kHardwareKey, &value, sizeof value))
        return kHardwareDecodingAutomatic;
    return value == kHardwareDecodingOff ? kHardwareDecodingOff : kHardwareDecodingAutomatic;
}

int SaveHardwareDecoding(const std::filesystem::path& file, int32_t value) {
    if (value != kHardwareDecodingAutomatic && value != kHardwareDecodingOff)
        return 1;
    const std::vector<platform::ProfileRecord> records = {
        {kDecodingSection, kHardwareKey, &value, sizeof value}};
    return platform::WriteProfileStructs(file, records);
}

int32_t LoadSubStreams(const std::filesystem::path& file) {
    int32_t value = kSubStreamsAutomatic;
    if (!platform::ReadProfileStruct(file, kDecodingSection, kSubStreamsKey, &value, sizeof value))
        return kSubStreamsAutomatic;
    return value == kSubStreamsMainOnly ? kSubStreamsMainOnly : kSubStreamsAutomatic;
}

int SaveSubStreams(const std::filesystem::path& file, int32_t value) {
    if (value != kSubStreamsAutomatic && value != kSubStreamsMainOnly)
        return 1;
    const std::vector<platform::ProfileRecord> records = {
        {kDecodingSection, kSubStreamsKey, &value, sizeof value}};
    return platform::WriteProfileStructs(file, records);
}

}  // namespace halvue
