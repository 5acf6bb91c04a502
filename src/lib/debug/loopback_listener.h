// The debug bridge's listening socket, made by hand so that its options
// (address reuse only, backlog 128) and the exact system error of a failed
// bind are under our control rather than the HTTP library's.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace quenfel {

struct LoopbackListener {
    int fd = -1;
    std::uint16_t port = 0;  // as read back from the bound socket
};

// Opens a TCP socket on 127.0.0.1:port (0 picks a free port), with
// SO_REUSEADDR and a backlog of 128. On failure the socket is closed and the
// answer is the system's error text followed by " (os error N)".
std::variant<LoopbackListener, std::string> open_loopback_listener(std::uint16_t port);

}  // namespace quenfel
