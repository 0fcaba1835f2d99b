// Feeds arbitrary bytes as a server's reply to the head parser and the framing readers.
// The first byte picks the entry point and the caller's capacity; the rest arrives on a socket.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "halvue/net/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 60000)
        return 0;
    const int mode = data[0] % 6;
    const int capacity = 1 + (data[0] >> 3) * 37;  // small, so lying lengths meet the limit
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    int sendBuffer = 1 << 20;
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    if (::write(sv[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
        ::close(sv[0]);
        ::close(sv[1]);
        return 0;
    }
    ::shutdown(sv[1], SHUT_WR);

    auto client = std::make_unique<halvue::HttpClient>();
    client->socket = sv[0];
    // An exact-size heap block lets the address sanitizer see any write past the capacity.
    std::unique_ptr<char[]> out(new char[static_cast<size_t>(capacity)]);
    bool reading = true;
    if (mode == 0 || mode == 5) {
        client->userGiven = client->passwordGiven = mode == 5;
        reading = client->ReceiveReply() == 0;
    } else {
        client->connected = 1;
        if (mode == 2)
            std::strcpy(client->boundary, "--b");
    }
    for (int i = 0; reading && i < 100000; ++i) {
        int r = 0;
        switch (mode) {
            case 0:
            case 5:
                r = client->ReadMultipartPart(out.get(), capacity);
                break;
            case 1:
                r = client->ReadJpegImage(out.get(), capacity);
                break;
            case 2:
                r = client->ReadMultipartPart(out.get(), capacity);
                break;
            case 3:
                r = client->ReadNvrFrame(out.get(), capacity);
                break;
            case 4:
                r = client->Read(out.get(), capacity);
                break;
        }
        if (r > capacity)
            __builtin_trap();
        if (r < 0 || (r == 0 && !client->connected))
            break;
    }
    client->Close();
    ::close(sv[1]);
    return 0;
}
