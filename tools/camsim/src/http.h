// The server side of one HTTP/1.0 exchange: reading a request head and writing replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvue::camsim {

// One parsed request. Plain value; not shared between threads.
struct Request {
    std::string method;
    std::string target;                                      // as sent: path and query
    std::string path;                                        // target up to '?'
    std::vector<std::pair<std::string, std::string>> query;  // in order; a bare key has ""
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // of a POST; empty otherwise

    // First query value for `key` (case-sensitive), nullopt when absent.
    std::optional<std::string> param(std::string_view key) const;
    bool hasParam(std::string_view key) const { return param(key).has_value(); }
    // First header value, name compared ignoring case.
    std::optional<std::string> header(std::string_view name) const;
};

// Parses a request head (everything before the blank line). nullopt when it is not a request.
std::optional<Request> parseRequest(std::string_view head);

// Reads a request head from `fd` (at most 8 KiB, giving up after the socket's receive
// time-out). nullopt when the peer closed, timed out or sent something too long. Bytes that
// arrived after the head go to `rest` when given.
std::optional<std::string> readRequestHead(int fd, std::string* rest = nullptr);

// Reads the rest of a body of `length` bytes, `already` of which arrived with the head.
// nullopt when the peer closed or timed out first.
std::optional<std::string> readBody(int fd, std::string already, size_t length);

// Writes all of `data`; false when the peer is gone or the send timed out.
bool sendAll(int fd, const void* data, size_t length);
inline bool sendAll(int fd, std::string_view text) {
    return sendAll(fd, text.data(), text.size());
}

// "HTTP/1.0 <status> <reason>\r\n".
std::string statusLine(int status);
// A complete small reply with a text body.
std::string simpleReply(int status, std::string_view body, std::string_view extraHeaders = {});

// Text safe for a log line: control characters, quotes and bytes above 0x7e become \xNN.
std::string printable(std::string_view text);

// Case-insensitive ASCII comparison.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace halvue::camsim
