// Encoder and AVI writer throughput: the recording path encodes and writes every frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "halvue/recording.h"

namespace {

// The casts to one byte wrap the ramps every 256 pixels: at x = 300, p[0] is 44. The x ^ y channel
// adds hard edges, so the encoder gets more than smooth gradients to work on.
std::vector<std::uint8_t> Picture(int width, int height) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x ^ y);
            p[3] = 0;
        }
    return px;
}

void BM_EncodeAndStamp(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const auto px = Picture(w, h);
    // Sized once, outside the timed loop, so the iterations share one buffer and its allocation is
    // not counted.
    std::vector<std::uint8_t> buffer(halvue::JpegBufferSize(w, h));
    const halvue::platform::SystemTime now{2024, 1, 3, 31, 12, 0, 0, 0};
    for (auto _ : state) {
        std::size_t length = 0;
        // The two calls report success differently: 0 from EncodeJpeg, at least 1 from StampJpeg.
        // The || keeps the stamp off a buffer whose encode failed.
        if (halvue::EncodeJpeg(px.data(), w, h, buffer, length) != 0 ||
            halvue::StampJpeg(buffer, length, now) < 1)
            state.SkipWithError("encode failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeAndStamp)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);

void BM_WriteAviFrame(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / "halvue-bench.avi";
    halvue::RawFile file;
    file.open(path, halvue::RawFile::Mode::CreateWrite);
    const std::vector<std::uint8_t> jpeg(static_cast<std::size_t>(state.range(0)), 0x55);
    halvue::FrameIndex index;
    for (auto _ : state) {
        // Caps the file at 4000 frames, 800 MB of payload at the registered 200000 bytes. Index
        // and file are emptied together, since entries left behind would describe chunks that are
        // gone, and the clock is stopped meanwhile.
        if (index.entries.size() == 4000) {
            state.PauseTiming();
            index.clear();
            file.truncate(0);
            file.seek(0);
            state.ResumeTiming();
        }
        halvue::WriteAviFrame(index, file, jpeg.data(), jpeg.size());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    file.close();
    std::filesystem::remove(path);
}
BENCHMARK(BM_WriteAviFrame)->Arg(200000);

// Counting the frames of a hostile file: 20 MB of 8-byte chunks before the index, walked at
// start-up for every file in the movie directory.
void BM_CountFramesOverTinyChunks(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / "halvue-bench-tiny.avi";
    {
        // The explicit lengths keep the zero bytes inside the literals, where a plain C string
        // would end. The loop below stops at 20971524 bytes, about 2.6 million empty chunks.
        std::string data("RIFF\0\0\0\0AVI ", 12);
        const std::string chunk("JUNK\0\0\0\0", 8);
        while (data.size() < (20u << 20)) data += chunk;
        // The index size 0x10 covers one 16-byte entry, which is why CountFrames must return 1.
        data += std::string("idx1\x10\0\0\0", 8) + std::string(16, '\0');
        halvue::RawFile out;
        out.open(path, halvue::RawFile::Mode::CreateWrite);
        out.write(data.data(), data.size());
    }
    for (auto _ : state) {
        halvue::AVIFiler reader;
        reader.SetPath(path);
        if (!reader.Open() || reader.CountFrames() != 1)
            state.SkipWithError("index not found");
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_CountFramesOverTinyChunks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
