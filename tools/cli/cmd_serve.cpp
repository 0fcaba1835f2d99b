// halvue-cli serve: publishes dewarped views of cameras, and their own streams, over RTSP for
// other programs to take as ordinary network cameras.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "cli_support.h"
#include "halvue/config.h"
#include "halvue/platform.h"
#include "halvue/stream.h"
#include "serve_server.h"

namespace halvue::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// --no-auth has a null value name because it is a plain flag. Of the defaults quoted in these
// texts, run itself sets only the picture size; the others are whatever ServeOptions starts with,
// so a change there needs a change here.
constexpr OptionInfo kOptions[] = {
    kConfigOption,
    {"--port", "PORT", "the RTSP port (default 8554; 0 picks a free one)"},
    {"--bind", "ADDRESS", "the address to listen on (default 127.0.0.1)"},
    {"--camera", "N", "a camera entry to publish, 1 to 32; repeat for more (default: all enabled)"},
    {"--user", "U", "the login clients must give (RTSP Digest)"},
    {"--password", "P", "its password, or - to read it from standard input"},
    {"--no-auth", nullptr, "serve an address other than loopback without a login"},
    {"--bitrate", "KBPS", "the H.264 bit rate of each view (default 4000)"},
    {"--size", "WxH", "the picture size of presets and of views without size= (default 1920x1080)"},
    {"--status-seconds", "S", "seconds between status lines (default 60)"},
};

