#pragma once
// The diagnostics archive: one zip with what is needed to look into a problem,
// every entry scrubbed of the home folder and login names before it is written.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/context.h"
#include "core/app/scrub.h"
#include "core/error/core_error.h"
#include "core/handles/handles.h"
#include "core/jobs/records.h"
#include "core/state/network_log.h"

struct archive;

namespace pv {

inline constexpr std::string_view k_diagnostics_file_name = "plovan-studio-diagnose.zip";
inline constexpr std::string_view k_diagnostics_temp_prefix = ".plovan-diag-";
inline constexpr std::uint64_t k_diagnostics_log_tail_bytes = 2'097'152;
inline constexpr std::size_t k_diagnostics_log_count = 3;

// An open zip writer with the scrub context of its export. Invariant: while
// it lives, the writer is open on a file descriptor its owner keeps open.
class DiagnosticsArchive {
public:
    DiagnosticsArchive(int fd, std::filesystem::path destination, ScrubContext scrub);
    DiagnosticsArchive(const DiagnosticsArchive&) = delete;
    DiagnosticsArchive& operator=(const DiagnosticsArchive&) = delete;
    ~DiagnosticsArchive();

    // Set when the writer could not be opened at all.
    auto open_error() const -> const std::optional<CoreError>& { return open_error_; }

private:
    friend auto add_scrubbed_entry(DiagnosticsArchive&, std::string_view, std::string_view)
        -> std::expected<void, CoreError>;
    friend auto finish_diagnostics_archive(DiagnosticsArchive&) -> std::expected<void, CoreError>;

    struct ArchiveFree {
        void operator()(archive* a) const noexcept;
    };
    std::unique_ptr<archive, ArchiveFree> writer_;
    int fd_;
    std::filesystem::path destination_;
    ScrubContext scrub_;
    std::optional<CoreError> open_error_;
};

// Starts an entry (failure: internal with the zip writer's message), then
// writes the scrubbed content (failure: io write naming the destination).
auto add_scrubbed_entry(DiagnosticsArchive& archive, std::string_view name, std::string_view content)
    -> std::expected<void, CoreError>;
// Writes the central directory; failure: internal with the writer's message.
auto finish_diagnostics_archive(DiagnosticsArchive& archive) -> std::expected<void, CoreError>;

// The texts of the first seven entries, copied from the run's state one after
// the other by the caller.
struct DiagnosticsContents {
    std::string app_info;        // app-info.json
    std::string settings;        // settings.json, folders shown with "~"
    std::string state;           // state.json
    std::string catalog_status;  // catalog-status.json
    std::string network;         // network.json
    std::string jobs;            // jobs.json
    std::string packs;           // packs.txt
};

struct DiagnosticsInput {
    DiagnosticsContents contents;
    std::filesystem::path logs_dir;
    ScrubContext scrub;
};

// The three newest regular files directly in `logs_dir`, newest first; a file
// whose time cannot be read counts as the oldest. Nothing when the folder
// cannot be listed.
auto select_diagnostics_logs(const std::filesystem::path& logs_dir) -> std::vector<std::filesystem::path>;

// Writes the archive into a hidden temporary file beside `destination` and
// puts it in place whole; on any failure the destination is untouched and
// the temporary file is gone.
auto write_diagnostics_archive(const std::filesystem::path& destination, const DiagnosticsInput& input)
    -> std::expected<void, CoreError>;

// write_diagnostics_archive, then the destination registered with source
// export. Blocking.
auto export_diagnostics(const std::filesystem::path& destination, const DiagnosticsInput& input,
                        FileHandleRegistry& handles) -> std::expected<FileHandleInfo, CoreError>;

// The entries' texts and the scrub context of one export: the home folder of
// the context and the login names of the environment.
auto diagnostics_input(AppContext& ctx, const NetworkEndpointSources& endpoints) -> DiagnosticsInput;

// Blocking: run it on a blocking worker.
auto export_diagnostics(AppContext& ctx, const std::filesystem::path& destination,
                        const NetworkEndpointSources& endpoints) -> std::expected<FileHandleInfo, CoreError>;

// jobs.json: the records newest first as an indented array, no final line feed.
auto jobs_json_pretty(const std::vector<JobRecord>& records) -> std::string;

struct LoadedPackLine {
    std::string id;
    std::string version;
};
struct PackProblemLine {
    std::string pack;
    std::string problem;
};
// packs.txt: "<id> <version>" per pack, then "PROBLEM <pack>: <text>" per
// problem, joined by line feeds, none after the last.
auto packs_text(const std::vector<LoadedPackLine>& packs, const std::vector<PackProblemLine>& problems)
    -> std::string;

}  // namespace pv
