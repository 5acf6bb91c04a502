// The loopback HTTP service of the debug bridge: every request's body is page
// script; the service queues it as a DebugJob, waits for the page's report and
// answers with the result text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "debug/debug_bridge.h"

namespace quenfel {

struct DebugServiceOptions {
    std::uint16_t port = 14310;  // 0 picks a free port (tests)
    std::chrono::milliseconds reply_timeout{20000};
};

inline constexpr const char* kDebugTimeoutAnswer = "ERR: eval timeout (is the app frontend running?)";

class DebugBridgeService {
public:
    // Opens the listening socket on 127.0.0.1; on failure the error text
    // ("{system text} (os error N)").
    static std::variant<std::unique_ptr<DebugBridgeService>, std::string> bind(DebugServiceOptions options);

    ~DebugBridgeService();
    DebugBridgeService(const DebugBridgeService&) = delete;
    DebugBridgeService& operator=(const DebugBridgeService&) = delete;

    std::uint16_t port() const;

    // Serves requests one at a time, in the order the HTTP server completed
    // them, until the server fails or stop() is called. Call once.
    void serve(DebugBridge& bridge);

    // Any thread: ends serve() after the request in service is answered.
    void stop();

private:
    struct Impl;
    explicit DebugBridgeService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quenfel
