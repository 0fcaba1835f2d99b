// The main window's playback of recordings in its panels: one ArchivePlayback per panel, made
// when a panel first plays, driven by the playback window's buttons and time line.
//
// Threading: GUI thread; the playbacks decode on their own workers and are never waited for.
#pragma once

#include <map>
#include <memory>

#include "halvue/playback.h"
#include "halvue/ui/player_dialog.h"

namespace halvue {

class RecordedFileList;

class WindowPlayback : public LocalPlayback {
public:
    explicit WindowPlayback(std::shared_ptr<RecordedFileList> files);
    ~WindowPlayback() override;

    bool active(const CStaticEx& panel) const override;
    void start(CStaticEx& panel, int slot, int64_t us) override;
    void command(CStaticEx& panel, Command command) override;
    void seek(CStaticEx& panel, int64_t us, bool scrubbing) override;
    std::optional<int64_t> position(const CStaticEx& panel) const override;

    // The panel's playback, null before it first played.
    ArchivePlayback* playbackOf(const CStaticEx& panel) const;

private:
    std::shared_ptr<RecordedFileList> files_;
    std::map<int, std::unique_ptr<ArchivePlayback>> playbacks_;
};

}  // namespace halvue
