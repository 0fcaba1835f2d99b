/*
 * Serves cameras over RTSP: each camera's own stream and its preset views are published by
 * start(), and views described in an address's query on first request. A request goes through
 * makePath to a mounted path, the path's factory builds a pipeline, and onMediaConfigure joins a
 * feeder to that pipeline's appsrc. A view feeder renders pictures for the encoder, while a source
 * feeder forwards the camera's packets. Impl keeps the shared tables under one mutex, and the
 * feeders report through per-path counters that the status line and the summary read. Call
 * start(), then run() if start() returned an empty string; run() blocks until SIGINT or SIGTERM.
 */
#include "serve_server.h"

#include <glib-unix.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "cli_panel.h"
#include "cli_support.h"
#include "halvue/app/view_mode.h"
#include "halvue/stream.h"

// A mount-points table that turns a view given in the address's query into a path of its own:
// "/camN/view?mode=..&pan=.." becomes "/camN/view/<canonical view>", with a factory made for it
// the first time it is asked for.
extern "C" {
struct HalvueMounts {
    // Must stay the first member: GObject treats a pointer to this struct as a pointer to its
    // parent type.
    GstRTSPMountPoints parent;
    // Not owned. GObject allocates the struct without running C++ constructors, so the init
    // function sets this to null, start() fills it in, and ~ServeServer clears it again.
    halvue::cli::ServeServer::Impl* impl;
};
struct HalvueMountsClass {
    GstRTSPMountPointsClass parent_class;
};
// The factory of a camera's own stream: its pipeline depends on the codec the camera sends.
struct HalvueSourceFactory {
    // First for the same reason as in HalvueMounts; addFactory sets the pointer below it right
    // after creating the object.
    GstRTSPMediaFactory parent;
    halvue::cli::ServeServer::Impl* impl;
};
struct HalvueSourceFactoryClass {
    GstRTSPMediaFactoryClass parent_class;
};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
// The macro refers to halvue_mounts_init and halvue_mounts_class_init, which are defined further
// down, where Impl is complete. The function casts in its expansion are the reason for the
// silenced warning.
G_DEFINE_TYPE(HalvueMounts, halvue_mounts, GST_TYPE_RTSP_MOUNT_POINTS)
G_DEFINE_TYPE(HalvueSourceFactory, halvue_source_factory, GST_TYPE_RTSP_MEDIA_FACTORY)
#pragma GCC diagnostic pop

namespace halvue::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Raw pictures waiting for the encoder: more than this and the oldest are dropped.
constexpr int kQueuedPictures = 3;
// Views given in addresses that may exist at once; past it, new ones are refused.
constexpr int kMaxAddressViews = 64;
// Without a new frame (an outage), the last picture is sent again this often.
constexpr auto kRepeatPeriod = 500ms;
// Threads for the clients' requests; past this many clients, they share.
constexpr int kClientThreads = 64;
// How long a client asking for a camera's own stream waits for the camera to say its codec.
constexpr auto kCodecWait = 10s;

// User plus system time of all the process's threads, so over a stretch of wall time it can grow
// faster than the clock: two busy threads add about 2 s per second.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What a factory serves.
struct MountInfo {
    // Decides in addFactory how the pipeline is made, and in onMediaConfigure which feeder is
    // expected.
    enum class Kind { kView, kSource } kind = Kind::kView;
    int slot = 0;
    int mode = 0;
    bool fullRecord = false;  // a preset: all ten numbers
    bool hasAngles = false;   // an address view: pan, tilt, zoom over the mode's defaults
    // Which of pan, tilt and zoom the address named, in that order. The others are left as the
    // renderer has them.
    bool given[3] = {false, false, false};
    // Read in two ways: with fullRecord all ten numbers form the record, with hasAngles the first
    // three are pan, tilt and zoom.
    float view[10] = {};
    int width = 0;
    int height = 0;
    // Set by addFactory and shared by every copy of this struct. The feeders use it without a null
    // check, so they must get a MountInfo that went through addFactory.
    std::shared_ptr<StreamStats> stats;
};

// Something that feeds a media while it is prepared.
class Feeder {
public:
    virtual ~Feeder() = default;
    // Can be called several times for one feeder: when the media is unprepared, when it is
    // destroyed, from stopFeeders() and from the destructor. Implementations must tolerate the
    // repeats.
    virtual void stop() = 0;
};

// Renders one view from the camera's shared source and pushes the pictures into appsrc.
class ViewFeeder : public Feeder {
public:
    // Copies the camera and the mount data, so the render thread does not depend on the factory
    // that held them, and takes its own reference on the appsrc.
    ViewFeeder(const ServedCamera& camera, const MountInfo& info, GstAppSrc* src)
        : camera_(camera), info_(info), src_(GST_APP_SRC(gst_object_ref(src))) {}
    // The thread has to be joined before the reference goes, because push() uses src_ until the
    // loop ends.
    ~ViewFeeder() override {
        stop();
        gst_object_unref(src_);
    }

    // Returns without waiting for a picture; loop() does the waiting. False means that no renderer
    // could be attached, in which case neither a connection nor a thread was started.
    bool start() {
        panel_ = std::make_shared<PanelCore>(0);
        if (!AttachHeadlessRenderer(*panel_, info_.mode))
            return false;
        panel_->setEvents(&events_);
        panel_->setCamera(camera_.entry, camera_.extra);
        panel_->setSettings(camera_.path);
        panel_->session().markConnectPending();
        ToggleLive(panel_);
        // Started last, since loop() uses panel_ from its first pass on.
        thread_ = std::thread([this] { loop(); });
        return true;
    }

    // The exchange lets one caller do the work and turns later calls into no-ops. The flag is
    // never cleared, so a stopped feeder cannot be started again.
    void stop() override {
        if (stopping_.exchange(true))
            return;
        if (thread_.joinable())
            thread_.join();
        // After the join nothing in this class renders any more. The log is detached because
        // events_ is a member here, while the panel is held by a shared pointer and might live
        // longer.
        if (panel_) {
            Disconnect(panel_);
            panel_->setEvents(nullptr);
        }
    }

private:
    // Called once, from the render thread, on the first pass that has a picture; it is not
    // repeated after an outage.
    void applyView() {
        panel_->setViewSize(info_.width, info_.height);
        auto locked = panel_->frames().lockRenderer();
        dwrpContext* context = locked.context();
        // The record goes in after the resize: it is judged against this size's zoom limits.
        dwrpSetRenderSize(context, 1, info_.width, info_.height);
        dwrpResizeOutput(context, info_.width, info_.height, 0);
        dwrpViewRecord record{};
        if (info_.fullRecord) {
            // Copies as many bytes as the record has, so dwrpViewRecord must not grow beyond the
            // ten floats of info_.view.
            std::memcpy(&record, info_.view, sizeof record);
            dwrpSetViewRecord(context, &record);
        } else if (info_.hasAngles && dwrpGetViewRecord(context, &record) == 1) {
            // The record was just read from the renderer, so with an address that names only pan,
            // tilt and zoom go back as they were read.
            if (info_.given[0])
                record.pan = info_.view[0];
            if (info_.given[1])
                record.tilt = info_.view[1];
            if (info_.given[2])
                record.zoom = info_.view[2];
            dwrpSetViewRecord(context, &record);
        }
    }

    // Draws the current frame into pixels_, which loop() must have sized to width x height before.
    // False when either the upload or the render fails.
    bool render() {
        const auto frame = panel_->frames().currentFrame();
        auto locked = panel_->frames().lockRenderer();
        return locked.uploadFrame(frame) &&
               dwrpRender(locked.context(), 0, pixels_.data(), 0, 0) == 1;
    }

    // Also sends repeats: pixels_ keeps the last rendered picture, so calling this again without
    // render() sends the same one.
    void push() {
        StreamStats& stats = *info_.stats;
        // Never wait for a slow encoder or client: the queue is leaky, and what falls out of
        // it is counted here.
        if (gst_app_src_get_current_level_buffers(src_) >= kQueuedPictures)
            ++stats.dropped;
        // Clients share one encode, so one that joins between keyframes would otherwise wait for
        // the next regular one. Clearing the flag in the same step makes one request serve all
        // clients that joined since the last push, and it goes out ahead of the picture below.
        if (stats.keyframeWanted.exchange(false)) {
            GstStructure* request =
                gst_structure_new("GstForceKeyUnit", "all-headers", G_TYPE_BOOLEAN, TRUE, nullptr);
            gst_element_send_event(GST_ELEMENT(src_),
                                   gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM, request));
        }
        const size_t bytes = pixels_.size() * sizeof(uint32_t);
        // The picture is copied, which leaves pixels_ free for the next render while the encoder
        // still holds the buffer.
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        gst_buffer_fill(buffer, 0, pixels_.data(), bytes);
        // The push takes over the buffer whatever it returns, so there is no unref here, not even
        // on failure. Pictures refused during a teardown are not counted.
        if (gst_app_src_push_buffer(src_, buffer) == GST_FLOW_OK)
            ++stats.framesOut;
    }

    void loop() {
        // Named so that the render's share of the CPU can be told from the rest.
        pthread_setname_np(pthread_self(), "serve-render");
        // One 32-bit pixel per element, matching the 4-byte BGRx in the caps of viewLaunch().
        pixels_.assign(static_cast<size_t>(info_.width) * static_cast<size_t>(info_.height), 0);
        bool applied = false;
        bool rendered = false;
        uint64_t seen = 0;
        // Starts at the clock's zero point, which normally lies far enough back for the repeat
        // period to count as over, so the first pass with a picture renders at once.
        Clock::time_point pushed{};
        while (!stopping_.load()) {
            if (!panel_->session().hasPicture()) {
                // The camera's session ended (an outage; it is tried again): clients keep
                // the last picture until it returns, instead of nothing.
                if (rendered && Clock::now() - pushed >= kRepeatPeriod) {
                    pushed = Clock::now();
                    push();
                }
                std::this_thread::sleep_for(20ms);
                continue;
            }
            if (!applied) {
                applyView();
                applied = true;
            }
            // Read before rendering: a frame that arrives during the render leaves the counter
            // ahead of `seen`, and the next pass picks it up.
            const uint64_t frames = panel_->framesConverted();
            const auto now = Clock::now();
            // The last picture goes out again while the camera is away, so clients keep
            // playing.
            if (frames == seen && now - pushed < kRepeatPeriod) {
                std::this_thread::sleep_for(4ms);
                continue;
            }
            // Counts what the camera delivered, not what was rendered: if the counter went from
            // 100 to 103 during a slow render, three frames came in and one picture goes out.
            if (frames != seen)
                info_.stats->framesIn += static_cast<long long>(frames - seen);
            // Both are updated before render(), so a failing render is not retried in a tight loop
            // but waits for a new frame or the end of the repeat period.
            seen = frames;
            pushed = now;
            if (render()) {
                rendered = true;
                push();
            }
        }
    }

    ServedCamera camera_;
    MountInfo info_;
    GstAppSrc* src_;
    PanelEventLog events_;
    std::shared_ptr<PanelCore> panel_;
    std::vector<uint32_t> pixels_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

// Passes the camera's H.264 or H.265 packets through unchanged, from a packet sink on its
// shared source. The pipeline is made for the codec the camera sends, so the feeder attaches
// first and learns it; the appsrc comes once the pipeline exists.
class SourceFeeder : public Feeder, public PacketSink {
public:
    // Starts without an appsrc, because the pipeline it will feed depends on what waitForCodec()
    // returns.
    SourceFeeder(const ServedCamera& camera, const MountInfo& info)
        : camera_(camera), info_(info) {}
    // The lease goes first, then the appsrc that onPacket() pushes into.
    ~SourceFeeder() override {
        stop();
        if (src_ != nullptr)
            gst_object_unref(src_);
    }

    // From here on the shared source can call onStreams() and onPacket(). Packets that come before
    // setSource() are discarded.
    bool start() {
        lease_ = AttachPacketSink(camera_.entry, camera_.extra, *this);
        return lease_ != nullptr;
    }
    // The video codec of the camera's stream, once a connection gave one; AV_CODEC_ID_NONE
    // when none came within `limit`.
    AVCodecID waitForCodec(std::chrono::milliseconds limit) {
        // Waits for streamsSeen_ rather than for a codec, so a camera with unsupported video ends
        // the wait early with AV_CODEC_ID_NONE instead of using up the whole limit.
        std::unique_lock lock(mutex_);
        codecKnown_.wait_for(lock, limit, [this] { return streamsSeen_; });
        return codec_;
    }
    // Takes a reference of its own and ignores a second appsrc; the feeder stays with the first.
    void setSource(GstAppSrc* src) {
        std::lock_guard lock(mutex_);
        if (src_ == nullptr)
            src_ = GST_APP_SRC(gst_object_ref(src));
    }
    void stop() override {
        // The lease is moved out under the lock but released after it. An onPacket() that is just
        // running needs the mutex to finish, so a release that waits for it while holding the lock
        // would never return. A second call finds a null lease and does nothing.
        std::unique_ptr<CameraSourceLease> lease;
        {
            std::lock_guard lock(mutex_);
            lease = std::move(lease_);
        }
        lease.reset();
    }

    // Runs again after a reconnect, so the stream index and the parameter sets are reset first,
    // while codec_ keeps its first value.
    void onStreams(const std::vector<PacketStream>& streams) override {
        std::lock_guard lock(mutex_);
        video_ = -1;
        header_.clear();
        // A camera that sends something else (Motion-JPEG) is answered at once, too.
        if (!streamsSeen_) {
            // The waiter wakes here but cannot go on until this function gives up the mutex, so it
            // reads codec_ after the search below has ended.
            streamsSeen_ = true;
            codecKnown_.notify_all();
        }
        for (size_t i = 0; i < streams.size(); ++i) {
            const AVCodecParameters* p = streams[i].parameters;
            if (p->codec_type != AVMEDIA_TYPE_VIDEO ||
                (p->codec_id != AV_CODEC_ID_H264 && p->codec_id != AV_CODEC_ID_HEVC))
                continue;
            // The pipeline stays what it was made for: after a reconnect in another codec
            // nothing passes until clients come again.
            if (codec_ == AV_CODEC_ID_NONE) {
                codec_ = p->codec_id;
            } else if (p->codec_id != codec_) {
                continue;
            }
            // The first matching video stream wins. Its extradata is kept below only if it begins
            // with a zero byte, as an Annex B start code (00 00 01 or 00 00 00 01) does; the avcC
            // and hvcC forms begin with a version byte of 1 and would not fit a byte-stream
            // pipeline.
            video_ = static_cast<int>(i);
            // Parameter sets in start-code form go before each keyframe, so a client that
            // joins late can decode.
            if (p->extradata_size > 4 && p->extradata[0] == 0)
                header_.assign(p->extradata, p->extradata + p->extradata_size);
            break;
        }
    }
    void onPacket(const AVPacket* packet, int64_t) override {
        std::lock_guard lock(mutex_);
        // A video_ of -1 matches no packet, so nothing passes while no usable stream is known.
        // Packets turned away here do not count as framesIn.
        if (packet->stream_index != video_ || src_ == nullptr)
            return;
        ++info_.stats->framesIn;
        // The same figure as max-buffers in sourceLaunch(); the two must change together, or the
        // dropped count no longer fits the queue.
        if (gst_app_src_get_current_level_buffers(src_) >= kQueuedPictures * 10)
            ++info_.stats->dropped;
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        // Keyframes grow by the stored parameter sets: with a 40-byte header and a 9000-byte
        // packet the buffer has 9040 bytes, and the packet is copied in at offset 40.
        const size_t extra = key ? header_.size() : 0;
        GstBuffer* buffer =
            gst_buffer_new_allocate(nullptr, extra + static_cast<size_t>(packet->size), nullptr);
        if (extra > 0)
            gst_buffer_fill(buffer, 0, header_.data(), extra);
        // Copied, because the packet belongs to the caller and the pipeline may hold the buffer
        // after this returns.
        gst_buffer_fill(buffer, extra, packet->data, static_cast<size_t>(packet->size));
        // Marks pictures that depend on earlier ones, so elements downstream can tell them from
        // keyframes.
        if (!key)
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        if (gst_app_src_push_buffer(src_, buffer) == GST_FLOW_OK)
            ++info_.stats->framesOut;
    }
    void onGap(PacketGap) override {}

private:
    ServedCamera camera_;
    MountInfo info_;
    GstAppSrc* src_ = nullptr;
    std::mutex mutex_;
    std::condition_variable codecKnown_;
    std::unique_ptr<CameraSourceLease> lease_;
    bool streamsSeen_ = false;
    AVCodecID codec_ = AV_CODEC_ID_NONE;
    int video_ = -1;
    std::vector<uint8_t> header_;
};

// "%g" drops trailing zeros, so 30, 30.0 and 3e1 in an address all become "30" and lead to the
// same canonical path.
std::string FormatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

bool IsDefaultLoopback(const std::string& address) {
    return address == "127.0.0.1" || address == "::1" || address == "localhost";
}

// Finds the window that shows the camera, then collects the presets stored for that window.
// Without such a window, slot n falls back to window n - 1, and a slot beyond the window count
// gets an empty list.
std::vector<PresetView> PresetsForCamera(const Configuration& config, int slot) {
    // The rank the window's camera selection stores: the placeholder and the enabled entries.
    int panel = -1;
    // Stops at the first window showing the camera, so the lowest one decides if several do.
    for (int v = 0; v < kPanelCount && panel < 0; ++v) {
        const int rank = config.app.cameraSelection[static_cast<size_t>(v)];
        if (rank <= 0)
            continue;
        // Turns the rank back into a slot by counting slot 0 and the enabled slots. With slots 1
        // and 3 enabled, rank 2 is reached at slot 3: slot 0 has rank 0, slot 1 has rank 1, and
        // slot 2 is passed over.
        int seen = 0;
        for (int j = 0; j < kCameraSlots; ++j) {
            if (j != 0 && config.cameras[static_cast<size_t>(j)].enabled == 0)
                continue;
            if (seen == rank) {
                if (j == slot)
                    panel = v;
                break;
            }
            ++seen;
        }
    }
    if (panel < 0 && slot >= 1 && slot <= kPanelCount)
        panel = slot - 1;
    std::vector<PresetView> out;
    if (panel < 0)
        return out;
    for (int p = 0; p < kPresetCount; ++p) {
        const auto& row = config.presets[static_cast<size_t>(p)];
        // The flag in the first column stands for the whole row, whichever window is being read.
        if (row[0].set != 1)
            continue;
        const PresetEntry& entry = row[static_cast<size_t>(panel)];
        // An all-zero view means there is nothing to show for this window, even if the row is set.
        if (std::all_of(std::begin(entry.view), std::end(entry.view),
                        [](float f) { return f == 0.0f; }))
            continue;
        PresetView view;
        // Numbered by row, counting from 1, so skipped rows leave gaps: if rows 0 and 2 are
        // usable, the paths end in preset/1 and preset/3.
        view.number = p + 1;
        view.mode = RendererModeForCode(entry.modeCode, true).mode;
        std::copy(std::begin(entry.view), std::end(entry.view), view.view);
        out.push_back(view);
    }
    return out;
}

struct ServeServer::Impl {
    ServeOptions options;
    // Filled by the constructor and not changed afterwards, which is why client threads look
    // cameras up without taking the mutex.
    std::map<int, ServedCamera> cameras;
    std::map<int, std::vector<PresetView>> presets;

    GstRTSPServer* server = nullptr;
    HalvueMounts* mounts = nullptr;
    GstRTSPAuth* auth = nullptr;
    GMainLoop* loop = nullptr;

    // Guards the tables from `stats` to `playing`. It is not recursive, so code that holds it must
    // not call makePath(), addressView() or statsFor(). The counters inside StreamStats are
    // updated by feeders without it.
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<StreamStats>> stats;  // in the order published
    // Points to the same objects as `stats`; addFactory() fills both, so a path found here has a
    // factory.
    std::map<std::string, std::shared_ptr<StreamStats>> byPath;
    int addressViews = 0;
    // Weak, so the list does not keep a feeder alive after its media is gone.
    std::vector<std::weak_ptr<Feeder>> feeders;
    // What each client is playing. A multiset, because one client can play the same path more than
    // once and each play was counted.
    std::map<GstRTSPClient*, std::multiset<StreamStats*>> playing;

    // CPU time and clock at the last status line; run() sets the starting values and printStatus()
    // moves them on.
    double cpuAt = 0;
    Clock::time_point statusAt{};

    // The parentheses make a bin, as a media factory expects. Two names are looked up elsewhere:
    // onMediaConfigure() searches for "src", and the RTSP server takes "pay0" as the first stream.
    // A frame rate of 0/1 declares a variable rate, since pictures come when the camera sends
    // them, and do-timestamp stamps them on arrival.
    std::string viewLaunch(int width, int height) const {
        // At most 50 pictures between keyframes; at 25 pictures a second that is 2 s.
        const int keyInterval = 50;
        return "( appsrc name=src is-live=true format=time do-timestamp=true max-buffers=" +
               std::to_string(kQueuedPictures) + " leaky-type=downstream " +
               "caps=video/x-raw,format=BGRx,width=" + std::to_string(width) +
               ",height=" + std::to_string(height) +
               ",framerate=0/1 ! queue name=encode max-size-buffers=2 leaky=downstream ! "
               "videoconvert ! "
               "video/x-raw,format=I420 ! x264enc tune=zerolatency speed-preset=ultrafast "
               "sliced-threads=false "
               "bitrate=" +
               std::to_string(options.bitrateKbps) + " key-int-max=" + std::to_string(keyInterval) +
               " ! video/x-h264,profile=constrained-baseline ! rtph264pay name=pay0 pt=96 "
               "config-interval=-1 )";
    }
    static std::string sourceLaunch(AVCodecID codec) {
        // The name is used three times: for H.265 it gives the caps video/x-h265, the parser
        // h265parse and the payloader rtph265pay.
        const std::string name = codec == AV_CODEC_ID_HEVC ? "h265" : "h264";
        return "( appsrc name=src is-live=true format=time do-timestamp=true max-buffers=" +
               std::to_string(kQueuedPictures * 10) + " leaky-type=downstream caps=video/x-" +
               name + ",stream-format=byte-stream,alignment=au ! " + name +
               "parse config-interval=-1 ! rtp" + name + "pay name=pay0 pt=96 config-interval=-1 )";
    }

    // The pipeline of a camera's own stream, made once the camera said what it sends. The
    // feeder that learnt it goes with the pipeline and is handed its appsrc on configure.
    GstElement* makeSourceElement(const MountInfo& info) {
        // Runs while a client's request waits, and can hold that request for as long as
        // kCodecWait. On the early returns the local feeder is destroyed, which also gives back
        // its lease on the camera.
        const auto camera = cameras.find(info.slot);
        if (camera == cameras.end())
            return nullptr;
        auto feeder = std::make_shared<SourceFeeder>(camera->second, info);
        if (!feeder->start()) {
            std::fprintf(stderr, "serve: %s: the camera cannot be opened\n",
                         info.stats->path.c_str());
            return nullptr;
        }
        const AVCodecID codec = feeder->waitForCodec(kCodecWait);
        if (codec == AV_CODEC_ID_NONE) {
            std::fprintf(stderr, "serve: %s: no H.264 or H.265 video from the camera\n",
                         info.stats->path.c_str());
            return nullptr;
        }
        GError* error = nullptr;
        // The parser can return an element and still set an error for a problem it got past, so
        // the error is freed on the success path as well.
        GstElement* element = gst_parse_launch_full(sourceLaunch(codec).c_str(), nullptr,
                                                    GST_PARSE_FLAG_PLACE_IN_BIN, &error);
        if (element == nullptr) {
            std::fprintf(stderr, "serve: %s: %s\n", info.stats->path.c_str(),
                         error != nullptr ? error->message : "no pipeline");
            if (error != nullptr)
                g_error_free(error);
            return nullptr;
        }
        if (error != nullptr)
            g_error_free(error);
        // The element owns the feeder until onMediaConfigure() takes it. If the media is never
        // configured, destroying the element runs the deleter, and the camera is released.
        g_object_set_data_full(G_OBJECT(element), "halvue-pending",
                               new std::shared_ptr<Feeder>(feeder),
                               [](gpointer p) { delete static_cast<std::shared_ptr<Feeder>*>(p); });
        return element;
    }

    // Adds a factory at `path`; the mutex is held by the caller.
    void addFactory(const std::string& path, MountInfo info) {
        // Publishes the path in stats, byPath and the mount table. `auth` has to be set before the
        // first call, since the role is granted here and not added later.
        GstRTSPMediaFactory* factory = nullptr;
        if (info.kind == MountInfo::Kind::kSource) {
            auto* source = static_cast<HalvueSourceFactory*>(
                g_object_new(halvue_source_factory_get_type(), nullptr));
            source->impl = this;
            factory = GST_RTSP_MEDIA_FACTORY(source);
        } else {
            factory = gst_rtsp_media_factory_new();
            gst_rtsp_media_factory_set_launch(factory, viewLaunch(info.width, info.height).c_str());
        }
        // Every client of a path shares one media: one render and one encode.
        gst_rtsp_media_factory_set_shared(factory, TRUE);
        gst_rtsp_media_factory_set_latency(factory, 0);
        if (auth != nullptr)
            gst_rtsp_media_factory_add_role(
                factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
        auto stat = std::make_shared<StreamStats>();
        stat->path = path;
        info.stats = stat;
        stats.push_back(stat);
        byPath[path] = stat;
        // The factory owns this copy, made after info.stats was set; makeSourceElement() and
        // onMediaConfigure() read it back under the same key.
        g_object_set_data_full(G_OBJECT(factory), "halvue-mount", new MountInfo(info),
                               [](gpointer p) { delete static_cast<MountInfo*>(p); });
        g_signal_connect(factory, "media-configure", G_CALLBACK(&Impl::onMediaConfigure), this);
        // Comes last, because a client can reach the factory as soon as it is mounted. The table
        // takes over the factory's reference, so there is no unref.
        gst_rtsp_mount_points_add_factory(GST_RTSP_MOUNT_POINTS(mounts), path.c_str(), factory);
    }

    // Called for each media that is built, not for each client: clients joining a shared media do
    // not come through here.
    static void onMediaConfigure(GstRTSPMediaFactory* factory, GstRTSPMedia* media, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        auto* info = static_cast<MountInfo*>(g_object_get_data(G_OBJECT(factory), "halvue-mount"));
        if (info == nullptr)
            return;
        const auto camera = self->cameras.find(info->slot);
        if (camera == self->cameras.end())
            return;
        GstElement* element = gst_rtsp_media_get_element(media);
        GstElement* src = gst_bin_get_by_name_recurse_up(GST_BIN(element), "src");
        // Stealing takes the feeder off the element without running its deleter, so its ownership
        // can move to the media below.
        auto* pending = static_cast<std::shared_ptr<Feeder>*>(
            g_object_steal_data(G_OBJECT(element), "halvue-pending"));
        gst_object_unref(element);
        std::shared_ptr<Feeder> feeder;
        if (pending != nullptr) {
            feeder = std::move(*pending);
            delete pending;
        }
        if (src == nullptr)
            return;
        bool started = false;
        if (info->kind == MountInfo::Kind::kSource) {
            // The feeder has been attached since makeSourceElement(); packets start to flow once
            // it has the appsrc.
            if (auto* f = dynamic_cast<SourceFeeder*>(feeder.get())) {
                f->setSource(GST_APP_SRC(src));
                started = true;
            }
        } else {
            auto f = std::make_shared<ViewFeeder>(camera->second, *info, GST_APP_SRC(src));
            started = f->start();
            feeder = f;
        }
        // Drops the reference from the lookup; the feeder holds its own by now.
        gst_object_unref(src);
        if (!started) {
            std::fprintf(stderr, "serve: %s: the camera cannot be opened\n",
                         info->stats->path.c_str());
            return;
        }
        // Counts pipelines that got a feeder, whereas `plays` counts play requests: three clients
        // sharing one media add 1 here and 3 there.
        ++info->stats->activations;
        {
            std::lock_guard lock(self->mutex);
            self->feeders.push_back(feeder);
        }
        // The feeder lives with the media and stops as soon as the media is taken down.
        g_object_set_data_full(G_OBJECT(media), "halvue-feeder",
                               new std::shared_ptr<Feeder>(feeder), [](gpointer p) {
                                   // Stopping explicitly matters, as deleting this pointer alone
                                   // would not end the feeder while stopFeeders() holds another
                                   // reference to it.
                                   auto* f = static_cast<std::shared_ptr<Feeder>*>(p);
                                   (*f)->stop();
                                   delete f;
                               });
        // Comes when the media is shut down, possibly before it is destroyed, and so frees the
        // camera and the render thread earlier.
        g_signal_connect(media, "unprepared", G_CALLBACK(+[](GstRTSPMedia* m, gpointer) {
                             auto* f = static_cast<std::shared_ptr<Feeder>*>(
                                 g_object_get_data(G_OBJECT(m), "halvue-feeder"));
                             if (f != nullptr)
                                 (*f)->stop();
                         }),
                         nullptr);
    }

    // The canonical path of a view in the address, or empty when the query is not a view.
    std::string addressView(int slot, const std::string& query, std::string& error) {
        // Starts from the preset size and mode 0, which an empty query keeps. The parameters may
        // come in any order and a repeated one overrides the earlier value, so differently written
        // queries for the same view end at one path.
        MountInfo info;
        info.slot = slot;
        info.width = options.presetWidth;
        info.height = options.presetHeight;
        // Placeholders for angles that were not named; applyView() skips them by their `given`
        // flag.
        float angles[3] = {0, 0, 1};
        bool given[3] = {false, false, false};
        size_t start = 0;
        // With `<=` an empty query still makes one pass, whose empty item is skipped; a trailing
        // or doubled '&' is handled the same way.
        while (start <= query.size()) {
            size_t end = query.find('&', start);
            if (end == std::string::npos)
                end = query.size();
            const std::string item = query.substr(start, end - start);
            start = end + 1;
            if (item.empty())
                continue;
            const size_t eq = item.find('=');
            const std::string name = item.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
            if (name == "mode") {
                const auto mode = parseInteger(value);
                if (!mode || *mode < 0 || *mode > 11) {
                    error = "mode must be 0 to 11";
                    return {};
                }
                info.mode = static_cast<int>(*mode);
            } else if (name == "pan" || name == "tilt" || name == "zoom") {
                const auto number = parseNumber(value);
                const int i = name == "pan" ? 0 : name == "tilt" ? 1 : 2;
                // Numbers such as "nan" and "inf" are refused along with anything beyond 100000 in
                // either direction.
                if (!number || !std::isfinite(*number) || std::fabs(*number) > 100000) {
                    error = name + " must be a number";
                    return {};
                }
                angles[i] = static_cast<float>(*number);
                given[i] = true;
            } else if (name == "size") {
                unsigned w = 0, h = 0;
                char tail = 0;
                // The extra %c catches trailing text: "640x360" converts two items and passes,
                // "640x360p" converts three and is refused.
                if (std::sscanf(value.c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w < 16 || h < 16 ||
                    w > 4096 || h > 4096) {
                    error = "size takes WxH, 16 to 4096 each";
                    return {};
                }
                // 4:2:0 pictures have even sides.
                info.width = static_cast<int>(w & ~1u);
                // Clearing the lowest bit rounds down, so 641x361 becomes 640x360 and shares the
                // path of that size.
                info.height = static_cast<int>(h & ~1u);
            } else {
                error = "unknown parameter " + name;
                return {};
            }
        }
        info.hasAngles = given[0] || given[1] || given[2];
        std::copy(std::begin(given), std::end(given), info.given);
        std::copy(std::begin(angles), std::end(angles), info.view);
        // Angles not given keep the mode's own: the record is read from the renderer.
        const std::string path = "/cam" + std::to_string(slot) + "/view/m" +
                                 std::to_string(info.mode) + "_p" +
                                 (given[0] ? FormatNumber(angles[0]) : "-") + "_t" +
                                 (given[1] ? FormatNumber(angles[1]) : "-") + "_z" +
                                 (given[2] ? FormatNumber(angles[2]) : "-") + "_" +
                                 std::to_string(info.width) + "x" + std::to_string(info.height);
        // Held across both the lookup and the creation, so two clients asking for the same new
        // view at once get one factory. For example, mode=2&pan=30 on camera 1 at 1280x720 becomes
        // /cam1/view/m2_p30_t-_z-_1280x720.
        std::lock_guard lock(mutex);
        if (byPath.count(path) == 0) {
            // Checked for new paths only: once the limit is reached, views that already exist are
            // still served. The count is not lowered when clients leave, since the path stays
            // mounted.
            if (addressViews >= kMaxAddressViews) {
                error = "too many views in addresses";
                return {};
            }
            ++addressViews;
            addFactory(path, info);
        }
        return path;
    }

    // Returns a string that the caller frees with g_free, or null to refuse the address. Addresses
    // that are not a view with a query for a known camera pass through unchanged.
    gchar* makePath(const GstRTSPUrl* url) {
        const std::string abspath = url->abspath != nullptr ? url->abspath : "/";
        int slot = 0;
        int consumed = 0;
        // %n does not add to sscanf's result and stays 0 unless "/view" matched too. For
        // "/cam2/view/stream=0" it gives 10, where the next character is '/'; "/cam2/viewer" has
        // an 'e' there and is left alone.
        if (std::sscanf(abspath.c_str(), "/cam%d/view%n", &slot, &consumed) == 1 && consumed > 0 &&
            (abspath.size() == static_cast<size_t>(consumed) || abspath[consumed] == '/') &&
            url->query != nullptr && cameras.count(slot) != 0) {
            std::string error;
            const std::string path = addressView(slot, url->query, error);
            if (path.empty()) {
                std::fprintf(stderr, "serve: refused %s?%s: %s\n", abspath.c_str(), url->query,
                             error.c_str());
                return nullptr;
            }
            // Whatever followed "/view", such as a stream's control part, is put back behind the
            // canonical path.
            return g_strdup((path + abspath.substr(static_cast<size_t>(consumed))).c_str());
        }
        return g_strdup(abspath.c_str());
    }

    StreamStats* statsFor(const GstRTSPUrl* url) {
        // Maps the address as the mount table does, so a query leads to its canonical path. This
        // must come before the lock below, because addressView() takes the same mutex.
        gchar* path = makePath(url);
        if (path == nullptr)
            return nullptr;
        std::string text = path;
        g_free(path);
        std::lock_guard lock(mutex);
        // The longest published path the request's path starts with.
        StreamStats* best = nullptr;
        size_t bestLength = 0;
        for (const auto& [mount, stat] : byPath) {
            // The character after the match must be '/' or the end. Otherwise "/cam1/preset/1"
            // would also match a request for "/cam1/preset/10".
            if (text.compare(0, mount.size(), mount) == 0 &&
                (text.size() == mount.size() || text[mount.size()] == '/') &&
                mount.size() > bestLength) {
                best = stat.get();
                bestLength = mount.size();
            }
        }
        return best;
    }

    // Records the play so that it can be taken back exactly once, by a teardown or when the
    // connection closes.
    void clientPlays(GstRTSPClient* client, StreamStats* stat) {
        std::lock_guard lock(mutex);
        playing[client].insert(stat);
        const int now = ++stat->clients;
        ++stat->plays;
        // Read by ViewFeeder::push(), which then asks the encoder for a keyframe; SourceFeeder
        // does not look at it.
        stat->keyframeWanted = true;
        // The separate load and store cannot lose a higher value here, as the mutex is held around
        // both.
        stat->maxClients = std::max(stat->maxClients.load(), now);
    }
    // With a path's stats it ends one play of that path, with null all that the client has left. A
    // teardown followed by the closing of the connection is therefore not subtracted twice, and a
    // teardown without a play changes nothing.
    void clientLeaves(GstRTSPClient* client, StreamStats* stat) {
        std::lock_guard lock(mutex);
        auto it = playing.find(client);
        if (it == playing.end())
            return;
        if (stat == nullptr) {
            for (StreamStats* s : it->second) --s->clients;
            playing.erase(it);
            return;
        }
        // Erases through the iterator to remove a single entry; erasing by value would drop all
        // plays of this path while the count went down by one.
        if (auto one = it->second.find(stat); one != it->second.end()) {
            --stat->clients;
            it->second.erase(one);
        }
    }

    // Hooks up the counting for a new client. The handlers get Impl as a plain pointer, so it must
    // outlive the clients' connections.
    static void onClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data) {
        g_signal_connect(client, "play-request",
                         G_CALLBACK(+[](GstRTSPClient* c, GstRTSPContext* ctx, gpointer d) {
                             auto* self = static_cast<Impl*>(d);
                             if (StreamStats* stat = self->statsFor(ctx->uri))
                                 self->clientPlays(c, stat);
                         }),
                         data);
        g_signal_connect(client, "teardown-request",
                         G_CALLBACK(+[](GstRTSPClient* c, GstRTSPContext* ctx, gpointer d) {
                             auto* self = static_cast<Impl*>(d);
                             if (StreamStats* stat = self->statsFor(ctx->uri))
                                 self->clientLeaves(c, stat);
                         }),
                         data);
        g_signal_connect(client, "closed", G_CALLBACK(+[](GstRTSPClient* c, gpointer d) {
                             static_cast<Impl*>(d)->clientLeaves(c, nullptr);
                         }),
                         data);
    }

    // Prints one line per published path, with rates measured since the previous call. 250 frames
    // in 10 s show as 25.0.
    void printStatus() {
        const auto now = Clock::now();
        const double cpu = ProcessCpuSeconds();
        const double seconds = std::chrono::duration<double>(now - statusAt).count();
        // The share of the whole process, so the same figure appears on every line. 100 stands for
        // one full core: 15 s of CPU in 10 s give 150.
        const double cpuShare = seconds > 0 ? 100.0 * (cpu - cpuAt) / seconds : 0;
        std::lock_guard lock(mutex);
        for (const auto& stat : stats) {
            const long long in = stat->framesIn.load();
            const long long out = stat->framesOut.load();
            std::fprintf(stderr,
                         "serve: %s clients %d fps in %.1f out %.1f dropped %lld cpu %.0f%%\n",
                         stat->path.c_str(), stat->clients.load(),
                         seconds > 0 ? static_cast<double>(in - stat->lastIn) / seconds : 0.0,
                         seconds > 0 ? static_cast<double>(out - stat->lastOut) / seconds : 0.0,
                         stat->dropped.load(), cpuShare);
            // The values printed are the ones remembered, not a second read, so frames arriving
            // meanwhile count in the next interval.
            stat->lastIn = in;
            stat->lastOut = out;
        }
        std::fflush(stderr);
        cpuAt = cpu;
        statusAt = now;
    }

    // Copies the list and stops the feeders without the lock, because stop() may wait for a render
    // thread and would hold up the requests that need the mutex. Calling it again is harmless.
    void stopFeeders() {
        std::vector<std::weak_ptr<Feeder>> all;
        {
            std::lock_guard lock(mutex);
            all = feeders;
        }
        for (const auto& weak : all)
            if (auto feeder = weak.lock())
                feeder->stop();
    }
};

}  // namespace halvue::cli

static gchar* halvue_mounts_make_path(GstRTSPMountPoints* mounts, const GstRTSPUrl* url) {
    auto* self = reinterpret_cast<HalvueMounts*>(mounts);
    // Without an Impl the path is passed on as it came. Both branches return memory that the
    // caller frees with g_free.
    return self->impl != nullptr ? self->impl->makePath(url) : g_strdup(url->abspath);
}

static void halvue_mounts_init(HalvueMounts* self) {
    self->impl = nullptr;
}

// Replaces the parent's way of turning an address into a path, which is how a view's query gets to
// choose the factory.
static void halvue_mounts_class_init(HalvueMountsClass* klass) {
    GST_RTSP_MOUNT_POINTS_CLASS(klass)->make_path = halvue_mounts_make_path;
}

// Called by the factory when it builds a media. Returning null makes that fail, and the client's
// request with it.
static GstElement* halvue_source_factory_create_element(GstRTSPMediaFactory* factory,
                                                        const GstRTSPUrl*) {
    auto* self = reinterpret_cast<HalvueSourceFactory*>(factory);
    auto* info =
        static_cast<halvue::cli::MountInfo*>(g_object_get_data(G_OBJECT(factory), "halvue-mount"));
    return self->impl != nullptr && info != nullptr ? self->impl->makeSourceElement(*info)
                                                    : nullptr;
}

static void halvue_source_factory_init(HalvueSourceFactory* self) {
    self->impl = nullptr;
}

static void halvue_source_factory_class_init(HalvueSourceFactoryClass* klass) {
    GST_RTSP_MEDIA_FACTORY_CLASS(klass)->create_element = halvue_source_factory_create_element;
}

namespace halvue::cli {

ServeServer::ServeServer(ServeOptions options, std::vector<ServedCamera> cameras,
                         std::map<int, std::vector<PresetView>> presets)
    : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    // Keyed by slot: if two entries name the same slot, the later one replaces the earlier.
    for (auto& camera : cameras) impl_->cameras[camera.slot] = std::move(camera);
    impl_->presets = std::move(presets);
}

ServeServer::~ServeServer() {
    // First of all, while the cameras and counters that the feeders use still exist.
    impl_->stopFeeders();
    if (impl_->server != nullptr)
        g_object_unref(impl_->server);
    if (impl_->mounts != nullptr) {
        // The server or a client may still hold a reference to the table. With the pointer
        // cleared, a late lookup falls back to the plain path instead of using a destroyed Impl.
        impl_->mounts->impl = nullptr;
        g_object_unref(impl_->mounts);
    }
    if (impl_->auth != nullptr)
        g_object_unref(impl_->auth);
    if (impl_->loop != nullptr)
        g_main_loop_unref(impl_->loop);
}

std::string ServeServer::start() {
    // Has to come before the other GStreamer calls here.
    gst_init(nullptr, nullptr);
    // Threads take the name of the thread that starts them. The renderer's shared workers
    // start with the first renderer, so it is made here on a thread named as the views'
    // render threads: their CPU then counts as rendering, and the encoder's threads (named
    // after the "encode" queue) as encoding.
    std::thread([] {
        pthread_setname_np(pthread_self(), "serve-render");
        if (dwrpContext* context = dwrpCreate(nullptr, 1, 2))
            dwrpDestroy(context);
    }).join();
    Impl& d = *impl_;
    d.server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(d.server, d.options.bind.c_str());
    gst_rtsp_server_set_service(d.server, std::to_string(d.options.port).c_str());
    // This reference is kept besides the one the server takes, so the destructor can still reach
    // the table after letting go of the server.
    d.mounts = static_cast<HalvueMounts*>(g_object_new(halvue_mounts_get_type(), nullptr));
    d.mounts->impl = &d;
    gst_rtsp_server_set_mount_points(d.server, GST_RTSP_MOUNT_POINTS(d.mounts));
    // A request waits while its camera connects (or is away); on a thread of its own per
    // client it holds up no other client's requests.
    GstRTSPThreadPool* pool = gst_rtsp_server_get_thread_pool(d.server);
    gst_rtsp_thread_pool_set_max_threads(pool, kClientThreads);
    g_object_unref(pool);
    if (!d.options.user.empty()) {
        // Made before the factories are added, because addFactory() grants the role only if `auth`
        // exists. Without a user it stays null, and neither a token nor a role is used.
        d.auth = gst_rtsp_auth_new();
        gst_rtsp_auth_set_supported_methods(d.auth, GST_RTSP_AUTH_DIGEST);
        GstRTSPToken* token =
            gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
        gst_rtsp_auth_add_digest(d.auth, d.options.user.c_str(), d.options.password.c_str(), token);
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(d.server, d.auth);
    }
    {
        std::lock_guard lock(d.mutex);
        for (const auto& [slot, camera] : d.cameras) {
            const std::string base = "/cam" + std::to_string(slot);
            // Indexing creates an empty list for a camera without presets, so such a camera gets
            // its own stream alone.
            for (const PresetView& preset : d.presets[slot]) {
                MountInfo info;
                info.slot = slot;
                info.mode = preset.mode;
                info.fullRecord = true;
                std::copy(std::begin(preset.view), std::end(preset.view), info.view);
                info.width = d.options.presetWidth;
                info.height = d.options.presetHeight;
                d.addFactory(base + "/preset/" + std::to_string(preset.number), info);
            }
            MountInfo source;
            source.kind = MountInfo::Kind::kSource;
            source.slot = slot;
            d.addFactory(base + "/source", source);
        }
    }
    // Connected before the listening source is attached, so the first client is counted as well.
    g_signal_connect(d.server, "client-connected", G_CALLBACK(&Impl::onClientConnected), &d);
    GError* error = nullptr;
    // Creating the source is what opens the port, so an address in use or not allowed shows up
    // here as the returned message.
    GSource* source = gst_rtsp_server_create_source(d.server, nullptr, &error);
    if (source == nullptr) {
        std::string why = error != nullptr ? error->message : "unknown error";
        if (error != nullptr)
            g_error_free(error);
        return "cannot listen on " + d.options.bind + " port " + std::to_string(d.options.port) +
               ": " + why;
    }
    // Attached to the default main context, the same one the loop below and the timers in run()
    // use; nothing is accepted until run() turns it.
    g_source_attach(source, nullptr);
    g_source_unref(source);
    // Created on success only, so run() must not be called after start() returned a message.
    d.loop = g_main_loop_new(nullptr, FALSE);
    return {};
}

// Valid after a successful start(). It gives the port really bound, which matters if port 0 asked
// the system to choose one.
int ServeServer::port() const {
    return gst_rtsp_server_get_bound_port(impl_->server);
}

// In publishing order: by camera slot, each with its presets followed by its own stream, then
// views from addresses as they were first asked for.
std::vector<std::string> ServeServer::paths() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> out;
    for (const auto& stat : impl_->stats) out.push_back(stat->path);
    return out;
}

