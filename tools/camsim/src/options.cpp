/*
 * Turns the command line into an Options value, or into a help request, an information request or
 * an error text. parseOptions walks the arguments once: flags go to applyFlag, and an option with
 * a value is offered to four handlers in turn until one claims it. The handlers check and store
 * single values in a shared Options, while rules that involve several options wait until the loop
 * is over, so the order of arguments does not matter to them. The help text comes from a separate
 * table that the parser does not consult.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "halvue/build_config.h"

namespace halvue::camsim {
namespace {

// Accepts a decimal number only when the whole text is used and it lies within lo..hi, both
// included. "12x" is refused because parsing stops at the 'x'.
std::optional<long> toInt(const std::string& s, long lo, long hi) {
    // Needed because strtol returns 0 for an empty string and leaves `end` at the terminator,
    // which would pass for a valid 0.
    if (s.empty())
        return std::nullopt;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi)
        return std::nullopt;
    return v;
}

// Fractions and exponents are allowed: "0.5" and "1e3" both pass. The upper limit is a million
// seconds.
std::optional<double> toSeconds(const std::string& s) {
    if (s.empty())
        return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // strtod also reads "inf" and "nan"; the finite test refuses them, as well as a number too
    // large for a double.
    if (*end || !std::isfinite(v) || v < 0 || v > 1e6)
        return std::nullopt;
    return v;
}

// An access name becomes a request path, so only plain path characters are accepted.
bool plainName(const std::string& s) {
    // The empty string passes, since an empty access name is a valid setting.
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '/' ||
                        c == '{' || c == '}';
        if (!ok)
            return false;
    }
    // Two dots in a row are refused anywhere, even inside a name such as "a..b". A leading '/' is
    // refused because streamPath in the ONVIF service puts its own in front.
    return s.find("..") == std::string::npos && (s.empty() || s[0] != '/');
}

// Probe answers are quoted by the camera, so they may not hold quotes or line breaks.
bool plainAnswer(const std::string& s) {
    // Read as unsigned so that bytes of 0x80 and above are caught by the upper bound instead of
    // turning negative. An empty answer passes.
    for (unsigned char c : s)
        if (c < 0x20 || c == '\'' || c == '"' || c > 0x7e)
            return false;
    return true;
}

// Feeds the help text and the manual page only. A new option needs a row here and a branch in
// applyFlag or one of the handlers; a null second field marks an option that takes no value.
constexpr platform::OptionInfo kOptions[] = {
    {"--port", "P", "the loopback port to listen on; 0 picks a free one, printed at start"},
    {"--user", "U", "the user the login asks for"},
    {"--password", "W", "the password the login asks for"},
    {"--password-file", "F", "read the password from the first line of F"},
    {"--auth", "none|basic|digest", "the login the cameras and recorders ask for (default none)"},
    {"--lens", "N", "the lens profile of the simulated fisheye"},
    {"--size", "WxH", "the picture size, even numbers from 16 to 4096 (default 1280x960)"},
    {"--fps", "F", "pictures per second, 1 to 60"},
    {"--cameras", "N", "the number of cameras and recorder channels, 1 to 64"},
    {"--circle", "CX,CY,R",
     "the image circle's centre and radius in pixels (off-centre, or cut by the frame's edges); "
     "default centred, 0.46875 x the shorter side"},
    {"--log", "FILE", "write one line per request to FILE"},
    {"--encoder-codec", "TEXT", "the codec name the encoder probe answers"},
    {"--codectype", "TEXT", "the codec type the camera probe answers"},
    {"--http-access", "NAME", "the Motion-JPEG access name the probe answers (empty: 404)"},
    {"--rtsp-access", "NAME", "the RTSP access name the probe answers; {s} is the stream index"},
    {"--register-empty", nullptr, "NVR-E register_stream answers without a stream"},
    {"--register-crlf", nullptr, "NVR-E register_stream answers with a trailing line break"},
    {"--wsd-port", "P", "answer WS-Discovery probes on 127.0.0.1:P (0: any port)"},
    {"--wsd-multicast", nullptr, "also answer on the WS-Discovery multicast group, where allowed"},
    {"--clock-offset", "SEC", "the ONVIF device's clock runs SEC seconds ahead (negative: behind)"},
    {"--mjpeg-framing", "multipart|no-length|bare", "how Motion-JPEG pictures are framed"},
    {"--close-each", nullptr, "close the connection after each picture"},
    {"--end-after", "SEC", "end every stream after SEC seconds"},
    {"--stall-after", "SEC", "stop sending, but keep the connection, after SEC seconds"},
    {"--garbage-every", "N", "send garbage between pictures every N pictures"},
    {"--garbage-lead", "N", "send N pieces of garbage before the first picture"},
    {"--switch-codec-after", "N", "NVR-A: switch to Motion-JPEG after N frames"},
    {"--fail", "PREFIX[=STATUS]",
     "answer requests under PREFIX with STATUS (default 500); repeatable"},
    {"--silent", "PREFIX", "accept requests under PREFIX and never answer; repeatable"},
    {"--drip", "PREFIX", "answer requests under PREFIX one byte a second; repeatable"},
    {"--empty-200", "PREFIX",
     "answer requests under PREFIX with 200 and an empty body; repeatable"},
    {"--declare-size", "WxH", "Motion-JPEG frame headers (camera and NVR-A live) claim this size"},
    {"--jpeg-padding", "BYTES",
     "pad every Motion-JPEG image with comment segments to at least BYTES"},
    {"--help", nullptr, "show this help and exit"},
    {"--version", nullptr, "show the version and exit"},
};

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const platform::CommandInfo& commandInfo() {
    static const platform::CommandInfo info{
        "halvue-camsim",
        "--port P [--user U (--password W | --password-file F) --auth none|basic|digest] "
        "[--lens N] [--size WxH] [--fps F] [--cameras N] [--circle CX,CY,R] [--log FILE] [probe "
        "answers] [faults]",
        "simulated fisheye cameras and network video recorders on a loopback port", kOptions};
    return info;
}

std::string usageText() {
    return platform::FormatHelp(commandInfo());
}

namespace {

// One option with a value, as the handlers below see it. `bad` words a refusal of the value.
struct OptionValue {
    // References, not copies: the strings must outlive this object. In parseOptions they last for
    // one pass of the loop.
    const std::string& name;
    const std::string& value;
    // The cast loses nothing as long as the bounds fit an int, which holds for the callers below.
    // Check this when adding a wider range.
    std::optional<int> intIn(long lo, long hi) const {
        const auto v = toInt(value, lo, hi);
        if (!v)
            return std::nullopt;
        return static_cast<int>(*v);
    }
    std::string bad(const char* what) const {
        return "bad value '" + value + "' for " + name + ": " + what;
    }
};

// What the handlers say: the option was not theirs, it was taken, or why it was refused.
struct Outcome {
    // Three states in two fields: not handled, handled with an empty error (stored), and handled
    // with a text (refused). The error counts only when `handled` is true.
    bool handled = false;
    std::string error;
};
const Outcome kNotMine{};
const Outcome kTaken{true, {}};
// `why` must not be empty, or parseOptions would take the refusal for success.
Outcome Refused(std::string why) {
    return {true, std::move(why)};
}

// The login the simulator asks for. `authText` and `passwordGiven` are checked once every
// option is read.
Outcome applyLoginOption(const OptionValue& v, Options& o, std::string& authText,
                         bool& passwordGiven) {
    const std::string& name = v.name;
    const std::string& value = v.value;
    if (name == "--port") {
        const auto n = v.intIn(0, 65535);
        if (!n)
            return Refused(v.bad("expected 0..65535"));
        // 0 is a real choice here, a free port. A negative port can only be the initial value,
        // which parseOptions uses to notice that the option is missing.
        o.port = *n;
    } else if (name == "--user") {
        o.user = value;
    } else if (name == "--password") {
        o.password = value;
        // Remembered apart from the text because an empty password is a valid one; testing the
        // string later could not tell it from a password never given.
        passwordGiven = true;
    } else if (name == "--password-file") {
        std::ifstream in(value);
        if (!in)
            return Refused("cannot read password file '" + value + "'");
        // Reads up to the first line break and drops it. An empty file gives an empty password
        // that still counts as given.
        std::getline(in, o.password);
        // Removes the carriage return left over when the file has Windows line ends; otherwise it
        // would become part of the password.
        if (!o.password.empty() && o.password.back() == '\r')
            o.password.pop_back();
        passwordGiven = true;
    } else if (name == "--auth") {
        // Stored so that the checks at the end can tell an explicit "none" from an option left
        // out, as both give AuthMode::None.
        authText = value;
        if (value == "none")
            o.auth = AuthMode::None;
        else if (value == "basic")
            o.auth = AuthMode::Basic;
        else if (value == "digest")
            o.auth = AuthMode::Digest;
        else
            return Refused(v.bad("expected none, basic or digest"));
    } else {
        return kNotMine;
    }
    return kTaken;
}

// The cameras and their pictures.
Outcome applyPictureOption(const OptionValue& v, Options& o) {
    const std::string& name = v.name;
    const std::string& value = v.value;
    if (name == "--lens") {
        const auto n = v.intIn(-1000, 1000);
        if (!n)
            return Refused(v.bad("expected a lens number"));
        o.lens = *n;
    } else if (name == "--size") {
        const size_t x = value.find('x');
        // Splits at the first 'x', so "1280x960" gives 1280 and 960, while in "1280x960x2" the
        // second half "960x2" fails in toInt. Without an 'x' both halves are empty and the value
        // is refused.
        const auto w = x == std::string::npos ? std::nullopt : toInt(value.substr(0, x), 16, 4096);
        const auto h = x == std::string::npos ? std::nullopt : toInt(value.substr(x + 1), 16, 4096);
        // The two presence tests come first because reading an empty optional is undefined.
        if (!w || !h || *w % 2 || *h % 2)
            return Refused(v.bad("expected WxH, even numbers from 16 to 4096"));
        o.width = static_cast<int>(*w);
        o.height = static_cast<int>(*h);
    } else if (name == "--circle") {
        double c[3] = {};
        // Catches trailing text: "640,480,450" fills three fields, but "640,480,450px" also fills
        // this one, so the count is 4 and the value is refused.
        char tail = 0;
        // The ranges are written as negated comparisons so that a NaN, which sscanf accepts and
        // for which every comparison is false, is refused too. The centre may be negative or
        // outside the picture; only the radius has to be positive.
        if (std::sscanf(value.c_str(), "%lf,%lf,%lf%c", &c[0], &c[1], &c[2], &tail) != 3 ||
            !(c[2] >= 8 && c[2] <= 16384) || !(std::abs(c[0]) <= 16384) ||
            !(std::abs(c[1]) <= 16384))
            return Refused(v.bad("expected CX,CY,R in pixels, radius 8 to 16384"));
        o.circleX = c[0];
        o.circleY = c[1];
        o.circleRadius = c[2];
    } else if (name == "--fps") {
        const auto n = v.intIn(1, 60);
        if (!n)
            return Refused(v.bad("expected 1..60"));
        o.fps = *n;
    } else if (name == "--cameras") {
        const auto n = v.intIn(1, 64);
        if (!n)
            return Refused(v.bad("expected 1..64"));
        o.cameras = *n;
    } else if (name == "--log") {
        // Only the name is stored; the file is not opened while parsing, so a path that cannot be
        // written raises no error here.
        o.logFile = value;
    } else {
        return kNotMine;
    }
    return kTaken;
}

// What the simulated devices answer to the probes, and the discovery port.
Outcome applyAnswerOption(const OptionValue& v, Options& o) {
    const std::string& name = v.name;
    const std::string& value = v.value;
    if (name == "--encoder-codec" || name == "--codectype") {
        // Both options share one check, and the conditional expression below picks the field to
        // assign.
        if (!plainAnswer(value))
            return Refused(v.bad("no quotes or control characters"));
        (name == "--encoder-codec" ? o.encoderCodec : o.codecType) = value;
    } else if (name == "--http-access" || name == "--rtsp-access") {
        if (!plainName(value))
            return Refused(
                v.bad("letters, digits, '.', '_', '-', '/' and {s} only, no leading '/' or '..'"));
        (name == "--http-access" ? o.httpAccess : o.rtspAccess) = value;
    } else if (name == "--mjpeg-framing") {
        if (value == "multipart")
            o.framing = MjpegFraming::Multipart;
        else if (value == "no-length")
            o.framing = MjpegFraming::NoLength;
        else if (value == "bare")
            o.framing = MjpegFraming::Bare;
        else
            return Refused(v.bad("expected multipart, no-length or bare"));
    } else if (name == "--clock-offset") {
        // 366 days are 31622400 seconds either way, which still fits the int that intIn returns.
        const auto n = v.intIn(-366L * 86400, 366L * 86400);
        if (!n)
            return Refused(v.bad("expected seconds within a year"));
        o.clockOffset = *n;
    } else if (name == "--wsd-port") {
        const auto n = v.intIn(0, 65535);
        if (!n)
            return Refused(v.bad("expected 0..65535"));
        // As with --port, 0 asks for any free port and stays distinct from the negative value that
        // means no discovery port was given.
        o.wsdPort = *n;
    } else {
        return kNotMine;
    }
    return kTaken;
}

// The faults a hostile or broken peer shows.
Outcome applyFaultOption(const OptionValue& v, Options& o) {
    const std::string& name = v.name;
    const std::string& value = v.value;
    if (name == "--end-after" || name == "--stall-after") {
        const auto seconds = toSeconds(value);
        if (!seconds)
            return Refused(v.bad("expected seconds"));
        (name == "--end-after" ? o.endAfter : o.stallAfter) = *seconds;
    } else if (name == "--garbage-every" || name == "--garbage-lead" ||
               name == "--switch-codec-after") {
        // One range for three counts, with 0 accepted for each of them.
        const auto n = v.intIn(0, 1000000);
        if (!n)
            return Refused(v.bad("expected a count"));
        (name == "--garbage-every"  ? o.garbageEvery
         : name == "--garbage-lead" ? o.garbageLead
                                    : o.switchCodecAfter) = *n;
    } else if (name == "--silent" || name == "--drip" || name == "--empty-200") {
        // The three faults share the rule for a request path. The emptiness test has to come
        // before the first character is looked at.
        if (value.empty() || value[0] != '/')
            return Refused(v.bad("expected a path starting with '/'"));
        const PeerFault fault = name == "--silent" ? PeerFault::Silent
                                : name == "--drip" ? PeerFault::Drip
                                                   : PeerFault::Empty200;
        // Appended, not replaced, so repeated options add up in command-line order, across all
        // three kinds.
        o.peerFaults.push_back({value, fault});
    } else if (name == "--jpeg-padding") {
        const auto n = v.intIn(0, 64L * 1024 * 1024);
        if (!n)
            return Refused(v.bad("expected 0 to 67108864 bytes"));
        o.jpegPadding = static_cast<int>(*n);
    } else if (name == "--declare-size") {
        // Independent of --size: this is only what the frame headers claim, so odd numbers are
        // fine. The limit of 65535 is the largest value the 16-bit size fields of a JPEG frame
        // header can hold.
        unsigned w = 0, h = 0;
        char tail = 0;
        // `tail` refuses trailing text, as for --circle. A negative number wraps to a huge
        // unsigned one and falls to the upper limit.
        if (std::sscanf(value.c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w < 1 || h < 1 ||
            w > 65535 || h > 65535)
            return Refused(v.bad("expected WxH, 1 to 65535 each"));
        o.declaredWidth = static_cast<int>(w);
        o.declaredHeight = static_cast<int>(h);
    } else if (name == "--fail") {
        FailRule rule;
        // Splits at the last '=' so that a prefix may contain one itself: "/a?x=1=404" means
        // prefix "/a?x=1" with status 404.
        const size_t eq = value.rfind('=');
        std::optional<long> status;
        if (eq != std::string::npos)
            status = toInt(value.substr(eq + 1), 100, 599);
        // Only a number from 100 to 599 after the '=' counts as a status. Otherwise the whole text
        // is the prefix, '=' included, and the rule keeps its default status: "/a?x=abc" is
        // matched as it stands.
        if (status) {
            rule.prefix = value.substr(0, eq);
            rule.status = static_cast<int>(*status);
        } else {
            rule.prefix = value;
        }
        if (rule.prefix.empty() || rule.prefix[0] != '/')
            return Refused(v.bad("expected a path starting with '/'"));
        o.fails.push_back(rule);
    } else {
        return kNotMine;
    }
    return kTaken;
}

// The options without a value; false for any other.
bool applyFlag(const std::string& name, Options& o) {
    // Must be tried before a value is fetched, or a flag would swallow the argument after it.
    if (name == "--close-each")
        o.closeEach = true;
    else if (name == "--register-empty")
        o.registerEmpty = true;
    else if (name == "--register-crlf")
        o.registerCrlf = true;
    else if (name == "--wsd-multicast")
        o.wsdMulticast = true;
    else
        return false;
    return true;
}

}  // namespace

// The result carries one outcome: help, an information request, options, or an error. `options` is
// set only at the very end, after every check has passed, so a caller can rely on it being
// complete.
ParsedOptions parseOptions(int argc, char** argv) {
    ParsedOptions result;
    Options o;
    std::string authText;
    bool passwordGiven = false;
    // Records the message and returns a copy of the result, so a check can fail with a single
    // return statement.
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Ends parsing at once: later arguments are not looked at and the settings gathered so far
        // are dropped. A bad argument before it is still reported first.
        if (name == "--help" || name == "-h") {
            result.help = true;
            return result;
        }
        if (name == "--version" || name == "--man-page") {
            result.info = name;
            return result;
        }
        if (applyFlag(name, o))
            continue;
        if (name.rfind("--", 0) != 0)
            return fail("unexpected argument '" + name + "'");
        if (i + 1 >= argc)
            return fail("option " + name + " needs a value");
        // The next argument is taken whatever it looks like, which is what lets "--clock-offset
        // -300" work.
        const std::string value = argv[++i];
        const OptionValue v{name, value};
        // Each handler knows its own names and leaves the options alone when the name is not among
        // them. Since no name appears in two handlers, their order does not affect the result.
        Outcome outcome = applyLoginOption(v, o, authText, passwordGiven);
        if (!outcome.handled)
            outcome = applyPictureOption(v, o);
        if (!outcome.handled)
            outcome = applyAnswerOption(v, o);
        if (!outcome.handled)
            outcome = applyFaultOption(v, o);
        if (!outcome.handled)
            return fail("unknown option " + name);
        if (!outcome.error.empty())
            return fail(outcome.error);
    }
    // From here on the checks span several options and therefore need the whole command line.
    if (o.port < 0)
        return fail("--port is required");
    if (o.wsdMulticast && o.wsdPort < 0)
        return fail("--wsd-multicast needs --wsd-port");
    // Tests `passwordGiven` and not the text, so a login with an empty password is possible. An
    // empty user is not.
    if (o.auth != AuthMode::None && (o.user.empty() || !passwordGiven))
        return fail("--auth " + authText + " needs --user and --password or --password-file");
    // Refuses credentials that no --auth goes with, but lets an explicit "--auth none" pass. That
    // combination still sets the user, and the ONVIF services ask for a token whenever there is
    // one.
    if (o.auth == AuthMode::None && (!o.user.empty() || passwordGiven) && authText.empty())
        return fail("--user and --password need --auth basic or --auth digest");
    // Basic login joins user and password with a ':', so one inside the user name would move the
    // point where they are split. The rule applies to every login kind.
    if (o.user.find(':') != std::string::npos)
        return fail("bad value for --user: no ':' allowed");
    result.options = o;
    return result;
}

}  // namespace halvue::camsim
