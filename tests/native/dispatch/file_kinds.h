// The kinds of entry a folder unpacked from someone else's archive can hold
// under a name the program reads or writes, and a way to call the program on
// one of them that fails instead of hanging when a read waits for ever.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/support.h"

namespace quenfel::testing {

enum class EntryKind {
    regular_file,
    link_to_md,        // a regular "*.md" file elsewhere
    link_to_other,     // a regular file of another name: a shell start-up file
    link_to_folder,
    pipe,
    link_to_dev_zero,
    dangling_link,     // to a name that is not ".md"
    too_large,         // a regular file past the 64 MiB bound
};

struct PlantedEntry {
    EntryKind kind;
    const char* what;
};

inline const std::vector<PlantedEntry>& planted_entries() {
    static const std::vector<PlantedEntry> entries = {
        {EntryKind::regular_file, "a regular file"},
        {EntryKind::link_to_md, "a link to a .md file"},
        {EntryKind::link_to_other, "a link to a file of another name"},
        {EntryKind::link_to_folder, "a link to a folder"},
        {EntryKind::pipe, "a named pipe"},
        {EntryKind::link_to_dev_zero, "a link to /dev/zero"},
        {EntryKind::dangling_link, "a dangling link"},
        {EntryKind::too_large, "a file larger than 64 MiB"},
    };
    return entries;
}

inline constexpr const char* kPlantedContent = "original bytes $(touch pwned)\n";

// Makes `path` the entry of `kind`; the targets of links live in
// `elsewhere` and hold kPlantedContent.
inline void plant_entry(EntryKind kind, const std::string& path, const std::string& elsewhere) {
    fs::create_directories(elsewhere);
    switch (kind) {
        case EntryKind::regular_file:
            write_file(path, kPlantedContent);
            break;
        case EntryKind::link_to_md:
            write_file(elsewhere + "/notes.md", kPlantedContent);
            fs::create_symlink(elsewhere + "/notes.md", path);
            break;
        case EntryKind::link_to_other:
            write_file(elsewhere + "/target.rc", kPlantedContent);
            fs::create_symlink(elsewhere + "/target.rc", path);
            break;
        case EntryKind::link_to_folder:
            fs::create_directories(elsewhere + "/folder.md");
            fs::create_symlink(elsewhere + "/folder.md", path);
            break;
        case EntryKind::pipe:
            if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
            break;
        case EntryKind::link_to_dev_zero:
            fs::create_symlink("/dev/zero", path);
            break;
        case EntryKind::dangling_link:
            fs::create_symlink(elsewhere + "/gone.rc", path);
            break;
        case EntryKind::too_large:
            write_file(path, "");
            fs::resize_file(path, 64 * 1024 * 1024 + 1);
            break;
    }
}

// The file a link of `kind` leads to, whose bytes must never change.
inline std::optional<std::string> planted_target(EntryKind kind, const std::string& elsewhere) {
    switch (kind) {
        case EntryKind::link_to_md: return elsewhere + "/notes.md";
        case EntryKind::link_to_other: return elsewhere + "/target.rc";
        default: return std::nullopt;
    }
}

// Runs `body` in a forked child under an alarm and answers the text it
// gives back, or nothing when the child was ended (by the alarm: the call
// blocked or ran away). A regression then fails its case instead of hanging
// the whole test binary.
inline std::optional<std::string> answer_within_seconds(unsigned seconds, const std::function<std::string()>& body) {
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        ::alarm(seconds);
        const std::string text = body();
        const char* data = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(channel[1], data, left);
            if (n <= 0) ::_exit(3);
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

}  // namespace quenfel::testing
