/*
 * Carries one install from its plan to a committed installation in a single coroutine,
 * run_install. The plan's digest names the cached download, decides whether an earlier file can be
 * reused and is handed to the downloader as the expected value. The file then goes through
 * signature check, unpacking by kind into the staging folder, launcher search and commit, and a
 * stage that fails returns early. Blocking stages run on the pool through on_worker, whose result
 * has to be unwrapped in two layers. Progress leaves as events, which InstallProgressSink also
 * turns into a job fraction.
 */
#include "core/install/exec.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/download/fetch.h"
#include "core/error/display.h"
#include "core/install/dmg.h"
#include "core/install/extract.h"
#include "core/install/launcher.h"
#include "core/install/windows_installer.h"
#include "core/log/log.h"
#include "core/platform/rel_path.h"
#include "core/platform/remove_forced.h"
#include "core/runtime/run_blocking.h"
#include "core/runtime/sleep.h"
#include "core/util/time.h"
#include "core/verify/digest.h"
#include "core/verify/signature_task.h"
#include "core/util/try.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_log_target = "plovan_core::install";
// Handed to fetch_bytes as the limit when the signature is fetched.
constexpr std::uint64_t k_signature_limit = 65'536;

// Returns only the unexpected half, so the same call fits a co_return whatever the success type of
// the enclosing task is.
auto fail(InstallError e) -> std::unexpected<CoreError> { return std::unexpected(CoreError(std::move(e))); }

// The result becomes part of the cached file's name. A self-extracting archive and an installer
// both map to "exe", and a kind without a case gets "bin".
auto extension_of(ArtifactKind kind) -> std::string_view {
    switch (kind) {
        case ArtifactKind::Zip: return "zip";
        case ArtifactKind::SevenZ: return "7z";
        case ArtifactKind::TarXz: return "tar.xz";
        case ArtifactKind::TarGz: return "tar.gz";
        case ArtifactKind::Dmg: return "dmg";
        case ArtifactKind::AppImage: return "AppImage";
        case ArtifactKind::Sfx7z:
        case ArtifactKind::ExeInstaller: return "exe";
    }
    return "bin";
}

// Keeps a step's own result apart from the pool's report of a lost worker.
template <class T> struct Outcome {
    T value;
};

// Only a failure reported by run_blocking becomes InstallError::Process here; whatever the work
// returns is passed on untouched. When the work itself returns an expected, the caller holds two
// layers and must test the outer one first: with install_dmg, an empty outer layer means the
// worker was lost, an empty inner one means the step failed. lost_prefix is read after the
// suspension, so its text must outlive the task; the callers here pass literals.
template <class F>
auto on_worker(BlockingPool& pool, F work, std::string_view lost_prefix)
    -> Task<std::expected<std::invoke_result_t<F&>, CoreError>> {
    using R = std::invoke_result_t<F&>;
    // The lambda is mutable because the work is called as a non-const F&, the same form R was
    // deduced from.
    auto wrapped = [work = std::move(work)]() mutable { return Outcome<R>{work()}; };
    auto running = run_blocking(pool, std::move(wrapped));
    auto ran = co_await std::move(running);
    if (!ran) co_return fail(InstallError::Process{std::string(lost_prefix) + worker_failure_cause(ran.error())});
    co_return std::move(ran->value);
}

auto io(IoOp op, const fs::path& path, const std::error_code& ec) -> InstallError {
    return InstallError(io_error_with_op(op, path, SystemError::from_error_code(ec)));
}

// The error code is dropped on purpose: a leftover file must not change the outcome of the
// install.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// Download events as install events; the download's own start is dropped.
class DownloadForwarder {
public:
    // Keeps a reference, so the sink must outlive the forwarder.
    explicit DownloadForwarder(ProgressSink<InstallEvent>& sink) : sink_(sink) {}
    void operator()(const DownloadEvent& e) const {
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                // An event type without a branch in this chain compiles to nothing and is silently
                // skipped.
                if constexpr (std::is_same_v<V, DownloadEvent::Progress>)
                    sink_.send(InstallDownloadProgress{v.downloaded_bytes, v.total_bytes, v.bytes_per_second});
                else if constexpr (std::is_same_v<V, DownloadEvent::Resumed>)
                    sink_.send(InstallResumed{v.from_byte});
                else if constexpr (std::is_same_v<V, DownloadEvent::Retrying>)
                    sink_.send(InstallRetrying{v.attempt, v.max_attempts, v.delay_ms, v.reason});
            },
            e.value);
    }

