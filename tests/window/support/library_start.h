#pragma once
// Until the application's start-up step opens the configured library, the
// library window tests open it in their after-start step as that step will.

#include <filesystem>
#include <memory>

#include "core/app/context.h"
#include "core/app/library_ops.h"
#include "core/settings/store.h"

namespace pv::probe {

inline auto open_configured_library(std::shared_ptr<AppContext> ctx) -> Task<void> {
    const auto root = settings_snapshot(*ctx->settings).library_root;
    if (!root) co_return;
    auto opened = open_library(*ctx, std::filesystem::path(*root));
    if (!opened) co_return;
    auto slot = co_await ctx->library.write();
    *slot = std::move(*opened);
}

}  // namespace pv::probe
