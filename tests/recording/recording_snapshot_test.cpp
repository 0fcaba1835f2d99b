// Snapshots of a panel with the software renderer: sizes, zoom, the restored view, the file
// read back by libjpeg, and what happens to the request and the report on each outcome.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include <jpeglib.h>
#include <sys/stat.h>

#include "halvue/recording/avi_reader.h"
#include "halvue/recording/file_name.h"
#include "halvue/recording/jpeg.h"
#include "halvue/recording/session/panel_recorder.h"
#include "halvue/recording/session/snapshot.h"
#include "session_test_support.h"

namespace halvue::test {
namespace {

// A file that cannot be opened gives an empty vector and no error, so a caller notices it through
// a failed comparison or decode.
std::vector<std::uint8_t> ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Decodes with libjpeg; false when libjpeg reports an error. `rgb` (optional) receives the
// pixels, three bytes each.
bool DecodeWithLibjpeg(const std::vector<std::uint8_t>& jpeg, int& width, int& height,
                       std::vector<std::uint8_t>* rgb = nullptr) {
    // `info.err` must be set before jpeg_create_decompress, which can already report errors
    // through it.
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    // libjpeg's default error_exit ends the process. Throwing instead lets the catch below turn a
    // broken file into a plain false.
    errors.error_exit = [](j_common_ptr) { throw std::runtime_error("libjpeg error"); };
    try {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        // The output width and component count are known only after jpeg_start_decompress. A
        // colour picture 640 wide needs 640 * 3 = 1920 bytes per row.
        std::vector<JSAMPLE> row(static_cast<std::size_t>(info.output_width) *
                                 info.output_components);
        if (rgb != nullptr)
            rgb->clear();
        // jpeg_read_scanlines advances output_scanline, which is what ends this loop. Rows are
        // appended top to bottom without padding.
        while (info.output_scanline < info.output_height) {
            JSAMPROW rows[1] = {row.data()};
            jpeg_read_scanlines(&info, rows, 1);
            if (rgb != nullptr)
                rgb->insert(rgb->end(), row.begin(), row.end());
        }
        // Set only once the rows are read, so after an error the caller's values are unchanged.
        width = static_cast<int>(info.output_width);
        height = static_cast<int>(info.output_height);
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        // libjpeg gets past damage such as a truncated file by inventing pixels and counting a
        // warning. Such a file must count as failed too.
        return errors.num_warnings == 0;
    } catch (const std::runtime_error&) {
        jpeg_destroy_decompress(&info);
        return false;
    }
}

// A picture without fine detail, so that one rendered at two sizes compares after scaling.
std::vector<std::uint8_t> SmoothPicture(int width, int height) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
            // Slow ramps across and down. At width 1280, x = 640 gives 127 and the last column
            // 254, so the byte never wraps.
            p[0] = static_cast<std::uint8_t>(255 * x / width);
            p[1] = static_cast<std::uint8_t>(255 * y / height);
            // The product of sine and cosine stays within -1 to 1, so the value stays within 28 to
            // 228. One wave is about 377 pixels long and survives averaging over small blocks.
            p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 60.0) * std::cos(y / 60.0));
            p[3] = 0;
        }
    }
    return px;
}

// Mean difference per channel between a BGRX picture and an RGB one `factor` times its size,
// averaged down to it.
double MeanDifference(const std::vector<std::uint32_t>& bgrx, int width, int height,
                      const std::vector<std::uint8_t>& rgb, int factor) {
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t px = bgrx[static_cast<std::size_t>(y) * width + x];
            // Red, green, blue: the order of the bytes in `rgb`, so that index `c` means the same
            // channel on both sides.
            const int panel[3] = {static_cast<int>(px >> 16 & 255), static_cast<int>(px >> 8 & 255),
                                  static_cast<int>(px & 255)};
            for (int c = 0; c < 3; ++c) {
                int total = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    for (int dx = 0; dx < factor; ++dx) {
                        // The RGB picture is width * factor pixels wide. With width 320 and factor
                        // 4, panel pixel (2, 1) starts its block at (4 * 1280 + 8) * 3 = 15384.
                        const std::size_t at =
                            (static_cast<std::size_t>(y * factor + dy) * width * factor +
                             x * factor + dx) *
                            3;
                        total += rgb[at + static_cast<std::size_t>(c)];
                    }
                }
                // The integer division drops less than one level per channel, which is little
                // against the limit the caller compares with.
                sum += std::abs(total / (factor * factor) - panel[c]);
            }
        }
    }
    return sum / (3.0 * width * height);
}