private:
    ProgressSink<InstallEvent>& sink_;
};

}  // namespace

// The name depends on content and kind, not on the address, so the same file offered under another
// URL finds the same cached copy.
auto download_file_name(const ArtifactSpec& artifact) -> std::string {
    return artifact.sha256 + "." + std::string(extension_of(artifact.kind));
}

auto decode_sha256(std::string_view text) -> std::optional<std::array<std::uint8_t, 32>> {
    // The exact length is settled first, so the loop can index up to text[63] without further
    // bounds checks.
    if (text.size() != 64) return std::nullopt;
    std::array<std::uint8_t, 32> out{};
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        // The negative value marks a character that is no hexadecimal digit; one such character
        // rejects the whole text.
        return -1;
    };
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = digit(text[2 * i]);
        const int lo = digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit of a pair is the high half: "3f" gives hi 3 and lo 15, so 3 * 16 + 15 =
        // 63.
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

auto check_consent(const InstallConsent& consent, const InstallPlan& plan) -> bool {
    if (consent.plan_id != plan.plan_id) return false;
    const std::string& digest = plan.artifact_spec.sha256;
    // Equal lengths are required before the loop, which indexes both texts by the plan digest's
    // size.
    if (consent.sha256.size() != digest.size()) return false;
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < digest.size(); ++i)
        if (fold(consent.sha256[i]) != fold(digest[i])) return false;
    // Unlike the digest, licence and target folder must match exactly, including case.
    return consent.license_spdx == plan.license.spdx && consent.target_dir == plan.target.dir;
}

