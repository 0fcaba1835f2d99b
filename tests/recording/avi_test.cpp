// AVI files are checked byte for byte against the layout, and read back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "halvue/recording/avi_reader.h"
#include "halvue/recording/avi_writer.h"
#include "recording_fixture.h"

namespace halvue {
namespace {

using test::DecodedFrameCount;
using test::MakeStampedJpeg;
using test::ProbeVideo;
using test::TempDir;
using test::Time;

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian value, the byte order of RIFF: 10 30 00 00 (hex) gives 0x3010 = 12304.
// Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 as a signed
// int would run into the sign bit. There is no bounds check.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

std::string Id(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(&b[at]), 4);
}

// The stream values the checks below read.
std::map<std::string, std::string> Probe(const std::filesystem::path& file) {
    return ProbeVideo(
        file, "stream=codec_name,width,height,nb_read_frames,nb_frames,duration,avg_frame_rate");
}

// Placeholder header, frame, index, then back to offset 0 for the final header: that one comes
// last because its sizes, frame count and data rate are taken from the filled index.
TEST(AviWriter, OneFrameOfTenThousandBytesMatchesTheLayout) {
    TempDir tmp;
    const auto path = tmp.path() / "one.avi";
    std::vector<std::uint8_t> frame(10000);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + 1);
    {
        RawFile file;
        ASSERT_TRUE(file.open(path, RawFile::Mode::CreateWrite));
        FrameIndex index;
        // WriteAviHeader refuses an empty index, so a made-up entry (size 1000, offset 30) lets
        // the placeholder header reserve the first 2048 bytes. It is cleared before the real
        // frame, or it would count in the totals and the index.
        index.entries.push_back({1000, 30});
        ASSERT_EQ(WriteAviHeader(10, file, index, 4096, 4096), 0);
        index.clear();
        ASSERT_EQ(WriteAviFrame(index, file, frame.data(), frame.size()), 0);
        ASSERT_EQ(index.entries.size(), 1u);
        EXPECT_EQ(index.entries[0].size, 10000);
        EXPECT_EQ(index.entries[0].offset, 2048);
        // 10000 + 8 bytes of chunk header is 10008; the next multiple of 2048 is 10240, which
        // leaves 232 for the filler chunk, its own 8-byte header included.
        EXPECT_EQ(index.lastFillerSize, 232);
        EXPECT_EQ(file.position(), 12288);
        // Counts payload and filler but not the 8-byte header of the frame chunk: 10000 + 232.
        EXPECT_EQ(FrameDataSize(index), 10232u);
        ASSERT_EQ(WriteAviIndex(index, file), 0);
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(WriteAviHeader(40000, file, index, 640, 480), 0);
    }
    const auto b = ReadAll(path);
    // 2048 of header, 10240 for the frame with its filler, 8 + 16 for the index. An ASSERT, since
    // the last value read below ends exactly at byte 12312.
    ASSERT_EQ(b.size(), 12312u);

    const std::pair<std::size_t, const char*> ids[] = {
        {0, "RIFF"},     {8, "AVI "},     {12, "LIST"},   {20, "hdrl"},   {24, "avih"},
        {88, "LIST"},    {96, "strl"},    {100, "strh"},  {108, "vids"},  {112, "MJPG"},
        {156, "strf"},   {180, "MJPG"},   {204, "LIST"},  {212, "odml"},  {216, "dmlh"},
        {228, "JUNK"},   {2036, "LIST"},  {2044, "movi"}, {2048, "00db"}, {12056, "JUNK"},
        {12288, "idx1"}, {12296, "00db"},
    };
    for (const auto& [at, id] : ids) EXPECT_EQ(Id(b, at), id) << "at " << at;