// Snapshot events as (0 saved or 1 failed, panel index), and what each one said.
struct Results : PanelEvents {
    void sessionStarted(const SessionStarted&) override {}
    void sessionEnded(const SessionEnded&) override {}
    void invalidate() override {}
    void snapshotSaved(const SnapshotSaved& saved) override {
        std::lock_guard lock(mutex);
        // Both vectors grow under one lock, so posted[i] and texts[i] belong to the same event.
        posted.emplace_back(0, saved.panel);
        texts.push_back(saved.path);
    }
    void snapshotFailed(const SnapshotFailed& failed) override {
        std::lock_guard lock(mutex);
        posted.emplace_back(1, failed.panel);
        // For a failure the text is the reason, where a saved snapshot stores its path.
        texts.push_back(failed.reason);
    }
    std::mutex mutex;
    std::vector<std::pair<int, int>> posted;
    std::vector<std::string> texts;
};

// Calls the size functions directly, without a panel or renderer. The manual size 640 x 360 is
// passed for each row, so it must show up in the mode 2 row and nowhere else.
TEST(SnapshotSize, ChoosesTheSizeByMode) {
    struct Case {
        int mode, inW, inH, viewW, viewH;
        int w, h;
    };
    // In mode 1 the result is the largest size with the view's aspect that fits the input. For an
    // 800 x 400 view, 2048 * 400 / 800 = 1024 rows; for 400 x 800, 1536 * 400 / 800 = 768 columns.
    const Case cases[] = {
        {1, 2048, 1536, 800, 400, 2048, 1024},  // wider view: full width
        {1, 2048, 1536, 400, 800, 768, 1536},   // taller view: full height
        {1, 1600, 1200, 800, 600, 1600, 1200},  // same aspect: second branch
        {1, 1000, 1000, 300, 700, 428, 1000},   // 428.57: truncated, never rounded up
        {0, 2048, 1536, 800, 400, 2048, 1536},
        {7, 640, 480, 320, 240, 640, 480},  // unknown modes are mode 0
        {2, 2048, 1536, 800, 400, 640, 360},
    };
    for (const Case& c : cases) {
        const CaptureSize s = SnapshotSize(c.mode, 640, 360, c.inW, c.inH, c.viewW, c.viewH);
        EXPECT_EQ(s.width, c.w) << c.mode << " " << c.viewW << "x" << c.viewH;
        EXPECT_EQ(s.height, c.h) << c.mode << " " << c.viewW << "x" << c.viewH;
    }
    // SnapshotSize would shape mode 1 to the view, but RecordingSize takes no view at all and
    // keeps the input width.
    EXPECT_EQ(RecordingSize(1, 640, 360, 2048, 1536).width, 2048) << "mode 1 is for snapshots only";
    EXPECT_EQ(RecordingSize(2, 640, 360, 2048, 1536).height, 360);
}

