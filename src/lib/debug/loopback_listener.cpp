#include "debug/loopback_listener.h"

#include "stores/os_error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quenfel {

namespace {
constexpr int kBacklog = 128;
}

std::variant<LoopbackListener, std::string> open_loopback_listener(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return system_error_text(errno);

    // errno is saved before close, because close could overwrite it.
    auto fail = [fd]() -> std::string {
        const int error_number = errno;
        ::close(fd);
        return system_error_text(error_number);
    };

    // Only address reuse: SO_REUSEPORT would let a second instance share the
    // port silently instead of reporting it taken.
    const int yes = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) return fail();

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail();
    if (::listen(fd, kBacklog) != 0) return fail();

    // Reading the address back means a requested port 0 reports the port the kernel assigned.
    sockaddr_in bound{};
    socklen_t bound_size = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) return fail();

    return LoopbackListener{fd, ntohs(bound.sin_port)};
}

}  // namespace quenfel
