// halvue-cli config: create, show and edit the configuration file.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "cli_support.h"
#include "cmd_config_onvif.h"
#include "halvue/config.h"
#include "halvue/net/stream_select.h"
#include "halvue/platform/paths.h"
#include "halvue/platform/profile.h"
#include "halvue/platform/text.h"

namespace halvue::cli {
namespace {

namespace fs = std::filesystem;

// Printed for an entry's password unless --show-passwords is given, also when the password is
// empty, so masked output does not tell whether one is set.
constexpr const char* kMaskedPassword = "******";

// The file that init, show and set-camera work on: --config as typed, otherwise the platform's
// default path. Whether the file exists is not checked here; each subcommand has its own rule for
// that.
fs::path configPath(const Args& args) {
    if (auto file = args.value("--config"))
        return *file;
    return platform::ConfigFilePath();
}

// Words for the result code of a write. Callers compare the code with 0 first, so only failures
// get here.
std::string describe(int rc) {
    return platform::ProfileResultText(rc);
}

// Shortest text that reads back as the same float, so 0.1f shows as 0.1.
double shortFloat(float v) {
    char buf[32];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    // Kept if to_chars fails. Widening the float 0.1f directly gives about 0.10000000149, while
    // reading its shortest digits as a double gives 0.1.
    double d = v;
    if (ec == std::errc())
        std::from_chars(buf, ptr, d);
    return d;
}

// Merges the two halves of an entry, the record `e` and the extra settings `x`, into one JSON
// object. The keys are the same for every entry, with null for an absent sub-stream, circle or
// certificate; only `modelName` can be left out.
void writeCamera(Json& j, const Camera& e, const CameraExtra& x, bool showPasswords) {
    j.beginObject();
    j.key("name").value(e.name);
    j.key("address").value(e.address);
    j.key("user").value(e.userId);
    j.key("password").value(showPasswords ? e.password : kMaskedPassword);
    j.key("type").value(e.type);
    j.key("number").value(e.cameraNumber);
    j.key("streamPort").value(e.streamPort);
    j.key("httpPort").value(e.httpPort);
    j.key("defined").value(e.defined);
    j.key("enabled").value(e.enabled);
    // A result of 0 or more replaces the record's own lens number, a negative one leaves that
    // number shown. Lens 0 is a real choice here, so the result must not be tested as true or
    // false.
    const int generic = GenericLensNumber(e, x);
    j.key("lens").value(generic >= 0 ? generic : e.lensNumber);
    j.key("model").value(e.modelCode);
    if (const CameraModel* m = FindModelByCode(e.modelCode))
        j.key("modelName").value(m->name);
    // A typed address may carry its own login.
    j.key("streamAddress")
        .value(showPasswords ? x.streamAddress : MaskRtspPassword(x.streamAddress));
    // The key is written ahead of the test because both branches owe it a value, an object or
    // null. A branch that wrote nothing would leave the JSON invalid.
    j.key("subStream");
    if (!x.subStream.empty()) {
        const SubStream& sub = x.subStream;
        j.beginObject();
        j.key("address").value(showPasswords ? sub.address : MaskRtspPassword(sub.address));
        j.key("width").value(sub.width);
        j.key("height").value(sub.height);
        j.key("mainWidth").value(sub.mainWidth);
        j.key("mainHeight").value(sub.mainHeight);
        j.endObject();
    } else {
        j.null();
    }
    j.key("circle");
    if (x.circle.valid()) {
        j.beginObject();
        // The circle is held in floats: 960.3 widened directly is about 960.29999, and shortFloat
        // hands over 960.3 instead.
        j.key("cx").value(shortFloat(x.circle.cx));
        j.key("cy").value(shortFloat(x.circle.cy));
        j.key("radius").value(shortFloat(x.circle.radius));
        j.key("width").value(x.circle.frameWidth);
        j.key("height").value(x.circle.frameHeight);
        j.endObject();
    } else {
        j.null();
    }
    const RecordSettings& r = x.recording;
    // Values other than the tested constant fall to the other word: an unexpected `record` shows
    // as off, an unexpected kind as stream.
    j.key("record").value(r.record == kRecordAlways ? "always" : "off");
    j.key("recordKind").value(r.kind == kRecordKindDewarped ? "dewarped" : "stream");
    j.key("segmentMinutes").value(r.segmentMinutes);
    j.key("retentionDays").value(r.retentionDays);
    j.key("transport").value(RtspTransportName(x.rtspTransport));
    j.key("trustedCertificate");
    if (x.trustedCertificate.set)
        j.value(CertificatePinText(x.trustedCertificate));
    else
        j.null();
    j.endObject();
}

// Builds the whole document in one string. The hardware decoding choice is a parameter because it
// is loaded apart from Configuration. Each begin call needs its end call here, since str() returns
// the text as it stands and closes nothing.
std::string toJson(const Configuration& c, int32_t hardwareDecoding, bool showPasswords) {
    Json j;
    j.beginObject();
    j.key("layout").value(c.app.layout);
    j.key("preset").value(c.app.currentPreset);
    j.key("target").value(c.app.target);
    j.key("cameraSelection").beginArray();
    for (int s : c.app.cameraSelection) j.value(s);
    j.endArray();
    j.key("cameras").beginArray();
    // The position in this array is the slot number: what set-camera edits as --slot 5 stands at
    // index 5. Index 0 is written too, although --slot starts at 1. Undefined entries are not
    // skipped, as that would shift the later ones; `defined` tells them apart.
    for (int n = 0; n < kCameraSlots; ++n) writeCamera(j, c.cameras[n], c.extras[n], showPasswords);
    j.endArray();
    const PathSettings& p = c.path;
    j.key("path").beginObject();
    j.key("movieDirectory").value(p.movieDirectory);
    j.key("jpegDirectory").value(p.jpegDirectory);
    j.key("movieNameFormat").value(p.movieNameFormat);
    j.key("jpegNameFormat").value(p.jpegNameFormat);
    j.key("imageSizeMode").value(p.imageSizeMode);
    j.key("manualWidth").value(p.manualWidth);
    j.key("manualHeight").value(p.manualHeight);
    j.key("maxSizeGB").value(static_cast<long long>(p.maxSizeGB));
    j.endObject();
    j.key("decoding").beginObject();
    j.key("hardware").value(hardwareDecoding == kHardwareDecodingOff ? "off" : "automatic");
    j.endObject();
    j.key("presets").beginArray();
    // Rows and presets keep their stored positions, and unset presets are written with their `set`
    // value, so a reader can find a preset by its two indexes. The view is a bare array of numbers
    // in stored order.
    for (const auto& row : c.presets) {
        j.beginArray();
        for (const auto& e : row) {
            j.beginObject();
            j.key("set").value(e.set);
            j.key("mode").value(e.modeCode);
            j.key("inset").value(e.insetShown);
            j.key("view").beginArray();
            for (float f : e.view) j.value(shortFloat(f));
            j.endArray();
            j.key("speed").value(e.speed);
            j.endObject();
        }
        j.endArray();
    }
    j.endArray();
    j.endObject();
    return j.str();
}

// The Args constructor takes the switches from this table, so an entry's value name decides
// whether the next word is consumed: null for --force and --show-passwords, a text for the rest.
// Being listed does not make an option acceptable to a subcommand. Each checks its own list, so a
// new set-camera option also has to go into kKnown.
constexpr OptionInfo kOptions[] = {
    kConfigOption,
    {"--force", nullptr, "init: replace an existing file"},
    kShowPasswordsOption,
    {"--slot", "N", "set-camera: the entry to set, 1 to 32"},
    {"--name", "TEXT", "set-camera: the name shown in the camera list"},
    {"--address", "HOST", "set-camera: the camera's or recorder's address"},
    {"--user", "TEXT", "set-camera: the user ID"},
    {"--password", "TEXT|-", "set-camera: the password; - reads it from standard input"},
    {"--type", "0..2", "set-camera: 0 IP camera, 1 NVR-E, 2 NVR-A"},
    {"--number", "N", "set-camera: the camera or stream number on a recorder"},
    {"--stream-port", "PORT", "set-camera: the RTSP port"},
    {"--http-port", "PORT", "set-camera: the HTTP port"},
    {"--model", "NAME", "set-camera: the camera model, which also chooses the lens"},
    {"--enabled", "0|1", "set-camera: whether the main window offers the camera"},
    {"--sub-stream-address", "TEXT",
     "set-camera: generic entries: the address of the camera's second, smaller stream; empty "
     "forgets it"},
    {"--circle", "CX,CY,R|none",
     "set-camera: the image circle in source pixels, as detect-circle prints it; none forgets it"},
    {"--circle-size", "WxH",
     "set-camera: the picture size the circle was found on (with --circle)"},
    {"--image-size", "input|view|WxH",
     "set-camera: the size of snapshots and recordings, for every camera: the input size, the "
     "view's aspect ratio, or a manual size"},
    {"--record", "off|always", "set-camera: record the camera whenever Halvue runs"},
    {"--record-kind", "stream|dewarped",
     "set-camera: record the camera's own stream or the dewarped view"},
    {"--segment-minutes", "N", "set-camera: start a new recording file every N minutes (1..1440)"},
    {"--retention-days", "N", "set-camera: delete recordings older than N days (0: keep them)"},
    {"--transport", "auto|tcp|udp",
     "set-camera: how RTSP video travels: TCP, falling back to UDP when the camera refuses TCP "
     "(auto), or only one of them"},
    {"--trust-certificate", "SHA256|none",
     "set-camera: accept this rtsps:// camera's certificate, by the SHA-256 fingerprint a "
     "refused connection shows; none forgets it"},
    {"--hardware-decoding", "automatic|off",
     "set-camera: decode on the graphics hardware where the machine has it, for every camera"},
};

// Writes a default-constructed configuration to the file. Options of the other subcommands are
// refused instead of ignored, so a --slot given here does not pass unnoticed.
int runInit(const Args& args) {
    if (auto bad = args.unknownOptions({"--config", "--force"}); !bad.empty()) {
        return fail("config init: unknown option " + bad.front());
    }
    const fs::path file = configPath(args);
    // The error code keeps a failing status query from throwing. symlink_status looks at the link
    // itself, so a link whose target is gone still counts as existing and needs --force.
    std::error_code ec;
    // Never overwrite someone's cameras by accident.
    if (fs::exists(fs::symlink_status(file, ec)) && !args.has("--force")) {
        return fail("config init: " + file.string() +
                    " already exists (use --force to replace it)");
    }
    const int rc = Configuration().writeFresh(file);
    if (rc != 0)
        return fail("config init: " + file.string() + ": " + describe(rc));
    return 0;
}

// Prints the configuration as one line of JSON on standard output. Errors go to standard error
// through fail, so a program reading the output gets either the document or nothing.
int runShow(const Args& args) {
    if (auto bad = args.unknownOptions({"--config", "--show-passwords"}); !bad.empty()) {
        return fail("config show: unknown option " + bad.front());
    }
    const fs::path file = configPath(args);
    // A missing file shows the defaults; one that exists but cannot be read is an error here,
    // where the program itself would quietly fall back to defaults.
    platform::ProfileFile probe;
    if (platform::ProfileFile::load(file, probe) != platform::kProfileOk) {
        return fail("config show: " + file.string() + ": cannot read it");
    }
    // The settings come from this second read of the file; the probe was loaded for its result
    // code alone.
    Configuration c;
    c.load(file);
    std::cout << toJson(c, LoadHardwareDecoding(file), args.has("--show-passwords")) << "\n";
    return 0;
}

// Reads an integer option within [lo, hi]; returns false after printing an error.
bool intOption(const Args& args, const char* name, long long lo, long long hi, int32_t& out,
               int& rc) {
    // An absent option counts as success and leaves `out` alone. That is how set-camera keeps the
    // stored value of every field the command line does not name. `rc` is written only on failure.
    auto text = args.value(name);
    if (!text)
        return true;
    auto v = parseInteger(*text);
    if (!v || *v < lo || *v > hi) {
        rc = fail(std::string("config set-camera: ") + name + " must be a whole number from " +
                  std::to_string(lo) + " to " + std::to_string(hi) + ", not '" + *text + "'");
        return false;
    }
    // The range test has to come first, and `hi` must fit in int32_t for this cast to keep the
    // value. --number goes up to exactly INT32_MAX.
    out = static_cast<int32_t>(*v);
    return true;
}

// Names, addresses and user IDs end up in file names, request lines and lists: no line breaks
// or other control characters in them. A password is only ever hashed or encoded.
bool textOption(const char* name, const std::string& value, TextField field, std::string& out,
                int& rc, bool controlAllowed = false) {
    // Only --password passes `controlAllowed` as true; the other callers leave the default.
    if (!controlAllowed && platform::HasControlCharacter(value)) {
        rc = fail(std::string("config set-camera: ") + name +
                  " must not hold line breaks, tabs or other control characters");
        return false;
    }
    // A value that is too long is refused, not shortened, so what gets stored is what was typed.
    if (!FitsField(value, field)) {
        rc = fail(std::string("config set-camera: ") + name + " is longer than " +
                  std::to_string(FieldUnits(field)) + " characters");
        return false;
    }
    // Matters for the password, which skips the control character test: one read from standard
    // input can hold a zero byte, which a command-line argument cannot.
    if (value.find('\0') != std::string::npos) {
        rc = fail(std::string("config set-camera: ") + name + " contains a zero character");
        return false;
    }
    // Assigned after all tests have passed, so a refused value leaves the old text in `out`.
    out = value;
    return true;
}

// --stream-address and --lens, for the generic models only (checked after --model).
// A typed stream address: false after printing why it cannot be kept.
bool addressOption(const char* name, const std::string& address, int& rc) {
    // size() counts bytes, so a letter that takes two bytes in UTF-8 uses up two of the limit.
    if (address.size() > kStreamAddressLimit) {
        rc = fail(std::string("config set-camera: ") + name + " is longer than " +
                  std::to_string(kStreamAddressLimit) + " bytes");
        return false;
    }
    // The cast is needed where char is signed: the UTF-8 byte 0xC3 would be -61 there and count as
    // below 0x20. With it, bytes from 0x80 up pass, while 0x00 to 0x1F and 0x7F are refused.
    for (const char ch : address) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
            rc = fail(std::string("config set-camera: ") + name + " contains a control character");
            return false;
        }
    }
    return true;
}

