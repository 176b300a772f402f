/*
 * Loads the brand description and the mockup and social templates from a packs folder into one
 * shared, read-only kit. On a cache miss each JSON file is parsed to a generic value, its file
 * references are turned into asset URLs there, and only then is it read into a typed record. A bad
 * brand file fails the whole load, while a bad template is only logged and left out. The finished
 * kit goes into the cache and to the caller as a shared pointer, so a holder keeps its kit even
 * after the cache is given another.
 */
#include "core/brand/kit.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/brand/reading.h"
#include "core/error/display.h"
#include "core/error/text.h"
#include "core/handles/handles.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/log/log.h"
#include "core/platform/read_persisted.h"
#include "core/util/unicode.h"
#include "core/util/try.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_log_target = "plovan_core::brand";
// The closing slash is part of the prefix, so "../commonly/a.png" does not match and what follows
// a match is already a relative path.
constexpr std::string_view k_common_prefix = "../common/";

auto invalid_pack(std::string text) -> SetupError { return SetupError(SetupError::InvalidPack{std::move(text)}); }

// A name becomes both one folder component and one segment of an asset path, so separators, colons
// and the two dot names are refused; "a..b" passes.
auto usable_name(std::string_view name) -> bool {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/:\\") == std::string_view::npos;
}

// A missing key and a member of another type both give null, so the rewriters skip such parts and
// leave them to the record reader. The pointer leads into `value` and must not outlive a change to
// its members.
auto array_member(json::Value& value, std::string_view key) -> json::Value::Array* {
    json::Value* member = value.find(key);
    return member && member->is_array() ? &member->as_array() : nullptr;
}

// The empty base leaves references unprefixed: those in the brand file count from the root of the
// asset URLs, not from the brand file's own folder.
void rewrite_brand_refs(json::Value& brand) {
    if (auto* fonts = array_member(brand, "fonts"))
        for (json::Value& font : *fonts)
            if (auto* files = array_member(font, "files"))
                for (json::Value& file : *files) rewrite_asset_ref(file, "file", "url", "");
    if (auto* logos = array_member(brand, "logos"))
        for (json::Value& logo : *logos) rewrite_asset_ref(logo, "file", "url", "");
}

// "../common/" points into the folder shared by every mockup template, the
// sibling of the template's own; any other reference stays under the template.
void rewrite_mockup_layers(json::Value& mockup, std::string_view base) {
    // For the base "mockups/shirt" this gives "mockups" and the shared folder "mockups/common"; a
    // base without a slash gives just "common".
    const auto slash = base.rfind('/');
    const std::string shared = join_asset_path(slash == std::string_view::npos ? "" : base.substr(0, slash), "common");
    auto* variants = array_member(mockup, "variants");
    if (!variants) return;
    for (json::Value& variant : *variants) {
        json::Value* layers = variant.find("layers");
        if (!layers || !layers->is_object()) continue;
        for (json::Member& layer : layers->as_object()) {
            if (!layer.value.is_string()) continue;
            std::string_view ref = layer.value.as_string();
            // The new value is complete before it replaces the string that `ref` views, so `ref`
            // must not be used afterwards. With the base "mockups/shirt", "../common/shade.png"
            // becomes "mockups/common/shade.png" and "front.png" becomes
            // "mockups/shirt/front.png", each as a URL.
            layer.value = ref.starts_with(k_common_prefix)
                              ? asset_url_value(join_asset_path(shared, ref.substr(k_common_prefix.size())))
                              : asset_url_value(join_asset_path(base, ref));
        }
    }
}

void rewrite_social_refs(json::Value& social, std::string_view base) {
    rewrite_asset_ref(social, "preview", "previewUrl", base);
    if (!social.is_object()) return;
    if (json::Value* background = social.find("background")) rewrite_fill_image_url(*background, base);
    if (auto* layers = array_member(social, "layers"))
        for (json::Value& layer : *layers)
            if (json::Value* fill = layer.find("fill")) rewrite_fill_image_url(*fill, base);
}

// One kind of template, in folder order: read, rewritten under "kind/name",
// checked against its folder; a template that fails is left out with its
// warning and the others load.
template <class T, class Rewrite, class Read>
auto load_templates(const fs::path& packs_dir, std::string_view kind, std::string_view label, Rewrite rewrite,
                    Read read) -> std::vector<T> {
    std::vector<T> loaded;
    for (const TemplateDir& dir : list_template_dirs(packs_dir, kind)) {
        const std::string base = fmt::format("{}/{}", kind, dir.name);
        auto value = read_json_value_file(PersistedFile::KitTemplate, dir.path / persisted_name(PersistedFile::KitTemplate));
        if (!value) {
            log::warn(k_log_target, fmt::format("{}-Vorlage {} übersprungen: {}", label, dir.name,
                                                display_text(value.error())));
            continue;
        }
        // Must come before reading, because the rewriters also rename keys, such as "preview" to
        // "previewUrl".
        rewrite(*value, base);
        auto record = read(*value);
        if (!record) {
            log::warn(k_log_target, fmt::format("{}-Vorlage {} übersprungen: {}", label, dir.name,
                                                display_text(invalid_pack(record.error().to_string()))));
            continue;
        }
        // The folder name is compared in its lossy text form, the same text the asset base is
        // built from; the file itself was opened through the native path.
        if (record->id != dir.name) {
            log::warn(k_log_target,
                      fmt::format("{}-Vorlage {}: id `{}` passt nicht zum Ordner", label, dir.name, record->id));
            continue;
        }
        loaded.push_back(std::move(*record));
    }
    return loaded;
}

