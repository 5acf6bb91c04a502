// Events between the shell and the page: the page registers the events it
// listens to. An event the program emits before the page listens to it (a
// second launch while the page is still starting) is held and delivered, in
// order, once the page listens; events the page emits itself are not held.
#include <base/command_args.h>
#include <base/json_text.h>

#include "main_thread.h"
#include "shell_app.h"

namespace shell {
namespace {

std::string payload_text(const nlohmann::json& payload) { return quenfel::json_text(payload); }

// A page that never listens must not make the program hold events for ever.
constexpr std::size_t kMaxHeldEvents = 256;

}  // namespace

void ShellApp::run_event_command(const std::string& name, const nlohmann::json& args,
                                 const Reply& reply) {
    const std::string command = "plugin:event|" + name;
    const CommandBody body = args;
    if (name == "listen") {
        const quenfel::Result<std::uint64_t> id = quenfel::u64_argument(command, body, "handler");
        if (!id) return reply.error(id.error());
        const quenfel::Result<std::string> event = quenfel::string_argument(command, body, "event");
        if (!event) return reply.error(event.error());
        page_listeners_[event.value()].insert(id.value());
        reply.json(id.value());
        deliver_held(event.value());
        return;
    }
    if (name == "unlisten") {
        const quenfel::Result<std::string> event = quenfel::string_argument(command, body, "event");
        if (!event) return reply.error(event.error());
        const quenfel::Result<std::uint64_t> id = quenfel::u64_argument(command, body, "eventId");
        if (!id) return reply.error(id.error());
        if (auto it = page_listeners_.find(event.value()); it != page_listeners_.end()) {
            it->second.erase(id.value());
            if (it->second.empty()) page_listeners_.erase(it);
        }
        return reply.null();
    }
    if (name == "emit" || name == "emit_to") {
        const quenfel::Result<std::string> event = quenfel::string_argument(command, body, "event");
        if (!event) return reply.error(event.error());
        const nlohmann::json payload = quenfel::has_argument(body, "payload") ? args["payload"] : nullptr;
        deliver_event(event.value(), payload_text(payload));
        return reply.null();
    }
    reply.error("Command " + command + " not found");
}

void ShellApp::emit(const std::string& event, const nlohmann::json& payload) {
    run_on_main([this, event, text = payload_text(payload)] {
        if (webview_ && page_listeners_.contains(event)) return deliver_event(event, text);
        if (held_events_.size() < kMaxHeldEvents) held_events_.emplace_back(event, text);
    });
}

void ShellApp::deliver_held(const std::string& event) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto& held : held_events_) {
        if (held.first == event) deliver_event(held.first, held.second);
        else kept.push_back(std::move(held));
    }
    held_events_ = std::move(kept);
}

void ShellApp::deliver_event(const std::string& event, const std::string& payload_json) {
    if (!webview_ || !page_listeners_.contains(event)) return;
    const std::string script = "window.__QUENFEL_SHELL__ && window.__QUENFEL_SHELL__.__emit(" +
                               payload_text(nlohmann::json(event)) + ", " + payload_json + ")";
    webkit_web_view_evaluate_javascript(webview_.get(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

}  // namespace shell