// `e.modelCode` must already hold the model chosen by --model, as it decides whether these options
// apply. For a generic model the record's lens number is worked out again even when no option is
// given, because the model may just have changed. Values are stored one by one, so a late failure
// leaves `e` and `x` half changed; the caller then drops both.
bool genericOptions(const Args& args, Camera& e, CameraExtra& x, int& rc) {
    const auto address = args.value("--stream-address");
    const auto subAddress = args.value("--sub-stream-address");
    const auto lensText = args.value("--lens");
    // With any other model the options are an error, and the message names the first one present.
    // When none is given nothing is touched, so a stream address stored earlier stays in `x` when
    // the entry moves to a different model.
    if (!IsGenericModel(e.modelCode)) {
        if (address || subAddress || lensText) {
            rc = fail(std::string("config set-camera: ") +
                      (address      ? "--stream-address"
                       : subAddress ? "--sub-stream-address"
                                    : "--lens") +
                      " is for the models \"Generic RTSP\" and \"Generic HTTP\" only");
            return false;
        }
        return true;
    }
    // An empty address passes the checks and clears the stored one.
    if (address) {
        if (!addressOption("--stream-address", *address, rc))
            return false;
        x.streamAddress = *address;
    }
    if (subAddress) {
        if (!addressOption("--sub-stream-address", *subAddress, rc))
            return false;
        // A typed address says nothing of the picture sizes: those of an old one are dropped.
        x.subStream = SubStream();
        x.subStream.address = *subAddress;
    }
    if (lensText) {
        const auto lens = parseInteger(*lensText);
        // The renderer's lens profiles; 6..9 would silently become lens 2.
        if (!lens || *lens < 0 || *lens > 15 || (*lens >= 6 && *lens <= 9)) {
            rc = fail("config set-camera: --lens must be a lens profile 0..5 or 10..15, not '" +
                      *lensText + "'");
            return false;
        }
        x.lens = static_cast<int32_t>(*lens);
    }
    // Readers that know only the record see the same lens.
    e.lensNumber = GenericLensNumber(e, x);
    return true;
}

