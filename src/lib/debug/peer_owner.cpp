#include "debug/peer_owner.h"

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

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
    struct stat socket_status {};
    if (::fstat(connected_socket, &socket_status) != 0 || socket_status.st_ino == 0) return std::nullopt;
    Result<std::string> listing = read_whole_file("/proc/net/tcp");
    if (!listing) return std::nullopt;
    return peer_owner_in_listing(listing.value(), socket_status.st_ino);
}

}  // namespace quenfel
