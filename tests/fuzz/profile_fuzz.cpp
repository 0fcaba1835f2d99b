// Feeds arbitrary bytes as a configuration file to the profile parser: records are read,
// written and the text produced again, which must parse to the same records.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "halvue/platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 18))
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    halvue::platform::ProfileFile profile = halvue::platform::ProfileFile::parse(text);
    std::uint8_t record[64];
    for (const auto& section : profile.sections()) {
        for (const auto& key : profile.keys(section)) {
            std::string value;
            profile.value(section, key, value);
            // Half the characters less one is the length asked for, so a value of 10 characters
            // asks for 4 bytes. Below 4 characters it is 0, as the unsigned subtraction would wrap
            // for an empty value, and the buffer caps it at 64.
            profile.readStruct(
                section, key, record,
                value.size() / 2 > 1 ? std::min<size_t>(value.size() / 2 - 1, sizeof record) : 0);
        }
    }
    const std::uint32_t word = 0x01020304;
    profile.writeStruct("Connect", "CList_1", &word, sizeof word);
    profile.writeStruct("New", "Key", &word, sizeof word);
    const std::string bytes = profile.bytes();
    // The text is parsed afresh, so the checks below see what survives in the bytes and not what
    // the first object still holds in memory.
    const halvue::platform::ProfileFile again = halvue::platform::ProfileFile::parse(bytes);
    std::uint32_t back = 0;
    if (!again.readStruct("Connect", "CList_1", &back, sizeof back) || back != word)
        std::abort();
    if (!again.readStruct("New", "Key", &back, sizeof back) || back != word)
        std::abort();
    // Writing the second object out must give identical text, or repeated saves would keep
    // changing the file.
    if (again.bytes() != bytes)
        std::abort();
    return 0;
}
