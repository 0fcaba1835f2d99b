#include <algorithm>
#include <cstring>
#include <limits>

#include "halvue/recording/avi_reader.h"
#include "halvue/recording/avi_writer.h"
#include "halvue/recording/jpeg.h"
#include "halvue/recording/recorded_file_list.h"

namespace halvue {
namespace {

std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// The placeholder period of a header written when the file was made: no refresh happened.
constexpr std::uint32_t kPlaceholderPeriodUs = 10;
// Bytes of a frame read for its time record and frame header.
constexpr std::size_t kFrameHead = 65536;

// Frame period as the recorder measures it: first-to-last capture time over the frame count.
std::uint32_t MeasuredPeriod(RawFile& file, const FrameIndex& index) {
    std::vector<std::uint8_t> buffer(512);
    std::int64_t times[2] = {};
    for (int k = 0; k < 2; ++k) {
        const JpegData& e = k == 0 ? index.entries.front() : index.entries.back();
        if (!file.seek(e.offset + 8))
            return 0;
        const std::int64_t got = file.read(buffer.data(), buffer.size());
        if (got <= 0)
            return 0;
        const auto record = FindTimeRecord(std::span(buffer.data(), static_cast<std::size_t>(got)));
        if (!record)
            return 0;
        times[k] = CalendarMilliseconds(record->time);
    }
    const std::int64_t span = times[1] - times[0];
    if (span <= 0)
        return 0;
    return static_cast<std::uint32_t>(span * 1000 /
                                      static_cast<std::int64_t>(index.entries.size()));
}

}  // namespace

AviRepair RepairAviIndex(const std::filesystem::path& path) {
    RawFile file;
    if (!file.open(path, RawFile::Mode::ReadWrite))
        return AviRepair::kNotRepairable;
    if (!file.lockExclusive(false))
        return AviRepair::kBusy;
    const std::int64_t length = file.length();
    std::uint8_t header[kAviHeaderSize];
    if (length < kAviHeaderSize || !file.seek(0) ||
        file.read(header, sizeof header) != static_cast<std::int64_t>(sizeof header))
        return AviRepair::kNotRepairable;
    // Only our own layout is touched; other programs' files are theirs.
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "AVI ", 4) != 0 ||
        Get32(header + 16) != 208 || std::memcmp(header + 2036, "LIST", 4) != 0 ||
        std::memcmp(header + 2044, "movi", 4) != 0)
        return AviRepair::kNotRepairable;

    FrameIndex index;
    bool indexed = false;
    {
        // Judged under the lock: a recorder may have closed the file meanwhile.
        AVIFiler reader;
        reader.SetPath(path);
        const std::int32_t frames = reader.Open() ? reader.CountFrames() : -1;
        for (std::int32_t i = 0; i < frames; ++i) {
            AviIndexEntry entry;
            if (reader.ReadIndexEntry(i, entry) != 0 || std::memcmp(entry.id, "00db", 4) != 0)
                return AviRepair::kNotRepairable;
            index.entries.push_back(
                {static_cast<std::int32_t>(entry.size), static_cast<std::int32_t>(entry.offset)});
        }
        indexed = frames > 0;
    }
    if (indexed) {
        // A repair cut short after its index was written leaves the old header; finish it.
        const std::uint64_t n = index.entries.size();
        if ((Get32(header + 44) & 0x10) != 0 && Get32(header + 48) == n &&
            std::int64_t{Get32(header + 4)} + 8 == length &&
            Get32(header + 2040) == 4 + 8 * n + FrameDataSize(index))
            return AviRepair::kNotNeeded;
        index.lastFillerSize = AviFillerSize(index.entries.back().size);
    }

    ChunkWalker walker(file);
    std::int64_t pos = kAviHeaderSize;
    while (!indexed && static_cast<std::int64_t>(index.entries.size()) < kMaxWalkChunks) {
        std::uint8_t head[10];
        if (!walker.head(pos, head, sizeof head) || std::memcmp(head, "00db", 4) != 0)
            break;
        const std::uint32_t size = Get32(head + 4);
        const std::int64_t dataEnd = pos + 8 + static_cast<std::int64_t>(size);
        // A frame cut by the crash, or bytes that are not one of our frames, end the walk.
        if (size % 4 != 0 || size < 2 || dataEnd > length || head[8] != 0xFF || head[9] != 0xD8)
            break;
        const std::int64_t next = dataEnd + AviFillerSize(static_cast<std::int32_t>(size));
        if (next > std::numeric_limits<std::int32_t>::max())
            break;
        index.entries.push_back({static_cast<std::int32_t>(size), static_cast<std::int32_t>(pos)});
        index.lastFillerSize = AviFillerSize(static_cast<std::int32_t>(size));
        pos = next;
    }
    if (index.entries.empty())
        return AviRepair::kNotRepairable;

    // Frame size and period: the last refreshed header has them unless none was written.
    std::uint32_t period = Get32(header + 32);
    std::int32_t width = static_cast<std::int32_t>(Get32(header + 64));
    std::int32_t height = static_cast<std::int32_t>(Get32(header + 68));
    {
        const JpegData& last = index.entries.back();
        std::vector<std::uint8_t> jpeg(
            std::min<std::size_t>(static_cast<std::size_t>(last.size), kFrameHead));
        if (file.seek(last.offset + 8)) {
            const std::int64_t got = file.read(jpeg.data(), jpeg.size());
            if (got > 0) {
                if (auto size = FindBaselineFrameHeader(
                        std::span(jpeg.data(), static_cast<std::size_t>(got)))) {
                    width = size->width;
                    height = size->height;
                }
            }
        }
    }
    if (period == kPlaceholderPeriodUs || period == 0)
        period = MeasuredPeriod(file, index);

    // The filler after the last frame and the index go where a cut chunk may lie; the frames
    // and the header stay as they were until the index is on the device.
    const JpegData& last = index.entries.back();
    const std::int64_t fillerAt = std::int64_t{last.offset} + 8 + last.size;
    std::vector<std::uint8_t> filler(static_cast<std::size_t>(index.lastFillerSize), 0);
    std::memcpy(filler.data(), "JUNK", 4);
    const std::uint32_t fillerData = static_cast<std::uint32_t>(index.lastFillerSize - 8);
    for (int k = 0; k < 4; ++k) filler[4 + k] = static_cast<std::uint8_t>(fillerData >> (8 * k));
    const std::int64_t indexAt = fillerAt + index.lastFillerSize;
    const std::int64_t end = indexAt + 8 + 16 * static_cast<std::int64_t>(index.entries.size());
    if (!indexed && (!file.writeAt(fillerAt, filler.data(), filler.size()) || !file.seek(indexAt) ||
                     WriteAviIndex(index, file) != 0 || !file.truncate(end) || !file.syncData()))
        return AviRepair::kNotRepairable;
    if (indexed && end != length)
        return AviRepair::kNotRepairable;
    if (!file.seek(0) || WriteAviHeader(period, file, index, width, height) != 0 ||
        !file.syncData())
        return AviRepair::kNotRepairable;
    return file.close() ? AviRepair::kRepaired : AviRepair::kNotRepairable;
}

}  // namespace halvue
