#pragma once
// The unpacking step of an install: one reader per archive kind over the
// shared entry steps, then a sweep for links that lead out of the staging
// folder.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "core/catalog/release.h"
#include "core/error/core_error.h"
#include "core/install/archive.h"
#include "core/jobs/registry.h"

namespace pv {

// The variant name: "Zip", "SevenZ", ...
auto artifact_kind_name(ArtifactKind kind) -> std::string_view;

struct ExtractStats {
    std::uint64_t entries = 0;
    std::uint64_t files = 0;
    std::uint64_t directories = 0;
    std::uint64_t links = 0;
    friend auto operator==(const ExtractStats&, const ExtractStats&) -> bool = default;
};

// An unbounded queue of progress records between the unpacking worker and the
// executor. Sending never blocks; a record sent after the receiver is gone is
// dropped.
class ProgressReceiver;
class ProgressSender {
public:
    void send(const ExtractProgress& record) const;

private:
    friend auto progress_channel() -> std::pair<ProgressSender, ProgressReceiver>;
    struct Shared;
    explicit ProgressSender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
    friend class ProgressReceiver;
};

class ProgressReceiver {
public:
    ProgressReceiver(ProgressReceiver&&) noexcept = default;
    ProgressReceiver& operator=(ProgressReceiver&&) noexcept = default;
    ~ProgressReceiver();
    // Every record sent since the last drain, in order.
    auto drain() -> std::vector<ExtractProgress>;

private:
    friend auto progress_channel() -> std::pair<ProgressSender, ProgressReceiver>;
    explicit ProgressReceiver(std::shared_ptr<ProgressSender::Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<ProgressSender::Shared> shared_;
};

auto progress_channel() -> std::pair<ProgressSender, ProgressReceiver>;

struct ExtractRequest {
    std::filesystem::path archive;
    std::filesystem::path staging_folder;
    ArtifactKind kind;
    std::uint32_t strip_components = 0;
    ExtractLimits limits;
    CancellationToken cancel;
    ProgressSender progress;
    ExtractClock clock = {};  // tests give a fake
};

// Blocking. Unpacks the archive into the existing staging folder; on failure
// what was written stays for the caller to clear.
auto extract_archive_task(const ExtractRequest& request) -> std::expected<ExtractStats, ArchiveError>;

// The readers, each over the shared entry steps.
auto extract_zip(ExtractContext& ctx, const std::filesystem::path& archive_path) -> std::expected<void, ArchiveError>;
auto extract_7z(ExtractContext& ctx, const std::filesystem::path& archive_path, bool self_extracting)
    -> std::expected<void, ArchiveError>;
auto extract_tar(ExtractContext& ctx, const std::filesystem::path& archive_path, bool gzip)
    -> std::expected<void, ArchiveError>;
// The header pass that counts a 7z archive's entries, with the archive bytes
// it read: it skips the data blocks without decoding them.
struct SevenZListing {
    std::uint64_t entries = 0;
    std::uint64_t bytes_read = 0;
};
auto list_7z(const std::filesystem::path& archive_path, std::uint64_t base) -> std::expected<SevenZListing, ArchiveError>;
// None reads an uncompressed tar; only the fuzzer uses it.
enum class TarCompression { Xz, Gzip, None };
auto extract_tar_stream(ExtractContext& ctx, const std::filesystem::path& archive_path, TarCompression compression)
    -> std::expected<void, ArchiveError>;

// Refuses the first link below the staging folder that leads out of it; a
// link that cannot be resolved is judged by its text.
auto sweep_links(const std::filesystem::path& staging_folder) -> std::expected<void, ArchiveError>;

}  // namespace pv
