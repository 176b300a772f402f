/*
 * Routes a signature to the minisign or the OpenPGP check by its type and hands that check's error
 * on.
 */
#include "core/verify/signature_task.h"

#include <fmt/format.h>

#include "core/util/try.h"
#include "core/util/unicode.h"
#include "core/verify/minisign.h"
#include "core/verify/pgp.h"

namespace pv {
namespace {

auto minisign_branch(const SignatureTaskInput& input) -> std::expected<void, VerifyError> {
    auto keys = parse_minisign_public_key(input.public_keys);
    // An unreadable public key is reported with the same error kind as a bad signature.
    if (!keys) return std::unexpected(VerifyError(VerifyError::Signature{fmt::format("ungültiger Schlüssel: {}", keys.error())}));
    // A damaged text fails in the reader; no error of its own for bad UTF-8.
    auto choice = PV_TRY(verify_minisign(*keys, lossy_utf8(input.signature)));
    return check_minisign_file(choice.key, choice.signature, input.file, input.token);
}

auto pgp_branch(const SignatureTaskInput& input) -> std::expected<void, VerifyError> {
    const PgpOptions options{input.public_keys, input.fingerprints,
                             input.checksum_origin == ChecksumOrigin::PlovanPinned};
    // The matching fingerprint is dropped, as callers learn just success or failure.
    PV_TRY(verify_pgp_signature(input.file, input.signature, options));
    return {};
}

}  // namespace

auto verify_signature_task(const SignatureTaskInput& input) -> std::expected<void, VerifyError> {
    switch (input.type) {
        case SignatureType::Minisign: return minisign_branch(input);
        case SignatureType::Pgp: return pgp_branch(input);
    }
    // Both handled types return inside the switch, so this is reached only by a value outside
    // them, such as one cast from an integer.
    return std::unexpected(VerifyError(VerifyError::Signature{"unbekannter Signaturtyp"}));
}

}  // namespace pv
