// The camera's second, smaller stream, where it has one. Thread-safe functions.
#pragma once

#include <optional>

#include "halvue/config.h"
#include "halvue/net/stream_select.h"

namespace halvue {

// The camera or stream number that asks a listed model's vendor protocol for its smaller
// second stream, or 0 when the model offers none for `number`:
//   models 11, 12 (".../streaming/channels/N-1"): channel C's first stream C01 -> C02;
//   model 21, "/streamN" (number 1..20) and access names s0..s9 (numbers 21..30): the first
//     stream (1, or 21 for s0) -> the second (2, or 22 for s1);
//   model 22 ("/streamN"): 1 -> 2.
// NVR channels, Motion-JPEG models and "/h264" (model 21 above 30) have none. IP cameras only.
int SubStreamNumber(int type, int model, int number);

// The connection facts of the camera's sub-stream: the generic models' sub-stream address in
// place of the stream address, the listed models' SubStreamNumber in place of the number.
// Nothing when the camera has none.
std::optional<CameraTarget> SubStreamTarget(const Camera& entry, const CameraExtra& extra);

}  // namespace halvue
