// The shared camera source: the connect loop of live video (probes, session, reconnect with
// back-off) run once per camera stream, its results handed to every panel that shows it.
//
// Locks, always taken in this order and never the other way round:
//   gSourcesLock (the running sources, their users and what a newcomer must be told)
//   -> a user's delivery lock (held while anything is handed to that panel)
//   -> the panel's own locks (taken by its operations).
// A source's sinkLock_ is taken alone. The source's thread hands things to its users with no
// lock but the user's own, so a panel that leaves waits at most for one hand-over.
#include "camera_source.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halvue/stream/camera_source.h"
#include "live_target.h"
#include "media.h"

namespace halvue::stream {

namespace {

bool SameCamera(const CameraTarget& a, const CameraTarget& b) {
    return a.type == b.type && a.model == b.model && a.number == b.number &&
           a.streamPort == b.streamPort && a.httpPort == b.httpPort && a.host == b.host &&
           a.user == b.user && a.password == b.password && a.streamAddress == b.streamAddress &&
           a.rtspTransport == b.rtspTransport && a.trustedCertificate == b.trustedCertificate;
}

// One panel that shows the source.
struct SourceUser {
    SourceUser(std::shared_ptr<PanelCore> p, uint64_t s) : panel(std::move(p)), session(s) {}
    const std::shared_ptr<PanelCore> panel;
    const uint64_t session;
    std::mutex delivery;
    std::atomic<bool> active{true};
    // The panel was told a session began (and not yet that it ended). Delivery lock.
    bool inSession = false;
    // A panel that still shows another stream of the camera and moves over at this source's
    // first frame (gSourcesLock); what became of it for the one who asked.
    std::atomic<bool> candidate{false};
    std::shared_ptr<std::atomic<int>> outcome;
    // Snapshots wait for the main stream: this is a smaller one.
    std::atomic<bool> holdSnapshots{false};
};

// Where the connect loop stands, for a panel that joins in the middle.
enum class Phase { kStarting, kProbing, kConnecting, kOpen, kEnded, kBackingOff };

class CameraSource;
std::mutex gSourcesLock;
// Never destroyed: a source's detached worker may still use it while the process exits.
auto* const gSources = new std::vector<std::shared_ptr<CameraSource>>;

class CameraSource final : public LiveTarget, public std::enable_shared_from_this<CameraSource> {
public:
    CameraSource(const CameraTarget& camera, const SessionTimings& timings)
        : camera_(camera), timings_(timings), http_(std::make_shared<HttpClient>()) {
        http_->UseOwnCancelFlag();
    }
    ~CameraSource() override { clearStreams(); }

    const CameraTarget& camera() const { return camera_; }
    bool stopped() const { return stop_.load(); }

    // --- Users (gSourcesLock held) ---------------------------------------------------

    void addUserLocked(const std::shared_ptr<SourceUser>& user) {
        users_.push_back(user);
        userCount_.store(static_cast<int>(users_.size()));
        if (user->candidate) {
            refreshCandidatesLocked();
            // A source that is failing now cannot take the panel over.
            if (phase_ == Phase::kBackingOff || failure_ != PanelFailure::kNone)
                failCandidatesLocked();
            return;
        }
        std::lock_guard delivery(user->delivery);
        PanelCore& panel = *user->panel;
        const uint64_t session = user->session;
        if (failure_ != PanelFailure::kNone)
            panel.session().noteFailure(session, failure_, failureStatus_);
        switch (phase_) {
            case Phase::kStarting:
            case Phase::kEnded:
                break;
            case Phase::kProbing:
                panel.session().enterProbing(session);
                break;
            case Phase::kConnecting:
            case Phase::kOpen:
                beginSessionOf(*user);
                if (phase_ == Phase::kOpen) {
                    panel.session().streamOpened(session, SessionKind::kLive);
                    panel.session().notifyStarted(session);
                }
                if (!notice_.empty())
                    panel.session().setNotice(session, notice_);
                break;
            case Phase::kBackingOff:
                // Live asks for a connection now: the wait is cut short for everyone.
                panel.session().enterBackingOff(session, retryAt_);
                retryNow_.store(true);
                break;
        }
    }

