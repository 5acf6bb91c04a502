// Loaded by WebKit into the page's own process: `read_chunk` answered there,
// with the file's bytes read straight into a typed array of the page's
// script engine. Through the custom scheme every byte crosses WebKit's
// loader in small pieces between the two processes, which caps reads at a
// few tens of MiB/s; here they cost one copy from the disk cache.
//
// The file is opened and read on a thread of this process, never on the
// page's: a share that stops answering holds only that thread, and the page
// goes on answering the user (it bounds each read itself). Every read gets a
// thread when none is free, so a read stuck in the system never holds up a
// read of another file; a stuck thread is left to the system, and nothing
// waits for it when the document closes or the process ends.
//
// The function reaches the file system from page script, so it is given only
// to the main frame of the stored page, and every call passes the checks a
// command request passes at the scheme: the per-launch invoke key, and the
// page shown being the stored page. The shell's page script takes the
// function off the global object before the page's own script runs.
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <base/command_args.h>
#include <shell/ipc_checks.h>

#include "process_memory.h"
#include "../gobject_ptr.h"
#include "stores/chunk_read.h"

namespace {

constexpr const char* kFunctionName = "__quenfelReadChunk";
constexpr const char* kMemoryFunctionName = "__quenfelMemory";
constexpr const char* kCommand = "read_chunk";

struct Checks {
    Checks(std::string key, WebKitWebPage* page) : invoke_key(std::move(key)) { g_weak_ref_init(&this->page, page); }
    ~Checks() { g_weak_ref_clear(&page); }
    Checks(const Checks&) = delete;
    Checks& operator=(const Checks&) = delete;

    std::string invoke_key;
    GWeakRef page;  // borrowed: a page that is gone allows no read
};

// One value the page passed, as the command's JSON body would hold it:
// nothing for what JSON drops (undefined, a function), a number in the form
// JSON text gives it (so 5, 1.5, -1 and 1e21 read as they do through the
// command), a string with every byte (a NUL included, for the read's own
// check), and a container by its kind alone, which is all a type error names.
std::optional<nlohmann::json> as_json(JSCValue* value) {
    if (jsc_value_is_undefined(value) || jsc_value_is_function(value)) return std::nullopt;
    if (jsc_value_is_string(value)) {
        g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        return nlohmann::json(std::string(data ? data : "", size));
    }
    if (jsc_value_is_number(value) || jsc_value_is_boolean(value) || jsc_value_is_null(value)) {
        g_autofree char* text = jsc_value_to_json(value, 0);
        nlohmann::json parsed = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
        return parsed.is_discarded() ? nlohmann::json() : parsed;
    }
    if (jsc_value_is_array(value)) return nlohmann::json::array();
    return nlohmann::json::object();
}

// (invoke key, path, offset, length[, file version]) as the body the
// command would get, so its arguments are read by the command's own reader.
quenfel::CommandBody as_body(GPtrArray* args) {
    static constexpr const char* kKeys[] = {"path", "offset", "length", "version"};
    nlohmann::json body = nlohmann::json::object();
    for (guint i = 0; i < std::size(kKeys); ++i) {
        if (i + 1 >= args->len) break;
        if (auto value = as_json(static_cast<JSCValue*>(args->pdata[i + 1]))) body[kKeys[i]] = std::move(*value);
    }
    return body;
}

// The failure as the page's script takes it: {text, code}, what the command
// answers for the same request.
JSCValue* failure_value(JSCContext* context, const quenfel::Failure& failure) {
    JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
    g_autoptr(JSCValue) text = jsc_value_new_string(context, failure.text.c_str());
    g_autoptr(JSCValue) code = jsc_value_new_string(context, std::string(quenfel::error_code_name(failure.code)).c_str());
    jsc_value_object_set_property(object, "text", text);
    jsc_value_object_set_property(object, "code", code);
    return object;
}

// One read under way: what to read, the array the engine allocated for it
// (pinned, so its bytes stay where they are while the thread fills them),
// and the page's callback. The two values are held until the answer is
// given on the page's thread.
struct PendingRead {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string version;
    shell::GObjectPtr<JSCValue> array;
    std::uint8_t* data = nullptr;
    shell::GObjectPtr<JSCValue> callback;
    std::optional<quenfel::Result<std::size_t>> result;
};

// On the page's thread: callback(array, count) or callback(failure).
gboolean answer_read(gpointer data) {
    std::unique_ptr<PendingRead> read(static_cast<PendingRead*>(data));
    JSCContext* context = jsc_value_get_context(read->callback.get());
    const auto answer = *read->result ? read->array
                                      : shell::GObjectPtr<JSCValue>::adopt(failure_value(context, read->result->failure()));
    const double count = *read->result ? static_cast<double>(read->result->value()) : 0;
    g_autoptr(JSCValue) returned = jsc_value_function_call(read->callback.get(), JSC_TYPE_VALUE, answer.get(),
                                                           G_TYPE_DOUBLE, count, G_TYPE_NONE);
    jsc_context_clear_exception(context);
    return G_SOURCE_REMOVE;
}

// On a reading thread: the file's bytes into the pinned array, then the
// answer handed to the page's thread.
void read_on_thread(gpointer data, gpointer) {
    auto* read = static_cast<PendingRead*>(data);
    read->result = quenfel::read_chunk_into(read->path, read->offset, read->length,
                                            [&](std::size_t) { return read->data; }, read->version);
    g_main_context_invoke(nullptr, answer_read, read);
}

GThreadPool* reading_threads() {
    // No bound on the threads: a thread held by a medium that stopped
    // answering must not keep any other read waiting.
    static GThreadPool* pool = g_thread_pool_new(read_on_thread, nullptr, -1, FALSE, nullptr);
    return pool;
}

// (invoke key, path, offset, length, file version or undefined, callback):
// starts the read and answers undefined; the callback gets (a Uint8Array,
// the count of its leading bytes read) or the failure (failure_value). A
// call the checks or the arguments refuse answers the failure at once.
JSCValue* read_chunk(GPtrArray* args, gpointer data) {
    const auto* checks = static_cast<const Checks*>(data);
    JSCContext* context = jsc_context_get_current();

    JSCValue* key = args->len > 0 ? static_cast<JSCValue*>(args->pdata[0]) : nullptr;
    g_autofree char* presented = key && jsc_value_is_string(key) ? jsc_value_to_string(key) : nullptr;
    g_autoptr(WebKitWebPage) page = static_cast<WebKitWebPage*>(g_weak_ref_get(&const_cast<Checks*>(checks)->page));
    const char* uri = page ? webkit_web_page_get_uri(page) : nullptr;
    const bool allowed = uri && shell::in_page_read_allowed(presented ? std::optional<std::string_view>(presented) : std::nullopt,
                                                            checks->invoke_key, uri);
    if (!allowed) return failure_value(context, quenfel::fail("forbidden"));
    JSCValue* callback = args->len > 5 ? static_cast<JSCValue*>(args->pdata[5]) : nullptr;
    if (!callback || !jsc_value_is_function(callback)) {
        return failure_value(context, quenfel::fail(quenfel::ErrorCode::invalid_args, "read_chunk needs a callback"));
    }

    const quenfel::CommandBody body = as_body(args);
    auto path = quenfel::string_argument(kCommand, body, "path");
    if (!path) return failure_value(context, path.failure());
    auto offset = quenfel::u64_argument(kCommand, body, "offset");
    if (!offset) return failure_value(context, offset.failure());
    auto length = quenfel::u64_argument(kCommand, body, "length");
    if (!length) return failure_value(context, length.failure());
    auto version = quenfel::optional_string_argument(kCommand, body, "version");
    if (!version) return failure_value(context, version.failure());

    auto read = std::make_unique<PendingRead>();
    read->path = path.value();
    read->offset = offset.value();
    read->length = std::min(length.value(), quenfel::kMaxChunkBytes);
    read->version = version.value().value_or("");
    // The engine allocates the array itself (memory handed to it from
    // outside its own heap aborts the process), here on the page's thread,
    // as long as the longest answer; asking for its bytes pins them.
    read->array = shell::GObjectPtr<JSCValue>::adopt(
        jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, static_cast<gsize>(read->length)));
    gsize size = 0;
    read->data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(read->array.get(), &size));
    read->callback = shell::GObjectPtr<JSCValue>::retain(callback);
    g_thread_pool_push(reading_threads(), read.release(), nullptr);
    return jsc_value_new_undefined(context);
}