// Checks the arguments first, then loads the configuration and picks the cameras, and only then
// starts the server, so a mistake in the command line never opens a port.
int run(int argc, char** argv) {
    Args args(argc, argv, kOptions);
    if (!args.error().empty())
        return fail("serve: " + args.error());
    if (auto bad = args.unknownOptions(kOptions); !bad.empty())
        return fail("serve: unknown option " + bad.front());
    if (!args.positional().empty())
        return fail("serve: unexpected argument '" + args.positional().front() + "'");

    ServeOptions options;
    options.presetWidth = 1920;
    options.presetHeight = 1080;
    if (auto text = args.value("--port")) {
        const auto port = parseInteger(*text);
        // 0 is let through on purpose: the port in use is then read back from the server once it
        // has started.
        if (!port || *port < 0 || *port > 65535)
            return fail("serve: --port must be 0 to 65535");
        options.port = static_cast<int>(*port);
    }
    if (auto text = args.value("--bind"))
        options.bind = *text;
    if (auto text = args.value("--bitrate")) {
        const auto kbps = parseInteger(*text);
        if (!kbps || *kbps < 100 || *kbps > 100000)
            return fail("serve: --bitrate must be 100 to 100000 (kbit/s)");
        options.bitrateKbps = static_cast<int>(*kbps);
    }
    if (auto text = args.value("--size")) {
        unsigned w = 0, h = 0;
        char tail = 0;
        // The extra %c catches anything after the height: "1280x720" converts two items and
        // passes, "1280x720p" converts three and "1280" only one. A minus sign wraps to a huge
        // unsigned number, which the upper limit refuses.
        if (std::sscanf(text->c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w < 16 || h < 16 ||
            w > 4096 || h > 4096)
            return fail("serve: --size takes WxH, 16 to 4096 each");
        // Clearing the lowest bit makes each side even, as 4:2:0 video needs: 1279 becomes 1278.
        // The lower limit of 16 is even itself, so the result cannot fall below it.
        options.presetWidth = static_cast<int>(w & ~1u);
        options.presetHeight = static_cast<int>(h & ~1u);
    }
    if (auto text = args.value("--status-seconds")) {
        const auto seconds = parseInteger(*text);
        if (!seconds || *seconds < 1 || *seconds > 86400)
            return fail("serve: --status-seconds must be 1 to 86400");
        options.statusSeconds = static_cast<int>(*seconds);
    }
    const bool noAuth = args.has("--no-auth");
    // True when just one of the two was given. This is also what allows the password to be
    // dereferenced below without a test of its own.
    if (args.value("--user").has_value() != args.value("--password").has_value())
        return fail("serve: --user and --password go together");
    if (auto user = args.value("--user")) {
        if (noAuth)
            return fail("serve: --no-auth and --user exclude each other");
        // An empty name must be refused because the code below takes an empty options.user to mean
        // that there is no login.
        if (user->empty())
            return fail("serve: --user must not be empty");
        options.user = *user;
        options.password = *args.value("--password");
        // A password of "-" is replaced by one line from standard input, without its line end,
        // which keeps the real one out of the process list. The read fails only if the input ends
        // before giving anything.
        if (options.password == "-" && !std::getline(std::cin, options.password))
            return fail("serve: no password on standard input");
    }
    // Anything beyond the loopback default is reachable by others: a login, or an explicit
    // choice not to have one.
    if (!IsDefaultLoopback(options.bind) && options.user.empty() && !noAuth)
        return fail("serve: --bind " + options.bind +
                    " needs --user and --password (or --no-auth to serve without a login)");

    // --camera may be repeated: the parser keeps one value, so they are read here.
    std::vector<int> chosen;
    // Stopping at i + 1 < argc guarantees that argv[i + 1] is a real argument.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) != "--camera")
            continue;
        const auto n = parseInteger(argv[i + 1]);
        if (!n || *n < 1 || *n > kMaxCameras)
            return fail("serve: --camera N must be 1 to " + std::to_string(kMaxCameras));
        chosen.push_back(static_cast<int>(*n));
    }

    const fs::path file =
        args.value("--config") ? fs::path(*args.value("--config")) : platform::ConfigFilePath();
    std::error_code ec;
    // Unlike the recordings command, this one needs the file even at the default path, since
    // without camera entries there is nothing to serve.
    if (!fs::is_regular_file(file, ec))
        return fail("serve: " + file.string() + ": no such configuration file");
    Configuration config;
    config.load(file);

    std::vector<ServedCamera> cameras;
    std::map<int, std::vector<PresetView>> presets;
    // Returns an empty string once the camera is added, or the reason why it cannot be. The slot
    // is used directly as an index, so camera 1 is element 1; callers must pass 1 to kMaxCameras.
    auto add = [&](int slot) -> std::string {
        const Camera& entry = config.cameras[static_cast<size_t>(slot)];
        if (entry.defined != 1)
            return "camera " + std::to_string(slot) + " is not defined in " + file.string();
        if (entry.type == kCameraTypeNvrA)
            return "camera " + std::to_string(slot) +
                   " is an NVR-A entry, which has no live source";
        ServedCamera camera;
        camera.slot = slot;
        camera.entry = entry;
        // extras runs parallel to cameras: the same index belongs to the same camera.
        camera.extra = config.extras[static_cast<size_t>(slot)];
        camera.path = config.path;
        cameras.push_back(camera);
        presets[slot] = PresetsForCamera(config, slot);
        return {};
    };
    // Without --camera, entries that are disabled, undefined or of the NVR-A type are passed over
    // silently. The condition already covers both errors add can return, so its result is not
    // needed there.
    if (chosen.empty()) {
        for (int slot = 1; slot <= kMaxCameras; ++slot) {
            const Camera& entry = config.cameras[static_cast<size_t>(slot)];
            if (entry.defined == 1 && entry.enabled == 1 && entry.type != kCameraTypeNvrA)
                add(slot);
        }
        if (cameras.empty())
            return fail("serve: no enabled camera in " + file.string());
    } else {
        // A camera asked for by number is served even if its entry is disabled, but the first one
        // that add refuses ends the command.
        for (int slot : chosen)
            if (std::string error = add(slot); !error.empty())
                return fail("serve: " + error);
    }

    InitStreamLibrary();
    // The block below destroys the server before the wait for the stream workers begins.
    int status = 0;
    {
        ServeServer server(options, cameras, presets);
        if (std::string error = server.start(); !error.empty())
            return fail("serve: " + error);
        const std::string host =
            options.bind.find(':') != std::string::npos ? "[" + options.bind + "]" : options.bind;
        // Uses the server's port and not options.port, which may be 0; it must therefore follow
        // start().
        const std::string base = "rtsp://" + host + ":" + std::to_string(server.port());
        std::cerr << "serve: listening on " << base
                  << (options.user.empty() ? " without a login" : " with a Digest login")
                  << std::endl;
        for (const std::string& path : server.paths())
            std::cerr << "serve: " << base << path << std::endl;
        // The capital letters are placeholders for the client to fill in. The slot is not padded,
        // so camera 3 is "/cam3".
        for (const ServedCamera& camera : cameras)
            std::cerr << "serve: " << base << "/cam" << camera.slot
                      << "/view?mode=M&pan=P&tilt=T&zoom=Z&size=WxH" << std::endl;
        server.run();
        // The summary is the only thing run prints on standard output; addresses and messages go
        // to standard error.
        std::cout << server.summary() << std::endl;
    }
    // The summary is already printed by now, so a connection that outlasts the five seconds
    // changes only the exit status, to 1.
    if (!WaitForStreamWorkers(5s)) {
        std::cerr << "serve: a camera connection did not end in time" << std::endl;
        status = 1;
    }
    return status;
}

// The usage line repeats the option names of kOptions by hand, so a new option has to be added in
// both places.
const CommandRegistrar registrar(
    {
        "serve",
        "serve [--config FILE] [--port 8554] [--bind ADDRESS] [--camera N ...] "
        "[--user U --password P|- | --no-auth] [--bitrate KBPS] [--size WxH]",
        run,
    },
    {"publish the cameras' presets, views and own streams over RTSP", kOptions});

}  // namespace
}  // namespace halvue::cli
