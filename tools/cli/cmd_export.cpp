// halvue-cli export: writes a time range of one camera's archive, across its segments, either
// as the camera sent it (stream copy into any container ffmpeg writes) or dewarped through the
// dewarp-video path. The export itself is the archive export library's.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "cli_panel.h"
#include "cli_progress.h"
#include "halvue/app/view_mode.h"
#include "halvue/archive.h"
#include "halvue/export.h"

namespace halvue::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Turns the command line into one ExportRequest, lets ExportArchive do the work and reports the
// outcome as a JSON line. run settles the output name, the camera, the time range and, unless
// copying, the view, in that order, and each step returns at its first error. ParseView fills the
// view and ApplyPreset then changes the parts not given on the command line. During the export,
// control flows back through two callbacks, one for progress and one that asks whether to stop.
// Errors in the request end through fail, errors of the job through failJob.
const std::string kCommand = "export";

// A failure of the job itself (as opposed to the command line): exit status 1.
int failJob(const std::string& message) {
    std::cerr << "halvue-cli: " << kCommand << ": " << message << "\n";
    return 1;
}

// "YYYY-MM-DD HH:MM:SS", local wall time, as milliseconds since 1970 UTC.
std::optional<int64_t> ParseLocalTime(const std::string& text) {
    if (text.size() != 19)
        return std::nullopt;
    // The digits are checked by hand because sscanf skips blanks and takes signs before a number:
    // "2024-01-01 12:00: 5" also has 19 characters and would pass as 5 seconds.
    for (size_t i = 0; i < text.size(); ++i) {
        const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
        if (!separator && (text[i] < '0' || text[i] > '9'))
            return std::nullopt;
    }
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char tail = 0;
    // The count must be exactly 6: fewer means a wrong separator, and a seventh item would be text
    // left over after the seconds.
    if (std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &year, &month, &day, &hour, &minute,
                    &second, &tail) != 6)
        return std::nullopt;
    platform::SystemTime t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint16_t>(month);
    t.day = static_cast<uint16_t>(day);
    t.hour = static_cast<uint16_t>(hour);
    t.minute = static_cast<uint16_t>(minute);
    t.second = static_cast<uint16_t>(second);
    // The digit check lets month 13 through, so the date itself still has to be tested.
    if (year < 1970 || !platform::isValid(t))
        return std::nullopt;
    return platform::localToSeconds(t) * 1000;
}

// --preset N: panel 1's entry of that preset gives the mode, mirror and view; --mode and --view
// given as well win.
std::string ApplyPreset(const Args& args, const CameraChoice& camera, ViewChoice& view,
                        int& mirror) {
    const auto text = args.value("--preset");
    if (!text)
        return {};
    const auto number = parseInteger(*text);
    if (!number || *number < 1 || *number > kPresetCount)
        return kCommand + ": --preset must be from 1 to " + std::to_string(kPresetCount);
    // Presets count from 1 on the command line and from 0 in the array, so --preset 3 reads
    // presets[2][0]; the second index picks the first panel. The range check above keeps the index
    // within bounds.
    const PresetEntry& entry = camera.config.presets[static_cast<size_t>(*number - 1)][0];
    if (entry.set != 1)
        return kCommand + ": preset " + *text + " is not set in " + camera.file.string();
    // Mirror comes with the preset's mode code. If --mode is given, both are left alone, and
    // mirror keeps the caller's 0.
    if (!args.value("--mode")) {
        const RendererMode mode = RendererModeForCode(entry.modeCode, true);
        view.mode = mode.mode;
        mirror = mode.mirror;
    }
    if (!args.value("--view")) {
        dwrpViewRecord record;
        static_assert(sizeof record == sizeof entry.view);
        // Copies the bytes instead of casting the pointer, which could break alignment and
        // aliasing rules. The assertion stops the build if the two sizes ever differ.
        std::memcpy(&record, entry.view, sizeof record);
        view.view = record;
    }
    return {};
}

// One table drives the parsing, the check for unknown options and the registered help, so a new
// option is added here once. A null value name, as for --copy, marks an option that stands alone.
constexpr OptionInfo kOptions[] = {
    kConfigOption,
    kCameraOption,
    {"--from", "\"YYYY-MM-DD HH:MM:SS\"", "the start, local time"},
    {"--to", "\"YYYY-MM-DD HH:MM:SS\"", "the end, local time (frames before it are written)"},
    {"--copy", nullptr,
     "write the camera's stream unchanged, in the container OUT's name asks for, from the "
     "keyframe at or before --from"},
    kModeOption,
    kViewOption,
    {"--preset", "N", "the view of preset N (1 to 8) of the configuration's first panel"},
    kSizeOption,
};

