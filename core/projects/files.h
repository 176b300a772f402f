#pragma once
// The files of one project: how many there are, which one changed last, and
// what each of them is for the page (an outside program's file or a document).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"

namespace pv {

enum class DocumentModule { Mockup, Social };

// One file of a project as the page sees it.
struct ProjectFileEntry {
    std::string rel_path;  // "/" separators
    std::string modified_at;
    std::optional<std::string> program_id;
    std::optional<DocumentModule> module;
    friend auto operator==(const ProjectFileEntry&, const ProjectFileEntry&) -> bool = default;
};

using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct NewestFile {
    std::string rel_path;
    FileTime modified;
};

// What one walk of a project folder found.
struct ProjectFileListing {
    std::uint32_t file_count = 0;
    std::optional<NewestFile> newest;
};

// Regular files down to depth 5, without hidden entries, the top-level
// "Export" folder and the project's own "projekt.json". Never fails: what
// cannot be read is passed over.
auto list_project_files(const std::filesystem::path& project_folder) -> ProjectFileListing;

auto project_file_entry(std::string_view rel_path, FileTime modified) -> ProjectFileEntry;

// The file's modification time, following links; the current time when it cannot be read.
auto modified_time_or_now(const std::filesystem::path& path) -> FileTime;

// Mockup or social document by the lower-cased last name; relative or absolute.
auto document_module_for(std::string_view path) -> std::optional<DocumentModule>;
inline auto document_module_for(const std::filesystem::path& path) -> std::optional<DocumentModule> {
    return document_module_for(std::string_view(path.native()));
}

auto serialize_project_file_entry(const ProjectFileEntry& entry) -> std::string;

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::DocumentModule> = pv::json::names(
    pv::json::name(pv::DocumentModule::Mockup, "mockup"), pv::json::name(pv::DocumentModule::Social, "social"))
    .null_unit_only();
template <> inline constexpr std::string_view pv::json::ts_name<pv::DocumentModule> = "DocumentModule";

template <>
inline constexpr auto pv::json::members<pv::ProjectFileEntry> = pv::json::fields(
    pv::json::field("relPath", &pv::ProjectFileEntry::rel_path),
    pv::json::field("modifiedAt", &pv::ProjectFileEntry::modified_at),
    pv::json::field("programId", &pv::ProjectFileEntry::program_id),
    pv::json::field("module", &pv::ProjectFileEntry::module));
template <> inline constexpr std::string_view pv::json::ts_name<pv::ProjectFileEntry> = "ProjectFileEntry";
