/*
 * Two writers that turn 32-bit pictures into a video file: one stores JPEG pictures in an AVI, the
 * other encodes H.264 through FFmpeg. Both are used as open, write for each picture, then finish,
 * and both return an error text or an empty string for success. The AVI writer gathers an index
 * while writing, which finish needs to complete the file. The H.264 writer converts each picture
 * to YUV, sends it to the encoder and moves the packets that are ready into the container; finish
 * flushes the rest.
 */
#include "halvue/export/video_output.h"

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace halvue {

namespace {

// The header written first: frames behind a header of another length would sit at the wrong
// offsets, so it is written at its final size for a placeholder frame and rewritten at the end.
constexpr JpegData kPlaceholderEntry{1000, 30};

// av_strerror fills in a generic text even for codes it does not know, so its result needs no
// check.
std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

std::string AviVideoOutput::open(const std::string& path, int width, int height) {
    // Checked before the file is created, so a refused size leaves an existing file untouched.
    if (width > kMaxJpegSide || height > kMaxJpegSide)
        return "AVI pictures are at most " + std::to_string(kMaxJpegSide) +
               " a side; choose a smaller --size";
    if (!file_.open(path, RawFile::Mode::CreateWrite))
        return std::string("cannot create the file: ") +
               (errno == EINVAL ? "not a regular file" : std::strerror(errno));
    index_.clear();
    index_.entries.push_back(kPlaceholderEntry);
    const int header = WriteAviHeader(0, file_, index_, width, height);
    // The placeholder served only to size the header. It must go, or it would count as a first
    // frame.
    index_.clear();
    if (header != 0)
        return "cannot write the file";
    width_ = width;
    height_ = height;
    jpeg_.resize(JpegBufferSize(width, height));
    return {};
}

std::string AviVideoOutput::write(const uint32_t* pixels, const platform::SystemTime& captured) {
    std::size_t length = 0;
    if (EncodeJpeg(reinterpret_cast<const uint8_t*>(pixels), width_, height_, jpeg_, length) != 0)
        return "the JPEG encoder failed";
    // Stamping can change the length, so the value returned here, not the encoder's, decides how
    // many bytes are written.
    const int stamped = StampJpeg(jpeg_, length, captured);
    if (stamped < 1)
        return "the capture time could not be stamped";
    if (WriteAviFrame(index_, file_, jpeg_.data(), static_cast<std::size_t>(stamped)) != 0)
        return "cannot write frame " + std::to_string(frames() + 1) +
               " (disk full, or past the 2 GB an AVI file holds)";
    return {};
}

std::string AviVideoOutput::finish(uint32_t periodUs) {
    std::string error;
    if (index_.entries.empty()) {
        error = "no frame was written";
    } else {
        const int finished = FinishAvi(file_, index_, periodUs, width_, height_);
        if (finished < 0)
            error = "cannot finish the file";
        // Zero means finished with an index. A positive result is no error here: the file is
        // complete but unindexed, and the caller learns that from indexed().
        indexed_ = finished == 0;
    }
    // The file is closed even after an earlier error, and the first error is the one reported.
    if (!file_.close() && error.empty())
        error = "cannot close the file";
    return error;
}

// Owns the FFmpeg objects of one output. The pointers start out null, so the destructor can clean
// up after an open that stopped halfway. The stream belongs to the output context and is freed
// with it.
struct H264VideoOutput::State {
    AVFormatContext* output = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;
    bool finished = false;

    ~State() {
        sws_freeContext(scaler);
        av_frame_free(&picture);
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        if (output != nullptr) {
            if (!(output->oformat->flags & AVFMT_NOFILE))
                avio_closep(&output->pb);
            avformat_free_context(output);
        }
    }
};

H264VideoOutput::H264VideoOutput() : state_(std::make_unique<State>()) {}

// Defined here because unique_ptr can only delete State where the type is complete.
H264VideoOutput::~H264VideoOutput() = default;

std::string H264VideoOutput::open(const std::string& path, int width, int height, double frameRate,
                                  int threads) {
    State& s = *state_;
    // YUV420P stores colour at half the width and height, so a size such as 641x480 is refused.
    if (width % 2 != 0 || height % 2 != 0)
        return "H.264 output needs an even width and height; choose another --size";
    if (avformat_alloc_output_context2(&s.output, nullptr, nullptr, path.c_str()) < 0 ||
        s.output == nullptr)
        return "no container for that file name";
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr)
        codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (codec == nullptr)
        return "this FFmpeg has no H.264 encoder";
    s.encoder = avcodec_alloc_context3(codec);
    s.packet = av_packet_alloc();
    s.picture = av_frame_alloc();
    if (s.encoder == nullptr || s.packet == nullptr || s.picture == nullptr)
        return "out of memory";
    // The time base is the inverse of the rate, so one tick is one frame: a rate of 25 gives 1/25.
    // A missing rate counts as 25.
    const AVRational rate = av_d2q(frameRate > 0 ? frameRate : 25.0, 100000);
    s.encoder->width = width;
    s.encoder->height = height;
    s.encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    s.encoder->time_base = av_inv_q(rate);
    s.encoder->framerate = rate;
    // These tags describe what swscale produces by default, limited range with the BT.601 matrix,
    // so players convert the colours back correctly.
    s.encoder->color_range = AVCOL_RANGE_MPEG;
    s.encoder->colorspace = AVCOL_SPC_SMPTE170M;
    s.encoder->thread_count = threads;
    // Such containers keep the codec's parameter sets in their own header. The flag must be set
    // before the encoder opens.
    if (s.output->oformat->flags & AVFMT_GLOBALHEADER)
        s.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    // These option names and values are meant for libx264; the fallback encoder may not know them.
    if (std::string(codec->name) == "libx264") {
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set(&options, "crf", "20", 0);
    }
    const int opened = avcodec_open2(s.encoder, codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        return std::string("cannot open the ") + codec->name + " encoder: " + AvError(opened);
    s.stream = avformat_new_stream(s.output, nullptr);
    if (s.stream == nullptr || avcodec_parameters_from_context(s.stream->codecpar, s.encoder) < 0)
        return "cannot add the video stream";
    s.stream->time_base = s.encoder->time_base;
    s.stream->avg_frame_rate = rate;
    if (!(s.output->oformat->flags & AVFMT_NOFILE)) {
        const int io = avio_open(&s.output->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (io < 0)
            return "cannot create the file: " + AvError(io);
    }
    const int header = avformat_write_header(s.output, nullptr);
    if (header < 0)
        return "cannot write the file: " + AvError(header);
    // Set as soon as the header is out, so finish still writes a trailer if a later step of open
    // fails.
    s.headerWritten = true;
    s.scaler = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                              SWS_BICUBIC, nullptr, nullptr, nullptr);
    s.picture->format = AV_PIX_FMT_YUV420P;
    s.picture->width = width;
    s.picture->height = height;
    if (s.scaler == nullptr || av_frame_get_buffer(s.picture, 0) < 0)
        return "out of memory";
    return {};
}

std::string H264VideoOutput::write(const uint32_t* pixels) {
    State& s = *state_;
    // The encoder may still hold the last picture: give it a buffer of its own.
    if (av_frame_make_writable(s.picture) < 0)
        return "out of memory";
    const uint8_t* source[4] = {reinterpret_cast<const uint8_t*>(pixels), nullptr, nullptr,
                                nullptr};
    // Four bytes per pixel with no padding between rows: a width of 640 gives a pitch of 2560.
    const int pitches[4] = {s.encoder->width * 4, 0, 0, 0};
    sws_scale(s.scaler, source, pitches, 0, s.encoder->height, s.picture->data,
              s.picture->linesize);
    // Counted in frames, which matches the time base: picture 50 at 25 frames a second is shown at
    // two seconds.
    s.picture->pts = frames_;
    const int sent = avcodec_send_frame(s.encoder, s.picture);
    if (sent < 0)
        return "the encoder failed: " + AvError(sent);
    ++frames_;
    return drain();
}

// Moves out the packets that are ready. One picture may yield none or several, so EAGAIN, which
// asks for more input, and EOF after a flush are both normal ends.
std::string H264VideoOutput::drain() {
    State& s = *state_;
    for (;;) {
        const int received = avcodec_receive_packet(s.encoder, s.packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return {};
        if (received < 0)
            return "the encoder failed: " + AvError(received);
        // Writing the header may have changed the stream's time base. Tick 3 of 1/25 becomes 1536
        // in a base of 1/12800.
        av_packet_rescale_ts(s.packet, s.encoder->time_base, s.stream->time_base);
        s.packet->stream_index = s.stream->index;
        // This call takes over the packet's data and leaves the packet blank, so the loop can
        // reuse it without an unref.
        const int written = av_interleaved_write_frame(s.output, s.packet);
        if (written < 0)
            return "cannot write the file: " + AvError(written);
    }
}

std::string H264VideoOutput::finish() {
    State& s = *state_;
    // A trailer is valid only after a header, and a second call must not write another.
    if (!s.headerWritten || s.finished)
        return {};
    s.finished = true;
    std::string error;
    // A null frame tells the encoder that no more input comes, so drain can fetch the pictures it
    // held back.
    if (avcodec_send_frame(s.encoder, nullptr) >= 0)
        error = drain();
    const int trailer = av_write_trailer(s.output);
    if (error.empty() && trailer < 0)
        error = "cannot finish the file: " + AvError(trailer);
    // The close comes before the test of error, so it runs after a failure too. It also nulls pb,
    // which leaves the destructor nothing to close.
    if (!(s.output->oformat->flags & AVFMT_NOFILE) && avio_closep(&s.output->pb) < 0 &&
        error.empty())
        error = "cannot close the file";
    return error;
}

}  // namespace halvue
