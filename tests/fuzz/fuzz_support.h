// What the fuzz targets share: a scratch folder that is the process's working
// directory and data home, the checks that end a run with the failing input,
// and a shell stand-in that runs blocking work at once.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <shell/shell.h>

namespace quenfel::fuzz {

namespace fs = std::filesystem;

// Stops the run; libFuzzer keeps the input that got here as a crash case.
[[noreturn]] inline void broken(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

inline void require(bool holds, const std::string& what) {
    if (!holds) broken(what);
}

// One folder per process under the temporary folder (tmpfs when there is one,
// so that flushing a replaced file costs nothing). The process works inside
// it: relative paths land there, and so does the application data directory.
class Scratch {
public:
    static Scratch& get() {
        static Scratch scratch;
        return scratch;
    }
    const fs::path& root() const { return root_; }
    std::string data_dir() const { return (root_ / "data" / "app.quenfel").string(); }

    // Empties the folder, then lays out what `populate` makes in it.
    void reset(const std::function<void(const fs::path&)>& populate = {}) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(root_, ignored)) fs::remove_all(entry.path(), ignored);
        if (populate) populate(root_);
    }

private:
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && *tmp ? tmp : (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
        std::string pattern = base + "/quenfel-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) broken("cannot make the scratch folder under " + base);
        root_ = pattern;
        fs::current_path(root_);
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        std::atexit([] { std::error_code ignored; fs::remove_all(Scratch::get().root(), ignored); });
    }
    fs::path root_;
};

inline void write_file(const fs::path& path, std::string_view bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) broken("cannot write " + path.string());
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

inline std::string read_file(const fs::path& path) {
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

// A shell whose blocking work runs on the calling thread, so each input's
// commands run in one order and a crash repeats.
class InlineApp : public shell::App {
public:
    void emit(const std::string&, const nlohmann::json&) override {}
    bool focus_window(const std::string&) override { return true; }
    std::optional<std::string> reveal_item_in_dir(const std::string&) override { return std::nullopt; }
    void spawn_blocking(std::function<void()> work) override { work(); }
    shell::ManagedValues& managed() override { return values_; }

private:
    shell::ManagedValues values_;
};

class NoPrintWebview : public shell::Webview {
public:
    std::string label() const override { return "main"; }
    std::optional<std::string> print() override { return std::nullopt; }
};

}  // namespace quenfel::fuzz
