// Events between the shell and the page: the page registers the events it
// listens to. An event the program emits before the page listens to it (a
// second launch while the page is still starting) is held and delivered, in
// order, once the page listens; events the page emits itself are not held.
#include "main_thread.h"
#include "shell_app.h"

namespace shell {
namespace {

std::string text_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
        throw std::runtime_error(std::string("missing or invalid argument `") + key + "`");
    }
    return args[key].get<std::string>();
}

std::uint64_t id_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_number_unsigned()) {
        throw std::runtime_error(std::string("missing or invalid argument `") + key + "`");
    }
    return args[key].get<std::uint64_t>();
}

std::string payload_text(const nlohmann::json& payload) {
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A page that never listens must not make the program hold events for ever.
constexpr std::size_t kMaxHeldEvents = 256;

}  // namespace

void ShellApp::run_event_command(const std::string& name, const nlohmann::json& args,
                                 const Reply& reply) {
    if (name == "listen") {
        const std::uint64_t id = id_arg(args, "handler");
        const std::string event = text_arg(args, "event");
        page_listeners_[event].insert(id);
        reply.json(id);
        deliver_held(event);
        return;
    }
    if (name == "unlisten") {
        const std::string event = text_arg(args, "event");
        const std::uint64_t id = id_arg(args, "eventId");
        if (auto it = page_listeners_.find(event); it != page_listeners_.end()) {
            it->second.erase(id);
            if (it->second.empty()) page_listeners_.erase(it);
        }
        return reply.null();
    }
    if (name == "emit" || name == "emit_to") {
        const nlohmann::json payload = args.is_object() && args.contains("payload") ? args["payload"] : nullptr;
        deliver_event(text_arg(args, "event"), payload_text(payload));
        return reply.null();
    }
    reply.error("Command plugin:event|" + name + " not found");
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
    webkit_web_view_evaluate_javascript(webview_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

}  // namespace shell
