/*
 * Compresses 32-bit pictures to baseline JPEG in a caller's buffer of fixed size, and writes and
 * reads a 20-byte time record inside the JPEG comment segment. EncodeJpeg leaves a comment near
 * the start of the stream; StampJpeg needs that comment to insert its record, so it runs on a
 * finished encode. FindTimeRecord and FindBaselineFrameHeader read time and picture size back
 * without decoding. The functions keep no state between calls, and failures are reported through
 * return values.
 */
#include "halvue/recording/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

namespace halvue {
namespace {

constexpr int kQuality = 75;
constexpr std::size_t kCommentPlaceholder = 20;

struct ErrorManager {
    // Must stay the first member: the library only knows a pointer to pub, and ErrorExit casts it
    // back to the whole ErrorManager.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    // The library requires error_exit not to return, so control goes back to the setjmp in
    // Compress, which cleans up and returns -1.
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void OutputMessage(j_common_ptr) {}

// A destination that fails instead of growing: the caller's buffer is all there is.
struct FixedDestination {
    // First member for the same reason as in ErrorManager: cinfo->dest is cast back to
    // FixedDestination.
    jpeg_destination_mgr pub;
    std::uint8_t* buffer;
    std::size_t capacity;
    std::size_t written;
};

void InitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<FixedDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = dest->capacity;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    // Called when the buffer is full. ERREXIT jumps out through ErrorExit, so the return below
    // only satisfies the signature.
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
    return FALSE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<FixedDestination*>(cinfo->dest);
    // Runs from jpeg_finish_compress, so written is valid only after that call. With a capacity of
    // 1000 and 300 bytes left it becomes 700.
    dest->written = dest->capacity - dest->pub.free_in_buffer;
}

// Kept free of C++ objects with destructors: a library error longjmps out of it.
int Compress(const std::uint8_t* pixels, int width, int height, std::uint8_t* out,
             std::size_t capacity, std::size_t* outLength) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    FixedDestination dest;
    // Cleared before setjmp: if creating the compressor fails, jpeg_destroy_compress finds a null
    // memory manager and has nothing to release.
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&dest, 0, sizeof dest);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.output_message = OutputMessage;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return -1;
    }
    jpeg_create_compress(&cinfo);
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    dest.buffer = out;
    dest.capacity = capacity;
    // Has to follow jpeg_create_compress, which clears the structure and would drop a destination
    // set earlier.
    cinfo.dest = &dest.pub;

    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    // Four bytes a pixel in memory order B, G, R and one ignored byte. Must be set before
    // jpeg_set_defaults, which derives the JPEG colour space from it.
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantisation values to the baseline range, so the stream carries the 0xC0
    // frame header that FindBaselineFrameHeader looks for.
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    static const JOCTET placeholder[kCommentPlaceholder] = {};
    // Markers may only be written between jpeg_start_compress and the first scanline. The comment
    // follows the start marker and the 18-byte JFIF segment, so it begins at offset 20, within the
    // first 63 positions InsertTimeRecord examines.
    jpeg_write_marker(&cinfo, JPEG_COM, placeholder, kCommentPlaceholder);

    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + cinfo.next_scanline * stride);
        if (jpeg_write_scanlines(&cinfo, &row, 1) == 0)
            break;
    }
    jpeg_finish_compress(&cinfo);
    *outLength = dest.written;
    jpeg_destroy_compress(&cinfo);
    return 0;
}

void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::size_t BigEndian16(const std::uint8_t* p) {
    return std::size_t{p[0]} << 8 | p[1];
}

}  // namespace

std::size_t JpegBufferSize(int width, int height) {
    if (width < 1 || height < 1 || width > kMaxJpegSide || height > kMaxJpegSide)
        return 0;
    // Worst case of a baseline 4:2:0 stream: 3 bytes per pixel of the picture padded to whole
    // 16 x 16 blocks, plus the fixed headers and the comment (well under 4096 bytes).
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    // Adding 15 and clearing the low four bits rounds a side up to a multiple of 16, so 17 becomes
    // 32. For 640 x 480 the raw size of 1228800 exceeds the worst case of 925696 and wins; for 1 x
    // 1 the worst case of 4864 does.
    const std::size_t worst =
        ((w + 15) & ~std::size_t{15}) * ((h + 15) & ~std::size_t{15}) * 3 + 4096;
    return std::max(w * h * 4, worst) + kJpegStampReserve;
}