    // Chunk sizes leave out their own 8-byte header: RIFF is 12312 - 8 = 12304, the filler JUNK
    // 232 - 8 = 224. The movi list at 2040 holds its 4-byte type, the frame's 8-byte header and
    // 10232 bytes. The index entry at 12304 gives the frame's position from the start of the file,
    // 2048, not from the movi list. The rate at 36 is frame data over duration: 10232 * 1000000 /
    // 40000 = 255800.
    const std::pair<std::size_t, std::uint32_t> values[] = {
        {4, 12304},
        {16, 208},
        {28, 56},
        {32, 40000},
        {36, 10232ULL * 1000000 / 40000},
        {40, 0},
        {44, 0x10},
        {48, 1},
        {52, 0},
        {56, 1},
        {60, 0},
        {64, 640},
        {68, 480},
        {92, 132},
        {104, 48},
        {116, 0},
        {120, 0},
        {124, 0},
        {128, 40000},
        {132, 1000000},
        {136, 0},
        {140, 1},
        {144, 0},
        {148, 0},
        {152, 0},
        {160, 40},
        {164, 40},
        {168, 640},
        {172, 480},
        {176, 1 | 24u << 16},
        {184, 640u * 480u * 3u},
        {208, 16},
        {220, 4},
        {224, 1},
        {232, 1800},
        {2040, 4 + 8 + 10232},
        {2052, 10000},
        {12060, 224},
        {12292, 16},
        {12300, 0x10},
        {12304, 2048},
        {12308, 10000},
    };
    for (const auto& [at, v] : values) EXPECT_EQ(U32(b, at), v) << "at " << at;

    const std::pair<std::size_t, std::size_t> zeros[] = {
        {72, 88}, {188, 204}, {236, 2036}, {12064, 12288}};
    for (const auto& [from, to] : zeros)
        for (std::size_t i = from; i < to; ++i) ASSERT_EQ(b[i], 0) << "at " << i;
    EXPECT_EQ(0, std::memcmp(&b[2056], frame.data(), frame.size()));
}

TEST(AviWriter, FillersBringEveryChunkToA2048Boundary) {
    struct Case {
        std::size_t jpegLength;
        std::int32_t filler;
    };
    // The length is rounded up to a multiple of 4 and 8 is added for the chunk header; the filler
    // then reaches a multiple of 2048. Length 1 gives 4 + 8 = 12 and a filler of 2036; 2041 gives
    // 2044 + 8 = 2052 and 4096 - 2052 = 2044. A gap of 8, as after 2032, also gets one more block:
    // 8 + 2048 = 2056.
    const Case cases[] = {
        {2040, 2048},                // s + 8 a multiple of 2048: a whole block of filler
        {2036, 2052},                // s + 8 = 2044: 4 is too short for a chunk, one more block
        {2032, 2056}, {2029, 2056},  // rounded up to 2032 first
        {1, 2036},    {2041, 2044}, {4096, 2040},
    };
    TempDir tmp;
    RawFile file;
    ASSERT_TRUE(file.open(tmp.path() / "fill.avi", RawFile::Mode::CreateWrite));
    FrameIndex index;
    index.entries.push_back({1000, 30});
    ASSERT_EQ(WriteAviHeader(10, file, index, 16, 16), 0);
    index.clear();
    std::uint64_t expectedD = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(AviFillerSize(static_cast<std::int32_t>(c.jpegLength)), c.filler) << c.jpegLength;
        const std::vector<std::uint8_t> jpeg(c.jpegLength, 0x5A);
        const std::int64_t start = file.position();
        ASSERT_EQ(WriteAviFrame(index, file, jpeg.data(), jpeg.size()), 0);
        EXPECT_EQ(index.entries.back().offset, start);
        EXPECT_EQ(index.lastFillerSize, c.filler) << c.jpegLength;
        EXPECT_EQ(file.position() % 2048, 0) << c.jpegLength;
        expectedD += ((c.jpegLength + 3) & ~std::size_t{3}) + static_cast<std::size_t>(c.filler);
    }
    EXPECT_EQ(FrameDataSize(index), expectedD);
    // The data total leaves out the 8-byte header of each frame chunk, so these are added back to
    // reach the end of the file.
    EXPECT_EQ(file.position(), 2048 + static_cast<std::int64_t>(expectedD + 8 * std::size(cases)));
}

