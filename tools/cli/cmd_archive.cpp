// halvue-cli archive: the continuous recording of every camera set to record always, without
// a window. Each camera's own stream goes into Matroska segments in its folder of the movie
// directory; a lost camera is reconnected and recorded on in a new segment. The movie folder is
// kept within its Max Size (the oldest closed recordings go first) and each camera's files
// within its retention age. SIGINT or SIGTERM finish every segment and print a JSON summary.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "cli_support.h"
#include "halvue/archive.h"
#include "halvue/config.h"
#include "halvue/platform.h"
#include "halvue/recording/recorded_file_list.h"
#include "halvue/stream.h"

namespace halvue::cli {
namespace {

using namespace std::chrono_literals;

volatile std::sig_atomic_t gStop = 0;

extern "C" void onStopSignal(int) {
    gStop = 1;
}

constexpr OptionInfo kOptions[] = {
    kConfigOption,
    {"--seconds", "S", "stop by itself after S seconds (default: run until stopped)"},
    {"--status-interval", "S", "seconds between status lines, 1 to 3600 (default 60)"},
};

// How often the retention ages are applied and the folder is scanned again for what other
// recorders wrote.
constexpr auto kHousekeeping = 60s;

int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Megabytes(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string SlotText(int slot) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", slot);
    return text;
}

// One line for the camera, then the files deleted for the quota since the last one
// (`reported` of its deletions were named before).
void PrintStatus(const CameraRecorder& recorder, size_t& reported) {
    const ArchiveStatus s = recorder.status();
    std::string line = "camera " + SlotText(recorder.slot()) + " (" + recorder.cameraName() + "): ";
    if (s.recording)
        line += "recording " + s.currentFile;
    else if (s.failure == ArchiveFailure::kQuota)
        line += ArchiveStopText(s.failure);
    else if (s.connected)
        line += "waiting for a keyframe";
    else
        line += "not connected";
    line += ", " + std::to_string(s.segments) + " segments, " + std::to_string(s.packets) +
            " packets, " + Megabytes(s.bytes) + ", " + std::to_string(s.dropped) + " dropped, " +
            std::to_string(s.outages) + " outages";
    if (!s.quotaDeleted.empty())
        line += ", " + std::to_string(s.quotaDeleted.size()) + " old files deleted for the quota";
    if (!s.lastError.empty())
        line += ", last error: " + s.lastError;
    std::cerr << line << std::endl;
    for (; reported < s.quotaDeleted.size(); ++reported)
        std::cerr << "quota: deleted " << s.quotaDeleted[reported].string() << std::endl;
}

void WriteSummary(Json& j, const CameraRecorder& recorder, bool finished) {
    const ArchiveStatus s = recorder.status();
    j.beginObject();
    j.key("camera").value(recorder.slot());
    j.key("name").value(recorder.cameraName());
    j.key("finished").value(finished);
    j.key("segments").beginArray();
    for (const ArchiveSegment& segment : s.closedSegments) {
        j.beginObject();
        j.key("path").value(segment.path.string());
        j.key("first").value(ArchiveTimeText(segment.firstWallMicros));
        j.key("last").value(ArchiveTimeText(segment.lastWallMicros));
        j.key("packets").value(static_cast<long long>(segment.packets));
        j.key("bytes").value(static_cast<long long>(segment.bytes));
        j.key("complete").value(segment.finished);
        j.endObject();
    }
    j.endArray();
    j.key("packets").value(static_cast<long long>(s.packets));
    j.key("bytes").value(static_cast<long long>(s.bytes));
    j.key("dropped").value(static_cast<long long>(s.dropped));
    j.key("skipped").value(static_cast<long long>(s.skipped));
    j.key("outages").value(static_cast<long long>(s.outages));
    j.key("failures").value(static_cast<long long>(s.failures));
    j.key("quotaStops").value(static_cast<long long>(s.quotaStops));
    j.key("end").value(s.failure == ArchiveFailure::kNone ? "stopped"
                                                          : ArchiveFailureText(s.failure));
    j.key("quotaDeleted").beginArray();
    for (const std::filesystem::path& path : s.quotaDeleted) j.value(path.string());
    j.endArray();
    j.key("lastError").value(s.lastError);
    j.endObject();
}

// Applies the retention ages and tells what went.
void ApplyRetention(RecordedFileList& list, const Configuration& config,
                    std::vector<std::filesystem::path>& deleted) {
    std::vector<std::filesystem::path> now;
    ApplyCameraRetention(list, config, NowMicros(), &now);
    for (const std::filesystem::path& path : now)
        std::cerr << "retention: deleted " << path.string() << std::endl;
    deleted.insert(deleted.end(), now.begin(), now.end());
}

int run(int argc, char** argv) {
    Args args(argc, argv, kOptions);
    if (!args.error().empty())
        return fail("archive: " + args.error());
    if (auto bad = args.unknownOptions(kOptions); !bad.empty())
        return fail("archive: unknown option " + bad.front());
    if (!args.positional().empty())
        return fail("archive: unexpected argument '" + args.positional().front() + "'");
    std::optional<long long> seconds;
    if (auto text = args.value("--seconds")) {
        seconds = parseInteger(*text);
        if (!seconds || *seconds < 1 || *seconds > 31'536'000)
            return fail("archive: --seconds takes a number of seconds from 1 to 31536000");
    }
    long long interval = 60;
    if (auto text = args.value("--status-interval")) {
        const auto value = parseInteger(*text);
        if (!value || *value < 1 || *value > 3600)
            return fail("archive: --status-interval takes 1 to 3600 seconds");
        interval = *value;
    }
    const std::filesystem::path file = args.value("--config")
                                           ? std::filesystem::path(*args.value("--config"))
                                           : platform::ConfigFilePath();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return fail("archive: " + file.string() + ": no such configuration file");
    Configuration config;
    config.load(file);
    const std::string directory = config.path.movieDirectory;
    if (directory.empty())
        return fail("archive: no movie directory is set in " + file.string());

    // Set before the recorders start, so a signal never ends the process with a segment open.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed standard output must not end the recorder before its segments are finished.
    std::signal(SIGPIPE, SIG_IGN);

    // One list for every recorder, scanned before any folder is locked (a cut segment of an
    // earlier run is finished here), so the quota counts what all of them write.
    auto fileList = std::make_shared<RecordedFileList>();
    fileList->SetMaximumAndRescan(config.path.maxSizeGB, directory);
    std::vector<std::filesystem::path> retentionDeleted;
    ApplyRetention(*fileList, config, retentionDeleted);

    std::vector<std::shared_ptr<CameraRecorder>> recorders;
    int refused = 0;
    for (int slot = 1; slot <= kMaxCameras; ++slot) {
        const Camera& entry = config.cameras[static_cast<size_t>(slot)];
        const CameraExtra& extra = config.extras[static_cast<size_t>(slot)];
        if (entry.defined != 1 || extra.recording.record != kRecordAlways)
            continue;
        const std::string name = entry.name;
        if (extra.recording.kind != kRecordKindStream) {
            std::cerr << "halvue-cli: archive: camera " << SlotText(slot) << " (" << name
                      << ") records the dewarped view, which needs the window; skipped\n";
            continue;
        }
        CameraRecorderSettings settings;
        settings.slot = slot;
        settings.entry = entry;
        settings.extra = extra;
        settings.movieDirectory = directory;
        settings.nameFormat = config.path.movieNameFormat;
        settings.segmentMinutes = extra.recording.segmentMinutes;
        settings.who = "halvue-cli archive";
        settings.fileList = fileList;
        std::string error;
        auto recorder = CameraRecorder::Start(settings, error);
        if (!recorder) {
            std::cerr << "halvue-cli: archive: " << error << "\n";
            ++refused;
            continue;
        }
        std::cerr << "camera " << SlotText(slot) << " (" << name << "): recording into "
                  << CameraFolder(directory, slot).string() << std::endl;
        recorders.push_back(std::move(recorder));
    }
    if (recorders.empty()) {
        if (refused > 0) {
            std::cerr << "halvue-cli: archive: no camera could be recorded\n";
            return 1;
        }
        return fail(
            "archive: no camera is set to record always (config set-camera --record "
            "always)");
    }

    const auto begin = std::chrono::steady_clock::now();
    auto nextStatus = begin + std::chrono::seconds(interval);
    auto nextHousekeeping = begin + kHousekeeping;
    std::vector<size_t> reported(recorders.size(), 0);
    while (gStop == 0 && (!seconds || std::chrono::steady_clock::now() <
                                          begin + std::chrono::seconds(*seconds))) {
        std::this_thread::sleep_for(100ms);
        if (std::chrono::steady_clock::now() >= nextHousekeeping) {
            nextHousekeeping += kHousekeeping;
            // Files another process wrote or removed meanwhile count as they are now; the
            // recorders' open segments are left to them. A cut segment found now is only
            // listed: finishing it can take long.
            fileList->Rescan(directory, CutSegments::kList);
            ApplyRetention(*fileList, config, retentionDeleted);
        }
        if (std::chrono::steady_clock::now() >= nextStatus) {
            nextStatus += std::chrono::seconds(interval);
            for (size_t k = 0; k < recorders.size(); ++k) PrintStatus(*recorders[k], reported[k]);
        }
    }

    for (const auto& recorder : recorders) recorder->stop();
    bool allFinished = true;
    Json j;
    j.beginObject();
    j.key("cameras").beginArray();
    for (const auto& recorder : recorders) {
        // A source stops within the library's time limit; the writer then only closes files.
        const bool finished = recorder->wait(30s);
        allFinished = allFinished && finished;
        WriteSummary(j, *recorder, finished);
    }
    j.endArray();
    j.key("refused").value(refused);
    j.key("retentionDeleted").beginArray();
    for (const std::filesystem::path& path : retentionDeleted) j.value(path.string());
    j.endArray();
    j.key("totalBytes").value(static_cast<long long>(fileList->totalBytes()));
    j.key("maximumBytes").value(static_cast<long long>(fileList->maximumBytes()));
    j.endObject();
    std::cout << j.str() << std::endl;
    WaitForStreamWorkers(5s);
    if (!allFinished) {
        std::cerr << "halvue-cli: archive: a recording did not finish in time\n";
        return 1;
    }
    return refused > 0 ? 1 : 0;
}

const CommandRegistrar registrar(
    {
        "archive",
        "archive [--config FILE] [--seconds S] [--status-interval S]",
        run,
    },
    {"record every camera set to record always as the camera sends it, until stopped, within "
     "the movie folder's Max Size (oldest recordings deleted first) and each camera's retention "
     "age",
     kOptions});

}  // namespace
}  // namespace halvue::cli
