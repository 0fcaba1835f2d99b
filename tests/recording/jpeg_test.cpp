// The encoder's output is checked with libjpeg's own decompressor, not with our parsers alone.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>

#include <jpeglib.h>

#include "halvue/recording/jpeg.h"
#include "recording_fixture.h"

namespace halvue {
namespace {

using test::MakePicture;
using test::Time;

// What Decode returns. When ok is false the other fields may be partly filled, because DecodeInto
// writes them as it goes.
struct Decoded {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> comment;  // the first COM segment's data
};

// libjpeg knows only the address of pub. pub has to stay the first member, since DecodeErrorExit
// casts that address back to the whole struct to reach jump.
struct DecodeError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return to it, so this jumps back to the setjmp in
// DecodeInto, which must still be running.
[[noreturn]] void DecodeErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<DecodeError*>(cinfo->err)->jump, 1);
}

// Results go through `out` so that the vectors belong to the caller. A longjmp skips destructors,
// so this function must keep only plain locals; a std::vector declared here would make the error
// path undefined behaviour.
bool DecodeInto(const std::uint8_t* data, std::size_t size, Decoded* out) {
    jpeg_decompress_struct cinfo;
    DecodeError err;
    // Zeroing leaves the memory manager pointer null, which jpeg_destroy_decompress accepts, so
    // the error path works even if creation itself fails.
    std::memset(&cinfo, 0, sizeof cinfo);
    // The error handler is installed before jpeg_create_decompress because creation can already
    // report an error through it.
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = DecodeErrorExit;
    // Silences messages on stderr. Warnings about damaged data do not go through error_exit, so a
    // decode with warnings still returns true.
    err.pub.output_message = [](j_common_ptr) {};
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Has to come before jpeg_read_header, which otherwise skips comments. The limit of 0xFFFF is
    // above the 65533 data bytes a segment can hold, so a comment is never cut.
    jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // Only COM markers are saved, so the head of the list is the first comment. Its bytes are
    // copied because the list is freed with cinfo.
    if (cinfo.marker_list != nullptr)
        out->comment.assign(cinfo.marker_list->data,
                            cinfo.marker_list->data + cinfo.marker_list->data_length);
    // jpeg_read_header sets a default colour space, so the choice of RGB must stand between it and
    // jpeg_start_decompress.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out->width = static_cast<int>(cinfo.output_width);
    out->height = static_cast<int>(cinfo.output_height);
    out->rgb.resize(static_cast<std::size_t>(out->width) * out->height * 3);
    // One row is read per call, and output_scanline moves on by itself; it gives the offset of the
    // next row, so row 2 of a 7 pixel wide picture starts at byte 42.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row =
            out->rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * out->width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

Decoded Decode(const std::vector<std::uint8_t>& jpeg) {
    Decoded d;
    d.ok = DecodeInto(jpeg.data(), jpeg.size(), &d);
    return d;
}

// Reads the high byte first, as JPEG stores its lengths: 0x00, 0x2A gives 42. The caller makes
// sure that at + 1 is inside the vector.
std::size_t BigEndian16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::size_t{b[at]} << 8 | b[at + 1];
}

struct SizeCase {
    int width;
    int height;
    bool noise;  // random pixels: the largest output a size can give
};

class EncodeSizes : public ::testing::TestWithParam<SizeCase> {};

