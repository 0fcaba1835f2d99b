// Inside the recording library: what the recorded-file list takes from the segment reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "halvue/recording/recorded_file_list.h"

namespace halvue {

// Microseconds since 1970 of "YYYY-MM-DDTHH:MM:SS[.fraction][Z]" read as UTC; nullopt when the
// text is not such a time. Pure function.
std::optional<std::int64_t> ParseUtcTime(const char* text);

// Removes NAME.mkv.part left by a finishing copy that was cut short (no process holds its
// lock); the segment itself is finished again from its own bytes. Thread-safe.
void RemoveStaleCopy(const std::filesystem::path& part);

// Fills `element` from the Matroska segment at `path`: 0, or -1 when it is not one of ours
// (no HALVUE_START and not in a camera folder) or cannot be read. A segment a recorder still
// writes is listed as in progress; one without its trailer is finished first (kFinish) or
// listed as cut (kList, or when the copy could not be written); -1 for one without a packet.
int ReadSegmentElement(AVIFileElement& element, const std::filesystem::path& path, CutSegments cut);

}  // namespace halvue
