/*
 * Passes the context's kit slot and packs folder to the two-argument overload.
 */
#include "core/app/brand_kit.h"

#include "core/app/context.h"

namespace pv {

auto load_brand_kit(AppContext& ctx) -> std::expected<std::shared_ptr<const BrandKit>, CoreError> {
    return load_brand_kit(ctx.brand_kit, ctx.packs_dir);
}

}  // namespace pv