// Follows one picture through encoding and stamping, then reads the result back three ways: by
// fixed offsets, with libjpeg, and with the project's own parsers. All three must agree on time
// and size.
TEST_P(EncodeSizes, StampedJpegDecodesWithTheRecordInItsComment) {
    const SizeCase c = GetParam();
    std::vector<std::uint8_t> px = MakePicture(c.width, c.height, 3);
    if (c.noise) {
        // The fixed seed gives the same pixels on every run, so a failing size can be repeated.
        std::mt19937 rng(7);
        for (auto& b : px) b = static_cast<std::uint8_t>(rng());
    }
    std::vector<std::uint8_t> buffer(JpegBufferSize(c.width, c.height));
    std::size_t length = 0;
    ASSERT_EQ(EncodeJpeg(px.data(), c.width, c.height, buffer, length), 0);
    ASSERT_GT(length, 0u);
    const auto time = Time(2024, 1, 31, 23, 59, 58, 987);
    // StampJpeg gets the whole buffer, whose space behind `length` it needs to grow into, and
    // returns the new length. The resize below then cuts off the unused rest, so that the parsers
    // see just the file.
    const int stamped = StampJpeg(buffer, length, time);
    ASSERT_GT(stamped, 0);
    buffer.resize(static_cast<std::size_t>(stamped));

    EXPECT_EQ(buffer.size() % 4, 0u);
    // The encoded length is rounded up to a multiple of 4 and the 20 byte record is added: a
    // length of 1001 becomes 1004 + 20 = 1024.
    EXPECT_EQ(buffer.size(), ((length + 3) & ~std::size_t{3}) + 20);
    // COM at offset 20 with length 42, the record first.
    ASSERT_GT(buffer.size(), 64u);
    EXPECT_EQ(buffer[20], 0xFF);
    EXPECT_EQ(buffer[21], 0xFE);
    // 42 is the length field's own 2 bytes, the 20 byte record and 20 more comment bytes behind
    // it; libjpeg leaves out the length field and therefore reports 40 below.
    EXPECT_EQ(BigEndian16(buffer, 22), 42u);
    EXPECT_EQ(buffer[24], 'T');
    EXPECT_EQ(buffer[25], 'M');

    const Decoded d = Decode(buffer);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    ASSERT_EQ(d.comment.size(), 40u);
    auto record = ParseFrameTimeRecord(d.comment);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->time, time);
    // The record carries the length of the stamped file, not of the encoder's output, so it has to
    // match the final size and reject one that is 4 bytes longer.
    EXPECT_TRUE(record->matchesLength(static_cast<std::uint32_t>(buffer.size())));
    EXPECT_FALSE(record->matchesLength(static_cast<std::uint32_t>(buffer.size() + 4)));

    auto found = FindTimeRecord(buffer);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->time, time);
    auto frame = FindBaselineFrameHeader(buffer);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, c.width);
    EXPECT_EQ(frame->height, c.height);

    if (!c.noise) {
        // B, G, R in, R, G, B out: a colour swap would show here.
        const std::size_t at = (static_cast<std::size_t>(c.height / 2) * c.width + c.width / 2);
        // Output has 3 bytes a pixel and input 4, so channel 0 (red) is compared with input byte 2
        // of the centre pixel. JPEG is lossy, hence the tolerance of 24; in noise a single pixel
        // can be further off, so those cases skip this.
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(d.rgb[at * 3 + ch], px[at * 4 + 2 - ch], 24) << "channel " << ch;
    }
}

// The odd sizes end in partly filled blocks at the right and bottom edges, and 4096 is the largest
// side the encoder accepts.
INSTANTIATE_TEST_SUITE_P(Sizes, EncodeSizes,
                         ::testing::Values(SizeCase{1, 1, false}, SizeCase{1, 1, true},
                                           SizeCase{2, 3, true}, SizeCase{7, 5, true},
                                           SizeCase{17, 13, true}, SizeCase{33, 1, true},
                                           SizeCase{64, 48, false}, SizeCase{640, 480, false},
                                           SizeCase{321, 241, true}, SizeCase{4096, 16, false}));

