#pragma once
// Lookup and serving of the embedded page files.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/shell/config.h"
#include "desktop/shell/host.h"

namespace pv::shell {

auto find_page_file(const PageTable& table, std::string_view path) -> const PageFile*;

auto brotli_decompress(std::string_view compressed, std::size_t expected_size)
    -> std::expected<std::string, std::string>;

// The compressed bytes of a file, by its resource path.
using ResourceReader = std::function<std::expected<std::string, std::string>(std::string_view resource)>;

// The answer of the page scheme to GET or HEAD of a path: the decompressed
// file with its type, "/" meaning "/index.html", and the policy on HTML.
auto serve_page_file(const PageTable& table, const Csp& csp, const ResourceReader& read, std::string_view method,
                     std::string_view path) -> SchemeResponse;

// Reads from the program's registered resources.
auto read_registered_resource(std::string_view resource) -> std::expected<std::string, std::string>;

}  // namespace pv::shell