// A panel with a software renderer, a stored frame and path settings in a temporary folder.
class SnapshotTest : public ::testing::Test {
public:  // the cases of a table arrange the fixture themselves
    // Replaces the panel with a fresh one of index 4, the index the expected reports carry, and
    // resets results and settings. The temporary folder and directoryMessages_ are left as they
    // are, so a test that loops over cases clears them itself where it matters.
    void makePanel(int frameW, int frameH, int viewW, int viewH, int projection) {
        panel_ = std::make_shared<PanelCore>(4);
        {
            std::lock_guard lock(results_.mutex);
            results_.posted.clear();
            results_.texts.clear();
        }
        panel_->frames().attachRenderer(dwrpCreate(nullptr, 1, 2));
        panel_->frames().storeFrame(MakeBgrxFrame(MakePicture(frameW, frameH, 7), frameW, frameH));
        {
            // The inner scope gives the renderer lock back before the panel is configured further.
            auto locked = panel_->frames().lockRenderer();
            dwrpSetMode(locked.context(), projection);
            // The projection is held both by the renderer and by the panel's state, and the two
            // have to agree.
            locked.state().viewMode = projection;
            dwrpSetRenderSize(locked.context(), 1, viewW, viewH);
            dwrpResizeOutput(locked.context(), viewW, viewH, 0);
        }
        panel_->setViewSize(viewW, viewH);
        Camera entry{};
        entry.name = "cam";
        panel_->setCamera(entry);
        settings_ = PathSettings{};
        settings_.jpegDirectory = tmp_.path().string();
        // Gives names such as cam_ followed by hour, minute and second. The time comes from the
        // controlled clock, so a test can work out the name.
        settings_.jpegNameFormat = "%n_%h%m%s";
        panel_->setSettings(settings_);
        panel_->setEvents(&results_);
        options_.environment = world_.environment();
        options_.directoryNotFound = [this](PanelCore&) { ++directoryMessages_; };
    }

    // Changes the fixture's copy and hands the whole of it to the panel. Successive calls
    // therefore add up until makePanel starts again from defaults.
    void settings(const std::function<void(PathSettings&)>& change) {
        change(settings_);
        panel_->setSettings(settings_);
    }

    // What the snapshot must hold: the frame rendered at w x h with the zoom divided, encoded
    // and stamped at the controlled time.
    std::vector<std::uint8_t> expectedJpeg(int w, int h, float divisor) {
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
        // Rendered below from the same stored frame that the snapshot will use, so the two files
        // can be compared byte by byte.
        const auto frame = panel_->frames().currentFrame();
        auto locked = panel_->frames().lockRenderer();
        dwrpContext* r = locked.context();
        dwrpViewRecord kept{};
        dwrpGetViewRecord(r, &kept);
        // The inset follows the picture's shorter side: 1024 / 5 = 204 for a 2048 x 1024 snapshot,
        // 72 for 640 x 360.
        dwrpSetInset(r, 0, std::min(w, h) / 5);
        dwrpSetRenderSize(r, 1, w, h);
        dwrpResizeOutput(r, w, h, 0);
        dwrpViewRecord zoomed = kept;
        // Works on a copy, so that `kept` can restore the exact original zoom below.
        zoomed.zoom = kept.zoom / divisor;
        dwrpSetViewRecord(r, &zoomed);
        const void* planes[3] = {frame->planes[0], nullptr, nullptr};
        dwrpSetImage(r, 0, planes, frame->pitches);
        // EXPECT rather than ASSERT here and below, because gtest's ASSERT macros return without a
        // value and this function returns a vector.
        EXPECT_EQ(dwrpRender(r, 0, pixels.data(), 0, 0), 1);
        // Size and view go back to the panel's own before the snapshot under test is taken.
        // Otherwise it would start from a zoom that has already been divided.
        dwrpSetRenderSize(r, 1, panel_->viewSize().width, panel_->viewSize().height);
        dwrpResizeOutput(r, panel_->viewSize().width, panel_->viewSize().height, 0);
        dwrpSetViewRecord(r, &kept);
        std::vector<std::uint8_t> jpeg(JpegBufferSize(w, h));
        std::size_t length = 0;
        EXPECT_EQ(
            EncodeJpeg(reinterpret_cast<const std::uint8_t*>(pixels.data()), w, h, jpeg, length),
            0);
        // The stamp changes the length, so the result is cut to what StampJpeg returns. A negative
        // return becomes an empty vector, which fails the comparison instead of asking for a huge
        // resize.
        const int stamped = StampJpeg(jpeg, length, world_.environment().localNow());
        jpeg.resize(static_cast<std::size_t>(std::max(stamped, 0)));
        return jpeg;
    }

    // Returns a copy made under the lock, so a test can compare it without holding the mutex.
    std::vector<std::pair<int, int>> posted() {
        std::lock_guard lock(results_.mutex);
        return results_.posted;
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(results_.mutex);
        return results_.texts;
    }

