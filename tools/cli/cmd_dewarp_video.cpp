// halvue-cli dewarp-video: dewarps a video file through the pipeline of a live panel (the
// stream module's decoder and frame conversion, the panel core, its renderer) and writes the
// view as a Motion-JPEG AVI like a recording, or as H.264 in MP4 or Matroska.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "cli_panel.h"
#include "cli_progress.h"
#include "halvue/recording.h"
#include "halvue/stream.h"

namespace halvue::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Decodes a video picture by picture into a panel, has the pipeline render the chosen view and
// write it, then prints one JSON line about the work. The command line is checked before the
// source is opened. In the loop the source fills the pipeline's panel, CaptureTimes supplies a
// time if the output is an AVI, and the pipeline writes the frame. CaptureTimes is fed by the
// source's packet observer, which must be set before the first picture is asked for. Once the loop
// has begun, its exits all lead through finish, and success is judged after that.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time are added field by field, so the microseconds may pass a full second: 1
    // s 600000 us and 0 s 700000 us give 1 + 1.3 = 2.3 s.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Capture times for the AVI output: the time records of a Motion-JPEG source (our own
// recordings) where a picture has one, else the last known time moved on by the picture's
// presentation time; the first base is the time the command started.
class CaptureTimes {
public:
    // Keeps a packet's time under its presentation time until timeOf asks for that picture. A
    // record whose length does not fit the packet, or whose time is not valid, is ignored, and
    // that picture gets an extrapolated time instead.
    void observe(std::span<const uint8_t> packet, int64_t pts) {
        const auto record = FindTimeRecord(packet);
        if (record && record->matchesLength(static_cast<uint32_t>(packet.size())) &&
            platform::isValid(record->time))
            pending_[pts] = record->time;
    }

    // A picture with a record takes that time and makes it the new base. One without is placed
    // relative to the last base, which stays as it is, so rounding does not add up from picture to
    // picture.
    platform::SystemTime timeOf(int64_t pts, double seconds) {
        const auto found = pending_.find(pts);
        if (found != pending_.end()) {
            base_ = found->second;
            baseSeconds_ = seconds;
            haveRecords_ = true;
            // Entries with earlier presentation times go too: pictures leave in presentation
            // order, so those were never shown and would only pile up.
            pending_.erase(pending_.begin(), std::next(found));
            return base_;
        }
        // Rounds to the nearest millisecond. With a base of 12:00:00.900 at 2.0 s, a picture at
        // 2.25 s is 250 ms later; 900 + 250 carries into the seconds and gives 12:00:01.150.
        const double ms = std::floor((seconds - baseSeconds_) * 1000.0 + 0.5);
        const int64_t total =
            platform::localToSeconds(base_) * 1000 + base_.milliseconds + static_cast<int64_t>(ms);
        return platform::localFromSeconds(total / 1000, static_cast<uint16_t>(total % 1000));
    }

    bool haveRecords() const { return haveRecords_; }

private:
    std::map<int64_t, platform::SystemTime> pending_;
    platform::SystemTime base_ = platform::localNow();
    // The presentation time, in seconds, that belongs to base_; the two must change together.
    // Until a record is met, 0 stands for the start of the video.
    double baseSeconds_ = 0;
    bool haveRecords_ = false;
};