// () -> {resident, available, total} in bytes, or null: what the page
// watches a silent document's growth by (/proc holds no document, so it is
// read here, on the page's thread).
JSCValue* memory_figures(GPtrArray*, gpointer) {
    JSCContext* context = jsc_context_get_current();
    const auto memory = quenfel::process_memory();
    if (!memory) return jsc_value_new_null(context);
    JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
    for (const auto& [name, value] : {std::pair{"resident", memory->resident}, std::pair{"available", memory->available},
                                      std::pair{"total", memory->total}}) {
        g_autoptr(JSCValue) number = jsc_value_new_number(context, static_cast<double>(value));
        jsc_value_object_set_property(object, name, number);
    }
    return object;
}

void define_function(JSCContext* context, const char* name, GCallback callback, gpointer data, GDestroyNotify destroy) {
    g_autoptr(JSCValue) function = jsc_value_new_function_variadic(context, name, callback, data, destroy, JSC_TYPE_VALUE);
    g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, name, JSC_VALUE_PROPERTY_CONFIGURABLE, function);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
    const char* uri = webkit_web_page_get_uri(page);
    if (!webkit_frame_is_main_frame(frame) || !uri || !shell::shows_stored_page(uri)) return;
    const auto* key = static_cast<const std::string*>(data);
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* checks = new Checks(*key, page);
    define_function(context, kFunctionName, G_CALLBACK(read_chunk), checks,
                    [](gpointer checks) { delete static_cast<Checks*>(checks); });
    define_function(context, kMemoryFunctionName, G_CALLBACK(memory_figures), nullptr, nullptr);
}

}  // namespace

// The shell passes the per-launch invoke key as the initialisation data (a
// GVariant string).
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                              const GVariant* data) {
    if (!data || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING)) return;
    auto* key = new std::string(g_variant_get_string(const_cast<GVariant*>(data), nullptr));
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), key);
}