// The parameters are references used across suspensions, so the caller must keep sink, context,
// plan and token alive until the task ends. Pool, clients and state are dereferenced without a
// null check and must be set; the process runner is needed for the Dmg and ExeInstaller kinds.
auto run_install(ProgressSink<InstallEvent>& progress, const fs::path& staging_dir, const InstallContext& context,
                 const InstallPlan& plan, const CancellationToken& cancel)
    -> Task<std::expected<InstallationView, CoreError>> {
    const ArtifactSpec& artifact = plan.artifact_spec;
    BlockingPool& pool = *context.pool;
    auto checkpoint = [&]() -> bool { return cancel.is_cancelled(); };

    // 1. Announce.
    progress.send(InstallStarted{context.job_id, artifact.size});
    progress.send(InstallPhaseReached{InstallPhase::Download});

    // 2, 3. Digest and address.
    const auto digest = decode_sha256(artifact.sha256);
    // This comes before the digest text is used in any path, so only 64 hexadecimal digits can
    // become part of a file name below.
    if (!digest) co_return fail(InstallError::InvalidInput{"sha256", "keine gültige SHA-256"});
    auto url = parse_url(artifact.url);
    if (!url) co_return fail(InstallError::InvalidInput{"url", url.error()});

    // 4. Names keep the digest text exactly as the catalog writes it.
    const fs::path part_path = context.downloads_dir / (artifact.sha256 + ".part");
    const fs::path final_path = context.downloads_dir / download_file_name(artifact);
    // Four attempts have three gaps between them, which is why there are three delays: 1, 4 and 15
    // seconds.
    DownloadRequest request{.url = *url,
                            .part_path = part_path,
                            .final_path = final_path,
                            .file_name = artifact.file_name,
                            .retry_delays = {std::chrono::seconds(1), std::chrono::seconds(4), std::chrono::seconds(15)},
                            .expected_size = artifact.size,
                            .expected_sha256 = *digest,
                            .max_attempts = 4,
                            .purpose = RequestPurpose::ProgramDownload};

    // 5. A complete earlier download of the same file.
    bool reused = false;
    std::error_code ec;
    // The error code overload keeps a missing file from throwing; it is simply not a regular file,
    // and the download follows.
    if (fs::is_regular_file(fs::status(final_path, ec))) {
        // Path and token are captured by value because the lambda runs on a pool thread.
        auto hash = [final_path, cancel] { return sha256_file(final_path, cancel); };
        auto hashed_task = on_worker(pool, std::move(hash), "Hintergrundarbeit abgebrochen: ");

        auto hashed = co_await std::move(hashed_task);
        // Three things must hold: the worker came back, the hash was computed, and it equals the
        // plan's digest. Anything else is not an error but leads to a download; a cancelled hash
        // also gets there, and the download receives the same token.
        if (hashed && *hashed && **hashed == *digest) {
            reused = true;
            // Reports the full size at once, so with a size above zero the job's bar jumps to 0.6,
            // the end of the download share.
            progress.send(InstallDownloadProgress{artifact.size, artifact.size, 0});
        }
    }
    // 6. Download.
    fs::path downloaded = final_path;
    if (!reused) {
        const DownloadForwarder forward(progress);
        // The callback refers to the forwarder by reference; both live in this block and so last
        // through the co_await below.
        const DownloadEvents events = [&forward](const DownloadEvent& e) { forward(e); };
        auto got_task = download_with_retries(events, *context.clients, pool, request, cancel);

        auto got = co_await std::move(got_task);
        if (!got) co_return fail(InstallError(std::move(got).error()));
        downloaded = got->path;
    }

    // 7.
    if (checkpoint()) co_return fail(InstallError::Cancelled{});
    // No hashing happens at this point: the digest was matched in step 5 or given to the
    // downloader as expected_sha256. The event only marks the phase.
    progress.send(InstallPhaseReached{InstallPhase::VerifyChecksum});

    // 8. Signature.
    bool signature_checked = false;
    if (artifact.signature) {
        const SignatureSpec& rule = *artifact.signature;
        progress.send(InstallPhaseReached{InstallPhase::VerifySignature});
        auto sig_url = parse_url(rule.url);
        if (!sig_url) co_return fail(InstallError::InvalidInput{"signature.url", sig_url.error()});
        auto fetch_task =
            fetch_bytes(k_signature_limit, *context.clients, *sig_url, cancel, RequestPurpose::ProgramDownload);
        auto fetched = co_await std::move(fetch_task);
        if (!fetched) {
            // The rule's enforce flag decides whether a signature that cannot be fetched ends the
            // install or is only logged. If the cause was a cancellation and the rule is not
            // enforced, the checkpoint of step 10 stops the run.
            if (rule.enforce) co_return fail(InstallError(std::move(fetched).error()));
            log::warn(k_log_target, fmt::format("Signatur ({}) nicht ladbar, nicht durchgesetzt: {}", rule.url,
                                                display_text(CoreError(fetched.error()))));
        } else {
            SignatureTaskInput input{.public_keys = rule.public_keys,
                                     .fingerprints = rule.fingerprints,
                                     .file = downloaded,
                                     .signature = std::move(*fetched),
                                     .token = cancel,
                                     .type = rule.type,
                                     .checksum_origin = artifact.checksum_origin};
            auto check = [input = std::move(input)] { return verify_signature_task(input); };
            auto checked_task = on_worker(pool, std::move(check), "Hintergrundarbeit abgebrochen: ");

            auto checked_or_error = co_await std::move(checked_task);

            // Unwraps the lost-worker layer; what remains in checked is the verifier's own
            // verdict.
            auto checked = PV_CO_TRY(std::move(checked_or_error));
            if (checked) {
                signature_checked = true;
            } else if (std::holds_alternative<VerifyError::Cancelled>(checked.error().value)) {
                co_return fail(InstallError::Cancelled{});
            } else if (rule.enforce) {
                // An enforced rule has rejected this file, so it is taken out of the download
                // folder and not left there for reuse.
                remove_quietly(downloaded);
                co_return fail(InstallError(std::move(checked).error()));
            } else {
                log::warn(k_log_target, fmt::format("Upstream-Signatur nicht gültig, nicht durchgesetzt: {}",
                                                    display_text(CoreError(checked.error()))));
            }
        }
    }
    // 9.
    progress.send(InstallVerified{artifact.sha256, signature_checked});

    // 10, 11.
    if (checkpoint()) co_return fail(InstallError::Cancelled{});
    progress.send(InstallPhaseReached{InstallPhase::Extract});
    // A folder that already exists is no error here.
    fs::create_directories(staging_dir, ec);
    if (ec) co_return fail(io(IoOp::CreateDir, staging_dir, ec));

    // 12. Unpack by kind.
    bool not_notarized = false;
    switch (artifact.kind) {
        case ArtifactKind::Zip:
        case ArtifactKind::SevenZ:
        case ArtifactKind::TarXz:
        case ArtifactKind::TarGz:
        case ArtifactKind::Sfx7z: {
            // The sender goes to the worker with the request while the receiver stays here, so the
            // progress sink is called from this task and not from the pool thread.
            auto [sender, receiver] = progress_channel();
            ExtractRequest extract{.archive = downloaded,
                                   .staging_folder = staging_dir,
                                   .kind = artifact.kind,
                                   .strip_components = artifact.strip_components,
                                   .limits = ExtractLimits{artifact.unpacked_size_max, 200000, 200},
                                   .cancel = cancel,
                                   .progress = sender,
                                   .clock = {}};
            auto done = std::make_shared<std::atomic<bool>>(false);
            auto work = [extract = std::move(extract), done] {
                auto result = extract_archive_task(extract);
                done->store(true);
                return result;
            };
            auto forward = [&] {
                for (const auto& record : receiver.drain())
                    progress.send(InstallExtractProgress{record.entries_done, record.total_entries, record.bytes_written});
            };
            // The worker posts its result back to this task; meanwhile the
            // queue is forwarded on a 100 ms tick.
            auto running = on_worker(pool, std::move(work), "Entpacken abgebrochen: ");
            // Shared with the detached coroutine below, which writes into it; shared ownership
            // keeps the slot valid even if this frame ends first.
            auto result_holder = std::make_shared<std::optional<std::expected<std::expected<ExtractStats, ArchiveError>, CoreError>>>();
            auto executor = co_await asio::this_coro::executor;
            // Awaiting the worker directly would block the forwarding loop, so a second coroutine
            // on the same executor waits for it.
            asio::co_spawn(
                executor,
                [running = std::move(running), result_holder]() mutable -> Task<void> {
                    *result_holder = co_await std::move(running);
                },
                asio::detached);
            // The slot is looked at once per tick, so a finished extraction is noticed up to about
            // 100 ms late.
            while (!result_holder->has_value()) {
                co_await sleep_for(std::chrono::milliseconds(100));
                forward();
            }
            // Picks up records queued after the last drain, including the final one that
            // extract_archive_task sends just before its link sweep.
            forward();
            // The outer layer reports a lost worker, the inner one tested next an archive error.
            auto outcome = PV_CO_TRY(std::move(**result_holder));
            if (!outcome) co_return fail(InstallError(std::move(outcome).error()));
            break;
        }
        case ArtifactKind::Dmg: {
            if (!artifact.mac_app_name)
                co_return fail(InstallError::VerificationFailed{"macAppName fehlt im Katalog"});
            // The job id keeps the mount folders of different jobs apart, and the folder lies
            // outside this job's staging content.
            const fs::path mount = staging_area(plan.programs_root) / (context.job_id + "-mnt");
            fs::create_directories(mount, ec);
            if (ec) co_return fail(io(IoOp::CreateDir, mount, ec));
            // All values are copied, and the copied shared_ptr keeps the runner alive for as long
            // as the worker needs it.
            auto work = [downloaded, mount, name = *artifact.mac_app_name, dest = staging_dir / *artifact.mac_app_name,
                         runner = context.process_runner] { return install_dmg(downloaded, mount, name, dest, *runner); };
            auto checked_task = on_worker(pool, std::move(work), "Hintergrundarbeit abgebrochen: ");

            auto checked = co_await std::move(checked_task);
            (void)remove_dir_forced(mount);
            PV_CO_TRY_VOID(checked);
            if (!*checked) co_return fail(std::move(*checked).error());
            // The two checks weigh differently: an invalid code signature ends the install, while
            // a refusal by Gatekeeper is only recorded as not_notarized.
            if (!(*checked)->codesign_valid)
                co_return fail(InstallError::VerificationFailed{"Signatur der App ist ungültig (codesign)"});
            not_notarized = !(*checked)->gatekeeper_accepted;
            break;
        }
        case ArtifactKind::AppImage: {
            // The file name comes from the artifact's data, so join_relative may refuse it, and
            // the install then ends before anything is copied.
            auto target = join_relative(staging_dir, artifact.file_name);
            if (!target) co_return fail(InstallError::VerificationFailed{std::string(path_error_text(target.error()))});
            // Exclusive create, never through a link: the staging folder is ours alone.
            fs::copy_file(downloaded, *target, fs::copy_options::none, ec);
            if (ec) co_return fail(io(IoOp::Copy, *target, ec));
            if (auto made = make_executable(*target); !made) co_return fail(InstallError(std::move(made).error()));
            break;
        }
        case ArtifactKind::ExeInstaller: {
            if (!artifact.installer_type)
                co_return fail(InstallError::VerificationFailed{"installerType fehlt im Katalog"});
            auto work = [downloaded, staging_dir, type = *artifact.installer_type, runner = context.process_runner] {
                return run_windows_installer(downloaded, staging_dir, type, *runner);
            };
            auto ran_task = on_worker(pool, std::move(work), "Hintergrundarbeit abgebrochen: ");

            auto ran_or_error = co_await std::move(ran_task);

            auto ran = PV_CO_TRY(std::move(ran_or_error));
            if (!ran) co_return fail(std::move(ran).error());
            break;
        }
    }

    // 13, 14.
    if (checkpoint()) co_return fail(InstallError::Cancelled{});
    progress.send(InstallPhaseReached{InstallPhase::CheckContent});
    auto locate = [staging_dir, artifact] { return locate_launcher_task(staging_dir, artifact); };
    auto launcher_task = on_worker(pool, std::move(locate), "Hintergrundarbeit abgebrochen: ");

    auto launcher_or_error = co_await std::move(launcher_task);

    // Without a start file the install stops here, before anything is committed.
    auto launcher = PV_CO_TRY(std::move(launcher_or_error));
    if (!launcher) co_return fail(std::move(launcher).error());

    // 15. Portable marker.
    if (artifact.launch.portable_marker && artifact.kind != ArtifactKind::Dmg) {
        auto marker = join_relative(staging_dir, *artifact.launch.portable_marker);
        if (!marker) co_return fail(InstallError::VerificationFailed{std::string(path_error_text(marker.error()))});
        fs::create_directories(*marker, ec);
        if (ec) co_return fail(io(IoOp::CreateDir, *marker, ec));
    }

    // 16. From the commit on nothing cancels.
    if (checkpoint()) co_return fail(InstallError::Cancelled{});
    progress.send(InstallPhaseReached{InstallPhase::Register});

    // 17.
    StoredInstallation record{.id = plan.installation_id,
                              .program_id = plan.program_id,
                              .version = plan.version,
                              .kind = "plovan",
                              .path = plan.target_path.string(),
                              .launcher = std::move(*launcher),
                              .programs_root = plan.programs_root.string(),
                              .installed_at = now_rfc3339(),
                              .verified = StoredVerified{artifact.sha256, plan.catalog_sequence, signature_checked},
                              .artifact = StoredArtifact{artifact.url, std::string(artifact_kind_name(artifact.kind))},
                              .not_notarized = not_notarized};
    auto committed = commit_install(CommitTarget{context.job_id, plan.programs_root, plan.target_path}, staging_dir,
                                    record, *context.state, context.observer);
    if (!committed) co_return fail(std::move(committed).error());

    // 18.
    if (!context.keep_cache) remove_quietly(downloaded);

    // 19.
    InstallationView view = context.view_of ? context.view_of(record) : InstallationView{};
    progress.send(InstallFinished{view});
    co_return view;
}