TEST(AviWriter, EmptyOrOversizeIndexIsRefusedWithoutWriting) {
    TempDir tmp;
    RawFile file;
    ASSERT_TRUE(file.open(tmp.path() / "empty.avi", RawFile::Mode::CreateWrite));
    FrameIndex index;
    // The refusals differ by value: -1 from the index writer, -3 from both header writers. Each
    // has to come before the first byte is written, which the zero length confirms.
    EXPECT_EQ(WriteAviIndex(index, file), -1);
    EXPECT_EQ(WriteAviHeader(40000, file, index, 640, 480), -3);
    EXPECT_EQ(UpdateAviHeaderInPlace(file, index, 40000, 640, 480), -3);
    EXPECT_EQ(file.length(), 0);

    // Just under and just over the RIFF limit of 2^31, and a sum that would wrap in 32 bits.
    FrameIndex big;
    // The frame with its 8-byte header and filler takes 0x7FFFE800 bytes; 2048 of header and 24 of
    // index, less the 8 that RIFF leaves out, make 0x7FFFF010. The size is computed from the index
    // alone: no such frame is in the file.
    big.entries.push_back({0x7FFFE000, 2048});  // RIFF size 0x7FFFF010
    EXPECT_EQ(WriteAviHeader(40000, file, big, 640, 480), 0);
    ASSERT_TRUE(file.seek(0));
    big.entries[0].size = 0x7FFFF000;  // RIFF size 0x80000010
    EXPECT_EQ(WriteAviHeader(40000, file, big, 640, 480), -3);
    FrameIndex wraps;
    // The three sizes alone add up to 0x17FFFFFD0, so the sum has to be kept in 64 bits for the
    // limit to catch it.
    for (int i = 0; i < 3; ++i) wraps.entries.push_back({0x7FFFFFF0, 2048});
    EXPECT_GT(FrameDataSize(wraps), std::uint64_t{0xFFFFFFFF});
    EXPECT_EQ(WriteAviHeader(40000, file, wraps, 640, 480), -3);
    EXPECT_EQ(file.length(), 2048);
}

TEST(AviWriter, ZeroFramePeriodIsReplaced) {
    TempDir tmp;
    const auto path = tmp.path() / "zero.avi";
    test::WriteRecording(path, {Time(2024, 1, 1, 0, 0, 0, 0), Time(2024, 1, 1, 0, 0, 0, 0)}, 32, 16,
                         0);
    const auto b = ReadAll(path);
    // The period is stored twice, in the main header at 32 and in the stream header at 128. Both
    // must take the fallback: the data rate divides by the period, and players derive the frame
    // rate from it.
    EXPECT_EQ(U32(b, 32), kAviFallbackPeriodUs);
    EXPECT_EQ(U32(b, 128), kAviFallbackPeriodUs);
    EXPECT_EQ(DecodedFrameCount(path), 2);
}

TEST(AviWriter, RecordingsAreReadByFfprobeAndFfmpeg) {
    struct Case {
        int frames;
        int width;
        int height;
        std::uint32_t periodUs;
        const char* duration;
    };
    // The duration is frames times period: 12 x 40000 us is 0.48 s. The single frame and the odd
    // size 33 x 17 are the edge cases.
    const Case cases[] = {
        {12, 320, 240, 40000, "0.480000"},
        {1, 33, 17, 100000, "0.100000"},
        {30, 64, 48, 200000, "6.000000"},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        const auto path = tmp.path() / ("rec" + std::to_string(c.frames) + ".avi");
        std::vector<platform::SystemTime> times;
        for (int i = 0; i < c.frames; ++i)
            times.push_back(Time(2024, 6, 1, 12, 0, i / 10, (i % 10) * 100));
        test::WriteRecording(path, times, c.width, c.height, c.periodUs);
        auto p = Probe(path);
        EXPECT_EQ(p["codec_name"], "mjpeg") << path;
        EXPECT_EQ(p["width"], std::to_string(c.width));
        EXPECT_EQ(p["height"], std::to_string(c.height));
        EXPECT_EQ(p["nb_frames"], std::to_string(c.frames));
        EXPECT_EQ(p["nb_read_frames"], std::to_string(c.frames));
        EXPECT_EQ(p["duration"], c.duration);
        EXPECT_EQ(DecodedFrameCount(path), c.frames);
    }
}

