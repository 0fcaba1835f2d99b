// Motion-JPEG AVI writer: a 2048-byte header, frame chunks on 2048-byte boundaries, idx1 index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "halvue/recording/raw_file.h"

namespace halvue {

// One index entry: the chunk's data size (JPEG length rounded up to a multiple of 4) and the
// absolute file offset of its "00db" identifier.
struct JpegData {
    std::int32_t size = 0;
    std::int32_t offset = 0;
};

// The frames written to one file, in write order. Owned by whoever owns the open file; not
// thread-safe.
struct FrameIndex {
    std::vector<JpegData> entries;
    // Total size (identifier and size field included) of the JUNK filler after the last frame.
    std::int32_t lastFillerSize = 0;

    void clear() {
        entries.clear();
        lastFillerSize = 0;
    }
};

// Size of the header block; the first frame chunk starts here.
inline constexpr std::int64_t kAviHeaderSize = 2048;
// Used in the header in place of a frame period of 0, which the header cannot express:
// the period of a one-frame recording (10 frames a second).
inline constexpr std::uint32_t kAviFallbackPeriodUs = 100000;

// Size of the JUNK filler (identifier and size field included) after a chunk of data size
// `size`: it brings the next chunk to a multiple of 2048 and is never shorter than 9 bytes.
std::int32_t AviFillerSize(std::int32_t size);

// D: the sum over all entries of data size plus filler size. Summed in 64 bits so that an
// oversized index is refused by the header writer instead of wrapping. Pure function.
std::uint64_t FrameDataSize(const FrameIndex& index);

// Writes the 2048-byte header block at the file's current position for the frames in `index`,
// frame period `periodUs` (0 is written as kAviFallbackPeriodUs) and frame size width x height.
// Returns 0, -3 when the index is empty or the RIFF size would reach 2^31, -1 when a write
// fails. Borrows both arguments.
int WriteAviHeader(std::uint32_t periodUs, RawFile& file, const FrameIndex& index,
                   std::int32_t width, std::int32_t height);

// Appends one frame chunk (JPEG of `length` bytes) and its filler at the current position and
// appends its entry to `index`. Returns 0, or -1 when the write fails or the frame cannot be
// indexed (32-bit offsets); on failure the file is cut back to where the chunk began and the
// index is unchanged, so the file stays consistent with its index.
int WriteAviFrame(FrameIndex& index, RawFile& file, const std::uint8_t* jpeg, std::size_t length);

// Appends the idx1 chunk at the current position. Returns 0, or -1 when the index is empty or
// a write fails.
int WriteAviIndex(const FrameIndex& index, RawFile& file);

// Rewrites the header block at offset 0 of a file that is still being recorded, for the frames
// written so far, so that the file is playable up to this point should it never be closed
// (crash, power cut). The frame data is flushed to the device before the header refers to it.
// The current position is not moved. Returns 0, -3 (empty or too large, as WriteAviHeader) or
// -1 on a write or flush error.
int UpdateAviHeaderInPlace(RawFile& file, const FrameIndex& index, std::uint32_t periodUs,
                           std::int32_t width, std::int32_t height);

// Ends a file written frame by frame from its current position: the index, then the final
// header. Where the index does not fit (a full disk), the file is cut back to its frames and
// the header rewritten in place for them, so that every frame still plays and a rescan can add
// the index later. Returns 0 when indexed, 1 when the frames are kept without an index, -1
// when not even the header could be written.
int FinishAvi(RawFile& file, const FrameIndex& index, std::uint32_t periodUs, std::int32_t width,
              std::int32_t height);

}  // namespace halvue
