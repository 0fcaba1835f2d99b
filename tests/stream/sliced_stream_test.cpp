// Cameras that code a picture in several slices: FFmpeg's RTSP client hands each slice over as
// a packet of its own. The decoder and the packet sinks must see whole pictures.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "access_unit.h"
#include "halvue/stream/camera_source.h"
#include "halvue/stream/packet_source.h"
#include "panel_probe.h"
#include "support/rtsp_server.h"

namespace halvue::test {
namespace {

using namespace std::chrono_literals;
using stream::AccessUnitJoiner;
using stream::ClassifyPacket;
using stream::PictureUnits;

// NAL units as a camera's H.264 stream brings them, one letter a packet in the tables below:
// s parameter set, I / P a slice that begins a picture, i / p one that continues it.
std::string Unit(char letter) {
    switch (letter) {
        case 's':
            return {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e};
        case 'I':
            return {0, 0, 1, 0x65, char(0x88), 0x10};
        case 'i':
            return {0, 0, 1, 0x65, 0x40, 0x10};
        case 'P':
            return {0, 0, 1, 0x41, char(0x9a), 0x02};
        case 'p':
            return {0, 0, 1, 0x41, 0x60, 0x02};
    }
    return {};
}

// Packets in, as letters with their times; packets out, as the letters they joined.
struct Piece {
    std::string units;
    int64_t pts = AV_NOPTS_VALUE;
    bool operator==(const Piece&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Piece& p) {
    return out << "{" << p.units << " " << p.pts << "}";
}

constexpr int64_t kNone = AV_NOPTS_VALUE;

// Runs `in` through a joiner; `when` gets, after each packet, how many have come out.
std::vector<Piece> Join(const std::vector<Piece>& in, bool flushAtEnd,
                        std::vector<size_t>* when = nullptr) {
    AccessUnitJoiner joiner(AV_CODEC_ID_H264);
    std::vector<Piece> out;
    const auto take = [&](AVPacket* p) {
        const std::string bytes(reinterpret_cast<const char*>(p->data), p->size);
        std::string letters;
        for (size_t at = 0; at < bytes.size();) {
            for (char c : std::string("sIiPp")) {
                const std::string u = Unit(c);
                if (bytes.compare(at, u.size(), u) == 0) {
                    letters += c;
                    at += u.size();
                    goto next;
                }
            }
            letters += '?';
            break;
        next:;
        }
        if ((p->flags & AV_PKT_FLAG_KEY) != 0)
            letters += '*';
        out.push_back({letters, p->pts});
    };
    AVPacket* packet = av_packet_alloc();
    for (const Piece& piece : in) {
        std::string bytes;
        for (char c : piece.units) bytes += Unit(c);
        av_new_packet(packet, static_cast<int>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), packet->data);
        packet->pts = packet->dts = piece.pts;
        packet->flags = piece.units.find_first_of("sIi") != std::string::npos ? AV_PKT_FLAG_KEY : 0;
        joiner.push(packet, take);
        EXPECT_EQ(packet->size, 0) << "the joiner leaves the packet it took empty";
        if (when != nullptr)
            when->push_back(out.size());
    }
    av_packet_free(&packet);
    if (flushAtEnd)
        joiner.flush(take);
    return out;
}

TEST(AccessUnitJoinerTest, ClassifiesPacketsByTheirUnits) {
    const std::string h265Vps = {0, 0, 1, 0x40, 0x01, 0x0c};
    const std::string h265First = {0, 0, 1, 0x26, 0x01, char(0xaf)};
    const std::string h265Next = {0, 0, 1, 0x26, 0x01, 0x2f};
    struct Case {
        AVCodecID codec;
        std::string bytes;
        PictureUnits units;
    };
    const Case cases[] = {
        {AV_CODEC_ID_H264, Unit('s'), PictureUnits::kNone},
        {AV_CODEC_ID_H264, Unit('s') + Unit('I'), PictureUnits::kFirst},
        {AV_CODEC_ID_H264, Unit('p'), PictureUnits::kFollowing},
        {AV_CODEC_ID_H264, Unit('i') + Unit('i'), PictureUnits::kFollowing},
        {AV_CODEC_ID_H264, "\x01\x02 no start code", PictureUnits::kFirst},
        {AV_CODEC_ID_HEVC, h265Vps, PictureUnits::kNone},
        {AV_CODEC_ID_HEVC, h265Vps + h265First, PictureUnits::kFirst},
        {AV_CODEC_ID_HEVC, h265Next, PictureUnits::kFollowing},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyPacket(c.codec, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                 static_cast<int>(c.bytes.size())),
                  c.units)
            << testing::PrintToString(c.bytes);
    }
}

TEST(AccessUnitJoinerTest, JoinsTheSlicesOfAPictureAndTheUnitsAheadOfIt) {
    struct Case {
        const char* name;
        std::vector<Piece> in;
        std::vector<Piece> out;
    };
    const std::vector<Case> cases = {
        {"single-slice pictures",
         {{"s", kNone}, {"I", 0}, {"P", 40}, {"P", 80}},
         {{"sI*", 0}, {"P", 40}, {"P", 80}}},
        {"parameter sets with the picture's time",
         {{"s", 0}, {"s", 0}, {"I", 0}, {"P", 40}, {"s", 80}, {"I", 80}, {"P", 120}},
         {{"ssI*", 0}, {"P", 40}, {"sI*", 80}, {"P", 120}}},
        {"a first picture without a time stays apart from the next",
         {{"I", kNone}, {"P", 0}, {"P", 40}},
         {{"I*", kNone}, {"P", 0}, {"P", 40}}},
        {"sliced pictures",
         {{"s", kNone}, {"I", 0}, {"i", 0}, {"i", 0}, {"P", 40}, {"p", 40}, {"P", 80}, {"p", 80}},
         {{"sIii*", 0}, {"Pp", 40}, {"Pp", 80}}},
        {"a stream that starts slicing later",
         {{"I", 0}, {"P", 40}, {"P", 80}, {"p", 80}, {"P", 120}, {"p", 120}},
         {{"I*", 0}, {"P", 40}, {"P", 80}, {"p", 80}, {"Pp", 120}}},
        {"parameter sets end a sliced picture",
         {{"I", 0}, {"i", 0}, {"P", 40}, {"p", 40}, {"s", kNone}, {"I", 80}, {"i", 80}},
         {{"Ii*", 0}, {"Pp", 40}, {"sIi*", 80}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Join(c.in, true), c.out);
    }
}

// A single-slice stream waits only for its first picture; a sliced one holds each picture until
// the next begins.
TEST(AccessUnitJoinerTest, HoldsAPictureOnlyUntilItIsKnownToBeWhole) {
    std::vector<size_t> whole;
    Join({{"I", 0}, {"P", 40}, {"P", 80}, {"P", 120}}, false, &whole);
    EXPECT_EQ(whole, (std::vector<size_t>{0, 2, 3, 4}));

    std::vector<size_t> sliced;
    const auto out = Join({{"I", 0}, {"i", 0}, {"P", 40}, {"p", 40}}, false, &sliced);
    EXPECT_EQ(sliced, (std::vector<size_t>{0, 0, 1, 1}));
    EXPECT_EQ(out, (std::vector<Piece>{{"Ii*", 0}}));
}

// A peer that sends slices and parameter sets but never begins a new picture is not kept in
// memory without end.
TEST(AccessUnitJoinerTest, APictureThatNeverEndsLeavesInBoundedParts) {
    AccessUnitJoiner joiner(AV_CODEC_ID_H264, 64);
    int largest = 0;
    int passed = 0;
    const auto take = [&](AVPacket* p) {
        largest = std::max(largest, p->size);
        ++passed;
    };
    AVPacket* packet = av_packet_alloc();
    for (char c : std::string("Ip") + std::string(100, 'p') + std::string(100, 's')) {
        const std::string bytes = Unit(c);
        av_new_packet(packet, static_cast<int>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), packet->data);
        joiner.push(packet, take);
    }
    av_packet_free(&packet);
    EXPECT_LE(largest, 64);
    EXPECT_GT(passed, 10);
}

// Counts the video packets a sink gets per presentation time.
class TimeCountingSink : public PacketSink {
public:
    void onStreams(const std::vector<PacketStream>& streams) override {
        std::lock_guard lock(mutex_);
        video_ = -1;
        for (size_t i = 0; i < streams.size(); ++i)
            if (streams[i].parameters->codec_type == AVMEDIA_TYPE_VIDEO)
                video_ = static_cast<int>(i);
    }
    void onPacket(const AVPacket* packet, int64_t) override {
        std::lock_guard lock(mutex_);
        if (packet->stream_index == video_)
            ++perTime_[packet->pts];
    }
    void onGap(PacketGap) override {}

