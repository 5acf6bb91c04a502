// The debug bridge's HTTP routes: every method on every path. A local tool's
// request body becomes a script in the request queue, and the queue's answer
// becomes the response. Kept apart from the listening socket so the request
// handling can be driven without one.
#pragma once

#include <cstdint>

namespace httplib {
class Server;
}

namespace quenfel {

class RequestQueue;

// `port` is the bound port: the Host header of a local tool names it.
void install_debug_routes(httplib::Server& server, RequestQueue& queue, std::uint16_t port);

}  // namespace quenfel