TEST(EncodeJpeg, RefusesBadInputAndOversizePictures) {
    const auto px = MakePicture(8, 8, 0);
    std::vector<std::uint8_t> out(65536);
    // Starts at a value other than 0 so that the check below proves a refused call resets it.
    std::size_t length = 99;
    EXPECT_EQ(EncodeJpeg(nullptr, 8, 8, out, length), 1);
    EXPECT_EQ(EncodeJpeg(px.data(), 0, 8, out, length), 1);
    EXPECT_EQ(EncodeJpeg(px.data(), 8, -1, out, length), 1);
    EXPECT_EQ(EncodeJpeg(px.data(), 8, 8, std::span<std::uint8_t>(), length), 1);
    EXPECT_EQ(length, 0u);
    // Above 4096 on either side fails (the pixels are never read).
    EXPECT_EQ(EncodeJpeg(px.data(), 4097, 1, out, length), -2);
    EXPECT_EQ(EncodeJpeg(px.data(), 1, 5000, out, length), -2);
    // A picture that EncodeJpeg would refuse for its size gets a buffer size of 0.
    EXPECT_EQ(JpegBufferSize(5000, 3000), 0u);
}

TEST(EncodeJpeg, OutputLargerThanTheBufferFailsWithoutWritingPastIt) {
    const auto px = MakePicture(64, 64, 1);
    // The encoder is told of 600 bytes only; the 64 behind them hold a pattern that any write past
    // the end would disturb.
    std::vector<std::uint8_t> out(600 + 64, 0xAB);
    std::size_t length = 0;
    EXPECT_EQ(EncodeJpeg(px.data(), 64, 64, std::span(out.data(), 600), length), -1);
    for (std::size_t i = 600; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << "byte " << i;
}

// A small JPEG-like buffer: SOI, APP0 (18 bytes), COM with `comment`, filler.
std::vector<std::uint8_t> FakeJpeg(const std::vector<std::uint8_t>& comment, std::size_t total) {
    std::vector<std::uint8_t> b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F',
                                   0,    1,    1,    0,    0, 1,  0,   1,   0,   0};
    b.push_back(0xFF);
    b.push_back(0xFE);
    // A segment's length counts its own two bytes but not the marker, so a 20 byte comment is
    // stored as 22. With 20 bytes in front, the marker is at 20, the length at 22 and the data at
    // 24.
    b.push_back(static_cast<std::uint8_t>((comment.size() + 2) >> 8));
    b.push_back(static_cast<std::uint8_t>(comment.size() + 2));
    b.insert(b.end(), comment.begin(), comment.end());
    b.resize(total, 0x11);
    return b;
}

