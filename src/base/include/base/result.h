// A value or the text of what went wrong: every command body answers one of
// these, and the dispatcher turns it into the page's answer.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quenfel {

// What kind of failure it is, for the page to decide by: the text beside it
// is for people and logs and may change its wording, the code does not.
enum class ErrorCode {
    failed,                // nothing more particular to say
    invalid_args,          // a command's argument missing or of the wrong type
    stat_failed,           // the entry's status could not be read ("无法读取文件: ...")
    not_a_file,            // a folder, a device, a pipe or a socket where a file was wanted
    open_failed,           // "打开失败: ..."
    read_failed,           // "读取失败: ...", the file ending early included
    file_changed,          // a read naming a file version the file no longer has
    too_large,             // past the bound on a file read whole
    missing_destination,   // "缺少目标路径"
    save_failed,           // "保存失败: ..."
    sidecar_write_failed,  // "伴生文件写入失败: ..."
    no_free_name,          // every name a file could be kept aside under is taken
    state_unusable,        // the state file could not be read at start, so nothing is saved over it
};

// The code as it travels to the page.
constexpr std::string_view error_code_name(ErrorCode code) {
    switch (code) {
        case ErrorCode::failed: return "failed";
        case ErrorCode::invalid_args: return "invalid-args";
        case ErrorCode::stat_failed: return "stat-failed";
        case ErrorCode::not_a_file: return "not-a-file";
        case ErrorCode::open_failed: return "open-failed";
        case ErrorCode::read_failed: return "read-failed";
        case ErrorCode::file_changed: return "file-changed";
        case ErrorCode::too_large: return "too-large";
        case ErrorCode::missing_destination: return "missing-destination";
        case ErrorCode::save_failed: return "save-failed";
        case ErrorCode::sidecar_write_failed: return "sidecar-write-failed";
        case ErrorCode::no_free_name: return "no-free-name";
        case ErrorCode::state_unusable: return "state-unusable";
    }
    return "failed";
}

struct Failure {
    std::string text;
    ErrorCode code = ErrorCode::failed;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }
inline Failure fail(ErrorCode code, std::string text) { return Failure{std::move(text), code}; }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const std::string& error() const { return std::get<1>(state_).text; }
    ErrorCode code() const { return std::get<1>(state_).code; }
    // Handed on as it is, code and all, by a caller that adds nothing.
    const Failure& failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

// Success without a value.
using Status = Result<std::monostate>;
inline Status ok_status() { return Status(std::monostate{}); }

}  // namespace quenfel