    TempDir tmp_;
    ControlledWorld world_;
    // Declared before panel_, and so destroyed after the fixture's reference to the panel, which
    // holds a plain pointer to these results.
    Results results_;
    std::shared_ptr<PanelCore> panel_;
    PathSettings settings_{};
    SnapshotOptions options_;
    // Calls of directoryNotFound since the test last set this to zero.
    int directoryMessages_ = 0;
};

// Renders the expected file by hand with expectedJpeg, takes the real snapshot and requires
// identical bytes. It then checks the report, the JPEG's layout and that the panel's renderer is
// back in its former state.
TEST_F(SnapshotTest, RendersTheViewAtTheChosenSizeWithTheZoomAdjusted) {
    struct Case {
        const char* what;
        int sizeMode;
        int projection;
        int w, h;
        float divisor;
    };
    // With dewarping the divisor is picture height over panel height: 1024 / 400 = 2.56, 1536 /
    // 400 = 3.84 and 360 / 400 = 0.9. Without dewarping the zoom is not touched.
    const Case cases[] = {
        {"view's aspect", kImageSizeAspect, 1, 2048, 1024, 2.56f},
        {"input size", kImageSizeInput, 1, 2048, 1536, 3.84f},
        {"input size without dewarp", kImageSizeInput, 11, 2048, 1536, 1.0f},
        {"manual", kImageSizeManual, 1, 640, 360, 0.9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makePanel(2048, 1536, 800, 400, c.projection);
        settings([&](PathSettings& s) {
            s.imageSizeMode = c.sizeMode;
            s.manualWidth = 640;
            s.manualHeight = 360;
        });
        // Read before expectedJpeg runs, so the comparison at the end covers its restoring as well
        // as the snapshot's.
        dwrpViewRecord before{};
        {
            auto locked = panel_->frames().lockRenderer();
            dwrpGetViewRecord(locked.context(), &before);
        }
        const auto expected = expectedJpeg(c.w, c.h, c.divisor);
        panel_->requestSnapshot();
        const SnapshotOutcome outcome = TakeSnapshot(*panel_, options_);
        ASSERT_EQ(outcome.status, SnapshotOutcome::kWritten);
        EXPECT_FALSE(panel_->snapshotRequested());
        EXPECT_EQ(posted(), (std::vector<std::pair<int, int>>{{0, 4}}));
        EXPECT_EQ(texts(), std::vector<std::string>{outcome.path.string()});

        const auto jpeg = ReadAll(outcome.path);
        // Equal bytes are possible only because the stamp in the file uses the controlled time.
        EXPECT_TRUE(jpeg == expected) << "the snapshot is not the view rendered at that size";
        int w = 0, h = 0;
        EXPECT_TRUE(DecodeWithLibjpeg(jpeg, w, h));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(jpeg.size() % 4, 0u);
        // Stops here if the file is too short, since the checks below index into it.
        ASSERT_GT(jpeg.size(), 64u);
        // FF FE is the JPEG comment marker. Offset 20 is right behind the 2-byte start marker and
        // an 18-byte JFIF header.
        EXPECT_EQ(jpeg[20], 0xFF);
        EXPECT_EQ(jpeg[21], 0xFE);
        // The big-endian segment length counts its own two bytes, so 42 leaves 40 bytes of
        // content, beginning with "TM".
        EXPECT_EQ(jpeg[22] << 8 | jpeg[23], 42);
        EXPECT_EQ(jpeg[24], 'T');
        EXPECT_EQ(jpeg[25], 'M');

        // The panel's view comes back: its record, and a picture of the panel's own size
        // (the renderer writes no pixel past 800 x 400).
        auto locked = panel_->frames().lockRenderer();
        dwrpViewRecord after{};
        dwrpGetViewRecord(locked.context(), &after);
        // A byte comparison, so a zoom multiplied back with a rounding error would fail; the saved
        // record itself has to be put back.
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
        // 320000 pixels for the panel and 64 guard words behind them, filled with a pattern that
        // shows which ones were written.
        std::vector<std::uint32_t> pixels(800 * 400 + 64, 0x12345678u);
        dwrpRender(locked.context(), 0, pixels.data(), 0, 0);
        EXPECT_EQ(pixels[800 * 400], 0x12345678u);
        // The last pixel must have changed, which rules out a renderer left at a smaller size.
        EXPECT_NE(pixels[800 * 400 - 1], 0x12345678u);
    }
}

// A snapshot is what the panel showed, and a recording keeps the panel's field of view, in
// every projection the window offers and at every size the settings give (the pictures are
// compared after scaling the larger one down; JPEG and resampling leave small differences,
// a wrong field of view large ones).
TEST_F(SnapshotTest, SnapshotsAndRecordedFramesShowWhatThePanelShows) {
    struct Projection {
        const char* what;
        int mode;
    };
    const Projection projections[] = {
        {"whole fisheye", 0}, {"perspective", 1}, {"double panorama", 2}, {"four views", 4},
        {"circle fit", 5},    {"wall", 6},        {"no dewarp", 11},
    };
    // The request for one picture: the size mode, the whole-number scale it leads to, and whether
    // it comes from a recording or a snapshot.
    struct Size {
        const char* what;
        int sizeMode;
        int factor;  // picture size over the panel's
        bool recorded;
    };
    const Size sizes[] = {
        {"snapshot, view's aspect", kImageSizeAspect, 4, false},
        {"snapshot, input size", kImageSizeInput, 4, false},
        {"snapshot, manual size", kImageSizeManual, 2, false},
        {"recorded frame, input size", kImageSizeInput, 4, true},
        {"recorded frame, manual size", kImageSizeManual, 2, true},
    };
    for (const Projection& p : projections) {
        for (const Size& z : sizes) {
            SCOPED_TRACE(std::string(p.what) + ", " + z.what);
            // Panel, frame and manual size all have the aspect 4:3, so no mode crops and the scale
            // is a whole number as MeanDifference needs: 1280 / 320 = 4, 640 / 320 = 2.
            makePanel(1280, 960, 320, 240, p.mode);
            // Replaces the frame makePanel stored, because fine detail would differ after scaling
            // even with the right field of view.
            panel_->frames().storeFrame(MakeBgrxFrame(SmoothPicture(1280, 960), 1280, 960));
            settings([&](PathSettings& s) {
                s.imageSizeMode = z.sizeMode;
                s.manualWidth = 640;
                s.manualHeight = 480;
                s.movieDirectory = tmp_.path().string();
                s.movieNameFormat = "rec";
            });
            // What the panel shows.
            std::vector<std::uint32_t> shown(320 * 240);
            {
                const auto frame = panel_->frames().currentFrame();
                auto locked = panel_->frames().lockRenderer();
                // Nothing has been rendered on this new panel yet, so the frame is uploaded by
                // hand before the reference picture is drawn.
                ASSERT_TRUE(locked.uploadFrame(frame));
                ASSERT_EQ(dwrpRender(locked.context(), 0, shown.data(), 0, 0), 1);
            }

            std::vector<std::uint8_t> jpeg;
            if (z.recorded) {
                RecordedFileList list;
                PanelRecorderOptions options;
                options.environment = world_.environment();
                PanelRecorder recorder(panel_, list, options);
                ASSERT_EQ(recorder.StartRecording(), PanelRecorder::kStarted);
                CaptureBuffers buffers;
                panel_->claimRecordingFrame();
                CaptureRecordingFrame(*panel_, recorder.session(), buffers);
                // The recording is finished first, because the file is looked up among the
                // finished ones and then read back.
                recorder.FinishRecording();
                ASSERT_EQ(recorder.session().finishedFiles().size(), 1u);
                AVIFiler reader;
                reader.SetPath(recorder.session().finishedFiles()[0].path);
                ASSERT_TRUE(reader.Open());
                ASSERT_EQ(reader.CountFrames(), 1);
                std::vector<std::uint8_t> chunk(kMaxFrameRead);
                std::size_t got = 0;
                ASSERT_EQ(reader.ReadFrame(0, chunk, &got), 0);
                // Drops the 8-byte AVI chunk header, a four-character code and a size, so the data
                // starts at the JPEG itself. `got` marks the end of what was read in the much
                // larger buffer.
                jpeg.assign(chunk.begin() + 8, chunk.begin() + static_cast<std::ptrdiff_t>(got));
            } else {
                panel_->requestSnapshot();
                const SnapshotOutcome outcome = TakeSnapshot(*panel_, options_);
                ASSERT_EQ(outcome.status, SnapshotOutcome::kWritten);
                jpeg = ReadAll(outcome.path);
            }
            int w = 0, h = 0;
            std::vector<std::uint8_t> rgb;
            ASSERT_TRUE(DecodeWithLibjpeg(jpeg, w, h, &rgb));
            // Fatal, because MeanDifference indexes `rgb` on the assumption of exactly this size.
            ASSERT_EQ(w, 320 * z.factor);
            ASSERT_EQ(h, 240 * z.factor);
            // Six levels out of 255, averaged over pixels and channels.
            EXPECT_LT(MeanDifference(shown, 320, 240, rgb, z.factor), 6.0);
        }
    }
}

// Runs one request through each outcome of TakeSnapshot. A request stays pending for a panel
// without area or a size that cannot be encoded; a folder or file error ends it, so that the same
// error is not repeated with the next frame.
TEST_F(SnapshotTest, RequestIsKeptOnlyWhileThePictureCannotBeTaken) {
    // What is left afterwards: the request still pending, the request gone without an event, or an
    // event of kind 0 (saved) or 1 (failed).
    enum Expect { kKept, kClearedNoReport, kReported0, kReported1 };
    struct Case {
        const char* what;
        std::function<void(SnapshotTest&)> arrange;
        SnapshotOutcome::Status status;
        Expect expect;
        int messages;
    };
    const Case cases[] = {
        {"written", [](SnapshotTest&) {}, SnapshotOutcome::kWritten, kReported0, 0},
        {"panel without area",
         [](SnapshotTest& t) { t.panel_->setViewSize(0, t.panel_->viewSize().height); },
         SnapshotOutcome::kNotTaken, kKept, 0},
        {"manual size too large to encode",
         [](SnapshotTest& t) {
             t.settings([](PathSettings& s) {
                 s.imageSizeMode = kImageSizeManual;
                 s.manualWidth = 5000;
                 s.manualHeight = 3000;
             });
         },
         SnapshotOutcome::kNotTaken, kKept, 0},
        {"directory cannot be created",
         [](SnapshotTest& t) {
             // A plain file stands where the parent folder should be, so creating "sub" fails
             // whatever rights the test runs with.
             std::ofstream(t.tmp_.path() / "plain") << "x";
             t.settings([&](PathSettings& s) {
                 s.jpegDirectory = (t.tmp_.path() / "plain" / "sub").string();
             });
         },
         SnapshotOutcome::kNoDirectory, kClearedNoReport, 1},
        {"file cannot be created",
         [](SnapshotTest& t) {
             // A folder already has the picture's name, so the file cannot be opened for writing,
             // even by root.
             std::filesystem::create_directory(t.tmp_.path() / "taken.jpg");
             t.settings([](PathSettings& s) { s.jpegNameFormat = "taken"; });
         },
         SnapshotOutcome::kWriteFailed, kReported1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makePanel(320, 240, 160, 120, 1);
        directoryMessages_ = 0;
        // Has to follow makePanel, which would reset the settings and view size that a case
        // changes.
        c.arrange(*this);
        panel_->requestSnapshot();
        const SnapshotOutcome outcome = TakeSnapshot(*panel_, options_);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(panel_->snapshotRequested(), c.expect == kKept);
        const auto reports = posted();
        // The first two outcomes both post nothing; the check of snapshotRequested above tells
        // them apart.
        switch (c.expect) {
            case kKept:
            case kClearedNoReport:
                EXPECT_TRUE(reports.empty());
                break;
            case kReported0:
                EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{0, 4}}));
                break;
            case kReported1:
                EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1, 4}}));
                // The user is told which file could not be written.
                ASSERT_EQ(texts().size(), 1u);
                EXPECT_NE(texts()[0].find(outcome.path.filename().string()), std::string::npos)
                    << texts()[0];
                break;
        }
        EXPECT_EQ(directoryMessages_, c.messages);
        if (c.expect == kKept) {
            EXPECT_TRUE(outcome.path.empty());
        }
        panel_->setEvents(nullptr);
        // Empties the folder, since "plain", "taken.jpg" or a written picture would otherwise be
        // there for the next case.
        std::filesystem::remove_all(tmp_.path());
        std::filesystem::create_directories(tmp_.path());
    }
}

