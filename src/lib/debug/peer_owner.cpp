#include "debug/peer_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "debug/socket_address.h"
#include "stores/file_descriptor.h"
#include "stores/readable_file.h"

namespace quenfel {
namespace {

struct TcpEntry {
    std::string local;   // "0100007F:3806": address and port in hex
    std::string remote;
    unsigned long uid = 0;
    unsigned long inode = 0;
};

// A line of the listing: "sl local remote st tx:rx tr:when retrnsmt uid
// timeout inode ...".
std::optional<TcpEntry> parse_entry(const std::string& line) {
    std::istringstream fields(line);
    std::string slot, state, queues, timer, retransmits, timeout;
    TcpEntry entry;
    if (!(fields >> slot >> entry.local >> entry.remote >> state >> queues >> timer >> retransmits >> entry.uid >>
          timeout >> entry.inode)) {
        return std::nullopt;
    }
    if (slot.empty() || slot.back() != ':') return std::nullopt;  // the heading
    return entry;
}

// What the socket diagnostics said of the peer's socket.
enum class Diagnosis { Found, NotFound, Unavailable };

struct DiagnosisResult {
    Diagnosis outcome = Diagnosis::Unavailable;
    uid_t uid = 0;
};

// Asks the kernel for the one socket whose own address is the peer's and
// whose remote address is ours: the peer's end of this connection. The
// answer is exact; the listing in /proc is read a page at a time and can
// skip a line while sockets come and go.
DiagnosisResult diagnose_peer(const sockaddr_in& ours, const sockaddr_in& peer) {
    const FileDescriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0) return {};
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = peer.sin_port;
    request.body.id.idiag_dport = ours.sin_port;
    std::memcpy(request.body.id.idiag_src, &peer.sin_addr, sizeof peer.sin_addr);
    std::memcpy(request.body.id.idiag_dst, &ours.sin_addr, sizeof ours.sin_addr);
    request.body.id.idiag_if = 0;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    DiagnosisResult result;
    if (::sendto(netlink.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof request)) {
        alignas(nlmsghdr) char answer[8192];
        ssize_t got;
        do {
            got = ::recv(netlink.get(), answer, sizeof answer, 0);
        } while (got < 0 && errno == EINTR);
        const auto* message = reinterpret_cast<const nlmsghdr*>(answer);
        if (got > 0 && NLMSG_OK(message, static_cast<unsigned>(got))) {
            if (message->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                message->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
                // A peer already closed belongs to no process any more.
                result = socket->idiag_inode == 0 ? DiagnosisResult{Diagnosis::NotFound}
                                                  : DiagnosisResult{Diagnosis::Found, socket->idiag_uid};
            } else if (message->nlmsg_type == NLMSG_ERROR &&
                       message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
                // No such socket is an answer; anything else means the
                // interface cannot say.
                if (error == ENOENT) result.outcome = Diagnosis::NotFound;
            }
        }
    }
    return result;
}

std::optional<uid_t> owner_from_listing(int connected_socket) {
    struct stat socket_status {};
    if (::fstat(connected_socket, &socket_status) != 0 || socket_status.st_ino == 0) return std::nullopt;
    Result<std::string> listing = read_whole_file("/proc/net/tcp");
    if (!listing) return std::nullopt;
    return peer_owner_in_listing(listing.value(), socket_status.st_ino);
}

}  // namespace

std::optional<uid_t> peer_owner_in_listing(std::string_view listing, ino_t own_inode) {
    std::vector<TcpEntry> entries;
    std::istringstream lines{std::string(listing)};
    for (std::string line; std::getline(lines, line);) {
        if (auto entry = parse_entry(line)) entries.push_back(std::move(*entry));
    }
    const TcpEntry* own = nullptr;
    for (const TcpEntry& entry : entries) {
        if (entry.inode == own_inode) own = &entry;
    }
    if (!own) return std::nullopt;
    for (const TcpEntry& entry : entries) {
        if (entry.local == own->remote && entry.remote == own->local) {
            if (entry.inode == 0) return std::nullopt;
            return static_cast<uid_t>(entry.uid);
        }
    }
    return std::nullopt;
}

std::optional<uid_t> loopback_peer_owner(int connected_socket) {
    const std::optional<sockaddr_in> ours = ipv4_address_of(connected_socket, SocketEnd::own);
    const std::optional<sockaddr_in> peer = ipv4_address_of(connected_socket, SocketEnd::peer);
    if (!ours || !peer) return std::nullopt;
    const DiagnosisResult diagnosis = diagnose_peer(*ours, *peer);
    if (diagnosis.outcome == Diagnosis::Found) return diagnosis.uid;
    if (diagnosis.outcome == Diagnosis::NotFound) return std::nullopt;
    return owner_from_listing(connected_socket);
}

}  // namespace quenfel
