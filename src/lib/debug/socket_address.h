// The IPv4 addresses of a connected socket: its own end and its peer's.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>

namespace quenfel {

enum class SocketEnd { own, peer };

inline std::optional<sockaddr_in> ipv4_address_of(int sock, SocketEnd end) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    const int got = end == SocketEnd::peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &size)
                                           : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size);
    if (got != 0 || address.sin_family != AF_INET) return std::nullopt;
    return address;
}

}  // namespace quenfel
