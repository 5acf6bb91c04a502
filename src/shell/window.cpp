// Building and running: the GTK application, the web context, the window.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <shell/languages.h>
#include <shell/web_process_tuning.h>

#include "command_line.h"
#include "gobject_ptr.h"
#include "latin_shortcuts.h"
#include "main_thread.h"
#include "opener.h"
#include "page_scripts.h"
#include "shell_app.h"

namespace shell {

ShellApp::ShellApp(ShellSetup setup, ManagedValues& managed)
    : setup_(std::move(setup)), managed_(managed) {
    const WindowConfig* main = nullptr;
    for (const auto& w : setup_.context.windows) {
        if (w.label == "main") main = &w;
    }
    const std::string page = main ? main->url : "index.html";
    start_uri_ = std::string(kPageOrigin) + "/" + page;
    if (!setup_.dev_url.empty()) {
        origins_.dev_origin = origin_of(setup_.dev_url);
        start_uri_ = setup_.dev_url;
    }
}

ShellApp::~ShellApp() {
    // No callback of ours may run once the shell goes, and the blocking jobs
    // still queued finish before the application they may ask is dropped.
    restart_source_.remove();
    quit_bound_source_.remove();
    quit_signal_sources_.clear();
    if (quit_wait_) g_cancellable_cancel(quit_wait_.get());
    // A window the loop ended without closing outlives the shell; its
    // handlers and the web view's name the shell, so they go first.
    if (webview_) g_signal_handlers_disconnect_by_data(webview_.get(), this);
    if (window_) g_signal_handlers_disconnect_by_data(window_.get(), this);
    blocking_pool_.reset();
    if (application_) g_signal_handlers_disconnect_by_data(application_.get(), this);
    application_ = {};
}

Builder::RunResult ShellApp::run(int argc, char** argv) {
    // Before GLib starts any thread of ours that could read the environment.
    tune_web_process();
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!setup_.services.single_instance) flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
    application_ = GObjectPtr<GtkApplication>::adopt(gtk_application_new(setup_.context.identifier.c_str(), flags));
    g_signal_connect(application_.get(), "command-line", G_CALLBACK(on_command_line), this);

    // Registering is where a second launch finds the running instance; with
    // no session bus GLib carries on as a lone instance.
    GErrorHolder error;
    if (!g_application_register(G_APPLICATION(application_.get()), nullptr, error.out())) {
        return {101, std::string("cannot register the application: ") + error.message()};
    }
    if (!g_application_get_is_remote(G_APPLICATION(application_.get()))) {
        prepare_web_context();
        color_scheme_ = std::make_unique<DesktopColorScheme>(
            g_application_get_dbus_connection(G_APPLICATION(application_.get())));
    }
    std::vector<char*> args = with_options_ended(argc, argv);
    const int status = g_application_run(G_APPLICATION(application_.get()), static_cast<int>(args.size()) - 1, args.data());
    run_at_end();
    return {status, std::nullopt};
}

int ShellApp::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    if (g_application_command_line_get_is_remote(command_line)) {
        self->launch_activation_id_ = launch_activation_id(command_line);
        const gchar* cwd = g_application_command_line_get_cwd(command_line);
        if (self->setup_.on_second_instance) {
            self->setup_.on_second_instance(*self, launch_arguments(command_line), cwd ? cwd : "");
        }
        return 0;
    }
    // The primary's own launch: the loop is ready, so the window comes now,
    // then the setup hook, once.
    if (!self->window_) {
        self->create_main_window();
        if (self->setup_.setup_hook) self->setup_.setup_hook(*self);
    }
    return 0;
}

std::vector<std::string> ShellApp::system_languages() {
    std::vector<std::string> names;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
    return preferred_languages(names);
}

void ShellApp::prepare_web_context() {
    WebKitWebContext* web_context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web_context, std::string(kPageScheme).c_str(),
                                           on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kPageScheme).c_str());
    enable_web_extension(web_context);

    // WebKitGTK does not take the page's languages from the environment.
    const auto languages = system_languages();
    if (!languages.empty()) {
        std::vector<const gchar*> list;
        for (const auto& l : languages) list.push_back(l.c_str());
        list.push_back(nullptr);
        webkit_web_context_set_preferred_languages(web_context, list.data());
    }
}

