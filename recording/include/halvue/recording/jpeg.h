// JPEG encoding of BGRX pixels and the capture-time record kept in the JPEG comment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "halvue/platform/system_time.h"

namespace halvue {

// Largest width or height the encoder accepts.
inline constexpr int kMaxJpegSide = 4096;
// Size of the capture-time record.
inline constexpr std::size_t kFrameTimeRecordSize = 20;
// Room that callers keep behind the encoded data for padding and the time record.
inline constexpr std::size_t kJpegStampReserve = 256;

// Bytes to allocate for encoding a width x height picture and stamping it: enough for any
// baseline quality-75 output of that size (also for tiny pictures, whose fixed headers exceed
// width x height x 4), plus kJpegStampReserve. 0 for sizes outside 1..kMaxJpegSide.
// Thread-safe.
std::size_t JpegBufferSize(int width, int height);

// Encodes `pixels` (width x height, 4 bytes a pixel B, G, R, X, rows top-down, stride
// width x 4) as a baseline JFIF at quality 75 with one comment segment of 20 zero bytes right
// after the JFIF header (offset 20). The output goes to `out`; on success `outLength` holds
// the byte count. Returns 0; 1 for refused input (no pixels, size below 1, `out` empty);
// -2 when width or height is above kMaxJpegSide; -1 on an encoder error, including output
// that does not fit in `out`. Borrows both buffers; thread-safe for distinct buffers.
int EncodeJpeg(const std::uint8_t* pixels, int width, int height, std::span<std::uint8_t> out,
               std::size_t& outLength);

// The 20-byte capture-time record: "TM", the eight 16-bit local-time fields, a check word.
using FrameTimeRecord = std::array<std::uint8_t, kFrameTimeRecordSize>;

// The check word ties the record to the final JPEG length: the milliseconds plus the low and
// the high 16 bits of the length, all modulo 2^16, exclusive-or 0x4D54 ("TM"). Pure function.
std::uint16_t FrameTimeCheckWord(std::uint16_t milliseconds, std::uint32_t finalLength);

// Builds the record for a capture at `time` in a JPEG whose final length (record included)
// is `finalLength`. Pure function.
FrameTimeRecord MakeFrameTimeRecord(const platform::SystemTime& time, std::uint32_t finalLength);

// The parts of a record read back.
struct ParsedTimeRecord {
    platform::SystemTime time;
    std::uint16_t checkWord = 0;

    // True when the record was made for a JPEG of `finalLength` bytes.
    bool matchesLength(std::uint32_t finalLength) const {
        return checkWord == FrameTimeCheckWord(time.milliseconds, finalLength);
    }
};

// Reads a record from 20 bytes starting with "TM"; nullopt when the letters are missing.
std::optional<ParsedTimeRecord> ParseFrameTimeRecord(std::span<const std::uint8_t> bytes);

// Puts `record` (n bytes) at the start of the first comment segment of the JPEG in
// data[0..len). A record already there (letters "TM") is overwritten and len is returned;
// otherwise the segment grows by n bytes and len + n is returned. Returns -1 for refused
// input (len <= 32, cap < len + n, no record, n < 1) and -2 when no comment segment starts
// below offset 63 or it would exceed 65535 bytes. Borrows the buffers.
int InsertTimeRecord(std::uint8_t* data, std::size_t len, std::size_t cap,
                     const std::uint8_t* record, std::size_t n);

// Finishes an encoded JPEG of `length` bytes in `buffer`: zero bytes up to a multiple of 4,
// then the record for `time` in its comment. Returns the final length (a multiple of 4), or a
// value below 1 when the record cannot be inserted. Borrows the buffer.
int StampJpeg(std::span<std::uint8_t> buffer, std::size_t length, const platform::SystemTime& time);

// Finds the capture-time record in the first comment segment of `data` (the first 0xFF 0xFE
// pair, then "TM" inside that segment). nullopt when there is none. Pure function.
std::optional<ParsedTimeRecord> FindTimeRecord(std::span<const std::uint8_t> data);

// Width and height from the baseline frame header (SOF0) of a JPEG starting at data[0];
// nullopt when the data is not a JPEG or has no SOF0 before its scan. Pure function.
struct JpegSize {
    int width = 0;
    int height = 0;
};
std::optional<JpegSize> FindBaselineFrameHeader(std::span<const std::uint8_t> data);

}  // namespace halvue
