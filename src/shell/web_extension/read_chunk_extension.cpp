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

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <shell/ipc_checks.h>

#include "commands/chunk_read.h"

namespace {

constexpr const char* kFunctionName = "__quenfelReadChunk";

struct Checks {
    std::string invoke_key;
    WebKitWebPage* page;  // not owned; lives as long as the frame's script context
};

bool shows_stored_page(WebKitWebPage* page) {
    const char* uri = webkit_web_page_get_uri(page);
    return uri && shell::origin_of(uri) == shell::kPageOrigin;
}

// A whole number of bytes as the page's script engine holds it (a double,
// exact up to 2^53).
std::optional<std::uint64_t> byte_count(JSCValue* value) {
    if (!jsc_value_is_number(value)) return std::nullopt;
    const double number = jsc_value_to_double(value);
    if (!(number >= 0) || number > 9007199254740992.0 || std::floor(number) != number) return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

JSCValue* error_text(JSCContext* context, const std::string& text) {
    return jsc_value_new_string(context, text.c_str());
}

std::string argument_error(const char* key) {
    return std::string("invalid args `") + key + "` for command `read_chunk`: expected an unsigned 64-bit integer";
}

// (invoke key, path, offset, length[, file version]) -> a Uint8Array of the bytes read, or
// the error text as a string (the command's answer for the same request).
JSCValue* read_chunk(GPtrArray* args, gpointer data) {
    const auto* checks = static_cast<const Checks*>(data);
    JSCContext* context = jsc_context_get_current();
    auto arg = [args](guint i) { return i < args->len ? static_cast<JSCValue*>(args->pdata[i]) : nullptr; };

    JSCValue* key = arg(0);
    char* presented = key && jsc_value_is_string(key) ? jsc_value_to_string(key) : nullptr;
    const char* uri = webkit_web_page_get_uri(checks->page);
    const bool allowed = shell::in_page_read_allowed(presented ? std::optional<std::string_view>(presented) : std::nullopt,
                                                     checks->invoke_key, uri ? uri : "");
    g_free(presented);
    if (!allowed) return error_text(context, "forbidden");

    JSCValue* path_value = arg(1);
    if (!path_value || !jsc_value_is_string(path_value)) {
        return error_text(context, "invalid args `path` for command `read_chunk`: expected a string");
    }
    const auto offset = arg(2) ? byte_count(arg(2)) : std::nullopt;
    if (!offset) return error_text(context, argument_error("offset"));
    const auto length = arg(3) ? byte_count(arg(3)) : std::nullopt;
    if (!length) return error_text(context, argument_error("length"));

    // With its length: a NUL inside the path must reach the read's own check,
    // not cut the path short.
    GBytes* path_bytes = jsc_value_to_string_as_bytes(path_value);
    gsize path_size = 0;
    const auto* path_data = static_cast<const char*>(g_bytes_get_data(path_bytes, &path_size));
    const std::string path(path_data ? path_data : "", path_size);
    g_bytes_unref(path_bytes);

    std::string version;
    if (JSCValue* version_value = arg(4); version_value && jsc_value_is_string(version_value)) {
        char* text = jsc_value_to_string(version_value);
        version = text;
        g_free(text);
    }

    JSCValue* array = nullptr;
    const auto read = quenfel::read_chunk_into(path, *offset, *length, [&](std::size_t n) -> std::uint8_t* {
        // The engine allocates the array itself: memory handed to it from
        // outside its own heap aborts the process.
        array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, n);
        gsize size = 0;
        return static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(array, &size));
    }, version);
    if (!read) {
        if (array) g_object_unref(array);
        return error_text(context, read.error());
    }
    return array;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
    if (!webkit_frame_is_main_frame(frame) || !shows_stored_page(page)) return;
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
