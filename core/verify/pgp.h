#pragma once
// OpenPGP detached signatures of downloaded files, checked only against the
// keys the catalog supplies and only with keys whose fingerprint it allows.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"

namespace pv {

struct PgpOptions {
    std::vector<std::string> public_keys;   // binary or armored public key blocks
    std::vector<std::string> fingerprints;  // allowed primary fingerprints, any case and white space
    bool weak_hash_allowed = false;         // the catalog's editors pinned the file's digest
};

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The normalised fingerprint of the allowed primary key whose key or subkey
// made the signature. Blocking; reads the file once per attempted key. `now`
// is the reference time of a signature without creation time (tests give a fake).
auto verify_pgp_signature(const std::filesystem::path& path, std::string_view signature, const PgpOptions& options,
                          const WallClock& now = {}) -> std::expected<std::string, VerifyError>;

// Every Unicode White_Space character removed, letters upper-cased.
auto normalize_fingerprint(std::string_view text) -> std::string;

}  // namespace pv
