/*
 * Replaces a whole file by filling a temporary one in the target's folder and renaming it over the
 * target. The overloads settle the folder, the bits and the byte type, then meet in
 * fill_and_place, which appends, finishes and places in that order. The target's name is touched
 * only by the last step, so an earlier failure leaves the old content alone.
 */
#include "core/platform/atomic_write.h"

#include "core/platform/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pv {

auto write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
    -> std::expected<void, IoError> {
    return write_atomic(path, bytes, 0644);
}

namespace {

// Fills the temporary file and puts it in place by `place`; the errors name
// the target, and the folder where the file could not be made or flushed.
template <typename Place>
auto fill_and_place(std::expected<TempFile, SystemError> temp, const std::filesystem::path& path,
                    const std::filesystem::path& folder, std::span<const std::uint8_t> bytes, std::uint32_t bits,
                    Place place) -> std::expected<void, IoError> {
    // Taking the creation's result as a parameter lets both ways of making the file share this
    // error path.
    if (!temp) return std::unexpected(io_error_write(folder, std::move(temp.error())));
    if (auto written = append_temp_file(*temp, std::as_bytes(bytes)); !written)
        return std::unexpected(io_error_write(path, std::move(written).error()));
    if (auto finished = finish_temp_file(*temp, bits); !finished)
        return std::unexpected(io_error_write(path, std::move(finished).error()));

    auto placed = place(*temp);
    if (!placed) {
        switch (placed.error().step) {
        case detail::PersistStep::Rename:
            return std::unexpected(io_error_with_op(IoOp::Rename, path, std::move(placed.error().cause)));
        // The rename has already happened here, so the target holds the new content although an
        // error is returned.
        case detail::PersistStep::SyncFolder:
            return std::unexpected(io_error_write(folder, std::move(placed.error().cause)));
        }
    }
    return {};
}

}  // namespace

auto write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::uint32_t bits)
    -> std::expected<void, IoError> {
    std::filesystem::path folder = path.parent_path();
    // A bare name such as "a.json" has no parent path. With "." the temporary file still lands on
    // the target's file system, which a rename needs.
    if (folder.empty()) folder = ".";

    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(io_error_with_op(IoOp::CreateDir, folder, SystemError::from_error_code(ec)));

    return fill_and_place(create_temp_file(folder), path, folder, bytes, bits,
                          [&](TempFile& temp) { return detail::persist_temp_file_steps(temp, path, Replace::Yes); });
}

auto write_atomic_in(int folder, const std::filesystem::path& shown, const std::string& name,
                     std::span<const std::uint8_t> bytes) -> std::expected<void, IoError> {
    // The path built from `shown` serves the error values; the placing itself gets only the bare
    // name.
    return fill_and_place(create_temp_file_in(folder, shown), shown / name, shown, bytes, 0644, [&](TempFile& temp) {
        return detail::persist_temp_file_here(temp, name, Replace::Yes, FolderFlush::Now);
    });
}

auto write_atomic(const std::filesystem::path& path, std::string_view bytes) -> std::expected<void, IoError> {
    return write_atomic(path, bytes, 0644);
}

auto write_atomic(const std::filesystem::path& path, std::string_view bytes, std::uint32_t bits)
    -> std::expected<void, IoError> {
    return write_atomic(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), bits);
}

}  // namespace pv