int run(int argc, char** argv) {
    const std::string command = "dewarp-video";
    Args args(argc, argv, {"--bench"});
    if (!args.error().empty())
        return fail(command + ": " + args.error());
    const auto unknown =
        args.unknownOptions({"--lens", "--mode", "--view", "--size", "--threads", "--bench"});
    if (!unknown.empty())
        return fail(command + ": unknown option " + unknown.front());
    const bool bench = args.has("--bench");
    const auto& positional = args.positional();
    // A bench run also accepts a second name but drops it, so out stays empty and nothing below
    // may treat it as a file.
    if (bench ? positional.empty() || positional.size() > 2 : positional.size() != 2)
        return fail(command + ": expected IN and OUT (with --bench, IN alone)");
    const std::string in = positional[0];
    const std::string out = positional.size() > 1 && !bench ? positional[1] : std::string();

    ViewChoice view;
    if (auto error = ParseView(args, command, view); !error.empty())
        return fail(error);
    int lens = 2;
    if (auto text = args.value("--lens")) {
        const auto value = parseInteger(*text);
        if (!value || *value < 0 || *value > 1000)
            return fail(command + ": --lens must be an integer from 0 to 1000");
        lens = static_cast<int>(*value);
    }
    // One number serves the decoder, the renderer and the output alike; 0 leaves the choice to
    // them.
    int threads = 0;
    if (auto text = args.value("--threads")) {
        const auto value = parseInteger(*text);
        if (!value || *value < 0 || *value > 64)
            return fail(command + ": --threads must be an integer from 0 (automatic) to 64");
        threads = static_cast<int>(*value);
    }
    if (!bench) {
        if (auto error = DewarpPipeline::checkOutputName(command, out); !error.empty())
            return fail(error);
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(in, ec))
        return fail(command + ": " + in + ": no such file");
    // Compares the files and not the spelling of their names, so a link or a relative path to the
    // input is caught as well. Writing there would overwrite the source while it is still being
    // read.
    if (!bench && std::filesystem::exists(out, ec) && std::filesystem::equivalent(in, out, ec))
        return fail(command + ": " + out + ": is the input file");

    // Problems are told in one line of our own; the libraries' notes would bury it.
    av_log_set_level(AV_LOG_QUIET);
    // Both clocks start before the source is opened, so the reported totals include opening,
    // set-up and finishing, not just the loop.
    const double cpuStart = CpuSeconds();
    const auto wallStart = Clock::now();
    InitStreamLibrary();
    VideoFileSource source;
    if (auto error = source.open(in, threads); !error.empty())
        return fail(command + ": " + in + ": " + error);
    const VideoFileInfo& info = source.info();
    // The output holds the dewarped picture only; a sound track is not carried over.
    if (!bench && info.audioStreams > 0)
        std::cerr << "halvue-cli: " << command << ": " << in << ": the audio is not written ("
                  << out << " holds the dewarped video only)\n";
    CaptureTimes times;
    // Must come before the first call of next, or the times of the packets already read would be
    // missing. The lambda holds a reference to times.
    source.setPacketObserver(
        [&](std::span<const uint8_t> packet, int64_t pts) { times.observe(packet, pts); });

    DewarpPipeline pipeline;
    if (!pipeline.create(view, lens, threads))
        return fail(command + ": cannot create the renderer");
    if (auto error = pipeline.open(out, info.width, info.height, info.frameRate, threads);
        !error.empty())
        return fail(command + ": " + out + ": " + error);

    // The container's own count comes first, then length times rate, rounded: 10.01 s at 30 frames
    // a second gives 300. With neither known it is 0. This figure only feeds the progress display;
    // the check for a short file uses info.frames alone.
    const int64_t expected = info.frames > 0 ? info.frames
                             : info.seconds > 0 && info.frameRate > 0
                                 ? static_cast<int64_t>(info.seconds * info.frameRate + 0.5)
                                 : 0;
    Progress progress(isatty(STDERR_FILENO) != 0, expected);
    std::string failure;
    bool interrupted = false;
    std::string writeError;
    // Ctrl-C ends the loop, and the file is finished with the frames done so far.
    CatchInterrupt();
    for (;;) {
        if (Interrupted()) {
            interrupted = true;
            break;
        }
        int64_t pts = 0;
        double seconds = 0;
        // Negative means the source failed, 0 the end of the video, and a positive value that a
        // new picture is in the panel with pts and seconds set.
        const int got = source.next(pipeline.panel(), pts, seconds);
        if (got < 0) {
            failure = in + ": " + source.error();
            break;
        }
        if (got == 0)
            break;
        // Only an AVI carries capture times, so the other outputs get a blank one.
        const platform::SystemTime captured =
            pipeline.writesAvi() ? times.timeOf(pts, seconds) : platform::SystemTime{};
        // A false return leaves its reason in failure or in writeError. They are kept apart
        // because writeError still needs the output's name in front.
        if (!pipeline.writeFrame(captured, failure, writeError))
            break;
        progress.update(pipeline.frames());
    }
    const int64_t frames = pipeline.frames();
    progress.update(frames, true);

    // What was written stays a whole, playable file, also when the source failed part way or
    // the disk filled.
    const std::string finishError = pipeline.finish(info.frameRate);
    // An interruption outranks a write error, and either replaces what the loop left in failure. A
    // finish error is appended below, so neither message is lost.
    if (interrupted)
        failure = "interrupted after " + std::to_string(frames) + " frames";
    else if (!writeError.empty())
        failure = out + ": " + writeError;
    if (!finishError.empty())
        failure += (failure.empty() ? "" : "; ") + out + ": " + finishError;
    else if (!failure.empty() && !bench && frames > 0)
        failure += "; " + out + " keeps the " + std::to_string(frames) + " frames written";
    // Past this check and the return below, frames is at least 1, which the divisions for the JSON
    // depend on.
    if (failure.empty() && frames == 0) {
        failure = in + ": no picture could be decoded";
        if (source.damagedPackets() > 0)
            failure +=
                " (the decoder refused " + std::to_string(source.damagedPackets()) + " packets)";
    }
    // Fewer pictures than the container counts: the file was cut short.
    const bool cutShort = info.frames > 0 && frames < info.frames;
    // A short result counts as a failure even though the output was finished: 280 pictures from a
    // container that counts 300 are reported, not passed over. A count of 0 means unknown and
    // proves nothing.
    if (failure.empty() && (source.damaged() || cutShort))
        failure = in + ": the file is damaged or cut short; " + std::to_string(frames) +
                  " frames were read" + (bench ? std::string() : ", and " + out + " holds them");
    if (!failure.empty())
        return fail(command + ": " + failure);

    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double cpu = CpuSeconds() - cpuStart;
    // Turns total seconds into milliseconds per frame: for 400 frames the factor is 2.5, so 2 s of
    // decoding is 5 ms each.
    const double perFrame = 1000.0 / static_cast<double>(frames);
    Json j;
    j.beginObject();
    j.key("input").value(in);
    if (!bench)
        j.key("output").value(out);
    j.key("frames").value(static_cast<long long>(frames));
    j.key("sourceWidth").value(info.width);
    j.key("sourceHeight").value(info.height);
    j.key("codec").value(info.codec);
    j.key("audioDropped").value(info.audioStreams > 0);
    j.key("width").value(pipeline.width());
    j.key("height").value(pipeline.height());
    j.key("mode").value(view.mode);
    j.key("seconds").value(wall);
    j.key("fps").value(static_cast<double>(frames) / wall);
    if (pipeline.writesAvi())
        j.key("captureTimesFromSource").value(times.haveRecords());
    if (bench) {
        j.key("decodeMsPerFrame").value(source.decodeSeconds() * perFrame);
        // Conversion is done in two places, the source and the pipeline's upload, and is reported
        // as one sum.
        j.key("conversionMsPerFrame")
            .value((source.convertSeconds() + pipeline.uploadSeconds()) * perFrame);
        j.key("renderMsPerFrame").value(pipeline.renderSeconds() * perFrame);
        j.key("cpuSeconds").value(cpu);
        // CPU time covers all threads of the process, so it can exceed the wall time per frame.
        j.key("cpuMsPerFrame").value(cpu * perFrame);
    }
    j.endObject();
    std::cout << j.str() << "\n";
    return 0;
}

// run is local to this file, so this entry is the way to reach it.
const CommandRegistrar registrar({
    "dewarp-video",
    "dewarp-video IN OUT.avi|OUT.mp4|OUT.mkv [--lens N] [--mode 0..11] [--view pan,tilt,zoom,roll,"
    "rotX,rotY,scale,posX,posY,radius] [--size WxH] [--threads N] [--bench]",
    run,
});

}  // namespace
}  // namespace halvue::cli
