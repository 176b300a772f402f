/*
 * Sets up the file and folder dialogs and runs them on the blocking pool, so that the calling task
 * waits without blocking its thread. Each pick function packs its dialog and the call to the host
 * into a piece of work and hands it to run_dialog, which turns exceptions into dialog errors. The
 * host's answer is reduced to absolute paths on the worker, before it returns to the task. A
 * cancelled dialog and an answer without a usable path therefore look the same to the caller.
 */
#include "desktop/dialogs/dialogs.h"

#include <algorithm>
#include <utility>

#include "core/error/display.h"
#include "core/error/mapping.h"

namespace pv::dialogs {

namespace {

namespace fs = std::filesystem;

auto images(std::vector<std::string> extensions) -> std::optional<shell::FileFilter> {
    return shell::FileFilter{"Bilder", std::move(extensions)};
}

}  // namespace

auto purpose_dialog(FilePickPurpose purpose, bool multiple) -> shell::OpenDialog {
    shell::OpenDialog d;
    d.multiple = multiple;
    // Library import and the open-any purpose set a title but no filter. There is no default case,
    // so a new purpose needs its own branch here to get a title.
    switch (purpose) {
        case FilePickPurpose::Printcheck:
            d.title = "Motiv zum Prüfen wählen";
            d.filter = images({"png", "jpg", "jpeg", "tif", "tiff", "webp"});
            break;
        case FilePickPurpose::MockupDesign:
            d.title = "Motiv für das Mockup wählen";
            d.filter = images({"png", "jpg", "jpeg", "tif", "tiff", "webp"});
            break;
        // Unlike the other image purposes, this one does not offer TIFF.
        case FilePickPurpose::SocialImage:
            d.title = "Bild wählen";
            d.filter = images({"png", "jpg", "jpeg", "webp"});
            break;
        case FilePickPurpose::Bgremove:
            d.title = "Bild zum Freistellen wählen";
            d.filter = images({"png", "jpg", "jpeg", "tif", "tiff", "webp"});
            break;
        case FilePickPurpose::LibraryImport:
            d.title = "Dateien für die Bibliothek wählen";
            break;
        case FilePickPurpose::PackImport:
            d.title = "Austauschpaket wählen";
            d.filter = shell::FileFilter{"Austauschpaket", {"plovanpack"}};
            break;
        case FilePickPurpose::OpenAny:
            d.title = "Datei wählen";
            break;
    }
    return d;
}

// A cause of "unbekannter Fehler" gives "Dialog: unbekannter Fehler".
auto dialog_failure(std::string_view cause) -> AppError {
    return internal_app_error("Dialog: " + std::string(cause));
}

// Keeps the order of the remaining paths. The list can end up empty, which callers treat as
// nothing chosen.
auto local_paths(std::vector<fs::path> paths) -> std::vector<fs::path> {
    std::erase_if(paths, [](const fs::path& p) { return !p.is_absolute(); });
    return paths;
}

auto local_path(std::optional<fs::path> path) -> std::optional<fs::path> {
    if (path && !path->is_absolute()) return std::nullopt;
    return path;
}

auto pick_save_file(shell::Host& host, BlockingPool& pool, std::string title, std::string default_name,
                    std::optional<shell::FileFilter> filter) -> Task<std::expected<std::optional<fs::path>, AppError>> {
    shell::SaveDialog dialog{std::move(title), std::move(default_name), std::move(filter)};
    // The work owns its dialog and borrows only the host, since it runs on a pool thread.
    auto work = [&host, dialog = std::move(dialog)] { return local_path(host.pick_save_file(dialog)); };
    auto chosen = co_await run_dialog(pool, std::move(work));
    co_return chosen;
}

auto pick_folder(shell::Host& host, BlockingPool& pool, std::string title)
    -> Task<std::expected<std::optional<fs::path>, AppError>> {
    shell::FolderDialog dialog{std::move(title)};
    auto work = [&host, dialog = std::move(dialog)] { return local_path(host.pick_folder(dialog)); };
    auto chosen = co_await run_dialog(pool, std::move(work));
    co_return chosen;
}

auto pick_files_for_purpose(shell::Host& host, BlockingPool& pool, FilePickPurpose purpose, bool multiple)
    -> Task<std::expected<std::vector<fs::path>, AppError>> {
    // The dialog is built here, on the calling task, while the lambda is created; only the host
    // call and the trimming run on the worker. `multiple` is captured as well because the answer
    // is cut by it.
    auto work = [&host, dialog = purpose_dialog(purpose, multiple), multiple] {
        // Filtering comes before the cut: for a single choice, `b.png` and `/x/a.png` give
        // `/x/a.png`. Cutting first would keep `b.png` and then lose it, leaving nothing.
        auto chosen = local_paths(host.pick_files(dialog));
        // A single-choice dialog answers one file even if the service gave more.
        if (!multiple && chosen.size() > 1) chosen.resize(1);
        return chosen;
    };
    auto chosen = co_await run_dialog(pool, std::move(work));
    co_return chosen;
}

auto pick_program_file(shell::Host& host, BlockingPool& pool, std::string program_name)
    -> Task<std::expected<std::optional<fs::path>, AppError>> {
    shell::OpenDialog dialog{program_name + " auswählen", std::nullopt, false};
    // The return type is spelled out because the two returns, nullopt and a path, have different
    // types and could not be deduced together.
    auto work = [&host, dialog = std::move(dialog)]() -> std::optional<fs::path> {
        auto chosen = local_paths(host.pick_files(dialog));
        if (chosen.empty()) return std::nullopt;
        // Takes the first absolute path, even if the host answered with several.
        return chosen.front();
    };
    auto chosen = co_await run_dialog(pool, std::move(work));
    co_return chosen;
}

}  // namespace pv::dialogs