TEST(InsertTimeRecord, GrowsRefreshesOrRefuses) {
    const FrameTimeRecord rec = MakeFrameTimeRecord(Time(2023, 5, 6, 7, 8, 9, 10), 100);

    // A fresh comment grows by the record, which lands at its start.
    auto fresh = FakeJpeg(std::vector<std::uint8_t>(20, 0), 80);
    fresh.resize(80 + 20);
    // The arguments are the data, its length, the capacity, then the record and its size. 80 bytes
    // grow to 100, the comment length goes from 22 to 42, and the old comment's first byte moves
    // from 24 to 44.
    EXPECT_EQ(InsertTimeRecord(fresh.data(), 80, fresh.size(), rec.data(), rec.size()), 100);
    EXPECT_EQ(BigEndian16(fresh, 22), 42u);
    EXPECT_EQ(0, std::memcmp(&fresh[24], rec.data(), 20));
    EXPECT_EQ(fresh[44], 0);
    EXPECT_EQ(fresh[99], 0x11);  // the tail moved up intact

    // A record already there is overwritten in place; the length stays.
    std::vector<std::uint8_t> old(40, 0);
    old[0] = 'T';
    old[1] = 'M';
    auto again = FakeJpeg(old, 120);
    // The capacity of 120 would allow growth, so an unchanged length of 100 shows that the old
    // record was recognised, not that room ran out.
    EXPECT_EQ(InsertTimeRecord(again.data(), 100, 120, rec.data(), rec.size()), 100);
    EXPECT_EQ(BigEndian16(again, 22), 42u);
    EXPECT_EQ(0, std::memcmp(&again[24], rec.data(), 20));

    // "TM" in the bytes behind a short comment is not a record: the comment grows.
    auto behind = FakeJpeg({0, 0}, 100);
    // The comment's two bytes are at 24 and 25, so these letters lie in the filler. The length
    // grows from 4 to 24.
    behind[28] = 'T';
    behind[29] = 'M';
    behind.resize(120);
    EXPECT_EQ(InsertTimeRecord(behind.data(), 100, 120, rec.data(), rec.size()), 120);
    EXPECT_EQ(BigEndian16(behind, 22), 24u);

    struct Refusal {
        const char* what;
        std::size_t len;
        std::size_t cap;
        bool noComment;
        bool hugeComment;
        int result;
    };
    // -1 stands for unusable arguments or lack of room (100 + 20 does not fit in 119), -2 for a
    // comment that is absent or cannot grow. A refusal must leave each byte as it was.
    const Refusal refusals[] = {
        {"too short", 32, 200, false, false, -1},
        {"no room", 100, 119, false, false, -1},
        {"no comment", 100, 200, true, false, -2},
        {"comment would exceed 65535", 100, 200, false, true, -2},
    };
    for (const Refusal& r : refusals) {
        auto b = FakeJpeg(std::vector<std::uint8_t>(20, 0), 200);
        if (r.noComment)
            b[21] = 0xEE;
        if (r.hugeComment)
            b[22] = b[23] = 0xFF;
        const auto before = b;
        EXPECT_EQ(InsertTimeRecord(b.data(), r.len, r.cap, rec.data(), rec.size()), r.result)
            << r.what;
        EXPECT_EQ(b, before) << r.what;
    }
    auto b = FakeJpeg(std::vector<std::uint8_t>(20, 0), 200);
    EXPECT_EQ(InsertTimeRecord(b.data(), 100, 200, nullptr, 20), -1);
}

TEST(JpegParsers, RejectMalformedData) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
    };
    const Case frameCases[] = {
        {"empty", {}},
        {"no SOI", {0x00, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 16, 0, 16}},
        {"scan before frame header", {0xFF, 0xD8, 0xFF, 0xDA, 0, 8}},
        {"progressive only", {0xFF, 0xD8, 0xFF, 0xC2, 0, 17, 8, 0, 16, 0, 16, 3}},
        {"garbage between segments", {0xFF, 0xD8, 0x12, 0xC0}},
        {"segment runs past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00}},
        {"truncated frame header", {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0}},
    };
    for (const Case& c : frameCases) EXPECT_FALSE(FindBaselineFrameHeader(c.data)) << c.what;

    // Fill bytes before a marker are skipped.
    const std::vector<std::uint8_t> fill = {0xFF, 0xD8, 0xFF, 0xFF, 0xC0, 0, 17,
                                            8,    0,    10,   0,    20,   3};
    // A frame header stores height before width, so 10 is the height. The declared 17 bytes run
    // past the end of this buffer, yet the header is accepted because the size fields are there.
    auto size = FindBaselineFrameHeader(fill);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 20);
    EXPECT_EQ(size->height, 10);

    // The last case holds a second comment of full record size, "TM" and 18 zeros for a length of
    // 22, but only the first comment may supply the record.
    const Case recordCases[] = {
        {"no comment", {0xFF, 0xD8, 0xFF, 0xE0, 0, 2}},
        {"record cut by the buffer end", {0xFF, 0xFE, 0, 22, 'T', 'M', 1, 2}},
        {"letters outside the first comment",
         {0xFF, 0xFE, 0, 4, 0, 0, 0xFF, 0xFE, 0, 22, 'T', 'M', 0, 0, 0,
          0,    0,    0, 0, 0, 0, 0,    0,    0, 0,  0,   0,   0, 0, 0}},
    };
    for (const Case& c : recordCases) EXPECT_FALSE(FindTimeRecord(c.data)) << c.what;
}

}  // namespace
}  // namespace halvue
