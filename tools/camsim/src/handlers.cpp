// What each request path answers: the camera probes, Motion-JPEG streams and the two kinds of
// recorder with their playback commands.
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include "encoders.h"
#include "server.h"
#include "streaming.h"

namespace halvue::camsim {
namespace {

// Each boundary is used twice, in the Content-Type given to beginStream and in the partHead of the
// parts that follow, so a client can split the stream only while both come from the same constant.
constexpr const char* kMjpegBoundary = "camsimframe";
constexpr const char* kNvrBoundary = "camsimnvr";
constexpr int kJpegQuality = 80;
constexpr int kMaxSpeed = 64;
constexpr size_t kGarbageLength = 64;

// Accepts plain decimal digits only: missing or empty text, a sign, a space or any other character
// gives nullopt, as does a value outside lo..hi. Callers can therefore treat missing, malformed
// and out-of-range parameters with one test.
std::optional<long long> number(const std::optional<std::string>& text, long long lo,
                                long long hi) {
    if (!text || text->empty() || text->size() > 19)
        return std::nullopt;
    long long v = 0;
    for (char c : *text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi)
        return std::nullopt;
    return v;
}

// Replaces each "{s}" with the stream number, so "cam{s}/v{s}" for stream 2 becomes "cam2/v2". A
// pattern without "{s}" comes back unchanged, which gives every stream the same name.
std::string accessName(const std::string& pattern, int stream) {
    std::string out = pattern;
    for (size_t at = out.find("{s}"); at != std::string::npos; at = out.find("{s}", at))
        out.replace(at, 3, std::to_string(stream));
    return out;
}

// substr clamps to the length of `text`, so a text shorter than the prefix simply compares
// unequal. An empty prefix matches everything, which makes a rule with an empty prefix apply to
// every request.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "<prefix><digit><suffix>" with one stream digit 0..9; -1 when `key` has another form.
int streamIndex(std::string_view key, std::string_view prefix, std::string_view suffix) {
    // The length test comes first because it guarantees that the digit position exists and that
    // the suffix substr below stays in range. "videoin_c0_s3_codectype" has 12 + 1 + 10 = 23
    // characters and gives 3; a two-digit stream already fails here.
    if (key.size() != prefix.size() + 1 + suffix.size() || !startsWith(key, prefix))
        return -1;
    if (key.substr(prefix.size() + 1) != suffix)
        return -1;
    const char d = key[prefix.size()];
    return d >= '0' && d <= '9' ? d - '0' : -1;
}

// ---- Motion-JPEG ---------------------------------------------------------------------------

// The image with its frame header claiming another size (the scan data stays as it is).
std::vector<uint8_t> withDeclaredSize(const std::vector<uint8_t>& jpeg, int width, int height) {
    // Edits a copy, so the caller's frame keeps its true size.
    std::vector<uint8_t> out = jpeg;
    // Walks the JPEG segments from just behind the two-byte start marker. The bound of 9 bytes
    // covers the furthest byte touched below, at + 8.
    for (size_t at = 2; at + 9 <= out.size();) {
        // Not at a marker, so the segment chain cannot be followed; the copy goes back unchanged.
        if (out[at] != 0xFF)
            return out;
        const int marker = out[at + 1];
        // In a frame header the marker and length take four bytes and the sample precision one, so
        // the height sits at offset 5 and the width at 7, both high byte first. A width of 640 is
        // written as 0x02, 0x80.
        if (marker >= 0xC0 && marker <= 0xC3) {
            out[at + 5] = static_cast<uint8_t>(height >> 8);
            out[at + 6] = static_cast<uint8_t>(height);
            out[at + 7] = static_cast<uint8_t>(width >> 8);
            out[at + 8] = static_cast<uint8_t>(width);
            return out;
        }
        // Entropy-coded data follows the start of scan and has no segment length to step over, so
        // the search must end here.
        if (marker == 0xDA)
            return out;
        // The stored length counts its own two bytes but not the marker, hence the extra 2: a
        // segment at offset 2 with length 16 leads to offset 20.
        at += 2 + (out[at + 2] << 8 | out[at + 3]);
    }
    return out;
}

// The image grown to at least `bytes` by comment segments right after its start, which decoders
// pass over.
std::vector<uint8_t> withPadding(std::vector<uint8_t> jpeg, size_t bytes) {
    // A target of 0, or one the image already reaches, adds nothing. Anything shorter than two
    // bytes has no start marker to insert behind.
    if (jpeg.size() < 2 || jpeg.size() >= bytes)
        return jpeg;
    std::vector<uint8_t> padding;
    for (size_t missing = bytes - jpeg.size(); missing > 0;) {
        // The 16-bit length field counts itself, so one segment holds at most 65533 data bytes and
        // costs 4 more for marker and length. With 70000 bytes missing, the first segment takes
        // 65537 and the second carries 4459 data bytes for the other 4463. With 4 or fewer
        // missing, an empty segment is added and the result may exceed the target by up to 3
        // bytes.
        const size_t data = std::min<size_t>(65533, missing > 4 ? missing - 4 : 0);
        padding.insert(padding.end(), {0xFF, 0xFE, static_cast<uint8_t>((data + 2) >> 8),
                                       static_cast<uint8_t>(data + 2)});
        padding.insert(padding.end(), data, 'p');
        // The last segment can be larger than what is missing; without the min the unsigned
        // subtraction would wrap and the loop would go on.
        missing -= std::min(missing, data + 4);
    }
    jpeg.insert(jpeg.begin() + 2, padding.begin(), padding.end());
    return jpeg;
}

// Sends one camera's JPEG frames until the client leaves, a fault ends the stream or the server
// stops. With closeEach it ends after one image: bare framing then gives an ordinary reply with a
// Content-Length, multipart framing a stream of a single part.
void serveMjpeg(Exchange& ex, int camera, bool sub = false) {
    const Options& o = ex.ctx.options;
    LiveFeed* feed = sub ? ex.ctx.subFeed(camera) : ex.ctx.feed(camera);
    if (!feed)
        return ex.reply(404, "no such camera\r\n");
    // Held for the whole function, so the subscription covers every wait below and ends on
    // whichever return is taken.
    LiveFeed::Subscription watch(*feed, FrameKind::Jpeg);
    const std::string boundary = kMjpegBoundary;
    const bool multipart = o.framing != MjpegFraming::Bare;
    if (o.closeEach && !multipart) {
        // One image per connection: an ordinary JPEG reply.
        const auto frame = feed->wait(FrameKind::Jpeg, 0, std::chrono::seconds(5));
        if (!frame)
            return ex.reply(503, "no picture\r\n");
        // This branch writes its header directly instead of using reply, so it logs the status
        // itself.
        ex.logStatus(200);
        sendAll(ex.fd, statusLine(200) +
                           "Server: halvue-camsim\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                           std::to_string(frame->data.size()) + "\r\nConnection: close\r\n\r\n");
        sendAll(ex.fd, frame->data.data(), frame->data.size());
        return;
    }
    // Once the stream header is out, no other status can be sent; later failures can only end the
    // connection.
    if (!ex.beginStream(multipart ? "multipart/x-mixed-replace;boundary=" + boundary
                                  : "video/x-motion-jpeg"))
        return;
    FaultPlan faults(o, ex.ctx.stopping, ex.fd);
    for (int i = 0; i < faults.leadGarbage(); ++i)
        if (!sendAll(ex.fd, garbageBytes(kGarbageLength)))
            return;
    uint64_t last = 0;
    int sent = 0;
    while (!ex.ctx.stopping) {
        // The timeout exists so that the loop gets to look at the stop flag and at a departed
        // client even when no frame arrives.
        const auto frame = feed->wait(FrameKind::Jpeg, last, std::chrono::milliseconds(500));
        if (!frame) {
            if (peerClosed(ex.fd))
                return;
            continue;
        }
        // Passed to the next wait so that it asks for a frame after this one.
        last = frame->sequence;
        if (!faults.proceed())
            return;
        // Both edits are done before the part head is built, because its length must match the
        // bytes that are really sent.
        const std::vector<uint8_t> image = withPadding(
            o.declaredWidth > 0 ? withDeclaredSize(frame->data, o.declaredWidth, o.declaredHeight)
                                : frame->data,
            static_cast<size_t>(o.jpegPadding));
        std::string head;
        // Bare framing sends the images back to back with no head. Multipart framing states the
        // length; the remaining multipart variant passes -1 in its place.
        if (multipart)
            head = partHead(
                boundary, "image/jpeg",
                o.framing == MjpegFraming::Multipart ? static_cast<long long>(image.size()) : -1);
        if (!sendAll(ex.fd, head) || !sendAll(ex.fd, image.data(), image.size()))
            return;
        if (multipart && !sendAll(ex.fd, "\r\n"))
            return;
        ++sent;
        if (o.closeEach)
            return;
        if (faults.garbageAfter(sent) && !sendAll(ex.fd, garbageBytes(kGarbageLength)))
            return;
    }
}

// ---- configuration probes ------------------------------------------------------------------

void encoderCgi(Exchange& ex) {
    const Options& o = ex.ctx.options;
    const auto channel = number(ex.request.param("CHANNEL"), 1, o.cameras);
    if (!channel)
        return ex.reply(404, "no such channel\r\n");
    // Tested before GET_STREAM, so a request carrying both parameters gets the codec text and no
    // stream.
    if (ex.request.hasParam("VIDEO_ENCODER"))
        return ex.reply(200, "VIDEO_ENCODER='" + o.encoderCodec + "'\r\n");
    // Comparing optionals lets an absent parameter count as unequal without a separate test.
    if (ex.request.param("GET_STREAM") == std::optional<std::string>("VIDEO"))
        return serveMjpeg(ex, static_cast<int>(*channel));
    ex.reply(400, "unknown encoder command\r\n");
}

void getparamCgi(Exchange& ex) {
    const Options& o = ex.ctx.options;
    if (ex.request.query.empty())
        return ex.reply(400, "no parameter\r\n");
    // Only the first query parameter is answered; its name is echoed in the reply.
    const std::string& key = ex.request.query.front().first;
    if (streamIndex(key, "videoin_c0_s", "_codectype") >= 0)
        return ex.reply(200, key + "='" + o.codecType + "'\r\n");
    // The pairs hold pointers to the option strings. With the pattern "video{s}.mjpg",
    // "network_http_s3_accessname" is answered with 'video3.mjpg', and handleRequest then serves
    // "/video3.mjpg".
    for (const auto& [prefix, pattern] :
         {std::pair{"network_http_s", &o.httpAccess}, std::pair{"network_rtsp_s", &o.rtspAccess}}) {
        const int s = streamIndex(key, prefix, "_accessname");
        if (s < 0)
            continue;
        if (pattern->empty())
            return ex.reply(404, "no access name\r\n");
        return ex.reply(200, key + "='" + accessName(*pattern, s) + "'\r\n");
    }
    ex.reply(404, "unknown parameter\r\n");
}

// ---- recorder playback ---------------------------------------------------------------------

// Sends one encoded playback frame; false when the client is gone.
using FrameSender =
    std::function<bool(const std::vector<uint8_t>& data, int64_t time, bool jpeg, bool key)>;

// Streams a playback session until the client leaves, the session is replaced, a fault ends
// it or the server stops. The position moves at speed × real time; while paused the current
// picture is repeated once a second so the connection does not look dead.
void runPlayback(Exchange& ex, PlaybackControl& control, int camera, const FrameSender& sendFrame,
                 const std::function<bool()>& sendGarbage, bool mayBecomeJpeg) {
    const Options& o = ex.ctx.options;
    const FisheyeScene& scene = *ex.ctx.scene;
    int generation = 0;
    {
        // Raising the generation takes the session over: an older stream on the same control finds
        // a different number at its next pass and leaves its loop.
        std::lock_guard lock(control.mutex);
        control.streaming = true;
        generation = ++control.streamGeneration;
    }
    std::unique_ptr<H264Encoder> encoder;
    try {
        encoder = std::make_unique<H264Encoder>(scene.width(), scene.height(), o.fps);
    } catch (const std::exception& e) {
        // The callers have already sent the stream header, so the failure goes to stderr. `ok`
        // then starts false, the loop is skipped and the session is still marked as ended at the
        // bottom.
        std::fprintf(stderr, "halvue-camsim: %s\n", e.what());
    }
    FaultPlan faults(o, ex.ctx.stopping, ex.fd);
    std::vector<uint8_t> pixels(static_cast<size_t>(scene.width()) * scene.height() * 4);
    std::vector<uint8_t> encoded;
    using clock = std::chrono::steady_clock;
    // Whole microseconds per frame, 40000 at 25 fps; fps must not be zero.
    const auto period = std::chrono::microseconds(1000000 / o.fps);
    auto next = clock::now();
    auto lastSent = clock::time_point{};
    int sent = 0;
    bool ok = encoder != nullptr;
    for (int i = 0; ok && i < faults.leadGarbage(); ++i) ok = sendGarbage();

    while (ok && !ex.ctx.stopping) {
        double position = 0;
        int step = 0;
        bool playing = false;
        bool paused = false;
        {
            // The session is copied under the lock, while rendering, encoding and sending run
            // without it, so a slow client does not hold up commands arriving on other
            // connections.
            std::lock_guard lock(control.mutex);
            if (control.streamGeneration != generation)
                break;
            position = control.position;
            // Signed seconds of recording per second of real time: backward at speed 8 gives -8.
            step = control.direction * control.speed;
            playing = control.playing;
            paused = control.paused;
        }
        const auto now = clock::now();
        const bool due =
            playing && (paused ? now - lastSent >= std::chrono::seconds(1) : now >= next);
        if (!due) {
            if (peerClosed(ex.fd))
                break;
            // A short sleep instead of waiting for the due time lets a command, a takeover or a
            // departed client be noticed within about 10 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!faults.proceed())
            break;
        scene.render(position, camera, pixels.data());
        // The switch counts frames sent in this stream, not recording time. `key` stays true for
        // JPEG, where each picture stands alone; the H.264 encoder sets it per frame.
        const bool jpeg = mayBecomeJpeg && o.switchCodecAfter > 0 && sent >= o.switchCodecAfter;
        bool key = true;
        if (jpeg)
            ok = encodeJpeg(pixels.data(), scene.width(), scene.height(), kJpegQuality, encoded);
        else
            ok = encoder->encode(pixels.data(), sent == 0, encoded, key);
        if (!ok)
            break;
        // Steps of 1/fps add up inexactly; a whole second must not show as the one before.
        ok = sendFrame(encoded, static_cast<int64_t>(std::floor(position + 1e-6)), jpeg, key);
        ++sent;
        if (ok && faults.garbageAfter(sent))
            ok = sendGarbage();
        lastSent = now;
        // After a wait (paused, not yet playing) the pace starts afresh instead of catching up.
        next = now - next > period ? now + period : next + period;
        // A paused picture is repeated without moving. Otherwise each frame advances by step /
        // fps, so speed 8 backward at 25 fps moves the position by -0.32 s.
        if (!paused) {
            std::lock_guard lock(control.mutex);
            // A command that moved the position meanwhile wins over this step.
            if (control.position == position && control.streamGeneration == generation)
                control.position += static_cast<double>(step) / o.fps;
        }
    }
    std::lock_guard lock(control.mutex);
    // A stream that was replaced must not clear the flag, since it now belongs to its successor.
    if (control.streamGeneration == generation)
        control.streaming = false;
    control.touched = clock::now();
}

// ---- NVR-E ---------------------------------------------------------------------------------

void nvrEStream(Exchange& ex, PlaybackControl& control) {
    const Options& o = ex.ctx.options;
    const auto mask = number(ex.request.param("camera"), 1, 32768);
    const auto type = number(ex.request.param("video_type"), 0, 1000);
    const auto start = number(ex.request.param("start_time"), 0, 0xFFFFFFFFLL);
    // Clearing the lowest set bit must leave zero, so exactly one camera bit is accepted: 4 & 3 is
    // 0, but 6 & 5 is 4 and is refused.
    if (!mask || !type || !start || (*mask & (*mask - 1)))
        return ex.reply(400, "camera, video_type and start_time are required\r\n");
    // Each video_type covers a block of 16 cameras and the bit selects one within it: type 1 with
    // mask 4 is 16 + 2 + 1 = camera 19.
    const int camera =
        static_cast<int>(*type) * 16 + std::countr_zero(static_cast<unsigned>(*mask)) + 1;
    if (camera > o.cameras)
        return ex.reply(404, "no such camera\r\n");
    {
        // A start puts the session back to forward play at normal speed, dropping any pause or
        // speed set earlier. This happens before runPlayback, which takes its first position from
        // here.
        std::lock_guard lock(control.mutex);
        control.position = static_cast<double>(*start);
        control.direction = 1;
        control.speed = 1;
        control.paused = false;
        control.playing = true;
    }
    if (!ex.beginStream("application/octet-stream"))
        return;
    uint32_t frameNumber = 0;
    const int w = ex.ctx.scene->width();
    const int h = ex.ctx.scene->height();
    // runPlayback returns only when the stream is over, so the lambdas may capture these locals by
    // reference. JPEG is ruled out by the last argument, which is why the sender ignores that
    // flag.
    runPlayback(
        ex, control, camera,
        [&](const std::vector<uint8_t>& data, int64_t time, bool, bool key) {
            const auto frame = nvrEFrame(data, time, frameNumber++, key, w, h);
            return sendAll(ex.fd, frame.data(), frame.size());
        },
        // Exactly one frame-start's worth, so a reader that skips it stays aligned.
        [&] { return sendAll(ex.fd, garbageBytes(10)); }, false);
}

void playbackCgi(Exchange& ex) {
    const Options& o = ex.ctx.options;
    const auto cmd = ex.request.param("cmd");
    if (cmd == std::optional<std::string>("register_stream"))
        return ex.reply(200, o.registerEmpty ? std::string()
                                             : ex.ctx.playbacks.registerStream() +
                                                   (o.registerCrlf ? "\r\n" : ""));
    if (cmd != std::optional<std::string>("stream_ctrl"))
        return ex.reply(400, "unknown cmd\r\n");
    const auto id = ex.request.param("stream_id");
    const auto control = id ? ex.ctx.playbacks.find(*id) : nullptr;
    if (!control)
        return ex.reply(404, "unknown stream_id\r\n");
    const std::string action = ex.request.param("action").value_or("");
    // Handled before the lock below is taken, because this call lasts as long as the stream and
    // runPlayback locks the same mutex. The connection becomes the stream; later commands come in
    // on others and reach it through `control`.
    if (action == "start")
        return nvrEStream(ex, *control);
    // Required only by the two fast actions; a pause ignores it and keeps the direction and speed
    // already set.
    const auto speed = number(ex.request.param("speed"), 1, kMaxSpeed);
    {
        std::lock_guard lock(control->mutex);
        if (action == "pause") {
            control->paused = true;
        } else if ((action == "fast-forward" || action == "fast-backward") && speed) {
            control->paused = false;
            control->direction = action == "fast-forward" ? 1 : -1;
            control->speed = static_cast<int>(*speed);
        } else {
            return ex.reply(400, "unknown action or speed\r\n");
        }
        control->touched = std::chrono::steady_clock::now();
    }
    ex.reply(200, "OK\r\n");
}

// ---- NVR-A ---------------------------------------------------------------------------------

bool sendNvrAPart(int fd, const std::vector<uint8_t>& header, const std::vector<uint8_t>& payload) {
    // Header and payload form one part, so the stated length is their sum; the closing line break
    // is not counted.
    const std::string head = partHead(kNvrBoundary, "application/octet-stream",
                                      static_cast<long long>(header.size() + payload.size()));
    return sendAll(fd, head) && sendAll(fd, header.data(), header.size()) &&
           sendAll(fd, payload.data(), payload.size()) && sendAll(fd, "\r\n");
}

// The garbage is the body of a well-formed part, so the multipart framing survives and only the
// content is wrong. serveMjpeg, in contrast, puts raw bytes between its parts.
bool sendNvrAGarbage(int fd) {
    const std::string body = garbageBytes(kGarbageLength);
    return sendAll(fd, partHead(kNvrBoundary, "application/octet-stream",
                                static_cast<long long>(body.size())) +
                           body + "\r\n");
}

void nvrALive(Exchange& ex) {
    const Options& o = ex.ctx.options;
    const auto device = number(ex.request.param("deviceid"), 1, o.cameras);
    LiveFeed* feed = device ? ex.ctx.feed(static_cast<int>(*device)) : nullptr;
    if (!feed)
        return ex.reply(404, "no such device\r\n");
    // Optional, so the subscription can be exchanged when the stream changes from H.264 to JPEG.
    std::optional<LiveFeed::Subscription> watch;
    watch.emplace(*feed, FrameKind::H264);
    FrameKind kind = FrameKind::H264;
    if (!ex.beginStream(std::string("multipart/x-mixed-replace;boundary=") + kNvrBoundary))
        return;
    FaultPlan faults(o, ex.ctx.stopping, ex.fd);
    for (int i = 0; i < faults.leadGarbage(); ++i)
        if (!sendNvrAGarbage(ex.fd))
            return;
    uint64_t last = 0;
    uint32_t sent = 0;
    bool started = false;
    const int w = ex.ctx.scene->width();
    const int h = ex.ctx.scene->height();
    while (!ex.ctx.stopping) {
        // Happens once, as `kind` does not go back. The frame counter runs on across the change.
        if (kind == FrameKind::H264 && o.switchCodecAfter > 0 &&
            sent >= static_cast<uint32_t>(o.switchCodecAfter)) {
            watch.reset();
            watch.emplace(*feed, FrameKind::Jpeg);
            kind = FrameKind::Jpeg;
        }
        const auto frame = feed->wait(kind, last, std::chrono::milliseconds(500));
        if (!frame) {
            if (peerClosed(ex.fd))
                return;
            continue;
        }
        last = frame->sequence;
        // A newcomer starts at a key frame; the feed makes one as soon as it subscribes.
        if (kind == FrameKind::H264 && !started && !frame->key)
            continue;
        started = true;
        if (!faults.proceed())
            return;
        // Only a JPEG has its frame header rewritten; H.264 data goes out as it came.
        const std::vector<uint8_t> image =
            kind == FrameKind::Jpeg && o.declaredWidth > 0
                ? withDeclaredSize(frame->data, o.declaredWidth, o.declaredHeight)
                : frame->data;
        // `sent` doubles as the frame number and grows only after a successful send, so frames
        // skipped while waiting for a key frame leave no gap.
        const auto header = nvrAHeader(kind == FrameKind::Jpeg, frame->key,
                                       static_cast<int64_t>(std::floor(frame->time)),
                                       static_cast<uint32_t>(image.size()), sent, w, h);
        if (!sendNvrAPart(ex.fd, header, image))
            return;
        ++sent;
        if (faults.garbageAfter(static_cast<int>(sent)) && !sendNvrAGarbage(ex.fd))
            return;
    }
}

void nvrAPlayback(Exchange& ex) {
    const Options& o = ex.ctx.options;
    const auto device = number(ex.request.param("deviceid"), 1, o.cameras);
    const auto session = ex.request.param("syncsession");
    if (!device)
        return ex.reply(404, "no such device\r\n");
    if (!session || session->empty())
        return ex.reply(400, "syncsession is required\r\n");
    // The "A:" prefix keeps client-chosen names apart from the ids registerStream hands out.
    // Creating on demand lets the stream and its commands arrive in either order.
    const auto control = ex.ctx.playbacks.findOrCreate("A:" + *session);
    {
        std::lock_guard lock(control->mutex);
        // Without a SetCurrentTime the recording starts an hour ago.
        if (!control->playing && control->position == 0)
            control->position = std::floor(nowSeconds()) - 3600;
    }
    if (!ex.beginStream(std::string("multipart/x-mixed-replace;boundary=") + kNvrBoundary))
        return;
    uint32_t frameNumber = 0;
    const int w = ex.ctx.scene->width();
    const int h = ex.ctx.scene->height();
    // Unlike nvrEStream, nothing here sets `playing`: a new session sends no pictures until a Play
    // command arrives.
    runPlayback(
        ex, *control, static_cast<int>(*device),
        [&](const std::vector<uint8_t>& data, int64_t time, bool jpeg, bool key) {
            return sendNvrAPart(ex.fd,
                                nvrAHeader(jpeg, key, time, static_cast<uint32_t>(data.size()),
                                           frameNumber++, w, h),
                                data);
        },
        [&] { return sendNvrAGarbage(ex.fd); }, true);
}

void nvrACommand(Exchange& ex, std::string_view verb) {
    const auto session = ex.request.param("syncsession");
    if (!session || session->empty())
        return ex.reply(400, "syncsession is required\r\n");
    const auto control = ex.ctx.playbacks.findOrCreate("A:" + *session);
    // Held over the whole command, so the stream sees its fields change together.
    std::lock_guard lock(control->mutex);
    if (equalsIgnoreCase(verb, "SetCurrentTime")) {
        const auto ms = number(ex.request.param("currenttime"), 0, 0xFFFFFFFFLL * 1000 + 999);
        if (!ms)
            return ex.reply(400, "currenttime is required\r\n");
        // Integer division drops the milliseconds: 1700000000999 becomes second 1700000000.
        control->position = static_cast<double>(*ms / 1000);
    } else if (equalsIgnoreCase(verb, "Play")) {
        control->playing = true;
        control->paused = false;
    } else if (equalsIgnoreCase(verb, "pause")) {
        // `playing` stays set, so runPlayback goes on repeating the current picture; Play clears
        // the pause and keeps direction and speed.
        control->paused = true;
    } else if (equalsIgnoreCase(verb, "SetPlayMode")) {
        const auto action = ex.request.param("action");
        const auto rate = number(ex.request.param("playrate"), 1, kMaxSpeed);
        if (!rate || (action != std::optional<std::string>("F") &&
                      action != std::optional<std::string>("B")))
            return ex.reply(400, "action F or B with a playrate is required\r\n");
        control->direction = *action == "F" ? 1 : -1;
        control->speed = static_cast<int>(*rate);
    } else {
        return ex.reply(404, "unknown command\r\n");
    }
    control->touched = std::chrono::steady_clock::now();
    ex.reply(200, "OK\r\n");
}

// Peers that misbehave on purpose: silent, dripping, or answering with nothing.
bool servePeerFault(Exchange& ex) {
    // The first rule whose prefix fits the request target decides. True means the request has been
    // dealt with and the caller must not answer it.
    const Options& o = ex.ctx.options;
    for (const PeerFaultRule& rule : o.peerFaults) {
        if (!startsWith(ex.request.target, rule.prefix))
            continue;
        switch (rule.fault) {
            case PeerFault::Silent:
                // Logged as 0 because no status line is sent; the connection is just held open.
                ex.logStatus(0);
                while (!ex.ctx.stopping && !peerClosed(ex.fd))
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return true;
            case PeerFault::Drip: {
                ex.logStatus(200);
                const std::string head = statusLine(200) + "Server: halvue-camsim\r\nX-Drip: ";
                // One byte goes out per second. After the prepared text come endless 'x'
                // characters, so the X-Drip header line has no end and the client does not get to
                // a body.
                for (size_t i = 0; !ex.ctx.stopping && !peerClosed(ex.fd); ++i) {
                    const char c = i < head.size() ? head[i] : 'x';
                    if (!sendAll(ex.fd, &c, 1))
                        return true;
                    // The second is cut into tenths so that a server stop is noticed quickly.
                    for (int t = 0; t < 10 && !ex.ctx.stopping; ++t)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                return true;
            }
            case PeerFault::Empty200:
                ex.logStatus(200);
                sendAll(ex.fd, statusLine(200) +
                                   "Server: halvue-camsim\r\nContent-Type: image/jpeg\r\n"
                                   "Content-Length: 0\r\nConnection: close\r\n\r\n");
                return true;
        }
    }
    return false;
}

}  // namespace

// Simulated faults come first, then configured failures, then the real paths, so a rule can
// override any path served below. Both kinds of rule look at the target, the routes at the path.
void handleRequest(Exchange& ex) {
    const Options& o = ex.ctx.options;
    const Request& r = ex.request;
    if (servePeerFault(ex))
        return;
    for (const FailRule& rule : o.fails)
        if (startsWith(r.target, rule.prefix))
            return ex.reply(rule.status, "simulated failure\r\n");

    if (r.path == "/nph-c.cgi")
        return serveMjpeg(ex, 1);
    if (r.path == "/cgi-bin/cmd/encoder")
        return encoderCgi(ex);
    if (r.path == "/cgi-bin/admin/getparam.cgi")
        return getparamCgi(ex);
    if (r.path == "/cgi-bin/Playback.cgi")
        return playbackCgi(ex);
    if (r.path == "/Media/Streaming")
        return nvrALive(ex);
    if (r.path == "/Media/SyncPlayback")
        return nvrAPlayback(ex);
    if (startsWith(r.path, "/Media/SyncPlayback/"))
        return nvrACommand(ex,
                           std::string_view(r.path).substr(std::strlen("/Media/SyncPlayback/")));
    // Streams are spread over the cameras in turn: with 4 cameras, stream 5 shows camera 5 % 4 + 1
    // = 2. A pattern without "{s}" matches at stream 0 and so shows camera 1.
    if (!o.httpAccess.empty()) {
        for (int s = 0; s <= 9; ++s)
            if (r.path == "/" + accessName(o.httpAccess, s))
                return serveMjpeg(ex, s % o.cameras + 1);
    }
    // The second, smaller stream of the camera a Motion-JPEG path shows.
    if (startsWith(r.path, "/sub/")) {
        // Cutting 4 characters keeps the slash, so "/sub/nph-c.cgi" becomes "/nph-c.cgi" and
        // compares like the main paths.
        const std::string rest = r.path.substr(4);
        if (rest == "/nph-c.cgi")
            return serveMjpeg(ex, 1, true);
        for (int s = 0; !o.httpAccess.empty() && s <= 9; ++s)
            if (rest == "/" + accessName(o.httpAccess, s))
                return serveMjpeg(ex, s % o.cameras + 1, true);
    }
    ex.reply(404, "not found\r\n");
}

}  // namespace halvue::camsim
