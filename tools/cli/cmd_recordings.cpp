// halvue-cli recordings: builds the recorded-file list as the main window does at start-up
// (repairing AVI recordings and finishing camera-stream segments cut short by a crash) and
// prints every recording with its camera, kind, times and bytes, then the spans each camera's
// recordings cover with the gaps between them, and the quota.
#include <cstdio>
#include <ctime>
#include <iostream>
#include <system_error>

#include "cli_support.h"
#include "halvue/config.h"
#include "halvue/platform/paths.h"
#include "halvue/platform/text.h"
#include "halvue/recording.h"

namespace halvue::cli {
namespace {

// The braces around each field allow only a widening conversion, so the arguments really are the
// unsigned ints that %u reads. The result is 23 characters for a four-digit year, such as
// "2024-03-05 07:08:09.004", which is the width printText gives its time columns.
std::string formatTime(const platform::SystemTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned{t.year},
                  unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                  unsigned{t.second}, unsigned{t.milliseconds});
    return text;
}

// Rounds towards minus infinity, for a positive b; plain division would round a negative a towards
// zero. floorDiv(-1, 1000000) is (-1 - 1000000 + 1) / 1000000 = -1, so the remainder left to the
// callers is 999999 and not -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : (a - b + 1) / b;
}

// Local wall time of a UTC instant, as the file names and the export's --from show it.
std::string localText(std::int64_t us) {
    const std::int64_t seconds = floorDiv(us, 1'000'000);
    // The floor above keeps the remainder within 0 to 999999, so this is 0 to 999 and fits the
    // 16-bit field. Microseconds below a full millisecond are dropped, not rounded.
    const auto ms = static_cast<std::uint16_t>((us - seconds * 1'000'000) / 1000);
    return formatTime(platform::localFromSeconds(seconds, ms));
}

std::string utcText(std::int64_t us) {
    const std::int64_t seconds = floorDiv(us, 1'000'000);
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // The result goes into the local tm instead of a shared static buffer, as gmtime would use.
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections in the format call.
    gmtime_r(&t, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>((us - seconds * 1'000'000) / 1000));
    return text;
}

// Picks the unit by size: 3,725,900,000 us is 3725 whole seconds and gives "1h02m05s", 65 seconds
// give "1m05s", and 2,500,000 us give "2.5s". Fractions of a second survive only below one minute.
std::string durationText(std::int64_t us) {
    const std::int64_t s = us / 1'000'000;
    char text[64];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lldh%02lldm%02llds", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    else if (s >= 60)
        std::snprintf(text, sizeof text, "%lldm%02llds", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    else
        std::snprintf(text, sizeof text, "%.1fs", static_cast<double>(us) / 1e6);
    return text;
}

// Slot 0 means that no camera is known for the recording, and prints as a dash; slot 7 prints as
// "cam07".
std::string cameraText(int camera) {
    if (camera == 0)
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "cam%02d", camera);
    return text;
}

// Takes files and ranges separately from the list because run may have cut them down to one
// camera. The files are expected newest first, as the loop walks them backwards.
void printText(const std::string& directory, const RecordedFileList& list,
               const std::vector<AVIFileElement>& files, const std::vector<CameraRanges>& ranges) {
    std::printf("Recordings in %s\n", directory.c_str());
    if (files.empty())
        std::printf("  none\n");
    else
        std::printf("%-6s %-8s %-23s  %-23s  %12s  %s\n", "CAMERA", "KIND", "FIRST", "LAST",
                    "BYTES", "FILE");
    // Oldest first reads like a time line.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        // The field widths repeat those of the heading above, so change both together. The strings
        // made by cameraText and localText are temporaries that live until printf returns, which
        // is what keeps their c_str() pointers valid here.
        std::printf("%-6s %-8s %-23s  %-23s  %12lld  %s%s\n", cameraText(it->camera).c_str(),
                    RecordingKindName(it->kind), localText(it->firstUs).c_str(),
                    localText(it->lastUs).c_str(), static_cast<long long>(it->size),
                    it->path.c_str(), it->inProgress ? "  (being recorded)" : "");
    }
    for (const CameraRanges& r : ranges) {
        std::printf("\nCamera %s: %d file(s), %lld bytes\n", cameraText(r.camera).c_str(), r.files,
                    static_cast<long long>(r.bytes));
        for (std::size_t k = 0; k < r.ranges.size(); ++k) {
            const TimeRange& span = r.ranges[k];
            std::printf("  recorded %s .. %s  (%s)\n", localText(span.fromUs).c_str(),
                        localText(span.toUs).c_str(),
                        durationText(span.toUs - span.fromUs).c_str());
            // Gap k is printed after span k, so three spans with two gaps come out as span, gap,
            // span, gap, span. The check stops the last span from reading past the end of gaps.
            if (k < r.gaps.size()) {
                const TimeRange& gap = r.gaps[k];
                std::printf("  gap      %s .. %s  (%s)\n", localText(gap.fromUs).c_str(),
                            localText(gap.toUs).c_str(),
                            durationText(gap.toUs - gap.fromUs).c_str());
            }
        }
    }
    // These figures come from the whole list, so --camera does not reduce them: the quota is
    // shared by all cameras.
    std::printf("\nTotal %lld bytes of %lld allowed, room %lld bytes\n",
                static_cast<long long>(list.totalBytes()),
                static_cast<long long>(list.maximumBytes()), static_cast<long long>(list.Room()));
}

