// NVR-E and NVR-A playback requests: request texts, identifiers, start times, speed rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "halvue/net/http_client.h"
#include "halvue/net/stream_select.h"
#include "halvue/platform/system_time.h"

namespace halvue {

// NVR-E camera bit within its group of 16, and the group. Pure.
uint32_t NvrCameraMask(int number);
int NvrVideoType(int number);

// NVR-A session identifier, six digits, from a local clock reading. Pure.
std::string NvrASessionId(const platform::SystemTime& localNow);
// The same from the current local time. Thread-safe.
std::string NewNvrASessionId();
// A local playback time as sent to a recorder: seconds since 1970 with daylight saving taken
// as not in effect, low 32 bits. Thread-safe.
uint32_t NvrStartTime(const platform::SystemTime& local);

// Request paths. Pure; the identifier and action texts are inserted as they are.
std::string NvrERegisterPath();
std::string NvrEStartPath(std::string_view streamId, int number, uint32_t startTime);
std::string NvrALivePath(int number);
std::string NvrASyncPlaybackPath(int number, std::string_view sessionId);
std::string NvrASetCurrentTimePath(std::string_view sessionId, uint32_t startTime);
std::string NvrAPlayPath(std::string_view sessionId);
// The path of one action for the entry's recorder type.
std::string NvrActionPath(int type, int number, std::string_view streamId, std::string_view action);

enum class PlaybackCommand { kPause, kPlay, kFastForward, kFastBackward };

// The speed update of a command. `forward` 0 means paused. Pure.
void ApplySpeedRule(PlaybackCommand command, int& forward, int& backward);
// The actions a command sends after its speed update, in order. Pure.
std::vector<std::string> PlaybackActions(PlaybackCommand command, int type, int forward,
                                         int backward);

// Sends one action on a client of its own and closes it. Does nothing and returns 1 unless
// `media` (the panel's stream client) is connected; else 0 when the request returned 0, 1
// otherwise. `media` is only read (its atomic `connected`), so any thread may call this.
int SendAction(const CameraTarget& target, const HttpClient& media, std::string_view streamId,
               std::string_view action);

// Speeds a panel shares between its window thread and its overlay.
struct PlaybackSpeeds {
    std::atomic<int> forward{0};
    std::atomic<int> backward{0};
};

// A dialog command: updates `speeds`, then sends the command's actions. Call from one thread
// (the window thread); readers of `speeds` on other threads see whole values.
void RunPlaybackCommand(PlaybackCommand command, const CameraTarget& target,
                        const HttpClient& media, std::string_view streamId, PlaybackSpeeds& speeds);

// RegisterNvrEStream: the recorder answered without an identifier.
inline constexpr int kNvrNoIdentifier = -1;

// NVR-E register_stream on `client`: the reply body (up to 255 bytes) becomes `streamId`.
// HttpClient::kOk with a non-empty identifier; the request result, or kNvrNoIdentifier for an
// empty body, otherwise. Leaves `client` closed.
int RegisterNvrEStream(HttpClient& client, const CameraTarget& target, std::string& streamId);

// Requests the media stream on `client` (the panel's), whose connection then carries it:
// NVR-E playback, NVR-A live when `streamId` is empty, else NVR-A playback (which also sends
// SetCurrentTime and Play on a second client, results unchecked). Returns the Request result.
int RequestNvrStream(HttpClient& client, const CameraTarget& target, std::string_view streamId,
                     uint32_t startTime);

}  // namespace halvue