// WxH with both sides from 1 to 8192; nullopt otherwise.
std::optional<std::pair<int32_t, int32_t>> parseSize(const std::string& text) {
    // `tail` catches text after the height: "640x480" converts two items and passes, "640x480p"
    // converts three and fails, and "640" converts one. %u reads a side of -1 as a huge number,
    // which the upper limit then refuses.
    unsigned w = 0, h = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > 8192 ||
        h > 8192)
        return std::nullopt;
    return std::pair{static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

// --circle CX,CY,R with --circle-size WxH, or --circle none.
bool circleOptions(const Args& args, CameraExtra& x, int& rc) {
    const auto circle = args.value("--circle");
    const auto size = args.value("--circle-size");
    // Without --circle the stored circle is kept, and a --circle-size on its own is an error. The
    // return value is therefore true only when both are absent.
    if (!circle) {
        if (size)
            rc = fail("config set-camera: --circle-size goes with --circle");
        return !size;
    }
    // Settled before any number is read; a --circle-size given along with none is not looked at.
    if (*circle == "none") {
        x.circle = {};
        return true;
    }
    // sscanf also accepts nan and inf. Writing !(r > 0) refuses a NaN radius, for which r <= 0
    // would be false, and the isfinite tests refuse infinity, which is greater than 0. `tail`
    // rejects text after the third number.
    float cx = 0, cy = 0, r = 0;
    char tail = 0;
    if (std::sscanf(circle->c_str(), "%f,%f,%f%c", &cx, &cy, &r, &tail) != 3 || !(r > 0) ||
        !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r)) {
        rc = fail("config set-camera: --circle takes CX,CY,R in pixels with R > 0, or none, not '" +
                  *circle + "'");
        return false;
    }
    // A missing --circle-size and one that parseSize refuses both end as nullopt, so one message
    // serves both.
    const auto frame = size ? parseSize(*size) : std::nullopt;
    if (!frame) {
        rc = fail(
            "config set-camera: --circle needs --circle-size WxH, the picture size it was "
            "found on (1 to 8192 each)");
        return false;
    }
    // Only the centre is held to the picture, edges included: on 1920x1080 a centre of 1920,540
    // passes and 1921,540 does not. The radius is not compared, so a circle reaching past the
    // frame is kept. `*size` may be read here because a frame exists only when a size was given.
    if (cx < 0 || cy < 0 || cx > frame->first || cy > frame->second) {
        rc = fail("config set-camera: the circle's centre " + *circle + " lies outside the " +
                  *size + " picture");
        return false;
    }
    x.circle = FittedCircle{cx, cy, r, frame->first, frame->second};
    return true;
}