// Adds one named array to the object that is open in j, so it must be called between that object's
// beginObject and endObject. An empty vector still writes the key, with an empty array.
void spansJson(Json& j, const char* name, const std::vector<TimeRange>& spans) {
    j.key(name).beginArray();
    for (const TimeRange& s : spans) {
        j.beginObject();
        j.key("from").value(localText(s.fromUs));
        j.key("to").value(localText(s.toUs));
        // Local time repeats an hour when clocks are set back, so the UTC pair is the one that
        // orders spans without doubt.
        j.key("fromUtc").value(utcText(s.fromUs));
        j.key("toUtc").value(utcText(s.toUs));
        j.key("seconds").value(static_cast<double>(s.toUs - s.fromUs) / 1e6);
        j.endObject();
    }
    j.endArray();
}

void printJson(const std::string& directory, const RecordedFileList& list,
               const std::vector<AVIFileElement>& files, const std::vector<CameraRanges>& ranges) {
    Json j;
    j.beginObject();
    j.key("directory").value(directory);
    j.key("files").beginArray();
    // Files keep the order of the vector here, which is the reverse of the order in the text
    // table.
    for (const AVIFileElement& e : files) {
        j.beginObject();
        j.key("path").value(e.path.string());
        j.key("bytes").value(static_cast<long long>(e.size));
        j.key("frames").value(e.frameCount);
        j.key("width").value(e.width);
        j.key("height").value(e.height);
        // The two frame times are formatted straight from the stored calendar fields and carry no
        // zone mark, while firstUtc and lastUtc are computed from the microsecond values and end
        // in Z.
        j.key("firstFrameTime").value(formatTime(e.firstFrameTime));
        j.key("lastFrameTime").value(formatTime(e.lastFrameTime));
        j.key("camera").value(e.camera);
        j.key("kind").value(RecordingKindName(e.kind));
        j.key("firstUtc").value(utcText(e.firstUs));
        j.key("lastUtc").value(utcText(e.lastUs));
        j.key("inProgress").value(e.inProgress);
        j.endObject();
    }
    j.endArray();
    j.key("cameras").beginArray();
    for (const CameraRanges& r : ranges) {
        j.beginObject();
        j.key("camera").value(r.camera);
        j.key("files").value(r.files);
        j.key("bytes").value(static_cast<long long>(r.bytes));
        spansJson(j, "ranges", r.ranges);
        spansJson(j, "gaps", r.gaps);
        j.endObject();
    }
    j.endArray();
    j.key("totalBytes").value(static_cast<long long>(list.totalBytes()));
    j.key("maximumBytes").value(static_cast<long long>(list.maximumBytes()));
    j.key("roomBytes").value(static_cast<long long>(list.Room()));
    j.endObject();
    // The object is built completely in memory and written in one go, so nothing reaches standard
    // output until it is complete.
    std::cout << j.str() << std::endl;
}

// The same table serves the parser, the unknown-option check and the help. A null value name marks
// a plain flag: --json is asked for with has(), the others with value().
constexpr OptionInfo kOptions[] = {
    kConfigOption,
    {"--camera", "N", "only the recordings of camera slot N, 1 to 32"},
    {"--json", nullptr, "print one JSON object instead of the table"},
};

int run(int argc, char** argv) {
    Args args(argc, argv, kOptions);
    if (!args.error().empty())
        return fail("recordings: " + args.error());
    if (auto bad = args.unknownOptions(kOptions); !bad.empty())
        return fail("recordings: unknown option " + bad.front());
    if (!args.positional().empty())
        return fail("recordings: unexpected argument '" + args.positional().front() + "'");
    // 0 stands for no filter. The option cannot produce it, since its range starts at 1.
    int camera = 0;
    if (const auto text = args.value("--camera")) {
        const auto n = parseInteger(*text);
        if (!n || *n < 1 || *n > 32)
            return fail("recordings: --camera N must be 1 to 32");
        camera = static_cast<int>(*n);
    }
    const auto given = args.value("--config");
    const std::filesystem::path file =
        given ? std::filesystem::path(*given) : platform::ConfigFilePath();
    std::error_code ec;
    // Only a file named by --config has to exist; a missing default file is accepted. Passing ec
    // makes a failed lookup return false instead of throwing.
    if (given && !std::filesystem::is_regular_file(file, ec))
        return fail("recordings: " + file.string() + ": no such configuration file");
    // Without a file the window starts from the defaults, and so does this.
    Configuration config;
    config.load(file);

    const UsableDirectory usable = UsableMovieDirectory(config.path);
    TakeReplacedDirectoryNotice(usable);
    const std::string directory = usable.path.string();
    RecordedFileList list;
    // Gives the list its quota and directory, so it has to come before Files, Ranges and the
    // totals are read.
    list.SetMaximumAndRescan(config.path.maxSizeGB, directory);

    // These are copies: the filter below erases from them and leaves the list, and with it the
    // totals, untouched.
    std::vector<AVIFileElement> files = list.Files();
    std::vector<CameraRanges> ranges = list.Ranges();
    if (camera != 0) {
        std::erase_if(files, [&](const AVIFileElement& e) { return e.camera != camera; });
        std::erase_if(ranges, [&](const CameraRanges& r) { return r.camera != camera; });
    }
    if (args.has("--json"))
        printJson(directory, list, files, ranges);
    else
        printText(directory, list, files, ranges);
    return 0;
}

// Constructed during static initialisation, which is how run becomes reachable without being named
// elsewhere. kOptions is constexpr and therefore ready before this constructor uses it.
const CommandRegistrar registrar(
    {
        "recordings",
        "recordings [--config FILE] [--camera N] [--json]",
        run,
    },
    {"Lists the recordings in the movie folder (dewarped AVI files and camera-stream segments) "
     "with their times and sizes, and what each camera's recordings cover, with the gaps.",
     kOptions});

}  // namespace
}  // namespace halvue::cli
