/*
 * Turns one camera slot's extra settings into a compact versioned byte record and back, and reads
 * or writes that record in the configuration file. Saving sanitises the value, builds the bytes
 * and hands them to the profile writer; loading looks up the slot's text, checks and unpacks it,
 * then sanitises the result, so both directions apply the same limits. The byte builder and the
 * decoder compute the same offsets and must change together. The functions share no state; small
 * helpers beside them convert transport names and certificate fingerprints to and from text.
 */
#include "halvue/config/camera_extra.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "halvue/config/configuration.h"
#include "halvue/platform/profile.h"
#include "halvue/platform/text.h"

namespace halvue {

namespace {

// Stored layout, little-endian: this header, then `addressBytes` bytes of UTF-8, then (version
// 2, only where they differ from the defaults) the record settings. Bytes after what a version
// knows belong to later versions and are skipped.
struct StoredExtraHeader {
    // Says which parts follow the address: each version contains all parts of the lower ones. The
    // writer uses the lowest version that holds the value; the reader accepts any version from 1
    // up.
    int32_t version;
    int32_t lens;
    float cx;
    float cy;
    float radius;
    int32_t frameWidth;
    int32_t frameHeight;
    int32_t addressBytes;
};
// Eight 4-byte fields without padding. The struct is copied to and from the record as raw bytes,
// so a changed size or field order would make existing records unreadable.
static_assert(sizeof(StoredExtraHeader) == 32);
constexpr int32_t kStoredExtraVersion = 1;

struct StoredRecordSettings {
    int32_t record;
    int32_t kind;
    int32_t segmentMinutes;
    int32_t retentionDays;
};
static_assert(sizeof(StoredRecordSettings) == 16);
constexpr int32_t kStoredRecordVersion = 2;

// Version 3: the record settings are always there, then this.
struct StoredConnection {
    int32_t rtspTransport;
    // Written as 1 with an accepted certificate and 0 without; the reader takes any value but 1 as
    // none.
    int32_t pinned;
    uint8_t sha256[32];
};
static_assert(sizeof(StoredConnection) == 40);
constexpr int32_t kStoredConnectionVersion = 3;
// Version 4: after the connection settings (written whatever they are), this, then
// `addressBytes` bytes of the sub-stream's address.
struct StoredSubStream {
    int32_t addressBytes;
    int32_t width;
    int32_t height;
    int32_t mainWidth;
    int32_t mainHeight;
};
static_assert(sizeof(StoredSubStream) == 20);
constexpr int32_t kStoredSubStreamVersion = 4;

// Drops control characters first, then cuts, so removed bytes do not count towards the limit.
std::string cleanAddress(const std::string& text) {
    std::string address;
    address.reserve(text.size());
    for (const char c : text) {
        // Without the cast, bytes of multi-byte UTF-8 characters would be negative where char is
        // signed, fail the 0x20 test and be lost.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F)
            address += c;
    }
    // The extra byte is for the terminating zero. Returning the buffer as a C string loses
    // nothing, since the filter above has already removed zero bytes from the text.
    std::vector<char> cut(kStreamAddressLimit + 1);
    platform::CopyToBuffer(cut.data(), cut.size(), address);
    return cut.data();
}

// 0 stands for an unknown size, so an implausible one becomes unknown instead of being clamped.
int32_t cleanSize(int32_t v) {
    return v >= 1 && v <= 16384 ? v : 0;
}

// Judges each field alone, so one bad value does not cost the others: segmentMinutes 0 becomes 10
// while retentionDays 30 beside it stays.
RecordSettings sanitizedRecording(RecordSettings r) {
    const RecordSettings defaults;
    if (r.record != kRecordOff && r.record != kRecordAlways)
        r.record = defaults.record;
    if (r.kind != kRecordKindStream && r.kind != kRecordKindDewarped)
        r.kind = defaults.kind;
    if (r.segmentMinutes < kSegmentMinutesMin || r.segmentMinutes > kSegmentMinutesMax)
        r.segmentMinutes = defaults.segmentMinutes;
    if (r.retentionDays < 0 || r.retentionDays > kRetentionDaysMax)
        r.retentionDays = defaults.retentionDays;
    return r;
}

// Slot 0 is refused because it is the placeholder entry, which has no additions.
bool validSlot(int slot) {
    return slot >= 1 && slot <= kMaxCameras;
}

}  // namespace

const char* RtspTransportName(int32_t transport) {
    switch (transport) {
        case kRtspTransportTcp:
            return "tcp";
        case kRtspTransportUdp:
            return "udp";
        // Covers automatic and also any number out of range.
        default:
            return "auto";
    }
}

bool ParseRtspTransport(std::string_view text, int32_t& transport) {
    // Compares with the names RtspTransportName gives, so the two directions cannot drift apart.
    // The match is exact: "TCP" is refused.
    for (const int32_t t : {kRtspTransportAuto, kRtspTransportTcp, kRtspTransportUdp}) {
        if (text == RtspTransportName(t)) {
            transport = t;
            return true;
        }
    }
    return false;
}

std::string CertificatePinText(const CertificatePin& pin) {
    if (!pin.set)
        return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < sizeof pin.sha256; ++i) {
        // Colons go between pairs only, so the text has 64 digits and 31 colons, 95 characters.
        if (i > 0)
            text += ':';
        text += kHex[pin.sha256[i] >> 4];
        text += kHex[pin.sha256[i] & 15];
    }
    return text;
}

