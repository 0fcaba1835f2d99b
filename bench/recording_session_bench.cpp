// Cost of recording one panel: the capture of a frame (render at the recorded size with read-
// back, JPEG encode, stamp, queue) as the stream thread does it, with the writer thread
// filling a real AVI file. Reports the process CPU time per frame (renderer threads and the
// writer included) beside the wall time.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "halvue/recording_session.h"

namespace {

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_CaptureRecordingFrame(benchmark::State& state) {
    using namespace halvue;
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int projection = static_cast<int>(state.range(2));
    const auto directory =
        std::filesystem::temp_directory_path() / "halvue-recording-session-bench";
    std::filesystem::create_directories(directory);

    auto panel = std::make_shared<PanelCore>(0);
    panel->frames().attachRenderer(dwrpCreate(nullptr, 1, 2));
    {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
        panel->frames().storeFrame(MakeBgrxFrame(std::move(pixels), width, height));
    }
    {
        auto locked = panel->frames().lockRenderer();
        dwrpSetMode(locked.context(), projection);
        locked.state().viewMode = projection;
    }
    panel->setViewSize(width, height);

    RecordedFileList list;
    RecordingSession session(list, *panel);
    session.Start(directory, "bench", 1);
    CaptureBuffers buffers;
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) {
        panel->claimRecordingFrame();
        CaptureRecordingFrame(*panel, session, buffers);
    }
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    session.Stop();
    const RecordingStats stats = session.stats();
    state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / static_cast<double>(state.iterations());
    state.counters["written"] = static_cast<double>(stats.framesWritten);
    state.counters["dropped"] = static_cast<double>(stats.framesDropped);
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_CaptureRecordingFrame)
    ->Args({1280, 960, 1})
    ->Args({1280, 960, 11})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
