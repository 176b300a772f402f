#pragma once
// The page compiled into this program (one page library is linked per program).

#include "desktop/shell/config.h"

namespace pv::shell::generated {

auto page_table() -> PageTable;

}  // namespace pv::shell::generated
