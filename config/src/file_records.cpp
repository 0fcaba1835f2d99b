/*
 * Converts cameras and path settings between fixed-width UTF-16 records and UTF-8 values. Decoding
 * closes each text field, converts it and keeps a copy of the record's bytes with the value.
 * Encoding starts from that copy if there is one, then replaces the changed texts and all the
 * numbers. Equality looks at the values alone and ignores the kept bytes.
 */
#include "file_records.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "halvue/platform/text.h"

namespace halvue {

// Counts UTF-16 units, not bytes or characters, so a character outside the basic plane takes two.
// A camera name may have 99 units; the terminator is not part of that count.
bool FitsField(std::string_view text, TextField field) {
    return platform::Utf8ToUtf16(text).size() <= FieldUnits(field);
}

// Sends the text through a buffer as wide as the stored field, with the same CopyToField that
// encodeText uses, to show what a save would keep of it. The extra unit is for the terminator.
std::string FitToField(std::string_view text, TextField field) {
    std::u16string units(FieldUnits(field) + 1, u'\0');
    platform::CopyToField(units.data(), units.size(), text);
    return platform::FieldToUtf8(units.data(), units.size());
}

// fileRecord is left out, so cameras that differ only in leftover bytes are equal.
// KeepOtherWritersChanges relies on this comparison: a new field missing here would let an edit to
// it pass as untouched and be overwritten.
bool Camera::operator==(const Camera& o) const {
    return name == o.name && address == o.address && userId == o.userId && password == o.password &&
           type == o.type && cameraNumber == o.cameraNumber && streamPort == o.streamPort &&
           httpPort == o.httpPort && defined == o.defined && enabled == o.enabled &&
           lensNumber == o.lensNumber && modelCode == o.modelCode;
}

bool PathSettings::operator==(const PathSettings& o) const {
    return movieDirectory == o.movieDirectory && jpegDirectory == o.jpegDirectory &&
           movieNameFormat == o.movieNameFormat && jpegNameFormat == o.jpegNameFormat &&
           imageSizeMode == o.imageSizeMode && manualWidth == o.manualWidth &&
           manualHeight == o.manualHeight && gap == o.gap && maxSizeGB == o.maxSizeGB;
}

namespace {

template <size_t N>
void terminate(char16_t (&field)[N]) {
    // Gives up the last unit: a name that fills all 100 units reads as its first 99.
    field[N - 1] = u'\0';
}

template <typename Record>
std::shared_ptr<const std::vector<uint8_t>> keep(const Record& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return std::make_shared<const std::vector<uint8_t>>(bytes, bytes + sizeof record);
}

// The record a value was read from, or null when it has none of the right size.
template <typename Record>
bool storedRecord(const std::shared_ptr<const std::vector<uint8_t>>& kept, Record& out) {
    // The size check guards the copy below. On failure `out` is not touched, so the encoders carry
    // on with their zeroed record.
    if (!kept || kept->size() != sizeof out)
        return false;
    std::memcpy(&out, kept->data(), sizeof out);
    return true;
}

// Writes `text` into `field` unless it is what the stored field reads as; then the stored
// units stay.
template <size_t N>
void encodeText(char16_t (&field)[N], const std::string& text, bool stored) {
    // If the stored field holds "cam", a terminator and then other units, and the text is still
    // "cam", those other units survive the save.
    if (stored && platform::FieldToUtf8(field) == text)
        return;
    platform::CopyToField(field, std::string_view(text));
}

}  // namespace

// The record is taken by value because the terminators are written into it. They must be in place
// before any field is converted.
Camera DecodeCamera(CameraEntry record) {
    terminate(record.name);
    terminate(record.address);
    terminate(record.userId);
    terminate(record.password);
    Camera c;
    c.name = platform::FieldToUtf8(record.name);
    c.address = platform::FieldToUtf8(record.address);
    c.userId = platform::FieldToUtf8(record.userId);
    c.password = platform::FieldToUtf8(record.password);
    c.type = record.type;
    c.cameraNumber = record.cameraNumber;
    c.streamPort = record.streamPort;
    c.httpPort = record.httpPort;
    c.defined = record.defined;
    c.enabled = record.enabled;
    c.lensNumber = record.lensNumber;
    c.modelCode = record.modelCode;
    // Kept after termination, since encodeText later reads these fields again up to their
    // terminator.
    c.fileRecord = keep(record);
    return c;
}

CameraEntry EncodeCamera(const Camera& c) {
    CameraEntry r{};
    // Only the texts depend on this flag; the numbers below are written in either case.
    const bool stored = storedRecord(c.fileRecord, r);
    encodeText(r.name, c.name, stored);
    encodeText(r.address, c.address, stored);
    encodeText(r.userId, c.userId, stored);
    encodeText(r.password, c.password, stored);
    r.type = c.type;
    r.cameraNumber = c.cameraNumber;
    r.streamPort = c.streamPort;
    r.httpPort = c.httpPort;
    r.defined = c.defined;
    r.enabled = c.enabled;
    r.lensNumber = c.lensNumber;
    r.modelCode = c.modelCode;
    return r;
}

PathSettings DecodePathSettings(PathRecord record) {
    terminate(record.movieDirectory);
    terminate(record.jpegDirectory);
    terminate(record.movieNameFormat);
    terminate(record.jpegNameFormat);
    PathSettings p;
    p.movieDirectory = platform::FieldToUtf8(record.movieDirectory);
    p.jpegDirectory = platform::FieldToUtf8(record.jpegDirectory);
    p.movieNameFormat = platform::FieldToUtf8(record.movieNameFormat);
    p.jpegNameFormat = platform::FieldToUtf8(record.jpegNameFormat);
    p.imageSizeMode = record.imageSizeMode;
    p.manualWidth = record.manualWidth;
    p.manualHeight = record.manualHeight;
    p.gap = record.gap;
    p.maxSizeGB = record.maxSizeGB;
    p.fileRecord = keep(record);
    return p;
}

// Works like EncodeCamera: unchanged texts keep their stored units, and the numbers come from the
// settings.
PathRecord EncodePathSettings(const PathSettings& p) {
    PathRecord r{};
    const bool stored = storedRecord(p.fileRecord, r);
    encodeText(r.movieDirectory, p.movieDirectory, stored);
    encodeText(r.jpegDirectory, p.jpegDirectory, stored);
    encodeText(r.movieNameFormat, p.movieNameFormat, stored);
    encodeText(r.jpegNameFormat, p.jpegNameFormat, stored);
    r.imageSizeMode = p.imageSizeMode;
    r.manualWidth = p.manualWidth;
    r.manualHeight = p.manualHeight;
    r.gap = p.gap;
    r.maxSizeGB = p.maxSizeGB;
    return r;
}

}  // namespace halvue
