/*
 * Maps a gap reason to a fixed lower-case word and falls back to "unknown".
 */
#include "halvue/stream/packet_sink.h"

namespace halvue {

const char* PacketGapText(PacketGap gap) {
    switch (gap) {
        case PacketGap::kOutage:
            return "outage";
        case PacketGap::kStopped:
            return "stopped";
    }
    return "unknown";
}

}  // namespace halvue
