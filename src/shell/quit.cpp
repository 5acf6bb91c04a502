// Quitting. The window's close button and the session's end (SIGTERM,
// SIGINT, SIGHUP) all come here, so that the page can save what it holds (a
// setting changed a moment ago, the reading positions of its tabs) before
// the process ends. The page gets a bounded time for it: a page that hangs
// delays quitting, it cannot prevent it. A signal sent to the whole process
// group (Ctrl+C in the terminal, the terminal closed) ends the web process
// too, and a lost display ends the program without any page, so whatever
// way the program ends, the application's end hook runs last.
// First: Xlib defines Status as a macro, which would rename ours.
#include "shell_app.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <csignal>

namespace shell {
namespace {

// Runs the event's handlers in the page and answers once the promises they
// returned have settled (the shell's page script, page_script.js).
constexpr const char* kEmitAndWait = "return await window.__QUENFEL_SHELL__.__emitAndWait(event, null)";

// Xlib's handler for a lost display connection may not return: GDK's ends
// the process at once, without its exit handlers. Ours runs the end hook
// first (one shell per process).
ShellApp* display_owner = nullptr;

int on_display_lost(Display*) {
    if (display_owner) display_owner->run_at_end();
    _exit(1);
}

}  // namespace

void ShellApp::install_quit_handlers() {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        quit_signal_sources_.emplace_back(g_unix_signal_add(signal_number, on_quit_signal, this));
    }
    g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete_event), this);
    watch_display();
}

void ShellApp::watch_display() {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
    display_owner = this;
    XSetIOErrorHandler(on_display_lost);
}

void ShellApp::run_at_end() {
    if (at_end_done_) return;
    at_end_done_ = true;
    if (setup_.before_quit.at_end) setup_.before_quit.at_end();
}

gboolean ShellApp::on_quit_signal(gpointer data) {
    static_cast<ShellApp*>(data)->request_quit();
    return G_SOURCE_CONTINUE;
}

gboolean ShellApp::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    // The window stays until the page has saved; finish_quit closes it.
    static_cast<ShellApp*>(data)->request_quit();
    return TRUE;
}

void ShellApp::request_quit() {
    if (quitting_) return;
    quitting_ = true;
    const std::string& event = setup_.before_quit.event;
    // A page that does not listen (not loaded yet, its state failed to load,
    // or its web process is gone, which answers nothing) has nothing to save.
    if (event.empty() || !webview_ || !page_listeners_.contains(event)) {
        finish_quit();
        return;
    }
    quit_wait_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    quit_bound_source_ = SourceId(g_timeout_add(static_cast<guint>(setup_.before_quit.bound.count()),
                                                on_quit_bound_passed, this));
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "event", "s", event.c_str());
    webkit_web_view_call_async_javascript_function(webview_.get(), kEmitAndWait, -1, g_variant_dict_end(&args),
                                                   nullptr, nullptr, quit_wait_.get(), on_page_ready_to_quit,
                                                   this);
}

void ShellApp::on_page_ready_to_quit(GObject* webview, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    // The page's answer itself says nothing more than that it has settled.
    g_autoptr(JSCValue) settled =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(webview), result, &error);
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    // A cancelled wait was ended by the bound, which has quit already; the
    // shell may be gone by now.
    if (cancelled) return;
    static_cast<ShellApp*>(data)->finish_quit();
}

gboolean ShellApp::on_quit_bound_passed(gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    self->quit_bound_source_.forget();
    self->finish_quit();
    return G_SOURCE_REMOVE;
}

void ShellApp::finish_quit() {
    quit_bound_source_.remove();
    if (quit_wait_) {
        g_cancellable_cancel(quit_wait_.get());
        quit_wait_ = {};
    }
    run_at_end();
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
    g_application_quit(G_APPLICATION(application_.get()));
}

}  // namespace shell