// Collects hex digits in pairs into a local pin, so `pin` keeps its old value when the text is
// refused.
bool ParseCertificatePin(std::string_view text, CertificatePin& pin) {
    CertificatePin parsed;
    size_t n = 0;
    // First digit of a pair while its second is awaited, else -1. For "aB" it holds 10, then the
    // byte becomes 10 << 4 | 11 = 0xAB.
    int high = -1;
    for (const char c : text) {
        // A colon is skipped only between pairs; inside one, as in "A:B", it falls through with v
        // = -1 and the text is refused.
        if (c == ':' && high < 0)
            continue;
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        // The second test refuses a 65th digit before it could lead to a write past the array.
        if (v < 0 || n >= sizeof parsed.sha256)
            return false;
        if (high < 0) {
            high = v;
        } else {
            parsed.sha256[n++] = static_cast<uint8_t>(high << 4 | v);
            high = -1;
        }
    }
    // Refuses a text that is too short or ends in half a pair.
    if (n != sizeof parsed.sha256 || high >= 0)
        return false;
    parsed.set = true;
    pin = parsed;
    return true;
}

bool IsGenericModel(int32_t modelCode) {
    return modelCode == kModelGenericRtsp || modelCode == kModelGenericHttp;
}

int32_t GenericLensNumber(const Camera& entry, const CameraExtra& extra) {
    if (!IsGenericModel(entry.modelCode))
        return -1;
    // Lens 0 is a real choice, so only a negative number means none chosen.
    return extra.lens >= 0 ? extra.lens : kGenericDefaultLens;
}

CameraExtra SanitizedCameraExtra(CameraExtra extra) {
    extra.streamAddress = cleanAddress(extra.streamAddress);
    SubStream& sub = extra.subStream;
    sub.address = cleanAddress(sub.address);
    if (sub.address.empty()) {
        // Sizes without an address mean nothing; resetting them keeps such a value equal to an
        // empty sub-stream.
        sub = SubStream();
    } else {
        sub.width = cleanSize(sub.width);
        sub.height = cleanSize(sub.height);
        sub.mainWidth = cleanSize(sub.mainWidth);
        sub.mainHeight = cleanSize(sub.mainHeight);
    }

    if (extra.lens < 0 || extra.lens > 15)
        extra.lens = -1;
    const FittedCircle& c = extra.circle;
    // valid() alone is not enough: it accepts an infinite radius and does not look at the centre.
    const bool finite = std::isfinite(c.cx) && std::isfinite(c.cy) && std::isfinite(c.radius);
    if (!finite || !c.valid())
        extra.circle = FittedCircle();
    extra.recording = sanitizedRecording(extra.recording);
    if (extra.rtspTransport != kRtspTransportTcp && extra.rtspTransport != kRtspTransportUdp)
        extra.rtspTransport = kRtspTransportAuto;
    // Clears leftover fingerprint bytes, which would otherwise make two values without a
    // certificate compare unequal.
    if (!extra.trustedCertificate.set)
        extra.trustedCertificate = CertificatePin();
    return extra;
}

