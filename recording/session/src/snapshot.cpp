#include "halvue/recording/session/snapshot.h"

#include "capture.h"
#include "halvue/config/usable_directory.h"
#include "halvue/recording/file_name.h"
#include "halvue/recording/output_file.h"
#include "halvue/recording/raw_file.h"

namespace halvue {

SnapshotOutcome TakeSnapshot(PanelCore& panel, const SnapshotOptions& options) {
    SnapshotOutcome outcome;
    const ViewSize view = panel.viewSize();
    const int viewWidth = view.width;
    const int viewHeight = view.height;
    if (viewWidth <= 0 || viewHeight <= 0)
        return outcome;

    const PathSettings settings = panel.settings();
    capture::Buffers buffers;
    const auto sizeFor = [&](int width, int height) {
        return SnapshotSize(settings.imageSizeMode, settings.manualWidth, settings.manualHeight,
                            width, height, viewWidth, viewHeight);
    };
    const capture::Result shot =
        capture::RenderAndEncode(panel, buffers, sizeFor, options.environment);
    if (shot.status == capture::Result::kNotTaken || shot.status == capture::Result::kEncodeFailed)
        return outcome;  // the request stays for the next frame
    if (shot.status == capture::Result::kStampFailed) {
        panel.clearSnapshotRequest();
        outcome.status = SnapshotOutcome::kStampFailed;
        return outcome;
    }

    const platform::SystemTime now = options.environment.localNow();
    const std::string name =
        ExpandTimeTokens(ReplaceNameToken(settings.jpegNameFormat, panel.camera().name), now);
    const UsableDirectory usable = UsableJpegDirectory(settings);
    if (const std::string notice = TakeReplacedDirectoryNotice(usable);
        !notice.empty() && options.directoryReplaced)
        options.directoryReplaced(panel, notice);
    const std::filesystem::path& directory = usable.path;
    outcome.path = BuildOutputPath(directory, name, now, ".jpg");
    // A name may hold subdirectories; a failure shows in the checks below.
    EnsureParentDirectory(outcome.path);
    if (!EnsureDirectory(directory)) {
        outcome.status = SnapshotOutcome::kNoDirectory;
        if (options.directoryNotFound)
            options.directoryNotFound(panel);
        panel.clearSnapshotRequest();
        return outcome;
    }

    RawFile file;
    // Two panels on one camera in the same second build the same name: each gets its own file.
    const std::filesystem::path created = CreateOutputFile(file, outcome.path, &panel);
    bool written = !created.empty();
    if (written) {
        outcome.path = created;
        written = file.write(buffers.jpeg.data(), static_cast<std::size_t>(shot.length));
        written = file.close() && written;
    }
    // A file that cannot even be created is reported as well: the user heard the shutter.
    outcome.status = written ? SnapshotOutcome::kWritten : SnapshotOutcome::kWriteFailed;
    panel.clearSnapshotRequest();
    if (written)
        panel.notifier().snapshotSaved(outcome.path.string());
    else
        panel.notifier().snapshotFailed((created.empty() ? "cannot create " : "cannot write ") +
                                        outcome.path.string());
    return outcome;
}

}  // namespace halvue
