#pragma once
// The brand kit: the shipped brand description with the mockup and social
// templates, read from the packs folder on first use, every file reference
// turned into a pvasset URL, and shared read-only for the rest of the run.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/brand/brand.h"
#include "core/brand/mockup.h"
#include "core/brand/social.h"
#include "core/error/core_error.h"
#include "core/json/value.h"
#include "core/runtime/locked.h"
#include "core/util/persisted_files.h"

namespace pv {

// Never changed once built, so any thread reads it without a lock. The
// template lists are in ascending byte order of their folder names.
struct BrandKit {
    Brand brand;
    std::vector<MockupTemplate> mockup_templates;
    std::vector<SocialTemplate> social_templates;
};

// Empty until the first load that succeeds; nothing clears it afterwards.
using BrandKitCache = RwLocked<std::shared_ptr<const BrandKit>>;

// One template folder: its name as text (U+FFFD for bytes that are not
// UTF-8) and its path as the file system spells it.
struct TemplateDir {
    std::string name;
    std::filesystem::path path;
};

// The cached kit, or a fresh one read from `packs_dir` and stored. Only a
// broken "shared/brand/brand.json" fails; a broken template is left out with
// a warning. Blocks while reading: call it on a worker.
auto load_brand_kit(BrandKitCache& cache, const std::filesystem::path& packs_dir)
    -> std::expected<std::shared_ptr<const BrandKit>, CoreError>;

// The folders below `packs_dir / kind` ("mockups" or "social") holding a
// regular "template.json", by name; nothing for a folder that cannot be listed.
auto list_template_dirs(const std::filesystem::path& packs_dir, std::string_view kind) -> std::vector<TemplateDir>;

auto load_mockup_templates(const std::filesystem::path& packs_dir) -> std::vector<MockupTemplate>;
auto load_social_templates(const std::filesystem::path& packs_dir) -> std::vector<SocialTemplate>;

// The whole file, within the bounds of its persisted-file row, as a generic
// value whose objects hold their names in byte order, the last of a repeated
// name kept.
auto read_json_value_file(PersistedFile file, const std::filesystem::path& path)
    -> std::expected<json::Value, SetupError>;

// The reference as it stands when `base` is empty, else "base/reference";
// nothing is normalised.
auto join_asset_path(std::string_view base, std::string_view reference) -> std::string;
// "pvasset://localhost/" and the percent-encoded relative path, as a JSON text.
auto asset_url_value(std::string_view relative_path) -> json::Value;
// Moves the text reference of `key` to `new_key` as an asset URL under
// `base`; a reference that is no text is dropped. Only objects are touched.
void rewrite_asset_ref(json::Value& value, std::string_view key, std::string_view new_key, std::string_view base);
// The `url` of an image fill as an asset URL under `base`; other fills stay.
void rewrite_fill_image_url(json::Value& fill, std::string_view base);

}  // namespace pv
