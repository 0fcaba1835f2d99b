// An archive of camera 1 made for the time-line tests: two Matroska segments that join into one
// span, a gap of two minutes, a third segment, and a dewarped AVI recording after it; with a
// configuration naming its folder, so halvue-cli lists the same archive.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "halvue/config.h"
#include "halvue/recording/recorded_file_list.h"
#include "recording/recording_fixture.h"
#include "recording/segment_fixture.h"

namespace halvue::test {

// 2027-01-02 10:00:00 UTC.
inline constexpr int64_t kArchiveBaseMs = 1798884000000;

struct TimeLineArchive {
    TempDir dir;
    std::filesystem::path movies;
    std::filesystem::path config;
    std::shared_ptr<RecordedFileList> files = std::make_shared<RecordedFileList>();
    // Where recordings are, and the middle of the gap, in microseconds since 1970.
    std::vector<TimeRange> expected;
    int64_t gapMiddleUs = 0;

    TimeLineArchive() {
        movies = dir.path() / "movies";
        const std::filesystem::path cam = movies / "cam01";
        std::filesystem::create_directories(cam);
        const int64_t b = kArchiveBaseMs;
        WriteSegment(cam / "a.mkv", Segment(b, 1, 30, 1000));
        WriteSegment(cam / "b.mkv", Segment(b + 30'000, 1, 30, 1000));
        WriteSegment(cam / "c.mkv", Segment(b + 180'000, 1, 60, 1000));
        std::vector<platform::SystemTime> times;
        for (int64_t ms = b + 300'000; ms <= b + 310'000; ms += 1000)
            times.push_back(platform::localFromSeconds(ms / 1000));
        WriteRecording(cam / "v.avi", times, 32, 16, 100000);
        expected = {{b * 1000, (b + 59'000) * 1000},
                    {(b + 180'000) * 1000, (b + 239'000) * 1000},
                    {(b + 300'000) * 1000, (b + 310'000) * 1000}};
        gapMiddleUs = (b + 120'000) * 1000;
        files->Rescan(movies);

        Configuration c;
        c.path.movieDirectory = movies.string() + "/";
        c.path.maxSizeGB = 1;
        config = dir.path() / "halvue.dat";
        c.writeFresh(config);
    }
};

// Runs the event loop until `done` holds or `limitMs` passed.
inline bool PumpUntil(const std::function<bool()>& done, int limitMs = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
        usleep(5000);
    }
    return true;
}

}  // namespace halvue::test
