// The rendering facts and start time a recording carries in its format-level tags.
#include <cstdio>
#include <ctime>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "halvue/playback.h"
#include "segment_reader.h"

namespace halvue {

namespace {

// Returns a copy, so the text stays valid after the input is closed; an absent tag gives an empty
// string.
std::string Tag(const AVFormatContext* input, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(input->metadata, key, nullptr, 0);
    return entry != nullptr && entry->value != nullptr ? std::string(entry->value) : std::string();
}

bool WholeNumber(const std::string& text, int low, int high, int& out) {
    int value = 0;
    char tail = 0;
    // The extra %c catches trailing text: "12" converts one item and passes, "12x" converts two
    // and fails. On failure `out` keeps its value, so the caller's default stands.
    if (std::sscanf(text.c_str(), "%d%c", &value, &tail) != 1 || value < low || value > high)
        return false;
    out = value;
    return true;
}

}  // namespace

int64_t ParseUtcMicroseconds(const std::string& text) {
    // YYYY-MM-DDTHH:MM:SS[.fraction][Z]
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int used = 0;
    // %n stores how many characters were read and does not count towards the six conversions; the
    // fraction is looked for from there.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                    &second, &used) != 6)
        return 0;
    // Second 60 admits a leap second, which timegm carries into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return 0;
    int64_t fractionUs = 0;
    size_t at = static_cast<size_t>(used);
    if (at < text.size() && text[at] == '.') {
        // The first digit is worth 100,000 us: ".25" gives 200,000 + 50,000. After six digits the
        // scale is 0, so further digits add nothing.
        int64_t scale = 100000;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            fractionUs += (text[at] - '0') * scale;
            scale /= 10;
        }
    }
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the fields as UTC, whereas mktime would apply the machine's time zone.
    const time_t seconds = timegm(&parts);
    return static_cast<int64_t>(seconds) * 1000000 + fractionUs;
}

void ParseRecordingTags(const std::function<std::string(const char*)>& tag, RecordingTags& tags) {
    // Clearing first matters because the number tags below leave their field alone when missing or
    // out of range.
    tags = {};
    tags.title = tag("title");
    WholeNumber(tag("HALVUE_CAMERA"), 1, 32, tags.camera);
    WholeNumber(tag("HALVUE_LENS"), 0, 1000, tags.lens);
    WholeNumber(tag("HALVUE_MOUNT"), 0, 255, tags.mount);
    float cx = 0, cy = 0, r = 0;
    int w = 0, h = 0;
    char tail = 0;
    const std::string circle = tag("HALVUE_CIRCLE");
    const std::string size = tag("HALVUE_CIRCLE_SIZE");
    // The circle is taken only when both tags parse completely, since its coordinates come with
    // the picture size they are stored beside.
    if (std::sscanf(circle.c_str(), "%f,%f,%f%c", &cx, &cy, &r, &tail) == 3 &&
        std::sscanf(size.c_str(), "%dx%d%c", &w, &h, &tail) == 2 && r > 0 && w > 0 && h > 0 &&
        w <= 16384 && h <= 16384) {
        tags.hasCircle = true;
        tags.cx = cx;
        tags.cy = cy;
        tags.r = r;
        tags.circleWidth = w;
        tags.circleHeight = h;
    }
    tags.startUs = ParseUtcMicroseconds(tag("HALVUE_START"));
    // Set before the fallback: a time from creation_time fills startUs but leaves `tagged` false,
    // and SegmentReader::open() then places the file by its entry instead.
    tags.tagged = tags.startUs != 0;
    if (tags.startUs == 0)
        tags.startUs = ParseUtcMicroseconds(tag("creation_time"));
}

bool ReadRecordingTags(const std::filesystem::path& path, RecordingTags& tags) {
    AVFormatContext* input = nullptr;
    // On failure libavformat frees the context itself, so there is nothing to close here.
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return false;
    ParseRecordingTags([&](const char* key) { return Tag(input, key); }, tags);
    avformat_close_input(&input);
    return true;
}

}  // namespace halvue