// Checks the path built from format, camera name and time. A backslash in the format separates
// folders, and an empty format falls back to the timestamp name.
TEST_F(SnapshotTest, NamesComeFromTheFormatWithSubdirectoriesAndTheTimestampFallback) {
    const platform::SystemTime now = world_.environment().localNow();
    struct Case {
        const char* format;
        std::filesystem::path expected;
        const char* camera = "cam";
    };
    // In the last row the %n inside the camera name stays as text: a name is inserted once and not
    // expanded again. The slash and the line breaks each become an underscore.
    const Case cases[] = {
        {"%Y%M%D\\%n_%h%m%s", std::filesystem::path(ExpandTimeTokens("%Y%M%D", now)) /
                                  ("cam_" + ExpandTimeTokens("%h%m%s", now) + ".jpg")},
        {"", TimestampName(now) + ".jpg"},
        {"%n", "cam.jpg"},
        // A camera name never makes folders or line breaks, whatever it holds.
        {"%n", "escaped %n_x_[Connect]_CList_1=00.jpg", "escaped %n/x\n[Connect]\nCList_1=00"},
    };
    for (const Case& c : cases) {
        makePanel(64, 48, 64, 48, 0);
        Camera entry{};
        entry.name = c.camera;
        // Overrides the "cam" that makePanel set, and must come before the request.
        panel_->setCamera(entry);
        settings([&](PathSettings& s) { s.jpegNameFormat = c.format; });
        panel_->requestSnapshot();
        const SnapshotOutcome outcome = TakeSnapshot(*panel_, options_);
        ASSERT_EQ(outcome.status, SnapshotOutcome::kWritten) << c.format;
        EXPECT_EQ(outcome.path, tmp_.path() / c.expected) << c.format;
        EXPECT_TRUE(std::filesystem::is_regular_file(tmp_.path() / c.expected)) << c.format;
        panel_->setEvents(nullptr);
    }
}

