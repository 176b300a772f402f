#pragma once
// The configuration the layer is started with: identity, the main window, the
// page's security policy, the updater settings, the embedded page files and the
// permission list. Built once at start and never changed.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/acl.h"

namespace pv::shell {

// The scheme the page is served from, and the page's origins as the URI
// schemes accept them: the scheme form (the default) and the http and https
// ".localhost" forms.
inline constexpr std::string_view k_page_scheme = "plovan";
inline auto page_origins() -> std::vector<std::string> {
    std::string scheme(k_page_scheme);
    return {scheme + "://localhost", "http://" + scheme + ".localhost", "https://" + scheme + ".localhost"};
}

struct CspDirective {
    std::string name;
    std::string sources;
};
using Csp = std::vector<CspDirective>;

// The policy text of an HTML answer: the directives in order, with the shipped
// scripts' hashes added to script-src.
auto render_csp(const Csp& csp, std::span<const std::string_view> script_hashes) -> std::string;

// One embedded page file, stored Brotli-compressed in the program's resources.
struct PageFile {
    std::string_view path;         // from the origin's root: "/index.html"
    std::string_view mime;         // "text/html; charset=utf-8"
    std::size_t size = 0;          // decompressed
    std::string_view resource;     // GResource path of the compressed bytes
    std::string_view script_hash;  // "'sha256-…'" for scripts, else empty
};

struct PageTable {
    std::span<const PageFile> files;  // sorted by path
    void (*register_resources)() = nullptr;
};

struct WindowConfig {
    std::string label = "main";
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool decorations = true;
    bool file_drops = true;
    bool zoom_keys = false;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
    bool require_signed_version = true;
    std::string windows_install_mode;
};

struct AppConfig {
    std::string product_name;
    std::string executable_name;
    std::string version;
    std::string identifier;
    // The windows created at start, "main" first; the program has only "main".
    std::vector<WindowConfig> windows;
    Csp csp;
    Csp dev_csp;  // development builds only; the shipped program never uses it
    UpdaterConfig updater;
    std::vector<std::string> icons;
    std::span<const unsigned char> window_icon_rgba;  // 32 x 32, RGBA
    PageTable page;
    std::vector<PermissionSet> permission_sets;
    std::vector<Capability> capabilities;
    Acl acl;
    // The scheme the page is served from: "<page_scheme>://localhost".
    std::string page_scheme{k_page_scheme};

    auto page_origin() const -> std::string { return page_scheme + "://localhost"; }
};

}  // namespace pv::shell
