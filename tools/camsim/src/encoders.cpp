/*
 * Turns BGRX pictures into compressed data: single JPEG images through libjpeg, and an H.264
 * stream through libx264 by way of FFmpeg. The JPEG function keeps nothing between calls. The
 * H.264 encoder converts each picture to YUV 4:2:0 in one reused frame, sends it to the codec and
 * collects the packets that come out, so its calls must follow picture order and must not overlap.
 */
#include "encoders.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace halvue::camsim {
namespace {

// `base` has to stay the first member: libjpeg only knows the address of `base`, and onJpegError
// casts that back to the whole struct.
struct JpegError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default handler ends the process. Jumping
// back to the setjmp in encodeJpeg turns the error into a false result.
void onJpegError(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(err->jump, 1);
}

}  // namespace

bool encodeJpeg(const uint8_t* bgrx, int width, int height, int quality,
                std::vector<uint8_t>& out) {
    jpeg_compress_struct cinfo{};
    JpegError err{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = onJpegError;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    // The libjpeg-turbo layout with four bytes per pixel, which reads the rows as they are and
    // ignores the fourth byte.
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(bgrx + static_cast<size_t>(cinfo.next_scanline) * width * 4);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // jpeg_mem_dest sets the final buffer address and size when compression finishes, so the copy
    // must come after that call and before the free.
    out.assign(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return true;
}

H264Encoder::H264Encoder(int width, int height, int fps) : width_(width), height_(height) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        throw std::runtime_error("libx264 encoder not available");
    codec_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!codec_ || !frame_ || !packet_)
        throw std::runtime_error("out of memory");
    codec_->width = width;
    codec_->height = height;
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, so pts can simply count frames. The group length below is two
    // seconds, for example 50 frames at 25 fps.
    codec_->time_base = AVRational{1, fps};
    codec_->framerate = AVRational{fps, 1};
    codec_->gop_size = fps * 2;
    codec_->max_b_frames = 0;
    codec_->thread_count = 1;
    av_opt_set(codec_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(codec_->priv_data, "tune", "zerolatency", 0);
    av_opt_set(codec_->priv_data, "forced-idr", "1", 0);
    if (avcodec_open2(codec_, codec, nullptr) < 0) {
        // The destructor does not run for an object whose constructor throws, so what has been
        // allocated is released here.
        release();
        throw std::runtime_error("libx264 refused the settings");
    }
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = width;
    frame_->height = height;
    if (av_frame_get_buffer(frame_, 0) < 0) {
        release();
        throw std::runtime_error("out of memory");
    }
    sws_ = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV420P,
                          SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) {
        release();
        throw std::runtime_error("no colour conversion");
    }
}

H264Encoder::~H264Encoder() {
    release();
}

void H264Encoder::release() {
    sws_freeContext(sws_);
    // sws_freeContext takes the pointer by value and cannot clear it, unlike the calls below,
    // which null theirs.
    sws_ = nullptr;
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
}

bool H264Encoder::encode(const uint8_t* bgrx, bool forceKey, std::vector<uint8_t>& out,
                         bool& isKey) {
    // The codec may still hold a reference to the previous picture's buffer; this gives the frame
    // a buffer of its own before it is overwritten.
    if (av_frame_make_writable(frame_) < 0)
        return false;
    const uint8_t* src[1] = {bgrx};
    const int srcStride[1] = {width_ * 4};
    sws_scale(sws_, src, srcStride, 0, height_, frame_->data, frame_->linesize);
    frame_->pts = pts_++;
    // The frame is reused, so the type must be reset to NONE, which leaves the choice to the
    // encoder; otherwise one forced key frame would force all later ones.
    frame_->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(codec_, frame_) < 0)
        return false;
    out.clear();
    isKey = false;
    for (;;) {
        const int r = avcodec_receive_packet(codec_, packet_);
        // EAGAIN means the codec wants another picture before it gives more output, which is the
        // normal end of this loop.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            break;
        if (r < 0)
            return false;
        out.insert(out.end(), packet_->data, packet_->data + packet_->size);
        isKey = isKey || (packet_->flags & AV_PKT_FLAG_KEY);
        av_packet_unref(packet_);
    }
    // A picture that yields no packet also returns false, so true means `out` holds data.
    return !out.empty();
}

}  // namespace halvue::camsim