// --image-size input|view|WxH: the image size choice of the path settings.
bool imageSizeOption(const Args& args, PathSettings& path, int& rc) {
    const auto text = args.value("--image-size");
    if (!text)
        return true;
    // The two words change only the mode; the manual width and height stay as they were stored.
    if (*text == "input") {
        path.imageSizeMode = kImageSizeInput;
    } else if (*text == "view") {
        path.imageSizeMode = kImageSizeAspect;
    } else if (const auto size = parseSize(*text);
               size && size->first <= 4096 && size->second <= 4096) {
        path.imageSizeMode = kImageSizeManual;
        path.manualWidth = size->first;
        path.manualHeight = size->second;
    } else {
        // Reached by unknown words and also by sizes that parse but are too large: 5000x3000 is
        // within the 8192 of parseSize but over the 4096 allowed here.
        rc = fail(
            "config set-camera: --image-size takes input, view or WxH (1 to 4096 each), not '" +
            *text + "'");
        return false;
    }
    return true;
}

// One of two words for a 0/1 setting.
bool wordOption(const Args& args, const char* name, const char* off, const char* on, int32_t& out,
                int& rc) {
    // `off` is just the word for 0 and `on` the word for 1. --hardware-decoding passes "automatic"
    // first, so there the word off stores 1. The match is exact, including upper and lower case.
    auto text = args.value(name);
    if (!text)
        return true;
    if (*text == off || *text == on) {
        out = *text == on ? 1 : 0;
        return true;
    }
    rc = fail(std::string("config set-camera: ") + name + " must be " + off + " or " + on +
              ", not '" + *text + "'");
    return false;
}

