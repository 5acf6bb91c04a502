#include "startup/run.h"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <shell/shell.h>

#include "commands/dispatch.h"
#include "config/context.h"
#include "debug/debug_bridge.h"
#include "startup/second_instance.h"
#include "startup/startup_args.h"
#include "stores/opened_files.h"
#include "stores/state_store.h"

namespace quenfel {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// Long enough for the page to record its positions and write the state file,
// short enough that a hung page does not hold up the end of a session.
constexpr std::chrono::milliseconds kBeforeQuitBound{2000};

struct ContextBuild {
    std::optional<shell::Context> context;
    std::string failure;
};

void* build_context(void* data) {
    auto* build = static_cast<ContextBuild*>(data);
    pthread_setname_np(pthread_self(), "quenfel-context");
    try {
        build->context = make_generated_context();
    } catch (const std::exception& e) {
        build->failure = e.what();
    }
    return nullptr;
}

// The generated configuration is built on a thread of its own with a large
// stack, and handed back when it ends.
shell::Context build_context_on_thread() {
    ContextBuild build;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int error = pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread{};
    if (error == 0) error = pthread_create(&thread, &attr, build_context, &build);
    pthread_attr_destroy(&attr);
    if (error != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n",
                     std::strerror(error), error);
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    if (!build.context) {
        std::fprintf(stderr, "the generated configuration failed during creation: %s\n",
                     build.failure.c_str());
        std::exit(101);
    }
    return std::move(*build.context);
}

}  // namespace

int run(int argc, char** argv) {
    // A write to a connection the peer has closed fails for the writer
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Whatever the page last sent is merged into the file at the end, if the
    // file does not hold it yet.
    auto state_keeper = std::make_shared<StateKeeper>();
    auto startup_args = std::make_shared<StartupArgs>(collect_startup_args(argc, argv, shell::current_directory()));
    report_left_out_args(*startup_args);
    shell::Builder builder;
    builder.dialog_service()
        .opener_service()
        .url_scheme_service()
        .single_instance_service(on_second_instance)
        .manage(startup_args)
        .manage(std::make_shared<DebugBridge>())
        .manage(state_keeper)
        .manage(std::make_shared<OpenedFiles>())
        .invoke_handler(handle_invoke)
        .setup(setup_app)
        .before_quit("quenfel://before-quit", kBeforeQuitBound)
        .at_end([state_keeper] { state_keeper->write_at_end(); });

    shell::Context context = build_context_on_thread();

    const auto result = builder.build_and_run(std::move(context), argc, argv);
    if (result.build_error) {
        std::fprintf(stderr, "error while running Quenfel: %s\n", result.build_error->c_str());
        return 101;
    }
    return result.exit_status;
}

}  // namespace quenfel
