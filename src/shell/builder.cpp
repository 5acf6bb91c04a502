#include <gtk/gtk.h>
#include <shell/navigation_rules.h>

#include <cstdlib>

#include "command_line.h"
#include "invoke_key.h"
#include "shell_app.h"

namespace shell {

struct Builder::Impl {
    std::string invoke_key = make_invoke_key();
    Services services;
    ManagedValues managed;
    InvokeHandler invoke_handler;
    SetupHook setup_hook;
    SecondInstanceHook on_second_instance;
    BeforeQuit before_quit;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;

Builder& Builder::dialog_service() {
    impl_->services.dialog = true;
    return *this;
}

Builder& Builder::opener_service() {
    impl_->services.opener = true;
    return *this;
}

Builder& Builder::url_scheme_service() {
    // The "quenfel" scheme is declared to the desktop by the installed
    // .desktop file; links arrive as launch arguments, so there is nothing
    // to set up at run time.
    impl_->services.url_scheme = true;
    return *this;
}

Builder& Builder::single_instance_service(SecondInstanceHook on_second_instance) {
    impl_->services.single_instance = true;
    impl_->on_second_instance = std::move(on_second_instance);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    impl_->invoke_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    impl_->setup_hook = std::move(hook);
    return *this;
}

Builder& Builder::before_quit(std::string event, std::chrono::milliseconds bound) {
    impl_->before_quit.event = std::move(event);
    impl_->before_quit.bound = bound;
    return *this;
}

Builder& Builder::at_end(std::function<void()> hook) {
    impl_->before_quit.at_end = std::move(hook);
    return *this;
}

ManagedValues& Builder::managed() { return impl_->managed; }

namespace {

// Without a display this launch cannot show a window, but it can still hand
// its arguments to a running instance. Nothing when no instance runs.
std::optional<int> hand_over_without_display(const std::string& identifier, int argc, char** argv) {
    g_autoptr(GApplication) probe = g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    if (!g_application_register(probe, nullptr, nullptr) || !g_application_get_is_remote(probe)) return std::nullopt;
    std::vector<char*> args = with_options_ended(argc, argv);
    return g_application_run(probe, static_cast<int>(args.size()) - 1, args.data());
}

}  // namespace

Builder::RunResult Builder::build_and_run(Context context, int argc, char** argv) {
    // The development server replaces the stored page only when asked for,
    // and only the configured one may: whatever page is shown gets the
    // invoke key.
    std::string dev_url;
    if (const char* asked = std::getenv("QUENFEL_DEV_URL"); asked && *asked) {
        if (auto refused = dev_url_refusal(asked, context.dev_url)) return {101, std::move(refused)};
        dev_url = asked;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        if (impl_->services.single_instance) {
            if (auto status = hand_over_without_display(context.identifier, argc, argv)) return {*status, std::nullopt};
        }
        return {101, std::string("failed to initialise GTK (no display?)")};
    }
    ShellApp app(ShellSetup{std::move(context), impl_->invoke_key, impl_->services,
                            impl_->invoke_handler, impl_->setup_hook, impl_->on_second_instance,
                            std::move(dev_url), impl_->before_quit},
                 impl_->managed);
    return app.run(argc, argv);
}

}  // namespace shell
