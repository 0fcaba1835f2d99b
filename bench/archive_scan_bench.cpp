// The archive scan over 10,000 camera-stream segments: the recorded-file list built from a
// movie folder of 32 camera folders, against listing and stat-ing the same files (the least
// any scan must do), in one run. The segments are made once and kept for later runs.
//
// usage: archive_scan_bench [FOLDER] [COUNT]   (default /tmp/halvue-scan-bench, 10000)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "halvue/recording/recorded_file_list.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Three Motion-JPEG frames, encoded once and muxed into every segment.
std::vector<AVPacket*> EncodeFrames(AVCodecParameters* parameters) {
    // The packets returned belong to the caller, as do the parameters, which are filled only once
    // the encoder is open and its settings are final.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = 64;
    encoder->height = 48;
    encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
    encoder->time_base = AVRational{1, 1000};
    if (avcodec_open2(encoder, codec, nullptr) < 0)
        std::exit(1);
    avcodec_parameters_from_context(parameters, encoder);
    AVFrame* frame = av_frame_alloc();
    frame->width = 64;
    frame->height = 48;
    frame->format = encoder->pix_fmt;
    av_frame_get_buffer(frame, 0);
    std::vector<AVPacket*> packets;
    for (int i = 0; i < 3; ++i) {
        // The encoder may still hold a reference to the previous picture's buffer; this gives the
        // frame a buffer of its own before it is painted over.
        av_frame_make_writable(frame);
        // Each plane gets one flat value, which differs between frames: the luma of the third
        // frame is 80. In 4:2:0 the chroma planes have half the rows, 24 against 48.
        for (int p = 0; p < 3; ++p)
            std::fill_n(frame->data[p], frame->linesize[p] * (p == 0 ? 48 : 24), 40 * i + 30 * p);
        frame->pts = i * 100;
        avcodec_send_frame(encoder, frame);
        // Motion-JPEG codes each picture by itself, so a packet is expected right after each frame
        // and the encoder is not drained at the end.
        AVPacket* packet = av_packet_alloc();
        if (avcodec_receive_packet(encoder, packet) == 0)
            packets.push_back(packet);
    }
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    return packets;
}

// Formats milliseconds since 1970 as UTC with the fraction kept: 1500 gives
// 1970-01-01T00:00:01.500Z. Meant for times that are not negative.
std::string Utc(std::int64_t ms) {
    const std::time_t s = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

// Writes one complete Matroska file with the shared packets. Any failure to open it or write its
// header ends the program.
void WriteSegment(const fs::path& path, int camera, std::int64_t startMs,
                  const AVCodecParameters* parameters, const std::vector<AVPacket*>& packets) {
    AVFormatContext* out = nullptr;
    avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str());
    AVStream* stream = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy(stream->codecpar, parameters);
    stream->time_base = AVRational{1, 1000};
    const std::string start = Utc(startMs);
    // The tags must be set before the header is written, as the muxer takes them from here then.
    av_dict_set(&out->metadata, "title", ("Camera " + std::to_string(camera)).c_str(), 0);
    av_dict_set(&out->metadata, "HALVUE_CAMERA", std::to_string(camera).c_str(), 0);
    av_dict_set(&out->metadata, "HALVUE_KIND", "stream", 0);
    av_dict_set(&out->metadata, "HALVUE_START", start.c_str(), 0);
    av_dict_set(&out->metadata, "creation_time", start.c_str(), 0);
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(out, nullptr) < 0)
        std::exit(1);
    for (AVPacket* source : packets) {
        // The clone shares the data but has its own fields, so stream index and times can change
        // while the source packet stays usable for the next segment.
        AVPacket* p = av_packet_clone(source);
        p->stream_index = 0;
        // Writing the header may replace the stream's time base, so the times are converted to
        // whatever it is now.
        av_packet_rescale_ts(p, AVRational{1, 1000}, stream->time_base);
        av_interleaved_write_frame(out, p);
        av_packet_free(&p);
    }
    av_write_trailer(out);
    // Freeing the context does not close the file, so it is closed here, after the trailer has
    // been written.
    avio_closep(&out->pb);
    avformat_free_context(out);
}

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The reference: every file of the tree listed and stat-ed.
double ListAndStat(const fs::path& folder, long& files) {
    const auto t0 = Clock::now();
    // Reset on entry, so a second call reports one pass and not the sum of two.
    files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        // Camera folders are left out, but the marker file is counted: 10000 segments give 10001
        // files.
        if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ++files;
    }
    return Milliseconds(Clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/halvue-scan-bench");
    const long count = argc > 2 ? std::atol(argv[2]) : 10000;
    // The marker's name holds the count, so asking for another number of segments makes the set
    // anew.
    const fs::path marker = folder / ("made-" + std::to_string(count));
    if (!fs::exists(marker)) {
        // Without the marker everything in the folder is deleted, so FOLDER must be one that holds
        // nothing else.
        fs::remove_all(folder);
        AVCodecParameters* parameters = avcodec_parameters_alloc();
        const auto packets = EncodeFrames(parameters);
        const auto t0 = Clock::now();
        // 10-minute segments of 32 cameras, as a continuous archive holds them.
        const std::int64_t base = 1798884000000;
        for (long k = 0; k < count; ++k) {
            // Segments go round the cameras: k = 0 to 31 are the first segments of cameras 1 to
            // 32, and k = 33 is the second of camera 2, starting 600000 ms after the base.
            const int camera = static_cast<int>(k % 32) + 1;
            char name[16];
            std::snprintf(name, sizeof name, "cam%02d", camera);
            const fs::path dir = folder / name;
            fs::create_directories(dir);
            const std::int64_t start = base + (k / 32) * 600000;
            WriteSegment(dir / (std::to_string(start) + ".mkv"), camera, start, parameters,
                         packets);
        }
        // Written last, so a run interrupted while making segments leaves no marker and the next
        // one starts over.
        std::ofstream(marker.c_str());
        std::printf("made %ld segments in %.0f ms\n", count, Milliseconds(Clock::now() - t0));
        for (AVPacket* p : packets) av_packet_free(const_cast<AVPacket**>(&p));
        avcodec_parameters_free(&parameters);
    }

    long files = 0;
    ListAndStat(folder, files);  // warm the directory and inode caches for both
    const double reference = ListAndStat(folder, files);

    halvue::RecordedFileList list;
    auto t0 = Clock::now();
    // Both scans use the same list object: the first meets it empty, the second finds the files it
    // already knows.
    list.Rescan(folder);
    const double first = Milliseconds(Clock::now() - t0);
    t0 = Clock::now();
    list.Rescan(folder);
    const double again = Milliseconds(Clock::now() - t0);

    std::printf("files in the tree:              %ld\n", files);
    std::printf("segments listed:                %zu\n", list.Files().size());
    std::printf("list + stat (reference):        %8.1f ms\n", reference);
    std::printf("scan, reading every segment:    %8.1f ms  (%.1f x reference, %.1f us a file)\n",
                first, first / reference, first * 1000 / static_cast<double>(files));
    std::printf("rescan, unchanged files:        %8.1f ms  (%.1f x reference)\n", again,
                again / reference);
    std::printf("goal: the scan of %ld segments under 1000 ms: %s\n", count,
                first < 1000 ? "met" : "missed");
    // The exit code tells whether every segment was listed; missing the time goal does not fail
    // the run.
    return list.Files().size() == static_cast<std::size_t>(count) ? 0 : 1;
}