// --transport and --trust-certificate: for any entry.
bool connectionOptions(const Args& args, CameraExtra& x, int& rc) {
    // The parsers write straight into `x`. What a failed parse leaves there does not matter,
    // because the caller returns without storing its copy.
    if (auto text = args.value("--transport");
        text && !ParseRtspTransport(*text, x.rtspTransport)) {
        rc = fail("config set-camera: --transport must be auto, tcp or udp, not '" + *text + "'");
        return false;
    }
    if (auto text = args.value("--trust-certificate")) {
        if (*text == "none") {
            x.trustedCertificate = {};
        } else if (!ParseCertificatePin(*text, x.trustedCertificate)) {
            rc = fail(
                "config set-camera: --trust-certificate takes the certificate's SHA-256 "
                "fingerprint (64 hexadecimal digits, colons allowed) or none, not '" +
                *text + "'");
            return false;
        }
    }
    return true;
}

// --record, --record-kind, --segment-minutes, --retention-days: for any entry.
bool recordOptions(const Args& args, RecordSettings& r, int& rc) {
    // The chain stops at the first bad option, so one message is printed and `rc` belongs to it.
    // Absent options return true and let the chain go on.
    return wordOption(args, "--record", "off", "always", r.record, rc) &&
           wordOption(args, "--record-kind", "stream", "dewarped", r.kind, rc) &&
           intOption(args, "--segment-minutes", kSegmentMinutesMin, kSegmentMinutesMax,
                     r.segmentMinutes, rc) &&
           intOption(args, "--retention-days", 0, kRetentionDaysMax, r.retentionDays, rc);
}

