#pragma once
// Every file the program writes for itself and reads back, declared once: its
// name, where it lies, how large it may be and what a bad one gets. Readers
// take the name and the limits from here and read through read_persisted_file
// (core/platform/read_persisted.h), and the planted-file tests walk this
// table, so a file added later is covered by both as soon as it has its row.

#include "core/util/enumerators.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pv {

enum class PersistedFile : std::uint8_t {
    Settings,
    State,
    JobHistory,
    NetworkLog,
    Catalog,
    CatalogSignature,
    LibraryIndex,
    LibraryFile,
    Sidecar,
    ProjectFile,
    MockupDocument,
    SocialDocument,
    ProjectTemplate,
    KitTemplate,
    Brand,
    Pack,
    InstallJournal,
    RemovalJournal,
    DownloadRecord,
    SetupJournal,
    SetupManifest,
    WindowState,
#ifdef PV_PLANT_PERSISTED_FILE_WITHOUT_ROW
    Planted,
#endif
};

// What a reader does with a file it cannot use: a pipe, a folder or a link
// loop under the name, a file above the limit, or one that does not read as
// its document.
enum class BadFile : std::uint8_t {
    Refuse,     // the operation that needs it fails with an error naming it
    MoveAside,  // renamed to "<name>.corrupt-<seconds>" and replaced by defaults
    Skip,       // taken as absent; the rest goes on without it
};

// Whether `name` is the whole file name or the end of it after an id or a
// path ("<job id>.journal.json").
enum class Naming : std::uint8_t { Exact, Suffix };

struct PersistedFileRow {
    PersistedFile file;
    std::string_view name;
    Naming naming;
    std::string_view folder;  // where it lies, for people: "<data>/setup/journal"
    // Far above any real file of the kind: only a planted or runaway file
    // reaches it, and a reader never holds more than this much of it.
    std::uint64_t max_bytes;
    // The longest text a JSON member may hold; a longer one refuses the file.
    std::size_t max_string_bytes;
    BadFile bad;
};

namespace persisted_sizes {
constexpr auto kib(std::uint64_t n) -> std::uint64_t { return n << 10; }
constexpr auto mib(std::uint64_t n) -> std::uint64_t { return n << 20; }
}  // namespace persisted_sizes

// No name, path, note or message of ours comes near it; a megabyte in one
// member is a planted file, and the page would get it in every listing.
inline constexpr std::size_t k_persisted_string_limit = persisted_sizes::mib(1);

