// The running shell: the GTK application, the window "main" with its web
// view, the custom scheme (stored page + command transport) and the shell's
// services. One instance per process, owned by Builder::build_and_run.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <shell/ipc_checks.h>
#include <shell/page_restart.h>
#include <shell/shell.h>

#include "desktop_color_scheme.h"
#include "gobject_ptr.h"
#include "source_id.h"

namespace shell {

struct Services {
    bool dialog = false;
    bool opener = false;
    bool url_scheme = false;
    bool single_instance = false;
};

// What the page is given to do before the program quits.
struct BeforeQuit {
    std::string event;  // empty: the program quits at once
    std::chrono::milliseconds bound{0};
    std::function<void()> at_end;  // Builder::at_end
};

struct ShellSetup {
    Context context;
    std::string invoke_key;
    Services services;
    InvokeHandler invoke_handler;
    SetupHook setup_hook;
    SecondInstanceHook on_second_instance;
    std::string dev_url;  // the development server's page to show; empty: the stored page
    BeforeQuit before_quit;
};

class ShellApp final : public App {
public:
    ShellApp(ShellSetup setup, ManagedValues& managed);
    ~ShellApp() override;
    ShellApp(const ShellApp&) = delete;
    ShellApp& operator=(const ShellApp&) = delete;

    Builder::RunResult run(int argc, char** argv);

    // App
    void emit(const std::string& event, const nlohmann::json& payload) override;
    bool focus_window(const std::string& label) override;
    std::optional<std::string> reveal_item_in_dir(const std::string& path) override;
    void spawn_blocking(std::function<void()> work) override;
    ManagedValues& managed() override { return managed_; }

    // For the web view objects handed to commands.
    std::optional<std::string> print_webview();

    // quit.cpp: the application's end hook, at most once.
    void run_at_end();

private:
    // window.cpp
    void prepare_web_context();
    // web_extensions.cpp
    void enable_web_extension(WebKitWebContext* web_context);
    void create_main_window();
    static int on_command_line(GApplication*, GApplicationCommandLine*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);

    // window_present.cpp
    void present_main_window();

    // quit.cpp
    void install_quit_handlers();
    void request_quit();
    void finish_quit();
    void watch_display();
    static gboolean on_quit_signal(gpointer self);
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
    static void on_page_ready_to_quit(GObject*, GAsyncResult*, gpointer self);
    static gboolean on_quit_bound_passed(gpointer self);

    // navigation.cpp
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer self);

    // scheme.cpp
    static void on_scheme_request(WebKitURISchemeRequest*, gpointer self);
    void serve_page_asset(WebKitURISchemeRequest* request, const std::string& path);
    void handle_ipc(WebKitURISchemeRequest* request, const std::string& path);
    void run_service_command(const std::string& command, const nlohmann::json& args, Reply reply);
    void run_app_command(InvokeRequest request);

    // event_service.cpp
    void run_event_command(const std::string& name, const nlohmann::json& args, const Reply& reply);
    void deliver_event(const std::string& event, const std::string& payload_json);
    void deliver_held(const std::string& event);

    // dialog_service.cpp
    void run_dialog_command(const std::string& name, const nlohmann::json& args, const Reply& reply);

    // opener_service.cpp
    void run_opener_command(const std::string& name, const nlohmann::json& args, const Reply& reply);

    // session_service.cpp: the page's open tabs, kept for a restart, and
    // the restart itself.
    void run_session_command(const std::string& name, const nlohmann::json& args, const Reply& reply);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean on_restart_due(gpointer self);
    void restart_page();
    static std::vector<std::string> system_languages();

    ShellSetup setup_;
    ManagedValues& managed_;
    AllowedOrigins origins_;
    std::string start_uri_;

    // Joins its threads, running the jobs still queued, when dropped.
    struct ThreadPoolFree {
        void operator()(GThreadPool* pool) const { g_thread_pool_free(pool, TRUE, TRUE); }
    };

    GObjectPtr<GtkApplication> application_;
    // Borrowed: the window is GTK's, the web view the window's; both read
    // null once the window is destroyed.
    WeakObjectPtr<GtkWindow> window_;
    WeakObjectPtr<WebKitWebView> webview_;
    std::atomic<bool> window_created_{false};
    std::unique_ptr<GThreadPool, ThreadPoolFree> blocking_pool_;
    std::unique_ptr<DesktopColorScheme> color_scheme_;
    std::once_flag pool_once_;

    // event name -> handler ids the page registered (main thread only)
    std::map<std::string, std::set<std::uint64_t>> page_listeners_;
    // Events emitted before the page listened to them (a second launch
    // during start-up), delivered in order once it does (main thread only).
    std::vector<std::pair<std::string, std::string>> held_events_;

    // The page's tabs as it last told them, the rule that decides whether a
    // page that ended is started again, and what the next page that asks is
    // told of its predecessor (main thread only).
    RememberedSession remembered_;
    RestartGuard restart_guard_;
    std::optional<PageRestore> page_restore_;
    RestartAction pending_restart_ = RestartAction::ReopenTabs;
    SourceId restart_source_;

    // The activation token or start-up id of the latest second launch, with
    // which the window is brought forward (main thread only).
    std::string launch_activation_id_;

    // Quitting (main thread only): under way once asked for; the page's
    // answer and the bound race, the first one ends the program.
    bool quitting_ = false;
    GObjectPtr<GCancellable> quit_wait_;
    SourceId quit_bound_source_;
    // SIGTERM, SIGINT and SIGHUP, watched from the window's creation on.
    std::vector<SourceId> quit_signal_sources_;
    bool at_end_done_ = false;
};

}  // namespace shell
