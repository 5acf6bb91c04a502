/*
 * Reads a command's typed arguments from its body in two steps: find_argument locates the key,
 * then a typed reader checks the value's kind. optional_argument asks has_argument first, so only
 * an absent key counts as "left out". Every failure carries ErrorCode::invalid_args and text built
 * by invalid_args_text, with describe_value naming the value that did not fit.
 */
#include <base/command_args.h>

namespace quenfel {
namespace {

// How the mismatching value is named in a type error.
std::string describe_value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    // Scalars are named with their value, containers only by their kind, so a large array or map
    // never lands in the error text.
    switch (value.type()) {
        case Type::null: return "null";
        case Type::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Type::number_integer:
        case Type::number_unsigned: return "integer `" + value.dump() + "`";
        case Type::number_float: return "floating point `" + value.dump() + "`";
        // dump writes the string with its quotes, and any bytes that are not UTF-8 become U+FFFD,
        // so building the error text cannot throw.
        case Type::string: return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case Type::array: return "sequence";
        case Type::object: return "map";
        default: return "unexpected value";
    }
}

Failure invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fail(ErrorCode::invalid_args, invalid_args_text(key, command, reason));
}

// The value under the key, or the argument error for a bytes body, a body
// that is not an object, or a missing key.
Result<const nlohmann::json*> find_argument(std::string_view command, const CommandBody& body,
                                            std::string_view key) {
    const std::string command_text(command);
    const std::string key_text(key);
    // A bytes body has no keys, so it gets its own reason rather than a missing-key error.
    if (std::holds_alternative<Bytes>(body)) {
        return invalid_args(key, command,
                            "command " + command_text + " expected a value for key " + key_text +
                                " but the IPC call used a bytes payload");
    }
    const auto& object = std::get<nlohmann::json>(body);
    // A JSON body that is not an object, such as an array or a number, falls through to the
    // missing-key error.
    if (object.is_object()) {
        // The pointer is into `body`, so it stays valid only while the caller's body lives.
        if (auto it = object.find(key_text); it != object.end()) return &*it;
    }
    return invalid_args(key, command, "command " + command_text + " missing required key " + key_text);
}

// Nothing when the body has no such key; otherwise what `read` makes of it.
template <typename T>
Result<std::optional<T>> optional_argument(std::string_view command, const CommandBody& body, std::string_view key,
                                           Result<T> (*read)(std::string_view, const CommandBody&, std::string_view)) {
    // An absent key succeeds with an empty optional, but a key that is present with the wrong type
    // still fails, and is not treated as left out.
    if (!has_argument(body, key)) return std::optional<T>();
    Result<T> value = read(command, body, key);
    // The failure is handed on whole, code included.
    if (!value) return value.failure();
    return std::optional<T>(std::move(value).value());
}

}  // namespace

// Key "path", command "file_meta" and reason "r" give "invalid args `path` for command
// `file_meta`: r".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

bool has_argument(const CommandBody& body, std::string_view key) {
    const auto* object = std::get_if<nlohmann::json>(&body);
    // A bytes body or a non-object JSON value has no arguments, so both answer false.
    return object && object->is_object() && object->contains(std::string(key));
}

Result<std::string> string_argument(std::string_view command, const CommandBody& body, std::string_view key) {
    Result<const nlohmann::json*> found = find_argument(command, body, key);
    if (!found) return found.failure();
    const nlohmann::json& value = *found.value();
    // Numbers and booleans are not turned into text; any non-string is a type error.
    if (!value.is_string()) {
        return invalid_args(key, command, "invalid type: " + describe_value(value) + ", expected a string");
    }
    return value.get<std::string>();
}

Result<std::uint64_t> u64_argument(std::string_view command, const CommandBody& body, std::string_view key) {
    Result<const nlohmann::json*> found = find_argument(command, body, key);
    if (!found) return found.failure();
    const nlohmann::json& value = *found.value();
    // The JSON reader gives non-negative integer literals the unsigned type;
    // "1.0", "1e2" and integers beyond 2^64-1 arrive as floating point.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // A negative integer has the right type but a wrong value: -1 gives "invalid value: integer
    // `-1`, expected u64", while 1.5 gives "invalid type: floating point `1.5`, expected u64".
    const std::string reason = value.is_number_integer()
                                   ? "invalid value: " + describe_value(value) + ", expected u64"
                                   : "invalid type: " + describe_value(value) + ", expected u64";
    return invalid_args(key, command, reason);
}

Result<nlohmann::json> json_argument(std::string_view command, const CommandBody& body, std::string_view key) {
    Result<const nlohmann::json*> found = find_argument(command, body, key);
    if (!found) return found.failure();
    // The value is copied out of the body, so the result outlives the request.
    return *found.value();
}

Result<std::optional<std::string>> optional_string_argument(std::string_view command, const CommandBody& body,
                                                            std::string_view key) {
    // string_argument is passed as the reader because its signature matches the function pointer
    // optional_argument expects.
    return optional_argument(command, body, key, string_argument);
}

Result<std::optional<nlohmann::json>> optional_json_argument(std::string_view command, const CommandBody& body,
                                                             std::string_view key) {
    return optional_argument(command, body, key, json_argument);
}

}  // namespace quenfel
