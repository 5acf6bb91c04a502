// The debug bridge's request handling: raw bytes as they arrive on a
// connection go through the HTTP server's parser and the bridge's routes, the
// script of every admitted request is queued as a job, a stand-in page polls
// and reports it, and the result comes back as the response. No socket is
// opened: the bytes are the connection.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <httplib.h>

#include "debug/debug_bridge.h"
#include "debug/debug_routes.h"
#include "debug/request_queue.h"
#include "fuzz_support.h"

namespace {

using namespace quenfel;
using quenfel::fuzz::require;
using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 14310;
constexpr int kMaxRequestsPerConnection = 8;

// One connection whose incoming bytes are the input; what the server writes
// is kept.
class InputConnection : public httplib::Stream {
public:
    explicit InputConnection(std::string_view input) : input_(input) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, std::size_t size) override {
        size = std::min(size, input_.size() - position_);
        std::memcpy(ptr, input_.data() + position_, size);
        position_ += size;
        return static_cast<ssize_t>(size);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        written_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 50000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = kPort;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

    bool drained() const { return position_ == input_.size(); }
    const std::string& written() const { return written_; }

private:
    std::string_view input_;
    std::size_t position_ = 0;
    std::string written_;
};

class ConnectionServer : public httplib::Server {
public:
    // One request read from the connection and answered; false when the
    // connection is to be closed.
    bool serve_one(httplib::Stream& connection) {
        bool closed = false;
        return process_request(connection, false, closed, nullptr) && !closed;
    }
};

// The bridge thread and the page, as in the running program: the bridge
// takes requests from the queue and waits for each job's report; the page
// polls and answers "ran:" followed by the script.
class Bridge {
public:
    // Never destroyed: its threads run until the process ends.
    static Bridge& get() {
        static Bridge* bridge = new Bridge;
        return *bridge;
    }
    RequestQueue queue;
    DebugBridge state;
    std::atomic<std::uint64_t> reported{0};

private:
    Bridge() {
        std::thread([this] {
            while (auto request = queue.take()) {
                // Long enough never to pass while the page is alive: a lost
                // job shows as a hang.
                request->answer.set_value(run_debug_job(state, std::move(request->code), 60s));
            }
        }).detach();
        std::thread([this] {
            for (;;) {
                for (const auto& job : debug_poll(state)) {
                    // Counted first: the answer cannot go out before the count.
                    ++reported;
                    debug_report(state, job[0].get<std::uint64_t>(), "ran:" + job[1].get<std::string>());
                }
                std::this_thread::sleep_for(50us);
            }
        }).detach();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ConnectionServer* server = [] {
        auto* made = new ConnectionServer;
        install_debug_routes(*made, Bridge::get().queue, kPort);
        return made;
    }();
    Bridge& bridge = Bridge::get();
    const std::uint64_t queued_before = bridge.state.next_job_id.load();
    const std::uint64_t reported_before = bridge.reported.load();

    InputConnection connection(std::string_view(reinterpret_cast<const char*>(data), size));
    for (int served = 0; served < kMaxRequestsPerConnection && !connection.drained(); ++served) {
        if (!server->serve_one(connection)) break;
    }

    const std::string& written = connection.written();
    require(written.empty() || written.starts_with("HTTP/1.1 "), "the answer is not HTTP/1.1");
    // Every job queued by this input was reported before its answer went out.
    const std::uint64_t queued = bridge.state.next_job_id.load() - queued_before;
    require(bridge.reported.load() - reported_before == queued, "a queued job was answered without its report");
    {
        std::lock_guard<std::mutex> lock(bridge.state.pending_mutex);
        require(bridge.state.pending.empty(), "a reported job is still pending");
    }
    return 0;
}
