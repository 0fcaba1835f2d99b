// halvue-cli config add-onvif: asks an ONVIF camera for its profiles and the stream address of
// one, and stores it in a slot as a generic entry.
#include <filesystem>
#include <iostream>

#include "cmd_config_onvif.h"
#include "halvue/config.h"
#include "halvue/onvif.h"
#include "halvue/platform/paths.h"
#include "halvue/platform/profile.h"
#include "halvue/platform/text.h"

namespace halvue::cli {

// Turns the command-line options into one stored camera entry in a fixed order: check the options,
// make sure the configuration file can be read, ask the camera, fill the slot in memory, save,
// then print a JSON summary. A refusal before the save leaves the file untouched, since the slot
// is changed only in the loaded Configuration until then. The camera's answer travels in a
// CameraStream, which supplies the address, the sub stream and the profile list.
int runAddOnvif(const Args& args) {
    static const std::vector<std::string> kKnown = {"--config",   "--slot",    "--xaddr", "--user",
                                                    "--password", "--profile", "--name"};
    if (auto bad = args.unknownOptions(kKnown); !bad.empty())
        return fail("config add-onvif: unknown option " + bad.front());
    const auto slotText = args.value("--slot");
    const auto xaddr = args.value("--xaddr");
    if (!slotText || !xaddr)
        return fail("config add-onvif: --slot N (1.." + std::to_string(kMaxCameras) +
                    ") and --xaddr URL are required");
    const auto slot = parseInteger(*slotText);
    // The range test comes before the cast to size_t below, where -1 would become a huge index.
    // The slot number is the index itself, with no minus one: slot 3 fills cameras[3] and
    // extras[3].
    if (!slot || *slot < 1 || *slot > kMaxCameras)
        return fail("config add-onvif: slot must be from 1 to " + std::to_string(kMaxCameras) +
                    ", not '" + *slotText + "'");
    onvif::HttpAddress where;
    if (!onvif::ParseHttpAddress(*xaddr, where))
        return fail(
            "config add-onvif: --xaddr wants the device service address, http://HOST[:PORT]/PATH");
    if (const auto name = args.value("--name"); name && platform::HasControlCharacter(*name))
        return fail(
            "config add-onvif: --name must not hold line breaks, tabs or other control characters");
    const std::string user = args.value("--user").value_or("");
    if (platform::HasControlCharacter(user))
        return fail(
            "config add-onvif: --user must not hold line breaks, tabs or other control characters");
    std::string password = args.value("--password").value_or("");
    if (password == "-") {
        // Read from standard input so that it stays out of process lists.
        if (!std::getline(std::cin, password))
            password.clear();
        // getline drops only the line feed, so input with CR LF line ends would otherwise leave a
        // stray character at the end of the password.
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
    }

    // Before the camera is asked: a login the entry cannot keep is not tried either.
    if (const std::string refusal = onvif::LoginRefusal(user, password); !refusal.empty())
        return fail("config add-onvif: " + refusal);

    const std::filesystem::path file = args.value("--config")
                                           ? std::filesystem::path(*args.value("--config"))
                                           : platform::ConfigFilePath();
    platform::ProfileFile probe;
    // Probed before the network call so that a bad path is reported without waiting for the
    // camera. The later c.load does not report a read failure; this check does.
    if (platform::ProfileFile::load(file, probe) != platform::kProfileOk)
        return fail("config add-onvif: " + file.string() + ": cannot read it");

    onvif::Client client(*xaddr, user, password);
    onvif::CameraStream stream;
    std::string error;
    // Without --profile an empty string is passed, and the token actually used comes back in
    // stream.profileToken.
    if (!onvif::ReadCameraStream(client, args.value("--profile").value_or(""), stream, error)) {
        std::cerr << "halvue-cli: config add-onvif: " << *xaddr << ": " << error << "\n";
        return 1;
    }
    Configuration c;
    c.load(file);
    const auto index = static_cast<size_t>(*slot);
    // An explicit --name wins over the name the camera gave, even when it is empty, because
    // value_or looks only at whether the option was there.
    const std::string name = args.value("--name").value_or(stream.name);
    if (!onvif::MakeGenericEntry(name, stream.uri, user, password, c.cameras[index],
                                 c.extras[index], error))
        return fail("config add-onvif: " + error);
    onvif::ApplySubStream(stream, c.extras[index]);
    if (const int saved = c.saveCameraListAndPath(file); saved != 0)
        return fail("config add-onvif: " + file.string() + ": cannot write it");

    Json j;
    j.beginObject();
    j.key("slot").value(static_cast<long long>(*slot));
    j.key("name").value(c.cameras[index].name);
    j.key("model").value(c.cameras[index].modelCode == kModelGenericRtsp ? "Generic RTSP"
                                                                         : "Generic HTTP");
    j.key("profile").value(stream.profileToken);
    j.key("streamAddress").value(stream.uri);
    // Read back from the stored entry, not from the camera's answer: the sub profile token is
    // printed only if a sub stream was really kept in the slot.
    const SubStream& sub = c.extras[index].subStream;
    j.key("subProfile").value(sub.empty() ? std::string() : stream.subProfileToken);
    j.key("subStreamAddress").value(sub.address);
    j.key("profiles").beginArray();
    for (const auto& p : stream.profiles) {
        j.beginObject();
        j.key("token").value(p.token);
        j.key("name").value(p.name);
        j.key("encoding").value(p.encoding);
        j.key("width").value(p.width);
        j.key("height").value(p.height);
        j.endObject();
    }
    j.endArray();
    j.endObject();
    std::cout << j.str() << "\n";
    return 0;
}

}  // namespace halvue::cli