// Nothing is cut or range-checked here; SaveCameraExtra passes a sanitised value.
std::vector<uint8_t> CameraExtraBytes(const CameraExtra& extra) {
    if (extra.empty())
        return {};
    // Decided from the last part backwards, because a later part forces all earlier ones to be
    // written, even at their defaults. The reader can then find each part by fixed sizes. With a
    // 10-byte address and a 5-byte sub-stream address the record is version 4 and takes 32 + 10 +
    // 16 + 40 + 20 + 5 = 123 bytes.
    const bool withSub = !extra.subStream.empty();
    const bool withConnection =
        withSub || extra.rtspTransport != kRtspTransportAuto || extra.trustedCertificate.set;
    const bool withRecording = withConnection || !extra.recording.isDefault();
    StoredExtraHeader h{};
    h.version = withSub          ? kStoredSubStreamVersion
                : withConnection ? kStoredConnectionVersion
                : withRecording  ? kStoredRecordVersion
                                 : kStoredExtraVersion;
    h.lens = extra.lens;
    h.cx = extra.circle.cx;
    h.cy = extra.circle.cy;
    h.radius = extra.circle.radius;
    h.frameWidth = extra.circle.frameWidth;
    h.frameHeight = extra.circle.frameHeight;
    h.addressBytes = static_cast<int32_t>(extra.streamAddress.size());
    const size_t recordAt = sizeof h + extra.streamAddress.size();
    const size_t connectionAt = recordAt + (withRecording ? sizeof(StoredRecordSettings) : 0);
    std::vector<uint8_t> bytes(connectionAt + (withConnection ? sizeof(StoredConnection) : 0));
    // Parts are copied with memcpy, not written through a struct pointer, because the address can
    // have any length: after 5 bytes of it the record settings start at the unaligned offset 37.
    std::memcpy(bytes.data(), &h, sizeof h);
    std::memcpy(bytes.data() + sizeof h, extra.streamAddress.data(), extra.streamAddress.size());
    if (withRecording) {
        const RecordSettings& r = extra.recording;
        const StoredRecordSettings stored{r.record, r.kind, r.segmentMinutes, r.retentionDays};
        std::memcpy(bytes.data() + recordAt, &stored, sizeof stored);
    }
    if (withConnection) {
        StoredConnection stored{};
        stored.rtspTransport = extra.rtspTransport;
        stored.pinned = extra.trustedCertificate.set ? 1 : 0;
        std::memcpy(stored.sha256, extra.trustedCertificate.sha256, sizeof stored.sha256);
        std::memcpy(bytes.data() + connectionAt, &stored, sizeof stored);
    }
    if (withSub) {
        const SubStream& sub = extra.subStream;
        const StoredSubStream stored{static_cast<int32_t>(sub.address.size()), sub.width,
                                     sub.height, sub.mainWidth, sub.mainHeight};
        // The end of the vector is the end of the connection settings here, since a sub-stream
        // forces those to be written; the decoder's subAt is the same place.
        const size_t at = bytes.size();
        bytes.resize(at + sizeof stored + sub.address.size());
        std::memcpy(bytes.data() + at, &stored, sizeof stored);
        std::memcpy(bytes.data() + at + sizeof stored, sub.address.data(), sub.address.size());
    }
    return bytes;
}

std::string EncodeCameraExtra(const CameraExtra& extra) {
    const std::vector<uint8_t> bytes = CameraExtraBytes(extra);
    return platform::EncodeProfileRecord(bytes.data(), bytes.size());
}

