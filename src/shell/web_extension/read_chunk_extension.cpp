// Loaded by WebKit into the page's own process: `read_chunk` answered there,
// with the file's bytes read straight into a typed array of the page's
// script engine. Through the custom scheme every byte crosses WebKit's
// loader in small pieces between the two processes, which caps reads at a
// few tens of MiB/s; here they cost one copy from the disk cache.
//
// The function reaches the file system from page script, so it is given only
// to the main frame of the stored page, and every call passes the checks a
// command request passes at the scheme: the per-launch invoke key, and the
// page shown being the stored page. The shell's page script takes the
// function off the global object before the page's own script runs.
#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string>

#include <base/command_args.h>
#include <shell/ipc_checks.h>

#include "stores/chunk_read.h"

namespace {

constexpr const char* kFunctionName = "__quenfelReadChunk";
constexpr const char* kCommand = "read_chunk";

struct Checks {
    std::string invoke_key;
    WebKitWebPage* page;  // not owned; lives as long as the frame's script context
};

// One value the page passed, as the command's JSON body would hold it:
// nothing for what JSON drops (undefined, a function), a number in the form
// JSON text gives it (so 5, 1.5, -1 and 1e21 read as they do through the
// command), a string with every byte (a NUL included, for the read's own
// check), and a container by its kind alone, which is all a type error names.
std::optional<nlohmann::json> as_json(JSCValue* value) {
    if (jsc_value_is_undefined(value) || jsc_value_is_function(value)) return std::nullopt;
    if (jsc_value_is_string(value)) {
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        std::string text(data ? data : "", size);
        g_bytes_unref(bytes);
        return nlohmann::json(std::move(text));
    }
    if (jsc_value_is_number(value) || jsc_value_is_boolean(value) || jsc_value_is_null(value)) {
        char* text = jsc_value_to_json(value, 0);
        nlohmann::json parsed = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
        g_free(text);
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
    JSCValue* text = jsc_value_new_string(context, failure.text.c_str());
    JSCValue* code = jsc_value_new_string(context, std::string(quenfel::error_code_name(failure.code)).c_str());
    jsc_value_object_set_property(object, "text", text);
    jsc_value_object_set_property(object, "code", code);
    g_object_unref(text);
    g_object_unref(code);
    return object;
}

// (invoke key, path, offset, length[, file version]) -> a Uint8Array of the
// bytes read, or the failure (failure_value).
JSCValue* read_chunk(GPtrArray* args, gpointer data) {
    const auto* checks = static_cast<const Checks*>(data);
    JSCContext* context = jsc_context_get_current();

    JSCValue* key = args->len > 0 ? static_cast<JSCValue*>(args->pdata[0]) : nullptr;
    char* presented = key && jsc_value_is_string(key) ? jsc_value_to_string(key) : nullptr;
    const char* uri = webkit_web_page_get_uri(checks->page);
    const bool allowed = shell::in_page_read_allowed(presented ? std::optional<std::string_view>(presented) : std::nullopt,
                                                     checks->invoke_key, uri ? uri : "");
    g_free(presented);
    if (!allowed) return failure_value(context, quenfel::fail("forbidden"));

    const quenfel::CommandBody body = as_body(args);
    auto path = quenfel::string_argument(kCommand, body, "path");
    if (!path) return failure_value(context, path.failure());
    auto offset = quenfel::u64_argument(kCommand, body, "offset");
    if (!offset) return failure_value(context, offset.failure());
    auto length = quenfel::u64_argument(kCommand, body, "length");
    if (!length) return failure_value(context, length.failure());
    auto version = quenfel::optional_string_argument(kCommand, body, "version");
    if (!version) return failure_value(context, version.failure());

    JSCValue* array = nullptr;
    const auto read = quenfel::read_chunk_into(path.value(), offset.value(), length.value(), [&](std::size_t n) -> std::uint8_t* {
        // The engine allocates the array itself: memory handed to it from
        // outside its own heap aborts the process.
        array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, n);
        gsize size = 0;
        return static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(array, &size));
    }, version.value().value_or(""));
    if (!read) {
        if (array) g_object_unref(array);
        return failure_value(context, read.failure());
    }
    return array;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
    const char* uri = webkit_web_page_get_uri(page);
    if (!webkit_frame_is_main_frame(frame) || !uri || !shell::shows_stored_page(uri)) return;
    const auto* key = static_cast<const std::string*>(data);
    auto* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* checks = new Checks{*key, page};
    JSCValue* function = jsc_value_new_function_variadic(
        context, kFunctionName, G_CALLBACK(read_chunk), checks,
        [](gpointer checks) { delete static_cast<Checks*>(checks); }, JSC_TYPE_VALUE);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, kFunctionName, JSC_VALUE_PROPERTY_CONFIGURABLE, function);
    g_object_unref(global);
    g_object_unref(function);
    g_object_unref(context);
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
