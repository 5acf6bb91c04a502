// The debug bridge's request handling: raw bytes as they arrive on a
// connection go through the HTTP server's parser and the bridge's routes, the
// script of every admitted request is queued as a job, a stand-in page polls
// and reports it, and the result comes back as the response. No socket is
// opened: the bytes are the connection. Each answer is read back from the
// bytes written: one whole answer per request, its status and body those the
// server meant to send, no body for HEAD, and the page's result for exactly
// the scripts that became jobs, in their order.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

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
    std::string_view unread() const { return input_.substr(position_); }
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

    // The scripts the page ran, in their order.
    std::vector<std::string> take_scripts() {
        std::lock_guard<std::mutex> lock(scripts_mutex_);
        return std::exchange(scripts_, {});
    }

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
                    {
                        std::lock_guard<std::mutex> lock(scripts_mutex_);
                        scripts_.push_back(job[1].get<std::string>());
                    }
                    ++reported;
                    debug_report(state, job[0].get<std::uint64_t>(), "ran:" + job[1].get<std::string>());
                }
                std::this_thread::sleep_for(50us);
            }
        }).detach();
    }
    std::mutex scripts_mutex_;
    std::vector<std::string> scripts_;
};

// What the server meant to send for one request (as the client named its
// method: the routes may route it under another), and where its bytes end.
struct Sent {
    std::string method;
    int status;
    std::string body;
    std::size_t end;
};

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string_view without_interim_answers(std::string_view bytes) {
    while (bytes.starts_with(kContinue)) bytes.remove_prefix(kContinue.size());
    return bytes;
}

// The value of a header in an answer's head, by case-insensitive name.
std::optional<std::string> header_value(std::string_view head, std::string_view name) {
    std::string lower(head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string wanted = "\r\n" + std::string(name) + ": ";
    for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find(wanted);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t from = at + wanted.size();
    return std::string(head.substr(from, head.find("\r\n", from) - from));
}

// A body as the client reads it: the server compresses when the request
// accepts gzip or Brotli.
std::string decoded(const std::string& body, const std::optional<std::string>& encoding) {
    std::unique_ptr<httplib::detail::decompressor> decompressor;
    if (encoding == "gzip" || encoding == "deflate") decompressor = std::make_unique<httplib::detail::gzip_decompressor>();
    else if (encoding == "br") decompressor = std::make_unique<httplib::detail::brotli_decompressor>();
    else return body;
    std::string text;
    const bool whole = decompressor->decompress(body.data(), body.size(), [&text](const char* data, std::size_t size) {
        text.append(data, size);
        return true;
    });
    require(whole, "an answer's body does not decompress as its Content-Encoding says");
    return text;
}

// One answer's bytes against what was meant: a head with the status, a
// length that frames the body, and the body itself (none for HEAD). Answers
// the body's text as the client reads it.
std::string check_answer(std::string_view bytes, const Sent& sent) {
    bytes = without_interim_answers(bytes);
    const std::size_t head_end = bytes.find("\r\n\r\n");
    require(head_end != std::string_view::npos, "an answer without a whole head");
    const std::string_view head = bytes.substr(0, head_end);
    const std::string_view body = bytes.substr(head_end + 4);
    require(head.starts_with("HTTP/1.1 " + std::to_string(sent.status) + " "), "an answer with another status than " + std::to_string(sent.status));
    require(header_value(head, "Content-Length") == std::to_string(sent.body.size()), "an answer whose length is not its body's");
    if (sent.method == "HEAD") require(body.empty(), "an answer to HEAD carries a body");
    else require(body == sent.body, "an answer's body is not the one sent");
    return decoded(sent.body, header_value(head, "Content-Encoding"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<Sent>* sent = new std::vector<Sent>;
    static InputConnection* current = nullptr;
    static std::string method;
    static ConnectionServer* server = [] {
        auto* made = new ConnectionServer;
        install_debug_routes(*made, Bridge::get().queue, kPort);
        // Called once an answer is written.
        made->set_logger([](const httplib::Request&, const httplib::Response& response) {
            sent->push_back({method, response.status, response.body, current->written().size()});
        });
        return made;
    }();
    Bridge& bridge = Bridge::get();
    const std::uint64_t queued_before = bridge.state.next_job_id.load();
    const std::uint64_t reported_before = bridge.reported.load();
    sent->clear();
    bridge.take_scripts();

    InputConnection connection(std::string_view(reinterpret_cast<const char*>(data), size));
    current = &connection;
    for (int served = 0; served < kMaxRequestsPerConnection && !connection.drained(); ++served) {
        // The method as the request line names it.
        const std::string_view line = connection.unread().substr(0, connection.unread().find_first_of(" \r\n"));
        method = std::string(line);
        if (!server->serve_one(connection)) break;
    }

    // Every job queued by this input was reported before its answer went out.
    const std::uint64_t queued = bridge.state.next_job_id.load() - queued_before;
    require(bridge.reported.load() - reported_before == queued, "a queued job was answered without its report");
    {
        std::lock_guard<std::mutex> lock(bridge.state.pending_mutex);
        require(bridge.state.pending.empty(), "a reported job is still pending");
    }

    const std::string_view written = connection.written();
    const std::vector<std::string> scripts = bridge.take_scripts();
    std::size_t from = 0;
    std::size_t results = 0;
    for (const Sent& answer : *sent) {
        const std::string text = check_answer(written.substr(from, answer.end - from), answer);
        from = answer.end;
        if (answer.status != 200) continue;
        require(results < scripts.size(), "an answer of 200 for a script that never ran");
        require(text == "ran:" + scripts[results], "answered \"" + text + "\" for the script \"" + scripts[results] + "\"");
        ++results;
    }
    require(results == scripts.size(), "a script ran without its result being answered");
    require(without_interim_answers(written.substr(from)).empty(), "bytes written beyond the last answer");
    return 0;
}
