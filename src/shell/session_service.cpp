// The page comes back when its web process ends unasked. The shell keeps,
// in memory only, the tabs the page last said it had open; when the process
// ends it loads the page anew, and the new page asks once what it should
// reopen. A page that ended listens to nothing, so what is emitted until
// the new page listens (a second launch's files) is held for it.
#include <utility>

#include "shell_app.h"

namespace shell {

void ShellApp::run_session_command(const std::string& name, const nlohmann::json& args, const Reply& reply) {
    if (name == "remember") {
        quenfel::Result<RememberedSession> session = remembered_session_of(args);
        if (!session) return reply.error(session.error());
        remembered_ = std::move(session).value();
        return reply.null();
    }
    if (name == "restored") return reply.json(restored_answer(std::exchange(page_restore_, std::nullopt)));
    reply.error("Command plugin:session|" + name + " not found");
}

void ShellApp::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    self->page_listeners_.clear();
    // Ended on purpose, or while the program quits (a page that no longer
    // answers need not be waited for): nothing to bring back.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->quitting_) return;
    self->pending_restart_ = self->restart_guard_.page_ended(RestartGuard::Clock::now());
    self->page_restore_ = restore_for(self->pending_restart_, self->remembered_);
    // Out of the signal: the web view is still telling its other handlers
    // about the process it lost.
    if (!self->restart_source_) self->restart_source_ = SourceId(g_idle_add(on_restart_due, self));
}

gboolean ShellApp::on_restart_due(gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    self->restart_source_.forget();
    self->restart_page();
    return G_SOURCE_REMOVE;
}

void ShellApp::restart_page() {
    if (!webview_ || quitting_) return;
    if (pending_restart_ != RestartAction::Stop) {
        webkit_web_view_load_uri(webview_.get(), start_uri_.c_str());
        return;
    }
    // Its button loads the page; until then hand-overs are held for it.
    const std::string html = stopped_page_html(system_languages(), start_uri_);
    const std::string address = std::string(kPageOrigin) + "/stopped";
    webkit_web_view_load_alternate_html(webview_.get(), html.c_str(), address.c_str(), nullptr);
}

}  // namespace shell
