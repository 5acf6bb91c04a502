// The built page compiled into the program (generated from dist/ at build
// time by tools/pack_assets.cpp).
#pragma once

#include <shell/shell.h>

namespace quenfel {

const shell::AssetTable& stored_page_assets();

}  // namespace quenfel
