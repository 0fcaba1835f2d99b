// The words for a request result, shared by everything that reports one.
#include <string>

#include "halvue/net/http_client.h"

namespace halvue {

// The named codes are tested first, so the numeric test after the switch sees just the values left
// over.
std::string HttpResultText(int result) {
    switch (result) {
        case HttpClient::kOk:
            return "no error";
        case HttpClient::kResolveFailed:
            return "host not found";
        case HttpClient::kNoAddressAccepted:
        case HttpClient::kAddressRefused:
            return "connection refused";
        case HttpClient::kSendFailed:
            return "the request could not be sent";
        case HttpClient::kReceiveFailed:
            return "no reply";
        case HttpClient::kHeadUnterminated:
        case HttpClient::kHeadTooShort:
        case HttpClient::kNotHttp:
            return "the reply is not HTTP";
        case HttpClient::kNoChallenge:
            return "login asked for without a known scheme";
        // Named here, ahead of the general status text, or it would read "HTTP 401".
        case 401:
            return "login refused";
    }
    // An unnamed 404 gives "HTTP 404"; values below 20, negatives included, get the generic text
    // with the number.
    if (result >= 20)
        return "HTTP " + std::to_string(result);
    return "request failed (" + std::to_string(result) + ")";
}

}  // namespace halvue
