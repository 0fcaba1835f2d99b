#include "halvue/config/decoding.h"

#include <vector>

#include "halvue/platform/profile.h"

namespace halvue {

namespace {

constexpr const char* kHardwareKey = "Hardware";
constexpr const char* kSubStreamsKey = "SubStreams";

// Both choices are one int32 record whose value 0 is the default and 1 the other choice: a
// missing record or any other value reads as the default.
int32_t LoadChoice(const std::filesystem::path& file, const char* key) {
    int32_t value = 0;
    if (!platform::ReadProfileStruct(file, kDecodingSection, key, &value, sizeof value))
        return 0;
    return value == 1 ? 1 : 0;
}

int SaveChoice(const std::filesystem::path& file, const char* key, int32_t value) {
    if (value != 0 && value != 1)
        return 1;
    const std::vector<platform::ProfileRecord> records = {
        {kDecodingSection, key, &value, sizeof value}};
    return platform::WriteProfileStructs(file, records);
}

static_assert(kHardwareDecodingAutomatic == 0 && kHardwareDecodingOff == 1);
static_assert(kSubStreamsAutomatic == 0 && kSubStreamsMainOnly == 1);

}  // namespace

int32_t LoadHardwareDecoding(const std::filesystem::path& file) {
    return LoadChoice(file, kHardwareKey);
}

int SaveHardwareDecoding(const std::filesystem::path& file, int32_t value) {
    return SaveChoice(file, kHardwareKey, value);
}

int32_t LoadSubStreams(const std::filesystem::path& file) {
    return LoadChoice(file, kSubStreamsKey);
}

int SaveSubStreams(const std::filesystem::path& file, int32_t value) {
    return SaveChoice(file, kSubStreamsKey, value);
}

}  // namespace halvue