// clang-format off
inline constexpr std::array k_persisted_files{
    PersistedFileRow{PersistedFile::Settings, "settings.json", Naming::Exact, "<config>",
                     persisted_sizes::mib(4), k_persisted_string_limit, BadFile::MoveAside},
    PersistedFileRow{PersistedFile::State, "state.json", Naming::Exact, "<data>",
                     persisted_sizes::mib(64), k_persisted_string_limit, BadFile::Refuse},
    // Set aside when the history is next written, so the write cannot destroy it.
    PersistedFileRow{PersistedFile::JobHistory, "jobs-history.json", Naming::Exact, "<data>",
                     persisted_sizes::mib(64), k_persisted_string_limit, BadFile::MoveAside},
    PersistedFileRow{PersistedFile::NetworkLog, "network-log.json", Naming::Exact, "<data>",
                     persisted_sizes::mib(16), k_persisted_string_limit, BadFile::Skip},
    // The catalog's own size rule, which the refresh applies to the download too.
    PersistedFileRow{PersistedFile::Catalog, "catalog.json", Naming::Exact, "<data>/catalog",
                     persisted_sizes::mib(2), k_persisted_string_limit, BadFile::Skip},
    PersistedFileRow{PersistedFile::CatalogSignature, "catalog.json.minisig", Naming::Exact, "<data>/catalog",
                     persisted_sizes::kib(16), k_persisted_string_limit, BadFile::Skip},
    PersistedFileRow{PersistedFile::LibraryIndex, ".json", Naming::Suffix, "<cache>/library-index",
                     persisted_sizes::mib(256), k_persisted_string_limit, BadFile::Skip},
    PersistedFileRow{PersistedFile::LibraryFile, "library.json", Naming::Exact, "<library>/.plovan",
                     persisted_sizes::mib(1), k_persisted_string_limit, BadFile::Refuse},
    PersistedFileRow{PersistedFile::Sidecar, ".json", Naming::Suffix, "<library>/.plovan/meta",
                     persisted_sizes::mib(1), k_persisted_string_limit, BadFile::Skip},
    PersistedFileRow{PersistedFile::ProjectFile, "projekt.json", Naming::Exact, "<project>",
                     persisted_sizes::mib(1), k_persisted_string_limit, BadFile::Refuse},
    // The documents' own size rule, which saving applies too.
    PersistedFileRow{PersistedFile::MockupDocument, ".mockup.json", Naming::Suffix, "<project>/Mockups",
                     persisted_sizes::mib(1), k_persisted_string_limit, BadFile::Refuse},
    PersistedFileRow{PersistedFile::SocialDocument, ".social.json", Naming::Suffix, "<project>/Social",
                     persisted_sizes::mib(1), k_persisted_string_limit, BadFile::Refuse},
    PersistedFileRow{PersistedFile::ProjectTemplate, "template.json", Naming::Exact, "<templates>/<name>",
                     persisted_sizes::mib(1), k_persisted_string_limit, BadFile::Skip},
    PersistedFileRow{PersistedFile::KitTemplate, "template.json", Naming::Exact, "<packs>/<mockups|social>/<name>",
                     persisted_sizes::mib(1), k_persisted_string_limit, BadFile::Skip},
    PersistedFileRow{PersistedFile::Brand, "brand.json", Naming::Exact, "<packs>/shared/brand",
                     persisted_sizes::mib(1), k_persisted_string_limit, BadFile::Refuse},
    PersistedFileRow{PersistedFile::Pack, "pack.json", Naming::Exact, "<packs>/<pack>",
                     persisted_sizes::mib(1), k_persisted_string_limit, BadFile::Skip},
    // The recovery at start then clears them with the rest of the staging area.
    PersistedFileRow{PersistedFile::InstallJournal, ".journal.json", Naming::Suffix, "<programs>/.staging",
                     persisted_sizes::mib(1), k_persisted_string_limit, BadFile::Skip},
    PersistedFileRow{PersistedFile::RemovalJournal, ".removal.json", Naming::Suffix, "<programs>/.staging",
                     persisted_sizes::mib(1), k_persisted_string_limit, BadFile::Skip},
    // After the part file's whole name: "<sha256>.part.json".
    PersistedFileRow{PersistedFile::DownloadRecord, ".json", Naming::Suffix, "<cache>/downloads",
                     persisted_sizes::kib(64), k_persisted_string_limit, BadFile::Skip},
    // A damaged one stays for the user, unread.
    PersistedFileRow{PersistedFile::SetupJournal, ".json", Naming::Suffix, "<data>/setup/journal",
                     persisted_sizes::mib(64), k_persisted_string_limit, BadFile::Skip},
    // Left out of the history; the undo of that one setup is refused with the error.
    PersistedFileRow{PersistedFile::SetupManifest, ".json", Naming::Suffix, "<data>/setup/manifests",
                     persisted_sizes::mib(64), k_persisted_string_limit, BadFile::Skip},
    PersistedFileRow{PersistedFile::WindowState, ".window-state.json", Naming::Exact, "<config>",
                     persisted_sizes::mib(1), k_persisted_string_limit, BadFile::Skip},
};
// clang-format on

// The rows stand in the order of the values, so a lookup is an index and a
// value without its row, or a row out of place, stops the build here.
constexpr auto persisted_rows_in_order() -> bool {
    for (std::size_t i = 0; i < k_persisted_files.size(); ++i)
        if (static_cast<std::size_t>(k_persisted_files[i].file) != i) return false;
    return true;
}
static_assert(persisted_rows_in_order(), "the persisted-file rows stand in the order of their values");
static_assert(enumerators_are_first<PersistedFile, k_persisted_files.size()>(),
              "every persisted file has its row in k_persisted_files");

constexpr auto persisted(PersistedFile file) -> const PersistedFileRow& {
    return k_persisted_files[static_cast<std::size_t>(file)];
}

constexpr auto persisted_files() -> std::span<const PersistedFileRow> { return k_persisted_files; }

// The file's name: the row's name, after `id` where the name is a suffix.
inline auto persisted_name(PersistedFile file, std::string_view id = {}) -> std::string {
    const auto& row = persisted(file);
    switch (row.naming) {
        case Naming::Exact:
            return std::string(row.name);
        case Naming::Suffix:
            return std::string(id) + std::string(row.name);
    }
    return std::string(row.name);
}

}  // namespace pv
