/*
 * Keeps one recorder per camera slot in step with the configuration, next to recordings the user
 * starts by hand. sync() is meant to be called again and again: it stops recorders whose settings
 * changed or that are no longer wanted, and starts missing ones. A stopped recorder moves to the
 * finishing_ list until its file is done, and its slot gets no new recorder before that. Failures
 * are kept as a note per slot. To end in order, call stopAll() and then waitAll().
 */
#include "halvue/app/window_archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace halvue {

namespace {

// Only cameras set to record always, and as a stream, are started by sync(); other recordings have
// to come from startManual().
bool ContinuousWanted(const Configuration& config, int slot) {
    const Camera& entry = config.cameras[static_cast<size_t>(slot)];
    const RecordSettings& r = config.extras[static_cast<size_t>(slot)].recording;
    return entry.defined == 1 && entry.type != kCameraTypePlaceholder &&
           r.record == kRecordAlways && r.kind == kRecordKindStream;
}

// What a recorder depends on: a change in any of it needs a new recorder.
std::string Fingerprint(const CameraRecorderSettings& s) {
    // The line breaks keep neighbouring texts apart: name "ab" with address "c" must not equal "a"
    // with "bc". The result holds the password, so it must not be logged.
    const Camera& e = s.entry;
    std::string f = e.name + '\n' + e.address + '\n' + e.userId + '\n' + e.password + '\n';
    const FittedCircle& c = s.extra.circle;
    char numbers[256];
    // Twelve integers of up to 11 characters, three %g values of up to 13 and 15 separators make
    // 186 characters, which fits the buffer. Further fields need this sum done again.
    std::snprintf(numbers, sizeof numbers, "%d,%d,%d,%d,%d,%d,%d,%d|%d|%g,%g,%g,%d,%d|%d|", e.type,
                  e.cameraNumber, e.streamPort, e.httpPort, e.defined, e.enabled, e.lensNumber,
                  e.modelCode, s.extra.lens, c.cx, c.cy, c.radius, c.frameWidth, c.frameHeight,
                  s.segmentMinutes);
    f += numbers;
    f += s.extra.streamAddress + '\n' + s.movieDirectory.string() + '\n' + s.nameFormat;
    return f;
}

std::string SlotName(const Configuration& config, int slot) {
    char number[8];
    std::snprintf(number, sizeof number, "%02d", slot);
    return std::string("camera ") + number + " (" + config.cameras[static_cast<size_t>(slot)].name +
           ")";
}

}  // namespace

// Used by both sync() and startManual(), so that a recording started by hand has the same
// fingerprint and is not stopped by the next sync().
CameraRecorderSettings WindowRecorderSettings(const Configuration& config, int slot,
                                              const SessionTimings& timings) {
    CameraRecorderSettings s;
    s.slot = slot;
    s.entry = config.cameras[static_cast<size_t>(slot)];
    s.extra = config.extras[static_cast<size_t>(slot)];
    s.movieDirectory = config.path.movieDirectory;
    s.nameFormat = config.path.movieNameFormat;
    s.segmentMinutes = s.extra.recording.segmentMinutes;
    s.who = "halvue";
    // A camera that a panel shows and that is recorded takes one connection for both.
    s.shareWithPanels = true;
    s.timings = timings;
    return s;
}

WindowArchive::WindowArchive(Starter starter) : starter_(std::move(starter)) {
    if (!starter_)
        starter_ = [](const CameraRecorderSettings& s, std::string& error) {
            return CameraRecorder::Start(s, error);
        };
}

WindowArchive::~WindowArchive() {
    stopAll();
}

// Waiting for zero milliseconds only asks whether a recorder is done. The list is cleared of
// finished recorders for all slots before this slot is looked up.
bool WindowArchive::finishing(int slot) {
    // Recorders whose writer is done have let the lock go.
    finishing_.erase(std::remove_if(finishing_.begin(), finishing_.end(),
                                    [](const std::shared_ptr<CameraRecorder>& r) {
                                        return r->wait(std::chrono::milliseconds(0));
                                    }),
                     finishing_.end());
    return std::any_of(
        finishing_.begin(), finishing_.end(),
        [slot](const std::shared_ptr<CameraRecorder>& r) { return r->slot() == slot; });
}

// Only asks the recorder to stop and does not wait for its file. The recorder must stay in
// finishing_, since finishing() and waitAll() find it there.
void WindowArchive::retire(Slot& slot) {
    if (!slot.recorder)
        return;
    slot.recorder->stop();
    finishing_.push_back(std::move(slot.recorder));
    slot.recorder.reset();
    slot.manual = false;
    slot.fingerprint.clear();
}