// Covers a missing base folder, a subfolder from the format and the picture itself, whose modes
// must leave nothing to group or others.
TEST_F(SnapshotTest, SnapshotsAndTheFoldersMadeForThemAreTheOwnersOnly) {
    makePanel(64, 48, 64, 48, 0);
    settings([&](PathSettings& s) {
        s.jpegDirectory = (tmp_.path() / "new").string();
        s.jpegNameFormat = "day\\%n";
    });
    // With umask 022 the usual defaults would come out as 0755 and 0644, so 0700 and 0600 can only
    // be asked for explicitly. The umask belongs to the whole process and is put back before the
    // first ASSERT can leave the test.
    const mode_t before = ::umask(022);
    panel_->requestSnapshot();
    const SnapshotOutcome outcome = TakeSnapshot(*panel_, options_);
    ::umask(before);
    ASSERT_EQ(outcome.status, SnapshotOutcome::kWritten);
    const std::pair<std::filesystem::path, unsigned> made[] = {
        {tmp_.path() / "new", 0700u},
        {tmp_.path() / "new" / "day", 0700u},
        {tmp_.path() / "new" / "day" / "cam.jpg", 0600u},
    };
    for (const auto& [path, mode] : made) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        // The mask removes the file type bits from st_mode and keeps the permissions with the
        // setuid, setgid and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
    }
    panel_->setEvents(nullptr);
}

