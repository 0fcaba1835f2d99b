// Source recording against the dewarped Motion-JPEG recording of the same clip, in one run.
// Three passes over CLIP's video packets, each timed by the process's CPU clock (every thread):
//   receive  - demuxing alone, what any recording pays to get the camera's packets;
//   source   - demuxing, then each packet through an ArchiveSink into Matroska segments;
//   dewarped - demuxing, decoding, and each picture captured as Rec Start does (render at the
//              picture's size with read-back, JPEG encode, AVI writer thread).
// Prints CPU milliseconds per frame beyond receiving, bytes per minute of each recording, and
// the ratios (goal: source at most 2 % of dewarped). Run by bench/archive.sh.
//
// usage: archive_bench CLIP [--mode M]
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "halvue/archive.h"
#include "halvue/recording_session.h"

namespace {

using namespace halvue;

// User and system time of all threads are added, so work on background writer threads counts,
// while time spent blocked does not. For example, 1.25 s user and 0.5 s system give 1.75.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sums regular files in all subfolders. A folder that cannot be opened sets the error code and
// gives 0 instead of throwing.
int64_t FolderBytes(const std::filesystem::path& folder) {
    int64_t bytes = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file(ec))
            bytes += static_cast<int64_t>(e.file_size(ec));
    return bytes;
}

// The clip's video packets, one after another; the stream's frame rate and parameters.
class Clip {
public:
    // A failed open or probe returns early with video_ still -1, and a file without a video stream
    // leaves a negative error code there. Both make ok() false, and the destructor copes with the
    // null pointers left behind.
    explicit Clip(const char* path) {
        if (avformat_open_input(&input_, path, nullptr, nullptr) < 0 ||
            avformat_find_stream_info(input_, nullptr) < 0)
            return;
        video_ = av_find_best_stream(input_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        packet_ = av_packet_alloc();
    }
    ~Clip() {
        av_packet_free(&packet_);
        avformat_close_input(&input_);
    }
    bool ok() const { return video_ >= 0; }
    // Valid only when ok() is true. The stream belongs to the clip and must not be used after it
    // is destroyed.
    const AVStream* stream() const { return input_->streams[video_]; }
    // Calls `each` for every video packet.
    template <typename F>
    int readAll(F each) {
        // All passes share one clip, so each reading goes back to the start first; without this
        // the second pass would find the file at its end.
        av_seek_frame(input_, video_, 0, AVSEEK_FLAG_BACKWARD);
        int frames = 0;
        while (av_read_frame(input_, packet_) >= 0) {
            if (packet_->stream_index == video_) {
                // The packet is only lent for the call: it is unreferenced right after, so a
                // callback that needs it longer must take its own reference.
                each(packet_);
                ++frames;
            }
            av_packet_unref(packet_);
        }
        return frames;
    }

private:
    AVFormatContext* input_ = nullptr;
    AVPacket* packet_ = nullptr;
    int video_ = -1;
};

// CPU time is in seconds and still includes demuxing; main() subtracts that share. The frame count
// is the number of video packets read, and bytes stays 0 for the receiving pass.
struct Pass {
    double cpu = 0;
    int frames = 0;
    int64_t bytes = 0;
};

Pass Receive(Clip& clip) {
    Pass pass;
    const double before = CpuSeconds();
    pass.frames = clip.readAll([](const AVPacket*) {});
    pass.cpu = CpuSeconds() - before;
    return pass;
}

Pass SourceRecording(Clip& clip, const std::filesystem::path& folder) {
    Pass pass;
    const AVStream* s = clip.stream();
    const AVRational rate = av_guess_frame_rate(nullptr, const_cast<AVStream*>(s), nullptr);
    // The length of a frame in microseconds: 25 fps gives 40000, and 30000/1001 gives 33367. An
    // unknown rate of 0/1 counts as 25 fps.
    const int64_t frameMicros = av_rescale(1000000, rate.den, rate.num > 0 ? rate.num : 25);
    const double before = CpuSeconds();
    {
        // The inner block destroys the sink before the clock is read and the folder measured, so
        // its teardown is part of the cost.
        ArchiveSink sink({folder, "bench", 10}, SegmentTags{"bench", 1, 0, -1, {}});
        sink.onStreams({{s->codecpar, s->time_base.num, s->time_base.den}});
        // Widened to 64 bits before multiplying, as the product in microseconds overflows an int.
        int64_t wall = int64_t{1798884000} * 1000000;
        pass.frames = clip.readAll([&](const AVPacket* packet) {
            sink.onPacket(packet, wall);
            // The clip is read as fast as possible, so the time stamp advances by one frame per
            // packet; the real clock would squeeze the recording into a few seconds.
            wall += frameMicros;
        });
        sink.onGap(PacketGap::kStopped);
        sink.finish();
        // Waiting inside the timed part lets the CPU time of work still queued count. The status
        // is read only afterwards, so that late drops are reported.
        sink.wait(std::chrono::minutes(5));
        const ArchiveStatus status = sink.status();
        if (status.dropped != 0)
            std::fprintf(stderr, "archive_bench: %lld packets dropped\n",
                         static_cast<long long>(status.dropped));
    }
    pass.cpu = CpuSeconds() - before;
    pass.bytes = FolderBytes(folder);
    return pass;
}

Pass DewarpedRecording(Clip& clip, const std::filesystem::path& folder, int mode) {
    Pass pass;
    const AVStream* s = clip.stream();
    const int width = s->codecpar->width;
    const int height = s->codecpar->height;
    auto panel = std::make_shared<PanelCore>(0);
    panel->frames().attachRenderer(dwrpCreate(nullptr, 1, 2));
    {
        auto locked = panel->frames().lockRenderer();
        // The mode is set in both the renderer and the panel's view state, so the two agree. The
        // lock is released at the end of this block, before the panel is used further.
        dwrpSetMode(locked.context(), mode);
        locked.state().viewMode = mode;
    }
    panel->setViewSize(width, height);
    RecordedFileList list;
    RecordingSession session(list, *panel);
    std::filesystem::create_directories(folder);
    session.Start(folder, "bench", 1);
    CaptureBuffers buffers;

    const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, s->codecpar);
    // One thread, so the figure holds no cost of coordinating decoder threads.
    decoder->thread_count = 1;
    avcodec_open2(decoder, codec, nullptr);
    AVFrame* picture = av_frame_alloc();
    SwsContext* scaler = nullptr;

