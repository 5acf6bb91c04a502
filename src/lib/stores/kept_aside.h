// A file's earlier bytes that the program kept under another name instead of
// using or dropping them; the page says where they are.
#pragma once

#include <string>

namespace quenfel {

struct KeptAside {
    std::string path;
    std::string reason;
    // The text a save that never finished was replacing, rather than the
    // file itself moved out of the way because it could not be read.
    bool earlier = false;
};

}  // namespace quenfel