// "C:\Program Files\..." from a Windows installation: the picture goes to the default folder,
// told once, and no folder of that name appears in the working directory.
TEST_F(SnapshotTest, AWindowsFolderIsReplacedByTheDefaultOneAndToldOnce) {
    // HOME and the working directory belong to the whole process, so the old values are kept for
    // restoring at the end.
    const std::string oldHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    ::setenv("HOME", tmp_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp_.path() / "cfg").c_str(), 1);
    const std::filesystem::path oldWorking = std::filesystem::current_path();
    std::filesystem::create_directories(tmp_.path() / "work");
    // On POSIX a backslash is an ordinary character and "C:\..." a relative path. A folder made
    // from it by mistake would land in this empty directory, which is checked at the end.
    std::filesystem::current_path(tmp_.path() / "work");
    std::vector<std::string> notices;
    // The second round uses a new panel and still must not add a notice, so having been told is
    // remembered beyond a single panel.
    for (const char* format : {"first", "second"}) {
        makePanel(64, 48, 64, 48, 0);
        settings([&](PathSettings& s) {
            s.jpegDirectory = "C:\\Program Files\\Halvue\\";
            s.jpegNameFormat = format;
        });
        options_.directoryReplaced = [&](PanelCore&, const std::string& notice) {
            notices.push_back(notice);
        };
        panel_->requestSnapshot();
        const SnapshotOutcome outcome = TakeSnapshot(*panel_, options_);
        // EXPECT, so that a failure still reaches the lines that restore the environment.
        EXPECT_EQ(outcome.status, SnapshotOutcome::kWritten) << format;
        EXPECT_EQ(outcome.path, tmp_.path() / "Pictures/Halvue" / (std::string(format) + ".jpg"));
        panel_->setEvents(nullptr);
    }
    std::filesystem::current_path(oldWorking);
    ::setenv("HOME", oldHome.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // Fatal, because the next check reads notices[0].
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("C:\\Program Files\\Halvue\\ is a Windows folder; using " +
                              (tmp_.path() / "Pictures/Halvue/").string()),
              std::string::npos)
        << notices[0];
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.path() / "work"));
}