// Updates the job first and then hands the event on, which happens even without a registry or when
// the event carries no usable total.
void InstallProgressSink::send(const InstallEvent& event) {
    std::optional<std::pair<std::optional<double>, std::string>> update;
    if (const auto* phase = std::get_if<InstallPhaseReached>(&event)) {
        // An empty fraction makes the bar indeterminate until the next event with numbers.
        update.emplace(std::nullopt, std::string(json::to_name(phase->phase)));
    } else if (const auto* d = std::get_if<InstallDownloadProgress>(&event); d && d->total_bytes > 0) {
        // A total of zero never gets here, which rules out a division by zero. 50 of 100 bytes
        // give 0.6 * 0.5 = 0.3; min caps the value should more bytes arrive than announced.
        update.emplace(std::min(1.0, 0.6 * static_cast<double>(d->downloaded_bytes) / static_cast<double>(d->total_bytes)),
                       "download");
    } else if (const auto* x = std::get_if<InstallExtractProgress>(&event); x && x->entries_total && *x->entries_total > 0) {
        // Extraction starts where the download share ends: 5 of 10 entries give 0.6 + 0.4 * 0.5 =
        // 0.8.
        update.emplace(std::min(1.0, 0.6 + 0.4 * static_cast<double>(x->entries_done) /
                                               static_cast<double>(*x->entries_total)),
                       "extract");
    }
    if (update && jobs_) set_job_progress(*jobs_, job_id_, update->first, std::move(update->second));
    inner_.send(event);
}

}  // namespace pv
