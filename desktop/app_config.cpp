/*
 * Puts the shell layer's configuration together in one pass from constants, build-time values and
 * the command table. The window icon is computed from coordinates instead of being loaded, and the
 * development policy is derived from the page policy, so a directive added to page_csp reaches
 * both. Permission sets, capabilities and the access list are all made from the same table and
 * have to stay that way to agree on the commands.
 */
#include "desktop/app_config.h"

#include <array>

#include "desktop/boot/startup_config.h"
#include "desktop/commands/table.h"


namespace pv::desktop {
namespace {

// The default window icon: the cyan square with three dark lines of the page's icon.
constexpr auto make_window_icon() {
    std::array<unsigned char, 32 * 32 * 4> rgba{};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // Three bars, each 16 pixels wide (columns 8 to 23) and 2 high, starting at rows 10,
            // 15 and 20.
            bool line = x >= 8 && x < 24 && (y == 10 || y == 11 || y == 15 || y == 16 || y == 20 || y == 21);
            // Pixels lie row by row with four bytes each: x = 8, y = 10 gives (320 + 8) * 4 = 1312
            // as the index of its red byte.
            auto* p = &rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
            p[0] = line ? 0x0d : 0x00;
            p[1] = line ? 0x0d : 0xd4;
            p[2] = line ? 0x0d : 0xd8;
            p[3] = 0xff;
        }
    return rgba;
}
constexpr auto k_window_icon = make_window_icon();

// default-src 'none' shuts every kind of fetch that has no line of its own, so a new kind of
// resource needs a new directive. base-uri, form-action and frame-ancestors do not fall back to
// default-src and are therefore closed separately. The pvfile, pvasset and pvthumb sources appear
// both as a scheme and as a localhost host; keep the two spellings together.
auto page_csp() -> shell::Csp {
    return {
        {"default-src", "'none'"},
        {"base-uri", "'none'"},
        {"connect-src", "ipc: http://ipc.localhost pvfile: pvasset: http://pvfile.localhost http://pvasset.localhost"},
        {"font-src", "'self' pvasset: http://pvasset.localhost"},
        {"form-action", "'none'"},
        {"frame-ancestors", "'none'"},
        {"frame-src", "'none'"},
        {"img-src",
         "'self' data: blob: pvfile: pvthumb: pvasset: http://pvfile.localhost http://pvthumb.localhost "
         "http://pvasset.localhost"},
        {"media-src", "'self' pvfile: http://pvfile.localhost"},
        {"object-src", "'none'"},
        {"script-src", "'self'"},
        {"style-src", "'self'"},
        {"style-src-attr", "'unsafe-inline'"},
        {"worker-src", "'self' blob:"},
    };
}

auto development_csp() -> shell::Csp {
    auto csp = page_csp();
    for (auto& d : csp) {
        if (d.name == "connect-src") d.sources += " ws://localhost:1420 http://localhost:1420";
        if (d.name == "font-src" || d.name == "img-src") d.sources += " http://localhost:1420";
        // Assigned, not appended: the sources of page_csp are replaced for these two directives.
        if (d.name == "script-src" || d.name == "style-src") d.sources = "'self' 'unsafe-inline'";
    }
    // Without its own directive, style-src-attr falls back to style-src, which by now allows
    // inline styles. Erasing waits until the loop is done, since it would invalidate the loop's
    // iterators.
    std::erase_if(csp, [](const shell::CspDirective& d) { return d.name == "style-src-attr"; });
    return csp;
}

}  // namespace

auto permission_sets() -> std::vector<shell::PermissionSet> {
    return commands::permission_sets(commands::application_commands());
}

auto build_app_config(shell::PageTable page) -> shell::AppConfig {
    shell::AppConfig c;
    c.product_name = "Plovan Studio";
    c.executable_name = "plovan-studio";
    c.version = "0.1.0";
    // The same constant is the default app_id of resolve_user_folders, so the identity and the
    // folder names match.
    c.identifier = std::string(boot::kAppId);

    shell::WindowConfig main;
    main.label = "main";
    main.title = "Plovan Studio";
    main.width = 1280;
    main.height = 800;
    main.min_width = 1024;
    main.min_height = 680;
    c.windows.push_back(main);

    c.csp = page_csp();
    c.dev_csp = development_csp();
    const auto endpoints = boot::builtin_endpoints();
    c.updater.endpoints = {endpoints.release_manifest_url, endpoints.fallback_release_manifest_url};
    c.updater.pubkey = PV_UPDATER_PUBKEY;
    c.updater.require_signed_version = true;
    c.updater.windows_install_mode = "passive";
    c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
    c.window_icon_rgba = k_window_icon;
    c.page = page;

    // The window may call exactly the commands the table has; any other name is "not found".
    const auto& table = commands::application_commands();
    c.permission_sets = commands::permission_sets(table);
    c.capabilities = commands::capabilities(table);
    c.acl = commands::resolve_acl(table);
    return c;
}

}  // namespace pv::desktop
