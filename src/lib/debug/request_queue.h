// Hands complete HTTP requests from the HTTP server's threads to the debug
// bridge thread, in the order the server finished reading them. The HTTP
// threads only ever touch this queue, never the DebugBridge itself.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>

namespace quenfel {

struct QueuedRequest {
    std::string code;
    std::promise<std::string> answer;
};

class RequestQueue {
public:
    // The future gets the answer text; nothing when the queue is closed.
    std::optional<std::future<std::string>> submit(std::string code);
    // Waits for the next request; nothing once the queue is closed.
    std::optional<QueuedRequest> take();
    // Wakes the taker; requests still queued are dropped (their futures
    // report a broken promise).
    void close();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<QueuedRequest> requests_;
    bool closed_ = false;
};

}  // namespace quenfel
