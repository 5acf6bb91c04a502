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

void print_now(GtkWindow* window, WebKitWebView* webview) {
    WebKitPrintOperation* operation = webkit_print_operation_new(webview);
    auto page_setup = GObjectPtr<GtkPageSetup>::adopt(gtk_page_setup_new());
    gtk_page_setup_set_top_margin(page_setup.get(), 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_bottom_margin(page_setup.get(), 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_left_margin(page_setup.get(), 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_right_margin(page_setup.get(), 0, GTK_UNIT_POINTS);
    webkit_print_operation_set_page_setup(operation, page_setup.get());

    // The operation lays the page out after the dialog closes; it must live
    // until it says it has finished.
    const gulong finished = g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer view) {
                         tell_page_print_ended(WEBKIT_WEB_VIEW(view));
                         run_later_on_main([op] { g_object_unref(op); });
                     }),
                     webview);
    const auto response = webkit_print_operation_run_dialog(operation, window);
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
        g_signal_handler_disconnect(operation, finished);
        g_object_unref(operation);
        tell_page_print_ended(webview);
    }
}

}  // namespace

std::optional<std::string> ShellApp::print_webview() {
    if (!window_ || !webview_) return "current webview is not a WebviewWindow";
    // After the command has answered, from the loop.
    run_later_on_main([this] {
        if (window_ && webview_) print_now(window_, webview_);
    });
    return std::nullopt;
}

}  // namespace shell
