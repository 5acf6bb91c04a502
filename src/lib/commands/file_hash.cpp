/*
 * Computes a streaming XXH3-64 digest of a file and offers it as the file_hash command, which
 * answers later. start_file_hash moves the request into shared ownership and hands a task to the
 * app's blocking pool. That task reads the "path" argument, hashes the file, and replies with the
 * hex digest or a failure.
 */
#include "commands/file_hash.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include <xxhash.h>

#include "commands/args.h"
#include "commands/reply_failure.h"
#include "stores/os_error.h"
#include "stores/readable_file.h"
#include "stores/xxh3_hex.h"

namespace quenfel {

Result<std::string> hash_file_blocking(const std::string& path) {
    Result<ReadableFile> file = open_for_reading(path);
    if (!file) return file.failure();
    // The raw descriptor is borrowed from `file`, which stays alive across the whole read loop.
    const int fd = file.value().fd.get();

    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
    // XXH3_createState returns null when allocation fails, so ENOMEM's text is reported.
    if (!state) return fail(system_error_text(ENOMEM));
    XXH3_64bits_reset(state.get());

    // The buffer is allocated on each call, so hashes running at the same time each hold their own
    // kHashBufferBytes.
    std::vector<unsigned char> buffer(kHashBufferBytes);
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal arriving mid-read says nothing about the file.
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        // A zero-byte read is end of file, so an empty file yields the digest of no input.
        if (got == 0) break;
        XXH3_64bits_update(state.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    return hex16(XXH3_64bits_digest(state.get()));
}

void start_file_hash(shell::InvokeRequest request) {
    shell::App* app = request.app;
    // Without an app there is no pool to run the task on and nothing could answer the request, so
    // the process aborts.
    if (!app) {
        std::fprintf(stderr, "file_hash: request without an application handle\n");
        std::abort();
    }
    // The request moves into a shared_ptr so the lambda, which the pool may copy, owns it and can
    // reply after this function returns.
    auto owned = std::make_shared<shell::InvokeRequest>(std::move(request));
    app->spawn_blocking([owned] {
        try {
            Result<std::string> path = read_string_arg(*owned, "path");
            if (!path) return reply_failure(owned->reply, path.failure());
            Result<std::string> hash = hash_file_blocking(path.value());
            if (!hash) return reply_failure(owned->reply, hash.failure());
            owned->reply.json(hash.value());
        } catch (const std::exception& e) {
            // The task failed without a result: its text is the answer.
            reply_failure(owned->reply, fail(e.what()));
        }
    });
}

}  // namespace quenfel
