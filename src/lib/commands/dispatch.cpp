#include "commands/dispatch.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "commands/args.h"
#include "commands/file_commands.h"
#include "commands/file_hash.h"
#include "commands/reply_failure.h"
#include "commands/x_dest.h"
#include "debug/debug_bridge.h"
#include "startup/startup_args.h"
#include "stores/app_data_dir.h"
#include "stores/in_place_write.h"
#include "stores/opened_files.h"
#include "stores/sidecar_store.h"
#include "stores/state_store.h"

namespace quenfel {
namespace {

using shell::InvokeRequest;

// A managed value that start-up failed to provide is a programming fault.
template <typename T>
std::shared_ptr<T> managed_or_abort(const InvokeRequest& request, const char* what) {
    std::shared_ptr<T> value = request.app ? request.app->state<T>() : nullptr;
    if (!value) {
        std::fprintf(stderr, "quenfel: managed value %s is missing\n", what);
        std::abort();
    }
    return value;
}

template <typename T, typename OnValue>
void answer(const InvokeRequest& request, const Result<T>& result, OnValue on_value) {
    if (!result) return reply_failure(request.reply, result.failure());
    on_value(result.value());
}

void answer_null(const InvokeRequest& request, const Status& status) {
    if (!status) return reply_failure(request.reply, status.failure());
    request.reply.null();
}

// Names the value of a Result, or answers its error and ends the command.
#define TAKE_OR_ANSWER(var, reader) \
    auto var = (reader);            \
    if (!var) return reply_failure(request.reply, var.failure())

// The record of which file each opened path was; none where start-up
// keeps none (a test's application).
std::shared_ptr<OpenedFiles> opened_files(const InvokeRequest& request) {
    return request.app ? request.app->state<OpenedFiles>() : nullptr;
}

std::optional<FileIdentity> opened_identity(const InvokeRequest& request, const std::string& path) {
    std::shared_ptr<OpenedFiles> opened = opened_files(request);
    return opened ? opened->find(path) : std::nullopt;
}

// Where a save written in place keeps its new bytes until they are on disk;
// nothing without a data directory.
std::string keep_folder_for_saves() {
    Result<std::string> dir = resolve_app_data_dir();
    return dir ? unfinished_writes_folder(dir.value()) : std::string();
}

void run_file_meta(InvokeRequest& request) {
    TAKE_OR_ANSWER(path, read_string_arg(request, "path"));
    answer(request, file_meta(path.value()), [&](const FileMeta& meta) {
        if (std::shared_ptr<OpenedFiles> opened = opened_files(request)) opened->remember(meta.path, meta.identity);
        request.reply.ordered_json(to_json(meta));
    });
}

void run_read_chunk(InvokeRequest& request) {
    TAKE_OR_ANSWER(path, read_string_arg(request, "path"));
    TAKE_OR_ANSWER(offset, read_u64_arg(request.command, "offset", request));
    TAKE_OR_ANSWER(length, read_u64_arg(request.command, "length", request));
    // The file version from file_meta, when the page sends it.
    TAKE_OR_ANSWER(version, read_optional_string_arg(request, "version"));
    Result<shell::Bytes> bytes = read_chunk(path.value(), offset.value(), length.value(), version.value().value_or(""));
    if (!bytes) return reply_failure(request.reply, bytes.failure());
    request.reply.bytes(std::move(bytes).value());
}

void run_save_pdf_bytes(InvokeRequest& request) {
    std::optional<std::string> header;
    if (auto it = request.headers.find("x-dest"); it != request.headers.end()) header = it->second;
    TAKE_OR_ANSWER(destination, decode_x_dest(header));
    const auto* body = std::get_if<shell::Bytes>(&request.body);
    if (!body) return reply_failure(request.reply, fail(ErrorCode::invalid_args, "expected raw body"));
    answer_null(request, save_bytes(destination.value(), *body, keep_folder_for_saves()));
}

void run_reveal_file(InvokeRequest& request) {
    TAKE_OR_ANSWER(path, read_string_arg(request, "path"));
    TAKE_OR_ANSWER(canonical, canonical_path(path.value()));
    if (!request.app) {
        std::fprintf(stderr, "quenfel: reveal_file without an application handle\n");
        std::abort();
    }
    if (std::optional<std::string> error = request.app->reveal_item_in_dir(canonical.value())) {
        return reply_failure(request.reply, fail(*error));
    }
    request.reply.null();
}

void run_print_webview(InvokeRequest& request) {
    if (!request.webview) return reply_failure(request.reply, fail(std::string(shell::kNoWebviewWindowText)));
    if (std::optional<std::string> error = request.webview->print()) return reply_failure(request.reply, fail(*error));
    request.reply.null();
}

void run_startup_files(InvokeRequest& request) {
    auto startup = managed_or_abort<StartupArgs>(request, "StartupArgs");
    // Asked once the page listens: the names it will not be given.
    if (!startup->not_utf8.empty() && request.app) {
        request.app->emit(std::string(kNamesNotUtf8Event), startup->not_utf8);
    }
    if (!startup->not_local.empty() && request.app) {
        request.app->emit(std::string(kNotLocalEvent), startup->not_local);
    }
    request.reply.json(startup->args);
}

void run_read_sidecar(InvokeRequest& request) {
    TAKE_OR_ANSWER(pdf_path, read_string_arg(request, "pdfPath"));
    answer(request, read_sidecar(resolve_app_data_dir(), pdf_path.value(), opened_identity(request, pdf_path.value())),
           [&](const SidecarContent& content) {
        // Keys in the record's own order: text and location, then what the
        // page needs to merge with the fallback copy or to report.
        nlohmann::ordered_json reply{{"text", content.text}, {"location", content.location}};
        if (content.based_on) reply["basedOn"] = *content.based_on;
        if (content.fallback_text) reply["fallback"] = *content.fallback_text;
        if (content.fallback_location) reply["fallbackLocation"] = *content.fallback_location;
        if (content.fallback_base) reply["fallbackBase"] = *content.fallback_base;
        if (content.elsewhere) reply["elsewhere"] = *content.elsewhere;
        if (!content.kept_aside.empty()) {
            nlohmann::ordered_json kept = nlohmann::ordered_json::array();
            for (const KeptAside& file : content.kept_aside) {
                nlohmann::ordered_json entry{{"path", file.path}, {"reason", file.reason}};
                if (file.earlier) entry["earlier"] = true;
                kept.push_back(std::move(entry));
            }
            reply["keptAside"] = std::move(kept);
        }
        request.reply.ordered_json(reply);
    });
}

// `basedOn`, when the page sends it: the adjacent text its text was built
// from, as the read it merged answered it.
void run_write_sidecar(InvokeRequest& request) {
    TAKE_OR_ANSWER(pdf_path, read_string_arg(request, "pdfPath"));
    TAKE_OR_ANSWER(text, read_string_arg(request, "text"));
    TAKE_OR_ANSWER(based_on, read_optional_string_arg(request, "basedOn"));
    answer(request,
           write_sidecar(resolve_app_data_dir(), pdf_path.value(), text.value(), based_on.value(),
                         opened_identity(request, pdf_path.value())),
           [&](const std::string& written) { request.reply.json(written); });
}

Result<std::string> locate_state_file() {
    Result<std::string> dir = resolve_app_data_dir();
    if (!dir) return fail(dir.error());
    return state_file_path(dir.value());
}

// Each file kept aside, named to the page: the state file itself moved out
// of the way, the text of a save that never finished ("earlier"), or a copy
// of a file still in use whose unusable part the next save drops ("copy").
void report_kept_aside(const InvokeRequest& request, const std::vector<KeptAside>& files, bool copies) {
    if (!request.app) return;
    for (const KeptAside& file : files) {
        nlohmann::json payload{{"path", file.path}, {"reason", file.reason}};
        if (file.earlier) payload["earlier"] = true;
        else if (copies) payload["copy"] = true;
        request.app->emit(std::string(kStateKeptAsideEvent), payload);
    }
}

// A failure names the state file: the user needs to know which file it is.
Failure naming(const std::string& path, const Failure& failure) {
    return Failure{path + ": " + failure.text, failure.code};
}

void run_load_state(InvokeRequest& request) {
    TAKE_OR_ANSWER(path, locate_state_file());
    auto keeper = managed_or_abort<StateKeeper>(request, "StateKeeper");
    Result<LoadedState> loaded = keeper->load(path.value());
    if (!loaded) return reply_failure(request.reply, naming(path.value(), loaded.failure()));
    const LoadedState& state = loaded.value();
    report_kept_aside(request, state.kept_aside ? std::vector<KeptAside>{*state.kept_aside} : std::vector<KeptAside>{},
                      false);
    std::vector<KeptAside> copies;
    if (state.earlier_text) copies.push_back(*state.earlier_text);
    if (state.copied_aside) copies.push_back(*state.copied_aside);
    report_kept_aside(request, copies, true);
    request.reply.json(state.value);
}

// `base`, when the page sends it: the state it built this one from (what it
// last saved, or what it loaded), which tells its own changes from entries
// it merely still holds.
void run_save_state(InvokeRequest& request) {
    TAKE_OR_ANSWER(state, read_json_arg(request, "state"));
    TAKE_OR_ANSWER(base, read_optional_json_arg(request, "base"));
    TAKE_OR_ANSWER(path, locate_state_file());
    auto keeper = managed_or_abort<StateKeeper>(request, "StateKeeper");
    std::vector<KeptAside> kept;
    const std::optional<nlohmann::json>& sent_base = base.value();
    Status saved = keeper->save(path.value(), state.value(), sent_base ? &*sent_base : nullptr, &kept);
    report_kept_aside(request, kept, true);
    if (!saved) return reply_failure(request.reply, naming(path.value(), saved.failure()));
    request.reply.null();
}

void run_debug_enabled(InvokeRequest& request) { request.reply.json(debug_enabled()); }

void run_debug_poll(InvokeRequest& request) {
    auto bridge = managed_or_abort<DebugBridge>(request, "DebugBridge");
    request.reply.json(debug_poll(*bridge));
}

void run_debug_report(InvokeRequest& request) {
    auto bridge = managed_or_abort<DebugBridge>(request, "DebugBridge");
    TAKE_OR_ANSWER(id, read_u64_arg(request.command, "id", request));
    TAKE_OR_ANSWER(result, read_string_arg(request, "result"));
    debug_report(*bridge, id.value(), std::move(result).value());
    request.reply.null();
}

#undef TAKE_OR_ANSWER

void run_file_hash(InvokeRequest& request) { start_file_hash(request); }

struct Command {
    std::string_view name;
    void (*run)(InvokeRequest&);
};

constexpr std::array<Command, 14> kCommands{{
    {"file_meta", run_file_meta},
    {"read_chunk", run_read_chunk},
    {"file_hash", run_file_hash},
    {"save_pdf_bytes", run_save_pdf_bytes},
    {"reveal_file", run_reveal_file},
    {"print_webview", run_print_webview},
    {"startup_files", run_startup_files},
    {"read_sidecar", run_read_sidecar},
    {"write_sidecar", run_write_sidecar},
    {"load_state", run_load_state},
    {"save_state", run_save_state},
    {"debug_enabled", run_debug_enabled},
    {"debug_poll", run_debug_poll},
    {"debug_report", run_debug_report},
}};

}  // namespace

bool dispatch_command(shell::InvokeRequest& request) {
    // Names match byte for byte: no trimming, no case folding.
    for (const Command& command : kCommands) {
        if (command.name != request.command) continue;
        try {
            command.run(request);
        } catch (const std::exception& e) {
            // Running out of memory for a large read, say, fails the one
            // command, not the program.
            reply_failure(request.reply, fail(e.what()));
        }
        return true;
    }
    return false;
}

}  // namespace quenfel
