#pragma once
// The brand kit of the run, read from its packs folder and kept in its context.

#include <expected>
#include <memory>

#include "core/brand/kit.h"
#include "core/error/core_error.h"

namespace pv {

struct AppContext;

// Blocks while the kit is read the first time: call it on a worker.
auto load_brand_kit(AppContext& ctx) -> std::expected<std::shared_ptr<const BrandKit>, CoreError>;

}  // namespace pv