auto read_kit(const fs::path& packs_dir) -> std::expected<BrandKit, CoreError> {
    const fs::path brand_file = packs_dir / "shared" / "brand" / persisted_name(PersistedFile::Brand);
    auto value = read_json_value_file(PersistedFile::Brand, brand_file);
    if (!value) return std::unexpected(CoreError(std::move(value).error()));
    rewrite_brand_refs(*value);
    auto brand = read_sorted_kit_record<Brand>(*value);
    if (!brand)
        return std::unexpected(CoreError(
            invalid_pack(fmt::format("{}: {}", lossy_path_text(brand_file), brand.error().to_string()))));
    // Neither template loader can report an error, so a valid brand with two empty template lists
    // still counts as a loaded kit.
    return BrandKit{std::move(*brand), load_mockup_templates(packs_dir), load_social_templates(packs_dir)};
}

}  // namespace

auto load_brand_kit(BrandKitCache& cache, const fs::path& packs_dir)
    -> std::expected<std::shared_ptr<const BrandKit>, CoreError> {
    // A hit ignores `packs_dir`: another folder has an effect only while the cache is empty.
    if (auto cached = cache.snapshot()) return cached;
    // No lock while reading: a slow disk must not hold up callers that find
    // the kit cached. Callers that meet an empty cache each load their own,
    // and the last one stored stays.
    auto kit = PV_TRY(read_kit(packs_dir));
    auto shared = std::make_shared<const BrandKit>(std::move(kit));
    // Reached only after a successful read, so a failure leaves the cache as it was and the next
    // call tries again. The caller gets the kit it loaded, even if another caller replaces the
    // cached one meanwhile.
    cache.replace(shared);
    return shared;
}

auto list_template_dirs(const fs::path& packs_dir, std::string_view kind) -> std::vector<TemplateDir> {
    std::vector<TemplateDir> dirs;
    const fs::path folder = packs_dir / kind;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that is missing or cannot be opened means no templates of this kind, not a failure.
    if (ec) return dirs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error while advancing ends the listing but keeps the folders found so far.
        if (ec) break;
        const fs::path file_name = it->path().filename();
        std::string name = lossy_utf8(file_name.native());
        if (!usable_name(name)) continue;
        // Built from the native name, since the lossy text may not lead back to the same folder.
        const fs::path path = folder / file_name;
        const fs::path file = path / persisted_name(PersistedFile::KitTemplate);
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0) continue;
        // A link is followed, as everywhere in the packs; what it leads to must be a file.
        // Anything else is passed over without a word: the kit loads with fewer templates.
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        dirs.push_back(TemplateDir{std::move(name), path});
    }
    // Directory order is unspecified, so sorting makes the result repeatable. Names compare by
    // bytes, "Zebra" before "apple"; the native path decides when two folder names turn into the
    // same lossy text.
    std::sort(dirs.begin(), dirs.end(), [](const TemplateDir& a, const TemplateDir& b) {
        return a.name != b.name ? a.name < b.name : a.path.native() < b.path.native();
    });
    return dirs;
}

auto load_mockup_templates(const fs::path& packs_dir) -> std::vector<MockupTemplate> {
    return load_templates<MockupTemplate>(packs_dir, "mockups", "Mockup", rewrite_mockup_layers,
                                          read_sorted_kit_record<MockupTemplate>);
}

auto load_social_templates(const fs::path& packs_dir) -> std::vector<SocialTemplate> {
    return load_templates<SocialTemplate>(packs_dir, "social", "Social", rewrite_social_refs,
                                          read_sorted_kit_record<SocialTemplate>);
}

auto read_json_value_file(PersistedFile file, const fs::path& path) -> std::expected<json::Value, SetupError> {
    auto bytes = read_persisted_file(file, path);
    if (!bytes) return std::unexpected(SetupError(io_error_read(path, std::move(bytes).error().cause)));
    // An empty optional is reported as a missing file, while a file of zero bytes goes on to the
    // parser.
    if (!*bytes) return std::unexpected(SetupError(io_error_read(path, SystemError::from_errno(ENOENT))));
    auto value = json::parse(**bytes, persisted_json_limits(file));
    if (!value) return std::unexpected(invalid_pack(fmt::format("{}: {}", lossy_path_text(path), value.error().to_string())));
    return json::sorted(std::move(*value));
}

auto join_asset_path(std::string_view base, std::string_view reference) -> std::string {
    // Without this case an empty base would put a slash in front of the reference.
    if (base.empty()) return std::string(reference);
    return fmt::format("{}/{}", base, reference);
}

auto asset_url_value(std::string_view relative_path) -> json::Value {
    // Encoding happens here, once and after joining, so callers pass the raw path.
    return json::Value("pvasset://localhost/" + percent_encode_path(relative_path));
}

// Replaces the first member named `key` with `new_key` holding the asset URL. A reference that is
// not a string is removed without a replacement, so the record reader then finds neither key.
void rewrite_asset_ref(json::Value& value, std::string_view key, std::string_view new_key, std::string_view base) {
    if (!value.is_object()) return;
    auto& members = value.as_object();
    auto it = std::find_if(members.begin(), members.end(), [&](const json::Member& m) { return m.name == key; });
    if (it == members.end()) return;
    // Moved out first, because erasing destroys the member and invalidates the iterator.
    json::Value reference = std::move(it->value);
    members.erase(it);
    if (!reference.is_string()) return;
    value.set(new_key, asset_url_value(join_asset_path(base, reference.as_string())));
}

// Changes "url" in place under the same key, and only for fills whose type is "image"; other fills
// stay untouched.
void rewrite_fill_image_url(json::Value& fill, std::string_view base) {
    const json::Value* type = fill.find("type");
    if (!type || !type->is_string() || type->as_string() != "image") return;
    json::Value* url = fill.find("url");
    if (!url || !url->is_string()) return;
    *url = asset_url_value(join_asset_path(base, url->as_string()));
}

}  // namespace pv
