/*
 * Builds the HTTP paths that register, start and steer recorder streams, and sends them through
 * HttpClient. Cameras of type kCameraTypeNvrE use the Playback.cgi paths, and every other type
 * uses the /Media paths. For the first kind, RegisterNvrEStream must obtain a stream id before
 * RequestNvrStream can start the stream; for the others the caller passes a session id, or an
 * empty one for live video. Later commands go through RunPlaybackCommand, which updates the shared
 * speeds, turns them into action strings and sends each on its own short connection.
 */
#include "halvue/net/nvr.h"

#include <cstdio>

namespace halvue {
namespace {

std::string Text(std::string_view v) {
    return std::string(v);
}

int Ask(HttpClient& client, const CameraTarget& t, const std::string& uri) {
    return client.Request(t.httpPort, t.host.c_str(), t.user.c_str(), t.password.c_str(),
                          uri.c_str());
}

}  // namespace

// Camera numbers count from 1 and are split into groups of 16: this gives the bit within the
// group, NvrVideoType the group. Camera 20 gives mask 8 (bit 3) and video type 1, so both values
// are needed to tell it from camera 4.
uint32_t NvrCameraMask(int number) {
    return 1u << ((number - 1) & 15);
}

int NvrVideoType(int number) {
    return (number - 1) >> 4;
}

// The id is the last three digits of the seconds followed by three digits of milliseconds, so it
// repeats after 1000 seconds. Seconds 1234567 with 89 ms give "567089".
std::string NvrASessionId(const platform::SystemTime& now) {
    const int64_t seconds = platform::localToSeconds(now);
    // Adding 1000 before the second remainder keeps the result in 0 to 999 even for negative
    // seconds, so the text has no minus sign.
    const int64_t s = ((seconds % 1000) + 1000) % 1000;
    char text[16];
    std::snprintf(text, sizeof text, "%06d", static_cast<int>(s * 1000 + now.milliseconds % 1000));
    return text;
}

std::string NewNvrASessionId() {
    return NvrASessionId(platform::localNow());
}

uint32_t NvrStartTime(const platform::SystemTime& local) {
    return static_cast<uint32_t>(static_cast<uint64_t>(platform::localToSecondsNoDst(local)));
}

std::string NvrERegisterPath() {
    return "/cgi-bin/Playback.cgi?cmd=register_stream";
}

std::string NvrEStartPath(std::string_view streamId, int number, uint32_t startTime) {
    return "/cgi-bin/Playback.cgi?cmd=stream_ctrl&stream_id=" + Text(streamId) +
           "&camera=" + std::to_string(NvrCameraMask(number)) +
           "&audio=0&video_type=" + std::to_string(NvrVideoType(number)) +
           "&action=start&start_time=" + std::to_string(startTime);
}

std::string NvrALivePath(int number) {
    return "/Media/Streaming?deviceid=" + std::to_string(number);
}

std::string NvrASyncPlaybackPath(int number, std::string_view sessionId) {
    return "/Media/SyncPlayback?deviceid=" + std::to_string(number) +
           "&syncsession=" + Text(sessionId);
}

// Appending "000" as text turns seconds into milliseconds without overflowing 32 bits: 1700000000
// becomes 1700000000000.
std::string NvrASetCurrentTimePath(std::string_view sessionId, uint32_t startTime) {
    return "/Media/SyncPlayback/SetCurrentTime?syncsession=" + Text(sessionId) +
           "&currenttime=" + std::to_string(startTime) + "000";
}

std::string NvrAPlayPath(std::string_view sessionId) {
    return "/Media/SyncPlayback/Play?syncsession=" + Text(sessionId);
}

// The action is inserted unescaped because it may carry further query parameters, as in
// "fast-forward&speed=4".
std::string NvrActionPath(int type, int number, std::string_view streamId,
                          std::string_view action) {
    if (type == kCameraTypeNvrE) {
        return "/cgi-bin/Playback.cgi?cmd=stream_ctrl&stream_id=" + Text(streamId) +
               "&camera=" + std::to_string(NvrCameraMask(number)) +
               "&audio=0&video_type=" + std::to_string(NvrVideoType(number)) +
               "&action=" + Text(action);
    }
    const char first = action.empty() ? 0 : action[0];
    // Actions starting with P or S name their own endpoint, so "play" becomes
    // /Media/SyncPlayback/play. Others, such as "F&playrate=4", become the action parameter of
    // SetPlayMode. An empty action also ends up there.
    if (first == 'P' || first == 'S' || first == 'p' || first == 's')
        return "/Media/SyncPlayback/" + Text(action) + "?syncsession=" + Text(streamId);
    return "/Media/SyncPlayback/SetPlayMode?syncsession=" + Text(streamId) +
           "&action=" + Text(action);
}

// Repeated presses in one direction step through 2, 4, 8, 16 and back to 2, while the opposite
// direction returns to 1.
void ApplySpeedRule(PlaybackCommand command, int& forward, int& backward) {
    switch (command) {
        case PlaybackCommand::kPause:
            forward = backward = 0;
            break;
        case PlaybackCommand::kPlay:
            forward = backward = 1;
            break;
        case PlaybackCommand::kFastForward:
            backward = 1;
            // After a pause the speed is 0, which doubling would never change, so it is raised to
            // 1 first and the next speed is 2.
            if (forward == 0)
                forward = 1;
            forward = forward < 16 ? forward * 2 : 2;
            break;
        case PlaybackCommand::kFastBackward:
            forward = 1;
            if (backward == 0)
                backward = 1;
            backward = backward < 16 ? backward * 2 : 2;
            break;
    }
}

std::vector<std::string> PlaybackActions(PlaybackCommand command, int type, int forward,
                                         int backward) {
    const bool nvrE = type == kCameraTypeNvrE;
    switch (command) {
        case PlaybackCommand::kPause:
            return {"pause"};
        case PlaybackCommand::kPlay:
            if (nvrE)
                return {"fast-forward&speed=1"};
            // Order matters: the first action sets direction and rate, the second starts playing.
            return {"F&playrate=1", "play"};
        case PlaybackCommand::kFastForward:
            if (nvrE)
                return {"fast-forward&speed=" + std::to_string(forward)};
            return {"F&playrate=" + std::to_string(forward), "play"};
        case PlaybackCommand::kFastBackward:
            if (nvrE)
                return {"fast-backward&speed=" + std::to_string(backward)};
            return {"B&playrate=" + std::to_string(backward), "play"};
    }
    return {};
}

// The media client only serves as a gate: without a live connection nothing is sent and 1 is
// returned. The action travels on a separate client, leaving the media connection untouched.
int SendAction(const CameraTarget& target, const HttpClient& media, std::string_view streamId,
               std::string_view action) {
    if (!media.connected.load())
        return 1;
    HttpClient client;
    const int result =
        Ask(client, target, NvrActionPath(target.type, target.number, streamId, action));
    client.Close();
    return result == HttpClient::kOk ? 0 : 1;
}

void RunPlaybackCommand(PlaybackCommand command, const CameraTarget& target,
                        const HttpClient& media, std::string_view streamId,
                        PlaybackSpeeds& speeds) {
    int forward = speeds.forward.load();
    int backward = speeds.backward.load();
    ApplySpeedRule(command, forward, backward);
    // Stored before sending and whatever the results, so the next command steps on from the speed
    // last requested.
    speeds.forward.store(forward);
    speeds.backward.store(backward);
    for (const auto& action : PlaybackActions(command, target.type, forward, backward))
        SendAction(target, media, streamId, action);
}

// The id is cleared first, so it stays empty on every failure. The client is closed on all paths,
// success included.
int RegisterNvrEStream(HttpClient& client, const CameraTarget& target, std::string& streamId) {
    streamId.clear();
    const int result = Ask(client, target, NvrERegisterPath());
    if (result != HttpClient::kOk) {
        client.Close();
        return result;
    }
    char reply[255];
    const int n = client.Read(reply, sizeof reply);
    client.Close();
    if (n <= 0)
        return kNvrNoIdentifier;
    // Recorders end the reply with a line break; it is not part of the identifier, and a
    // request line must not carry it.
    size_t length = static_cast<size_t>(n);
    while (length > 0 && (reply[length - 1] == '\r' || reply[length - 1] == '\n' ||
                          reply[length - 1] == ' ' || reply[length - 1] == '\t')) {
        --length;
    }
    if (length == 0)
        return kNvrNoIdentifier;
    // The buffer is not null-terminated, so the length has to be passed explicitly.
    streamId.assign(reply, length);
    return HttpClient::kOk;
}

// On success the client is left open for the caller. An empty id selects live video for the /Media
// types, and startTime is then ignored.
int RequestNvrStream(HttpClient& client, const CameraTarget& target, std::string_view streamId,
                     uint32_t startTime) {
    if (target.type == kCameraTypeNvrE)
        return Ask(client, target, NvrEStartPath(streamId, target.number, startTime));
    if (streamId.empty())
        return Ask(client, target, NvrALivePath(target.number));
    const int result = Ask(client, target, NvrASyncPlaybackPath(target.number, streamId));
    if (result != HttpClient::kOk)
        return result;
    // The media request has to succeed before the position is set and playback begins. Both
    // control requests use a second client, and their results do not affect the return value.
    HttpClient control;
    Ask(control, target, NvrASetCurrentTimePath(streamId, startTime));
    control.Close();
    control.Get(NvrAPlayPath(streamId).c_str());
    control.Close();
    return HttpClient::kOk;
}

}  // namespace halvue
