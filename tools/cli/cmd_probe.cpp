// halvue-cli probe: runs the connect-time stream selection for one camera entry against the
// real camera and prints the stream kind, path and RTSP address.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "cli_support.h"
#include "halvue/config.h"
#include "halvue/net.h"
#include "halvue/platform/paths.h"

namespace halvue::cli {
namespace {

// Looks up one configured camera, runs the stream selection on it and prints the result as one
// JSON line. runProbe checks the options, the camera number and the configuration file before
// loading, then builds a CameraTarget from the entry and its extras and passes it with an HTTP
// client to SelectStream. Passwords are masked in both the address and the path unless
// --show-passwords is given.
constexpr OptionInfo kOptions[] = {kConfigOption, kCameraOption, kShowPasswordsOption};

int runProbe(int argc, char** argv) {
    const Args args(argc, argv, kOptions);
    if (!args.error().empty())
        return fail("probe: " + args.error());
    if (const auto unknown = args.unknownOptions(kOptions); !unknown.empty())
        return fail("probe: unknown option " + unknown.front());
    if (!args.positional().empty())
        return fail("probe: unexpected argument '" + args.positional().front() + "'");
    // Like the other commands, the user's own configuration unless another is named.
    const std::optional<std::string> file =
        args.value("--config").value_or(platform::ConfigFilePath().string());
    const auto cameraText = args.value("--camera");
    if (!cameraText)
        return fail("probe: --camera N is required");
    const auto camera = parseInteger(*cameraText);
    // This range also guards the array accesses below. The number is used there as it is, without
    // subtracting 1, so camera 3 is cameras[3].
    if (!camera || *camera < 1 || *camera > kMaxCameras)
        return fail("probe: --camera must be a camera number from 1 to " +
                    std::to_string(kMaxCameras));
    std::error_code ec;
    // The error code overload keeps a path that cannot be examined from throwing; it is reported
    // as not found.
    if (!std::filesystem::is_regular_file(*file, ec))
        return fail("probe: configuration file '" + *file + "' not found");

    Configuration config;
    config.load(*file);
    const Camera& entry = config.cameras[static_cast<size_t>(*camera)];
    // A number within range may still belong to an empty entry, which must not reach the stream
    // selection.
    if (entry.defined != 1)
        return fail("probe: camera " + std::to_string(*camera) + " is not defined");

    const CameraTarget target =
        CameraTarget::FromCamera(entry, config.extras[static_cast<size_t>(*camera)]);
    HttpClient http;
    const StreamChoice choice = SelectStream(target, http);
    std::string address;
    // Only an RTSP stream has an address to build. For other kinds it stays empty, but the JSON
    // keeps the key.
    if (choice.kind == StreamKind::kRtsp) {
        address = BuildRtspAddress(target, choice.path);
        if (!args.has("--show-passwords"))
            address = MaskRtspPassword(address);
    }
    // The path may itself be an RTSP address with credentials.
    std::string path = choice.path;
    // Masked on its own and for every kind, since masking the address does not touch this string.
    if (!args.has("--show-passwords"))
        path = MaskRtspPassword(path);

    Json json;
    json.beginObject();
    json.key("kind").value(StreamKindName(choice.kind));
    json.key("path").value(path);
    json.key("address").value(address);
    json.endObject();
    std::cout << json.str() << "\n";
    return 0;
}

const CommandRegistrar registrar(
    {"probe", "probe --camera N [--config FILE] [--show-passwords]", runProbe},
    {"choose a camera's stream as connecting does and print its kind, path and "
     "RTSP address as JSON",
     kOptions});

}  // namespace
}  // namespace halvue::cli
