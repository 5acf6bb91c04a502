// The debug bridge's HTTP server: cpp-httplib serving on a socket we bound
// ourselves, and only to this process's own user. Whoever may post to the
// bridge runs script in the page, which reads and writes the user's files;
// on a machine shared with other users, any of them can reach a loopback
// port. A connection whose peer socket belongs to another uid is closed
// before a byte of it is read.
#pragma once

#include <httplib.h>

namespace quenfel {

class LocalUserServer : public httplib::Server {
public:
    // Serves on `fd`, a bound and listening socket; returns when stopped.
    bool listen_on(int fd);

private:
    // cpp-httplib's own connection loop, with the owner check in front:
    // requests are read and answered on the connection while it is kept
    // alive, as the library does.
    bool process_and_close_socket(socket_t sock) override;
};

}  // namespace quenfel
