// Helpers shared by the command tests: temporary folders with real files, a
// hand-made shell (App, Webview) and requests whose answers are captured.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <shell/shell.h>

#include "commands/dispatch.h"

namespace quenfel::testing {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "quenfel-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        // Other users must be able to reach it for the unprivileged cases.
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    std::string str(const std::string& relative = "") const {
        return relative.empty() ? path_.string() : (path_ / relative).string();
    }

private:
    fs::path path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline mode_t mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Sets an environment variable for the scope of one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Runs `body` in a child process as the unprivileged user 65534, so that
// permission bits apply (the tests themselves run as root). Answers the
// child's exit status, or -1 when the switch is impossible here.
inline int run_unprivileged(const std::function<int()>& body) {
    if (::geteuid() != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// The answer a request received, if any.
// A record answered as JSON text (its keys in their own order) read back as
// a JSON value, so tests can compare answers of either form alike.
inline shell::Response as_json(shell::Response r) {
    if (r.kind == shell::Response::Kind::JsonText) {
        r.json = nlohmann::json::parse(r.json_text);
        r.kind = shell::Response::Kind::Json;
    }
    return r;
}

struct Captured {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<shell::Response> response;
    int sends = 0;

    shell::Reply reply() {
        return shell::Reply([this](shell::Response r) {
            std::lock_guard<std::mutex> lock(mutex);
            response = std::move(r);
            ++sends;
            changed.notify_all();
        });
    }
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return response.has_value(); });
    }
    bool answered() {
        std::lock_guard<std::mutex> lock(mutex);
        return response.has_value();
    }
};

class FakeWebview : public shell::Webview {
public:
    std::string label() const override { return "main"; }
    std::optional<std::string> print() override {
        ++prints;
        return print_error;
    }
    int prints = 0;
    std::optional<std::string> print_error;
};

// A shell whose blocking work either runs on a new thread at once, or waits
// in a queue until the test releases it.
class FakeApp : public shell::App {
public:
    void emit(const std::string& event, const nlohmann::json& payload) override {
        std::lock_guard<std::mutex> lock(mutex_);
        emitted.emplace_back(event, payload);
    }
    bool focus_window(const std::string&) override { return true; }
    std::optional<std::string> reveal_item_in_dir(const std::string& path) override {
        revealed.push_back(path);
        return reveal_error;
    }
    void spawn_blocking(std::function<void()> work) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (hold_work) queued_.push_back(std::move(work));
        else threads_.emplace_back(std::move(work));
    }
    shell::ManagedValues& managed() override { return values_; }

    // Starts every held job, each on its own thread.
    void release_work() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& work : queued_) threads_.emplace_back(std::move(work));
        queued_.clear();
    }
    std::size_t held_jobs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return queued_.size();
    }
    void join_all() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }
    ~FakeApp() override {
        release_work();
        join_all();
    }

    bool hold_work = false;
    std::vector<std::pair<std::string, nlohmann::json>> emitted;
    std::vector<std::string> revealed;
    std::optional<std::string> reveal_error;

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queued_;
    std::vector<std::thread> threads_;
    shell::ManagedValues values_;
};

inline shell::InvokeRequest make_request(FakeApp& app, Captured& captured, std::string command,
                                         std::variant<nlohmann::json, shell::Bytes> body = nlohmann::json::object(),
                                         std::map<std::string, std::string> headers = {},
                                         std::shared_ptr<shell::Webview> webview = nullptr) {
    shell::InvokeRequest request;
    request.command = std::move(command);
    request.body = std::move(body);
    request.headers = std::move(headers);
    request.webview = webview ? std::move(webview) : std::make_shared<FakeWebview>();
    request.app = &app;
    request.reply = captured.reply();
    return request;
}

// One command dispatched as the page sends it, its answer with JSON text
// parsed.
inline shell::Response call_command(FakeApp& app, std::string command, nlohmann::json body) {
    Captured captured;
    auto request = make_request(app, captured, std::move(command), std::move(body));
    EXPECT_TRUE(quenfel::dispatch_command(request));
    return as_json(captured.response.value_or(shell::Response::of_error("<no answer>")));
}

inline std::string error_of(const shell::Response& r) {
    return r.kind == shell::Response::Kind::Error ? r.error : "<not an error: " + r.json.dump() + ">";
}

inline std::string as_text(const shell::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
inline shell::Bytes as_bytes(const std::string& text) { return shell::Bytes(text.begin(), text.end()); }

}  // namespace quenfel::testing