TEST(AviWriter, UnclosedFileIsPlayableUpToTheLastHeaderUpdate) {
    TempDir tmp;
    const auto path = tmp.path() / "crash.avi";
    {
        RawFile file;
        ASSERT_TRUE(file.open(path, RawFile::Mode::CreateWrite));
        FrameIndex index;
        index.entries.push_back({1000, 30});
        ASSERT_EQ(WriteAviHeader(10, file, index, 4096, 4096), 0);
        index.clear();
        auto writeFrames = [&](int count, unsigned seed) {
            for (int i = 0; i < count; ++i) {
                const auto jpeg =
                    MakeStampedJpeg(160, 120, Time(2024, 6, 1, 12, 0, 0, 0), seed + i);
                ASSERT_EQ(WriteAviFrame(index, file, jpeg.data(), jpeg.size()), 0);
            }
        };
        writeFrames(5, 0);
        const std::int64_t before = file.position();
        ASSERT_EQ(UpdateAviHeaderInPlace(file, index, 40000, 160, 120), 0);
        // The update goes back to the header but must restore the position, or the next frame
        // would overwrite earlier data.
        EXPECT_EQ(file.position(), before);
        writeFrames(3, 10);
        // The power fails in the middle of the next chunk.
        const auto jpeg = MakeStampedJpeg(160, 120, Time(2024, 6, 1, 12, 0, 1, 0), 20);
        const std::uint8_t head[8] = {'0', '0', 'd', 'b', 0x40, 0x10, 0, 0};
        ASSERT_TRUE(file.write(head, sizeof head));
        ASSERT_TRUE(file.write(jpeg.data(), jpeg.size() / 2));
    }
    const auto b = ReadAll(path);
    EXPECT_EQ(U32(b, 48), 5u);
    EXPECT_EQ(U32(b, 64), 160u);
    const int frames = DecodedFrameCount(path);
    // The header covers five frames; whether a player goes on to the three written after the
    // update is up to the player, so the count is a range. The broken chunk must not add a ninth.
    EXPECT_GE(frames, 5);
    EXPECT_LE(frames, 8);
    auto p = Probe(path);
    EXPECT_EQ(p["codec_name"], "mjpeg");
    EXPECT_EQ(p["width"], "160");
}

// Creates `path` with a placeholder header, as the writers do, for frames to follow.
void StartAvi(const std::filesystem::path& path, RawFile& file, FrameIndex& index,
              std::uint32_t periodUs, std::int32_t width, std::int32_t height) {
    file.open(path, RawFile::Mode::CreateWrite);
    index.entries.push_back({1000, 30});
    WriteAviHeader(periodUs, file, index, width, height);
    index.clear();
}

// Runs in a child process: writes frames until the file-size limit makes a write fail
// part-way through a chunk, as a full disk does, and exits 0 when file and index agree.
[[noreturn]] void WriteUntilTheLimit(const std::filesystem::path& path) {
    // Past the limit the kernel sends SIGXFSZ, which would end the process; when it is ignored,
    // the write fails with an error instead. The limit applies to the whole process, hence the
    // child.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{20000, 20000};
    setrlimit(RLIMIT_FSIZE, &limit);
    RawFile file;
    FrameIndex index;
    StartAvi(path, file, index, 10, 16, 16);
    const std::vector<std::uint8_t> jpeg(5000, 1);
    int failures = 0;
    // Each frame takes 6144 bytes (5000 + 8 + 1136). Two end at 2048 + 12288 = 14336; the third
    // would have its payload end at 19344 and its filler at 20480, so the limit of 20000 falls
    // inside the filler. The attempts after it must fail too and leave the index at two entries.
    for (int i = 0; i < 6; ++i)
        failures += WriteAviFrame(index, file, jpeg.data(), jpeg.size()) != 0;
    const JpegData& last = index.entries.back();
    // The file must end with the last good chunk, 8192 + 8 + 5000 + 1136 = 14336, and the position
    // must be there too, so that a later frame would start on a 2048 boundary.
    const bool consistent = failures > 0 && index.entries.size() == 2 &&
                            file.length() == last.offset + 8 + last.size + index.lastFillerSize &&
                            file.position() == file.length();
    std::exit(consistent ? 0 : 1);
}

TEST(AviWriter, FailedFrameWriteLeavesFileAndIndexConsistent) {
    TempDir tmp;
    EXPECT_EXIT(WriteUntilTheLimit(tmp.path() / "full.avi"), ::testing::ExitedWithCode(0), "");
}

