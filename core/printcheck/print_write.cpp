#include "core/printcheck/print_write.h"

#include <fmt/format.h>

#include <system_error>

#include "core/platform/atomic_write.h"
#include "core/platform/temp_file.h"
#include "core/util/unicode.h"
#include "core/util/try.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

auto io(IoOp op, const fs::path& path, SystemError cause) -> PrintError {
    return PrintError(io_error_with_op(op, path, std::move(cause)));
}

auto filled_temp(const fs::path& folder, std::span<const std::uint8_t> bytes) -> std::expected<TempFile, PrintError> {
    auto temp = create_temp_file(folder);
    if (!temp) return std::unexpected(io(IoOp::Write, folder, std::move(temp).error()));
    if (auto filled = fill_temp_file(*temp, bytes); !filled)
        return std::unexpected(io(IoOp::Write, folder, std::move(filled).error()));
    return std::move(*temp);
}

auto anything_at(const fs::path& path) -> bool {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

auto file_name_text(const fs::path& path) -> std::string {
    const auto name = path.filename();
    return name.empty() ? std::string("export.png") : lossy_utf8(name.native());
}

auto write_chosen(const ReplaceChosen& target, std::span<const std::uint8_t> png, const PlacementFor& record_for)
    -> std::expected<WrittenPrint, PrintError> {
    if (auto written = write_atomic(target.path, png); !written) return std::unexpected(PrintError(written.error()));
    WrittenPrint out{target.path, std::nullopt};
    if (auto record = record_for(file_name_text(target.path))) {
        const fs::path path = placement_json_path(target.path);
        if (auto written = write_placement_json(path, *record); !written)
            return std::unexpected(PrintError(written.error()));
        out.record_path = path;
    }
    return out;
}

// Each file is complete in a temporary file before its final name is taken
// with a rename that never replaces, so a reader or a crash never meets a
// partial file under a final name, and nothing there before is overwritten.
auto claim_free(const ClaimFree& target, std::span<const std::uint8_t> png, const PlacementFor& record_for)
    -> std::expected<WrittenPrint, PrintError> {
    auto print_temp = filled_temp(target.folder, png);
    PV_TRY_VOID(print_temp);
    for (std::uint64_t n = 1;; ++n) {
        const std::string name = claim_candidate_name(target.name, n);
        const fs::path print_path = target.folder / name;
        const auto record = record_for(name);
        const fs::path record_path = placement_json_path(print_path);
        // A stale record of this name marks the n as taken, too.
        if (record && anything_at(record_path)) continue;
        auto placed = persist_temp_file(*print_temp, print_path, Replace::No);
        if (!placed) return std::unexpected(io(IoOp::Rename, print_path, std::move(placed).error()));
        if (*placed == Placement::Taken) continue;
        if (!record) return WrittenPrint{print_path, std::nullopt};
        const std::string text = placement_json_text(*record);
        auto record_temp = filled_temp(
            target.folder, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        PV_TRY_VOID(record_temp);
        auto record_placed = persist_temp_file(*record_temp, record_path, Replace::No);
        if (!record_placed) return std::unexpected(io(IoOp::Rename, record_path, std::move(record_placed).error()));
        if (*record_placed == Placement::Placed) return WrittenPrint{print_path, record_path};
        // The record's name was taken after the test: give this n back (the
        // print file is the one just placed) and go on with the next.
        std::error_code ec;
        fs::remove(print_path, ec);
        print_temp = filled_temp(target.folder, png);
        PV_TRY_VOID(print_temp);
    }
}

}  // namespace

auto claim_candidate_name(const std::string& name, std::uint64_t n) -> std::string {
    if (n <= 1) return name;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return fmt::format("{} ({})", name, n);
    return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

auto write_print_files(const PrintWriteTarget& target, std::span<const std::uint8_t> png, const PlacementFor& record_for)
    -> std::expected<WrittenPrint, PrintError> {
    if (const auto* chosen = std::get_if<ReplaceChosen>(&target)) return write_chosen(*chosen, png, record_for);
    return claim_free(std::get<ClaimFree>(target), png, record_for);
}

}  // namespace pv
