#include "commands/args.h"

namespace quenfel {
namespace {

// How the mismatching value is named in a type error.
std::string describe_value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null: return "null";
        case Type::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Type::number_integer:
        case Type::number_unsigned: return "integer `" + value.dump() + "`";
        case Type::number_float: return "floating point `" + value.dump() + "`";
        case Type::string: return "string " + value.dump();
        case Type::array: return "sequence";
        case Type::object: return "map";
        default: return "unexpected value";
    }
}

// The value under the key, or the argument error for a bytes body, a body
// that is not an object, or a missing key.
Result<const nlohmann::json*> find_arg(const std::string& command, const std::string& key,
                                       const shell::InvokeRequest& request) {
    if (std::holds_alternative<shell::Bytes>(request.body)) {
        return fail(invalid_args_text(key, command,
                                      "command " + command + " expected a value for key " + key +
                                          " but the IPC call used a bytes payload"));
    }
    const auto& body = std::get<nlohmann::json>(request.body);
    if (body.is_object()) {
        if (auto it = body.find(key); it != body.end()) return &*it;
    }
    return fail(invalid_args_text(key, command, "command " + command + " missing required key " + key));
}

}  // namespace

std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

Result<std::string> read_string_arg(const shell::InvokeRequest& request, const std::string& key) {
    Result<const nlohmann::json*> found = find_arg(request.command, key, request);
    if (!found) return fail(found.error());
    const nlohmann::json& value = *found.value();
    if (!value.is_string()) {
        return fail(invalid_args_text(key, request.command,
                                      "invalid type: " + describe_value(value) + ", expected a string"));
    }
    return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_string_arg(const shell::InvokeRequest& request, const std::string& key) {
    const auto* body = std::get_if<nlohmann::json>(&request.body);
    if (!body || !body->is_object() || !body->contains(key)) return std::optional<std::string>();
    Result<std::string> value = read_string_arg(request, key);
    if (!value) return fail(value.error());
    return std::optional<std::string>(std::move(value).value());
}

Result<std::uint64_t> read_u64_arg(const std::string& command, const std::string& key,
                                   const shell::InvokeRequest& request) {
    Result<const nlohmann::json*> found = find_arg(command, key, request);
    if (!found) return fail(found.error());
    const nlohmann::json& value = *found.value();
    // The JSON reader gives non-negative integer literals the unsigned type;
    // "1.0", "1e2" and integers beyond 2^64-1 arrive as floating point.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    const std::string reason = value.is_number_integer()
                                   ? "invalid value: " + describe_value(value) + ", expected u64"
                                   : "invalid type: " + describe_value(value) + ", expected u64";
    return fail(invalid_args_text(key, command, reason));
}

Result<nlohmann::json> read_json_arg(const shell::InvokeRequest& request, const std::string& key) {
    Result<const nlohmann::json*> found = find_arg(request.command, key, request);
    if (!found) return fail(found.error());
    return *found.value();
}

}  // namespace quenfel
