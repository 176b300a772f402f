#pragma once
// The formats of social templates, which the social documents of projects name
// too; apart from the templates so those documents need not see the brand.

#include "core/json/record.h"

namespace pv {

enum class SocialFormat { Post, PostTall, Story, ReelCover };

}  // namespace pv

template <> inline constexpr auto pv::json::enum_names<pv::SocialFormat> =
    pv::json::names(pv::json::name(pv::SocialFormat::Post, "post"), pv::json::name(pv::SocialFormat::PostTall, "postTall"),
                    pv::json::name(pv::SocialFormat::Story, "story"),
                    pv::json::name(pv::SocialFormat::ReelCover, "reelCover"))
        .null_unit_only();
