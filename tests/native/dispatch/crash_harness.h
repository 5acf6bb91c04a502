// Kills a writer process at random moments of its work, to check that a
// file being replaced is never seen half-written; runs work that might crash
// in a child, so that a crash fails one case instead of the whole binary.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>

namespace quenfel::testing {

// Each round forks a child that calls `write(i)` for i = 0, 1, 2, ... until
// it is killed with SIGKILL after a random pause; `check()` then looks at
// what the child left on disk.
inline void kill_writer_repeatedly(int rounds, const std::function<void(std::uint64_t)>& write,
                                   const std::function<void()>& check) {
    // Pauses spread over a few writes' time, so that kills land before,
    // inside and between writes.
    auto started = std::chrono::steady_clock::now();
    write(0);
    write(1);
    auto per_write = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started) / 2;
    std::mt19937 random(12345);
    std::uniform_int_distribution<long> pause_us(0, 4 * per_write.count() + 1000);
    for (int round = 0; round < rounds; ++round) {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (std::uint64_t i = 0;; ++i) write(i);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        check();
    }
}

// The child's exit status (0..255) when `body` returned, or 1000 + the
// signal that ended it (a stack overflow arrives as SIGSEGV).
inline int status_in_child(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

}  // namespace quenfel::testing
