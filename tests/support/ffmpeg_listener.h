// ffmpeg's own HTTP listener serving Motion-JPEG (an HTTP/1.1 chunked reply) on a free loopback
// port: one JPEG file sent again and again, copied as it is. Stops it in the destructor.
#pragma once

#include <string>

namespace halvue::test {

class FfmpegMjpegListener {
public:
    // Serves `jpegFile` (or an image2 pattern such as "f%03d.jpg") at "/cam.mjpg", `fps`
    // images a second, to one client; over and over, or once and then the reply ends.
    FfmpegMjpegListener(std::string jpegFile, int fps, bool loop = true);
    ~FfmpegMjpegListener();
    FfmpegMjpegListener(const FfmpegMjpegListener&) = delete;
    FfmpegMjpegListener& operator=(const FfmpegMjpegListener&) = delete;

    // Starts ffmpeg and waits until its port accepts; false with `error()` set otherwise.
    bool Start();
    int port() const { return port_; }
    const std::string& error() const { return error_; }

private:
    std::string file_;
    int fps_;
    bool loop_;
    std::string error_;
    int port_ = 0;
    int pid_ = -1;
};

}  // namespace halvue::test