    // The user asks for a connection now: a wait for the next attempt ends for every user.
    // True when `panel` uses this source and it was waiting.
    bool retryNowLocked(const PanelCore& panel) {
        for (const auto& user : users_) {
            if (user->panel.get() == &panel && !user->candidate) {
                if (phase_ != Phase::kBackingOff)
                    return false;
                retryNow_.store(true);
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<SourceUser> removeUserLocked(const PanelCore& panel, bool candidate = false) {
        for (auto it = users_.begin(); it != users_.end(); ++it) {
            if ((*it)->panel.get() == &panel && (*it)->candidate == candidate) {
                auto user = *it;
                users_.erase(it);
                userCount_.store(static_cast<int>(users_.size()));
                refreshCandidatesLocked();
                return user;
            }
        }
        return nullptr;
    }

    // The user through which `panel` is shown (not a candidate), or null.
    std::shared_ptr<SourceUser> shownUserLocked(const PanelCore& panel) const {
        for (const auto& user : users_)
            if (user->panel.get() == &panel && !user->candidate && user->active.load())
                return user;
        return nullptr;
    }

    // Candidates that this source will not take over: they stay on their stream.
    void failCandidatesLocked() {
        bool any = false;
        for (const auto& user : users_) {
            if (user->candidate) {
                user->active.store(false);
                user->outcome->store(static_cast<int>(SwitchOutcome::kFailed));
                any = true;
            }
        }
        if (!any)
            return;
        users_.erase(std::remove_if(users_.begin(), users_.end(),
                                    [](const auto& u) { return u->candidate.load(); }),
                     users_.end());
        userCount_.store(static_cast<int>(users_.size()));
        candidates_.store(0);
        stopIfUnusedLocked();
    }

    void addLeaseLocked() { ++leases_; }
    void removeLeaseLocked() { --leases_; }

    // Ends the source once nobody uses it: it leaves the registry (a panel that comes next
    // makes a new one) and its worker winds down by itself.
    void stopIfUnusedLocked() {
        if (!users_.empty() || leases_ > 0 || stop_.load())
            return;
        stop_.store(true);
        http_->Abort();
        auto& all = *gSources;
        all.erase(std::remove(all.begin(), all.end(), shared_from_this()), all.end());
    }

    // --- Packet sinks ------------------------------------------------------------------

    void addSink(PacketSink& sink) {
        std::lock_guard lock(sinkLock_);
        sinks_.push_back({&sink, false});
        sinkCount_.store(static_cast<int>(sinks_.size()));
    }

    void removeSink(PacketSink& sink) {
        std::lock_guard lock(sinkLock_);
        sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(),
                                    [&](const SinkSlot& slot) { return slot.sink == &sink; }),
                     sinks_.end());
        sinkCount_.store(static_cast<int>(sinks_.size()));
    }

    // --- The worker ---------------------------------------------------------------------

    void run() {
        for (;;) {
            setFailure(PanelFailure::kNone, 0);
            update([&] { phase_ = Phase::kProbing; },
                   [](SourceUser& u) { u.panel->session().enterProbing(u.session); });
            const StreamChoice choice = SelectStream(camera_, *http_);
            if (stopping())
                break;
            streamingSince_ = {};
            update(
                [&] {
                    phase_ = Phase::kConnecting;
                    path_ = choice.path;
                },
                [&](SourceUser& u) { beginSessionOf(u); });
            int result = kSessionOpenFailed;
            switch (choice.kind) {
                case StreamKind::kMjpeg:
                    result = RunMjpegSession(*this, *http_, camera_, path_, timings_);
                    break;
                case StreamKind::kRtsp:
                    result = RunRtspSession(*this, camera_, path_, timings_);
                    break;
                case StreamKind::kNvr:  // never shared: see SharesSource
                    ended(result);
                    break;
            }
            if (stopping())
                break;
            if ((result == kSessionOpenFailed || result == kSessionFailed) &&
                failure_ == PanelFailure::kNone) {
                setFailure(
                    result == kSessionOpenFailed ? PanelFailure::kNotOpened : PanelFailure::kLost,
                    0);
            }
            if (!backOff())
                break;
            update({}, [](SourceUser& u) { u.panel->session().countReconnect(u.session); });
        }
    }

    // --- LiveTarget: what the session reports ------------------------------------------

    bool stopping() const override { return stop_.load(); }

    void opened() override {
        update([&] { phase_ = Phase::kOpen; },
               [](SourceUser& u) {
                   u.panel->session().streamOpened(u.session, SessionKind::kLive);
                   u.panel->session().notifyStarted(u.session);
               });
    }

    void failure(PanelFailure failure, int httpStatus) override { setFailure(failure, httpStatus); }

    void notice(std::string text) override {
        update([&] { notice_ = text; },
               [&](SourceUser& u) { u.panel->session().setNotice(u.session, text); });
    }

    void betweenReads() override {
        update({}, [](SourceUser& u) {
            if (!u.holdSnapshots.load())
                u.panel->runPendingSnapshot();
        });
    }

    void frame(std::shared_ptr<PanelFrame> frame, bool snapshotNow) override {
        if (streamingSince_ == PanelClock::time_point{})
            streamingSince_ = PanelClock::now();
        if (candidates_.load() > 0)
            takeOverCandidates();
        // The panels clear their notice with the frame; a newcomer must not be shown it.
        update([&] { notice_.clear(); },
               [&](SourceUser& u) {
                   // Every panel takes the same frame: the renderer copies what it reads.
                   u.panel->frames().storeFrame(frame);
                   u.panel->frameStored(snapshotNow && !u.holdSnapshots.load());
               });
    }

    void ended(int result) override {
        update(
            [&] {
                phase_ = Phase::kEnded;
                failCandidatesLocked();
            },
            [](SourceUser& u) {
                if (u.inSession)
                    u.panel->session().streamEnded(u.session, SessionKind::kLive);
            });
        HoldFailure(camera_, result, timings_, [&] { return stopping(); });
        update({}, [&](SourceUser& u) {
            if (!u.inSession)
                return;
            u.inSession = false;
            u.panel->session().notifyEnded(u.session, result);
        });
    }

    bool wantsFrames() const override { return userCount_.load() > 0; }
    bool wantsPackets() const override { return sinkCount_.load() > 0; }

    void streams(const std::vector<PacketStream>& streams) override {
        std::lock_guard lock(sinkLock_);
        clearStreams();
        for (const PacketStream& s : streams) {
            AVCodecParameters* copy = avcodec_parameters_alloc();
            if (copy == nullptr || avcodec_parameters_copy(copy, s.parameters) < 0) {
                avcodec_parameters_free(&copy);
                clearStreams();
                return;
            }
            streamSet_.push_back({copy, s.timeBaseNum, s.timeBaseDen});
        }
        for (SinkSlot& slot : sinks_) {
            slot.sink->onStreams(streams);
            slot.announced = true;
        }
    }

    void packet(const AVPacket* packet, int64_t wallMicros) override {
        std::lock_guard lock(sinkLock_);
        for (SinkSlot& slot : sinks_) {
            // A sink attached in the middle of a connection starts with its stream set.
            if (!slot.announced) {
                if (streamSet_.empty())
                    continue;
                slot.sink->onStreams(streamSet_);
                slot.announced = true;
            }
            slot.sink->onPacket(packet, wallMicros);
        }
    }

    void gap(PacketGap gap) override {
        std::lock_guard lock(sinkLock_);
        clearStreams();
        for (SinkSlot& slot : sinks_) {
            if (slot.announced)
                slot.sink->onGap(gap);
            slot.announced = false;
        }
    }

private:
    struct SinkSlot {
        PacketSink* sink;
        bool announced;  // got the stream set of the connection open now
    };

    // Changes what a newcomer is told (under gSourcesLock), then hands `each` to every user
    // there was at that moment, one at a time under its delivery lock. Users whose panel has
    // moved on are dropped; a panel that is stopping gets nothing more (it leaves itself).
    void update(const std::function<void()>& change, const std::function<void(SourceUser&)>& each) {
        std::vector<std::shared_ptr<SourceUser>> users;
        {
            std::lock_guard lock(gSourcesLock);
            if (change)
                change();
            users = users_;
        }
        bool stale = false;
        for (const auto& user : users) {
            std::lock_guard delivery(user->delivery);
            if (!user->active.load() || user->candidate)
                continue;
            if (!user->panel->session().isCurrent(user->session)) {
                user->active.store(false);
                stale = true;
                continue;
            }
            if (user->panel->session().stopRequested())
                continue;
            each(*user);
        }
        if (stale)
            dropStaleUsers();
    }

    // Panels that were given up or began another session without leaving.
    void dropStaleUsers() {
        std::lock_guard lock(gSourcesLock);
        users_.erase(std::remove_if(users_.begin(), users_.end(),
                                    [](const auto& u) { return !u->active.load(); }),
                     users_.end());
        userCount_.store(static_cast<int>(users_.size()));
        stopIfUnusedLocked();
    }

    // The first frame of this source: each panel waiting for it leaves the stream it shows
    // (whose source ends when that was its last user) and is shown this one from now on,
    // without a moment of no picture between the two.
    void takeOverCandidates() {
        std::vector<std::pair<std::shared_ptr<SourceUser>, std::shared_ptr<SourceUser>>> taken;
        {
            std::lock_guard lock(gSourcesLock);
            for (const auto& user : users_) {
                if (!user->candidate || !user->active.load())
                    continue;
                if (!user->panel->session().isCurrent(user->session)) {
                    user->active.store(false);
                    continue;
                }
                std::shared_ptr<SourceUser> old;
                for (const auto& source : *gSources) {
                    if (source.get() == this)
                        continue;
                    old = source->removeUserLocked(*user->panel);
                    if (old) {
                        source->stopIfUnusedLocked();
                        break;
                    }
                }
                user->candidate = false;
                if (old)
                    old->active.store(false);
                taken.emplace_back(user, old);
            }
            // Candidates whose panel moved on meanwhile go.
            users_.erase(std::remove_if(users_.begin(), users_.end(),
                                        [](const auto& u) {
                                            return u->candidate.load() && !u->active.load();
                                        }),
                         users_.end());
            userCount_.store(static_cast<int>(users_.size()));
            refreshCandidatesLocked();
            stopIfUnusedLocked();
        }
        for (const auto& [user, old] : taken) {
            // A frame of the old stream being handed over right now lands before this one.
            bool wasShowing = false;
            if (old) {
                std::lock_guard wait(old->delivery);
                wasShowing = old->inSession;
            }
            std::lock_guard delivery(user->delivery);
            if (wasShowing) {
                // The panel goes on streaming: nothing of its state changes but the path.
                const std::string path = path_;
                user->panel->session().ifCurrent(user->session,
                                                 [&] { user->panel->setStreamPath(path); });
                user->inSession = true;
            } else {
                // The old stream had ended (waiting to reconnect): the panel starts afresh.
                beginSessionOf(*user);
                user->panel->session().streamOpened(user->session, SessionKind::kLive);
                user->panel->session().notifyStarted(user->session);
            }
            user->outcome->store(static_cast<int>(SwitchOutcome::kDone));
        }
    }

    void refreshCandidatesLocked() {
        int n = 0;
        for (const auto& user : users_) n += user->candidate ? 1 : 0;
        candidates_.store(n);
    }

    // Delivery lock held, and gSourcesLock or the worker's thread (for path_).
    void beginSessionOf(SourceUser& user) {
        const std::string path = path_;
        user.panel->session().ifCurrent(user.session, [&] { user.panel->setStreamPath(path); });
        user.panel->session().enterConnecting(user.session);
        user.inSession = true;
    }

    void setFailure(PanelFailure failure, int httpStatus) {
        update(
            [&] {
                failure_ = failure;
                failureStatus_ = httpStatus;
                if (failure != PanelFailure::kNone)
                    failCandidatesLocked();
            },
            [&](SourceUser& u) { u.panel->session().noteFailure(u.session, failure, httpStatus); });
    }

    // The wait before the next attempt, with the countdown shown once a second. False when
    // the source was stopped meanwhile.
    bool backOff() {
        const auto streamed = streamingSince_ == PanelClock::time_point{}
                                  ? PanelClock::duration::zero()
                                  : PanelClock::now() - streamingSince_;
        const auto retryAt = PanelClock::now() + policy_.nextDelay(streamed, failure_);
        const auto tell = [&](SourceUser& u) {
            u.panel->session().enterBackingOff(u.session, retryAt);
        };
        update(
            [&] {
                phase_ = Phase::kBackingOff;
                retryAt_ = retryAt;
                notice_.clear();
                retryNow_.store(false);
            },
            tell);
        for (;;) {
            const auto left = retryAt - PanelClock::now();
            if (left <= PanelClock::duration::zero() || retryNow_.exchange(false))
                return !stopping();
            const auto step = std::min<PanelClock::duration>(left, std::chrono::seconds(1));
            if (!PauseFor(std::chrono::ceil<std::chrono::milliseconds>(step),
                          [&] { return stopping() || retryNow_.load(); }))
                return !stopping();
            update({}, tell);
        }
    }

    void clearStreams() {
        for (PacketStream& s : streamSet_) {
            auto* parameters = const_cast<AVCodecParameters*>(s.parameters);
            avcodec_parameters_free(&parameters);
        }
        streamSet_.clear();
    }

    const CameraTarget camera_;
    const SessionTimings timings_;
    const std::shared_ptr<HttpClient> http_;  // the worker's; Abort from any thread
    std::atomic<bool> stop_{false};
    std::atomic<bool> retryNow_{false};  // a panel joined while the source waits to retry

    // gSourcesLock: the users and what a newcomer is told.
    std::vector<std::shared_ptr<SourceUser>> users_;
    std::atomic<int> userCount_{0};   // users_.size(), read by the worker without the lock
    std::atomic<int> candidates_{0};  // candidates among users_
    int leases_ = 0;
    Phase phase_ = Phase::kStarting;
    PanelFailure failure_ = PanelFailure::kNone;
    int failureStatus_ = 0;
    std::string notice_;
    PanelClock::time_point retryAt_{};

    std::string path_;  // written under gSourcesLock by the worker, which reads it freely

    // The worker's own.
    RecoveryPolicy policy_;
    PanelClock::time_point streamingSince_{};

    std::mutex sinkLock_;  // the sinks and the stream set
    std::vector<SinkSlot> sinks_;
    std::vector<PacketStream> streamSet_;  // owned copies of the parameters
    std::atomic<int> sinkCount_{0};
};

// The running source of the camera, or a new one (started by the caller once its first user
// is in). gSourcesLock held.
std::shared_ptr<CameraSource> SourceForLocked(const CameraTarget& camera,
                                              const SessionTimings& timings, bool& created) {
    for (const auto& source : *gSources) {
        if (!source->stopped() && SameCamera(source->camera(), camera)) {
            created = false;
            return source;
        }
    }
    auto source = std::make_shared<CameraSource>(camera, timings);
    gSources->push_back(source);
    created = true;
    return source;
}

void Launch(std::shared_ptr<CameraSource> source) {
    LaunchWorker([source = std::move(source)]() mutable { source->run(); });
}

class SinkLease final : public CameraSourceLease {
public:
    SinkLease(std::shared_ptr<CameraSource> source, PacketSink& sink,
              std::shared_ptr<PacketSink> held)
        : source_(std::move(source)), sink_(sink), held_(std::move(held)) {}
    ~SinkLease() override {
        source_->removeSink(sink_);
        std::lock_guard lock(gSourcesLock);
        source_->removeLeaseLocked();
        source_->stopIfUnusedLocked();
    }

private:
    std::shared_ptr<CameraSource> source_;
    PacketSink& sink_;
    std::shared_ptr<PacketSink> held_;  // kept alive until detached, when given as a share
};

std::unique_ptr<CameraSourceLease> Attach(const Camera& entry, const CameraExtra& extra,
                                          PacketSink& sink, std::shared_ptr<PacketSink> held,
                                          const SessionTimings& timings) {
    const CameraTarget camera = CameraTarget::FromCamera(entry, extra);
    if (!SharesSource(camera))
        return nullptr;
    std::shared_ptr<CameraSource> source;
    bool created = false;
    {
        std::lock_guard lock(gSourcesLock);
        source = SourceForLocked(camera, timings, created);
        source->addLeaseLocked();
    }
    source->addSink(sink);
    auto lease = std::make_unique<SinkLease>(source, sink, std::move(held));
    if (created)
        Launch(std::move(source));
    return lease;
}

}  // namespace

bool SharesSource(const CameraTarget& camera) {
    return camera.type != kCameraTypeNvrA;
}

void JoinCameraSource(const std::shared_ptr<PanelCore>& panel, uint64_t session,
                      const CameraTarget& camera, const SessionTimings& timings) {
    std::shared_ptr<CameraSource> source;
    bool created = false;
    {
        std::lock_guard lock(gSourcesLock);
        source = SourceForLocked(camera, timings, created);
        source->addUserLocked(std::make_shared<SourceUser>(panel, session));
    }
    if (created)
        Launch(std::move(source));
}

bool RetryCameraSourceNow(const PanelCore& panel) {
    std::lock_guard lock(gSourcesLock);
    for (const auto& source : *gSources)
        if (source->retryNowLocked(panel))
            return true;
    return false;
}

namespace {

// Drops the panel's switch that has not happened yet. gSourcesLock held.
void CancelSwitchLocked(const PanelCore& panel) {
    for (const auto& source : std::vector(*gSources)) {
        if (auto user = source->removeUserLocked(panel, true)) {
            user->active.store(false);
            user->outcome->store(static_cast<int>(SwitchOutcome::kCancelled));
            source->stopIfUnusedLocked();
        }
    }
}

}  // namespace

std::shared_ptr<const std::atomic<int>> SwitchCameraSource(const std::shared_ptr<PanelCore>& panel,
                                                           const CameraTarget& camera,
                                                           const SessionTimings& timings,
                                                           bool holdSnapshots) {
    auto outcome = std::make_shared<std::atomic<int>>(static_cast<int>(SwitchOutcome::kPending));
    std::shared_ptr<CameraSource> source;
    bool created = false;
    {
        std::lock_guard lock(gSourcesLock);
        std::shared_ptr<SourceUser> shown;
        for (const auto& s : *gSources) {
            if ((shown = s->shownUserLocked(*panel))) {
                if (SameCamera(s->camera(), camera)) {
                    CancelSwitchLocked(*panel);
                    outcome->store(static_cast<int>(SwitchOutcome::kDone));
                    return outcome;
                }
                break;
            }
        }
        if (!shown) {
            outcome->store(static_cast<int>(SwitchOutcome::kFailed));
            return outcome;
        }
        CancelSwitchLocked(*panel);
        source = SourceForLocked(camera, timings, created);
        auto user = std::make_shared<SourceUser>(panel, shown->session);
        user->candidate = true;
        user->outcome = outcome;
        user->holdSnapshots.store(holdSnapshots);
        source->addUserLocked(user);
    }
    if (created)
        Launch(std::move(source));
    return outcome;
}

void HoldSnapshots(const PanelCore& panel, bool hold) {
    std::lock_guard lock(gSourcesLock);
    for (const auto& source : *gSources)
        if (auto user = source->shownUserLocked(panel))
            user->holdSnapshots.store(hold);
}

void CancelCameraSourceSwitch(const PanelCore& panel) {
    std::lock_guard lock(gSourcesLock);
    CancelSwitchLocked(panel);
}

bool ShownCameraSource(const PanelCore& panel, CameraTarget& camera) {
    std::lock_guard lock(gSourcesLock);
    for (const auto& source : *gSources) {
        if (source->shownUserLocked(panel)) {
            camera = source->camera();
            return true;
        }
    }
    return false;
}

bool SameCameraStream(const CameraTarget& a, const CameraTarget& b) {
    return SameCamera(a, b);
}

LeaveResult LeaveCameraSource(PanelCore& panel, const SessionTimings& timings) {
    std::shared_ptr<SourceUser> user;
    {
        std::lock_guard lock(gSourcesLock);
        CancelSwitchLocked(panel);
        for (const auto& source : *gSources) {
            user = source->removeUserLocked(panel);
            if (user) {
                source->stopIfUnusedLocked();
                break;
            }
        }
    }
    if (!user)
        return LeaveResult::kNotAUser;
    user->active.store(false);
    // Polled rather than a timed lock: the wait is short and ThreadSanitizer cannot follow
    // timed locks.
    std::unique_lock delivery(user->delivery, std::defer_lock);
    const auto deadline = PanelClock::now() + timings.stopPoll * timings.stopPolls;
    while (!delivery.try_lock() && PanelClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!delivery.owns_lock()) {
        // A frame hand-over that does not finish (a snapshot stuck on its disk): the panel
        // lets its session go, as with a worker that does not end.
        panel.session().giveUpSession();
        return LeaveResult::kGivenUp;
    }
    // The end a session asked to stop reports: lParam 0.
    if (user->inSession) {
        panel.session().streamEnded(user->session, SessionKind::kLive);
        panel.session().notifyEnded(user->session, kSessionStopped);
    }
    panel.session().leaveConnect(user->session);
    return LeaveResult::kLeft;
}

}  // namespace halvue::stream

namespace halvue {

std::unique_ptr<CameraSourceLease> AttachPacketSink(const Camera& entry, const CameraExtra& extra,
                                                    PacketSink& sink,
                                                    const SessionTimings& timings) {
    return stream::Attach(entry, extra, sink, nullptr, timings);
}

std::unique_ptr<CameraSourceLease> AttachPacketSink(const Camera& entry, const CameraExtra& extra,
                                                    std::shared_ptr<PacketSink> sink,
                                                    const SessionTimings& timings) {
    if (!sink)
        return nullptr;
    PacketSink& held = *sink;
    return stream::Attach(entry, extra, held, std::move(sink), timings);
}

int RunningCameraSources() {
    std::lock_guard lock(stream::gSourcesLock);
    return static_cast<int>(stream::gSources->size());
}

}  // namespace halvue