    // Packets seen, and how many of them shared a time with an earlier one.
    std::pair<int, int> counts() {
        std::lock_guard lock(mutex_);
        int packets = 0;
        int repeats = 0;
        for (const auto& [pts, n] : perTime_) {
            packets += n;
            repeats += n - 1;
        }
        return {packets, repeats};
    }

private:
    std::mutex mutex_;
    int video_ = -1;
    std::map<int64_t, int> perTime_;
};

class SlicedStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitStreamLibrary();
        if (!RtspServerAvailable())
            return;
        server_ = new RtspServerProcess;
        // x264's sliced threads give four slices a picture, each its own RTP payload.
        const std::string sliced =
            "( videotestsrc is-live=true pattern=smpte ! "
            "video/x-raw,width=320,height=240,framerate=15/1 ! "
            "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 bframes=0 "
            "sliced-threads=true threads=4 ! rtph264pay name=pay0 config-interval=-1 )";
        if (!server_->start({{"sliced", sliced}})) {
            ADD_FAILURE() << server_->error();
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (server_ == nullptr)
            GTEST_SKIP() << "GStreamer RTSP server not available";
    }

    static std::pair<Camera, CameraExtra> camera() {
        Camera entry{};
        entry.name = "sliced";
        entry.address = "127.0.0.1";
        entry.type = kCameraTypeIp;
        entry.modelCode = kModelGenericRtsp;
        entry.defined = 1;
        entry.enabled = 1;
        CameraExtra extra;
        extra.streamAddress = server_->url("sliced");
        return {entry, extra};
    }