    // Setting up the renderer, session and decoder lies before this point and is not counted.
    const double before = CpuSeconds();
    auto capture = [&] {
        // The converter is reused while size and format stay the same, and replaced if the clip
        // changes either midway.
        scaler = sws_getCachedContext(scaler, picture->width, picture->height,
                                      static_cast<AVPixelFormat>(picture->format), picture->width,
                                      picture->height, AV_PIX_FMT_BGR0, SWS_BICUBIC, nullptr,
                                      nullptr, nullptr);
        // A new buffer for each picture, because its ownership moves into the stored frame below.
        // Rows are packed without padding: a width of 1920 gives a pitch of 7680 bytes.
        std::vector<uint8_t> pixels(static_cast<size_t>(picture->width) * picture->height * 4);
        uint8_t* planes[1] = {pixels.data()};
        const int pitches[1] = {picture->width * 4};
        sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, planes, pitches);
        panel->frames().storeFrame(
            MakeBgrxFrame(std::move(pixels), picture->width, picture->height));
        // Storing, claiming and capturing follow one another on this thread, so no picture is
        // replaced before it has been captured.
        panel->claimRecordingFrame();
        CaptureRecordingFrame(*panel, session, buffers);
    };
    pass.frames = clip.readAll([&](const AVPacket* packet) {
        if (avcodec_send_packet(decoder, packet) < 0)
            return;
        while (avcodec_receive_frame(decoder, picture) == 0) capture();
    });
    // A null packet drains the decoder, which may still hold pictures delayed by reordering;
    // without it the last ones would be missing.
    avcodec_send_packet(decoder, nullptr);
    while (avcodec_receive_frame(decoder, picture) == 0) capture();
    session.Stop();
    pass.cpu = CpuSeconds() - before;
    const RecordingStats stats = session.stats();
    // A refused packet or a lost picture shows up here, since frames counts packets. It is only
    // reported; the pass still returns its figures.
    if (stats.framesWritten != static_cast<uint64_t>(pass.frames))
        std::fprintf(stderr, "archive_bench: %llu of %d pictures written\n",
                     static_cast<unsigned long long>(stats.framesWritten), pass.frames);
    sws_freeContext(scaler);
    av_frame_free(&picture);
    avcodec_free_context(&decoder);
    pass.bytes = FolderBytes(folder);
    return pass;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: archive_bench CLIP [--mode M]\n");
        return 2;
    }
    // The option is recognised only as the second argument and with a value after it.
    int mode = 1;
    if (argc >= 4 && std::strcmp(argv[2], "--mode") == 0)
        mode = std::atoi(argv[3]);
    Clip clip(argv[1]);
    if (!clip.ok()) {
        std::fprintf(stderr, "archive_bench: cannot read %s\n", argv[1]);
        return 1;
    }
    const auto work = std::filesystem::temp_directory_path() / "halvue-archive-bench";
    // Files left by an interrupted run would otherwise be added to the byte counts.
    std::filesystem::remove_all(work);
    const AVStream* s = clip.stream();
    const AVRational rate = av_guess_frame_rate(nullptr, const_cast<AVStream*>(s), nullptr);
    const double fps = rate.num > 0 ? av_q2d(rate) : 25.0;

    const Pass receive = Receive(clip);
    const Pass source = SourceRecording(clip, work / "source");
    const Pass dewarped = DewarpedRecording(clip, work / "dewarped", mode);
    std::filesystem::remove_all(work);

    const double receiveMs = 1000.0 * receive.cpu / receive.frames;
    // If receiving takes 0.3 ms a frame and the whole source pass 0.9 ms, recording costs 0.6 ms.
    // Noise could make the difference negative, so it stops at 0.
    const double sourceMs = std::max(0.0, 1000.0 * source.cpu / source.frames - receiveMs);
    const double dewarpedMs = std::max(0.0, 1000.0 * dewarped.cpu / dewarped.frames - receiveMs);
    // The clip's playing time, not the run's: 1500 frames at 25 fps make one minute.
    const double minutes = receive.frames / fps / 60.0;
    std::printf("clip: %dx%d %s, %d frames at %.2f fps\n", s->codecpar->width, s->codecpar->height,
                avcodec_get_name(s->codecpar->codec_id), receive.frames, fps);
    std::printf("receiving:           %8.3f ms CPU per frame\n", receiveMs);
    std::printf("source recording:    %8.3f ms CPU per frame beyond receiving, %10.1f MB/min\n",
                sourceMs, source.bytes / 1e6 / minutes);
    std::printf("dewarped recording:  %8.3f ms CPU per frame beyond receiving, %10.1f MB/min\n",
                dewarpedMs, dewarped.bytes / 1e6 / minutes);
    std::printf("CPU ratio source/dewarped:   %.4f (goal: at most 0.02)\n",
                dewarpedMs > 0 ? sourceMs / dewarpedMs : 0.0);
    std::printf("bytes ratio source/dewarped: %.4f\n",
                dewarped.bytes > 0 ? static_cast<double>(source.bytes) / dewarped.bytes : 0.0);
    return 0;
}
