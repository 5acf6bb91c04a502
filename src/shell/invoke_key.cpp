/*
 * Fills a 16-byte key from getrandom, retrying when a signal interrupts the call and when a read
 * comes back short, and returns the key as Z85 text.
 */
#include "invoke_key.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <shell/shell.h>

namespace shell {

std::string make_invoke_key() {
    std::uint8_t key[16];
    std::size_t filled = 0;
    while (filled < sizeof key) {
        const ssize_t got = getrandom(key + filled, sizeof key - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "failed to read the invoke key from the system's entropy source: %s\n",
                         std::strerror(errno));
            std::abort();
        }
        // getrandom may return fewer bytes than were asked for, so the loop moves past what
        // arrived and asks again for the rest.
        filled += static_cast<std::size_t>(got);
    }
    return z85_encode(key, sizeof key);
}

}  // namespace shell
