/*
 * Writes MJPG video as an AVI file: a fixed-size header, frame chunks each followed by a JUNK
 * filler, and an idx1 index at the end. WriteAviHeader comes first, WriteAviFrame appends frames,
 * UpdateAviHeaderInPlace may refresh the header in between, and FinishAvi adds the index and the
 * final header. FrameIndex ties these together: header sizes, the next frame's offset and the idx1
 * entries are all derived from it, so it must match the frames in the file.
 */
#include "halvue/recording/avi_writer.h"

#include <array>
#include <cstring>
#include <limits>

namespace halvue {
namespace {

constexpr std::uint32_t kHasIndex = 0x10;
// Same value as kHasIndex but another field: this one marks an idx1 entry, the other goes into the
// main header's flags.
constexpr std::uint32_t kKeyFrame = 0x10;
constexpr std::int64_t kRiffLimit = std::int64_t{1} << 31;

// Source for padding and filler. The largest filler payload is 2056 - 8 = 2048 bytes, so one piece
// is enough for it.
const std::array<std::uint8_t, 2048> kZeros{};

// Puts little-endian values at absolute header offsets. It does not check the offsets, and it only
// refers to the array, which must outlive it.
class HeaderBuilder {
public:
    explicit HeaderBuilder(std::array<std::uint8_t, kAviHeaderSize>& out) : out_(out) {}