void ServeServer::run() {
    Impl& d = *impl_;
    auto quit = +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        // Keeps the source installed, so the g_source_remove calls after the loop still find their
        // ids.
        return G_SOURCE_CONTINUE;
    };
    const guint intId = g_unix_signal_add(SIGINT, quit, d.loop);
    const guint termId = g_unix_signal_add(SIGTERM, quit, d.loop);
    // Starting values for the first status line, which would otherwise measure from the clock's
    // zero point.
    d.cpuAt = ProcessCpuSeconds();
    d.statusAt = Clock::now();
    // Intervals below one second, including 0, become 1 s. The callback runs on the loop's thread,
    // so status lines do not overlap.
    const guint statusId = g_timeout_add_seconds(
        static_cast<guint>(std::max(1, d.options.statusSeconds)),
        +[](gpointer p) -> gboolean {
            static_cast<Impl*>(p)->printStatus();
            return G_SOURCE_CONTINUE;
        },
        &d);
    g_main_loop_run(d.loop);
    g_source_remove(intId);
    g_source_remove(termId);
    g_source_remove(statusId);
    // Clients are let go and every view stops before the cameras are disconnected.
    gst_rtsp_server_client_filter(
        d.server, +[](GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; },
        nullptr);
    // Catches feeders whose media is still held somewhere after the clients were removed; those
    // already stopped ignore the call.
    d.stopFeeders();
}

// Totals since the start for each published path, including views nobody played, in the order of
// paths(). Feeders may still be counting, so the figures of one path need not belong to exactly
// the same moment.
std::string ServeServer::summary() const {
    std::lock_guard lock(impl_->mutex);
    Json j;
    j.beginObject();
    j.key("streams").beginArray();
    for (const auto& stat : impl_->stats) {
        j.beginObject();
        j.key("path").value(stat->path);
        j.key("plays").value(stat->plays.load());
        j.key("maxClients").value(stat->maxClients.load());
        j.key("activations").value(stat->activations.load());
        j.key("framesIn").value(stat->framesIn.load());
        j.key("framesOut").value(stat->framesOut.load());
        j.key("dropped").value(stat->dropped.load());
        j.endObject();
    }
    j.endArray();
    // For the whole process from its beginning, not split by stream and not limited to the time
    // spent in run().
    j.key("cpuSeconds").value(ProcessCpuSeconds());
    j.endObject();
    return j.str();
}

}  // namespace halvue::cli
