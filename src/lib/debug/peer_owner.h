// Which local user holds the other end of a loopback TCP connection. The
// kernel's socket diagnostics answer for one socket, named by its addresses,
// with its owner's uid and inode. Where that interface is missing, the
// listing in /proc/net/tcp serves: our end is found by its inode, the peer's
// end as the socket whose addresses are ours swapped.
#pragma once

#include <optional>
#include <string_view>

#include <sys/types.h>

namespace quenfel {

// The uid owning the peer's socket, read from a /proc/net/tcp listing;
// nothing when either end is not in it or the peer's end belongs to no
// process any more (closed: the kernel lists it with inode 0 and uid 0).
std::optional<uid_t> peer_owner_in_listing(std::string_view listing, ino_t own_inode);

// The same for a connected IPv4 socket of this process.
std::optional<uid_t> loopback_peer_owner(int connected_socket);

}  // namespace quenfel