// Returns 0 on success, 1 for missing or empty arguments, -2 for a side above kMaxJpegSide and -1
// when the library fails, which includes a full buffer. outLength stays 0 unless the encode
// succeeds. pixels must hold width * height * 4 bytes without row padding.
int EncodeJpeg(const std::uint8_t* pixels, int width, int height, std::span<std::uint8_t> out,
               std::size_t& outLength) {
    outLength = 0;
    if (pixels == nullptr || width < 1 || height < 1 || out.empty())
        return 1;
    if (width > kMaxJpegSide || height > kMaxJpegSide)
        return -2;
    return Compress(pixels, width, height, out.data(), out.size(), &outLength);
}

std::uint16_t FrameTimeCheckWord(std::uint16_t milliseconds, std::uint32_t finalLength) {
    // Folds both halves of the length into the sum. For 500 ms and length 70000 that is 500 + 4464
    // + 1 = 4965 (0x1365), which gives 0x5E31 after the XOR.
    const std::uint32_t sum = milliseconds + (finalLength & 0xFFFF) + (finalLength >> 16);
    return static_cast<std::uint16_t>((sum & 0xFFFF) ^ 0x4D54);
}

FrameTimeRecord MakeFrameTimeRecord(const platform::SystemTime& time, std::uint32_t finalLength) {
    FrameTimeRecord r{};
    r[0] = 'T';
    r[1] = 'M';
    const std::uint16_t fields[8] = {time.year, time.month,  time.dayOfWeek, time.day,
                                     time.hour, time.minute, time.second,    time.milliseconds};
    // Eight little-endian words fill bytes 2 to 17; the check word takes 18 and 19.
    // ParseFrameTimeRecord reads the same layout, so both must change together.
    for (int i = 0; i < 8; ++i) Put16(&r[2 + 2 * i], fields[i]);
    Put16(&r[18], FrameTimeCheckWord(time.milliseconds, finalLength));
    return r;
}

std::optional<ParsedTimeRecord> ParseFrameTimeRecord(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kFrameTimeRecordSize || bytes[0] != 'T' || bytes[1] != 'M')
        return std::nullopt;
    const std::uint8_t* p = bytes.data() + 2;
    ParsedTimeRecord r;
    r.time.year = Get16(p);
    r.time.month = Get16(p + 2);
    r.time.dayOfWeek = Get16(p + 4);
    r.time.day = Get16(p + 6);
    r.time.hour = Get16(p + 8);
    r.time.minute = Get16(p + 10);
    r.time.second = Get16(p + 12);
    r.time.milliseconds = Get16(p + 14);
    r.checkWord = Get16(p + 16);
    return r;
}

