/*
 * Runs the debug bridge's HTTP service. bind opens a loopback listener and installs the routes.
 * serve runs the HTTP server on a second thread while the calling thread takes queued scripts and
 * answers each one through run_debug_job. The route handlers submit to the shared RequestQueue,
 * and when listening ends the accepting thread closes the queue, which ends serve's loop.
 * state_mutex orders stop() against the start of serving, so a stop that arrives early is not
 * lost.
 */
#include "debug/debug_service.h"

#include <atomic>
#include <thread>
#include <unistd.h>

#include <httplib.h>

#include "debug/debug_routes.h"
#include "debug/local_user_server.h"
#include "debug/loopback_listener.h"
#include "debug/request_queue.h"

namespace quenfel {

struct DebugBridgeService::Impl {
    LoopbackListener listener;
    std::chrono::milliseconds reply_timeout;
    LocalUserServer server;
    RequestQueue queue;

    std::mutex state_mutex;
    bool serving = false;
    bool stop_requested = false;
    bool served = false;
    // This flag is atomic because the accepting thread sets it while serve polls it without
    // holding the mutex.
    std::atomic<bool> accept_done{false};
};

DebugBridgeService::DebugBridgeService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DebugBridgeService::~DebugBridgeService() {
    // Once served, the HTTP server has closed the socket itself.
    if (!impl_->served) ::close(impl_->listener.fd);
}

std::variant<std::unique_ptr<DebugBridgeService>, std::string> DebugBridgeService::bind(DebugServiceOptions options) {
    auto opened = open_loopback_listener(options.port);
    if (auto* error = std::get_if<std::string>(&opened)) return *error;
    auto impl = std::make_unique<Impl>();
    impl->listener = std::get<LoopbackListener>(opened);
    impl->reply_timeout = options.reply_timeout;
    // The routes capture the queue by reference. Impl lives on the heap and moves into the service
    // whole, so that address stays valid for the service's life.
    install_debug_routes(impl->server, impl->queue, impl->listener.port);
    return std::unique_ptr<DebugBridgeService>(new DebugBridgeService(std::move(impl)));
}

std::uint16_t DebugBridgeService::port() const { return impl_->listener.port; }

void DebugBridgeService::serve(DebugBridge& bridge) {
    Impl& impl = *impl_;
    // Set before the thread starts, so from here on the destructor no longer closes the descriptor
    // that the server now uses.
    impl.served = true;
    std::thread accepting([&impl] {
        impl.server.listen_on(impl.listener.fd);
        impl.accept_done = true;
        // Closing the queue when listening ends makes take() come back empty, which ends the
        // answering loop below.
        impl.queue.close();
    });
    // stop() can only reach the server once it runs.
    while (!impl.server.is_running() && !impl.accept_done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        // A stop() that ran before this point only recorded stop_requested, so it is applied here.
        // From now on stop() calls server.stop() itself.
        std::lock_guard<std::mutex> lock(impl.state_mutex);
        impl.serving = true;
        if (impl.stop_requested) impl.server.stop();
    }

    try {
        while (auto request = impl.queue.take()) {
            request->answer.set_value(run_debug_job(bridge, std::move(request->code), impl.reply_timeout));
        }
    } catch (...) {
        // If answering throws, the server is stopped and the queue closed so the accepting thread
        // can finish. It is joined before rethrowing, because destroying a joinable std::thread
        // terminates the program.
        impl.server.stop();
        impl.queue.close();
        accepting.join();
        throw;
    }
    // Joined before returning, so the thread's reference to impl never outlives serve.
    accepting.join();
}

void DebugBridgeService::stop() {
    std::lock_guard<std::mutex> lock(impl_->state_mutex);
    impl_->stop_requested = true;
    // Before serving begins only the flag is set, and serve applies it once the server runs.
    if (impl_->serving) impl_->server.stop();
}

}  // namespace quenfel
