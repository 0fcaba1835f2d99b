// The recorder actions of a panel's playback commands, sent in order on a worker of their own.
//
// Threading: post() and close() from any thread. The worker holds a share of the sender and
// copies of what it sends, never the panel, so a panel may go away while a request waits.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "halvue/net/http_client.h"
#include "halvue/net/stream_select.h"

namespace halvue {

class PlaybackActionSender : public std::enable_shared_from_this<PlaybackActionSender> {
public:
    // The actions of one command, and what they need to reach the recorder. `media` is the
    // playback's stream client: nothing is sent once it is no longer connected.
    struct Job {
        CameraTarget target;
        std::shared_ptr<const HttpClient> media;
        std::string streamId;
        std::vector<std::string> actions;
    };

    // Queues `job` behind the ones not yet sent, starting the worker when none runs.
    void post(Job job);
    // Drops what is queued and refuses new jobs; a request under way ends on its own.
    void close();

private:
    void drain();

    std::mutex lock_;
    std::deque<Job> jobs_;
    bool running_ = false;
    bool closed_ = false;
};

}  // namespace halvue
