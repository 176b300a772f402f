/*
 * Decides what the page gets back for a scheme request apart from the content itself. One group of
 * functions checks what the request brings (origin, method, asset key), the other builds the 200
 * and 404 answers. Both kinds of answer start from base_scheme_response, so the origin chosen by
 * allowed_origin has to be worked out before either can be made.
 */
#include "desktop/protocols/responses.h"

#include <array>

#include "core/platform/guards.h"
#include "core/platform/rel_path.h"
#include "desktop/shell/config.h"

namespace pv::protocols {
namespace {

constexpr std::array<std::string_view, 5> k_asset_roots{"shared", "social", "mockups", "samples", "projects"};

// Tab and the bytes 32 to 126 pass, so a CR or LF cannot get into the header the value is echoed
// in. The unsigned char matters: a byte such as 0xE4 counts as 228 and is refused, not as a
// negative number.
auto is_header_text(std::string_view value) -> bool {
    for (unsigned char c : value)
        if (c != '\t' && (c < 32 || c > 126)) return false;
    return true;
}

}  // namespace

auto allowed_origin(const shell::SchemeRequest& request) -> std::string {
    // Filled on the first call and kept for the whole run; front() below needs at least one entry.
    static const std::vector<std::string> page_origins = shell::page_origins();
    auto origin = request.header("Origin");
    if (origin && is_header_text(*origin))
        for (const auto& page : page_origins)
            if (*origin == page) return *origin;
    return page_origins.front();
}

auto base_scheme_response(int status, std::string origin) -> shell::SchemeResponse {
    shell::SchemeResponse response;
    response.status = status;
    // The allowed origin depends on the request, so "Vary" keeps a cache from reusing an answer
    // for another origin.
    response.headers = {{"X-Content-Type-Options", "nosniff"},
                        {"Access-Control-Allow-Origin", std::move(origin)},
                        {"Vary", "Origin"},
                        {"Cross-Origin-Resource-Policy", "cross-origin"}};
    return response;
}

auto not_found_response(std::string origin) -> shell::SchemeResponse {
    auto response = base_scheme_response(404, std::move(origin));
    response.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
    // A failure is not cached, so the same URL can succeed later.
    response.headers.push_back({"Cache-Control", "no-store"});
    return response;
}

auto served_method(std::string_view method) -> std::optional<Method> {
    if (method == "GET") return Method::Get;
    if (method == "HEAD") return Method::Head;
    return std::nullopt;
}

auto content_response(std::string origin, Method method, std::string mime, std::string body,
                      std::optional<std::uint32_t> max_age_seconds) -> shell::SchemeResponse {
    auto response = base_scheme_response(200, std::move(origin));
    response.headers.push_back({"Content-Type", std::move(mime)});
    // Taken before the body is moved, and for HEAD too. A limit of 60 gives "max-age=60", none
    // gives "no-store".
    response.headers.push_back({"Content-Length", std::to_string(body.size())});
    response.headers.push_back(
        {"Cache-Control", max_age_seconds ? "max-age=" + std::to_string(*max_age_seconds) : "no-store"});
    if (method == Method::Get) response.body = std::move(body);
    return response;
}

auto is_servable_asset_key(std::string_view key) -> bool {
    auto segments = parse_relative_path(key);
    // An empty key has no front() to compare with the roots.
    if (!segments || segments->empty()) return false;
    bool known_root = false;
    for (auto root : k_asset_roots) known_root = known_root || segments->front() == root;
    if (!known_root) return false;
    // The roots hold no hidden product folder; one that lands there by mistake
    // (a library set up inside the resources) must still stay out of reach.
    for (const auto& segment : *segments)
        if (is_reserved_folder_path(segment)) return false;
    return true;
}

}  // namespace pv::protocols
