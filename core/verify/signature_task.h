#pragma once
// The signature check of a downloaded artifact, run on a blocking worker by the
// install executor, which decides by the rule's `enforce` what a failure means.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/catalog/release.h"
#include "core/error/core_error.h"
#include "core/util/cancellation.h"

namespace pv {

struct SignatureTaskInput {
    std::vector<std::string> public_keys;
    std::vector<std::string> fingerprints;  // OpenPGP only
    std::filesystem::path file;
    std::string signature;  // the bytes of the fetched signature file
    CancellationToken token;  // seen by the minisign check only
    SignatureType type = SignatureType::Pgp;
    ChecksumOrigin checksum_origin = ChecksumOrigin::Upstream;  // "plovanPinned" allows weak hashes
};

// Success, or the check's VerifyError unchanged.
auto verify_signature_task(const SignatureTaskInput& input) -> std::expected<void, VerifyError>;

}  // namespace pv
