#include "debug/debug_bridge.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "debug/debug_service.h"

namespace quenfel {

namespace {

// One write, so the line is never interleaved with other output.
void write_stderr_line(const std::string& line) {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

[[noreturn]] void fatal(const std::string& message) {
    write_stderr_line(message + "\n");
    std::abort();
}

void debug_bridge_thread_main(std::shared_ptr<DebugBridge> bridge) {
    // A fault on this thread ends the bridge, never the program.
    try {
        run_debug_bridge(std::move(bridge));
    } catch (...) {
    }
}

}  // namespace

bool debug_enabled() {
    const char* v = std::getenv("QUENFEL_DEBUG");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

void setup_app(shell::App& app) {
    if (!debug_enabled()) return;
    std::shared_ptr<DebugBridge> bridge = app.state<DebugBridge>();
    if (!bridge) fatal("state not managed for DebugBridge: run() must manage it before the setup hook");
    try {
        std::thread(debug_bridge_thread_main, std::move(bridge)).detach();
    } catch (const std::system_error& error) {
        fatal(std::string("failed to spawn thread: ") + error.what());
    }
}

void run_debug_bridge(std::shared_ptr<DebugBridge> bridge) { run_debug_bridge(std::move(bridge), DebugServiceOptions{}); }

void run_debug_bridge(std::shared_ptr<DebugBridge> bridge, const DebugServiceOptions& options) {
    auto bound = DebugBridgeService::bind(options);
    if (auto* error = std::get_if<std::string>(&bound)) {
        write_stderr_line("debug bridge: bind failed: " + *error + "\n");
        return;
    }
    auto& service = std::get<std::unique_ptr<DebugBridgeService>>(bound);
    write_stderr_line("debug bridge listening on 127.0.0.1:" + std::to_string(service->port()) + "\n");
    service->serve(*bridge);
}

std::string run_debug_job(DebugBridge& bridge, std::string code, std::chrono::milliseconds timeout) {
    const std::uint64_t id = bridge.next_job_id.fetch_add(1);
    std::promise<std::string> reply;
    std::future<std::string> result = reply.get_future();

    // The reply channel is registered before the job becomes visible, so a
    // report can never arrive for an id without an entry.
    {
        std::lock_guard<std::mutex> lock(bridge.pending_mutex);
        bridge.pending.insert_or_assign(id, std::move(reply));
    }
    {
        std::lock_guard<std::mutex> lock(bridge.jobs_mutex);
        bridge.jobs.push_back(DebugJob{id, std::move(code)});
    }

    // The entry stays in `pending` after a time-out: a late report removes it
    // and its result goes nowhere.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (result.wait_until(deadline) == std::future_status::ready) {
        try {
            return result.get();
        } catch (const std::future_error&) {
        }
    }
    return kDebugTimeoutAnswer;
}

nlohmann::json debug_poll(DebugBridge& bridge) {
    std::deque<DebugJob> taken;
    {
        std::lock_guard<std::mutex> lock(bridge.jobs_mutex);
        taken.swap(bridge.jobs);
    }
    nlohmann::json answer = nlohmann::json::array();
    for (DebugJob& job : taken) answer.push_back(nlohmann::json::array({job.id, std::move(job.code)}));
    return answer;
}

void debug_report(DebugBridge& bridge, std::uint64_t id, std::string result) {
    std::lock_guard<std::mutex> lock(bridge.pending_mutex);
    auto entry = bridge.pending.find(id);
    if (entry == bridge.pending.end()) return;
    // Never blocks; after a time-out nobody reads it and the text is dropped.
    entry->second.set_value(std::move(result));
    bridge.pending.erase(entry);
}

}  // namespace quenfel
