// The demo configuration: simulated cameras and recorders on one loopback port, assigned to
// panels with dewarped views, for a first start without real cameras.
#pragma once

#include <filesystem>

namespace halvue {

// Replaces `file` with a configuration whose entries point at 127.0.0.1:`port` (a Motion-JPEG
// camera, two encoder channels, an NVR-A live channel, an NVR-E and an NVR-A recorder), the
// 4VIEW layout with the first four entries on panels 1..4 and preset 1 set so that they start
// dewarped, and snapshots and recordings in "snapshots" and "recordings" beside `file`. Returns 0
// or the negative result of the configuration writer.
int WriteDemoConfiguration(const std::filesystem::path& file, int port);

}  // namespace halvue
