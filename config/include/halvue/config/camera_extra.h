// Per-camera data that the fixed camera record has no room for: a stream address of the
// user's own, a lens choice, a fitted image circle and the archive settings. It is kept in a
// section of its own in the configuration file, one record per slot, so the fixed records keep
// their layout and readers that know nothing of the section are not disturbed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "halvue/config/records.h"

namespace halvue {

// Model codes of the two generic rows of the model table, outside the codes of the listed
// cameras.
inline constexpr int32_t kModelGenericRtsp = 200;
inline constexpr int32_t kModelGenericHttp = 201;

// Lens of a generic entry until the user picks one: 180 degrees, equidistant.
inline constexpr int32_t kGenericDefaultLens = 12;

// Section of the per-camera records; keys are CameraKey(slot), as in the camera section.
inline constexpr const char* kCameraExtraSection = "ConnectEx";

// Longest stream address kept, in bytes of UTF-8.
inline constexpr size_t kStreamAddressLimit = 1024;

// True for "Generic RTSP" and "Generic HTTP". Thread-safe.
bool IsGenericModel(int32_t modelCode);

// An image circle in source pixels (x to the right, y down from the top-left corner) of a
// frame of frameWidth x frameHeight, so it can be scaled to another resolution of the same
// camera. Plain value.
struct FittedCircle {
    float cx = 0;
    float cy = 0;
    float radius = 0;  // 0: no circle
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;

    bool valid() const { return radius > 0 && frameWidth > 0 && frameHeight > 0; }
    bool operator==(const FittedCircle&) const = default;
};

// Whether a camera is recorded whenever the program runs.
enum RecordMode : int32_t {
    kRecordOff = 0,
    kRecordAlways = 1,
};

// What its recording holds: the camera's own packets in Matroska segments, or the dewarped view
// as Motion-JPEG AVI.
enum RecordKind : int32_t {
    kRecordKindStream = 0,
    kRecordKindDewarped = 1,
};

inline constexpr int32_t kSegmentMinutesDefault = 10;
inline constexpr int32_t kSegmentMinutesMin = 1;
inline constexpr int32_t kSegmentMinutesMax = 1440;
inline constexpr int32_t kRetentionDaysMax = 36500;  // 0 keeps recordings for ever

// The archive settings of one camera. Plain value.
struct RecordSettings {
    int32_t record = kRecordOff;       // RecordMode
    int32_t kind = kRecordKindStream;  // RecordKind
    int32_t segmentMinutes = kSegmentMinutesDefault;
    int32_t retentionDays = 0;  // 0: unlimited

    bool isDefault() const { return *this == RecordSettings(); }
    bool operator==(const RecordSettings&) const = default;
};

// How a Generic RTSP entry carries its video: TCP first, falling back to UDP when the camera
// refuses TCP (automatic), or only one of them.
enum RtspTransport : int32_t {
    kRtspTransportAuto = 0,
    kRtspTransportTcp = 1,
    kRtspTransportUdp = 2,
};

// "auto", "tcp", "udp"; and the reverse (false for anything else). Thread-safe.
const char* RtspTransportName(int32_t transport);
bool ParseRtspTransport(std::string_view text, int32_t& transport);

// The SHA-256 fingerprint of a certificate the user accepted for an rtsps:// camera. Plain value.
struct CertificatePin {
    bool set = false;
    uint8_t sha256[32] = {};

    bool operator==(const CertificatePin&) const = default;
};

// "AB:CD:..." (32 pairs, upper case); and the reverse, which also takes the pairs without
// colons and in lower case. Thread-safe.
std::string CertificatePinText(const CertificatePin& pin);
bool ParseCertificatePin(std::string_view text, CertificatePin& pin);

// A second, smaller stream of the camera, for panels too small to show the main stream's
// detail. Plain value.
struct SubStream {
    // Generic entries: an RTSP path or rtsp:// address, or an HTTP path, as streamAddress.
    std::string address;
    // Its picture size and the main stream's, where the camera said them (ONVIF); else 0.
    int32_t width = 0;
    int32_t height = 0;
    int32_t mainWidth = 0;
    int32_t mainHeight = 0;

    bool empty() const { return address.empty(); }
    bool operator==(const SubStream&) const = default;
};

// One slot's additions. Plain value; copy freely; not synchronised.
struct CameraExtra {
    // Generic entries: the RTSP path or full rtsp:// address, or the HTTP path of a
    // Motion-JPEG stream. UTF-8, at most kStreamAddressLimit bytes, no control characters.
    std::string streamAddress;
    // Generic entries: renderer lens number, or -1 for none chosen (kGenericDefaultLens).
    int32_t lens = -1;
    // Any entry: the circle found by "Auto fit"; applied whenever the camera is shown.
    FittedCircle circle;
    // Any entry: continuous recording.
    RecordSettings recording;
    // Generic RTSP entries: RtspTransport.
    int32_t rtspTransport = kRtspTransportAuto;
    // rtsps:// cameras whose certificate no authority vouches for: the one the user accepted.
    CertificatePin trustedCertificate;
    // Generic entries: the camera's second stream, if it has one.
    SubStream subStream;

    bool empty() const {
        return streamAddress.empty() && lens < 0 && !circle.valid() && recording.isDefault() &&
               rtspTransport == kRtspTransportAuto && !trustedCertificate.set && subStream.empty();
    }
    bool operator==(const CameraExtra&) const = default;
};

// The lens a panel uses for `entry` with these additions: the chosen (or default) lens for
// generic entries, -1 for the listed models (their lens follows the model). Thread-safe.
int32_t GenericLensNumber(const Camera& entry, const CameraExtra& extra);

// Cleans a value for storing: the addresses cut to kStreamAddressLimit bytes on a character
// boundary with control characters removed, a lens outside 0..15 made -1, a circle with a
// non-finite or non-positive value cleared, record settings out of range given their
// defaults, a transport out of range automatic, sub-stream sizes outside 1..16384 made 0 (all
// of them without an address). Thread-safe.
CameraExtra SanitizedCameraExtra(CameraExtra extra);

// The stored bytes of one slot's record (none for an empty value), the text the file holds,
// and the reverse. Record settings other than the defaults follow the address, the connection
// settings (transport, accepted certificate) follow those, and the sub-stream follows them, so a
// record without the later parts is byte for byte what readers that predate them write, and
// those readers skip what follows what they know. Decoding fails (false, `out` untouched) for a
// wrong checksum or a record too short for its header or address; an empty record decodes to an
// empty CameraExtra. Thread-safe.
std::vector<uint8_t> CameraExtraBytes(const CameraExtra& extra);
std::string EncodeCameraExtra(const CameraExtra& extra);
bool DecodeCameraExtra(std::string_view text, CameraExtra& out);

// Reads slot `slot` (1..32) of `file`. A missing file, key or valid record gives an empty
// CameraExtra. Thread-safe with respect to other readers.
CameraExtra LoadCameraExtra(const std::filesystem::path& file, int slot);

// Writes slot `slot` (1..32) in one atomic rewrite of `file`, keeping every other line; an
// empty value clears the slot's record. Returns 0 or a negative ProfileResult (the file is
// then unchanged); 1 for a slot out of range. Concurrent writers must be serialised by the
// caller.
int SaveCameraExtra(const std::filesystem::path& file, int slot, const CameraExtra& extra);

}  // namespace halvue
