/*
 * Saves an image to a path chosen in a dialog, to a project's folder or to the library, and
 * returns a handle for the written file. The bytes themselves decide the format, and the file name
 * is reduced to one cleaned component before it gets its extension. Project and library saves work
 * inside a held folder and never replace a file; a taken name gets a number instead. Events go out
 * last, once the file exists and its handle is registered.
 */
#include "core/app/exports.h"

#include "core/app/projects_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/app/context.h"
#include "core/events/app_event.h"
#include "core/image/png_resolution.h"
#include "core/platform/atomic_write.h"
#include "core/platform/guards.h"
#include "core/platform/temp_file.h"
#include "core/platform/under_root.h"
#include "core/settings/store.h"
#include "core/util/try.h"

namespace pv {

namespace {

constexpr std::uint8_t k_png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

auto invalid(std::string_view field, std::string_view reason) -> CoreError {
    return invalid_input_error(std::string(field), std::string(reason));
}

auto from_fs_error(FsError e) -> CoreError {
    // The visitor must compile for every alternative of the error, so a new one without a
    // conversion to CoreError is caught at build time.
    return std::visit([](auto&& inner) { return CoreError(std::move(inner)); }, std::move(e.error));
}

// The last component of the page's name when it is a plain name.
auto final_component(std::string_view name) -> std::string {
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    // Trailing slashes are already gone, so "a/b/plan.png/" gives "plan.png" and not an empty
    // name.
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    // These two name folders rather than files, so they become empty and the later cleaning step
    // gets an empty name.
    if (name == "." || name == "..") return {};
    return std::string(name);
}

auto strip_extension(std::string name) -> std::string {
    const auto dot = name.rfind('.');
    // Only the last extension goes: "plan.v2.png" becomes "plan.v2". A dot in first place belongs
    // to the name, so ".plan" stays whole.
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return name;
}

// Links are not followed, so even a link to nothing counts as taken. Any failure to read the
// status counts as free; this is just a search, and the claiming rename has the final say.
auto taken_in(const HeldFolder& folder, const std::string& name) -> bool {
    struct stat st {};
    return ::fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Puts the bytes under the first free name of the folder. The name is claimed
// by a rename that never replaces, so two saves at once, or a file that
// appears between the search and the write, each keep their own file: a lost
// race only moves on to the next free name. File and rename stay in the held
// folder, so a folder swapped for a link meanwhile cannot carry them out.
auto write_under_free_name(const HeldFolder& folder, std::string_view name, std::span<const std::uint8_t> bytes)
    -> std::expected<std::filesystem::path, CoreError> {
    std::string target = PV_TRY(free_export_file_name(folder, name));
    // A locked temporary file: atomic writes into the same folder meanwhile
    // sweep only unlocked ones, which a crashed writer left.
    auto temp = create_temp_file_in(folder.fd.get(), folder.path);
    if (!temp) return std::unexpected(CoreError(io_error_write(folder.path, std::move(temp).error())));
    // The bytes are written once, before a name is claimed, so a lost race costs another rename
    // and not another write.
    if (auto filled = fill_temp_file(*temp, bytes); !filled)
        return std::unexpected(CoreError(io_error_write(folder.path / target, std::move(filled).error())));
    // Ends when the name is claimed, when the rename fails for another reason, or when the search
    // finds no free name.
    for (;;) {
        auto placed = claim_name_here(*temp, target);
        if (!placed)
            return std::unexpected(CoreError(IoError{IoOp::Rename, folder.path / target, std::move(placed).error()}));
        if (*placed == Placement::Placed) break;
        // The search starts again from the wanted name, not from the lost one, so numbers do not
        // pile up as in "plan (2) (2).png".
        target = PV_TRY(free_export_file_name(folder, name));
    }
    return folder.path / target;
}

}  // namespace

// Tries the name as it is, then numbers from 2 to 999 placed before the extension. With "plan.png"
// and "plan (2).png" taken, the result is "plan (3).png". The name is not reserved, so another
// writer can still take it before the caller does.
auto free_export_file_name(const HeldFolder& folder, std::string_view name) -> std::expected<std::string, CoreError> {
    std::string direct(name);
    if (!taken_in(folder, direct)) return direct;
    std::string_view stem = name;
    std::string_view ext;
    // Without a dot, or with one only in first place, the whole name is the stem and the number
    // goes at the end: ".plan" becomes ".plan (2)".
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    for (int n = 2; n <= 999; ++n) {
        auto candidate = fmt::format("{} ({}){}", stem, n, ext);
        if (!taken_in(folder, candidate)) return candidate;
    }
    return std::unexpected(invalid("fileName", "Kein freier Dateiname"));
}

// Checks run before anything is written, so a refused image leaves no file behind. The body must
// stay valid for the whole call, since the bytes are not copied unless a resolution is added.
auto save_exported_image(AppContext& ctx, const ExportImageMeta& meta, std::span<const std::uint8_t> body,
                         std::optional<std::filesystem::path> chosen_path) -> std::expected<FileHandleInfo, CoreError> {
    // 1. Size.
    if (body.empty() || body.size() > k_max_export_bytes)
        return std::unexpected(invalid("body", "Das Bild ist leer oder größer als 64 MB"));

    // 2. Content decides the format and the extension.
    const bool is_png = body.size() >= 8 && std::memcmp(body.data(), k_png_signature, 8) == 0;
    // The length is tested first, so the three bytes are there to be read.
    const bool is_jpeg = body.size() >= 3 && body[0] == 0xFF && body[1] == 0xD8 && body[2] == 0xFF;
    if (!is_png && !is_jpeg) return std::unexpected(CoreError(PrintError::UnsupportedFormat{"unbekannt"}));
    // Content that is not PNG is JPEG by now, so one comparison covers both mix-ups: PNG declared
    // over JPEG bytes gives true against false and is refused, and so is the reverse.
    if ((meta.format == ExportFormat::Png) != is_png)
        return std::unexpected(invalid("format", "Der Inhalt passt nicht zum angegebenen Format"));
    const std::string_view extension = is_png ? "png" : "jpg";

    // 3. Resolution, PNG only.
    std::vector<std::uint8_t> rebuilt;
    // The view points at the body or at rebuilt, which is declared outside the block below so that
    // it outlives the write.
    std::span<const std::uint8_t> bytes = body;
    // A missing or zero resolution leaves the bytes as they came.
    if (is_png && meta.dpi && *meta.dpi != 0) {
        auto with_dpi = png_with_dpi(body, *meta.dpi);
        if (!with_dpi) return std::unexpected(invalid("body", "PNG-Aufbau ungültig"));
        rebuilt = std::move(*with_dpi);
        bytes = rebuilt;
    }

    // 4. File name.
    const std::string name =
        fmt::format("{}.{}", sanitize_file_name(strip_extension(final_component(meta.file_name))), extension);

    // 5.-6. Target and write.
    std::filesystem::path target;
    // The chosen path is used as it is; the name built above matters only for the other two
    // destinations.
    if (std::holds_alternative<ExportToDialog>(meta.destination)) {
        if (!chosen_path)
            return std::unexpected(invalid("destination", "Für den Speichern-Dialog fehlt der gewählte Pfad"));
        target = *chosen_path;
        if (auto written = write_atomic(target, bytes); !written) return std::unexpected(CoreError(written.error()));
    } else if (const auto* project = std::get_if<ExportToProject>(&meta.destination)) {
        auto found = PV_TRY(find_project(projects_env(ctx), project->project_id));
        // From here on the work goes through the held folder and not through its path, which could
        // come to mean another place meanwhile.
        auto folder = hold_folder_under_root(found.path, project_folder_path(project->folder));
        if (!folder) return std::unexpected(from_fs_error(folder.error()));
        auto written = PV_TRY(write_under_free_name(*folder, name, bytes));
        target = std::move(written);
    } else {
        // The variant's remaining case: std::get throws if a further destination is added without
        // a branch of its own.
        const auto& library = std::get<ExportToLibrary>(meta.destination);
        const auto settings = settings_snapshot(*ctx.settings);
        if (!settings.library_root) return std::unexpected(CoreError(LibraryError::NotConfigured{}));
        const std::filesystem::path root = *settings.library_root;
        // Slashes of both kinds are trimmed at the ends, so "/Parts/A/" becomes "Parts/A". This
        // happens before the reserved-folder check, so that both spellings get the same answer.
        std::string_view sub = library.subfolder;
        while (!sub.empty() && (sub.front() == '/' || sub.front() == '\\')) sub.remove_prefix(1);
        while (!sub.empty() && (sub.back() == '/' || sub.back() == '\\')) sub.remove_suffix(1);
        if (is_reserved_folder_path(sub))
            return std::unexpected(invalid("destination", "In den Ordner .plovan kann nicht gespeichert werden"));
        auto folder = hold_folder_under_root(root, sub);
        if (!folder) return std::unexpected(from_fs_error(folder.error()));
        auto written = PV_TRY(write_under_free_name(*folder, name, bytes));
        target = std::move(written);
    }

    // 7. The handle.
    auto handle = register_file_handle(ctx.handles, target, FileSource::Export);
    // The file is already written at this point; a failure here leaves it in place and sends no
    // event.
    if (!handle) return std::unexpected(CoreError(handle.error()));

    // 8. The other views.
    if (const auto* project = std::get_if<ExportToProject>(&meta.destination)) {
        // Sent after the write, so that a listener reading the folder again finds the new file. A
        // save through the dialog sends nothing.
        ctx.events->emit(ProjectsChanged{project->project_id});
    } else if (std::holds_alternative<ExportToLibrary>(meta.destination)) {
        ctx.events->emit(LibraryChanged{LibraryChangeReason::Import, 1});
    }
    return std::move(*handle);
}

}  // namespace pv