// Works as read, change, save: the options go into copies of the entry, any step can end the
// command, and the configuration is saved only after all of them have passed. A bad option
// therefore leaves the stored cameras as they were.
int runSetCamera(const Args& args) {
    // --force and --show-passwords are parsed as switches through the shared table but are not
    // listed here, so set-camera refuses them.
    static const std::vector<std::string> kKnown = {"--config",
                                                    "--slot",
                                                    "--name",
                                                    "--address",
                                                    "--user",
                                                    "--password",
                                                    "--type",
                                                    "--number",
                                                    "--stream-port",
                                                    "--http-port",
                                                    "--model",
                                                    "--enabled",
                                                    "--stream-address",
                                                    "--sub-stream-address",
                                                    "--lens",
                                                    "--circle",
                                                    "--circle-size",
                                                    "--image-size",
                                                    "--record",
                                                    "--record-kind",
                                                    "--segment-minutes",
                                                    "--retention-days",
                                                    "--transport",
                                                    "--trust-certificate",

                                                    "--hardware-decoding"};
    if (auto bad = args.unknownOptions(kKnown); !bad.empty()) {
        return fail("config set-camera: unknown option " + bad.front());
    }
    auto slotText = args.value("--slot");
    if (!slotText)
        return fail("config set-camera: --slot N (1.." + std::to_string(kMaxCameras) +
                    ") is required");
    auto slot = parseInteger(*slotText);
    // Checked before the lock is taken and the file is read, since `*slot` serves as an array
    // index further down.
    if (!slot || *slot < 1 || *slot > kMaxCameras) {
        return fail("config set-camera: slot must be from 1 to " + std::to_string(kMaxCameras) +
                    ", not '" + *slotText + "'");
    }
    const fs::path file = configPath(args);
    // Held from reading to saving, so that a change another writer makes meanwhile survives.
    platform::ProfileLock lock(file);
    // An unreadable file has to stop the command here. Loading would quietly give defaults, and
    // saving those would put them in place of the cameras the file holds.
    platform::ProfileFile probe;
    if (platform::ProfileFile::load(file, probe) != platform::kProfileOk) {
        return fail("config set-camera: " + file.string() + ": cannot read it");
    }
    Configuration c;
    c.load(file);
    // A copy, so that fields without an option keep their stored values and a failure part way
    // changes nothing in `c.cameras`.
    Camera e = c.cameras[static_cast<size_t>(*slot)];

    int rc = 0;
    if (auto v = args.value("--name");
        v && !textOption("--name", *v, TextField::kCameraName, e.name, rc))
        return rc;
    if (auto v = args.value("--address");
        v && !textOption("--address", *v, TextField::kAddress, e.address, rc)) {
        return rc;
    }
    if (auto v = args.value("--user");
        v && !textOption("--user", *v, TextField::kUserId, e.userId, rc)) {
        return rc;
    }
    if (auto v = args.value("--password")) {
        // "-" reads the password from standard input so that it stays out of process lists.
        std::string password = *v;
        // Without the clear, input that has already ended could leave the "-" itself as the
        // password; this way it becomes empty. getline drops the line feed but not a carriage
        // return before it, so "abc\r" from a file with CRLF line ends is cut to "abc".
        if (password == "-") {
            if (!std::getline(std::cin, password))
                password.clear();
            if (!password.empty() && password.back() == '\r')
                password.pop_back();
        }
        if (!textOption("--password", password, TextField::kPassword, e.password, rc, true))
            return rc;
    }
    // The first failing option ends the chain with its message printed and `rc` set. A port of 0
    // is refused, while --number may be 0.
    if (!intOption(args, "--type", 0, 2, e.type, rc) ||
        !intOption(args, "--number", 0, INT32_MAX, e.cameraNumber, rc) ||
        !intOption(args, "--stream-port", 1, 65535, e.streamPort, rc) ||
        !intOption(args, "--http-port", 1, 65535, e.httpPort, rc) ||
        !intOption(args, "--enabled", 0, 1, e.enabled, rc)) {
        return rc;
    }
    // Has to run before genericOptions, which reads the model code this sets. The list of known
    // names is put together only for the error message.
    if (auto model = args.value("--model"); model && !ApplyModelName(e, *model)) {
        std::string names;
        for (const auto& m : CameraModels())
            names += (names.empty() ? "" : ", ") + std::string(m.name);
        return fail("config set-camera: unknown model '" + *model + "' (known: " + names + ")");
    }
    // Starts from the stored choice, so the variable holds a valid value when the option is
    // absent.
    int32_t hardwareDecoding = LoadHardwareDecoding(file);
    if (!wordOption(args, "--hardware-decoding", "automatic", "off", hardwareDecoding, rc))
        return rc;
    CameraExtra x = c.extras[static_cast<size_t>(*slot)];
    // imageSizeOption changes `c.path` in place, unlike the others, which work on `e` and `x`. A
    // later failure in the chain still leaves the file alone, because `c` is saved only further
    // down.
    if (!genericOptions(args, e, x, rc) || !circleOptions(args, x, rc) ||
        !imageSizeOption(args, c.path, rc) || !recordOptions(args, x.recording, rc) ||
        !connectionOptions(args, x, rc))
        return rc;
    // Set whatever the options were, so even --slot alone turns an undefined entry into a defined
    // one.
    e.defined = 1;
    c.cameras[static_cast<size_t>(*slot)] = e;
    c.extras[static_cast<size_t>(*slot)] = x;
    // The path settings are saved along with the cameras because --image-size belongs to them.
    int saved = c.saveCameraListAndPath(file);
    // Only when asked, so a file without the setting gains no section.
    if (saved == 0 && args.value("--hardware-decoding"))
        saved = SaveHardwareDecoding(file, hardwareDecoding);
    // Covers both writes. When the second one fails, the camera entry is already in the file
    // although the command reports an error.
    if (saved != 0)
        return fail("config set-camera: " + file.string() + ": " + describe(saved));
    return 0;
}