// Runs in a child process: three frames, then FinishAvi under a file-size limit; exits with
// what FinishAvi returned (2 for -1).
[[noreturn]] void FinishUnderTheLimit(const std::filesystem::path& path, rlim_t limit) {
    std::signal(SIGXFSZ, SIG_IGN);
    RawFile file;
    FrameIndex index;
    StartAvi(path, file, index, 100000, 48, 32);
    for (int i = 0; i < 3; ++i) {
        const auto jpeg = MakeStampedJpeg(48, 32, Time(2024, 5, 6, 7, 8, 9, 100 * i), i);
        WriteAviFrame(index, file, jpeg.data(), jpeg.size());
    }
    const rlimit fileSize{limit, limit};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    const int finished = FinishAvi(file, index, 100000, 48, 32);
    // An exit status keeps just 8 bits, so -1 is mapped to 2; 0 and 1 pass through.
    std::exit(finished < 0 ? 2 : finished);
}

// With room for the index the file is finished as usual; on a disk that fills just before the
// index, the frames keep a header that plays them, and a rescan adds the index later.
TEST(AviWriter, FinishKeepsEveryFrameWhenTheIndexDoesNotFit) {
    struct Case {
        const char* name;
        rlim_t limit;
        int result;
    };
    // Header and three small frames: 4 x 2048 bytes; the index is 8 + 3 x 16 more.
    const Case cases[] = {{"room for the index", 8192 + 56, 0}, {"no room", 8192, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const auto path = tmp.path() / "finish.avi";
        EXPECT_EXIT(FinishUnderTheLimit(path, c.limit), ::testing::ExitedWithCode(c.result), "");
        const auto b = ReadAll(path);
        // Either way the file ends exactly at the limit: 8192 + 56 with the index, 8192 without,
        // where no part of an index may stay behind.
        ASSERT_EQ(b.size(), c.limit);
        EXPECT_EQ(U32(b, 4), b.size() - 8);  // RIFF size
        EXPECT_EQ(U32(b, 48), 3u);           // total frames
        EXPECT_EQ(Probe(path)["nb_read_frames"], "3");
        EXPECT_EQ(DecodedFrameCount(path), 3);
        // The repair changes the file, so the checks on the finished state come first. CountFrames
        // gives -1 for a RIFF file without an index, as RejectsWhatItCannotRead shows, so the 3
        // below proves that the repair wrote one.
        EXPECT_EQ(RepairAviIndex(path),
                  c.result == 0 ? AviRepair::kNotNeeded : AviRepair::kRepaired);
        AVIFiler reader;
        reader.SetPath(path);
        ASSERT_TRUE(reader.Open());
        EXPECT_EQ(reader.CountFrames(), 3);
    }
}

TEST(AviReader, ReadsOurRecordingsFrameByFrame) {
    TempDir tmp;
    const auto path = tmp.path() / "read.avi";
    std::vector<platform::SystemTime> times;
    for (int i = 0; i < 4; ++i) times.push_back(Time(2024, 2, 29, 10, 0, i, 0));
    test::WriteRecording(path, times, 48, 32, 1000000);

    AVIFiler reader;
    EXPECT_EQ(reader.CountFrames(), -1);  // not open
    AviIndexEntry entry;
    EXPECT_EQ(reader.ReadIndexEntry(0, entry), -1);
    reader.SetPath(path);
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(reader.kind(), AVIFiler::RiffAvi);
    ASSERT_EQ(reader.CountFrames(), 4);
    std::vector<std::uint8_t> buffer(kMaxFrameRead);
    std::int64_t expectedOffset = 2048;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(reader.ReadIndexEntry(i, entry), 0);
        EXPECT_EQ(std::string(entry.id, 4), "00db");
        EXPECT_EQ(entry.flags, 0x10u);
        EXPECT_EQ(entry.offset, expectedOffset);
        // The next chunk starts after the 8-byte header, the picture and the filler. No rounding
        // is added, so this holds for picture sizes that are a multiple of 4.
        expectedOffset += 8 + entry.size + AviFillerSize(static_cast<std::int32_t>(entry.size));
        std::size_t got = 0;
        ASSERT_EQ(reader.ReadFrame(i, buffer, &got), 0);
        // ReadFrame returns the chunk with its 8-byte header in front and reads on beyond the
        // picture, so the picture's length comes from the index entry, not from got.
        EXPECT_GT(got, entry.size + 8);
        const auto jpeg = MakeStampedJpeg(48, 32, times[i], static_cast<unsigned>(i));
        ASSERT_EQ(entry.size, jpeg.size());
        EXPECT_EQ(0, std::memcmp(buffer.data() + 8, jpeg.data(), jpeg.size())) << i;
    }
    EXPECT_EQ(reader.ReadIndexEntry(4, entry), -2);
    EXPECT_EQ(reader.ReadIndexEntry(-1, entry), -2);
    EXPECT_EQ(reader.ReadFrame(4, buffer), -1);
    reader.Close();
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(reader.CountFrames(), -1);
}

