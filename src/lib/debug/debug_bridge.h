// The debug bridge: with QUENFEL_DEBUG=1 a local tool posts script over
// loopback HTTP, the page polls for it and reports the result.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>
#include <shell/shell.h>

namespace quenfel {

struct DebugJob {
    std::uint64_t id;
    std::string code;
};

// Shared by the commands (main thread) and the bridge thread. No code path
// holds both mutexes at once.
struct DebugBridge {
    std::mutex pending_mutex;
    std::map<std::uint64_t, std::promise<std::string>> pending;
    std::mutex jobs_mutex;
    std::deque<DebugJob> jobs;
    std::atomic<std::uint64_t> next_job_id{1};
};

struct DebugServiceOptions;

// QUENFEL_DEBUG is exactly "1", read at every call.
bool debug_enabled();

// Setup hook: starts the bridge thread when the switch is on.
void setup_app(shell::App& app);

// The bridge thread's body: binds 127.0.0.1:14310 (or the given options'
// port), writes one line to standard error ("debug bridge listening on ..."
// or "debug bridge: bind failed: ..."), then serves for as long as the HTTP
// server works. Returns when binding fails or the server fails.
void run_debug_bridge(std::shared_ptr<DebugBridge> bridge);
void run_debug_bridge(std::shared_ptr<DebugBridge> bridge, const DebugServiceOptions& options);

// One request in service: queues the script as a job with the next id, waits
// for its report until the timeout and answers the result or the time-out
// text.
std::string run_debug_job(DebugBridge& bridge, std::string code, std::chrono::milliseconds timeout);

// The commands' bodies.
nlohmann::json debug_poll(DebugBridge& bridge);
void debug_report(DebugBridge& bridge, std::uint64_t id, std::string result);

}  // namespace quenfel
