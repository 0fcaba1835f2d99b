// Program-wide decoding settings, in a section of their own so that readers that know nothing
// of it keep every other record as it was.
#pragma once

#include <cstdint>
#include <filesystem>

namespace halvue {

inline constexpr const char* kDecodingSection = "Decoding";

// "Hardware decoding": automatic uses the graphics hardware's decoder where there is one.
enum : int32_t {
    kHardwareDecodingAutomatic = 0,
    kHardwareDecodingOff = 1,
};

// The stored choice; automatic when the file, the record or a valid value is missing.
// Thread-safe with respect to other readers.
int32_t LoadHardwareDecoding(const std::filesystem::path& file);
// Writes the choice in one atomic rewrite of `file`, keeping every other line. Returns 0 or a
// negative ProfileResult; 1 for a value out of range.
int SaveHardwareDecoding(const std::filesystem::path& file, int32_t value);

// "Sub-streams": automatic shows a camera's smaller second stream in panels too small for the
// main stream's detail; main only always shows the main stream.
enum : int32_t {
    kSubStreamsAutomatic = 0,
    kSubStreamsMainOnly = 1,
};

// The stored choice; automatic when missing or not valid. Thread-safe with respect to other
// readers.
int32_t LoadSubStreams(const std::filesystem::path& file);
// As SaveHardwareDecoding, for the sub-stream choice.
int SaveSubStreams(const std::filesystem::path& file, int32_t value);

}  // namespace halvue
