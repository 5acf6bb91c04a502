/*
 * Reads typed arguments out of a command's body and builds the error texts sent back when one is
 * missing or of the wrong kind. Each typed reader first goes through find_argument, which turns
 * down bytes bodies, bodies that are not objects, and absent keys, and then checks the JSON type
 * of what it found. A failure comes back as an Argument with no value and a text of the form
 * "invalid args `key` for command `name`: reason", where the reason names the offending value
 * through describe_value.
 */
#include <shell/command_args.h>

namespace shell {
namespace {

// How the mismatching value is named in a type error.
std::string describe_value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null: return "null";
        case Type::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Type::number_integer:
        // Integers are written as JSON, so -3 reads "integer `-3`".
        case Type::number_unsigned: return "integer `" + value.dump() + "`";
        case Type::number_float: return "floating point `" + value.dump() + "`";
        // Quoted as JSON; the replace handler writes U+FFFD for bytes that are not UTF-8 instead
        // of throwing, so the message can still be built.
        case Type::string: return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case Type::array: return "sequence";
        case Type::object: return "map";
        default: return "unexpected value";
    }
}

// The value under the key, or the argument error for a bytes body, a body
// that is not an object, or a missing key.
Argument<const nlohmann::json*> find_argument(std::string_view command, const CommandBody& body,
                                              std::string_view key) {
    const std::string command_text(command);
    const std::string key_text(key);
    // A bytes body carries no keys, so every keyed lookup on it fails with this reason of its own.
    if (std::holds_alternative<Bytes>(body)) {
        return {std::nullopt, invalid_args_text(key, command,
                                                "command " + command_text + " expected a value for key " + key_text +
                                                    " but the IPC call used a bytes payload")};
    }
    const auto& object = std::get<nlohmann::json>(body);
    if (object.is_object()) {
        // The answer points into body and is good only while body lives; an array, string or null
        // body falls through to the missing-key error, like an absent key.
        if (auto it = object.find(key_text); it != object.end()) return {&*it, {}};
    }
    return {std::nullopt,
            invalid_args_text(key, command, "command " + command_text + " missing required key " + key_text)};
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Unlike the readers it builds no error: a bytes or non-object body just has no keys.
bool has_argument(const CommandBody& body, std::string_view key) {
    const auto* object = std::get_if<nlohmann::json>(&body);
    return object && object->is_object() && object->contains(std::string(key));
}

Argument<std::string> string_argument(std::string_view command, const CommandBody& body, std::string_view key) {
    Argument<const nlohmann::json*> found = find_argument(command, body, key);
    if (!found) return {std::nullopt, std::move(found.error)};
    const nlohmann::json& value = **found.value;
    // {"path": 5} for key path gives "invalid args `path` for command `x`: invalid type: integer
    // `5`, expected a string".
    if (!value.is_string()) {
        return {std::nullopt, invalid_args_text(key, command, "invalid type: " + describe_value(value) + ", expected a string")};
    }
    return {value.get<std::string>(), {}};
}

Argument<std::uint64_t> u64_argument(std::string_view command, const CommandBody& body, std::string_view key) {
    Argument<const nlohmann::json*> found = find_argument(command, body, key);
    if (!found) return {std::nullopt, std::move(found.error)};
    const nlohmann::json& value = **found.value;
    // The JSON reader gives non-negative integer literals the unsigned type;
    // "1.0", "1e2" and integers beyond 2^64-1 arrive as floating point.
    if (value.is_number_unsigned()) return {value.get<std::uint64_t>(), {}};
    // A negative integer has the right JSON kind but no u64 value, so -1 gives "invalid value:
    // integer `-1`, expected u64"; floats, strings and the rest give "invalid type".
    const std::string reason = value.is_number_integer()
                                   ? "invalid value: " + describe_value(value) + ", expected u64"
                                   : "invalid type: " + describe_value(value) + ", expected u64";
    return {std::nullopt, invalid_args_text(key, command, reason)};
}

Argument<nlohmann::json> json_argument(std::string_view command, const CommandBody& body, std::string_view key) {
    Argument<const nlohmann::json*> found = find_argument(command, body, key);
    if (!found) return {std::nullopt, std::move(found.error)};
    // Copies the found value whatever its type, null included.
    return {**found.value, {}};
}

}  // namespace shell
