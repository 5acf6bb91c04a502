// The per-launch invoke key every command request must carry.
#pragma once

#include <string>

namespace shell {

// 16 bytes from the system's entropy source as 20 characters of Z85. Ends
// the process when the entropy source fails: a guessable key is no key.
std::string make_invoke_key();

}  // namespace shell