    void put32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void put16(std::size_t at, std::uint16_t v) {
        out_[at] = static_cast<std::uint8_t>(v);
        out_[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    void fourcc(std::size_t at, const char (&id)[5]) { std::memcpy(&out_[at], id, 4); }

private:
    std::array<std::uint8_t, kAviHeaderSize>& out_;
};

struct HeaderValues {
    std::uint32_t riffSize;
    std::uint32_t flags;
    std::uint32_t periodUs;
    std::uint32_t frames;
    // Padded frames plus whole fillers, without the 8-byte heads of the frame chunks.
    std::uint64_t dataSize;
    std::int32_t width;
    std::int32_t height;
};

// `frames` and `periodUs` are divisors here and must not be 0; HeaderFor sees to both. The array
// starts zeroed, so reserved ranges need no writes.
std::array<std::uint8_t, kAviHeaderSize> BuildHeader(const HeaderValues& v) {
    std::array<std::uint8_t, kAviHeaderSize> h{};
    HeaderBuilder b(h);
    // Average frame size times frames per second: 400000 bytes in 4 frames at 40000 us give 100000
    // * 1000000 / 40000 = 2500000.
    const std::uint64_t n = v.frames;
    const std::uint32_t maxBytesPerSec =
        static_cast<std::uint32_t>((v.dataSize / n) * 1000000ULL / v.periodUs);

    b.fourcc(0, "RIFF");
    b.put32(4, v.riffSize);
    b.fourcc(8, "AVI ");
    b.fourcc(12, "LIST");
    // Covers bytes 20 to 227, up to the JUNK chunk at 228. RepairAviIndex checks this value to
    // recognise the layout, so the two must change together.
    b.put32(16, 208);
    b.fourcc(20, "hdrl");
    b.fourcc(24, "avih");
    b.put32(28, 56);
    b.put32(32, v.periodUs);
    b.put32(36, maxBytesPerSec);
    b.put32(40, 0);
    b.put32(44, v.flags);
    b.put32(48, v.frames);
    b.put32(52, 0);
    b.put32(56, 1);
    b.put32(60, 0);
    b.put32(64, static_cast<std::uint32_t>(v.width));
    b.put32(68, static_cast<std::uint32_t>(v.height));
    // 72..87 reserved, zero
    b.fourcc(88, "LIST");
    b.put32(92, 132);
    b.fourcc(96, "strl");
    b.fourcc(100, "strh");
    b.put32(104, 48);
    b.fourcc(108, "vids");
    b.fourcc(112, "MJPG");
    b.put32(116, 0);
    b.put16(120, 0);
    b.put16(122, 0);
    b.put32(124, 0);
    // Scale and rate: 1000000 / period is the frame rate, so 40000 us play at 25 frames per
    // second.
    b.put32(128, v.periodUs);
    b.put32(132, 1000000);
    b.put32(136, 0);
    b.put32(140, v.frames);
    b.put32(144, 0);
    b.put32(148, 0);
    b.put32(152, 0);
    b.fourcc(156, "strf");
    b.put32(160, 40);
    b.put32(164, 40);
    b.put32(168, static_cast<std::uint32_t>(v.width));
    b.put32(172, static_cast<std::uint32_t>(v.height));
    b.put16(176, 1);
    b.put16(178, 24);
    b.fourcc(180, "MJPG");
    b.put32(184, static_cast<std::uint32_t>(v.width) * static_cast<std::uint32_t>(v.height) * 3U);
    // 188..203 zero
    b.fourcc(204, "LIST");
    b.put32(208, 16);
    b.fourcc(212, "odml");
    b.fourcc(216, "dmlh");
    b.put32(220, 4);
    b.put32(224, v.frames);
    b.fourcc(228, "JUNK");
    // Fills the header up to the movi list: 236 + 1800 = 2036.
    b.put32(232, 1800);
    // 236..2035 zero
    b.fourcc(2036, "LIST");
    // The list type takes 4 bytes and each frame chunk has an 8-byte head that dataSize leaves
    // out.
    b.put32(2040, static_cast<std::uint32_t>(4 + 8 * n + v.dataSize));
    b.fourcc(2044, "movi");
    return h;
}

// Fills `v` for the frames in `index`; -3 when there are none or the file would reach 2 GiB.
int HeaderFor(const FrameIndex& index, std::uint32_t periodUs, std::int32_t width,
              std::int32_t height, bool withIndex, HeaderValues& v) {
    const std::uint64_t n = index.entries.size();
    if (n == 0)
        return -3;
    // The RIFF size excludes its own first 8 bytes. With an index, the 8-byte idx1 head makes up
    // for them, and each frame costs 24 bytes: 8 for its chunk head and 16 for its index entry.
    const std::uint64_t d = FrameDataSize(index);
    // Without idx1 yet, the file ends after the last filler.
    const std::uint64_t riff =
        withIndex ? kAviHeaderSize + d + 24 * n : kAviHeaderSize - 8 + d + 8 * n;
    if (riff >= static_cast<std::uint64_t>(kRiffLimit))
        return -3;
    v.riffSize = static_cast<std::uint32_t>(riff);
    v.flags = withIndex ? kHasIndex : 0;
    v.periodUs = periodUs == 0 ? kAviFallbackPeriodUs : periodUs;
    v.frames = static_cast<std::uint32_t>(n);
    v.dataSize = d;
    v.width = width;
    v.height = height;
    return 0;
}

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Size of the whole JUNK chunk, head included, that brings the next frame to a multiple of 2048. A
// frame of 1001 bytes is padded to 1004; with its head that is 1012, so the filler is 1036.
std::int32_t AviFillerSize(std::int32_t size) {
    const std::int64_t s = (static_cast<std::int64_t>(size) + 3) & ~std::int64_t{3};
    std::int64_t f = 2048 - ((s + 8) % 2048);
    // Too little room for the 8-byte head and some data takes another 2048: a padded size of 2032
    // leaves 8, so the filler becomes 2056.
    if (f < 9)
        f += 2048;
    return static_cast<std::int32_t>(f);
}

// Callers add 8 per frame for the chunk heads. A 1001-byte frame counts as 1004 + 1036 = 2040.
std::uint64_t FrameDataSize(const FrameIndex& index) {
    std::uint64_t d = 0;
    for (const JpegData& e : index.entries) {
        const std::uint64_t s =
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(e.size)) + 3) & ~3ULL;
        d += s + static_cast<std::uint64_t>(AviFillerSize(e.size));
    }
    return d;
}

// Writes at the current file position, so the file must stand at 0. The sizes assume a finished
// file with its index.
int WriteAviHeader(std::uint32_t periodUs, RawFile& file, const FrameIndex& index,
                   std::int32_t width, std::int32_t height) {
    HeaderValues v{};
    if (int r = HeaderFor(index, periodUs, width, height, true, v); r != 0)
        return r;
    const auto header = BuildHeader(v);
    return file.write(header.data(), header.size()) ? 0 : -1;
}

// Appends at the current file position, while the recorded offset is computed from the index; the
// two agree only if the header was written first and nothing else moved the position. On failure
// the index is left unchanged.
int WriteAviFrame(FrameIndex& index, RawFile& file, const std::uint8_t* jpeg, std::size_t length) {
    if (jpeg == nullptr && length > 0)
        return -1;
    // The chunk and the index carry this padded size, not `length`; RepairAviIndex ends its walk
    // at a size that is not a multiple of 4.
    const std::uint64_t s = (static_cast<std::uint64_t>(length) + 3) & ~3ULL;
    if (s > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return -1;
    std::int64_t offset = kAviHeaderSize;
    if (!index.entries.empty()) {
        const JpegData& last = index.entries.back();
        offset = std::int64_t{last.offset} + last.size + 8 + index.lastFillerSize;
    }
    const std::int32_t filler = AviFillerSize(static_cast<std::int32_t>(s));
    // The index holds 32-bit offsets; a chunk past that range could never be found again.
    if (offset + 8 + static_cast<std::int64_t>(s) + filler >
        std::numeric_limits<std::int32_t>::max())
        return -1;

    const std::int64_t start = file.position();
    if (start < 0)
        return -1;
    std::uint8_t head[8] = {'0', '0', 'd', 'b'};
    Put32(head + 4, static_cast<std::uint32_t>(s));
    bool ok = file.write(head, sizeof head) && file.write(jpeg, length) &&
              file.write(kZeros.data(), static_cast<std::size_t>(s - length));
    std::uint8_t junk[8] = {'J', 'U', 'N', 'K'};
    Put32(junk + 4, static_cast<std::uint32_t>(filler - 8));
    ok = ok && file.write(junk, sizeof junk);
    for (std::int32_t left = filler - 8; ok && left > 0;) {
        const std::size_t piece =
            std::min<std::size_t>(static_cast<std::size_t>(left), kZeros.size());
        ok = file.write(kZeros.data(), piece);
        left -= static_cast<std::int32_t>(piece);
    }
    if (!ok) {
        // Leave no half chunk behind: the next frame goes where this one began.
        file.truncate(start);
        file.seek(start);
        return -1;
    }
    index.entries.push_back({static_cast<std::int32_t>(s), static_cast<std::int32_t>(offset)});
    index.lastFillerSize = filler;
    return 0;
}

// Must be called with the file positioned behind the last filler. Three frames make 8 + 16 * 3 =
// 56 bytes, built in memory and written in one call.
int WriteAviIndex(const FrameIndex& index, RawFile& file) {
    const std::size_t n = index.entries.size();
    if (n == 0 || n > (std::numeric_limits<std::uint32_t>::max() - 8) / 16)
        return -1;
    std::vector<std::uint8_t> out(8 + 16 * n);
    std::memcpy(out.data(), "idx1", 4);
    Put32(out.data() + 4, static_cast<std::uint32_t>(16 * n));
    std::uint8_t* p = out.data() + 8;
    for (const JpegData& e : index.entries) {
        std::memcpy(p, "00db", 4);
        Put32(p + 4, kKeyFrame);
        Put32(p + 8, static_cast<std::uint32_t>(e.offset));
        Put32(p + 12, static_cast<std::uint32_t>(e.size));
        p += 16;
    }
    return file.write(out.data(), out.size()) ? 0 : -1;
}

int UpdateAviHeaderInPlace(RawFile& file, const FrameIndex& index, std::uint32_t periodUs,
                           std::int32_t width, std::int32_t height) {
    HeaderValues v{};
    if (int r = HeaderFor(index, periodUs, width, height, false, v); r != 0)
        return r;
    // Frame data goes to the device before the header that counts it, so a crash does not leave a
    // header announcing frames that were never stored.
    if (!file.syncData())
        return -1;
    const auto header = BuildHeader(v);
    // Frames are appended at the current position afterwards, so this write must not move it.
    return file.writeAt(0, header.data(), header.size()) ? 0 : -1;
}

// Returns 0 for a file with its index, 1 for one closed without it, and -1 on failure. The index
// is written before the header that announces it.
int FinishAvi(RawFile& file, const FrameIndex& index, std::uint32_t periodUs, std::int32_t width,
              std::int32_t height) {
    const std::int64_t indexAt = file.position();
    if (indexAt < 0)
        return -1;
    if (WriteAviIndex(index, file) == 0 && file.seek(0) &&
        WriteAviHeader(periodUs, file, index, width, height) == 0)
        return 0;
    // Cuts off whatever was written of the index, then rewrites the header without the index flag,
    // since the final header may be partly in place.
    if (!file.truncate(indexAt))
        return -1;
    return UpdateAviHeaderInPlace(file, index, periodUs, width, height) == 0 ? 1 : -1;
}

}  // namespace halvue
