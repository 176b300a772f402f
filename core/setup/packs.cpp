#include "core/setup/packs.h"

#include <algorithm>
#include <expected>
#include <cerrno>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "core/error/core_error.h"
#include "core/error/display.h"
#include "core/error/text.h"
#include "core/json/reader.h"
#include "core/platform/read_file.h"
#include "core/catalog/semver.h"

namespace pv {

namespace {

auto read_all(const std::filesystem::path& path) -> std::expected<std::string, IoError> {
    auto bytes = read_regular_file(path);
    if (!bytes) return std::unexpected(io_error_read(path, std::move(bytes).error().cause));
    if (!*bytes) return std::unexpected(io_error_read(path, SystemError::from_errno(ENOENT)));
    return std::move(**bytes);
}

auto valid_pack_id(std::string_view id) -> bool {
    if (id.empty()) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

auto invalid(std::string reason) -> SetupError { return SetupError(SetupError::InvalidPack{std::move(reason)}); }

// The checks of a pack document that the start needs: it is JSON, and its id
// and version are usable. The full document reader joins here.
auto read_pack(const std::filesystem::path& dir, const std::filesystem::path& packs_dir)
    -> std::expected<SetupPack, SetupError> {
    const auto file = dir / "pack.json";
    auto bytes = read_all(file);
    if (!bytes) return std::unexpected(SetupError(bytes.error()));
    const std::string label = dir.has_filename() ? lossy_path_text(dir.filename()) : std::string("?");
    auto doc = json::parse(*bytes);
    if (!doc) return std::unexpected(invalid(fmt::format("{}: pack.json nicht lesbar: {}", label, doc.error().to_string())));
    if (!doc->is_object())
        return std::unexpected(invalid(fmt::format("{}: pack.json nicht lesbar: kein JSON-Objekt", label)));
    const auto* id = doc->find("id");
    const auto* version = doc->find("version");
    if (!id || !id->is_string())
        return std::unexpected(invalid(fmt::format("{}: pack.json nicht lesbar: missing field `id`", label)));
    if (!version || !version->is_string())
        return std::unexpected(invalid(fmt::format("{}: pack.json nicht lesbar: missing field `version`", label)));
    const std::string& id_text = id->as_string();
    if (!valid_pack_id(id_text))
        return std::unexpected(invalid(fmt::format("{}: Paket-ID muss aus a-z, 0-9 und - bestehen", id_text)));
    if (!parse_semver(version->as_string()))
        return std::unexpected(
            invalid(fmt::format("{}: Version `{}` ist keine SemVer-Version", id_text, version->as_string())));
    return SetupPack{id_text, version->as_string(), dir, packs_dir};
}

}  // namespace

auto load_packs(const std::filesystem::path& packs_dir) -> LoadedPacks {
    LoadedPacks loaded;
    std::error_code ec;
    std::filesystem::directory_iterator it(packs_dir, ec);
    if (ec) return loaded;
    std::vector<std::filesystem::path> candidates;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto candidate = packs_dir / it->path().filename();
        std::error_code fec;
        if (std::filesystem::is_regular_file(candidate / "pack.json", fec)) candidates.push_back(candidate);
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
    for (const auto& candidate : candidates) {
        auto pack = read_pack(candidate, packs_dir);
        if (pack) {
            loaded.packs.push_back(std::move(*pack));
        } else {
            loaded.problems.push_back(PackProblem{lossy_path_text(candidate.filename()), display_text(pack.error())});
        }
    }
    return loaded;
}

}  // namespace pv
