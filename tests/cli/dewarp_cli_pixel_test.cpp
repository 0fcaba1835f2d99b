// halvue-cli dewarp through its binary, on small generated pictures.
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string kCli = std::string(HALVUE_BINARY_DIR) + "/tools/cli/halvue-cli";

struct Result {
    // Stays at -1 when the program could not be started or was ended by a signal, so it cannot be
    // mistaken for an exit code, which lies between 0 and 255.
    int status = -1;
    std::string out;  // standard output and standard error together
};

// The arguments go into a shell line unquoted, so the shell splits them at spaces and paths must
// not contain any.
Result runCli(const std::string& args) {
    Result r;
    FILE* p = popen((kCli + " dewarp " + args + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> buf;
    // Output is read to its end before pclose; a program still writing to a full pipe would
    // otherwise never finish.
    size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class DewarpCli : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("dewarp_cli_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // A wide picture with a colour per quarter, so orientation and colours both show.
        QImage img(96, 64, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixel(x, y,
                             x < 48 ? (y < 32 ? 0xFFC81E64u : 0xFF1EC864u)
                                    : (y < 32 ? 0xFF3264C8u : 0xFFF0F0F0u));
        // PNG is lossless, so tests can compare exact pixel values with the ones set above.
        ASSERT_TRUE(img.save(QString::fromStdString(path("in.png"))));
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(DewarpCli, RawFrameModeKeepsColoursAndPrintsTheView) {
    const Result r = runCli(path("in.png") + " " + path("out.png") + " --mode 11 --print-view");
    ASSERT_EQ(r.status, 0) << r.out;
    QImage out(QString::fromStdString(path("out.png")));
    // The size checks are fatal so that the pixels below are never read outside the picture.
    ASSERT_EQ(out.width(), 96);
    ASSERT_EQ(out.height(), 64);
    // One sample from each quarter, well away from the borders at x 48 and y 32. A flip or swapped
    // colour channels would change at least one of them.
    EXPECT_EQ(out.pixel(10, 10), 0xFFC81E64u);
    EXPECT_EQ(out.pixel(10, 50), 0xFF1EC864u);
    EXPECT_EQ(out.pixel(80, 10), 0xFF3264C8u);
    EXPECT_EQ(out.pixel(80, 50), 0xFFF0F0F0u);
    // The last line is the view record: ten numbers.
    const auto last = r.out.find_last_of('[');
    ASSERT_NE(last, std::string::npos) << r.out;
    // Ten numbers have nine commas between them. Counting from the last bracket leaves out commas
    // printed earlier.
    EXPECT_EQ(std::count(r.out.begin() + static_cast<long>(last), r.out.end(), ','), 9) << r.out;
}

TEST_F(DewarpCli, SizeMirrorAndJpegOutput) {
    const Result r =
        runCli(path("in.png") + " " + path("out.jpg") + " --mode 11 --size 48x32 --flip 1");
    ASSERT_EQ(r.status, 0) << r.out;
    QImage out(QString::fromStdString(path("out.jpg")));
    ASSERT_EQ(out.size(), QSize(48, 32));
    // Mirrored: the blue quarter is now on the left.
    const QRgb px = out.pixel(8, 8);
    // JPEG changes colours slightly, hence limits instead of exact values. At half size the blue
    // quarter (red 50, blue 200) covers x 24 to 47, and mirroring brings it to 0 to 23.
    // Unmirrored, this point would have red 200 and blue 100 and fail both checks.
    EXPECT_GT(qBlue(px), 150);
    EXPECT_LT(qRed(px), 100);
}

TEST_F(DewarpCli, DragMovesTheView) {
    const std::string in = path("in.png");
    const Result still = runCli(in + " " + path("a.png") + " --mode 1 --print-view");
    const Result moved = runCli(in + " " + path("b.png") + " --mode 1 --drag 20,0 --print-view");
    ASSERT_EQ(still.status, 0) << still.out;
    ASSERT_EQ(moved.status, 0) << moved.out;
    EXPECT_NE(still.out, moved.out);
}

TEST_F(DewarpCli, BenchPrintsRates) {
    const Result r = runCli(path("in.png") + " x --bench 3 --mode 1 --size 64x48");
    ASSERT_EQ(r.status, 0) << r.out;
    // The rates depend on the machine, so the test looks for the keys and not for values.
    for (const char* key : {"\"fixedFps\":", "\"changingFps\":", "\"threads\":"})
        EXPECT_NE(r.out.find(key), std::string::npos) << key << " in " << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(DewarpCli, BadInputGivesOneErrorLine) {
    const std::string in = path("in.png"), out = path("out.png");
    // Each entry has a single mistake, and the last one lacks the output path. In 0x10 the width
    // is zero; it is not a hexadecimal number.
    const std::string cases[] = {
        path("missing.png") + " " + out,
        in + " " + path("out.bmp"),
        in + " " + out + " --mode 12",
        in + " " + out + " --size 0x10",
        in + " " + out + " --view 1,2,3",
        in + " " + out + " --drag 1.5,2",
        in + " " + out + " --filter 9",
        in + " " + out + " --what 1",
        in,
    };
    for (const std::string& c : cases) {
        const Result r = runCli(c);
        EXPECT_NE(r.status, 0) << c;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c << ": " << r.out;
        // A reverse search limited to position 0 is a starts-with test: the message must open the
        // output, not just occur in it.
        EXPECT_EQ(r.out.rfind("halvue-cli: dewarp: ", 0), 0u) << r.out;
    }
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
