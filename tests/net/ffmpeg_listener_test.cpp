// Our client against ffmpeg's HTTP listener, which answers with an HTTP/1.1 chunked body whose
// chunks cut the pictures wherever its write buffer fills.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "halvue/net/http_client.h"
#include "support/ffmpeg_listener.h"

namespace halvue {
namespace {

namespace fs = std::filesystem;

TEST(FfmpegListener, ChunkedMotionJpegComesOutImageForImage) {
    const fs::path folder =
        fs::temp_directory_path() / ("halvue-ffmpeg-listener-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path picture = folder / "picture.jpg";
    // Large enough that ffmpeg's 32 KiB write buffer splits every picture into several chunks.
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
        "testsrc2=size=1280x960 -frames:v 1 -q:v 2 '" +
        picture.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::ifstream in(picture, std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(image.size(), 65536u);

    test::FfmpegMjpegListener listener(picture.string(), 25);
    ASSERT_TRUE(listener.Start()) << listener.error();
    HttpClient client;
    ASSERT_EQ(client.Request(listener.port(), "127.0.0.1", nullptr, nullptr, "/cam.mjpg"),
              HttpClient::kOk);
    EXPECT_TRUE(client.chunked);
    std::vector<char> out(HttpClient::kMaxJpegImageBytes);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const int n = client.ReadJpegImage(out.data(), static_cast<int>(out.size()));
        ASSERT_EQ(n, static_cast<int>(image.size()));
        EXPECT_TRUE(std::string(out.data(), image.size()) == image);
    }
    client.Close();
    fs::remove_all(folder);
}

}  // namespace
}  // namespace halvue
