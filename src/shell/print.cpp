// Printing the web view with the system's print dialog.
#include "gobject_ptr.h"
#include "main_thread.h"
#include "shell_app.h"

namespace shell {
namespace {

// The page keeps what it prints in its document until the operation is over
// (print_webview answers long before the dialog has even been shown); this
// tells it that it may take that content down again.
void tell_page_print_ended(WebKitWebView* webview) {
    if (!webview) return;
    webkit_web_view_evaluate_javascript(webview, "window.dispatchEvent(new Event('afterprint'))", -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void on_print_finished(WebKitPrintOperation*, gpointer webview) { tell_page_print_ended(WEBKIT_WEB_VIEW(webview)); }

// The operation lays the page out after the dialog closes, so it holds its
// own reference until it says it has finished; that reference is dropped
// from the loop, as the operation is still emitting then. Answers the
// handler that holds it, which a caller may disconnect to drop it at once.
gulong keep_until_finished(GObjectPtr<WebKitPrintOperation> operation) {
    using Kept = GObjectPtr<WebKitPrintOperation>;
    WebKitPrintOperation* raw = operation.get();
    return g_signal_connect_data(
        raw, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer data) {
            run_later_on_main([done = std::move(*static_cast<Kept*>(data))] {});
        }),
        new Kept(std::move(operation)), [](gpointer data, GClosure*) { delete static_cast<Kept*>(data); },
        GConnectFlags(0));
}

void print_now(GtkWindow* window, WebKitWebView* webview) {
    auto operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(webview));
    g_autoptr(GtkPageSetup) page_setup = gtk_page_setup_new();
    gtk_page_setup_set_top_margin(page_setup, 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_bottom_margin(page_setup, 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_left_margin(page_setup, 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_right_margin(page_setup, 0, GTK_UNIT_POINTS);
    webkit_print_operation_set_page_setup(operation.get(), page_setup);

    // The web view is only borrowed: the handler goes with it.
    g_signal_connect_object(operation.get(), "finished", G_CALLBACK(on_print_finished), webview, GConnectFlags(0));
    WebKitPrintOperation* running = operation.get();
    const gulong kept = keep_until_finished(std::move(operation));
    // The dialog runs the loop, in which the window may close.
    WeakObjectPtr<WebKitWebView> borrowed;
    borrowed.reset(webview);
    const auto response = webkit_print_operation_run_dialog(running, window);
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
        g_signal_handler_disconnect(running, kept);
        tell_page_print_ended(borrowed.get());
    }
}

}  // namespace

std::optional<std::string> ShellApp::print_webview() {
    if (!window_ || !webview_) return std::string(kNoWebviewWindowText);
    // After the command has answered, from the loop.
    run_later_on_main([this] {
        if (window_ && webview_) print_now(window_.get(), webview_.get());
    });
    return std::nullopt;
}

}  // namespace shell
