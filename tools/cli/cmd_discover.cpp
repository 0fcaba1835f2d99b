// halvue-cli discover: lists the ONVIF cameras that answer a WS-Discovery probe.
#include <iostream>

#include "cli_support.h"
#include "halvue/onvif.h"

namespace halvue::cli {
namespace {

// Checks the command line in full before anything goes out on the network. An answer with no
// devices is still a success: it prints an empty array and returns 0, and only a failed discovery
// returns 1.
int run(int argc, char** argv) {
    const Args args(argc, argv);
    if (!args.error().empty())
        return fail(args.error());
    if (const auto unknown = args.unknownOptions({"--timeout", "--to"}); !unknown.empty())
        return fail("discover: unknown option " + unknown.front());
    if (!args.positional().empty())
        return fail("discover: unexpected argument '" + args.positional().front() + "'");

    onvif::DiscoveryOptions options;
    // Without --timeout the value already in DiscoveryOptions stands. The option is in seconds and
    // the field in milliseconds, so the largest accepted value, 600, becomes 600000, which fits an
    // int.
    if (const auto t = args.value("--timeout")) {
        const auto seconds = parseNumber(*t);
        if (!seconds || *seconds < 0 || *seconds > 600)
            return fail("discover: --timeout wants seconds from 0 to 600");
        options.timeoutMs = static_cast<int>(*seconds * 1000);
    }
    if (const auto to = args.value("--to")) {
        // An empty address is refused here instead of being passed on as the unicast target.
        if (to->empty())
            return fail("discover: --to wants an address");
        options.unicastTo = *to;
    }
    const onvif::DiscoveryResult result = onvif::Discover(options);
    if (!result.ok) {
        std::cerr << "halvue-cli: discover: " << result.error << "\n";
        return 1;
    }
    Json j;
    j.beginArray();
    for (const auto& d : result.devices) {
        j.beginObject();
        j.key("name").value(d.name);
        j.key("address").value(d.address);
        j.key("xaddrs").beginArray();
        // One device may report several service addresses, so they form an array of their own.
        for (const auto& x : d.xaddrs) j.value(x);
        j.endArray();
        j.endObject();
    }
    j.endArray();
    std::cout << j.str() << "\n";
    return 0;
}

const CommandRegistrar registrar({"discover", "discover [--timeout S] [--to ADDRESS[:PORT]]", run});

}  // namespace
}  // namespace halvue::cli