    static RtspServerProcess* server_;
};

RtspServerProcess* SlicedStreamTest::server_ = nullptr;

// The panel decodes whole pictures: as many as the camera sends, none with concealed slices.
TEST_F(SlicedStreamTest, APanelShowsWholePictures) {
    const auto [entry, extra] = camera();
    auto panel = std::make_shared<PanelCore>(0);
    panel->setCamera(entry, extra);
    const int corruptBefore = CorruptVideoPictures();
    ASSERT_EQ(ToggleLive(panel), PanelToggle::kStarted);
    ASSERT_TRUE(Eventually(15s, [&] { return panel->framesConverted() >= 5; }));
    const uint64_t first = panel->framesConverted();
    std::this_thread::sleep_for(2s);
    const uint64_t shown = panel->framesConverted() - first;
    Disconnect(panel);
    EXPECT_TRUE(WaitForStreamWorkers(15s));
    EXPECT_EQ(CorruptVideoPictures() - corruptBefore, 0);
    // 15 pictures a second: a slice decoded as a picture of its own would show more.
    EXPECT_GE(shown, 20u);
    EXPECT_LE(shown, 36u);
}

// Both ways to the archive (the shared source and a connection of the recorder's own) store one
// packet per picture.
TEST_F(SlicedStreamTest, PacketSinksGetOnePacketPerPicture) {
    const auto [entry, extra] = camera();
    {
        auto sink = std::make_shared<TimeCountingSink>();
        auto lease = AttachPacketSink(entry, extra, sink);
        ASSERT_TRUE(lease);
        ASSERT_TRUE(Eventually(15s, [&] { return sink->counts().first >= 30; }));
        EXPECT_EQ(sink->counts().second, 0) << "shared source";
    }
    {
        auto sink = std::make_shared<TimeCountingSink>();
        auto source = CameraPacketSource::Start(entry, extra, sink);
        ASSERT_TRUE(source);
        ASSERT_TRUE(Eventually(15s, [&] { return sink->counts().first >= 30; }));
        source->stop();
        EXPECT_TRUE(source->wait(10s));
        EXPECT_EQ(sink->counts().second, 0) << "recorder's own connection";
    }
    EXPECT_TRUE(WaitForStreamWorkers(15s));
}

}  // namespace
}  // namespace halvue::test