bool WindowArchive::start(Slot& slot, const CameraRecorderSettings& given) {
    CameraRecorderSettings settings = given;
    // Added after the caller built its settings. That is harmless to the comparison in sync()
    // because Fingerprint() does not read the file list; a field that it does read must not be
    // changed here.
    settings.fileList = fileList_;
    // The observer is copied into the callback along with the slot number, so the callback does
    // not reach back into this object.
    if (observer_)
        settings.sinkOptions.onSegment = [observer = observer_, n = settings.slot](
                                             const ArchiveSegment& segment, bool closed) {
            observer(n, segment, closed);
        };
    std::string error;
    if (settings.movieDirectory.empty()) {
        error = "no movie folder is set (Setting, Path)";
    } else if (auto recorder = starter_(settings, error)) {
        slot.recorder = std::move(recorder);
        slot.fingerprint = Fingerprint(settings);
        slot.note.clear();
        slot.manualNote = false;
        return true;
    }
    if (error != slot.note) {
        // Said once per change, not at every retry.
        std::fprintf(stderr, "halvue: %s\n", error.c_str());
        slot.note = error;
    }
    return false;
}

void WindowArchive::sync(const Configuration& config, const SessionTimings& timings) {
    // Slots are numbered from 1, so the first element of slots_ stays unused.
    for (int n = 1; n <= kMaxCameras; ++n) {
        Slot& slot = slots_[static_cast<size_t>(n)];
        const bool wanted = ContinuousWanted(config, n);
        const CameraRecorderSettings settings = WindowRecorderSettings(config, n, timings);
        if (slot.recorder) {
            const bool same = slot.fingerprint == Fingerprint(settings);
            // Changed settings stop a recording started by hand as well, and it comes back only if
            // the camera is also wanted continuously.
            if (!same || (!wanted && !slot.manual)) {
                retire(slot);
            } else if (wanted) {
                // The continuous setting takes over a recording started by hand, so stopManual()
                // no longer ends it.
                slot.manual = false;
            }
        }
        if (!wanted) {
            // The note of a failed start by hand is left for the user to read; without manualNote
            // the next sync() would wipe it.
            if (!slot.recorder && !slot.manualNote)
                slot.note.clear();
            continue;
        }
        // The recorder just stopped still finishes its file; the next call starts the new one.
        if (!slot.recorder && !finishing(n))
            start(slot, settings);
    }
}

bool WindowArchive::startManual(const Configuration& config, int slot,
                                const SessionTimings& timings, std::string& error) {
    if (slot < 1 || slot > kMaxCameras) {
        error = "no camera is shown";
        return false;
    }
    Slot& s = slots_[static_cast<size_t>(slot)];
    // A recorder already at work counts as success, and manual is left as it is, so a continuous
    // recording is not turned into one that stopManual() may end.
    if (s.recorder)
        return true;
    if (finishing(slot)) {
        error = SlotName(config, slot) + ": the last recording is still being finished";
        s.note = error;
        s.manualNote = true;
        return false;
    }
    if (!start(s, WindowRecorderSettings(config, slot, timings))) {
        error = s.note;
        s.manualNote = true;
        return false;
    }
    s.manual = true;
    return true;
}

void WindowArchive::stopManual(int slot) {
    if (slot < 1 || slot > kMaxCameras)
        return;
    Slot& s = slots_[static_cast<size_t>(slot)];
    // A continuous recording is left running. With no recorder, the call clears the message left
    // by a failed start.
    if (s.recorder && s.manual)
        retire(s);
    else if (!s.recorder) {
        s.note.clear();
        s.manualNote = false;
    }
}

bool WindowArchive::recording(int slot) const {
    return slot >= 1 && slot <= kMaxCameras && slots_[static_cast<size_t>(slot)].recorder;
}

bool WindowArchive::manual(int slot) const {
    return recording(slot) && slots_[static_cast<size_t>(slot)].manual;
}

// Without a recorder this is the reason the last start failed, if there is one. With one, its own
// status decides, and the text is empty while it records.
std::string WindowArchive::note(int slot) const {
    if (slot < 1 || slot > kMaxCameras)
        return {};
    const Slot& s = slots_[static_cast<size_t>(slot)];
    if (!s.recorder)
        return s.note;
    const ArchiveStatus status = s.recorder->status();
    // Said as the dewarped recording says it.
    if (!status.recording && status.failure == ArchiveFailure::kQuota)
        return ArchiveStopText(status.failure);
    if (!status.recording && !status.lastError.empty())
        return "Not recording: " + status.lastError;
    return {};
}

void WindowArchive::stopAll() {
    for (Slot& s : slots_) retire(s);
}

bool WindowArchive::waitAll(std::chrono::milliseconds limit) {
    // One deadline covers all recorders: with a limit of 5 seconds and 3 spent on the first, the
    // second gets 2. Once the time is used up, the rest are only asked whether they are done.
    const auto end = std::chrono::steady_clock::now() + limit;
    bool all = true;
    for (const auto& r : finishing_) {
        const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       end - std::chrono::steady_clock::now()),
                                   std::chrono::milliseconds(0));
        // wait() stands before && so that it is called even after an earlier recorder has failed
        // to finish.
        all = r->wait(left) && all;
    }
    if (all)
        finishing_.clear();
    return all;
}

}  // namespace halvue
