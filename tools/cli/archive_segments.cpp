#include "archive_segments.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <system_error>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "halvue/platform/text.h"

namespace halvue::cli {

namespace fs = std::filesystem;

fs::path CameraFolder(const PathSettings& path, int slot) {
    char name[16];
    std::snprintf(name, sizeof name, "cam%02d", slot);
    return fs::path(platform::FieldToUtf8(path.movieDirectory)) / name;
}

std::optional<int64_t> ParseUtcTag(std::string_view text) {
    // Exactly the shape the recorder writes; anything else is not ours.
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.' || text[23] != 'Z')
        return std::nullopt;
    auto number = [&](size_t at, size_t digits, int& out) {
        out = 0;
        for (size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second, ms;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour) ||
        !number(14, 2, minute) || !number(17, 2, second) || !number(20, 3, ms))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    const time_t seconds = timegm(&t);
    if (t.tm_mday != day)  // 31 April and the like
        return std::nullopt;
    return static_cast<int64_t>(seconds) * 1000 + ms;
}

namespace {

std::optional<ArchiveSegment> readSegment(const fs::path& file) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) < 0)
        return std::nullopt;
    std::optional<ArchiveSegment> found;
    const AVDictionaryEntry* kind = av_dict_get(input->metadata, "HALVUE_KIND", nullptr, 0);
    const AVDictionaryEntry* start = av_dict_get(input->metadata, "HALVUE_START", nullptr, 0);
    if (kind != nullptr && std::string_view(kind->value) == "stream" && start != nullptr) {
        if (auto startMs = ParseUtcTag(start->value)) {
            ArchiveSegment s;
            s.path = file;
            s.startMs = *startMs;
            s.endMs = input->duration > 0 ? *startMs + input->duration / 1000
                                          : std::numeric_limits<int64_t>::max();
            found = s;
        }
    }
    avformat_close_input(&input);
    return found;
}

}  // namespace

std::vector<ArchiveSegment> ListSegments(const fs::path& folder) {
    std::vector<ArchiveSegment> segments;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() != ".mkv" || !it->is_regular_file(ec))
            continue;
        if (auto s = readSegment(p))
            segments.push_back(*s);
    }
    std::sort(segments.begin(), segments.end(),
              [](const ArchiveSegment& a, const ArchiveSegment& b) {
                  return a.startMs != b.startMs ? a.startMs < b.startMs : a.path < b.path;
              });
    for (size_t i = 0; i + 1 < segments.size(); ++i)
        segments[i].endMs = std::min(segments[i].endMs, segments[i + 1].startMs);
    return segments;
}

}  // namespace halvue::cli
