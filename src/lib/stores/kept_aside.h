// A file's earlier bytes that the program kept under another name instead of
// using or dropping them; the page says where they are.
#pragma once

#include <string>

namespace quenfel {

struct KeptAside {
    std::string path;
    std::string reason;
};

}  // namespace quenfel
