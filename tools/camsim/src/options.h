// Command line of halvue-camsim.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "auth.h"
#include "halvue/platform/options.h"

namespace halvue::camsim {

enum class MjpegFraming {
    Multipart,  // multipart/x-mixed-replace, Content-Length in every part
    NoLength,   // multipart parts without Content-Length
    Bare,       // JPEG images back to back
};

// How a request whose target starts with `prefix` is mistreated.
enum class PeerFault {
    Silent,    // read, never answered; held until the client goes
    Drip,      // a reply head sent a byte a second, never ending
    Empty200,  // 200 with an empty body, then the connection closes
};

struct PeerFaultRule {
    std::string prefix;
    PeerFault fault = PeerFault::Silent;
};

struct FailRule {
    std::string prefix;  // request target prefix
    int status = 500;
};

struct Options {
    int port = -1;
    std::string user;
    std::string password;
    AuthMode auth = AuthMode::None;
    int lens = 2;
    int width = 1280;
    int height = 960;
    int fps = 10;
    int cameras = 4;
    // Image circle placed off-centre or cut by the frame (--circle CX,CY,R); radius 0: the
    // centred default.
    double circleX = 0, circleY = 0, circleRadius = 0;
    std::string logFile;  // empty: standard error

    // Answers of the configuration probes; "{s}" in an access name becomes the stream index.
    std::string encoderCodec = "MJPEG";
    std::string codecType = "mjpeg";
    std::string httpAccess = "video{s}.mjpg";
    std::string rtspAccess = "live{s}";
    bool registerEmpty = false;
    // register_stream answers with the identifier followed by CR LF, as some recorders do.
    bool registerCrlf = false;

    // ONVIF discovery: unicast port on 127.0.0.1 (0 any free port, -1 off), and whether to
    // join the multicast group as well.
    int wsdPort = -1;
    bool wsdMulticast = false;
    // Seconds the ONVIF device's clock runs ahead of the host's (negative: behind); the clock
    // reading and the token check both use it, as a camera with a wrong clock does.
    int clockOffset = 0;

    // Faults.
    MjpegFraming framing = MjpegFraming::Multipart;
    bool closeEach = false;
    double endAfter = 0;       // seconds; 0 = never
    double stallAfter = 0;     // seconds; 0 = never
    int garbageEvery = 0;      // frames; 0 = never
    int garbageLead = 0;       // garbage units before the first frame
    int switchCodecAfter = 0;  // NVR-A frames before switching to Motion-JPEG; 0 = never
    std::vector<FailRule> fails;
    std::vector<PeerFaultRule> peerFaults;
    // Size the Motion-JPEG images declare in their frame header; 0 = their real size.
    int declaredWidth = 0;
    int declaredHeight = 0;
    // Comment segments added to every Motion-JPEG image until it is at least this long, for
    // pictures as large as a high-quality 12 MP camera sends; 0 = none.
    int jpegPadding = 0;
};

struct ParsedOptions {
    std::optional<Options> options;  // nullopt: `error` says why, or help was asked
    std::string error;
    bool help = false;
    std::string info;  // "--version" or "--man-page" when asked for
};

ParsedOptions parseOptions(int argc, char** argv);
// The option table's help text, and the table itself for the manual page.
std::string usageText();
const platform::CommandInfo& commandInfo();

}  // namespace halvue::camsim