// Parses the arguments once with the shared table, then lets the one positional word choose the
// subcommand, which checks its own options. The exit code is 0 or whatever fail returned.
int run(int argc, char** argv) {
    Args args(argc, argv, kOptions);
    if (!args.error().empty())
        return fail("config: " + args.error());
    // A stray word is caught here: an unquoted --name Front Door leaves Door as a second
    // positional argument beside set-camera.
    if (args.positional().size() != 1) {
        return fail("config: expected one of init, show, set-camera");
    }
    const std::string& sub = args.positional().front();
    if (sub == "init")
        return runInit(args);
    if (sub == "show")
        return runShow(args);
    if (sub == "set-camera")
        return runSetCamera(args);
    if (sub == "add-onvif")
        return runAddOnvif(args);
    return fail("config: unknown subcommand '" + sub + "' (expected init, show, set-camera)");
}

// Exists for its constructor, which adds the command to the registry during static initialization.
// The usage text spans two lines because add-onvif takes a different set of options.
const CommandRegistrar registrar(
    {
        "config",
        "config init|show|set-camera [--config FILE] [--force] [--show-passwords] "
        "[--slot N --name --address --user --password VALUE|- --type 0..2 --number "
        "--stream-port --http-port --model NAME --enabled 0|1 --stream-address TEXT "
        "--sub-stream-address TEXT --lens N "
        "--circle CX,CY,R|none --circle-size WxH --image-size input|view|WxH "
        "--record off|always --record-kind stream|dewarped --segment-minutes N "
        "--retention-days N --hardware-decoding automatic|off]\n"
        "  halvue-cli config add-onvif --config FILE --slot N --xaddr URL [--user U --password "
        "P|-] "
        "[--profile TOKEN] [--name NAME]",
        run,
    },
    {"create (init), print as JSON (show) or edit one camera entry of (set-camera) the "
     "configuration "
     "file",
     kOptions});

}  // namespace
}  // namespace halvue::cli