namespace {

const WindowConfig& main_window_config(const Context& context) {
    static const WindowConfig defaults;
    for (const auto& w : context.windows) {
        if (w.label == "main") return w;
    }
    return defaults;
}

GObjectPtr<GdkPixbuf> pixbuf_of_rgba(const Bytes& rgba) {
    constexpr int side = 32;
    if (rgba.size() != side * side * 4) return {};
    auto* copy = new Bytes(rgba);
    return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4,
        [](guchar*, gpointer data) { delete static_cast<Bytes*>(data); }, copy));
}

// An image that does not decode is left out; the window keeps the others.
GObjectPtr<GdkPixbuf> pixbuf_of_png(const Bytes& png) {
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return {};
    const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed) return {};
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    return GObjectPtr<GdkPixbuf>::retain(pixbuf);
}

// Every size at once: the window manager picks the one nearest to what it
// draws (a task switcher asks for 48 px or more, a title bar for 16).
void set_window_icons(GtkWindow* window, const Bytes& rgba, const std::vector<Bytes>& pngs) {
    std::vector<GObjectPtr<GdkPixbuf>> icons;
    if (auto icon = pixbuf_of_rgba(rgba)) icons.push_back(std::move(icon));
    for (const auto& png : pngs) {
        if (auto icon = pixbuf_of_png(png)) icons.push_back(std::move(icon));
    }
    g_autoptr(GList) list = nullptr;  // the icons stay the vector's
    for (const auto& icon : icons) list = g_list_append(list, icon.get());
    gtk_window_set_icon_list(window, list);
}

}  // namespace

void ShellApp::create_main_window() {
    const WindowConfig& config = main_window_config(setup_.context);
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(application_.get()));
    window_.reset(window);

    // A plain decorated window: GTK has no title bar that lies over the page,
    // so the title stays visible and the page starts below it.
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    if (config.min_width || config.min_height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(config.min_width.value_or(0));
        hints.min_height = static_cast<int>(config.min_height.value_or(0));
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    set_window_icons(window, setup_.context.window_icon_rgba, setup_.context.window_icon_pngs);

    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    const std::string script = shell_page_script(setup_.invoke_key, "linux");
    auto add_script = [&content](const std::string& source) {
        g_autoptr(WebKitUserScript) user_script = webkit_user_script_new(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), user_script);
    };
    add_script(script);
    if (setup_.services.dialog) add_script(std::string(page_scripts::dialog_page_script));

    auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                 webkit_web_context_get_default(),
                                                 "user-content-manager", content.get(), nullptr));
    webview_.reset(webview);
    g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(webview, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    use_latin_shortcut_keys(GTK_WIDGET(webview));

    // The window takes the web view's floating reference.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<ShellApp*>(data)->window_created_ = false;
                     }),
                     this);
    install_quit_handlers();
    webkit_web_view_load_uri(webview, start_uri_.c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_widget_grab_focus(GTK_WIDGET(webview));
    window_created_ = true;
}

void ShellApp::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document starts with no listeners of its own.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<ShellApp*>(data)->page_listeners_.clear();
}

bool ShellApp::focus_window(const std::string& label) {
    if (label != "main" || !window_created_) return false;
    run_on_main([this] { present_main_window(); });
    return true;
}

void ShellApp::spawn_blocking(std::function<void()> work) {
    std::call_once(pool_once_, [this] {
        blocking_pool_.reset(g_thread_pool_new(
            [](gpointer data, gpointer) {
                std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
                (*job)();
            },
            nullptr, static_cast<gint>(std::max(2u, g_get_num_processors())), FALSE, nullptr));
    });
    g_thread_pool_push(blocking_pool_.get(), new std::function<void()>(std::move(work)), nullptr);
}

std::optional<std::string> ShellApp::reveal_item_in_dir(const std::string& path) {
    return reveal_in_file_manager(path);
}

}  // namespace shell
