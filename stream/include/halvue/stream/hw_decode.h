// Hardware video decoding: the process-wide choice between the graphics hardware's decoder
// (where the machine has one) and software decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvue {

enum class HardwareDecoding { kAutomatic = 0, kOff = 1 };

// The setting every decoder opened from now on follows. Thread-safe. The environment
// variable HALVUE_HWDEC overrides it: "off", or a device type ("vaapi", "vdpau", "cuda"),
// optionally followed by ":" and the device (a render node such as /dev/dri/renderD128).
void SetHardwareDecoding(HardwareDecoding mode);
HardwareDecoding HardwareDecodingSetting();
// "automatic" / "off"; nullopt for anything else.
std::optional<HardwareDecoding> ParseHardwareDecoding(std::string_view text);
const char* HardwareDecodingName(HardwareDecoding mode);

// Tests: decoders opened from now on for H.264 or H.265 act as if a hardware device had
// opened (named "simulated", decoding in software) and fail after `failAfterPictures`
// pictures, as a device that stops mid-stream does. Negative turns the simulation off.
void SimulateHardwareDecoderForTests(int failAfterPictures);

}  // namespace halvue
