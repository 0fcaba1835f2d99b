// The per-camera retention age over the recorded-file list.
#include "halvue/archive.h"
#include "halvue/recording/recorded_file_list.h"

namespace halvue {

int ApplyCameraRetention(RecordedFileList& list, const Configuration& config, int64_t nowUs,
                         std::vector<std::filesystem::path>* deleted) {
    int count = 0;
    for (int slot = 1; slot <= kMaxCameras; ++slot) {
        // A camera that is not recorded now keeps its rule: its old files still go.
        if (config.cameras[static_cast<size_t>(slot)].defined != 1)
            continue;
        const int days = config.extras[static_cast<size_t>(slot)].recording.retentionDays;
        if (days > 0)
            count += list.ApplyRetention(slot, days, nowUs, deleted);
    }
    return count;
}

}  // namespace halvue
