/*
 * A first-in, first-out queue guarded by a mutex. submit appends a request and wakes a taker; take
 * blocks until a request arrives or the queue closes; close wakes every waiter and discards the
 * requests still pending.
 */
#include "debug/request_queue.h"

namespace quenfel {

std::optional<std::future<std::string>> RequestQueue::submit(std::string code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return std::nullopt;
    QueuedRequest request{std::move(code), {}};
    auto answer = request.answer.get_future();
    requests_.push_back(std::move(request));
    ready_.notify_one();
    return answer;
}

std::optional<QueuedRequest> RequestQueue::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !requests_.empty(); });
    if (closed_) return std::nullopt;
    QueuedRequest request = std::move(requests_.front());
    requests_.pop_front();
    return request;
}

void RequestQueue::close() {
    // Dropped requests are destroyed when this function returns, after the mutex is released, and
    // only then are their promises broken.
    std::deque<QueuedRequest> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        dropped.swap(requests_);
    }
    ready_.notify_all();
}

}  // namespace quenfel
