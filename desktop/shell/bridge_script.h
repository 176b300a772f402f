#pragma once
// The script the layer injects into its own page before any page script runs:
// it installs window.__PLOVAN_BRIDGE__ (calls, raw calls, channels, events) and
// keeps the per-run key in its closure.

#include <string>
#include <string_view>

namespace pv::shell {

auto bridge_script(std::string_view key, std::string_view page_origin) -> std::string;

}  // namespace pv::shell