// TakeSnapshot is never called here: creating the PanelRecorder connects it to the panel, and
// frameStored then takes the pending snapshot. No recording is started.
TEST_F(SnapshotTest, ThePanelsHookTakesTheSnapshotWithTheNextFrame) {
    makePanel(320, 240, 160, 120, 1);
    RecordedFileList list;
    PanelRecorderOptions options;
    options.environment = world_.environment();
    PanelRecorder recorder(panel_, list, options);
    panel_->frameStored(true);  // nothing requested
    EXPECT_TRUE(posted().empty());
    panel_->requestSnapshot();
    panel_->frameStored(true);
    EXPECT_FALSE(panel_->snapshotRequested());
    EXPECT_EQ(posted(), (std::vector<std::pair<int, int>>{{0, 4}}));
    panel_->setEvents(nullptr);
}

// Both panels have the same camera, format and clock, so both ask for the same name. The second
// must move to "_2" instead of overwriting the first panel's picture.
TEST_F(SnapshotTest, TwoPanelsOnOneCameraInTheSameSecondWriteTwoFiles) {
    makePanel(64, 48, 64, 48, 0);
    // Keeps the first panel alive when the next makePanel replaces panel_.
    const std::shared_ptr<PanelCore> first = panel_;
    first->setEvents(nullptr);
    makePanel(64, 48, 64, 48, 0);
    const std::shared_ptr<PanelCore> second = panel_;
    first->requestSnapshot();
    second->requestSnapshot();
    const SnapshotOutcome a = TakeSnapshot(*first, options_);
    const SnapshotOutcome b = TakeSnapshot(*second, options_);
    ASSERT_EQ(a.status, SnapshotOutcome::kWritten);
    ASSERT_EQ(b.status, SnapshotOutcome::kWritten);
    const std::string name = "cam_" + ExpandTimeTokens("%h%m%s", world_.environment().localNow());
    EXPECT_EQ(a.path, tmp_.path() / (name + ".jpg"));
    EXPECT_EQ(b.path, tmp_.path() / (name + "_2.jpg"));
    for (const auto& path : {a.path, b.path}) {
        int w = 0, h = 0;
        EXPECT_TRUE(DecodeWithLibjpeg(ReadAll(path), w, h)) << path;
    }
    // A panel's next snapshot under the same name replaces its own file, as before.
    second->requestSnapshot();
    // Neither "_3" nor the first panel's name: a panel recognises the file it wrote itself.
    EXPECT_EQ(TakeSnapshot(*second, options_).path, b.path);
    panel_->setEvents(nullptr);
}

}  // namespace
}  // namespace halvue::test