TEST(AviReader, JpegFileReadsAsOneFrame) {
    TempDir tmp;
    const auto path = tmp.path() / "shot.jpg";
    const auto jpeg = MakeStampedJpeg(40, 30, Time(2024, 1, 2, 3, 4, 5, 6));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
    AVIFiler reader;
    reader.SetPath(path);
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(reader.kind(), AVIFiler::PlainJpeg);
    EXPECT_EQ(reader.CountFrames(), 1);
    AviIndexEntry entry;
    ASSERT_EQ(reader.ReadIndexEntry(0, entry), 0);
    // A picture starts 8 bytes after its entry's offset; -8 puts that at byte 0 of a file that has
    // no chunk header. ReadFrame supplies the missing header, so callers can skip 8 bytes for both
    // kinds of file.
    EXPECT_EQ(entry.offset, -8);
    EXPECT_EQ(entry.size, jpeg.size());
    EXPECT_EQ(reader.ReadIndexEntry(1, entry), -2);
    std::vector<std::uint8_t> buffer(kMaxFrameRead);
    std::size_t got = 0;
    ASSERT_EQ(reader.ReadFrame(0, buffer, &got), 0);
    EXPECT_EQ(got, jpeg.size() + 8);
    EXPECT_EQ(Id(buffer, 0), "00db");
    EXPECT_EQ(U32(buffer, 4), jpeg.size());
    EXPECT_EQ(0, std::memcmp(buffer.data() + 8, jpeg.data(), jpeg.size()));
}

TEST(AviReader, RejectsWhatItCannotRead) {
    TempDir tmp;
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(tmp.path() / name, std::ios::binary) << bytes;
        return tmp.path() / name;
    };
    struct Case {
        const char* what;
        std::filesystem::path path;
        bool opens;
    };
    // The explicit lengths are needed because the strings hold NUL bytes, at which a plain literal
    // would be cut off.
    const std::string riffNoIndex = std::string("RIFF\x10\0\0\0AVI JUNK\x04\0\0\0abcd", 24);
    const std::string hugeChunk = std::string("RIFF\x10\0\0\0AVI LIST\xff\xff\xff\x7f", 20);
    const Case cases[] = {
        {"missing", tmp.path() / "none.avi", false},
        {"empty", write("empty.avi", ""), false},
        {"text", write("text.avi", "hello, world"), false},
        {"RIFF but WAVE", write("wave.avi", std::string("RIFF\x10\0\0\0WAVEfmt ", 16)), false},
        {"no idx1", write("noidx.avi", riffNoIndex), true},
        {"chunk size past the end", write("huge.avi", hugeChunk), true},
    };
    // A RIFF file of type AVI opens even without a usable index; the lack shows up in CountFrames.
    // The chunk size in huge.avi, 0x7FFFFFFF, points far behind the file's 20 bytes and must end
    // the search.
    for (const Case& c : cases) {
        AVIFiler reader;
        reader.SetPath(c.path);
        EXPECT_EQ(reader.Open(), c.opens) << c.what;
        EXPECT_EQ(reader.CountFrames(), -1) << c.what;
    }
    AVIFiler directory;
    directory.SetPath(tmp.path());
    EXPECT_FALSE(directory.Open());
}

}  // namespace
}  // namespace halvue