bool DecodeCameraExtra(std::string_view text, CameraExtra& out) {
    if (text.size() < 2 || text.size() % 2 != 0)
        return false;
    // The text has two characters per byte and one byte more than the record, so 2 characters are
    // an empty record and 66 a bare header of 32 bytes.
    const size_t size = text.size() / 2 - 1;
    std::vector<uint8_t> bytes(size);
    if (!platform::DecodeProfileRecord(text, bytes.data(), size))
        return false;
    if (size == 0) {
        out = CameraExtra();
        return true;
    }
    StoredExtraHeader h{};
    if (size < sizeof h)
        return false;
    std::memcpy(&h, bytes.data(), sizeof h);
    // The sign is tested before the cast, which would turn a negative length into a huge one. The
    // subtraction cannot wrap, because the size was checked against the header above.
    if (h.version < kStoredExtraVersion || h.addressBytes < 0 ||
        static_cast<size_t>(h.addressBytes) > size - sizeof h)
        return false;
    CameraExtra e;
    e.lens = h.lens;
    e.circle = {h.cx, h.cy, h.radius, h.frameWidth, h.frameHeight};
    e.streamAddress.assign(reinterpret_cast<const char*>(bytes.data()) + sizeof h,
                           static_cast<size_t>(h.addressBytes));
    // At most `size`, as the address was found to fit, so the unsigned subtraction below cannot
    // wrap.
    const size_t recordAt = sizeof h + static_cast<size_t>(h.addressBytes);
    // A later version's record too short for the settings keeps their defaults.
    if (h.version >= kStoredRecordVersion && size - recordAt >= sizeof(StoredRecordSettings)) {
        StoredRecordSettings stored{};
        std::memcpy(&stored, bytes.data() + recordAt, sizeof stored);
        e.recording = {stored.record, stored.kind, stored.segmentMinutes, stored.retentionDays};
        const size_t connectionAt = recordAt + sizeof stored;
        if (h.version >= kStoredConnectionVersion &&
            size - connectionAt >= sizeof(StoredConnection)) {
            StoredConnection connection{};
            std::memcpy(&connection, bytes.data() + connectionAt, sizeof connection);
            e.rtspTransport = connection.rtspTransport;
            e.trustedCertificate.set = connection.pinned == 1;
            if (e.trustedCertificate.set)
                std::memcpy(e.trustedCertificate.sha256, connection.sha256,
                            sizeof connection.sha256);
        }
        // Can lie beyond the end of the record, when the connection settings are missing or cut
        // short. The next test therefore adds to subAt instead of subtracting it from `size`.
        const size_t subAt = connectionAt + sizeof(StoredConnection);
        StoredSubStream sub{};
        if (h.version >= kStoredSubStreamVersion && size >= subAt + sizeof sub) {
            std::memcpy(&sub, bytes.data() + subAt, sizeof sub);
            // An address longer than the record is a damaged record's: no sub-stream then.
            if (sub.addressBytes > 0 &&
                static_cast<size_t>(sub.addressBytes) <= size - subAt - sizeof sub) {
                e.subStream.address.assign(
                    reinterpret_cast<const char*>(bytes.data()) + subAt + sizeof sub,
                    static_cast<size_t>(sub.addressBytes));
                e.subStream.width = sub.width;
                e.subStream.height = sub.height;
                e.subStream.mainWidth = sub.mainWidth;
                e.subStream.mainHeight = sub.mainHeight;
            }
        }
    }
    // Numbers out of range do not fail the decoding; they are replaced here. `out` is written only
    // once everything is read.
    out = SanitizedCameraExtra(std::move(e));
    return true;
}

CameraExtra LoadCameraExtra(const std::filesystem::path& file, int slot) {
    CameraExtra extra;
    if (!validSlot(slot))
        return extra;
    platform::ProfileFile profile;
    if (platform::ProfileFile::load(file, profile) != platform::kProfileOk)
        return extra;
    std::string text;
    // The result of decoding can be ignored: on failure `extra` stays empty, the same as for a
    // missing key.
    if (profile.value(kCameraExtraSection, CameraKey(slot), text))
        DecodeCameraExtra(text, extra);
    return extra;
}

int SaveCameraExtra(const std::filesystem::path& file, int slot, const CameraExtra& extra) {
    if (!validSlot(slot))
        return 1;
    // Cleaning comes before the empty test, since it can empty a value: an address of control
    // characters alone then counts as clearing the slot.
    const CameraExtra clean = SanitizedCameraExtra(extra);
    // Clearing a slot that has no record leaves the file alone.
    if (clean.empty()) {
        platform::ProfileFile profile;
        const int loaded = platform::ProfileFile::load(file, profile);
        if (loaded != platform::kProfileOk)
            return loaded;
        std::string text;
        if (!profile.value(kCameraExtraSection, CameraKey(slot), text))
            return platform::kProfileOk;
    }
    // An empty value gives zero bytes here, and the zero-length record replaces the one the slot
    // had.
    const std::vector<uint8_t> bytes = CameraExtraBytes(clean);
    std::vector<platform::ProfileRecord> records;
    records.emplace_back(kCameraExtraSection, CameraKey(slot), bytes.data(), bytes.size());
    return platform::WriteProfileStructs(file, records);
}

}  // namespace halvue