// Returns the resulting length: len when an existing record is overwritten, len + n when one is
// inserted. -1 means unusable arguments or too little room, -2 that no suitable comment was found.
// data is left unchanged on failure.
int InsertTimeRecord(std::uint8_t* data, std::size_t len, std::size_t cap,
                     const std::uint8_t* record, std::size_t n) {
    if (data == nullptr || len <= 32 || record == nullptr || n < 1 || cap < len || cap - len < n)
        return -1;
    if (len + n > static_cast<std::size_t>(INT32_MAX))
        return -1;
    std::size_t o = 0;
    bool found = false;
    for (; o < 63 && o + 3 < len; ++o) {
        if (data[o] == 0xFF && data[o + 1] == 0xFE) {
            found = true;
            break;
        }
    }
    if (!found)
        return -2;
    // The segment length is big-endian, counts its own two bytes but not the marker, and so ends
    // at o + 2 + segment.
    const std::size_t segment = BigEndian16(data + o + 2);
    // Only the comment's own bytes are searched: letters in the tables behind it are no record.
    const std::size_t segmentEnd = std::min(len, o + 2 + segment);
    for (std::size_t k = 0; 4 + k < 62 - o; ++k) {
        const std::size_t at = o + 4 + 2 * k;
        if (at + 1 >= segmentEnd)
            break;
        if (data[at] == 'T' && data[at + 1] == 'M') {
            // Refresh the record in its usual place at the start of the comment.
            if (o + 4 + n > segmentEnd)
                return -2;
            std::memcpy(data + o + 4, record, n);
            return static_cast<int>(len);
        }
        if (data[at] == 'E' && data[at + 1] == 'T')
            break;
    }
    if (segment + n > 65535)
        return -2;
    // Opens a gap at the start of the comment by shifting everything behind its length field. The
    // ranges overlap, hence memmove. A comment of length 22 grows to 42 with a 20-byte record, and
    // the length field must follow or readers would lose the next marker.
    std::memmove(data + o + 4 + n, data + o + 4, len - (o + 4));
    std::memcpy(data + o + 4, record, n);
    const std::size_t grown = segment + n;
    data[o + 2] = static_cast<std::uint8_t>(grown >> 8);
    data[o + 3] = static_cast<std::uint8_t>(grown);
    return static_cast<int>(len + n);
}

int StampJpeg(std::span<std::uint8_t> buffer, std::size_t length,
              const platform::SystemTime& time) {
    // Pads to a multiple of four: a length of 1001 becomes 1004, and the check word is computed
    // for 1024, the length after insertion. The comparison with length below catches wrap-around.
    const std::size_t rounded = (length + 3) & ~std::size_t{3};
    if (rounded < length || rounded > buffer.size() ||
        buffer.size() - rounded < kFrameTimeRecordSize ||
        rounded + kFrameTimeRecordSize > UINT32_MAX)
        return -1;
    std::memset(buffer.data() + length, 0, rounded - length);
    const FrameTimeRecord record =
        MakeFrameTimeRecord(time, static_cast<std::uint32_t>(rounded + kFrameTimeRecordSize));
    return InsertTimeRecord(buffer.data(), rounded, buffer.size(), record.data(), record.size());
}

std::optional<ParsedTimeRecord> FindTimeRecord(std::span<const std::uint8_t> data) {
    const std::size_t n = data.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (data[i] != 0xFF || data[i + 1] != 0xFE)
            continue;
        if (i + 3 >= n)
            return std::nullopt;
        const std::size_t segment = BigEndian16(&data[i + 2]);
        // The comment ends at i + 2 + segment, so this bound keeps both letters inside it, while
        // the second condition keeps the whole record inside data. Only the first comment marker
        // found is examined.
        for (std::size_t j = i + 4; j <= i + segment && j + kFrameTimeRecordSize <= n; ++j) {
            if (data[j] == 'T' && data[j + 1] == 'M')
                return ParseFrameTimeRecord(data.subspan(j, kFrameTimeRecordSize));
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<JpegSize> FindBaselineFrameHeader(std::span<const std::uint8_t> data) {
    const std::size_t n = std::min(data.size(), std::size_t{2097152});
    if (n < 2 || data[0] != 0xFF || data[1] != 0xD8)
        return std::nullopt;
    std::size_t pos = 2;
    while (pos + 1 < n) {
        if (data[pos] != 0xFF)
            return std::nullopt;
        const std::uint8_t marker = data[pos + 1];
        // Repeated 0xFF bytes are legal fill before a marker, so only one is skipped at a time.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0xDA || pos + 3 >= n)
            return std::nullopt;
        const std::size_t d = BigEndian16(&data[pos + 2]);
        // The length must be at least 7 to cover itself, the precision byte, height and width.
        // Height comes first in the stream, at pos + 5, and width at pos + 7.
        if (marker == 0xC0 && d > 6) {
            if (pos + 8 >= n)
                return std::nullopt;
            return JpegSize{static_cast<int>(BigEndian16(&data[pos + 7])),
                            static_cast<int>(BigEndian16(&data[pos + 5]))};
        }
        pos += 2 + d;
    }
    return std::nullopt;
}

}  // namespace halvue
