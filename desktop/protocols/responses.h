#pragma once
// The parts of a scheme answer that need no file: which origin may read it,
// the headers every answer carries, the one failure answer, and the checks a
// request passes before any file work is started for it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shell/host.h"

namespace pv::protocols {

inline constexpr std::string_view k_pvfile = "pvfile";
inline constexpr std::string_view k_pvthumb = "pvthumb";
inline constexpr std::string_view k_pvasset = "pvasset";

// What goes into "Access-Control-Allow-Origin": the request's "Origin" when it
// is one of the layer's page origins (shell::page_origins), else the first of
// them, where the page is served from. No request is refused for its origin.
auto allowed_origin(const shell::SchemeRequest& request) -> std::string;

// Status plus the four headers of every answer, in their fixed order.
auto base_scheme_response(int status, std::string origin) -> shell::SchemeResponse;

// The one failure answer: 404, empty body, no length.
auto not_found_response(std::string origin) -> shell::SchemeResponse;

enum class Method { Get, Head };

// GET and HEAD are served; every other method is none.
auto served_method(std::string_view method) -> std::optional<Method>;

// A 200 answer. For HEAD the body stays empty while "Content-Length" names the
// length of the content.
auto content_response(std::string origin, Method method, std::string mime, std::string body,
                      std::optional<std::uint32_t> max_age_seconds) -> shell::SchemeResponse;

// A pvasset key that may be looked for on disk at all: relative-path rules,
// one of the five asset roots first, nothing inside the hidden product folder.
auto is_servable_asset_key(std::string_view key) -> bool;

}  // namespace pv::protocols