int run(int argc, char** argv) {
    Args args(argc, argv, kOptions);
    if (!args.error().empty())
        return fail(kCommand + ": " + args.error());
    if (auto bad = args.unknownOptions(kOptions); !bad.empty())
        return fail(kCommand + ": unknown option " + bad.front());
    if (args.positional().size() != 1)
        return fail(kCommand + ": expected one OUT file");
    const std::string out = args.positional().front();
    const bool copy = args.has("--copy");
    if (copy) {
        // Options that would have no effect on a copy are refused and not silently ignored.
        for (const char* option : {"--mode", "--view", "--preset", "--size"}) {
            if (args.value(option))
                return fail(kCommand + ": --copy writes the stream unchanged; " + option +
                            " is for a dewarped export");
        }
    } else if (auto error = DewarpPipeline::checkOutputName(kCommand, out); !error.empty()) {
        return fail(error);
    }

    CameraChoice camera;
    if (auto error = LoadCamera(args, kCommand, camera); !error.empty())
        return fail(error);
    // Takes for granted that LoadCamera has turned away a missing or malformed --camera; moved
    // above that call, the two dereferences could hit an empty optional.
    const int slot = static_cast<int>(*parseInteger(*args.value("--camera")));
    std::optional<int64_t> range[2];
    const char* names[2] = {"--from", "--to"};
    // Index 0 is the start and 1 the end. Both are required, and after the loop both optionals
    // hold a value.
    for (int i = 0; i < 2; ++i) {
        const auto text = args.value(names[i]);
        if (!text)
            return fail(kCommand + ": " + names[i] + " \"YYYY-MM-DD HH:MM:SS\" is required");
        range[i] = ParseLocalTime(*text);
        if (!range[i])
            return fail(kCommand + ": " + names[i] + " must be a local time as " +
                        "\"YYYY-MM-DD HH:MM:SS\", not '" + *text + "'");
    }
    const int64_t fromMs = *range[0];
    const int64_t toMs = *range[1];
    // Equal times are refused too, since frames at the end time are not part of the range and
    // nothing would be left.
    if (toMs <= fromMs)
        return fail(kCommand + ": --to must be later than --from");
    ViewChoice view;
    int mirror = 0;
    if (!copy) {
        if (auto error = ParseView(args, kCommand, view); !error.empty())
            return fail(error);
        // Has to follow ParseView, which would otherwise write over the preset's values.
        // ApplyPreset looks at the options again to spare those the user gave.
        if (auto error = ApplyPreset(args, camera, view, mirror); !error.empty())
            return fail(error);
    }

    ExportRequest request;
    request.movieDirectory = camera.config.path.movieDirectory;
    request.camera = slot;
    request.entry = camera.entry;
    request.extra = camera.extra;
    request.fromMs = fromMs;
    request.toMs = toMs;
    request.out = out;
    request.copy = copy;
    request.view = view;
    request.mirror = mirror;
    const auto wallStart = Clock::now();
    // Made at the first callback, because the expected frame count is not known before then. An
    // export that fails earlier shows no progress at all.
    std::optional<Progress> progress;
    ExportControl control;
    control.progress = [&](int64_t frames, int64_t expected) {
        if (!progress)
            progress.emplace(isatty(STDERR_FILENO) != 0, expected);
        progress->update(frames);
    };
    control.cancelled = [] { return Interrupted(); };
    // Set up before the export starts, so that Ctrl-C is seen through the cancelled callback and
    // ExportArchive can end in its own way.
    CatchInterrupt();
    const ExportResult outcome = ExportArchive(request, control);
    // The last update comes before any message, so that the final count is shown first.
    if (progress)
        progress->update(outcome.frames, true);
    // The library tells a request it cannot accept from a job that went wrong; the first is
    // reported like a bad command line, the second with exit status 1.
    if (outcome.usage)
        return fail(kCommand + ": " + outcome.error);
    if (!outcome.error.empty())
        return failJob(outcome.error);

    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    Json j;
    j.beginObject();
    j.key("camera").value(slot);
    j.key("name").value(camera.entry.name);
    j.key("output").value(out);
    j.key("kind").value(copy ? "copy" : "dewarped");
    // The range is repeated as typed, while the two frame times below tell what was really
    // written. A copy can begin before --from, because it starts at a keyframe.
    j.key("from").value(*args.value("--from"));
    j.key("to").value(*args.value("--to"));
    j.key("firstFrameTime").value(FormatLocalMs(outcome.firstMs));
    j.key("lastFrameTime").value(FormatLocalMs(outcome.lastMs));
    j.key("frames").value(static_cast<long long>(outcome.frames));
    j.key("segments").value(outcome.segments);
    j.key("codec").value(outcome.codec);
    j.key("width").value(outcome.width);
    j.key("height").value(outcome.height);
    // The sound is reported for a copy and the mode for a dewarped export; a reader of the JSON
    // should use kind to know which key to expect.
    if (copy)
        j.key("audio").value(outcome.audio);
    else
        j.key("mode").value(view.mode);
    j.key("seconds").value(wall);
    j.endObject();
    std::cout << j.str() << "\n";
    return 0;
}

// Passes the same kOptions that run parses with, so the help and the accepted options cannot drift
// apart.
const CommandRegistrar registrar(
    {
        "export",
        "export --camera N --from \"YYYY-MM-DD HH:MM:SS\" --to \"YYYY-MM-DD HH:MM:SS\" "
        "[--config FILE] [--copy | --mode 0..11 --view p,t,z,r,rx,ry,s,x,y,rad --preset N "
        "--size WxH] OUT",
        run,
    },
    {"write a time range of a camera's archive, as recorded (--copy) or dewarped (.avi, .mp4, "
     ".mkv)",
     kOptions});

}  // namespace
}  // namespace halvue::cli
