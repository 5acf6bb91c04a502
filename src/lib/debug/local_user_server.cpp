/*
 * Serves cpp-httplib requests only on connections whose peer socket belongs to this process's
 * effective uid. process_and_close_socket looks up the peer's owner through loopback_peer_owner,
 * then hands the socket to the library's request processing wrapped in ConnectionStream, whose
 * reads and writes first poll for readiness within the server's configured timeouts. Between
 * requests the loop polls in 20 ms slices and checks svr_sock_, so stop(), which takes the
 * listening socket away, ends a kept-alive connection within about one slice. listen_on gives the
 * library a socket that was bound and set listening elsewhere.
 */
#include "debug/local_user_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "debug/peer_owner.h"
#include "debug/socket_address.h"

namespace quenfel {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Turns the library's seconds-and-microseconds timeout pair into milliseconds; for example 5 s and
// 250000 µs give 5250 ms, and any part below a millisecond is dropped.
milliseconds duration_of(time_t sec, time_t usec) { return milliseconds(sec * 1000 + usec / 1000); }

// True when `events` arrive on the socket within `timeout`.
bool wait_for(int sock, short events, milliseconds timeout) {
    pollfd entry{sock, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Hang-up and error count as ready too, so the following recv or send meets the end of
        // stream or the error at once instead of waiting out the timeout.
        return ready > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

// Leaves ip and port as they were when the socket has no IPv4 address, for example once the peer
// is gone.
void address_of(int sock, SocketEnd end, std::string& ip, int& port) {
    const std::optional<sockaddr_in> address = ipv4_address_of(sock, end);
    if (!address) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(address->sin_port);
}

// A connected socket as the library's request reader and response writer
// see it, with the server's read and write time limits.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int sock, milliseconds read_timeout, milliseconds write_timeout)
        : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

    bool is_readable() const override { return wait_for(sock_, POLLIN, read_timeout_); }
    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_timeout_); }
    ssize_t read(char* data, size_t size) override {
        // A read that finds no data within the read timeout fails with -1 and never calls recv.
        if (!is_readable()) return -1;
        for (;;) {
            const ssize_t got = ::recv(sock_, data, size, 0);
            if (got < 0 && errno == EINTR) continue;
            return got;
        }
    }
    ssize_t write(const char* data, size_t size) override {
        if (!is_writable()) return -1;
        for (;;) {
            // A client gone meanwhile must not end the process with SIGPIPE.
            const ssize_t sent = ::send(sock_, data, size, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            return sent;
        }
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, SocketEnd::peer, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, SocketEnd::own, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    int sock_;
    milliseconds read_timeout_;
    milliseconds write_timeout_;
};

}  // namespace

bool LocalUserServer::listen_on(int fd) {
    svr_sock_ = fd;
    return listen_after_bind();
}

// Returns whether the last request handled was answered, so it is false when the owner check fails
// or no request arrives.
bool LocalUserServer::process_and_close_socket(socket_t sock) {
    bool answered = false;
    // When the owner cannot be found, the empty optional never equals the uid, so that connection
    // is closed unanswered just like another user's.
    if (loopback_peer_owner(sock) == ::geteuid()) {
        ConnectionStream stream(sock, duration_of(read_timeout_sec_, read_timeout_usec_),
                                duration_of(write_timeout_sec_, write_timeout_usec_));
        // Only the whole seconds of the keep-alive timeout are used here.
        const milliseconds keep_alive = duration_of(keep_alive_timeout_sec_, 0);
        // The wait for a next request is cut into slices, so that stop()
        // (which takes the listening socket away) is seen soon.
        auto next_request_arrives = [&] {
            const auto deadline = steady_clock::now() + keep_alive;
            // stop() sets svr_sock_ to INVALID_SOCKET, which ends this wait with false.
            while (svr_sock_ != INVALID_SOCKET) {
                if (wait_for(sock, POLLIN, milliseconds(20))) return true;
                if (steady_clock::now() >= deadline) return false;
            }
            return false;
        };
        // Serves at most keep_alive_max_count_ requests per connection, and a count of zero serves
        // none. The last one is processed with the close flag set, so its response ends the
        // connection.
        for (std::size_t left = keep_alive_max_count_; left > 0 && next_request_arrives(); --left) {
            bool connection_closed = false;
            answered = process_request(stream, left == 1, connection_closed, nullptr);
            // A request that fails, or an exchange that closed the connection, ends the loop.
            if (!answered || connection_closed) break;
        }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return answered;
}

}  // namespace quenfel
